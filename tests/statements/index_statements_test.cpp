#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "catalog/catalog_rows.h"
#include "catalog_fixture.h"
#include "core/platform/files.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr int32_t kTypeCreateIndex = 8;
constexpr int32_t kTypeReindex = 16;

class IndexStatementTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_NE(ExecStatement(obj(), "login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table t (id long primary key, n char(5), q number(3));"), 0) << Status();
        AddRows({{"1", "a", "3"}, {"2", "b", "2"}, {"3", "a", "3"}});
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    bool Exists(const std::string &rel)
    {
        struct stat st;
        return ::stat((home_.path() + "/" + Db(rel)).c_str(), &st) == 0;
    }
    // Appends records to table/t without touching its indexes.
    void AddRows(std::initializer_list<std::initializer_list<const char *>> rows)
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        ASSERT_NE(t, nullptr);
        for (auto row : rows) {
            const char *const *v = row.begin();
            SetRecordField(t->records, "ID", v[0]);
            SetRecordField(t->records, "N", v[1]);
            SetRecordField(t->records, "Q", v[2]);
            ASSERT_NE(AddCurrentRecord(t), 0);
        }
        CloseDf(t);
    }
    // Entries of an index file of table/t; -1 when it does not open.
    int64_t Keys(const char *index_path)
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        if (t == nullptr)
            return -1;
        INDEXOBJECT *index = OpenIndex(t, index_path);
        int64_t n = index == nullptr ? -1 : index->KeyCount();
        CloseDf(t);
        return n;
    }
    // qvgindex rows in row order, as "indexname:tablename:key1,key2:dropped".
    std::string IndexRows()
    {
        bool missing = false;
        TABLEOBJECT *t = OpenExistingSystemTable(obj(), "qvgindex", &missing);
        if (t == nullptr)
            return "";
        std::string out;
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(t, n);
            if (list == nullptr || !IsCatalogRowLive(list))
                continue;
            char a[256], b[256], k1[256], k2[256], c[8];
            out += std::string(CatalogFieldTrimmed(list, "indexname", a, sizeof a)) + ":" +
                   CatalogFieldTrimmed(list, "tablename", b, sizeof b) + ":" +
                   CatalogFieldTrimmed(list, "key1", k1, sizeof k1) + "," + CatalogFieldTrimmed(list, "key2", k2, sizeof k2) +
                   ":" + CatalogFieldTrimmed(list, "dropped", c, sizeof c) + " ";
        }
        CloseDf(t);
        return out;
    }
};

TEST_F(IndexStatementTest, CreateIndexBuildsFromEveryRecordAndRecordsTheKeys)
{
    EXPECT_EQ(Run("create index nq on t (n, q) desc;"), kTypeCreateIndex) << Status();
    EXPECT_EQ(Status(), "3 record(s) indexed.");
    EXPECT_EQ(Keys("index/nq"), 3);
    EXPECT_EQ(Run("create distinct index 'by q' on 't' (Q);"), kTypeCreateIndex) << Status();
    EXPECT_EQ(IndexRows(), "t_ID:table/t:ID,:n nq:table/t:N,Q:n by q:table/t:Q,:n ");
    EXPECT_TRUE(Exists("index/by q"));
}

// Rows inserted by the session just before the index is made leave the
// table's header to be written later; written after the build, it would make
// the new index older than its table, and the first query through the index
// would build it all over again.
TEST_F(IndexStatementTest, AnIndexMadeAfterInsertsIsUsedAsBuilt)
{
    for (int i = 10; i < 60; ++i)
        ASSERT_NE(Run("insert into t values (" + std::to_string(i) + ", 'r', 1);"), 0) << Status();
    ASSERT_EQ(Run("create index by_q on t (q);"), kTypeCreateIndex) << Status();
    EXPECT_EQ(Status(), "53 record(s) indexed.");
    struct stat built;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/by_q")).c_str(), &built), 0);
    ASSERT_NE(Run("select id from t where q = 2;"), 0) << Status();
    struct stat used;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/by_q")).c_str(), &used), 0);
    EXPECT_EQ(used.st_ino, built.st_ino);
    EXPECT_EQ(used.st_mtim.tv_sec, built.st_mtim.tv_sec);
    EXPECT_EQ(used.st_mtim.tv_nsec, built.st_mtim.tv_nsec) << "the index was built again at its first use";
    EXPECT_EQ(Keys("index/by_q"), 53);

    for (int i = 60; i < 70; ++i)
        ASSERT_NE(Run("insert into t values (" + std::to_string(i) + ", 'r', 1);"), 0) << Status();
    ASSERT_EQ(Run("reindex by_q;"), kTypeReindex) << Status();
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/by_q")).c_str(), &built), 0);
    ASSERT_NE(Run("select id from t where q = 2;"), 0) << Status();
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/by_q")).c_str(), &used), 0);
    EXPECT_EQ(used.st_ino, built.st_ino);
    EXPECT_EQ(used.st_mtim.tv_nsec, built.st_mtim.tv_nsec) << "the reindexed index was built again at its first use";
    EXPECT_EQ(Keys("index/by_q"), 63);
}

// Every refusal reports its message and leaves neither a file nor a row.
TEST_F(IndexStatementTest, RefusalsLeaveNothingBehind)
{
    struct Case {
        const char *statement;
        const char *status;
    };
    // One field more than an index holds is refused before anything is built.
    std::string too_many = "create index i on t (n";
    for (int i = 1; i < 49; ++i)
        too_many += ", n";
    too_many += ");";
    const Case cases[] = {
        {too_many.c_str(), "Too many key fields: an index has at most 48."},
        {"create index i on t (n", "Missing ')'."},
        {"create index i on t (n desc);", "Missing ')'."},
        {"create index i on t ('n');", "Field name expected."},
        {"create index i on t n;", "'(' Expected."},
        {"create index i t (n);", "Expected keyword: 'ON'."},
        {"create index i on nosuch (n);", "Table 'nosuch' not found!!!"},
        {"create index i on t (zz);", "Field 'zz' not found in Table 't'."},
        {"create index i on t (id);", "Index 't_ID' already contains primary key 'id'."},
        {"create index i on t (n) extra;", "Unexpected symbol: 'extra' around column '29'"},
        {"create index '../table/t' on t (n);", "Index name '../table/t' cannot name a file."},
        {"create index t_ID on t (n);", "Entry 'index/t_ID' already exists in the disk. Select another name."},
        {"create table i on t (n);", "Missing '(' around column '17'."},
        {"reindex nosuch;", "Index 'nosuch' has no entry in the database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(Run(c.statement), 0);
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(Exists("index/i"));
        EXPECT_EQ(IndexRows(), "t_ID:table/t:ID,:n ");
    }
}

// A process killed once the new index's file has its name, before the
// catalog row, leaves the file under its staging name too: the next CREATE
// INDEX of the name builds it again. (Renamed into place, the file blocked
// the name for good: "already exists in the disk", and REINDEX and DELETE
// INDEX found no row.) An index file with no staging name is still refused.
TEST_F(IndexStatementTest, ACreationKilledBeforeItsRowLeavesTheNameFree)
{
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv("CORVADB_CRASH_AT", "index-replaced", 1);
        Run("create index tq on t (q);");
        _exit(3);  // the stage was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
    ASSERT_TRUE(Exists("index/tq"));
    EXPECT_EQ(IndexRows(), "t_ID:table/t:ID,:n ");

    AddRows({{"4", "d", "9"}});
    EXPECT_EQ(Run("create index tq on t (q);"), kTypeCreateIndex) << Status();
    EXPECT_EQ(IndexRows(), "t_ID:table/t:ID,:n tq:table/t:Q,:n ");
    EXPECT_EQ(Keys("index/tq"), 4);
    EXPECT_FALSE(Exists("index/.tq.tmp"));
    EXPECT_EQ(Run("reindex tq;"), kTypeReindex) << Status();

    // A file under the name that is no creation's is kept.
    home_.write(Db("index/lost"), "x");
    EXPECT_EQ(Run("create index lost on t (q);"), 0);
    EXPECT_EQ(Status(), "Entry 'index/lost' already exists in the disk. Select another name.");
}

TEST_F(IndexStatementTest, ALiveRowRefusesAndADroppedOneIsRewritten)
{
    ASSERT_EQ(Run("create index nq on t (n, q);"), kTypeCreateIndex) << Status();
    ASSERT_EQ(CwdRemoveFile(Db("index/nq").c_str()) == 0 || ::remove((home_.path() + "/" + Db("index/nq")).c_str()) == 0,
              true);
    EXPECT_EQ(Run("create index nq on t (q);"), 0);
    EXPECT_EQ(Status(), "Index already exists.");
    ASSERT_NE(Run("drop index nq;"), 0) << Status();
    EXPECT_EQ(Run("create index nq on t (q);"), kTypeCreateIndex) << Status();
    EXPECT_EQ(IndexRows(), "t_ID:table/t:ID,:n nq:table/t:Q,Q:n ");
    EXPECT_EQ(Keys("index/nq"), 3);
}

TEST_F(IndexStatementTest, ReindexTakesInRecordsAddedBehindTheIndex)
{
    ASSERT_EQ(Run("create index nq on t (n, q);"), kTypeCreateIndex) << Status();
    AddRows({{"4", "c", "1"}, {"5", "d", "1"}});
    EXPECT_EQ(Run("reindex nq;"), kTypeReindex) << Status();
    EXPECT_EQ(Status(), "Reindex done!!!");
    EXPECT_EQ(Keys("index/nq"), 5);
    ASSERT_NE(Run("drop index nq;"), 0) << Status();
    EXPECT_EQ(Run("reindex nq;"), 0);
    EXPECT_EQ(Status(), "Index 'nq' has been dropped.");
}

// The index of a table without records survives REINDEX.
TEST_F(IndexStatementTest, ReindexOfAnEmptyTableKeepsTheFile)
{
    ASSERT_NE(Run("create table e (a char(3));"), 0) << Status();
    ASSERT_EQ(Run("create index ea on e (a);"), kTypeCreateIndex) << Status();
    EXPECT_EQ(Status(), "0 record(s) indexed.");
    EXPECT_EQ(Run("reindex ea;"), kTypeReindex) << Status();
    EXPECT_TRUE(Exists("index/ea"));
}

// A table missing under its index: REINDEX stops and leaves the index alone.
TEST_F(IndexStatementTest, ReindexWithoutItsTableLeavesTheIndex)
{
    ASSERT_EQ(Run("create index nq on t (n);"), kTypeCreateIndex) << Status();
    ASSERT_EQ(::rename((home_.path() + "/" + Db("table/t")).c_str(), (home_.path() + "/" + Db("table/t2")).c_str()), 0);
    EXPECT_EQ(Run("reindex nq;"), 0);
    EXPECT_EQ(Status(), "Table 't' not found!!!");
    EXPECT_TRUE(Exists("index/nq"));
}

}  // namespace
