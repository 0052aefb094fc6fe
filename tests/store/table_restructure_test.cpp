#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../index/index_fixture.h"
#include "exec/result_table.h"
#include "index/index_object.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_change.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_lock.h"
#include "store/table_restructure.h"

namespace {

// Fails the copy of record 2, or the creation of the fresh file.
bool FailSecondCopy(const char *step, int64_t n)
{
    return std::string(step) == "copy" && n == 2;
}
bool FailCreate(const char *step, int64_t)
{
    return std::string(step) == "create";
}
bool FailBackup(const char *step, int64_t)
{
    return std::string(step) == "backup";
}
// The new file is complete but does not replace the table.
bool FailWritten(const char *step, int64_t)
{
    return std::string(step) == "written";
}

// The step at which KillAtStep stops the process, as a kill would.
std::string g_kill_step;
int64_t g_kill_n = 0;
bool KillAtStep(const char *step, int64_t n)
{
    if (g_kill_step == step && g_kill_n == n)
        raise(SIGKILL);
    return false;
}

// Tells the parent (through g_ready_fd) that the rewrite is under way, then
// waits to be killed.
int g_ready_fd = -1;
bool StopAtFirstCopy(const char *step, int64_t n)
{
    if (std::string(step) == "copy" && n == 1) {
        char byte = 1;
        if (write(g_ready_fd, &byte, 1) == 1) {
            for (;;)
                pause();
        }
    }
    return false;
}

int PermissionBits(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class RestructureTest : public IndexTest {
protected:
    void TearDown() override
    {
        SetRestructureFaultHook(nullptr);
        IndexTest::TearDown();
    }

    // NAME C 6, QTY N 4; states: one state byte per record.
    TableSpec Spec(const std::vector<std::string> &names, const std::string &states)
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
        for (size_t i = 0; i < names.size(); ++i)
            spec.records.push_back(Image(spec, states[i], {names[i], std::to_string(i + 1)}));
        return spec;
    }
    TABLEOBJECT *Open(const std::string &file, const TableSpec &spec)
    {
        home.write(file, BuildTableFile(spec));
        TABLEOBJECT *t = OpenDf(obj, file.c_str());
        if (t != nullptr)
            tables.push_back(t);
        return t;
    }
    // The NAME values of every record, state byte first ("*b").
    std::vector<std::string> Rows(TABLEOBJECT *t)
    {
        std::vector<std::string> out;
        int64_t n = GetRecordCount(t);
        for (int64_t i = 1; i <= n; ++i) {
            char *image = ReadRec(t, i, 0);
            if (image == nullptr) {
                out.push_back("?");
                continue;
            }
            std::string name(image + 1, 6);
            name.erase(name.find_last_not_of(' ') + 1);
            out.push_back(std::string(1, image[0]) + name);
        }
        return out;
    }
    static constexpr int64_t kHl = 40 + 2 * 32 + 1;
    static constexpr int64_t kRl = 11;
};

TEST_F(RestructureTest, PackKeepsLiveRecordsInOrderAndLeavesTheBackup)
{
    TableSpec spec = Spec({"a", "b", "c", "d", "e"}, " * *r");
    std::string before = BuildTableFile(spec);
    TABLEOBJECT *t = Open("emp.dbf", spec);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(PackTable(t), 1);
    EXPECT_EQ(t->current_record, 1);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", " c"}));
    std::string bytes = home.read("emp.dbf");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kHl + 2 * kRl + 1));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 2);
    EXPECT_EQ(bytes.substr(kHl), " a     1    c     3   \x1A");
    EXPECT_EQ(home.read("emp.bak"), before);
    EXPECT_EQ(GetDataFileLength(t), static_cast<int64_t>(bytes.size()));

    // The next pack replaces the old backup.
    ASSERT_EQ(PackTable(t), 1);
    EXPECT_EQ(home.read("emp.bak"), bytes);
}

TEST_F(RestructureTest, PackOfOnlyDeletedRecordsLeavesTheHeaderWithoutEndMark)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b"}, "*r"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(PackTable(t), 1);
    EXPECT_EQ(home.read("emp.dbf").size(), static_cast<size_t>(kHl));
    EXPECT_EQ(GetRecordCount(t), 0);
}

TEST_F(RestructureTest, ZapEmptiesAndLeavesAnEmptyTableAlone)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b", "c"}, " * "));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ZapTable(t), 1);
    std::string bytes = home.read("emp.dbf");
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kHl));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 0);
    EXPECT_FALSE(home.exists("emp.bak"));

    // An empty table with an end mark keeps its bytes.
    TableSpec empty = Spec({}, "");
    std::string empty_bytes = BuildTableFile(empty);
    TABLEOBJECT *e = Open("empty.dbf", empty);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ZapTable(e), 1);
    EXPECT_EQ(home.read("empty.dbf"), empty_bytes);
}

// A rewrite that fails halfway gives the table its old file back, readable
// through the same table object.
TEST_F(RestructureTest, FailedRewritesRestoreTheOriginalFromTheBackup)
{
    struct Case {
        const char *what;
        RestructureFaultHook hook;
        int (*run)(TABLEOBJECT *);
    };
    const Case cases[] = {
        {"pack, copy", FailSecondCopy, [](TABLEOBJECT *t) { return PackTable(t); }},
        {"pack, create", FailCreate, [](TABLEOBJECT *t) { return PackTable(t); }},
        {"pack, backup", FailBackup, [](TABLEOBJECT *t) { return PackTable(t); }},
        {"pack, written", FailWritten, [](TABLEOBJECT *t) { return PackTable(t); }},
        {"zap, written", FailWritten, [](TABLEOBJECT *t) { return ZapTable(t); }},
        {"rename a field, written", FailWritten,
         [](TABLEOBJECT *t) {
             CopyText(t->fields->name, sizeof t->fields->name, "LABEL");
             return AlterTableToOwnFields(t);
         }},
        {"sort, copy", FailSecondCopy, [](TABLEOBJECT *t) { return SortTable(t, "NAME"); }},
        {"alter, copy", FailSecondCopy,
         [](TABLEOBJECT *t) { return AddFieldToTable(t, "EXTRA", 3, 'C', 0, 0, 0, 0, 0); }},
        {"drop, copy", FailSecondCopy, [](TABLEOBJECT *t) { return DropField(t, "QTY"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableSpec spec = Spec({"d", "b", "c", "a"}, " *  ");
        std::string before = BuildTableFile(spec);
        TABLEOBJECT *t = Open("emp.dbf", spec);
        ASSERT_NE(t, nullptr);
        SetRestructureFaultHook(c.hook);
        EXPECT_EQ(c.run(t), 0);
        SetRestructureFaultHook(nullptr);
        EXPECT_EQ(home.read("emp.dbf"), before);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{" d", "*b", " c", " a"}));
        EXPECT_EQ(GetTableFieldCount(t), 2);
        EXPECT_NE(FindTableField(t, "NAME"), nullptr);
        EXPECT_FALSE(home.exists(".emp.dbf.tmp"));
        // Still writable, and closing keeps what is on disk.
        SetRecordField(t->records, "NAME", "z");
        EXPECT_EQ(AddCurrentRecord(t), 1);
        tables.pop_back();
        EXPECT_TRUE(CloseDf(t));
        EXPECT_EQ(home.read("emp.dbf").size(), before.size() + kRl);
    }
}

TEST_F(RestructureTest, PackRebuildsOpenIndexes)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"d", "b", "c", "a"}, " *  "));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "emp.ndx"), 3);
    INDEXOBJECT *index = OpenIndex(t, "emp.ndx");
    ASSERT_NE(index, nullptr);
    IndexUpkeepOn(t);
    ASSERT_EQ(PackTable(t), 1);
    ASSERT_NE(t->indexes, nullptr);
    EXPECT_EQ(t->indexes->KeyCount(), 3);
    // Key order a, c, d: records 3, 2, 1 of the packed file.
    std::vector<int64_t> order;
    for (int64_t k = 1; k <= 3; ++k)
        order.push_back(NDX::GoTo(t->indexes, k));
    EXPECT_EQ(order, (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(RestructureTest, MakeBakName)
{
    const char *cases[][2] = {
        {"emp.dbf", "emp.bak"}, {"emp", "emp.bak"},        {"a.b.c", "a.bak"},
        {" emp ", "emp.bak"},   {"x.y/emp", "x.y/emp.bak"}, {"x.y/emp.dbf", "x.y/emp.bak"},
    };
    for (auto &c : cases) {
        char out[64];
        ASSERT_TRUE(MakeBakName(c[0], out, sizeof out)) << c[0];
        EXPECT_STREQ(out, c[1]) << c[0];
    }
    char small[8];
    EXPECT_FALSE(MakeBakName("longname", small, sizeof small));
}

TEST_F(RestructureTest, AlterCarriesRecordsIntoANewLayout)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"abc", "b", "c"}, " *r"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ChangeFieldDefinition(t, "NAME", 20, 'C', 0, 0, 0, 0, 0) != nullptr, true);
    ASSERT_EQ(AlterTableToOwnFields(t), 1);
    EXPECT_EQ(GetRecordCount(t), 2);
    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
    EXPECT_EQ(std::string(GetRecordField(t->records, "NAME")), "abc" + std::string(17, ' '));
    EXPECT_EQ(std::string(GetRecordField(t->records, "QTY")), "1   ");
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_EQ(t->record_buffer[0], '*');  // the deleted record stays deleted
    EXPECT_EQ(t->DeletedCount(), 1);
    EXPECT_TRUE(home.exists("emp.bak"));
}

TEST_F(RestructureTest, AlterThatKeepsTheLayoutWritesNoBackup)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b"}, " *"));
    ASSERT_NE(t, nullptr);
    SelectAllKeyFields(t->fields);
    FIELDINFO *fields = CreateSelectedFieldList(t->fields);
    UnselectAllKeyFields(t->fields);
    ASSERT_NE(fields, nullptr);
    CopyText(fields->name, sizeof fields->name, "LABEL");
    fields->notnull = 'Y';
    ASSERT_EQ(AlterTableStructure(t, fields), 1);
    FreeFieldList(&fields);
    EXPECT_FALSE(home.exists("emp.bak"));
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", "*b"}));
    EXPECT_NE(FindTableField(t, "LABEL"), nullptr);
    // The file holds the new descriptors.
    TABLEOBJECT *again = OpenDf(obj, "emp.dbf");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(FindTableField(again, "LABEL"), nullptr);
    EXPECT_TRUE(CloseDf(again));
}

TEST_F(RestructureTest, SortRewritesLiveRecordsInKeyOrder)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"d", "b", "c", "a"}, " *  "));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(SortTable(t, "NAME"), 1);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", " c", " d"}));
    EXPECT_EQ(t->result_list, nullptr);
    // A key text that would filter the listed records is refused.
    std::string bytes = home.read("emp.dbf");
    EXPECT_EQ(SortTable(t, "NAME for QTY > 2"), 0);
    EXPECT_EQ(SortTable(t, "NAME unique"), 0);
    EXPECT_EQ(SortTable(t, "NOSUCH"), 0);
    EXPECT_EQ(home.read("emp.dbf"), bytes);
}

TEST_F(RestructureTest, DropFieldAndAddField)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b"}, " *"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(DropField(t, "NOSUCH"), 1);
    ASSERT_EQ(DropField(t, "QTY"), 1);
    EXPECT_EQ(GetTableFieldCount(t), 1);
    EXPECT_EQ(t->RecordLength(), 7);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", " b"}));

    ASSERT_EQ(AddFieldToTable(t, "CODE", 3, 'C', 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(t->RecordLength(), 10);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "b     ");
    EXPECT_STREQ(GetRecordField(t->records, "CODE"), "   ");
}

TEST_F(RestructureTest, PackResultTablePacks)
{
    TABLEOBJECT *t = Open("res.dbf", Spec({"a", "b", "c"}, "* *"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(PackResultTable(t), 1);
    EXPECT_EQ(ResultTableRecordCount(t), 1);
    EXPECT_EQ(PackResultTable(nullptr), 0);
}

// The new file and the backup keep the table file's permission bits: a pack
// must not widen a table that only its owner may read.
TEST_F(RestructureTest, RewritesKeepThePermissionBitsAndLeaveNoStagingFile)
{
    const struct {
        const char *what;
        int (*run)(TABLEOBJECT *);
        bool backup;
    } cases[] = {
        {"pack", [](TABLEOBJECT *t) { return PackTable(t); }, true},
        {"zap", [](TABLEOBJECT *t) { return ZapTable(t); }, false},
        {"add field", [](TABLEOBJECT *t) { return AddFieldToTable(t, "EXTRA", 3, 'C', 0, 0, 0, 0, 0); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        home.write("emp.dbf", BuildTableFile(Spec({"a", "b"}, " *")));
        ASSERT_EQ(chmod(home.sub("emp.dbf").c_str(), 0600), 0);
        TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(c.run(t), 1);
        EXPECT_TRUE(CloseDf(t));
        EXPECT_EQ(PermissionBits(home.sub("emp.dbf")), 0600);
        if (c.backup) {
            EXPECT_EQ(PermissionBits(home.sub("emp.bak")), 0600);
        }
        EXPECT_FALSE(home.exists(".emp.dbf.tmp"));
        std::remove(home.sub("emp.bak").c_str());
    }
}

// A process killed at any step of a rewrite leaves the table as it was before
// or as the rewrite made it, never between; the next opening removes what the
// dead rewrite left and the table can be rewritten again.
TEST_F(RestructureTest, AProcessKilledAtEachStepOfARewriteLeavesTheOldOrTheNewTable)
{
    const std::vector<std::string> before = {" d", "*b", " c", " a"};
    const std::vector<std::string> packed = {" d", " c", " a"};
    const std::vector<std::string> sorted = {" a", " c", " d"};
    const std::vector<std::string> altered = {" d", "*b", " c", " a"};  // deleted records stay deleted
    const std::vector<std::string> empty;
    struct Case {
        const char *what;
        int (*run)(TABLEOBJECT *);
        const char *step;
        int64_t n;
        const std::vector<std::string> *after;
        int32_t fields;
    };
    auto pack = [](TABLEOBJECT *t) { return PackTable(t); };
    auto zap = [](TABLEOBJECT *t) { return ZapTable(t); };
    auto sort = [](TABLEOBJECT *t) { return SortTable(t, "NAME"); };
    auto add = [](TABLEOBJECT *t) { return AddFieldToTable(t, "EXTRA", 3, 'C', 0, 0, 0, 0, 0); };
    const Case cases[] = {
        {"pack", pack, "backup", 0, &before, 2},    {"pack", pack, "create", 0, &before, 2},
        {"pack", pack, "copy", 1, &before, 2},      {"pack", pack, "copy", 4, &before, 2},
        {"pack", pack, "written", 0, &before, 2},   {"pack", pack, "replaced", 0, &packed, 2},
        {"zap", zap, "create", 0, &before, 2},      {"zap", zap, "written", 0, &before, 2},
        {"zap", zap, "replaced", 0, &empty, 2},     {"sort", sort, "copy", 2, &before, 2},
        {"sort", sort, "written", 0, &before, 2},   {"sort", sort, "replaced", 0, &sorted, 2},
        {"add field", add, "copy", 3, &before, 2},  {"add field", add, "written", 0, &before, 2},
        {"add field", add, "replaced", 0, &altered, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " killed at " + c.step + " " + std::to_string(c.n));
        home.write("emp.dbf", BuildTableFile(Spec({"d", "b", "c", "a"}, " *  ")));
        g_kill_step = c.step;
        g_kill_n = c.n;
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            SetRestructureFaultHook(KillAtStep);
            TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
            if (t != nullptr)
                c.run(t);
            _exit(3);  // the step was never reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Rows(t), *c.after);
        EXPECT_EQ(GetTableFieldCount(t), c.fields);
        EXPECT_FALSE(home.exists(".emp.dbf.tmp"));
        EXPECT_EQ(PackTable(t), 1);
        EXPECT_TRUE(CloseDf(t));
    }
}

// Appends, deletions and reads in one process and packs in another, at once,
// on one table: every appended record that was not deleted is there at the
// end, and every reader sees a whole table.
TEST_F(RestructureTest, APackRacingAppendsAndReadsFromAnotherProcessLosesNoRow)
{
    home.write("emp.dbf", BuildTableFile(Spec({"a", "b", "c", "d"}, " ** ")));
    constexpr int kAppends = 40;
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int failures = 0;
        for (int i = 1; i <= kAppends; ++i) {
            TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
            if (t == nullptr) {
                ++failures;
                continue;
            }
            SetRecordField(t->records, "NAME", std::string("c").append(std::to_string(i)).c_str());
            if (AddCurrentRecord(t) != 1)
                ++failures;
            // Every fourth record is deleted again, in place.
            if (i % 4 == 0 && DeleteCurrentRecord(t) != 1)
                ++failures;
            int64_t n = GetRecordCount(t);
            for (int64_t k = 1; k <= n; ++k)
                if (ReadRec(t, k, 0) == nullptr)
                    ++failures;
            CloseDf(t);
        }
        _exit(failures == 0 ? 0 : 1);
    }
    int packs = 0;
    int status = 0;
    pid_t done = 0;
    while (done == 0) {
        done = waitpid(child, &status, WNOHANG);
        TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(PackTable(t), 1);
        ++packs;
        // The other process may append and delete again at once: what is
        // asked is a whole table.
        for (const std::string &row : Rows(t))
            ASSERT_NE(row, "?");
        EXPECT_TRUE(CloseDf(t));
    }
    ASSERT_EQ(done, child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(packs, 0);

    TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
    ASSERT_NE(t, nullptr);
    tables.push_back(t);
    std::set<std::string> live;
    for (const std::string &row : Rows(t))
        if (row[0] == ' ')
            live.insert(row.substr(1));
    std::set<std::string> expected = {"a", "d"};
    for (int i = 1; i <= kAppends; ++i)
        if (i % 4 != 0)
            expected.insert("c" + std::to_string(i));
    EXPECT_EQ(live, expected);
}

// Two sessions hold one table; each packs it. The first pack waits until the
// other session lets go of the table, and the session that packs second finds
// its file replaced and follows the new one: nothing is written into the old
// file, and both end on the same records.
TEST_F(RestructureTest, TwoSessionsPackingOneTableFollowTheNewFile)
{
    home.write("emp.dbf", BuildTableFile(Spec({"a", "b", "c"}, " * ")));
    const std::string path = home.sub("emp.dbf");
    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    std::atomic<int> opened{0};
    std::vector<std::string> rows[2];
    int results[2] = {-1, -1};
    auto session = [&](int k, VELQUOR_OBJECT *o) {
        TABLEOBJECT *t = OpenDf(o, path.c_str());
        ++opened;
        while (opened.load() < 2)
            std::this_thread::yield();
        if (t == nullptr)
            return;
        if (k == 0) {
            SetRecordField(t->records, "NAME", "d");
            AddCurrentRecord(t);
        }
        results[k] = PackTable(t);
        rows[k] = Rows(t);
        CloseDf(t);
    };
    std::thread one(session, 0, obj);
    std::thread two(session, 1, second);
    one.join();
    two.join();
    FreeVelquorObject(second);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    const std::vector<std::string> expected = {" a", " c", " d"};
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[1], expected);
    TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
    ASSERT_NE(t, nullptr);
    tables.push_back(t);
    EXPECT_EQ(Rows(t), expected);
}

// A rewrite waits a bounded time for the other holders of its table, then
// fails with a message and leaves the table as it was, still usable. Two
// table objects of one session on one table cannot rewrite it at all (the
// rewrite would wait for its own session).
TEST_F(RestructureTest, ARewriteThatCannotHaveTheTableFailsAndLeavesItAlone)
{
    home.write("emp.dbf", BuildTableFile(Spec({"a", "b"}, " *")));
    std::string bytes = home.read("emp.dbf");
    int previous = SetTableLockWait(200);

    TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
    ASSERT_NE(t, nullptr);
    tables.push_back(t);
    TABLEOBJECT *again = OpenDf(obj, "emp.dbf");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(PackTable(t), 0);
    EXPECT_TRUE(Saw("PackTable: Table is open more than once in this session. Close it first."));
    EXPECT_TRUE(CloseDf(again));

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    VELQUOR_OBJECT *other = NewVelquorObject(inst);
    ASSERT_NE(other, nullptr);
    const std::string path = home.sub("emp.dbf");
    std::thread holder([&] {
        TABLEOBJECT *h = OpenDf(other, path.c_str());
        held = h != nullptr;
        while (!release.load())
            std::this_thread::yield();
        CloseDf(h);
    });
    while (!held.load())
        std::this_thread::yield();
    EXPECT_EQ(PackTable(t), 0);
    EXPECT_TRUE(Saw("PackTable: Table is in use by another session. Try again later."));
    EXPECT_EQ(home.read("emp.dbf"), bytes);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", "*b"}));
    release = true;
    holder.join();
    FreeVelquorObject(other);

    EXPECT_EQ(PackTable(t), 1);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a"}));
    SetTableLockWait(previous);
}

// An opening waits while another process rewrites the table, and gives up
// after the wait with a message; once that process is killed the table opens
// as it was, and the staging file it left is gone.
TEST_F(RestructureTest, AnOpeningWaitsForARewriteOfAnotherProcess)
{
    TableSpec spec = Spec({"a", "b", "c"}, " * ");
    home.write("emp.dbf", BuildTableFile(spec));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    g_ready_fd = ready[1];
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        SetRestructureFaultHook(StopAtFirstCopy);
        TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
        if (t != nullptr)
            PackTable(t);
        _exit(3);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    int previous = SetTableLockWait(200);
    EXPECT_EQ(OpenDf(obj, "emp.dbf"), nullptr);
    EXPECT_TRUE(Saw("OpenDf: Table is in use by another session. Try again later."));
    EXPECT_TRUE(home.exists(".emp.dbf.tmp"));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    SetTableLockWait(previous);
    close(ready[0]);
    close(ready[1]);

    TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
    ASSERT_NE(t, nullptr);
    tables.push_back(t);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", "*b", " c"}));
    EXPECT_FALSE(home.exists(".emp.dbf.tmp"));
    EXPECT_EQ(home.read("emp.dbf"), BuildTableFile(spec));
}

} // namespace
