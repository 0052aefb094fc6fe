// Opening, finding, attaching and closing indexes of a table.
#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/page_cache.h"
#include "index_fixture.h"
#include "core/platform/file_lock.h"
#include "core/platform/file_times.h"
#include "core/platform/files.h"
#include "index/index_file.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_restructure.h"
#include "index_age.h"
#include "child_process.h"

namespace {

class OpenIndexTest : public IndexTest {
protected:
    void SetUp() override
    {
        IndexTest::SetUp();
        table = MakeTable("cust.dbf", {{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"FLAG", 'L', 1}, {"SUM", 'N', 6}},
                          {{"bob", "rome", "T", "12"}, {"alice", "oslo", "F", "3"}, {"carl", "bern", "T", "7"}});
        ASSERT_NE(table, nullptr);
        home.mkdir("index");
        ASSERT_EQ(Build(table, {"NAME"}, "index/cust.ndx"), 3);
        ASSERT_EQ(Build(table, {"CITY", "NAME"}, "index/city.ndx"), 3);
        ASSERT_EQ(Build(table, {"SUM"}, "index/sum.ndx"), 3);
    }
    // A copy of cust.ndx whose key-field names (and count) are replaced.
    void WriteRenamed(const std::string &file, const std::vector<std::string> &names)
    {
        std::string bytes = Bytes("index/cust.ndx");
        bytes.replace(96, 48 * 219, std::string(48 * 219, '\0'));
        for (size_t i = 0; i < names.size(); ++i)
            bytes.replace(96 + i * 219, names[i].size(), names[i]);
        PutLe(bytes, 48, 8, names.size());
        home.write(file, bytes);
    }

    TABLEOBJECT *table = nullptr;
};

TEST_F(OpenIndexTest, OpenReadsTheHeaderKeyListAndCompareKind)
{
    INDEXOBJECT *ix = OpenIndex(table, "index/city.ndx");
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(table->indexes, ix);
    EXPECT_EQ(ix->table, table);
    EXPECT_EQ(obj->dot_index, ix);
    EXPECT_STREQ(ix->file_name, "index/city.ndx");
    EXPECT_STREQ(ix->directory, "index");
    EXPECT_EQ(ix->KeyCount(), 3);
    EXPECT_EQ(ix->compare_kind, kCompareText);
    ASSERT_NE(ix->keys, nullptr);
    EXPECT_STREQ(ix->keys->name, "CITY");
    ASSERT_NE(ix->keys->next, nullptr);
    EXPECT_STREQ(ix->keys->next->name, "NAME");
    EXPECT_EQ(ix->keys->next->next, nullptr);
    // No image of the whole file: the root is the one page held.
    EXPECT_EQ(ix->file_image, nullptr);
    EXPECT_EQ(HeldIndexPages(ix), 1);
    EXPECT_EQ(ix->current_key, 0);
    EXPECT_EQ(NodeKind(CurrentNodePage(ix)), kLeafNode);
    // The key orders used to build the list are cleared again.
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        EXPECT_EQ(f->selection, 0);

    INDEXOBJECT *sum = OpenIndex(table, "index/sum.ndx");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->compare_kind, kCompareNumeric);
}

TEST_F(OpenIndexTest, SecondOpenOfOneFileReturnsTheSameObjectButSelectMakesAnother)
{
    INDEXOBJECT *first = OpenIndex(table, "index/cust.ndx");
    ASSERT_NE(first, nullptr);
    CapturedMessages().clear();
    EXPECT_EQ(OpenIndex(table, "INDEX/CUST.NDX"), first);
    EXPECT_TRUE(SawTitled("INDEX/CUST.NDX", "OpenIndex:This index is already open"));
    INDEXOBJECT *second = OpenIndexForSelect(table, "index/cust.ndx");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->prev, first);
}

TEST_F(OpenIndexTest, FindOpenIndexComparesFileNamePartsOnly)
{
    INDEXOBJECT *ix = OpenIndex(table, "index\\cust.ndx");
    ASSERT_NE(ix, nullptr);
    std::string full = home.sub("elsewhere/CUST.NDX");
    EXPECT_EQ(FindOpenIndex(table, full.c_str()), ix);
    EXPECT_EQ(FindOpenIndex(table, "  cust.ndx  "), ix);
    EXPECT_EQ(FindOpenIndex(table, "cust"), nullptr);
    EXPECT_EQ(FindIndexByKeyName(table, "name"), ix);
    EXPECT_EQ(FindIndexByKeyName(table, "city"), nullptr);
    EXPECT_EQ(IndexByOrdinal(table, 0), ix);
    EXPECT_EQ(IndexByOrdinal(table, 1), nullptr);
}

// The file name part is what follows the last separator of either kind,
// blanks around it cut; a name that ends in a separator has none.
TEST_F(OpenIndexTest, FindOpenIndexTakesThePartAfterTheLastSeparator)
{
    INDEXOBJECT *ix = OpenIndex(table, "index\\cust.ndx");
    ASSERT_NE(ix, nullptr);
    struct Case {
        const char *name;
        bool found;
    };
    const Case cases[] = {
        {"a/b\\c/cust.ndx", true},   {"a\\b/cust.ndx  ", true},  {"dir/  Cust.Ndx ", true},
        {"cust.ndx/", false},         {"cust.ndx\\  ", false},    {"cust.ndx/x", false},
        {"/cust.ndx", true},          {"x cust.ndx", false},      {"dir/cust.nd", false},
        {"cust.ndx/ /cust.ndx", true}, {"", false},                {"/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindOpenIndex(table, c.name), c.found ? ix : nullptr);
    }
}

TEST_F(OpenIndexTest, OpenRefusesKeyFieldsTheTableNoLongerMatches)
{
    struct Case {
        std::vector<std::string> names;
        const char *title;
        const char *message;
    };
    const Case cases[] = {
        {{"FLAG"}, "QUORVANE DBMS", "Index is not valid for this field type."},
        {{"GONE"}, "Key not found", "bad.ndx"},
        {{"NAME", "GONE", "LOST"}, " ", "OpenIndex: Error: Field Not Found: GONE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        WriteRenamed("bad.ndx", c.names);
        CapturedMessages().clear();
        int opened = QRV_DataFileOpenCount() - QRV_DataFileCloseCount();
        EXPECT_EQ(OpenIndex(table, "bad.ndx"), nullptr);
        EXPECT_TRUE(SawTitled(c.title, c.message));
        EXPECT_EQ(table->indexes, nullptr);
        EXPECT_EQ(QRV_DataFileOpenCount() - QRV_DataFileCloseCount(), opened);
        for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
            EXPECT_EQ(f->selection, 0);
    }
}

TEST_F(OpenIndexTest, StrictSelectOpenRefusesAnRKeyThatThePlainOpenTakesAsText)
{
    TABLEOBJECT *r = MakeTable("raw.dbf", {{"CODE", 'R', 6}}, {{"b"}, {"a"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(Build(r, {"CODE"}, "raw.ndx"), 2);
    INDEXOBJECT *plain = OpenIndexForSelect(r, "raw.ndx");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->compare_kind, kCompareText);
    EXPECT_EQ(OpenIndexForSelectStrict(r, "raw.ndx"), nullptr);
    EXPECT_TRUE(Saw("Index is not valid for this field type."));
}

TEST_F(OpenIndexTest, AKeyListWiderThanTheStoredKeyIsRefused)
{
    std::string bytes = Bytes("index/cust.ndx");
    PutLe(bytes, 72, 2, 5);  // NAME needs 11
    home.write("narrow.ndx", bytes);
    EXPECT_EQ(OpenIndex(table, "narrow.ndx"), nullptr);
    EXPECT_TRUE(Saw("Index has Invalid Key Length"));
    EXPECT_EQ(table->indexes, nullptr);
}

TEST_F(OpenIndexTest, SelectOpenRefusesAnEmptyTable)
{
    TABLEOBJECT *empty = MakeTable("empty.dbf", {{"NAME", 'C', 10}}, {});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(OpenIndexForSelect(empty, "index/cust.ndx"), nullptr);
    EXPECT_TRUE(SawTitled("empty.dbf", "OpenIndex: No Record Found"));
}

TEST_F(OpenIndexTest, MissingFileIsReportedUnderItsName)
{
    EXPECT_EQ(OpenIndex(table, "nothere.ndx"), nullptr);
    EXPECT_TRUE(SawTitled("nothere.ndx", "OpenIndex: cant open file"));
}

TEST_F(OpenIndexTest, ClosingMovesTheCurrentIndexToANeighbour)
{
    INDEXOBJECT *a = OpenIndex(table, "index/cust.ndx");
    INDEXOBJECT *b = OpenIndex(table, "index/city.ndx");
    INDEXOBJECT *c = OpenIndex(table, "index/sum.ndx");
    ASSERT_TRUE(a && b && c);
    obj->dot_index = b;
    INDEXOBJECT *middle = b;
    EXPECT_TRUE(CloseIndex(table, &middle));
    EXPECT_EQ(middle, nullptr);
    EXPECT_EQ(obj->dot_index, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);

    INDEXOBJECT *head = a;
    EXPECT_TRUE(CloseIndex(table, &head));
    EXPECT_EQ(table->indexes, c);
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(obj->dot_index, c);

    INDEXOBJECT *none = nullptr;
    EXPECT_TRUE(CloseIndex(table, &none));
    EXPECT_TRUE(CloseIndexByName(table, "no-such.ndx"));
    EXPECT_TRUE(CloseIndexByName(table, "SUM.NDX"));
    EXPECT_EQ(table->indexes, nullptr);
    EXPECT_EQ(obj->dot_index, nullptr);
}

TEST_F(OpenIndexTest, ClosingTheTableClosesItsIndexFiles)
{
    int before = QRV_DataFileOpenCount() - QRV_DataFileCloseCount();
    int kept = KeptIndexFileCount();
    ASSERT_NE(OpenIndex(table, "index/cust.ndx"), nullptr);
    ASSERT_NE(OpenIndex(table, "index/city.ndx"), nullptr);
    EXPECT_EQ(QRV_DataFileOpenCount() - QRV_DataFileCloseCount(), before + 2);
    tables.erase(std::find(tables.begin(), tables.end(), table));
    EXPECT_TRUE(CloseDf(table));
    // Their streams stay with the process for the next opening, until it
    // lets go of them.
    EXPECT_EQ(QRV_DataFileOpenCount() - QRV_DataFileCloseCount(), before + 1);
    EXPECT_EQ(KeptIndexFileCount(), kept + 2);
    ForgetKeptIndexFiles();
    EXPECT_EQ(QRV_DataFileOpenCount() - QRV_DataFileCloseCount(), before - 1 - kept);
}

TEST_F(OpenIndexTest, IndexDirectoryIsTheThreadDirectoryForABareName)
{
    ASSERT_EQ(Build(table, {"NAME"}, "bare.ndx"), 3);
    INDEXOBJECT *ix = OpenIndex(table, "bare.ndx");
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(std::string(ix->directory), CwdGetDir(nullptr, 0));
}

TEST_F(OpenIndexTest, SwitchesSetTheTableFlags)
{
    IndexUpkeepOffAll(inst);
    IndexRebuildOff(table);
    EXPECT_EQ(table->index_upkeep, 0);
    EXPECT_EQ(table->index_rebuild, 0);
    IndexUpkeepOn(table);
    IndexRebuildOnAll(inst);
    EXPECT_EQ(table->index_upkeep, 1);
    EXPECT_EQ(table->index_rebuild, 1);
}

} // namespace

// An opening builds the index again only when the table's file was changed
// after the index, to the nanosecond: after the index's file and after the
// time its header says its keys were kept current through (key work stored
// through the file's mapping leaves the file's own time behind). Equal times
// and a later index leave the file as it is. A rebuild counts a change in
// the header's first field.
TEST_F(OpenIndexTest, AnOpeningRebuildsOnlyAnIndexOlderThanItsTable)
{
    namespace fs = std::filesystem;
    using std::chrono::hours;
    using std::chrono::nanoseconds;
    CloseAllIndexes(table);
    const fs::path table_path = fs::path(home.path()) / "cust.dbf";
    const fs::path index_path = fs::path(home.path()) / "index" / "cust.ndx";
    const fs::file_time_type base = fs::last_write_time(table_path) - hours(2);
    constexpr int64_t kNone = INT64_MIN;
    const struct {
        const char *what;
        nanoseconds index_after_table;
        int64_t kept_after_table;  // ns; kNone: no time in the header
        bool rebuilt;
    } cases[] = {
        {"an hour older", -hours(1), kNone, true},
        {"a nanosecond older", -nanoseconds(1), kNone, true},
        {"as old", nanoseconds(0), kNone, false},
        {"a nanosecond newer", nanoseconds(1), kNone, false},
        {"older, kept current through the table's time", -hours(1), 0, false},
        {"older, kept current a nanosecond past it", -hours(1), 1, false},
        {"older, kept current through a nanosecond before it", -hours(1), -1, true},
        {"older, kept current through a time whose check fails", -hours(1), -2, true},
        {"older, kept current through a time still to come", -hours(1), 3'600'000'000'000'000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::last_write_time(table_path, base);
        fs::last_write_time(index_path, base + c.index_after_table);
        int64_t table_ns = 0;
        ASSERT_TRUE(QRV_FileModifiedNs(table_path.c_str(), &table_ns));
        SetIndexKeptCurrentThrough(index_path, c.kept_after_table == kNone ? 0
                                               : c.kept_after_table == -2 ? table_ns + 1
                                                                          : table_ns + c.kept_after_table);
        if (c.kept_after_table == -2) {
            // The time's own bytes, with a check that is not its own.
            uint8_t head[kHeaderChangingBytes] = {};
            SetIdxKeptCurrentThrough(head, table_ns + 1);
            const uint8_t wrong[2] = {static_cast<uint8_t>(head[kIhKeptCurrentCheck] ^ 1), head[kIhKeptCurrentCheck + 1]};
            FILE *f = std::fopen(index_path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fseek(f, kIhKeptCurrentCheck, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(wrong, 1, 2, f), 2u);
            std::fclose(f);
        }
        fs::last_write_time(index_path, base + c.index_after_table);
        uint64_t count = Le(Bytes("index/cust.ndx"), 0, 8);
        INDEXOBJECT *ix = OpenIndex(table, "index/cust.ndx");
        ASSERT_NE(ix, nullptr);
        EXPECT_EQ(Le(Bytes("index/cust.ndx"), 0, 8) != count, c.rebuilt);
        EXPECT_EQ(ix->KeyCount(), 3);
        CloseIndex(table, &ix);
    }
}

// A process killed in an opening's rebuild, before or right after the file
// was emptied, leaves a file the next opening reads and builds again: emptied
// before its header was written, it had no header, could not be opened, and
// its keys answered nothing until a REINDEX.
TEST_F(OpenIndexTest, ARebuildKilledAsItEmptiesTheFileIsDoneByTheNextOpening)
{
    namespace fs = std::filesystem;
    CloseAllIndexes(table);
    const fs::path table_path = fs::path(home.path()) / "cust.dbf";
    const fs::path index_path = fs::path(home.path()) / "index" / "cust.ndx";
    for (const char *stage : {"index-emptying", "index-emptied"}) {
        SCOPED_TRACE(stage);
        MakeIndexOlderThanItsTable(index_path, table_path);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            setenv("CORVADB_CRASH_AT", stage, 1);
            OpenIndex(table, "index/cust.ndx");
            _exit(3);  // the stage was never reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
        EXPECT_GE(fs::file_size(index_path), static_cast<uintmax_t>(kRootOffset));

        INDEXOBJECT *ix = OpenIndex(table, "index/cust.ndx");
        ASSERT_NE(ix, nullptr);
        EXPECT_EQ(ix->KeyCount(), 3);
        EXPECT_EQ(SeekKeyEqual(ix, "carl"), 3);
        CloseIndex(table, &ix);
    }
}

// Key work locks the index file through what the opening learnt of it (the
// identity of the file under its stream, which every stream of the file
// meets in): a hold of the same file through another stream of this process,
// by another thread, still keeps it waiting until that hold ends.
TEST_F(OpenIndexTest, KeyWorkWaitsForAnotherStreamsHoldOfTheIndexFile)
{
    INDEXOBJECT *ix = OpenIndex(table, "index/cust.ndx");
    ASSERT_NE(ix, nullptr);
    ASSERT_EQ(ix->file_known, 1);
    struct stat st;
    ASSERT_EQ(stat(home.sub("index/cust.ndx").c_str(), &st), 0);
    EXPECT_EQ(ix->file_device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(ix->file_inode, static_cast<uint64_t>(st.st_ino));
    std::atomic<int> step{0};
    std::thread holder([&] {
        CwdChangeDir(home.path().c_str());
        FILE *other = QRV_OpenDataFile("INDEX/CUST.NDX", QRV_O_RDWR | QRV_O_BINARY, 0);
        bool held = other != nullptr && QRV_LockFileExclusive(other, true) == 0;
        step = held ? 1 : -1;
        while (held && step.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (held)
            QRV_LockFileExclusive(other, false);
        QRV_CloseFile(other);
    });
    while (step.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(step.load(), 1);
    std::atomic<bool> added{false};
    std::thread writer([&] {
        CwdChangeDir(home.path().c_str());
        ASSERT_EQ(SetRecordField(table->records, "NAME", "dora"), 1);
        ASSERT_EQ(SetRecordField(table->records, "CITY", "lima"), 1);
        IndexUpkeepOff(table);
        ASSERT_EQ(AddCurrentRecord(table), 1);
        IndexUpkeepOn(table);
        INDEXOBJECT *current = ix;
        added = AddKey(table, &current, table->RecordCount());
        step = 3;
    });
    for (int i = 0; i < 30 && step.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(step.load(), 3) << "key work went on while another stream held the index file";
    step = 2;
    holder.join();
    writer.join();
    EXPECT_TRUE(added.load());
    ASSERT_TRUE(RewindIndex(table, ix));
    EXPECT_EQ(SeekKeyEqual(ix, "dora"), 4);
}

// An opening that looked at the file just before another session's key work
// grew it (a page appended, the header naming the new end) finds the file
// consistent once it holds it, and opens it.
TEST_F(OpenIndexTest, AnOpeningAcceptsAFileGrownWhileItWaitedForTheLock)
{
    CloseAllIndexes(table);
    std::atomic<int> step{0};
    FILE *other = QRV_OpenDataFile("index/cust.ndx", QRV_O_RDWR | QRV_O_BINARY, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(QRV_LockFileExclusive(other, true), 0);
    INDEXOBJECT *opened = nullptr;
    std::thread opener([&] {
        CwdChangeDir(home.path().c_str());
        opened = OpenIndex(table, "index/cust.ndx");
        step = 1;
    });
    for (int i = 0; i < 30 && step.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(step.load(), 0) << "the opening went on while the file was held";
    std::string header = Bytes("index/cust.ndx").substr(0, 96);
    uint64_t end = Le(header, 16, 8);
    PutLe(header, 0, 8, Le(header, 0, 8) + 1);
    PutLe(header, 16, 8, end + 16384);
    const std::string page(16384, '\0');
    ASSERT_EQ(QRV_WriteAt(other, static_cast<int64_t>(end), page.data(), 16384), 16384);
    ASSERT_EQ(QRV_WriteAt(other, int64_t{0}, header.data(), 96), 96);
    ASSERT_EQ(QRV_LockFileExclusive(other, false), 0);
    opener.join();
    QRV_CloseFile(other);
    EXPECT_FALSE(SawTitled("", "Index has Invalid End of File pointer"));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->EndOfFile(), static_cast<int64_t>(end) + 16384);
    EXPECT_EQ(opened->KeyCount(), 3);
}

// A process that has kept no index file yet, forking while another thread
// looks among the kept ones: every child looks too, never waiting on the
// list the thread held at the fork. (CTest runs the test alone in its
// process, where nothing was kept before.)
TEST(KeptIndexFilesAcrossFork, AChildForkedWhileAnotherThreadLooksForAKeptFileLooksItself)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    std::atomic<int> looks{0};
    const ForkedChildren seen = ForkChildrenBesideBusyThread(
        [&] {
            QRV_StreamFacts facts{};
            TakeKeptIndexFile("index/none_kept", &facts);
            looks.fetch_add(1, std::memory_order_relaxed);
        },
        60, 5000, [](int) {
            QRV_StreamFacts facts{};
            return TakeKeptIndexFile("index/none_kept", &facts) == nullptr;
        });
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
}
