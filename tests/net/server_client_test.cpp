// A server started through the exports on a port the system picks, and
// network clients in the same process: the same statements give the same
// outcome as a local run, and identity comes only from the server's sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "statements/router.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "net/net_socket.h"
#include "net/wire_link.h"
#include "served_instance.h"
#include "store/table_object.h"
#include "temp_home.h"

namespace {

// A server on 127.0.0.1 and a port the system picked, and a client of it.
class ServerTest : public testing::Test {
protected:
    // The server must start first: Start returns the port it got, and MakeClient copies port_ into
    // the client instance. With the order turned round the client would be pointed at port 0.
    void SetUp() override
    {
        port_ = server_.Start();
        client_ = std::make_unique<StartedInstance>();
        MakeClient(client_->inst);
    }
    // Runs before the members are destroyed, so the server is stopped while the client instance
    // still exists; only then is the client released.
    void TearDown() override
    {
        server_.Stop();
        client_.reset();
    }
    void MakeClient(UserSlot *inst)
    {
        NetworkMode(inst);
        QRV_SetServerAddress(inst, QRV_htonl(0x7F000001), port_);
    }

    // Declared first and so destroyed last, after the client and the server that the later members
    // hold.
    ThreadDirGuard dir_guard_;
    RunningServer server_;
    std::unique_ptr<StartedInstance> client_;
    int32_t port_ = 0;
};

// Runs one script on two separate instances, one local and one behind the server. Each has its own
// parts table, so the two runs don't disturb each other, and refused statements are compared just
// as successful ones are.
TEST_F(ServerTest, ScriptGivesTheSameOutcomeLocallyAndThroughTheServer)
{
    // The order matters: later statements depend on the table, rows and login left by earlier
    // ones. The listing of parts is tried while empty, when filled, with a condition that no row
    // meets (ids are 1 to 3, the condition asks for more than 7) and after the drop.
    const char *script[] = {
        "login quorvane,tolvibe;",
        "create table parts (id long primary key, name char(8), price number(7,2));",
        "select * from parts;",
        "insert into parts (id, name, price) values (1, 'bolt', 0.25);",
        "select name, price from parts where id = 1;",
        "insert into parts (id, name, price) values (2, 'nut', 0.1);",
        "insert into parts (id, name, price) values (3, 'gear', 12.5);",
        "select * from parts where id > 7;",
        "select id, name from parts;",
        "describe parts;",
        "use default;",
        "select id from parts where id = 2;",
        "drop table parts;",
        "select * from parts;",
        "logout;",
        "login nobody,wrongpw;",
    };
    StartedInstance local;
    VELQUOR_OBJECT *local_obj = NewVelquorObject(local.inst);
    VELQUOR_OBJECT *remote_obj = NewVelquorObject(client_->inst);
    for (const char *text : script) {
        Outcome expected = RunStatement(local_obj, text);
        Outcome got = RunStatement(remote_obj, text);
        EXPECT_EQ(got, expected) << text;
        // Equality alone would also hold if both sides returned nothing, so two statements known
        // to give rows are checked for them. The 15 characters pick out only "select id, name from
        // parts;", since "select id from parts where id = 2;" already differs after "id".
        if (std::strncmp(text, "select id, name", 15) == 0 || std::strncmp(text, "describe", 8) == 0) {
            EXPECT_FALSE(got.rows.empty()) << text;
        }
    }
    // The script ends with a LOGOUT and then a LOGIN with a wrong password. Neither may leave a
    // name or a password behind in the client's statement object.
    EXPECT_STREQ(remote_obj->user_name, "");
    EXPECT_STREQ(remote_obj->password, "");
    FreeVelquorObject(local_obj);
    FreeVelquorObject(remote_obj);
}

// Columns of the same name, and computed columns under their alias or
// function name, come through the server as the local result has them.
TEST_F(ServerTest, ResultColumnNamesComeAsLocally)
{
    // Three of the selects give two columns the same name: n twice, x from both tables, and two
    // different functions under the alias top. A result that looked columns up by name alone could
    // merge or mix them.
    const char *script[] = {
        "login quorvane,tolvibe;",
        "create table a (n long, x char(4));",
        "create table b (x char(4));",
        "insert into a (n, x) values (1, 'one');",
        "insert into a (n, x) values (2, 'two');",
        "insert into b (x) values ('bee');",
        "select n, n from a;",
        "select a.x, b.x from a, b;",
        "select max(n), count(*) from a;",
        "select n + 1 as revenue, n * 2 from a;",
        "select max(n) as top, min(n) as top from a;",
    };
    StartedInstance local;
    VELQUOR_OBJECT *local_obj = NewVelquorObject(local.inst);
    VELQUOR_OBJECT *remote_obj = NewVelquorObject(client_->inst);
    for (const char *text : script) {
        Outcome expected = RunStatement(local_obj, text);
        Outcome got = RunStatement(remote_obj, text);
        EXPECT_EQ(got, expected) << text;
        // Each select here lists exactly two expressions, so two columns must arrive even when
        // their names are equal. This also catches a fault that both sides share, which the
        // comparison above would let through.
        if (std::strncmp(text, "select", 6) == 0) {
            EXPECT_FALSE(got.rows.empty()) << text;
            EXPECT_EQ(got.columns.size(), 2u) << text;
        }
    }
    FreeVelquorObject(local_obj);
    FreeVelquorObject(remote_obj);
}

// Without a session the server answers what a local statement object that
// has not logged in answers: the same status, type and error code, and no
// row count left from an earlier request.
TEST_F(ServerTest, RefusalsWithoutASessionAnswerAsLocally)
{
    StartedInstance local;
    // Logged in through the server, this object builds the remote half of the starting state in
    // the loop below.
    VELQUOR_OBJECT *setup = NewVelquorObject(client_->inst);
    ASSERT_EQ(RunStatement(setup, "login quorvane,tolvibe;").type, 32) << setup->status_text;
    // Two passes bring both sides to the same state: a parts table with two rows. The first uses a
    // fresh object on the local instance, the second, marked by nullptr, reuses setup, which is
    // already logged in through the server.
    for (StartedInstance *where : {&local, static_cast<StartedInstance *>(nullptr)}) {
        VELQUOR_OBJECT *obj = where == nullptr ? setup : NewVelquorObject(where->inst);
        if (where != nullptr) {
            ASSERT_EQ(RunStatement(obj, "login quorvane,tolvibe;").type, 32);
        }
        // Each statement must succeed, or the refusals compared later would start from different
        // tables. The closing LOGOUT ends the session, so none is left open on either side.
        for (const char *text : {"create table parts (id long);", "insert into parts (id) values (1);",
                                 "insert into parts (id) values (2);", "select * from parts;", "logout;"})
            ASSERT_GT(RunStatement(obj, text).type, 0) << text << obj->status_text;
        if (where != nullptr)
            FreeVelquorObject(obj);
    }
    FreeVelquorObject(setup);

    // Fresh objects that have never logged in, though both instances served a session a moment
    // ago.
    VELQUOR_OBJECT *local_obj = NewVelquorObject(local.inst);
    VELQUOR_OBJECT *remote_obj = NewVelquorObject(client_->inst);
    for (const char *text : {"select * from parts;", "create table evil (a char(2));", "logout;",
                             "drop table parts;"}) {
        Outcome expected = RunStatement(local_obj, text);
        // The error code and row count are read from the statement object and compared on their
        // own, beside the Outcome.
        int32_t expected_code = local_obj->error_code;
        int32_t expected_rows = local_obj->ResultRowCount;
        Outcome got = RunStatement(remote_obj, text);
        EXPECT_EQ(got, expected) << text;
        EXPECT_EQ(remote_obj->error_code, expected_code) << text;
        EXPECT_EQ(remote_obj->ResultRowCount, expected_rows) << text;
    }
    FreeVelquorObject(local_obj);
    FreeVelquorObject(remote_obj);

    // On one connection, a refusal after a listing carries no row count.
    int32_t s = QRV_SocketCreateTcp();
    QrvSocketAddress address{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(port_)), QRV_htonl(0x7F000001)};
    ASSERT_EQ(QRV_SocketConnect(s, &address), 0);
    WireLink link;
    InitWireLink(&link, WireProtocol::kB, s, nullptr, false);
    // One buffer serves for the request and for its replies; the request is overwritten once the
    // first reply comes in.
    std::vector<uint8_t> buffer(kWireBufferSize);
    std::string token;
    // Sends one request over the shared connection and returns the header of its last reply. The
    // password field is where a session token travels, so an empty password means a request
    // without a session.
    auto send = [&](const char *text, const std::string &password) {
        WireHeader h{};
        h.sender_kind = kWireFromClient;
        h.command_code = 1;
        h.last = 1;
        h.PacketNo = 1;
        h.data_length = static_cast<int32_t>(std::strlen(text));
        WireSetText(h.password, sizeof h.password, password.c_str());
        int32_t n = EncodeWireMessage(h, text, buffer.data(), kWireBufferSize);
        // Zeroed so that a request that could not be sent gives ReturnCode 0, which the login
        // check below rejects.
        WireHeader reply{};
        if (SendWireMessage(&link, buffer.data(), n, 5000) != WireStatus::kOk)
            return reply;
        int32_t length = 0;
        // Reads on until the reply marked last. Stopping earlier would leave replies of this
        // request on the connection, to be taken for the answer to the next one.
        while (ReceiveWireMessage(&link, buffer.data(), kWireBufferSize, 30000, &reply, &length) == WireStatus::kOk &&
               reply.last != 1) {
        }
        return reply;
    };
    WireHeader login = send("login quorvane,tolvibe;", "");
    ASSERT_EQ(login.ReturnCode, 32);
    // The token from the login reply opens the listing, which counts the two rows inserted above.
    // The same text without the token follows on the same connection and must report 0, not the 2
    // of the request before it.
    EXPECT_EQ(send("select * from parts;", login.password).row_count, 2);
    EXPECT_EQ(send("select * from parts;", "").row_count, 0);
    QRV_SocketClose(s);
}

// Sends one request with the given identity texts and returns the final
// reply's status (or "closed").
std::string RawRequest(int32_t port, const char *user, const char *password, char privilege, const char *text,
                       int32_t code, WireHeader *final_reply = nullptr, const char *database = "")
{
    // Each call opens a connection of its own, so nothing but the header fields can link one
    // request to an earlier one.
    int32_t s = QRV_SocketCreateTcp();
    QrvSocketAddress address{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(port)), QRV_htonl(0x7F000001)};
    if (QRV_SocketConnect(s, &address) != 0)
        return "no connection";
    WireLink link;
    InitWireLink(&link, WireProtocol::kB, s, nullptr, false);
    WireHeader h{};
    h.sender_kind = kWireFromClient;
    // The code is whatever the caller claims; it is not derived from the text.
    h.command_code = code;
    h.last = 1;
    h.PacketNo = 1;
    h.data_length = static_cast<int32_t>(std::strlen(text));
    h.privilege = privilege;
    WireSetText(h.user_name, sizeof h.user_name, user);
    WireSetText(h.password, sizeof h.password, password);
    WireSetText(h.database, sizeof h.database, database);
    std::vector<uint8_t> buffer(kWireBufferSize);
    int32_t n = EncodeWireMessage(h, text, buffer.data(), kWireBufferSize);
    // Stays "closed" unless a final reply arrives, whether the send failed, the server hung up or
    // the wait ran out.
    std::string status = "closed";
    if (SendWireMessage(&link, buffer.data(), n, 5000) == WireStatus::kOk) {
        WireHeader reply;
        int32_t length = 0;
        while (ReceiveWireMessage(&link, buffer.data(), kWireBufferSize, 30000, &reply, &length) == WireStatus::kOk) {
            if (reply.last == 1) {
                // The status text follows the header in the buffer and is measured by data_length,
                // so it is copied by length and not as a terminated string.
                status.assign(reinterpret_cast<char *>(buffer.data()) + kWireHeaderSize,
                              static_cast<size_t>(reply.data_length));
                // Written only when a final reply came. Callers therefore pass a zeroed header, in
                // which a missing reply shows as ReturnCode 0.
                if (final_reply != nullptr)
                    *final_reply = reply;
                break;
            }
        }
    }
    QRV_SocketClose(s);
    return status;
}

// SET CURSOR MODE through the server holds for the client that set it: its
// listings then bring the descriptors and the row count, no rows, while the
// server and its other clients go on as before.
TEST_F(ServerTest, CursorModeSetThroughTheServerHoldsForThatClientOnly)
{
    VELQUOR_OBJECT *obj = NewVelquorObject(client_->inst);
    for (const char *text : {"login quorvane,tolvibe;", "create table parts (id long, name char(8));",
                             "insert into parts (id, name) values (1, 'bolt');",
                             "insert into parts (id, name) values (2, 'nut');"})
        ASSERT_GT(RunStatement(obj, text).type, 0) << text << obj->status_text;
    // A second instance, not just a second statement object, because the mode is kept per client
    // instance.
    StartedInstance other;
    MakeClient(other.inst);
    VELQUOR_OBJECT *second = NewVelquorObject(other.inst);
    ASSERT_EQ(RunStatement(second, "login quorvane,tolvibe;").type, 32) << second->status_text;

    // rows is what the listing delivers and counted is what ResultRowCount reports. With the mode
    // on they part: "select name from parts where id = 2;" delivers 0 rows and counts 1. With it
    // off, the full listing gives 2 and 2.
    struct Step {
        VELQUOR_OBJECT *who;
        const char *text;
        size_t rows;
        int32_t counted;
    } steps[] = {
        {obj, "set cursor mode on;", 0, 0},
        {obj, "select * from parts;", 0, 2},
        {second, "select * from parts;", 2, 2},
        {obj, "select name from parts where id = 2;", 0, 1},
        {obj, "set cursor mode off;", 0, 0},
        {obj, "select * from parts;", 2, 2},
    };
    for (const Step &step : steps) {
        Outcome got = RunStatement(step.who, step.text);
        EXPECT_GT(got.type, 0) << step.text << got.status;
        EXPECT_EQ(got.rows.size(), step.rows) << step.text;
        EXPECT_EQ(step.who->ResultRowCount, step.counted) << step.text;
        // The server runs in this process, so its own instance can be looked at directly: its mode
        // must stay off after every step, also while the first client has it on.
        EXPECT_EQ(server_.inst()->CursorMode, 0) << step.text;
        if (std::strncmp(step.text, "set", 3) == 0) {
            // The client's own instance follows its SET statements: " on;" is found only in the
            // text that turns the mode on, so the other one expects 0.
            EXPECT_EQ(client_->inst->CursorMode, std::strstr(step.text, " on;") != nullptr ? 1 : 0);
        }
    }
    EXPECT_EQ(other.inst->CursorMode, 0);
    FreeVelquorObject(second);
    FreeVelquorObject(obj);
}

TEST_F(ServerTest, IdentityComesOnlyFromALiveSessionToken)
{
    // A header that claims to be a superuser is not believed.
    struct Case {
        const char *user;
        const char *password;
    } claims[] = {{"quorvane", "garbage"}, {"quorvane", "tolvibe"}, {"", ""}, {"system", "plovik"}};
    // Every claim also sets the privilege 'S'. Even the administrator's real password is refused,
    // because the field is read as a session token and not as a password.
    for (const Case &c : claims)
        EXPECT_EQ(RawRequest(port_, c.user, c.password, 'S', "create table evil (a char(2));", 6),
                  "You are not logged in !!!!")
            << c.user << "/" << c.password;

    // A LOGIN's reply carries a token in place of the password; the token
    // works until LOGOUT revokes it.
    WireHeader login{};
    RawRequest(port_, "", "", 0, "login quorvane,tolvibe;", 32, &login);
    ASSERT_EQ(login.ReturnCode, 32);
    std::string token = login.password;
    // The token is 64 characters long and must not contain the password it stands in for.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find("tolvibe"), std::string::npos);
    WireHeader created{};
    // The user name "anyone" belongs to no login here: the token alone decides who is asking.
    RawRequest(port_, "anyone", token.c_str(), 0, "create table fine (a char(2));", 6, &created);
    EXPECT_EQ(created.ReturnCode, 6);
    // Another client on the same server thread, right after, inherits nothing.
    EXPECT_EQ(RawRequest(port_, "quorvane", "", 'S', "drop table fine;", 4), "You are not logged in !!!!");
    WireHeader out{};
    RawRequest(port_, "", token.c_str(), 0, "logout;", 33, &out);
    EXPECT_EQ(out.ReturnCode, 33);
    // The same token that created the table is refused once LOGOUT has run.
    EXPECT_EQ(RawRequest(port_, "quorvane", token.c_str(), 'S', "drop table fine;", 4), "You are not logged in !!!!");
}

// The name and password are the ones that log in elsewhere; only the database is wrong, so the
// failure comes from the database alone.
TEST_F(ServerTest, LoginToAnUnknownDatabaseGetsAFailureReply)
{
    WireHeader reply{};
    EXPECT_EQ(RawRequest(port_, "", "", 0, "login quorvane,tolvibe;", 32, &reply, "nosuchdb"), "Database Connect error.");
    EXPECT_EQ(reply.ReturnCode, 0);
    // The header started zeroed, so the return code 0 and the empty password would hold without
    // any reply. The -1 here and the status text show that one really came, and the empty password
    // that it carries no token.
    EXPECT_EQ(reply.error_code, -1);
    EXPECT_EQ(reply.password[0], '\0');
}

TEST_F(ServerTest, MalformedRequestClosesOnlyItsConnection)
{
    // A packet of garbage, a packet cut short by a closing client, and a
    // bare connection that closes: each ends its own connection only.
    std::vector<uint8_t> garbage(496, 0xFF);
    std::vector<uint8_t> cut(37, 0x01);
    const std::vector<uint8_t> *inputs[] = {&garbage, &cut, nullptr};
    for (const std::vector<uint8_t> *input : inputs) {
        int32_t s = QRV_SocketCreateTcp();
        QrvSocketAddress address{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(port_)), QRV_htonl(0x7F000001)};
        ASSERT_EQ(QRV_SocketConnect(s, &address), 0);
        if (input != nullptr)
            QRV_SocketSend(s, input->data(), static_cast<int32_t>(input->size()));
        // Only the garbage is waited on, as the server itself must end that connection; the other
        // two are ended by the client. A receive gives 0 for an orderly close and a negative value
        // for a reset, and either will do.
        if (input == &garbage) {
            char byte;
            EXPECT_LE(QRV_SocketRecv(s, &byte, 1), 0);  // closed by the server, no reply
        }
        QRV_SocketClose(s);
    }

    // An ordinary login afterwards shows that the server still accepts and answers new
    // connections.
    VELQUOR_OBJECT *obj = NewVelquorObject(client_->inst);
    EXPECT_EQ(ExecStatement(obj, "login quorvane,tolvibe;"), 32) << obj->status_text;
    FreeVelquorObject(obj);
}

TEST_F(ServerTest, RefusedBeforeSending)
{
    // No login is run first, and the expected texts complain of the command word, not of a missing
    // session. The word is echoed as typed, FOO or foo, while the unsupported export gets a text
    // without it.
    VELQUOR_OBJECT *obj = NewVelquorObject(client_->inst);
    struct Case {
        const char *text;
        const char *status;
    } cases[] = {
        {"CREATE FOO x;", "Invalid SQL command: FOO"}, {"create foo x;", "Invalid SQL command: foo"},
        {"export parts to 'x';", "Command not recognized"},
        {"frobnicate;", "Invalid SQL command: frobnicate"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ExecStatement(obj, c.text), 0) << c.text;
        EXPECT_STREQ(obj->status_text, c.status) << c.text;
    }
    FreeVelquorObject(obj);
}

} // namespace
