// A query naming a table of another server (name@host): the rows come from
// that server, fetched under the session's identity with a proof of the
// shared secret, and the asking instance's own settings never change.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/socket.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/statement_types.h"
#include "instance_helpers.h"
#include "net/distributed_table.h"
#include "net/net_socket.h"
#include "net/parallel_auth.h"
#include "net/session_tokens.h"
#include "net/wire_message.h"
#include "served_instance.h"
#include "store/open_table.h"
#include "store/record_read.h"

namespace {

constexpr const char *kSecret = "a secret both servers share";

class DistributedTest : public testing::Test {
protected:
    void SetUp() override
    {
        remote_ = std::make_unique<RunningServer>();
        UserSlot *r = remote_->inst();
        VELQUOR_OBJECT *obj = NewVelquorObject(r);
        RunStatement(obj, "login quorvane,tolvibe;");
        // The users a fetch may come for must be users of this home too:
        // each home keeps its own files (and stored passwords) for them.
        for (const char *text : {"create table parts (id long primary key, name char(8));",
                                 "insert into parts (id, name) values (1, 'bolt');",
                                 "insert into parts (id, name) values (2, 'nut');", "add user olga, secret1, o;",
                                 "create superuser boss, bosspass1;"})
            EXPECT_GT(RunStatement(obj, text).type, 0) << text << obj->status_text;
        expected_ = RunStatement(obj, "select * from parts;");
        FreeVelquorObject(obj);

        CopyText(r->parallel_secret, sizeof r->parallel_secret, kSecret);
        port_ = remote_->Start();

        local_ = std::make_unique<StartedInstance>();
        CopyText(local_->inst->parallel_secret, sizeof local_->inst->parallel_secret, kSecret);
        obj_ = NewVelquorObject(local_->inst);
        // Hosts are a superuser's to add.
        RunStatement(obj_, "login quorvane,tolvibe;");
        for (const char *text : {"create superuser boss, bosspass1;", "add user olga, secret1, o;",
                                 "add user ghost, secret2, o;"})
            EXPECT_GT(RunStatement(obj_, text).type, 0) << text << obj_->status_text;
        EXPECT_EQ(RunStatement(obj_, "login boss,bosspass1;").type, 32) << obj_->status_text;
        std::string add = "add host h2, '127.0.0.1', " + std::to_string(port_) + ";";
        EXPECT_GT(RunStatement(obj_, add.c_str()).type, 0) << obj_->status_text;
        // A port nobody listens on.
        int32_t s = QRV_SocketCreateTcp();
        QrvSocketAddress any{QRV_AF_INET, 0, QRV_htonl(0x7F000001)};
        QRV_SocketBind(s, &any, true);
        QRV_SocketLocalAddress(s, &any);
        QRV_SocketClose(s);
        std::string dead = "add host dead, '127.0.0.1', " + std::to_string(QRV_ntohs(any.port)) + ";";
        EXPECT_GT(RunStatement(obj_, dead.c_str()).type, 0) << obj_->status_text;
    }
    void TearDown() override
    {
        FreeVelquorObject(obj_);
        remote_->Stop();
        local_.reset();
        remote_.reset();
    }

    ThreadDirGuard dir_guard_;
    std::unique_ptr<RunningServer> remote_;
    std::unique_ptr<StartedInstance> local_;
    VELQUOR_OBJECT *obj_ = nullptr;
    Outcome expected_;
    int32_t port_ = 0;
};

TEST_F(DistributedTest, FromListFetchesTheRowsOfAnotherServer)
{
    UserSlot *inst = local_->inst;
    uint8_t local_mode = inst->local_mode;
    uint8_t server_mode = inst->server_mode;
    int32_t server_port = inst->server_port;

    Outcome got = RunStatement(obj_, "select * from parts@h2;");
    EXPECT_EQ(got.type, expected_.type) << obj_->status_text;
    EXPECT_EQ(got.columns, expected_.columns);
    EXPECT_EQ(got.rows, expected_.rows);
    Outcome one = RunStatement(obj_, "select name from parts@h2 where id = 2;");
    ASSERT_EQ(one.rows.size(), 1u) << obj_->status_text;
    EXPECT_EQ(one.rows[0], "nut     |");

    // The fetched copies went with their statements (and the last result
    // with the statement after it).
    RunStatement(obj_, "show host;");
    int copies = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(local_->home.path()))
        copies += e.path().extension() == ".svr" ? 1 : 0;
    EXPECT_EQ(copies, 0);

    // The instance never became anyone's client.
    EXPECT_EQ(inst->local_mode, local_mode);
    EXPECT_EQ(inst->server_mode, server_mode);
    EXPECT_EQ(inst->server_port, server_port);
}

// An empty table of another server is a table without rows, not a failure:
// the fetch keeps the columns of the empty result it gets back.
TEST_F(DistributedTest, AnEmptyRemoteTableGivesNoRows)
{
    VELQUOR_OBJECT *owner = NewVelquorObject(remote_->inst());
    RunStatement(owner, "login quorvane,tolvibe;");
    ASSERT_GT(RunStatement(owner, "create table bare (id long, tag char(4));").type, 0) << owner->status_text;
    ASSERT_GT(RunStatement(owner, "commit;").type, 0) << owner->status_text;
    FreeVelquorObject(owner);

    Outcome got = RunStatement(obj_, "select * from bare@h2;");
    EXPECT_GT(got.type, 0) << obj_->status_text;
    EXPECT_TRUE(got.rows.empty());
    Outcome none = RunStatement(obj_, "select name from parts@h2 where id = 9;");
    EXPECT_GT(none.type, 0) << obj_->status_text;
    EXPECT_TRUE(none.rows.empty());
}

// A table of another server is named in a column by its own name or by its
// alias, as a local table is, in the select items, the conditions and the
// ORDER BY; the rows are those of the same query on local copies.
TEST_F(DistributedTest, ColumnsNameARemoteTableByItsNameOrAlias)
{
    for (const char *text : {"create table l (id long, tag char(4));", "insert into l (id, tag) values (1, 'a');",
                             "insert into l (id, tag) values (2, 'b');", "insert into l (id, tag) values (3, 'c');",
                             "create table parts (id long, name char(8));",
                             "insert into parts (id, name) values (1, 'bolt');",
                             "insert into parts (id, name) values (2, 'nut');"})
        ASSERT_GT(RunStatement(obj_, text).type, 0) << text << obj_->status_text;
    struct Case {
        const char *remote;
        const char *local;
    } cases[] = {
        {"select l.tag, parts.name from l, parts@h2 where l.id = parts.id;",
         "select l.tag, parts.name from l, parts where l.id = parts.id;"},
        {"select l.tag, p.name from l, parts@h2 p where l.id = p.id order by p.name;",
         "select l.tag, p.name from l, parts p where l.id = p.id order by p.name;"},
        {"select x.tag, parts.id from l x, parts@h2 where parts.name = 'nut' and x.id > parts.id;",
         "select x.tag, parts.id from l x, parts where parts.name = 'nut' and x.id > parts.id;"},
        {"select p.* from parts@h2 p where p.id = 2;", "select p.* from parts p where p.id = 2;"},
    };
    for (const Case &c : cases) {
        Outcome local = RunStatement(obj_, c.local);
        ASSERT_GT(local.type, 0) << c.local << local.status;
        ASSERT_FALSE(local.rows.empty()) << c.local;
        Outcome remote = RunStatement(obj_, c.remote);
        EXPECT_EQ(remote, local) << c.remote;
    }
    // A local table of the name goes before the remote one; a name that
    // is in neither list is still refused.
    Outcome both = RunStatement(obj_, "select parts.name from parts, parts@h2 p where parts.id = p.id;");
    EXPECT_GT(both.type, 0) << both.status;
    EXPECT_EQ(RunStatement(obj_, "select q.name from parts@h2;").status, "Can't find table 'q' in from table list");
}

// A table of another server read by record number, each record asked of
// that server: live records come as the server holds them, a deleted one
// as none, and the records behind it are still reached.
TEST_F(DistributedTest, ARemoteTableIsReadRecordByRecord)
{
    // The same table with the same history on both homes: record 2 deleted.
    const char *history[] = {"insert into parts (id, name) values (3, 'gear');",
                             "insert into parts (id, name) values (4, 'washer');", "delete from parts where id = 2;",
                             "commit;"};
    VELQUOR_OBJECT *owner = NewVelquorObject(remote_->inst());
    RunStatement(owner, "login quorvane,tolvibe;");
    for (const char *text : history)
        ASSERT_GT(RunStatement(owner, text).type, 0) << text << owner->status_text;
    FreeVelquorObject(owner);
    for (const char *text : {"create table parts (id long primary key, name char(8));",
                             "insert into parts (id, name) values (1, 'bolt');",
                             "insert into parts (id, name) values (2, 'nut');"})
        ASSERT_GT(RunStatement(obj_, text).type, 0) << text << obj_->status_text;
    for (const char *text : history)
        ASSERT_GT(RunStatement(obj_, text).type, 0) << text << obj_->status_text;
    TABLEOBJECT *local = OpenTable(obj_, "table/parts");
    ASSERT_NE(local, nullptr);

    std::string port = std::to_string(port_);
    TABLEOBJECT *table = OpenRemoteRecordTable(obj_, "127.0.0.1", port.c_str(), "parts");
    ASSERT_NE(table, nullptr) << obj_->status_text;
    EXPECT_EQ(table->remote, 1);
    EXPECT_EQ(table->RecordCount(), local->RecordCount());
    EXPECT_EQ(table->RecordLength(), local->RecordLength());
    int live = 0;
    for (int64_t n = 1; n <= local->RecordCount(); ++n) {
        SCOPED_TRACE(n);
        recordinfo *mine = ReadRecordFullBuffer(local, n);
        recordinfo *theirs = ReadRecordFullBuffer(table, n);
        if (mine == nullptr) {
            EXPECT_EQ(theirs, nullptr);
            EXPECT_EQ(ReadRecordString(table, n), nullptr);
            continue;
        }
        ++live;
        ASSERT_NE(theirs, nullptr);
        for (recordinfo *a = mine, *b = theirs; a != nullptr || b != nullptr; a = a->next, b = b->next) {
            ASSERT_TRUE(a != nullptr && b != nullptr);
            EXPECT_STREQ(a->name, b->name);
            EXPECT_STREQ(a->value, b->value);
            EXPECT_EQ(b->record_number, n);
        }
        EXPECT_EQ(table->current_record, n);
        ASSERT_NE(GetAbsRecord(table, n), nullptr);
        std::string image = ReadRecordString(local, n);
        const char *remote_image = ReadRecordString(table, n);
        ASSERT_NE(remote_image, nullptr);
        EXPECT_EQ(std::string(remote_image), image);
    }
    EXPECT_EQ(live, 3);
    CloseDf(local);
    // A record the server does not have, and a server that is gone.
    EXPECT_EQ(ReadRecordFullBuffer(table, 9), nullptr);
    EXPECT_EQ(table->remote_failed, 0);
    remote_->Stop();
    EXPECT_EQ(ReadRecordFullBuffer(table, 1), nullptr);
    EXPECT_EQ(table->remote_failed, 1);
    CloseRemoteRecordTable(table);

    EXPECT_EQ(OpenRemoteRecordTable(obj_, "127.0.0.1", port.c_str(), "nothere"), nullptr);
    EXPECT_EQ(OpenRemoteRecordTable(obj_, "127.0.0.1", port.c_str(), "parts; drop table parts"), nullptr);
}

// A server that serves its clients on one statement object: a client that
// goes away while its rows are sent leaves no cancel behind for the next
// client's fetch from another server.
TEST_F(DistributedTest, AFailedResultSendDoesNotStopLaterFetches)
{
    TestServer server(Agent::kPolling);
    CopyText(server.inst()->parallel_secret, sizeof server.inst()->parallel_secret, kSecret);
    VELQUOR_OBJECT *admin = NewVelquorObject(server.inst());
    RunStatement(admin, "login quorvane,tolvibe;");
    std::string add = "add host h2, '127.0.0.1', " + std::to_string(port_) + ";";
    for (const char *text : {"create superuser boss, bosspass1;", "login boss,bosspass1;", add.c_str(),
                             "create table many (id long);", "insert into many (id) values (1);",
                             "insert into many (id) values (2);"})
        ASSERT_GT(RunStatement(admin, text).type, 0) << text << admin->status_text;
    FreeVelquorObject(admin);
    std::string token = LoginToken(server, "boss", "bosspass1");
    ASSERT_FALSE(token.empty());
    RequestSpec fetch("select * from parts@h2;", 1, "boss", token);
    ReplySet before = Request(server, fetch);
    ASSERT_TRUE(before.final_reply);
    EXPECT_EQ(before.last().ReturnCode, 1) << before.status;

    {
        // Takes the column descriptors and goes: the first row's send fails.
        RawConnection gone(server.port(), server.protocol());
        ASSERT_TRUE(gone.SendMessage(EncodeRequest(RequestSpec("select * from many;", 1, "boss", token))));
        std::vector<uint8_t> buffer(kWireBufferSize);
        WireHeader h{};
        int32_t length = 0;
        ASSERT_EQ(ReceiveWireMessage(gone.link(), buffer.data(), kWireBufferSize, kClientWaitMs, &h, &length),
                  WireStatus::kOk);
        EXPECT_EQ(h.last, 0);
    }

    ReplySet after = Request(server, fetch);
    ASSERT_TRUE(after.final_reply);
    EXPECT_EQ(after.last().ReturnCode, 1) << after.status;
    EXPECT_EQ(after.status, before.status);
}

TEST_F(DistributedTest, FailuresAreReportedAndChangeNothing)
{
    struct Case {
        const char *text;
        const char *status;
    } cases[] = {
        {"select * from parts@nohost;", "Host 'nohost' not found"},
        {"select * from nothere@h2;", "Cannot open distributed table 'nothere' from host 'h2'."},
        {"select * from parts@dead;", "Cannot open distributed table 'parts' from host 'dead'."},
        {"select * from parts @h2;", "blank space before '@'"},
    };
    int32_t server_port = local_->inst->server_port;
    for (const Case &c : cases) {
        Outcome got = RunStatement(obj_, c.text);
        EXPECT_EQ(got.type, 0) << c.text;
        EXPECT_EQ(got.status, c.status) << c.text;
        EXPECT_EQ(local_->inst->server_port, server_port) << c.text;
    }
    // Without the other server's secret the fetch is refused there.
    CopyText(local_->inst->parallel_secret, sizeof local_->inst->parallel_secret, "a guess");
    EXPECT_EQ(RunStatement(obj_, "select * from parts@h2;").status,
              "Cannot open distributed table 'parts' from host 'h2'.");
}

// The fetch runs on the other server as the session's own user, as that
// server knows the user: an ordinary user of both homes gets the rows, a user
// the other home does not know gets nothing.
TEST_F(DistributedTest, TheFetchLogsInAsTheSameUserOfTheOtherHome)
{
    struct Case {
        const char *user;
        const char *password;
        bool fetched;
    } cases[] = {
        {"olga", "secret1", true},
        {"ghost", "secret2", false},
        {"quorvane", "tolvibe", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        VELQUOR_OBJECT *obj = NewVelquorObject(local_->inst);
        std::string login = std::string("login ") + c.user + "," + c.password + ";";
        ASSERT_EQ(RunStatement(obj, login.c_str()).type, 32) << obj->status_text;
        Outcome got = RunStatement(obj, "select * from parts@h2;");
        if (c.fetched) {
            EXPECT_EQ(got.type, expected_.type) << got.status;
            EXPECT_EQ(got.rows, expected_.rows);
        } else {
            EXPECT_EQ(got.type, 0);
            EXPECT_EQ(got.status, "Cannot open distributed table 'parts' from host 'h2'.");
        }
        FreeVelquorObject(obj);
    }
}

TEST(PeerRequest, ProofHoldsOnceForItsOwnIdentityAndText)
{
    ThreadDirGuard guard;
    StartedInstance server;
    CopyText(server.inst->parallel_secret, sizeof server.inst->parallel_secret, kSecret);
    WireHeader h{};
    h.command_code = STATEMENT_SELECT;
    WireSetText(h.user_name, sizeof h.user_name, "quorvane");
    h.privilege = 'S';
    const std::string text = "select * from parts;";
    char trailer[kPeerTrailerSize];
    ASSERT_TRUE(MakePeerTrailer(kSecret, h, text.c_str(), trailer));
    auto data_of = [&](const std::string &statement) {
        std::string d = statement;
        d.append(1, '\0').append(trailer);
        return d;
    };
    auto verify = [&](const WireHeader &header, const std::string &data) {
        SessionIdentity id{};
        return VerifyPeerRequest(server.inst, header, reinterpret_cast<const uint8_t *>(data.data()),
                                 static_cast<int32_t>(data.size()), &id);
    };
    // Another text, another user, another privilege or another command
    // under the same proof: refused.
    EXPECT_FALSE(verify(h, data_of("select * from secrets;")));
    WireHeader other = h;
    WireSetText(other.user_name, sizeof other.user_name, "mallory");
    EXPECT_FALSE(verify(other, data_of(text)));
    other = h;
    other.privilege = 'O';
    EXPECT_FALSE(verify(other, data_of(text)));
    other = h;
    other.command_code = STATEMENT_DROP_TABLE;
    EXPECT_FALSE(verify(other, data_of(text)));
    // The genuine request passes once; its replay does not.
    EXPECT_TRUE(verify(h, data_of(text)));
    EXPECT_FALSE(verify(h, data_of(text)));
}

} // namespace
