// An index found older than its table is built again by its opening; a build
// that cannot finish must never leave an index that answers, and a close
// whose own writes of the table record no change of a record must not leave
// its indexes older than the table.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/dates.h"
#include "index/index_file.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include "index_fixture.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "index_age.h"

namespace {

namespace fs = std::filesystem;

class IndexCurrencyTest : public IndexTest {
protected:
    // people.dbf of count records n0000, n0001, ... and names.ndx over NAME,
    // built and closed.
    TABLEOBJECT *Names(int count)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "n%04d", i);
            names.push_back(name);
        }
        TABLEOBJECT *t = MakeNames(names);
        EXPECT_NE(t, nullptr);
        if (t != nullptr) {
            EXPECT_EQ(Build(t, {"NAME"}, "names.ndx"), count);
        }
        return t;
    }

    // Both files' times set back by an hour: the index is then as old as its
    // table, or older (as a change of the table that did not reach the keys
    // leaves it).
    void SetTimes(bool index_older)
    {
        const fs::path table_path = fs::path(home.path()) / "people.dbf";
        const fs::path index_path = fs::path(home.path()) / "names.ndx";
        const fs::file_time_type base = fs::last_write_time(table_path) - std::chrono::hours(1);
        fs::last_write_time(table_path, base);
        if (index_older)
            MakeIndexOlderThanItsTable(index_path, table_path);
        else
            fs::last_write_time(index_path, base);
    }

    int64_t KeyCountOnFile() { return static_cast<int64_t>(Le(Bytes("names.ndx"), kIhKeyCount, 8)); }
    uint64_t ChangeCountOnFile() { return Le(Bytes("names.ndx"), kIhChangeCount, 8); }

    // The record the index finds under the value, 0 for none.
    static int64_t Find(TABLEOBJECT *t, INDEXOBJECT *index, const char *value)
    {
        return RewindIndex(t, index) ? SeekKeyEqual(index, value) : -1;
    }
};

// The ways the session's dump directory, where the build sorts, can be out
// of reach.
struct DumpCase {
    const char *what;
    void (*spoil)(TempHome &home);
};
const DumpCase kNoDump[] = {
    {"the user's directory is missing", [](TempHome &home) { fs::remove_all(home.sub("user/tester")); }},
    {"the dump directory is a file",
     [](TempHome &home) {
         fs::remove_all(home.sub("user/tester/dump"));
         home.write("user/tester/dump", "not a directory");
     }},
};

void Restore(TempHome &home)
{
    fs::remove_all(home.sub("user/tester"));
    home.mkdir("user/tester/dump");
}

// An opening that finds the index older than its table and cannot build it
// fails; the file keeps the mark of an unfinished build, and once the build
// can run the next opening makes the index whole.
TEST_F(IndexCurrencyTest, AnOpeningWhoseRebuildFailsFailsAndTheNextBuildsTheIndex)
{
    TABLEOBJECT *t = Names(1240);
    ASSERT_NE(t, nullptr);
    for (const DumpCase &c : kNoDump) {
        SCOPED_TRACE(c.what);
        SetTimes(true);
        c.spoil(home);
        CapturedMessages().clear();
        INDEXOBJECT *ix = OpenIndex(t, "names.ndx");
        EXPECT_EQ(ix, nullptr);
        EXPECT_EQ(t->indexes, nullptr);
        EXPECT_TRUE(Saw("Can't open temporary file."));
        if (ix != nullptr) {
            EXPECT_NE(Find(t, ix, "n0700"), 0) << "an index that finds nothing";
            CloseIndex(t, &ix);
        }
        EXPECT_EQ(KeyCountOnFile(), kUnfinishedKeyCount);
        // Another opening meanwhile fails too: the mark says unfinished
        // whatever the files' times.
        SetTimes(false);
        EXPECT_EQ(OpenIndex(t, "names.ndx"), nullptr);

        Restore(home);
        ix = OpenIndex(t, "names.ndx");
        ASSERT_NE(ix, nullptr);
        EXPECT_EQ(ix->KeyCount(), 1240);
        EXPECT_EQ(Find(t, ix, "n0700"), 701);
        EXPECT_EQ(Find(t, ix, "n1239"), 1240);
        CloseIndex(t, &ix);
    }
}

// The same for a rebuild asked of an open index: it gives no index back
// (and the table no longer lists it) instead of an empty one.
TEST_F(IndexCurrencyTest, ARebuildThatFailsClosesTheIndex)
{
    TABLEOBJECT *t = Names(300);
    ASSERT_NE(t, nullptr);
    for (const DumpCase &c : kNoDump) {
        SCOPED_TRACE(c.what);
        INDEXOBJECT *ix = OpenIndex(t, "names.ndx");
        ASSERT_NE(ix, nullptr);
        c.spoil(home);
        INDEXOBJECT *held = ix;
        EXPECT_EQ(RebuildIndex(t, &held), nullptr);
        EXPECT_EQ(held, nullptr);
        EXPECT_EQ(t->indexes, nullptr);
        EXPECT_FALSE(RebuildIndexes(t) && t->indexes != nullptr);
        EXPECT_EQ(KeyCountOnFile(), kUnfinishedKeyCount);
        Restore(home);
        ix = OpenIndex(t, "names.ndx");
        ASSERT_NE(ix, nullptr);
        EXPECT_EQ(ix->KeyCount(), 300);
        EXPECT_EQ(Find(t, ix, "n0150"), 151);
        CloseIndex(t, &ix);
    }
}

// A build that finds no record to index is a finished, empty index.
TEST_F(IndexCurrencyTest, ARebuildWithNoRecordToIndexLeavesAFinishedEmptyIndex)
{
    TABLEOBJECT *t = MakeTable("people.dbf", {{"NAME", 'C', 10}}, {{"a"}, {"b"}}, "**");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "names.ndx"), 0);
    INDEXOBJECT *ix = OpenIndex(t, "names.ndx");
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(RebuildIndex(t, &ix), ix);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->KeyCount(), 0);
    EXPECT_EQ(KeyCountOnFile(), 0);
}

// Another process changes the table through its index and closes it; the
// close writes the table's header after the index's last write. However the
// clock falls between them (here: the files' times set back before the
// close, as when the close comes a clock tick after the key work), the index
// is not left older than its table, and the next opening reads it as it is.
TEST_F(IndexCurrencyTest, AnotherProcesssCloseLeavesTheIndexNotOlderThanItsTable)
{
    TABLEOBJECT *t = Names(1200);
    ASSERT_NE(t, nullptr);
    const struct {
        const char *what;
        const char *added;
        int appends;
        int deletes;
    } cases[] = {
        {"appends", "added1", 40, 0},
        {"deletes", "", 0, 3},
        {"appends and deletes", "added3", 40, 3},
    };
    int64_t records = 1200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TABLEOBJECT *other = OpenAsAnotherSession("people.dbf", "names.ndx");
            bool ok = other != nullptr;
            for (int i = 0; ok && i < c.appends; ++i)
                ok = SetRecordField(other->records, "NAME", c.added) == 1 && AddCurrentRecord(other) == 1;
            for (int i = 0; ok && i < c.deletes; ++i)
                ok = other->GoToEx(2 + i) != nullptr && DeleteRecord(other) == 1;
            // The last writes fall a clock tick before the close.
            if (ok)
                SetTimes(false);
            ok = ok && CloseDf(other);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        records += c.appends;

        EXPECT_LE(CompareFileTimes("people.dbf", "names.ndx"), 0);
        const uint64_t changes = ChangeCountOnFile();
        TABLEOBJECT *mine = OpenAsAnotherSession("people.dbf", "names.ndx");
        ASSERT_NE(mine, nullptr);
        tables.push_back(mine);
        EXPECT_EQ(ChangeCountOnFile(), changes) << "the opening built the index again";
        ASSERT_NE(mine->indexes, nullptr);
        EXPECT_EQ(Find(mine, mine->indexes, "n1100"), 1101);
        if (c.appends > 0) {
            EXPECT_EQ(Find(mine, mine->indexes, c.added), records - c.appends + 1);
        }
        if (c.deletes > 0) {
            EXPECT_EQ(Find(mine, mine->indexes, "n0001"), 0);
        }
        tables.pop_back();
        CloseDf(mine);
    }
}

} // namespace
