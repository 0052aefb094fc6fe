/*
 * Checks that the statement dispatcher picks the right handler from the leading words of an SQL
 * text, and that results, status messages and stored type numbers follow from what that handler
 * answers. DispatchTest fills the handler slots with fakes that log their id in g_calls and return
 * g_answer, so a test runs a text and then compares the log, the returned type and the fields of
 * obj_. Both globals are shared by all fakes and reset in SetUp. The tests built directly on
 * ExecTest install no fakes and cover startup, client and server modes, and help output.
 */
#include <array>
#include <utility>

#include "exec/result_api.h"
#include "exec/result_table.h"
#include "exec/statement_types.h"
#include "../exec/exec_fixture.h"
#include "sql/lexer.h"
#include "statements/dispatch.h"
#include "statements/router.h"

namespace {

// Every handler slot holds a recording fake that answers g_answer.
std::vector<int> g_calls;
// Shared answer of all fakes: 1 stands for success and 0 for failure. Tests that set it to 0 need
// not restore it, because SetUp does.
int g_answer = 1;

// A handler is a plain function pointer that receives only the object, so it cannot be told which
// slot it sits in. Making the id a template argument gives each slot its own function that knows
// its number.
template <int Id>
int Recording(VELQUOR_OBJECT *)
{
    g_calls.push_back(Id);
    return g_answer;
}

template <int... Ids>
constexpr std::array<StatementHandler, H_COUNT> MakeFakes(std::integer_sequence<int, Ids...>)
{
    // The pack expands in order, so the element at index n is Recording<n>. That equality lets
    // tests compare a logged id directly with a HandlerId.
    return {Recording<Ids>...};
}

const std::array<StatementHandler, H_COUNT> kFakes = MakeFakes(std::make_integer_sequence<int, H_COUNT>{});

class DispatchTest : public ExecTest {
protected:
    void SetUp() override
    {
        // The base fixture and Start() run first; the fakes go in afterwards, and the log is
        // emptied so that each test begins with no calls on record.
        ExecTest::SetUp();
        Start();
        g_calls.clear();
        g_answer = 1;
        for (int id = 0; id < H_COUNT; ++id)
            SetStatementHandler(static_cast<HandlerId>(id), kFakes[id]);
    }
    void TearDown() override
    {
        // Slots are addressed by id alone, not through obj_, so fakes left in place could answer
        // for the ExecTest cases further down, which expect real status texts.
        for (int id = 0; id < H_COUNT; ++id)
            SetStatementHandler(static_cast<HandlerId>(id), nullptr);
        ExecTest::TearDown();
    }
};

struct Route {
    const char *text;
    HandlerId handler;
    // Type number the dispatcher must report. It is separate from the handler id and from the
    // handler's own answer: the fake returns 1 for "commit;", yet 21 is expected.
    int32_t type;
};

// Handlers and types do not map one to one. H_INSERT and H_VINSERT share type 10, H_WRITESTORAGE
// and H_UPLOAD share 46, while H_BIO yields 85 or 86 depending on the opening word. Some rows
// repeat a handler to cover synonyms, upper case or a quoted second word. Each handler id needs at
// least one row here, or the coverage check in the test below fails.
const Route kRoutes[] = {
    {"select * from t;", H_SELECT, 1},
    {"update t set a = 1;", H_UPDATE, 2},
    {"recover table t;", H_RECOVER_TABLE, 3},
    {"drop table t;", H_DROP_TABLE, 4},
    {"drop view v;", H_DROP_VIEW, 5},
    {"create table t (a c(1));", H_CREATE_TABLE, 6},
    {"create view v as select * from t;", H_CREATE_VIEW, 7},
    {"create index i on t (a);", H_CREATE_INDEX, 8},
    {"CREATE UNIQUE INDEX i ON t (a);", H_CREATE_INDEX, 8},
    {"create distinct index i on t (a);", H_CREATE_INDEX, 8},
    {"alter table t add b c(2);", H_ALTER_TABLE, 9},
    {"insert into t values (1);", H_INSERT, 10},
    {"vinsert into c values (1);", H_VINSERT, 10},
    {"delete from t;", H_DELETE, 11},
    {"delete table t;", H_DELETE_TABLE, 12},
    {"delete view v;", H_DELETE_VIEW, 13},
    {"delete index i;", H_DELETE_INDEX, 14},
    {"undelete from t;", H_UNDELETE, 15},
    {"reindex t;", H_REINDEX, 16},
    {"recover index i;", H_RECOVER_INDEX, 17},
    {"recover view v;", H_RECOVER_VIEW, 18},
    {"drop index i;", H_DROP_INDEX, 19},
    {"create database d;", H_CREATE_DATABASE, 20},
    {"commit;", H_COMMIT, 21},
    {"rollback;", H_ROLLBACK, 22},
    {"include t;", H_INCLUDE, 23},
    {"pack t;", H_PACK, 24},
    {"connect d;", H_CONNECT, 25},
    {"disconnect;", H_DISCONNECT, 26},
    {"grant select on t to u;", H_GRANT, 27},
    {"revoke select on t from u;", H_REVOKE, 28},
    {"expand t;", H_EXPAND, 29},
    {"lock table t insertlock;", H_LOCK_TABLE, 30},
    {"unlock table t;", H_UNLOCK_TABLE, 31},
    {"login u p;", H_LOGIN, 32},
    {"logout;", H_LOGOUT, 33},
    {"remote x;", H_REMOTE, 34},
    {"add user u p;", H_ADD_USER, 35},
    {"drop user u;", H_DROP_USER, 36},
    {"change password p;", H_CHANGE, 37},
    {"lock database d;", H_LOCK_DATABASE, 38},
    {"unlock database d;", H_UNLOCK_DATABASE, 39},
    {"describe t;", H_DESCRIBE, 40},
    {"desc t;", H_DESCRIBE, 40},
    {"show tables;", H_SHOW, 41},
    {"set debug on;", H_SET, 42},
    {"create superuser s p;", H_CREATE_SUPERUSER, 43},
    {"list tables;", H_LIST, 44},
    {"zap t;", H_ZAP, 45},
    {"writestorage t;", H_WRITESTORAGE, 46},
    {"upload file f;", H_UPLOAD, 46},
    {"download f;", H_DOWNLOAD, 47},
    {"export t;", H_EXPORT, 48},
    {"import t;", H_IMPORT, 49},
    {"readstorage t;", H_READSTORAGE, 51},
    {"get cursor c row 2;", H_GET_CURSOR, 52},
    {"add group g;", H_ADD_GROUP, 53},
    {"drop group g;", H_DROP_GROUP, 54},
    {"lock top level;", H_LOCK_TOP_LEVEL, 55},
    {"unlock top level;", H_UNLOCK_TOP_LEVEL, 56},
    {"unlock group g;", H_UNLOCK_GROUP, 57},
    {"lock group g;", H_LOCK_GROUP, 58},
    {"add database d;", H_ADD_DATABASE, 59},
    {"drop database d;", H_DROP_DATABASE, 60},
    {"DROP 'database' x;", H_DROP_DATABASE, 60},
    {"add host h;", H_ADD_HOST, 61},
    {"delete host h;", H_DELETE_HOST, 62},
    {"create cursor c as select * from t;", H_CREATE_CURSOR, 63},
    {"delete cursor c;", H_DELETE_CURSOR, 64},
    {"open cursor c;", H_OPEN_CURSOR, 67},
    {"close cursor c;", H_CLOSE_CURSOR, 68},
    {"help;", H_HELP, 69},
    {"add background command x;", H_ADD_BACKGROUND, 70},
    {"delete background command x;", H_DELETE_BACKGROUND, 71},
    {"drop background command x;", H_DROP_BACKGROUND, 72},
    {"recover database d;", H_RECOVER_DATABASE, 73},
    {"recover host h;", H_RECOVER_HOST, 74},
    {"delete database d;", H_DELETE_DATABASE, 75},
    {"use d;", H_USE, 76},
    {"server port 7000;", H_SERVER, 77},
    {"run prog.c;", H_RUN, 78},
    {"drop trigger x;", H_DROP_TRIGGER, 80},
    {"create trigger x;", H_CREATE_TRIGGER, 81},
    {"recognize image x;", H_RECOGNIZE, 82},
    {"vector x;", H_VECTOR, 83},
    {"create biometric b;", H_BIO, 85},
    {"biometric enroll x;", H_BIO, 85},
    {"biometric_verify x;", H_BIO, 86},
};

TEST_F(DispatchTest, EveryStatementWordReachesItsHandler)
{
    bool seen[H_COUNT] = {};
    for (const Route &route : kRoutes) {
        g_calls.clear();
        EXPECT_EQ(ExecStatement(obj_, route.text), route.type) << route.text;
        // Comparing the whole log with a one-element vector also catches a handler that is called
        // twice or a second handler that runs as well.
        EXPECT_EQ(g_calls, std::vector<int>{route.handler}) << route.text;
        EXPECT_EQ(obj_->locals.StatementType, route.type) << route.text;
        EXPECT_EQ(obj_->LastStatementType, route.type) << route.text;
        seen[route.handler] = true;
    }
    // Catches a HandlerId added without a row in kRoutes.
    for (int id = 0; id < H_COUNT; ++id)
        EXPECT_TRUE(seen[id]) << "no statement reached handler " << id;
}

TEST_F(DispatchTest, AFailingHandlerLeavesTypeZero)
{
    // A success comes first so that a nonzero type is stored; otherwise the check that it survives
    // the failure would prove nothing.
    ASSERT_EQ(ExecStatement(obj_, "commit;"), STATEMENT_COMMIT);
    g_answer = 0;
    EXPECT_EQ(ExecStatement(obj_, "lock database d;"), 0);
    EXPECT_EQ(g_calls.back(), H_LOCK_DATABASE);
    EXPECT_EQ(obj_->LastStatementType, 0);
    // The stored type still names the last statement that succeeded.
    EXPECT_EQ(obj_->locals.StatementType, STATEMENT_COMMIT);
    EXPECT_EQ(obj_->ResultQuery, nullptr);
}

TEST_F(DispatchTest, WordsOutsideTheTableAreUnrecognized)
{
    const struct {
        const char *text;
        // The word the status must name is the one where matching stopped, not always the first.
        // "lock top floor;" gets past "lock" and "top" and fails at "floor"; "drop;" has no second
        // word, so the semicolon itself is reported. "in x;" shows that a mere beginning of
        // "insert" or "include" does not match.
        const char *word;
    } cases[] = {
        {"frobnicate x;", "frobnicate"}, {"lock foo;", "foo"},     {"lock top floor;", "floor"},
        {"make x;", "make"},             {"in x;", "in"},          {"create widget w;", "widget"},
        {"drop;", ";"},                  {"open c;", "c"},         {"delete t;", "t"},
        {"add something;", "something"}, {"recover thing;", "thing"},
    };
    for (const auto &c : cases) {
        g_calls.clear();
        EXPECT_EQ(ExecStatement(obj_, c.text), 0) << c.text;
        // No handler may run for a text that is rejected, not even when its first word was valid.
        EXPECT_TRUE(g_calls.empty()) << c.text;
        EXPECT_EQ(Status(), std::string("Unrecognized  command: ") + c.word) << c.text;
    }
}

TEST_F(DispatchTest, ExecuteHandsOutResultsOfListingStatementsOnly)
{
    // The fake makes a result of two rows, as a listing handler would.
    StatementHandler with_rows = [](VELQUOR_OBJECT *obj) {
        QUERYRESULT *q = NewQueryObject(obj);
        q->RowCount = 2;
        obj->CurrentQuery = q;
        obj->ResultQuery = q;
        obj->ResultRowCount = 2;
        return 1;
    };
    // Both slots get the same row-producing handler, so any difference between the two Execute
    // results comes from the statement type alone.
    SetStatementHandler(H_SELECT, with_rows);
    SetStatementHandler(H_UPDATE, with_rows);
    QUERYRESULT *result = Execute(obj_, "select * from t;");
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, NullResultObject);
    EXPECT_EQ(result, obj_->ResultQuery);
    EXPECT_EQ(GetQueryCount(result), 2);

    // NullResultObject means success without rows to hand out, while nullptr means failure;
    // callers have to tell the two apart.
    EXPECT_EQ(Execute(obj_, "update t set a = 1;"), NullResultObject);
    EXPECT_EQ(obj_->LastStatementType, STATEMENT_UPDATE);

    // This fake succeeds without setting ResultQuery, so the check also shows that the result left
    // behind by the update is not handed out again.
    SetStatementHandler(H_SELECT, kFakes[H_SELECT]);
    EXPECT_EQ(Execute(obj_, "select * from t;"), NullResultObject);  // no rows
    g_answer = 0;
    EXPECT_EQ(Execute(obj_, "select * from t;"), nullptr);
    EXPECT_EQ(obj_->LastStatementType, 0);
}

TEST_F(DispatchTest, TheLocalEntryCopiesTheTextAndEntersTheDatabase)
{
    // Starting from the home directory makes the later directory check meaningful: the move to
    // db/default must come from running the statement.
    CwdChangeDir(home_.path().c_str());
    ASSERT_EQ(ExecStatement(obj_, "commit;"), STATEMENT_COMMIT);
    EXPECT_STREQ(obj_->StatementText, "commit;");
    // The length counts the semicolon but not the terminating zero.
    EXPECT_EQ(obj_->StatementLength, 7);
    EXPECT_EQ(std::string(CwdGetDir(nullptr, 0)), home_.path() + "/db/default");

    // A text that does not fit the statement buffer is refused, not cut.
    std::string huge(kStatementTextSize, 'x');
    g_calls.clear();
    EXPECT_EQ(ExecStatement(obj_, huge.c_str()), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Status(), "Statement text too long.");
    // Seven characters plus kStatementTextSize - 8 blanks make kStatementTextSize - 1, the longest
    // text that still leaves room for the terminating zero. The refused text above is just one
    // character longer.
    std::string fits = "commit;" + std::string(kStatementTextSize - 8, ' ');
    EXPECT_EQ(ExecStatement(obj_, fits.c_str()), STATEMENT_COMMIT);
}

TEST_F(ExecTest, StatementsBeforeTheStartAreRefused)
{
    // Start() is deliberately not called in this test, and local mode keeps the statement from
    // taking the road to a server.
    NoNetworkMode(inst_);
    EXPECT_EQ(ExecStatement(obj_, "help;"), 0);
    EXPECT_EQ(Status(), "SQL engine has not been started yet.");
    EXPECT_EQ(Execute(obj_, "help;"), nullptr);
}

TEST_F(ExecTest, HandlersNotBuiltYetNameTheirStatement)
{
    Start();
    const struct {
        const char *text;
        const char *status;
    } cases[] = {
        {"export x;", "EXPORT: statement not available"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ExecStatement(obj_, c.text), 0) << c.text;
        EXPECT_EQ(Status(), c.status) << c.text;
    }
}

TEST_F(ExecTest, ModesChooseTheRoad)
{
    EXPECT_EQ(InClientMode(nullptr), 0);
    EXPECT_EQ(IsLocalClientMode(nullptr), 0);
    // A null instance must be tolerated here, as in the two queries above.
    SetServerMode(nullptr);
    NoNetworkMode(inst_);
    EXPECT_EQ(IsLocalClientMode(inst_), 1);
    // A local client counts as a client too, so both queries answer 1 until server mode is set.
    EXPECT_EQ(InClientMode(inst_), 1);
    SetServerMode(inst_);
    EXPECT_EQ(inst_->server_mode, 1);
    EXPECT_EQ(InClientMode(inst_), 0);
    EXPECT_NE(inst_->row_callback, nullptr);
    EXPECT_NE(inst_->item_callback, nullptr);
    SetClientMode(inst_);
    EXPECT_EQ(inst_->server_mode, 0);
    EXPECT_EQ(inst_->local_mode, 1);  // local mode again

    // The same round trip from network mode: leaving server mode must bring back the earlier
    // client kind, so local_mode ends as 0 here but as 1 above.
    NetworkMode(inst_);
    SetServerMode(inst_);
    SetClientMode(inst_);
    EXPECT_EQ(inst_->local_mode, 0);  // network client again

    // Set by hand because this test never calls Start(); it is put back right after the one
    // statement that needs it.
    inst_->started = 1;
    EXPECT_EQ(ExecStatement(obj_, "help;"), 0);  // goes to a server: none attached, nothing sent
    inst_->started = 0;

    EnableMessage(inst_);
    EXPECT_EQ(inst_->messages_disabled, 0);
    DisableMessage(inst_);
    EXPECT_EQ(inst_->messages_disabled, 1);

    std::snprintf(inst_->last_user, sizeof inst_->last_user, "ann");
    std::snprintf(inst_->last_password, sizeof inst_->last_password, "secret");
    inst_->last_privilege = 'A';
    char name[kNameSize];
    char password[kPasswordSize];
    EXPECT_STREQ(GetLastLoginName(inst_, name), "ann");
    EXPECT_STREQ(GetLastPwd(inst_, password), "secret");
    EXPECT_EQ(GetLastLoggersPrivilege(inst_), 'A');
}

TEST_F(ExecTest, HelpShowsATopicOrNamesTheUnknownWord)
{
    Start();
    // The unknown topic is tested before the store check because it must leave no result behind,
    // and so can run even where result tables cannot be created.
    EXPECT_EQ(ExecStatement(obj_, "HELP foo;"), 0);
    EXPECT_EQ(Status(), "Help on 'foo' not found!!");
    EXPECT_EQ(obj_->ResultQuery, nullptr);
    EXPECT_EQ(obj_->QueryChain, nullptr);
    if (!ResultTableStoreAvailable())
        GTEST_SKIP() << "the record store cannot create result tables yet";

    const struct {
        const char *text;
        const char *column;
        int64_t rows;
    } cases[] = {{"help;", "help", 38}, {"HELP", "help", 38}, {"help select;", "select", 122},
                 {"help quit;", "quit", 3}, {"help describe;", "describe", 4},
                 {"HELP Select;", "select", 122}};
    for (const auto &c : cases) {
        ASSERT_EQ(ExecStatement(obj_, c.text), STATEMENT_HELP) << c.text;
        QUERYRESULT *result = obj_->ResultQuery;
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(GetQueryCount(result), c.rows) << c.text;
        EXPECT_STREQ(GetQueryFieldName(result, 1), c.column) << c.text;
        EXPECT_EQ(Status(), std::to_string(c.rows) + " Records retrieved") << c.text;
    }
}

} // namespace
