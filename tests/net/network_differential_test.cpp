// One list of statements run three ways: on a local instance, through the
// connect-queue agent by the engine's own network client, and through the
// polling agent by a protocol A client. Each statement must leave the same
// type, status, columns and rows each way.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "instance_helpers.h"
#include "net/net_socket.h"
#include "net/wire_link.h"
#include "served_instance.h"
#include "test_server.h"

namespace {

// The outcome of a statement: its type, status and whatever result it left
// in the statement object, also for a statement type the host does not
// read rows of (GET CURSOR).
Outcome Capture(VELQUOR_OBJECT *obj, const char *text)
{
    // A statement that leaves type 0, or an empty result, returns with columns and rows empty, so
    // only type and status are compared. PollingClient::Run reduces its outcome to the same shape
    // before returning.
    Outcome o;
    Execute(obj, text);
    o.type = obj->LastStatementType;
    o.status = obj->status_text;
    QUERYRESULT *result = obj->ResultQuery;
    if (o.type == 0 || IsEmptyResult(result))
        return o;
    // Each column becomes one string of name, type, width, decimals and output width, separated by
    // blanks. PollingClient::Run builds the same string from the wire columns, so a change of
    // format here must be made there too.
    for (recordinfo *item = result->RecList; item != nullptr; item = item->next)
        o.columns.push_back(std::string(RecordColumnName(item)) + " " + item->type + " " +
                            std::to_string(item->width) + " " + std::to_string(item->decimals) + " " + std::to_string(item->output_width));
    // Rows are numbered from 1, so the loop includes RowCount itself. LoadChunkRow makes row n
    // current and hands back its items.
    for (int64_t n = 1; n <= result->RowCount; ++n) {
        std::string line;
        // A null value reads as an empty string, and the bar after each value keeps neighbouring
        // columns apart. The polling side cuts exactly the column's width out of the message, so a
        // value here has to fill its width to compare equal.
        for (recordinfo *item = LoadChunkRow(result, n); item != nullptr; item = item->next)
            line += std::string(item->value != nullptr ? item->value : "") + "|";
        o.rows.push_back(line);
    }
    return o;
}

// A protocol A client of the polling agent that keeps the session a LOGIN
// gave it, as the engine's own client does.
class PollingClient {
public:
    // Only a reference to the server is kept, so the server must outlive this client.
    explicit PollingClient(const TestServer &server) : server_(server) {}

    // Sends one statement and reads messages until the one marked last. The caller supplies the
    // statement code that goes into the request, since nothing here works it out from the text.
    Outcome Run(const char *text, int32_t code)
    {
        RequestSpec spec(text, code, user_, token_, privilege_);
        spec.database = database_;
        // Each statement gets a connection of its own. What ties the statements into one session
        // is the user, token, privilege and database copied into every request from the members.
        RawConnection c(server_.port(), server_.protocol());
        // This is the outcome when sending or receiving fails: type 0 and the status "closed". If
        // the link fails midway, the columns and rows read so far stay in it.
        Outcome o{0, "closed", {}, {}};
        if (!c.SendMessage(EncodeRequest(spec)))
            return o;
        std::vector<uint8_t> buffer(kWireBufferSize);
        std::vector<WireColumn> columns;
        for (;;) {
            WireHeader h;
            int32_t length = 0;
            if (ReceiveWireMessage(c.link(), buffer.data(), kWireBufferSize, kClientWaitMs, &h, &length) !=
                WireStatus::kOk)
                return o;
            const uint8_t *data = buffer.data() + kWireHeaderSize;
            // The last message carries no row: its header holds the statement's type and its data
            // holds the status text, whose length comes from the header and not from a terminator.
            if (h.last == 1) {
                o.type = h.ReturnCode;
                o.status.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(h.data_length));
                // A failed statement, and one without rows, leaves no result.
                if (h.ReturnCode == 0 || o.rows.empty()) {
                    // Columns can arrive before it is known that no row follows or that the
                    // statement fails. Dropping them here matches Capture, which reports neither
                    // columns nor rows in those cases.
                    o.columns.clear();
                    o.rows.clear();
                }
                // With this return code the header brings the session values that the following
                // requests must present, so they are copied before the header goes out of scope.
                if (h.ReturnCode == 32) {
                    user_ = h.user_name;
                    token_ = h.password;
                    privilege_ = h.privilege;
                    database_ = h.database;
                }
                // After this code requests go out with an empty user and token. The comma keeps
                // both calls under the one condition.
                if (h.ReturnCode == 33)
                    user_.clear(), token_.clear();
                return o;
            }
            // The first message with a column count describes the columns. Once they are filled,
            // later messages are taken as rows even if their header has a count as well.
            if (h.column_count > 0 && columns.empty()) {
                columns.resize(h.column_count);
                EXPECT_EQ(DecodeWireColumns(h, data, columns.data(), h.column_count), WireStatus::kOk) << text;
                for (const WireColumn &col : columns)
                    o.columns.push_back(std::string(col.name) + " " + col.type + " " + std::to_string(col.width) +
                                        " " + std::to_string(col.decimals) + " " + std::to_string(col.output_length));
                continue;
            }
            std::string line;
            // Row values start after the first data byte and follow each other at fixed widths
            // without separators. With widths 4 and 9, the first value takes bytes 1 to 4 and the
            // second starts at 5.
            int32_t offset = 1;
            for (const WireColumn &col : columns) {
                line.append(reinterpret_cast<const char *>(data) + offset, static_cast<size_t>(col.width));
                line += "|";
                offset += col.width;
            }
            o.rows.push_back(line);
        }
    }

private:
    const TestServer &server_;
    std::string user_;
    std::string token_;
    char privilege_ = 0;
    std::string database_;
};

class NetworkDifferentialTest : public testing::Test {
protected:
    void SetUp() override
    {
        // One object works directly on the local instance. The other belongs to an instance put in
        // network mode and pointed at the connect-queue server's port on the loopback address.
        local_obj_ = NewVelquorObject(local_.inst);
        NetworkMode(client_.inst);
        QRV_SetServerAddress(client_.inst, QRV_htonl(0x7F000001), queue_server_.port());
        client_obj_ = NewVelquorObject(client_.inst);
    }
    // Runs before the fixture's members are destroyed, so both objects are freed while their
    // instances still exist.
    void TearDown() override
    {
        FreeVelquorObject(local_obj_);
        FreeVelquorObject(client_obj_);
    }

    // Members are built in this order and destroyed in reverse, so the guard is in place before
    // any instance or server starts and goes last.
    ThreadDirGuard dir_guard_;
    StartedInstance local_;
    TestServer queue_server_{Agent::kConnectQueue};
    TestServer polling_server_{Agent::kPolling};
    StartedInstance client_;
    VELQUOR_OBJECT *local_obj_ = nullptr;
    VELQUOR_OBJECT *client_obj_ = nullptr;
};

// Every shape of statement a session runs: definitions, changes, each form
// of SELECT, the listing statements and the refusals.
const char *const kStatements[] = {
    "login quorvane,tolvibe;",
    "create table a (n long primary key, x char(4), price number(7,2));",
    "create table b (n long, x char(4));",
    "insert into a (n, x, price) values (1, 'one', 1.5);",
    "insert into a (n, x, price) values (2, 'two', 2.25);",
    "insert into a (n, x, price) values (3, 'six', 3);",
    "insert into a (n, x, price) values (4, 'two', 4);",
    "insert into b (n, x) values (1, 'one');",
    "insert into b (n, x) values (3, 'ten');",
    "insert into b (n, x) values (5, 'six');",
    "insert into b (n, x) values (7, 'old');",
    "insert into a (n, x, price) values (1, 'dup', 0);",
    "update a set price = 2.5 where n = 2;",
    "delete from b where n = 7;",
    "select * from a;",
    "select n, x from a where n > 1;",
    "select * from a where n > 10;",
    "select a.x, b.x from a, b where a.n = b.n;",
    "select a.x, b.x from a inner join b on a.n = b.n;",
    "select a.x, b.x from a left outer join b on a.n = b.n;",
    "select x, count(*) from a group by x;",
    "select max(price), min(n), count(*) from a;",
    "select x, price from a order by x;",
    "select distinct x from a;",
    "select x from a union select x from b;",
    "select x from a intersect select x from b;",
    "select x from a minus select x from b;",
    "select x from a where n in ((select n from b));",
    "select x from a where n = (select max(n) from b);",
    "select x, (select max(n) from b) from a;",
    "select q.x from (select x from a where n < 3) q;",
    "select n, x from a union select n, x from b;",
    "select a.x from b, a where a.n = b.n minus select x from b where n > 1;",
    "select x from b minus select x from a;",
    "select x from a where n > 10 union select x from b;",
    "select count(*) from a;",
    "select x, price from a where price > (select min(price) from a) order by price;",
    "select a.x, b.x from a right outer join b on a.n = b.n;",
    "select a.x, b.x from a full outer join b on a.n = b.n;",
    "select x, sum(price) as total, avg(price) from a group by x having x > 'p';",
    "select n * 2 as twice, x from a where n < 3 order by x;",
    "update b set x = 'new' where n in ((select n from a where price > 2.9));",
    "delete from b where n = (select max(n) from a);",
    "select * from b;",
    "create index ax on a (x);",
    "select x, n from a where x = 'two';",
    "alter table b add (note char(6));",
    "commit;",
    "alter table b add (note char(6));",
    "insert into b (n, x, note) values (9, 'tmp', 'gone');",
    "rollback;",
    "select * from b;",
    "drop table b;",
    "select * from b;",
    "recover table b;",
    "select n from b;",
    "drop index ax on a;",
    "help select;",
    "create view av as select n, x from a where n < 3;",
    "select * from av;",
    "select av.x, b.x from av, b where av.n = b.n;",
    "describe av;",
    "create table c as select * from a;",
    "select * from c;",
    "select x from a where n > 1 into d;",
    "select * from d;",
    "select x from a where n > 10 into f;",
    "select * from f;",
    "select x, count(*) from a group by x into g;",
    "select * from g;",
    "create table c2 (m, y) as select n, x from a where n < 3;",
    "select * from c2;",
    "create view uv as select x from a minus select x from b;",
    "select * from uv;",
    "drop view uv;",
    "select x from a union select x from b into e;",
    "select * from e;",
    "create cursor cu as select n, x from a where n > 1;",
    "open cursor cu;",
    "get cursor cu row 2;",
    "close cursor cu;",
    "delete cursor cu;",
    "describe a;",
    "describe nosuch;",
    "show database;",
    "show user;",
    "show version;",
    "list team;",
    "list lock all;",
    "select nosuch from a;",
    "select * from nosuch;",
    "drop view av;",
    "drop table c;",
    "select * from c;",
    "logout;",
    "select * from a;",
};

TEST_F(NetworkDifferentialTest, EveryStatementAnswersAsLocallyThroughEitherAgent)
{
    PollingClient polling(polling_server_);
    // The statements share state and depend on their order: later ones use the login, tables and
    // rows left by earlier ones. Each runs in all three places before the next starts, which keeps
    // the three in step.
    for (const char *text : kStatements) {
        SCOPED_TRACE(text);
        // The local run must come first, because its type is also the code the polling client
        // sends. A statement that leaves type 0 locally is therefore sent with code 0.
        Outcome expected = Capture(local_obj_, text);
        // A mismatch is reported without ending the loop, so the remaining statements still run on
        // all sides.
        EXPECT_EQ(Capture(client_obj_, text), expected) << "connect-queue agent";
        EXPECT_EQ(polling.Run(text, expected.type), expected) << "polling agent";
    }
}

// What a host's per-row callback read of each row, and the call (from 1)
// at which it refuses; 0: never.
struct RowWatch {
    std::vector<std::string> seen;
    int refuse_at = 0;
};
// The callback receives nothing but the statement object, so its record and its refusal point have
// to live outside it.
RowWatch g_watch;

int WatchRow(VELQUOR_OBJECT *obj)
{
    std::string line;
    for (recordinfo *item = ZORQ_GetRunTimeQueryItems(obj); item != nullptr; item = item->next)
        line += std::string(item->value != nullptr ? item->value : "") + "|";
    // The row is recorded before the count is compared, so the refused row is in the list too.
    // With refuse_at 2, the first call returns 1 and the second returns 0; with 0 the count never
    // matches.
    g_watch.seen.push_back(line);
    return static_cast<int>(g_watch.seen.size()) == g_watch.refuse_at ? 0 : 1;
}

// A network client's per-row callback reads each row as it comes, and a
// refusal stops the retrieval and fails the statement as in a local run.
TEST_F(NetworkDifferentialTest, PerRowCallbackSeesEachRowAndARefusalEndsAsLocally)
{
    const char *setup[] = {
        "login quorvane,tolvibe;",
        "create table a (n long, x char(4));",
        "insert into a (n, x) values (1, 'one');",
        "insert into a (n, x) values (2, 'two');",
        "insert into a (n, x) values (3, 'six');",
    };
    for (const char *text : setup) {
        // The cases need this login and these rows on both sides, so a failed setup statement ends
        // the test at once.
        ASSERT_GT(Capture(local_obj_, text).type, 0) << text;
        ASSERT_GT(Capture(client_obj_, text).type, 0) << text;
    }
    // The cases run in order on the same table, so the inserts add to what the GROUP BY reads.
    // That leaves it enough distinct values of x to reach a third call.
    struct Case {
        const char *text;
        int refuse_at;
    } cases[] = {
        {"select n, x from a;", 0},
        {"select n, x from a;", 2},
        {"select x from a where n > 1;", 1},
        {"insert into a (n, x) values (4, 'ten');", 0},
        {"insert into a (n, x) values (5, 'old');", 1},
        {"select x, count(*) from a group by x;", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " refused at " << c.refuse_at);
        Outcome outcome[2];
        std::vector<std::string> seen[2];
        VELQUOR_OBJECT *objs[2] = {local_obj_, client_obj_};
        for (int i = 0; i < 2; ++i) {
            // A fresh record for each run restarts the call count, which is the length of the
            // list.
            g_watch = RowWatch{};
            g_watch.refuse_at = c.refuse_at;
            ZORQ_InstallQryFunc(objs[i]->slot, WatchRow);
            outcome[i] = Capture(objs[i], c.text);
            // The callback is removed at once, so the closing selects neither add to the record
            // nor get refused.
            ZORQ_InstallQryFunc(objs[i]->slot, nullptr);
            seen[i] = g_watch.seen;
        }
        EXPECT_EQ(outcome[1], outcome[0]);
        // Equal lists also prove an equal number of calls: a row delivered after the refusal on
        // one side only would show as an extra entry.
        EXPECT_EQ(seen[1], seen[0]);
        // Without this check, two sides that never called the callback would agree and pass.
        EXPECT_FALSE(seen[0].empty());
        // What the statement stored stays stored either way.
        EXPECT_EQ(Capture(client_obj_, "select * from a;"), Capture(local_obj_, "select * from a;"));
    }
}

} // namespace
