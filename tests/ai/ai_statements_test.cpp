// The AI statements through the dispatcher on a started home: sessions of two
// databases, AI transactions ended by COMMIT, ROLLBACK, logout and the
// freeing of the statement object, INTO TEMP tables, the trace, and the
// scanning rules every AI statement shares.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "ai/ai_detect.h"
#include "ai/ai_statements.h"
#include "ai/ai_trace.h"
#include "core/platform/files.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"

namespace {

// Every statement goes through Exec, which gives the statement's type on success and 0 on refusal,
// and Status holds the text of the last answer. The helpers below build on that pair: Ok and
// Refused check one outcome, Ids also reads the result table. LoginTest supplies the started home,
// the instance and the statement objects.
class AiStatementsTest : public LoginTest {
protected:
    void SetUp() override
    {
        // The base comes first: LoggedIn needs the home and the objects the base sets up.
        LoginTest::SetUp();
        a_ = LoggedIn();
    }
    // The environment variable and the trace switch belong to the process, not to a session or a
    // home. They are put back here rather than at the end of a test, because a failed ASSERT
    // leaves the test early and the next one would inherit a 1 ms lock timeout or a running trace.
    void TearDown() override
    {
        unsetenv("ZVEC_LOCK_TIMEOUT_MS");
        ai_trace_set_enabled(false);
        LoginTest::TearDown();
    }
    // Gives a further session of the same user; tests use it to look at the tables from outside
    // a_. A failed login is an EXPECT because gtest's ASSERT macros return without a value and do
    // not compile in a function that returns one. The object comes back either way.
    VELQUOR_OBJECT *LoggedIn()
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login quorvane,tolvibe;"), STATEMENT_LOGIN) << Status(o);
        return o;
    }
    // Runs an AI statement that must succeed.
    void Ok(VELQUOR_OBJECT *o, const std::string &text)
    {
        // STATEMENT_AI is the code of AI statements alone. COMMIT, ROLLBACK, login and logout
        // answer with codes of their own, so the tests check those through Exec even when they end
        // an AI transaction.
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
    }
    // Runs a statement that must fail with the message.
    void Refused(VELQUOR_OBJECT *o, const std::string &text, const std::string &message)
    {
        // The message is compared whole, so a reworded answer fails here too. That is intended:
        // several tests tell two refusals apart by their text alone.
        EXPECT_EQ(Exec(o, text), 0) << text;
        EXPECT_EQ(Status(o), message) << text;
    }
    // The vector ids a search finds, best first.
    std::vector<long> Ids(VELQUOR_OBJECT *o, const std::string &text)
    {
        // A failed search, a search without a result table and a search without hits all give an
        // empty list. The EXPECT on the statement code is what separates the first from the
        // others.
        std::vector<long> ids;
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
        QUERYRESULT *query = o->ResultQuery;
        if (query == nullptr || query->Result == nullptr)
            return ids;
        TABLEOBJECT *table = query->Result;
        // Records are numbered from 1 and are read in table order, which is the order of the
        // ranking, so the caller can compare the list position by position.
        for (int64_t n = 1; n <= table->RecordCount(); ++n) {
            recordinfo *row = ReadAnyRow(table, n);
            // The largest 64-bit id has 20 digits, so 32 bytes hold any id with its terminator.
            char id[32] = "";
            CopyTrimmedField(row, "VECTOR_ID", id, sizeof id);
            ids.push_back(std::atol(id));
        }
        return ids;
    }
    // The path ends in a slash; callers append the bare file name, as in TableDir("sales") +
    // "docs.zvec".
    std::string TableDir(const std::string &database) { return home_.sub("db/" + database + "/table/"); }

    // The session most tests work in, logged in by SetUp and at home in the database "default".
    // After a test logs it out, the test goes on with a session from LoggedIn.
    VELQUOR_OBJECT *a_ = nullptr;
};

// Which texts the dispatcher hands to the AI layer: its statement prefixes in
// any case after any white space, and nothing else.
TEST(AiStatementDetection, OnlyTheAiPrefixesInAnyCaseAreTaken)
{
    // The expected value is an int since the function answers exactly 1 or 0, not just some
    // non-zero value.
    struct Case {
        const char *text;
        int taken;
    };
    // The refused texts sit close to the accepted ones: "insert into" shares its first word with
    // "insert vector", "begin transaction" lacks the AI, "searchai" lacks the space. "s" and the
    // empty text are shorter than any prefix, so a comparison of fixed length must stop at their
    // end.
    const Case cases[] = {
        {"SEARCH AI docs", 1},         {"  search ai docs", 1},        {"\tShow Ai Help", 1},
        {"sync ai table t;", 1},       {"list ai tables;", 1},         {"Insert Vector Into v", 1},
        {"begin ai transaction;", 1},  {"retry ai job 4;", 1},         {"ask ai docs 'why';", 1},
        {"select * from t;", 0},       {"insert into t values (1);", 0}, {"show tables;", 0},
        {"searchai docs", 0},          {"begin transaction;", 0},      {"", 0},
        {"s", 0},                      {"   ", 0},                     {"drop table t;", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ai_is_ai_statement(c.text), c.taken) << "'" << c.text << "'";
    EXPECT_EQ(ai_is_ai_statement(nullptr), 0);
}

// Both sessions create a table called docs, with 2 dimensions in one database and 3 in the other.
// If they shared a table, the second CREATE or the insert of three values would fail.
TEST_F(AiStatementsTest, SessionsOfTwoDatabasesKeepTheirOwnAiTables)
{
    // The second session needs an account that may create a database; it gets one of its own so
    // that a_ keeps its login.
    AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
    VELQUOR_OBJECT *b = NewObject();
    ASSERT_EQ(Exec(b, "login root,rootpw;"), STATEMENT_LOGIN) << Status(b);
    ASSERT_EQ(Exec(b, "create database sales;"), STATEMENT_CREATE_DATABASE) << Status(b);
    // The session has to connect to the new database before its first AI statement, as the tables
    // are placed in the database the session is connected to.
    ASSERT_EQ(Exec(b, "connect sales;"), STATEMENT_CONNECT) << Status(b);

    Ok(a_, "CREATE AI TABLE docs DIM 2 METRIC L2");
    Ok(b, "CREATE AI TABLE docs DIM 3 METRIC L2");
    Ok(a_, "INSERT VECTOR INTO docs ID 7 VALUES [1, 2]");
    Ok(b, "INSERT VECTOR INTO docs ID 9 VALUES [1, 2, 3]");
    // Statements alternate between the databases on one thread: each finds
    // only its own database's table.
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [1, 2] TOP 5"), std::vector<long>{7});
    EXPECT_EQ(Ids(b, "SEARCH AI docs QUERY [1, 2, 3] TOP 5"), std::vector<long>{9});
    // The searches could be right for a wrong reason, such as a cache; the two files show that the
    // tables are apart on disk as well.
    EXPECT_TRUE(QRV_FileExists((TableDir("default") + "docs.zvec").c_str()));
    EXPECT_TRUE(QRV_FileExists((TableDir("sales") + "docs.zvec").c_str()));

    Ok(b, "CREATE AI TABLE only_sales DIM 2 METRIC DOT");
    // The table exists by now, but in the other database: for a_ it is the same as a table nobody
    // created.
    Refused(a_, "SHOW AI STATUS only_sales", "zvec_collection_open: collection does not exist");
    Ok(b, "SHOW AI STATUS only_sales");
    EXPECT_EQ(Status(b), "AI table 'only_sales' is available");

    // The trace of each statement goes to its own database.
    Ok(a_, "SHOW AI DEBUG ON");
    // Tracing was switched on by a_, yet this statement of the other session is traced too. The
    // switch is shared, the log files are not.
    Ok(b, "INSERT VECTOR INTO only_sales ID 1 VALUES [1, 2]");
    Ok(a_, "SHOW AI STATUS docs");
    std::string sales = home_.read("db/sales/table/AI_TRACE.LOG");
    std::string own = home_.read("db/default/table/AI_TRACE.LOG");
    EXPECT_NE(sales.find("only_sales"), std::string::npos);
    EXPECT_EQ(own.find("only_sales"), std::string::npos);
    Ok(a_, "SHOW AI DEBUG OFF");
}

// Vector 1 is stored outside any transaction, so each rollback below has a survivor to show: an
// ending that dropped too much would lose it, one that dropped too little would leave an extra id
// in the list.
TEST_F(AiStatementsTest, TransactionsCommitRollBackAndEndWithTheSession)
{
    Ok(a_, "CREATE AI TABLE docs DIM 2 METRIC L2");
    Ok(a_, "CREATE AI TABLE other DIM 2 METRIC L2");
    Ok(a_, "INSERT VECTOR INTO docs ID 1 VALUES [0, 0]");

    // Staged vectors are seen by the session's own searches, and gone after
    // ROLLBACK.
    Ok(a_, "BEGIN AI TRANSACTION");
    // The refused second BEGIN leaves the first transaction running, which the staged insert after
    // it depends on.
    Refused(a_, "BEGIN AI TRANSACTION", "BEGIN AI TRANSACTION: transaction already active or memory unavailable");
    Ok(a_, "INSERT VECTOR INTO docs ID 2 VALUES [1, 1]");
    EXPECT_EQ(Status(a_), "AI vector 2 staged in 'docs' (2 dims; COMMIT or ROLLBACK required)");
    // The first insert ties the transaction to docs. An insert into another table is refused
    // without ending the transaction, and vector 3 can still be staged.
    Refused(a_, "INSERT VECTOR INTO other ID 1 VALUES [1, 1]",
            "INSERT VECTOR: one AI transaction cannot span multiple collections");
    Ok(a_, "INSERT VECTOR INTO docs ID 3 VALUES [2, 2]");
    // The distances to [2, 2] are 0 for vector 3, the root of 2 for vector 2 and twice that for
    // vector 1, hence 3, 2, 1. Two of the three hits are not yet committed.
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [2, 2] TOP 5"), (std::vector<long>{3, 2, 1}));
    Refused(a_, "DROP AI TABLE docs",
            "DROP AI TABLE failed: AI table is held by this session's AI transaction");
    // There is no ROLLBACK of the AI layer's own: the ordinary statement ends the AI transaction.
    // Its count is 2, the vectors 2 and 3; the insert refused for the table "other" is not in it.
    EXPECT_EQ(Exec(a_, "rollback;"), STATEMENT_ROLLBACK) << Status(a_);
    EXPECT_EQ(Status(a_), "AI transaction rolled back (vectors dropped: 2).");
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [2, 2] TOP 5"), std::vector<long>{1});

    // COMMIT makes them durable and visible to another session.
    Ok(a_, "BEGIN AI TRANSACTION");
    Ok(a_, "INSERT VECTOR INTO docs ID 4 VALUES [1, 1]");
    // One value for a table of two dimensions. The refusal costs this vector alone: vector 4 stays
    // staged and the commit counts 1.
    Refused(a_, "INSERT VECTOR INTO docs ID 9 VALUES [1]",
            "INSERT VECTOR failed: zvec_insert: dimension mismatch");
    EXPECT_EQ(Exec(a_, "commit;"), STATEMENT_COMMIT) << Status(a_);
    EXPECT_EQ(Status(a_), "AI transaction committed (vectors: 1).");
    // The reader is a new session, so what it finds comes from the committed table and not from
    // what a_ had staged.
    VELQUOR_OBJECT *b = LoggedIn();
    EXPECT_EQ(Ids(b, "SEARCH AI docs QUERY [1, 1] TOP 5"), (std::vector<long>{4, 1}));

    // Logout rolls the transaction back (and gives the lock back).
    Ok(a_, "BEGIN AI TRANSACTION");
    Ok(a_, "INSERT VECTOR INTO docs ID 5 VALUES [1, 1]");
    EXPECT_EQ(Exec(a_, "logout;"), STATEMENT_LOGOUT) << Status(a_);
    // Two things are checked at once: vector 5 is absent, and the search gets through, which it
    // could not while a_ held the table's lock.
    EXPECT_EQ(Ids(b, "SEARCH AI docs QUERY [1, 1] TOP 5"), (std::vector<long>{4, 1}));

    // So does the freeing of the statement object.
    VELQUOR_OBJECT *c = NewVelquorObject(inst_);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Exec(c, "login quorvane,tolvibe;"), STATEMENT_LOGIN);
    // The temporary table is made before BEGIN, so the freed object leaves behind both a result
    // table and an open transaction, and both must be gone afterwards.
    Ok(c, "SEARCH AI docs QUERY [1, 1] TOP 1 INTO TEMP kept_by_c");
    Ok(c, "BEGIN AI TRANSACTION");
    Ok(c, "INSERT VECTOR INTO docs ID 6 VALUES [1, 1]");
    FreeVelquorObject(c);
    EXPECT_EQ(Ids(b, "SEARCH AI docs QUERY [1, 1] TOP 5"), (std::vector<long>{4, 1}));
    // The table lay in the database b is connected to, so 0 here means that freeing the object
    // removed it, not that b looks elsewhere.
    EXPECT_EQ(Exec(b, "select * from kept_by_c;"), 0);

    // A transaction that enlisted nothing ends quietly at COMMIT.
    Ok(b, "BEGIN AI TRANSACTION");
    // The statement succeeds although there is nothing to do; the message, not the code, tells the
    // caller so. After it the session can begin a transaction again, as the next BEGIN shows.
    EXPECT_EQ(Exec(b, "commit;"), STATEMENT_COMMIT) << Status(b);
    EXPECT_EQ(Status(b), "Nothing to commit!!");
    Ok(b, "BEGIN AI TRANSACTION");
    EXPECT_EQ(Exec(b, "rollback;"), STATEMENT_ROLLBACK);
    EXPECT_EQ(Status(b), "Nothing to rollback!!");
}

TEST_F(AiStatementsTest, LockTimeOutsAndDamagedLogsAreReportedAsSuch)
{
    Ok(a_, "CREATE AI TABLE docs DIM 2 METRIC L2");
    Ok(a_, "BEGIN AI TRANSACTION");
    Ok(a_, "INSERT VECTOR INTO docs ID 1 VALUES [1, 1]");
    // Set after a_ has taken the lock, so it shortens just the waits of the second session to a
    // millisecond. TearDown removes it.
    setenv("ZVEC_LOCK_TIMEOUT_MS", "1", 1);
    VELQUOR_OBJECT *b = LoggedIn();
    // An open transaction with a staged vector keeps out readers as well as DROP. The message has
    // to name the timeout: "does not exist" would send the user looking for a lost table.
    Refused(b, "SEARCH AI docs QUERY [1, 1] TOP 1", "SEARCH AI failed: zvec collection lock timeout");
    Refused(b, "DROP AI TABLE docs", "DROP AI TABLE failed: zvec collection lock timeout");
    // The held lock file is still there, and the table is whole after COMMIT.
    EXPECT_TRUE(QRV_FileExists((TableDir("default") + "docs.zvec.vlck").c_str()));
    EXPECT_EQ(Exec(a_, "commit;"), STATEMENT_COMMIT) << Status(a_);
    // The timeout is still 1 ms, so this search also shows that COMMIT gave the lock back.
    EXPECT_EQ(Ids(b, "SEARCH AI docs QUERY [1, 1] TOP 1"), std::vector<long>{1});

    // A log whose header is not a log's: the table exists, its log is damaged.
    home_.write("db/default/table/docs.zvec.vwal", std::string(3 * 4096, 'X'));
    Refused(b, "SEARCH AI docs QUERY [1, 1] TOP 1", "SEARCH AI failed: zvec WAL header is corrupt");
    Refused(b, "INSERT VECTOR INTO docs ID 2 VALUES [1, 1]", "INSERT VECTOR failed: zvec WAL header is corrupt");
}

// ID 0 takes the table's next id: the answer names that id, in and out of a
// transaction.
TEST_F(AiStatementsTest, InsertWithIdZeroReportsTheIdStored)
{
    // After id 4 the next id is 5, and the transaction goes on with 6: the counter takes in
    // vectors given an explicit id, and staged ones draw from the same sequence as stored ones.
    Ok(a_, "CREATE AI TABLE t1 DIM 2 METRIC L2");
    Ok(a_, "INSERT VECTOR INTO t1 ID 4 VALUES [0, 0]");
    Ok(a_, "INSERT VECTOR INTO t1 ID 0 VALUES [1, 1]");
    EXPECT_EQ(Status(a_), "AI vector 5 inserted into 't1' (2 dims)");
    Ok(a_, "BEGIN AI TRANSACTION");
    Ok(a_, "INSERT VECTOR INTO t1 ID 0 VALUES [2, 2]");
    EXPECT_EQ(Status(a_), "AI vector 6 staged in 't1' (2 dims; COMMIT or ROLLBACK required)");
    EXPECT_EQ(Exec(a_, "commit;"), STATEMENT_COMMIT) << Status(a_);
    // Vector 6 lies on the query, 5 and 4 follow by distance; the ids named in the answers are the
    // ids that were stored.
    EXPECT_EQ(Ids(a_, "SEARCH AI t1 QUERY [2, 2] TOP 5"), (std::vector<long>{6, 5, 4}));
}

// A transaction stages at most as many pages as a commit can log: the INSERT
// that needs one more is refused and says so, the vectors before it commit.
// Vectors of 1005 values take a page each.
TEST_F(AiStatementsTest, AnAiTransactionAtItsPageCapStillCommits)
{
    // 1005 floats of 4 bytes are 4020 bytes, so two such vectors do not fit in a page of 4096.
    // With smaller vectors the count of inserts would no longer equal the count of pages.
    std::string values;
    for (int i = 0; i < 1005; ++i)
        values += i == 0 ? "1" : ",1";
    // With ID 0 the same text can be run again and again, as the table numbers the vectors itself.
    // Building it once also spares thousands of long string constructions.
    const std::string insert = "INSERT VECTOR INTO big ID 0 VALUES [" + values + "]";
    Ok(a_, "CREATE AI TABLE big DIM 1005 METRIC L2");
    Ok(a_, "BEGIN AI TRANSACTION");
    // The catalog page is the one page of the cap no vector takes.
    const int fits = 4095;
    // An ASSERT, so that a first failure ends the test with the number of the insert instead of
    // thousands of messages that follow from it.
    for (int i = 0; i < fits; ++i)
        ASSERT_EQ(Exec(a_, insert), STATEMENT_AI) << i << ": " << Status(a_);
    EXPECT_EQ(Status(a_), "AI vector 4095 staged in 'big' (1005 dims; COMMIT or ROLLBACK required)");
    // 4095 vector pages and the catalog page make 4096; this insert would be page 4097. The
    // transaction remains usable, which the commit of all 4095 vectors proves.
    Refused(a_, insert, "INSERT VECTOR failed: zvec transaction exceeds 4096 pages");
    EXPECT_EQ(Exec(a_, "commit;"), STATEMENT_COMMIT) << Status(a_);
    EXPECT_EQ(Status(a_), "AI transaction committed (vectors: 4095).");
    VELQUOR_OBJECT *b = LoggedIn();
    Ok(b, "SHOW AI STATUS big");
    // All the vectors are equal, so which id wins is beside the point here; one hit shows that
    // another session can read the committed table.
    EXPECT_EQ(Ids(b, "SEARCH AI big QUERY [" + values + "] TOP 1").size(), 1u);
    Ok(b, insert);
    // The id follows 4095 directly: the insert refused at the cap used up none.
    EXPECT_EQ(Status(b), "AI vector 4096 inserted into 'big' (1005 dims)");
}

// A COMMIT whose AI transaction cannot be made durable names the vector
// store's reason; the staged vectors are gone.
TEST_F(AiStatementsTest, ACommitThatFailsSaysWhy)
{
    Ok(a_, "CREATE AI TABLE docs DIM 2 METRIC L2");
    Ok(a_, "BEGIN AI TRANSACTION");
    Ok(a_, "INSERT VECTOR INTO docs ID 1 VALUES [1, 1]");
    // A directory where the log goes: the commit cannot open it.
    const std::string log = TableDir("default") + "docs.zvec.vwal";
    // create_directory cannot take a name that a file holds, so a log that may already be there
    // goes first. The vector is staged before this, since staging has to succeed and just the
    // commit has to fail.
    std::filesystem::remove(log);
    ASSERT_TRUE(std::filesystem::create_directory(log));
    EXPECT_EQ(Exec(a_, "commit;"), 0);
    EXPECT_EQ(Status(a_), "AI transaction commit failed (zvec transaction WAL open failed).");
    // The obstacle must go before the search, or the search would meet the directory in place of
    // the log too.
    std::filesystem::remove(log);
    // Nothing of the failed commit may show, neither in the table nor as a staged vector of this
    // session. The BEGIN after it would be refused with "transaction already active" if the failed
    // one were still open.
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [1, 1] TOP 5"), std::vector<long>{});
    // The transaction is over.
    Ok(a_, "BEGIN AI TRANSACTION");
}

// Each of the three unit vectors differs from [5, 5, 5] by 4, 5 and 5 in some order, and 16 + 25 +
// 25 = 66 for all of them, so nothing but the order of insertion can decide.
TEST_F(AiStatementsTest, EqualScoresComeOutInInsertionOrder)
{
    // sqrt(66) is no float: held hits keep their unrounded scores, or the
    // later of two equal records would overtake the earlier.
    Ok(a_, "CREATE AI TABLE docs DIM 3 METRIC L2");
    Ok(a_, "INSERT VECTOR INTO docs ID 1 VALUES [1, 0, 0]");
    Ok(a_, "INSERT VECTOR INTO docs ID 2 VALUES [0, 1, 0]");
    Ok(a_, "INSERT VECTOR INTO docs ID 3 VALUES [0, 0, 1]");
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [5, 5, 5] TOP 3"), (std::vector<long>{1, 2, 3}));
    // With TOP 2 the list is full when the third equal record comes: an equal score must not push
    // out a held hit.
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [5, 5, 5] TOP 2"), (std::vector<long>{1, 2}));
    // METRIC in the search replaces the table's L2 for this one statement. The value 0.1 has no
    // exact float either, so the tie is tested for DOT as well.
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [0.1, 0.1, 0.1] TOP 3 METRIC DOT"), (std::vector<long>{1, 2, 3}));
}

// An id or a count is the number written: a C scan would read ID -1 as
// 18446744073709551615 (the id of another vector), a number past 64 bits as
// that same value, and a DIM or TOP past 32 bits as its low bits.
TEST_F(AiStatementsTest, IdsAndCountsAreTheNumbersWritten)
{
    Ok(a_, "CREATE AI TABLE docs DIM 3 METRIC L2");
    // The largest 64-bit number is a valid id. It is stored first, so that a wrongly read -1 would
    // collide with a vector that exists.
    Ok(a_, "INSERT VECTOR INTO docs ID 18446744073709551615 VALUES [1, 0, 0]");
    for (const char *id : {"-1", "18446744073709551616", "99999999999999999999"})
        Refused(a_, std::string("INSERT VECTOR INTO docs ID ") + id + " VALUES [0, 1, 0]",
                "INSERT VECTOR: expected INTO <name> ID <id>");
    Refused(a_, "INSERT VECTOR INTO docs ID 7 VALUES [nan, 1, 0]", "INSERT VECTOR: VALUES contains no valid numbers");
    // 4294967297 is 2^32 + 1 and would be taken for TOP 1 if cut to 32 bits, a valid count. The
    // DIM below, 2^32 + 3, would likewise become 3.
    Refused(a_, "SEARCH AI docs QUERY [1, 0, 0] TOP 4294967297",
            "SEARCH AI: expected exactly one of QUERY [..] or TEXT '...' and TOP <1..256>");
    Refused(a_, "SEARCH AI docs QUERY [inf, 0, 0] TOP 1", "SEARCH AI: query contains no valid numbers");
    Refused(a_, "CREATE AI TABLE wide DIM 4294967299 METRIC L2",
            "CREATE AI TABLE: required syntax is DIM <n> METRIC <COSINE|L2|DOT>");
    // The count is compared, not the id, because the stored id does not fit the signed long of
    // Ids. One row out of a possible five means that none of the refused inserts stored anything.
    EXPECT_EQ(Ids(a_, "SEARCH AI docs QUERY [1, 0, 0] TOP 5").size(), 1u);
}

TEST_F(AiStatementsTest, IntoTempTablesAreLimitedAndGoneAtLogout)
{
    Ok(a_, "CREATE AI TABLE docs DIM 2 METRIC L2");
    Ok(a_, "INSERT VECTOR INTO docs ID 1 VALUES [1, 1] META tag=a");
    // Fills the session's list to its limit. The refusals below all run with the list full.
    for (int i = 1; i <= 16; ++i)
        Ok(a_, "SEARCH AI docs QUERY [1, 1] TOP 1 INTO TEMP hit" + std::to_string(i));
    Refused(a_, "SEARCH AI docs QUERY [1, 1] TOP 1 INTO TEMP hit17",
            "SEARCH AI INTO TEMP: session limit of 16 tables reached");
    // The limit is checked before the table is made, so the refused search leaves no file.
    EXPECT_FALSE(QRV_FileExists((TableDir("default") + "hit17").c_str()));
    // The list is full, yet the answer speaks of the existing table, and the next one of the bad
    // name: both are looked at before the limit is. Changing that order changes the messages.
    Refused(a_, "SEARCH AI docs QUERY [1, 1] TOP 1 INTO TEMP hit3",
            "SEARCH AI INTO TEMP: target table already exists");
    Refused(a_, "SEARCH AI docs QUERY [1, 1] TOP 1 INTO TEMP ../hit",
            "SEARCH AI INTO TEMP: invalid target table name");
    // The result of INTO TEMP is read by an ordinary SELECT, outside the AI layer.
    EXPECT_EQ(Exec(a_, "select * from hit5;"), STATEMENT_SELECT) << Status(a_);
    EXPECT_EQ(a_->ResultRowCount, 1);

    EXPECT_EQ(Exec(a_, "logout;"), STATEMENT_LOGOUT) << Status(a_);
    VELQUOR_OBJECT *b = LoggedIn();
    EXPECT_EQ(Exec(b, "select * from hit5;"), 0);
    // That SELECT fails does not show that the files are gone. The directory is searched for names
    // that begin with "hit"; rfind with position 0 gives 0 just for those.
    std::vector<std::string> names;
    QRV_ListDirectory(TableDir("default").c_str(), names);
    for (const std::string &name : names)
        EXPECT_NE(name.rfind("hit", 0), 0u) << name;
    // A new session starts with an empty list.
    Ok(b, "SEARCH AI docs QUERY [1, 1] TOP 1 INTO TEMP hit1");
}

TEST_F(AiStatementsTest, SourceBindingsAreCheckedAgainstTheSourceTable)
{
    ASSERT_EQ(Exec(a_, "create table src (k char(8), body char(20), title char(10));"), STATEMENT_CREATE_TABLE)
        << Status(a_);
    // The tail is what follows the same valid CREATE AI TABLE beginning, so each refusal is due to
    // the source binding.
    struct Case {
        const char *tail;
        const char *message;
    };
    // "body,,title" has an empty name between the commas and counts as a field that does not
    // exist, it is not skipped. "a/../src" would lead to the existing table src if it were used as
    // a path, so the name must be checked before the table is looked up.
    const Case refused[] = {
        {"FOR TABLE nothere KEY k", "CREATE AI TABLE: source table does not exist"},
        {"FOR TABLE src KEY nope", "CREATE AI TABLE: source key field does not exist"},
        {"FOR TABLE src KEY k TEXT (body,,title)", "CREATE AI TABLE: a TEXT source field does not exist"},
        {"FOR TABLE src KEY k TEXT (body, nope)", "CREATE AI TABLE: a TEXT source field does not exist"},
        {"FOR TABLE src KEY k TEXT ()", "CREATE AI TABLE: TEXT requires a bounded field list in parentheses"},
        {"FOR TABLE src", "CREATE AI TABLE: related syntax requires FOR TABLE <table> KEY <field>"},
        {"FOR TABLE a/../src KEY k", "CREATE AI TABLE: invalid source table name"},
    };
    for (const Case &c : refused)
        Refused(a_, std::string("CREATE AI TABLE r DIM 2 METRIC L2 ") + c.tail, c.message);
    // The refused statements all used the name r as well; that it can be created now shows they
    // left nothing behind. Spaces around the field names in the list are allowed.
    Ok(a_, "CREATE AI TABLE r DIM 2 METRIC L2 FOR TABLE src KEY k TEXT ( body , title )");
    // A bound AI table wants the source key of every vector.
    EXPECT_EQ(Exec(a_, "INSERT VECTOR INTO r ID 1 VALUES [1, 2]"), 0);
    Ok(a_, "INSERT VECTOR INTO r ID 1 VALUES [1, 2] SOURCE_KEY 'row 1' META lang=en");
    // An empty key is treated as a mistake with its own message, not as a key that was left out.
    Refused(a_, "INSERT VECTOR INTO r ID 2 VALUES [1, 2] SOURCE_KEY ''",
            "INSERT VECTOR: SOURCE_KEY requires a non-empty value");
    Ok(a_, "SEARCH AI r QUERY [1, 2] TOP 1");
}

// The AI table reads k and body of its source, not title. The two revocations differ in that
// alone, so the test shows that the rights are checked field by field, and at the search rather
// than at CREATE.
TEST_F(AiStatementsTest, SearchFollowsTheSelectRevocationsOfTheSource)
{
    ASSERT_EQ(Exec(a_, "create table src (k char(8), body char(20), title char(10));"), STATEMENT_CREATE_TABLE)
        << Status(a_);
    Ok(a_, "CREATE AI TABLE r DIM 2 METRIC L2 FOR TABLE src KEY k TEXT (body)");
    Ok(a_, "INSERT VECTOR INTO r ID 1 VALUES [1, 2] SOURCE_KEY a");
    AddUser("olga", "secret1", "O");
    VELQUOR_OBJECT *olga = NewObject();
    ASSERT_EQ(Exec(olga, "login olga,secret1;"), STATEMENT_LOGIN) << Status(olga);
    // A field the AI table does not read withholds nothing from it.
    ASSERT_NE(Exec(a_, "revoke select title from src from olga;"), 0) << Status(a_);
    EXPECT_EQ(Ids(olga, "SEARCH AI r QUERY [1, 2] TOP 1"), std::vector<long>{1});
    ASSERT_NE(Exec(a_, "revoke select body from src from olga;"), 0) << Status(a_);
    Refused(olga, "SEARCH AI r QUERY [1, 2] TOP 1", "SEARCH AI: SELECT permission denied on AI collection source");
    // The superuser is never denied.
    EXPECT_EQ(Ids(a_, "SEARCH AI r QUERY [1, 2] TOP 1"), std::vector<long>{1});
}

// Here no field is revoked; the whole table is closed through its permissions. The AI table built
// earlier by a_ must follow that setting, or it would be a way around it.
TEST_F(AiStatementsTest, ASourceClosedToReadingIsClosedToItsAiTables)
{
    ASSERT_EQ(Exec(a_, "create table src (k char(8), body char(20));"), STATEMENT_CREATE_TABLE) << Status(a_);
    Ok(a_, "CREATE AI TABLE r DIM 2 METRIC L2 FOR TABLE src KEY k TEXT (body)");
    Ok(a_, "INSERT VECTOR INTO r ID 1 VALUES [1, 2] SOURCE_KEY a");
    ASSERT_NE(Exec(a_, "set table permission src (allread = n);"), 0) << Status(a_);
    AddUser("olga", "secret1", "O");
    VELQUOR_OBJECT *olga = NewObject();
    ASSERT_EQ(Exec(olga, "login olga,secret1;"), STATEMENT_LOGIN) << Status(olga);
    // The plain SELECT gives the measure: what she cannot read directly she must not get through
    // an AI table.
    EXPECT_EQ(Exec(olga, "select * from src;"), 0);
    // The search gives back the source's keys; an AI table of her own would
    // read its rows.
    Refused(olga, "SEARCH AI r QUERY [1, 2] TOP 1", "SEARCH AI: SELECT permission denied on AI collection source");
    Refused(olga, "CREATE AI TABLE mine DIM 2 METRIC L2 FOR TABLE src KEY k TEXT (body)",
            "CREATE AI TABLE: SELECT permission denied on source table or fields");
    // Opened again, it is hers to search.
    ASSERT_NE(Exec(a_, "set table permission src (allread = y);"), 0) << Status(a_);
    // The same AI table answers again without being rebuilt, so the permission is read anew at
    // each search and not kept with the collection.
    EXPECT_EQ(Ids(olga, "SEARCH AI r QUERY [1, 2] TOP 1"), std::vector<long>{1});
}

TEST_F(AiStatementsTest, NamesThatCouldLeaveTheDirectoryAreRefusedEverywhere)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // "a-b" contains no path at all and is refused as well: the rule is a set of allowed
    // characters, not a search for "..". Source tables and providers have their own messages for
    // it.
    const Case cases[] = {
        {"CREATE AI TABLE ../x DIM 2 METRIC L2", "CREATE AI TABLE: invalid AI table name"},
        {"DROP AI TABLE ../x", "DROP AI TABLE: invalid AI table name"},
        {"INSERT VECTOR INTO ../x ID 1 VALUES [1, 2]", "INSERT VECTOR: invalid AI table name"},
        {"SEARCH AI ../x QUERY [1, 2] TOP 1", "SEARCH AI: invalid AI table name"},
        {"SHOW AI STATUS ../x", "SHOW AI STATUS: invalid AI table name"},
        {"SHOW AI STATUS a-b", "SHOW AI STATUS: invalid AI table name"},
        {"CREATE AI TABLE x DIM 2 METRIC L2 FOR TABLE ../t KEY k", "CREATE AI TABLE: invalid source table name"},
        {"CREATE AI PROVIDER ../p TYPE 'deterministic' ENDPOINT 'default' MODEL 'm'",
         "CREATE AI PROVIDER: invalid provider name"},
    };
    for (const Case &c : cases)
        Refused(a_, c.text, c.message);
    // From the table directory, "../x" leads to db/default, so this is where a file would have
    // appeared.
    std::vector<std::string> names;
    QRV_ListDirectory(home_.sub("db/default").c_str(), names);
    for (const std::string &name : names)
        EXPECT_EQ(name.find("x.zvec"), std::string::npos) << name;
}

// A name one letter over the limit would otherwise be cut and address the
// table (or provider) of the shorter name.
TEST_F(AiStatementsTest, NamesOverTheLimitAreRefusedNotCut)
{
    const std::string longest(63, 'n');
    // Cut to 63 characters, this name equals the first one. A DROP that cut it would remove the
    // existing table, and an INSERT would add vector 2 to it.
    const std::string over = longest + "x";
    Ok(a_, "CREATE AI TABLE " + longest + " DIM 2 METRIC L2");
    Ok(a_, "INSERT VECTOR INTO " + longest + " ID 1 VALUES [1, 2]");
    struct Case {
        std::string text;
        const char *message;
    };
    // The second text puts a ';' right behind the name: the length is measured up to the end of
    // the name, wherever that is. Each statement that takes a name has its row, as each puts its
    // own beginning before the message.
    const Case cases[] = {
        {"CREATE AI TABLE " + over + " DIM 2 METRIC L2",
         "CREATE AI TABLE: AI table name is longer than 63 characters"},
        {"CREATE AI TABLE " + over + "; DIM 2 METRIC L2",
         "CREATE AI TABLE: AI table name is longer than 63 characters"},
        {"DROP AI TABLE " + over, "DROP AI TABLE: AI table name is longer than 63 characters"},
        {"INSERT VECTOR INTO " + over + " ID 2 VALUES [1, 2]",
         "INSERT VECTOR: AI table name is longer than 63 characters"},
        {"SEARCH AI " + over + " QUERY [1, 2] TOP 1", "SEARCH AI: AI table name is longer than 63 characters"},
        {"SHOW AI STATUS " + over, "SHOW AI STATUS: AI table name is longer than 63 characters"},
        {"SYNC AI TABLE " + over, "SYNC AI TABLE: AI table name is longer than 63 characters"},
        {"SHOW AI JOBS FOR " + over, "SHOW AI JOBS FOR: AI table name is longer than 63 characters"},
        {"ASK AI USING " + over + " QUESTION 'q' TOP 1 GENERATOR det",
         "ASK AI: AI table name is longer than 63 characters"},
        {"CREATE AI PROVIDER " + over + " TYPE 'deterministic' ENDPOINT 'default' MODEL 'm'",
         "CREATE AI PROVIDER: provider name is longer than 63 characters"},
        {"DROP AI PROVIDER " + over, "DROP AI PROVIDER: provider name is longer than 63 characters"},
        {"SHOW AI PROVIDER " + over, "SHOW AI PROVIDER: provider name is longer than 63 characters"},
    };
    for (const Case &c : cases)
        Refused(a_, c.text, c.message);
    // The table of the 63-letter name is untouched, and a name that ends at
    // the limit before a ';' is read as before.
    EXPECT_EQ(Ids(a_, "SEARCH AI " + longest + " QUERY [1, 2] TOP 5"), std::vector<long>{1});
    Ok(a_, "SHOW AI STATUS " + longest + ";");
}

TEST_F(AiStatementsTest, ProvidersEmbedSearchTextAndStayWhileUsed)
{
    // Type and endpoint are matched in any case and kept in lower case, as the two answers below
    // show. The timeout is given in seconds and reported in milliseconds: 10 becomes 10000.
    Ok(a_, "CREATE AI PROVIDER det TYPE 'Deterministic' ENDPOINT 'Default' MODEL 'm1' TIMEOUT 10");
    EXPECT_EQ(Status(a_), "AI provider 'det' created (type=deterministic, model=m1)");
    Ok(a_, "SHOW AI PROVIDER det");
    EXPECT_EQ(Status(a_), "AI provider 'det': type=deterministic model=m1 endpoint=default timeout_ms=10000 "
                          "enabled=yes health=available");
    Refused(a_, "CREATE AI PROVIDER o TYPE 'openai' ENDPOINT 'default' MODEL 'm' CREDENTIAL ''",
            "CREATE AI PROVIDER: OpenAI requires a credential alias");
    // One past the upper limit of 300 seconds; the value is refused, not lowered to the limit.
    Refused(a_, "CREATE AI PROVIDER d2 TYPE 'deterministic' ENDPOINT 'default' MODEL 'm' TIMEOUT 301",
            "CREATE AI PROVIDER: TIMEOUT must be 1..300 seconds");

    Ok(a_, "CREATE AI TABLE plain DIM 4 METRIC COSINE");
    Refused(a_, "SEARCH AI plain TEXT 'abc' TOP 1", "SEARCH AI TEXT: collection has no configured provider");
    // The overlap must be smaller than the chunk: with 8 of 8 tokens shared, the next chunk would
    // not move forward in the text.
    Refused(a_, "CREATE AI TABLE notes DIM 4 METRIC COSINE PROVIDER det CHUNK TOKENS 8 OVERLAP 8",
            "CREATE AI TABLE: provider binding requires CHUNK TOKENS <1..8192> OVERLAP <less-than-tokens>");
    Ok(a_, "CREATE AI TABLE notes DIM 4 METRIC COSINE PROVIDER det CHUNK TOKENS 8 OVERLAP 2");
    // The text's own embedding is its nearest vector.
    Ok(a_, "INSERT VECTOR INTO notes ID 1 VALUES [1, 0, 0, 0]");
    Ok(a_, "INSERT VECTOR INTO notes ID 2 VALUES [0, 1, 0, 0]");
    // The doubled quote stands for one quote inside the text. Just the number of hits is checked,
    // since their order depends on the embedding the provider computes.
    std::vector<long> by_text = Ids(a_, "SEARCH AI notes TEXT 'it''s abc' TOP 2");
    ASSERT_EQ(by_text.size(), 2u);

    // The switch is read when the provider is called, so it works on a provider and a table that
    // already exist. It is taken back at once because it holds for the whole process.
    setenv("ZORQ_AI_DISABLE_PROVIDERS", "TRUE", 1);
    Refused(a_, "SEARCH AI notes TEXT 'abc' TOP 2",
            "SEARCH AI TEXT provider failed: AI provider calls are disabled by kill switch");
    unsetenv("ZORQ_AI_DISABLE_PROVIDERS");

    Refused(a_, "DROP AI PROVIDER det", "DROP AI PROVIDER: provider is referenced by an AI table");
    Ok(a_, "DROP AI TABLE notes");
    // A collection that cannot be opened might name the provider.
    home_.write("db/default/table/broken.zvec", std::string(100, 'x'));
    Refused(a_, "DROP AI PROVIDER det", "DROP AI PROVIDER: provider is referenced by an AI table");
    std::remove(home_.sub("db/default/table/broken.zvec").c_str());
    Ok(a_, "DROP AI PROVIDER det");
    EXPECT_EQ(Status(a_), "AI provider 'det' dropped");
}

TEST_F(AiStatementsTest, TraceAndDebugAreForTheSuperuserAndEscapeControlCharacters)
{
    // Tracing has not been on in this home yet, so there is no log to show.
    Refused(a_, "SHOW AI TRACE", "SHOW AI TRACE: trace file is empty or unavailable");
    Ok(a_, "SHOW AI DEBUG ON");
    Ok(a_, "SHOW AI HELP");
    // The help fills the status text to 255 characters; the check notices a help text that gets
    // shorter or an answer that is cut elsewhere.
    EXPECT_EQ(std::string(Status(a_)).size(), 255u);
    // A provider's message may carry any byte; its line stays one line.
    ai_trace("probe", "message=%s", "one\ntwo\x01");
    Ok(a_, "SHOW AI DEBUG OFF");
    // Run after DEBUG OFF; the word "untraced" in the name is what the log is searched for below.
    Refused(a_, "SHOW AI STATUS missing_but_untraced", "zvec_collection_open: collection does not exist");
    std::string log = home_.read("db/default/table/AI_TRACE.LOG");
    EXPECT_NE(log.find("stage=probe message=one\\x0atwo\\x01\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("untraced"), std::string::npos);
    // Switching off is itself traced, so the log shows where a gap begins.
    EXPECT_NE(log.find("stage=debug.off AI tracing disabled\n"), std::string::npos);

    Ok(a_, "SHOW AI TRACE LAST 2");
    EXPECT_EQ(a_->ResultRowCount, 2);
    EXPECT_EQ(Status(a_), "2 AI trace line(s)");
    // A number outside the range and a word that is no number get different messages.
    Refused(a_, "SHOW AI TRACE LAST 0", "SHOW AI TRACE: LAST must be between 1 and 200");
    Refused(a_, "SHOW AI TRACE LAST x", "SHOW AI TRACE: expected LAST <1..200>");
    Refused(a_, "SHOW AI DEBUG MAYBE", "AI DEBUG: expected SHOW AI DEBUG ON, OFF, or STATUS");

    AddUser("olga", "secret1", "O");
    VELQUOR_OBJECT *olga = NewObject();
    ASSERT_EQ(Exec(olga, "login olga,secret1;"), STATEMENT_LOGIN) << Status(olga);
    // The trace carries statements of all sessions of the database, and the switch acts on all of
    // them, so both reading and switching are refused to this user.
    Refused(olga, "SHOW AI TRACE", "SHOW AI TRACE permission denied");
    Refused(olga, "SHOW AI DEBUG ON", "SHOW AI DEBUG permission denied");
}

TEST_F(AiStatementsTest, ShowTraceReadsTheLastBytesOfTheLog)
{
    // Lines of 400 bytes come back cut to 254 characters; a log of 65536
    // bytes is read whole, one byte more loses its first (partial) line.
    const std::string body = [] {
        std::string lines;
        for (int i = 0; i < 163; ++i)
            lines += std::string(399, 'a') + "\n";
        return lines;
    }();
    const std::string filler = std::string(333, 'f') + "\n";
    // A null first_row stands for a line of the body cut to 254 characters.
    struct Case {
        std::string first;
        uint32_t rows;
        const char *first_row;
    };
    // The first log has 1 + 163 + 1 = 165 rows. In the second, reading starts one byte in, at
    // "y\n"; that remainder is dropped, leaving 164 rows, the first of them a line of the body.
    const Case cases[] = {{"x\n", 165, "x"}, {"xy\n", 164, nullptr}};
    for (const Case &c : cases) {
        std::string log = c.first + body + filler;
        // The log is written by hand to have its exact size. Tracing must be off here, since a
        // traced statement would add a line and shift the boundary.
        home_.write("db/default/table/AI_TRACE.LOG", log);
        Ok(a_, "SHOW AI TRACE");
        EXPECT_EQ(static_cast<uint32_t>(a_->ResultRowCount), c.rows) << log.size();
        TABLEOBJECT *table = a_->ResultQuery != nullptr ? a_->ResultQuery->Result : nullptr;
        ASSERT_NE(table, nullptr);
        // Larger than the 254 characters expected, so that a longer field would show up as a
        // failure and not be hidden by this buffer.
        char text[300] = "";
        CopyTrimmedField(ReadAnyRow(table, 1), "TRACE_LINE", text, sizeof text);
        EXPECT_EQ(std::string(text), c.first_row != nullptr ? c.first_row : std::string(254, 'a')) << log.size();
    }
}

// The scanning rules of all AI statements.
TEST(AiScanning, LiteralsNamesAndOptions)
{
    // A count of 0 means that the literal is refused; an empty vector and a faulty one are not
    // told apart.
    struct VectorCase {
        const char *text;
        uint32_t count;
    };
    // Numbers are separated by commas, with spaces allowed around them, and may stand in quotes.
    // One bad element refuses the whole literal, with no shorter vector made of the good ones.
    // 1e39 is a valid double but beyond the largest float of about 3.4028e38, while 3.4e38 still
    // fits.
    const VectorCase vectors[] = {
        {"[1,2 , 3 ]", 3}, {"[1;2;3]", 0}, {"[]", 0}, {"[-1.5e2, .5, +3]", 3}, {"['1', '2']", 2}, {"[1, x]", 0},
        // A vector holds finite floats: what would be NaN or infinite as a
        // 32-bit float refuses the whole literal.
        {"[nan, 0, 0]", 0}, {"[1, inf]", 0}, {"[-INFINITY]", 0}, {"[1e39, 1]", 0}, {"[3.4e38, -3.4e38]", 2},
    };
    float values[AI_MAX_VECTOR];
    for (const VectorCase &c : vectors) {
        // The scan for the closing bracket comes first, and the parser gets its result as the end
        // of the literal; it finds one for the faulty literals too.
        const char *end = ai_vector_end(c.text);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(ai_parse_vector(c.text, end, values, AI_MAX_VECTOR), c.count) << c.text;
    }
    const char *neg = "[-1.5e2, .5, +3]";
    ai_parse_vector(neg, ai_vector_end(neg), values, AI_MAX_VECTOR);
    EXPECT_EQ(values[0], -150.0f);
    EXPECT_EQ(values[1], 0.5f);
    // 5001 numbers in all. Too many values are not refused by the parser: it stops at the capacity
    // it was given and returns that.
    std::string many = "[";
    for (int i = 0; i < 5000; ++i)
        many += "1,";
    many += "1]";
    EXPECT_EQ(ai_parse_vector(many.c_str(), ai_vector_end(many.c_str()), values, AI_MAX_VECTOR), AI_MAX_VECTOR);

    EXPECT_TRUE(ai_valid_name(std::string(63, 'a').c_str()));
    EXPECT_FALSE(ai_valid_name(std::string(64, 'a').c_str()));
    EXPECT_FALSE(ai_valid_name("a-b"));
    EXPECT_FALSE(ai_valid_name(""));

    // The codes are 1 for L2, 2 for COSINE and 3 for DOT; 0 means unknown. "L2x" counts as L2, so
    // the scan looks at the beginning of the word and leaves what follows to the caller.
    EXPECT_EQ(ai_parse_metric("cosine"), 2u);
    EXPECT_EQ(ai_parse_metric("L2x"), 1u);
    EXPECT_EQ(ai_parse_metric("Dot"), 3u);
    EXPECT_EQ(ai_parse_metric("EUCLID"), 0u);

    // Room for 15 characters and the terminator. The last text below has 18 and is refused, not
    // cut to fit.
    char value[16];
    EXPECT_TRUE(ai_quoted_option("X MODEL 'it''s' Y", "MODEL", value, sizeof value, true));
    EXPECT_STREQ(value, "it's");
    // The last argument says whether the option is required. A missing option is in order when it
    // is not, and a failure when it is; a required one may not be empty, and a quote left open
    // fails as well.
    EXPECT_TRUE(ai_quoted_option("X Y", "CREDENTIAL", value, sizeof value, false));
    EXPECT_FALSE(ai_quoted_option("X Y", "MODEL", value, sizeof value, true));
    EXPECT_FALSE(ai_quoted_option("X MODEL '' Y", "MODEL", value, sizeof value, true));
    EXPECT_FALSE(ai_quoted_option("X MODEL 'open", "MODEL", value, sizeof value, true));
    EXPECT_FALSE(ai_quoted_option("X MODEL 'sixteen bytes long'", "MODEL", value, sizeof value, true));
}

}  // namespace
