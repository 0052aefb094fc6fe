// PACK and ALTER TABLE stopped at each stage of their rewrite by the crash
// setting, in a child process; after the restart's recovery the table is its
// old version or its new one, whole, and every index agrees with a fresh
// build of what the table holds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/rewrite_recovery.h"
#include "catalog/system_tables.h"
#include "rewrite_fixture.h"
#include "store/table_lock.h"
#include "store/table_restructure.h"

namespace {

// What the table holds in one version.
struct Version {
    int64_t records;  // in the file, deleted ones included
    const char *fields;
    const char *rows;
    const char *indexes;
};

struct CrashCase {
    const char *what;
    const char *statement;
    bool deletes;  // records 2 and 5 are deleted first
    Version before;
    Version after;
    std::vector<const char *> stages_before;  // the table is still the old version
    std::vector<const char *> stages_after;   // the table is the new version
};

const char kRows[] = "1,a,3|2,b,2|3,a,3|4,c,1|5,b,7|6,d,2";
const char kPackedRows[] = "1,a,3|3,a,3|4,c,1|6,d,2";
const char kFields[] = "ID:N:20.0 N:C:5.0 Q:N:3.0 ";
const char kIndexes[] = "t_ID:n nq:n qq:n ";

const std::vector<const char *> kCopyStages = {"marked", "backup", "create", "copy", "copy:3", "written"};
const std::vector<const char *> kAfterStages = {"replaced", "indexes", "index-written", "index-replaced", "rebuilt"};

const CrashCase kCases[] = {
    {"pack", "pack table t;", true, {6, kFields, kPackedRows, kIndexes}, {4, kFields, kPackedRows, kIndexes},
     kCopyStages, kAfterStages},
    {"modify", "alter table t modify (n char(8));", false, {6, kFields, kRows, kIndexes},
     {6, "ID:N:20.0 N:C:8.0 Q:N:3.0 ", kRows, kIndexes}, kCopyStages, kAfterStages},
    {"drop", "alter table t drop (q);", false, {6, kFields, kRows, kIndexes},
     {6, "ID:N:20.0 N:C:5.0 ", "1,a|2,b|3,a|4,c|5,b|6,d", "t_ID:n nq:Y qq:Y "}, kCopyStages,
     {"replaced", "indexes", "index-written", "rebuilt"}},
    // Names only: the records are kept as they are, on a copy of the file.
    {"rename", "alter table t rename (n = m);", false, {6, kFields, kRows, kIndexes},
     {6, "ID:N:20.0 M:C:5.0 Q:N:3.0 ", kRows, "t_ID:n nq:Y qq:n "}, {"marked", "create", "written"},
     kAfterStages},
    // The primary key renamed: its key index goes to the new name with the
    // rewrite, also when the recovery finishes it (left to after the
    // rewrite, a crash in between left the key with no index, unchecked).
    // Emptied on a new file; the indexes follow it under the marker.
    {"zap", "zap table t;", false, {6, kFields, kRows, kIndexes}, {0, kFields, "", kIndexes}, {"create", "written"},
     kAfterStages},
    {"renamekey", "alter table t rename (id = key2);", false, {6, kFields, kRows, kIndexes},
     {6, "KEY2:N:20.0 N:C:5.0 Q:N:3.0 ", kRows, "nq:n qq:n t_KEY2:n "}, {"marked", "create", "written"},
     kAfterStages},
};

struct StageCase {
    const CrashCase *c;
    const char *stage;
    bool after;
};

std::vector<StageCase> AllStages()
{
    std::vector<StageCase> out;
    for (const CrashCase &c : kCases) {
        for (const char *stage : c.stages_before)
            out.push_back({&c, stage, false});
        for (const char *stage : c.stages_after)
            out.push_back({&c, stage, true});
    }
    return out;
}

class RewriteCrashTest : public RewriteTest, public testing::WithParamInterface<StageCase> {
protected:
    int64_t FileRecords()
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        if (t == nullptr)
            return -1;
        int64_t n = t->RecordCount();
        CloseDf(t);
        return n;
    }
};

TEST_P(RewriteCrashTest, RestartFindsTheOldOrTheNewVersionWithIndexesThatAgree)
{
    const StageCase &s = GetParam();
    if (s.c->deletes)
        DeleteRecords({2, 5});
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv("CORVADB_CRASH_AT", s.stage, 1);
        Run(s.c->statement);
        _exit(3);  // the stage was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
    // Once the table is replaced its indexes are stale until the recovery:
    // the check below would see it (an emptied table has no record for a
    // walk to miss).
    if (std::string(s.stage) == "indexes" && s.c->after.records > 0) {
        EXPECT_NE(IndexProblems(), "");
    }

    // The restart: entering the database finishes what the child left.
    ASSERT_TRUE(VerifySystemTables(obj())) << Status();
    const Version &v = s.after ? s.c->after : s.c->before;
    EXPECT_EQ(FileRecords(), v.records);
    EXPECT_EQ(Fields(), v.fields);
    EXPECT_EQ(Rows(), v.rows);
    EXPECT_EQ(IndexRows(), v.indexes);
    EXPECT_EQ(IndexProblems(), "");
    for (const char *left : {"table/.t.tmp", "index/.t.rebuild", "index/.nq.tmp", "index/.qq.tmp", "index/.t_id.tmp",
                             "index/.t_key2.tmp"})
        EXPECT_FALSE(Exists(left)) << left;

    // From the old version the statement runs to its end afterwards.
    if (!s.after) {
        EXPECT_NE(Run(s.c->statement), 0) << Status();
        EXPECT_EQ(Fields(), s.c->after.fields);
        EXPECT_EQ(IndexRows(), s.c->after.indexes);
        EXPECT_EQ(IndexProblems(), "");
    }
    // The primary key takes a value it does not hold once, whatever the
    // version: an emptied table takes back a key it held before.
    const char *key = s.c->after.rows[0] == '\0' ? "1" : "9";
    const bool three = std::count(s.c->after.fields, s.c->after.fields + std::strlen(s.c->after.fields), ' ') == 3;
    const std::string insert = std::string("insert into t values (") + key + ", 'new'" + (three ? ", 1);" : ");");
    EXPECT_NE(Run(insert), 0) << Status();
    EXPECT_EQ(Run(insert), 0);
    EXPECT_EQ(Status(), std::string("Primary key value:'") + key + "' already exist in the table");
}

INSTANTIATE_TEST_SUITE_P(Stages, RewriteCrashTest, testing::ValuesIn(AllStages()),
                         [](const testing::TestParamInfo<StageCase> &info) {
                             std::string name = std::string(info.param.c->what) + "_" + info.param.stage;
                             for (char &ch : name)
                                 if (ch == '-' || ch == ':')
                                     ch = '_';
                             return name;
                         });

// A process that starts while another rewrites a table finds the rewrite's
// marker: it must wait for that rewrite, which holds the table alone until
// its indexes are rebuilt and its marker is gone, and then leave the indexes
// alone. Rebuilt beside a live rewrite (or after it, beside the writers that
// followed it), an index lost the keys those writers added meanwhile.
TEST_F(RewriteTest, AStartFinishesOnlyARewriteWhoseProcessIsGone)
{
    TABLEOBJECT *t = OpenTable(obj(), "table/t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(BeginTableRewrite(t, "test"), 1);
    ASSERT_TRUE(MarkTableRewrite(obj(), "table/t"));
    ASSERT_TRUE(Exists("index/.t.rebuild"));
    struct stat before;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/t_ID")).c_str(), &before), 0);

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        _exit(VerifySystemTables(obj()) ? 0 : 1);
    // The start waits for the table; the rewrite then ends as a live one
    // does: its marker goes before the table is let go.
    usleep(300 * 1000);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the start did not wait for the rewrite";
    ASSERT_EQ(CwdRemoveFile("index/.t.rebuild"), 0);
    EndTableRewrite(t);
    CloseDf(t);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    struct stat after;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/t_ID")).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the index was rebuilt after the rewrite had finished";
    EXPECT_EQ(IndexProblems(), "");
}

// ALTER TABLE ADD of a primary key (taken on a table without records) builds
// the key's index with the rewrite: stopped at any stage, the table is the
// old version or the new one with the key checked. (Built after the
// rewrite, a crash in between left the new key with no index: two records
// of one key went in.)
TEST_F(RewriteTest, AnAddedPrimaryKeyHasItsIndexAfterAStopAtEachStage)
{
    int n = 0;
    for (const char *stage : {"marked", "create", "written", "replaced", "indexes", "rebuilt"}) {
        SCOPED_TRACE(stage);
        const std::string table = "e" + std::to_string(++n);
        ASSERT_NE(Run("create table " + table + " (n char(5));"), 0) << Status();
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            setenv("CORVADB_CRASH_AT", stage, 1);
            Run("alter table " + table + " add (k long primary key);");
            _exit(3);  // the stage was never reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
        ASSERT_TRUE(VerifySystemTables(obj())) << Status();
        // The old version takes the statement again.
        if (Run("insert into " + table + " values ('a', 1);") == 0) {
            ASSERT_NE(Run("alter table " + table + " add (k long primary key);"), 0) << Status();
            ASSERT_NE(Run("insert into " + table + " values ('a', 1);"), 0) << Status();
        }
        EXPECT_EQ(Run("insert into " + table + " values ('b', 1);"), 0);
        EXPECT_EQ(Status(), "Primary key value:'1' already exist in the table");
        EXPECT_NE(Run("commit;"), 0) << Status();
    }
}

// ZAP TABLE empties the indexes with the table by building each anew beside
// its name and renaming it into place: the file under the name is always a
// whole index. (Rebuilt in place, a process killed in the rebuild left an
// empty file under the name, and the primary key then refused every value
// as unreadable.)
TEST_F(RewriteTest, ZapReplacesEachIndexWholeByRename)
{
    struct stat before;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/t_ID")).c_str(), &before), 0);
    ASSERT_NE(Run("zap table t;"), 0) << Status();
    struct stat after;
    ASSERT_EQ(::stat((home_.path() + "/" + Db("index/t_ID")).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the index was rewritten in place";
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(IndexRows(), kIndexes);
    EXPECT_EQ(IndexProblems(), "");
    EXPECT_FALSE(Exists("index/.t.rebuild"));
    EXPECT_NE(Run("insert into t values (1, 'new', 1);"), 0) << Status();
    EXPECT_EQ(Run("insert into t values (1, 'new', 1);"), 0);
}

// REINDEX builds beside the index and renames: stopped before the rename it
// leaves the old index whole, after it the new one.
TEST_F(RewriteTest, ReindexStoppedAtEachStageLeavesAWholeIndex)
{
    const struct {
        const char *stage;
        bool replaced;
    } stages[] = {{"index-written", false}, {"index-replaced", true}};
    int64_t records = 6;
    for (const auto &s : stages) {
        SCOPED_TRACE(s.stage);
        ++records;
        AppendRecord(std::to_string(records).c_str(), "e", "5");
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            setenv("CORVADB_CRASH_AT", s.stage, 1);
            Run("reindex nq;");
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
        EXPECT_EQ(Keys("index/nq"), s.replaced ? records : records - 1);
        EXPECT_EQ(Run("reindex nq;"), 16) << Status();
        EXPECT_EQ(Keys("index/nq"), records);
    }
}

// CREATE INDEX stopped before its file is renamed into place leaves nothing
// under the name, so the statement runs again.
TEST_F(RewriteTest, CreateIndexStoppedBeforeTheRenameLeavesTheNameFree)
{
    ASSERT_NE(Run("alter table t add (z char(2));"), 0) << Status();
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv("CORVADB_CRASH_AT", "index-written", 1);
        Run("create index nn on t (z);");
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
    EXPECT_FALSE(Exists("index/nn"));
    EXPECT_EQ(IndexRows(), kIndexes);
    EXPECT_EQ(Run("create index nn on t (z);"), 8) << Status();
    EXPECT_EQ(Keys("index/nn"), 6);
    EXPECT_FALSE(Exists("index/.nn.tmp"));
}

}  // namespace
