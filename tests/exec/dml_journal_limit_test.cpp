// A DELETE whose journal cannot grow any more part-way (the file-size limit
// of its process stops the journal's write, while every other file it writes
// stays below the limit): the records of the runs whose journal rows reached
// the file, marked before the journal stopped, are written back with the
// failed statement, the header counts none, and ROLLBACK finds every record
// as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "pending_files.h"
#include "select_fixture.h"
#include "store/open_table.h"
#include "store/record_change.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

class DmlJournalLimitTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    // Every record's state byte, and the header's deleted count.
    std::string States(const std::string &name, int32_t *deleted)
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        EXPECT_NE(t, nullptr);
        std::string out;
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            char *image = GetAbsRecordNoTranslation(t, n);
            out.push_back(image != nullptr ? image[0] : '?');
        }
        *deleted = t != nullptr ? t->DeletedCount() : -1;
        if (t != nullptr)
            CloseDf(t);
        return out;
    }

    uintmax_t LargestFile()
    {
        uintmax_t largest = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path()))
            if (entry.is_regular_file() && entry.file_size() > largest)
                largest = entry.file_size();
        return largest;
    }

    // Whether a journal file holds something pending (a session keeps its
    // journals, emptied, from one transaction to the next).
    bool AnyJournal()
    {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path()))
            if (entry.path().extension() == ".trn" && TransactionFilePending(entry.path()))
                return true;
        return false;
    }
};

TEST_F(DmlJournalLimitTest, ADeleteWhoseJournalStopsLeavesEveryRecordLive)
{
    ASSERT_NE(Exec("create table u (id long primary key, w char(200));"), 0) << Status();
    constexpr int kRecords = 1300;
    for (int i = 1; i <= kRecords; ++i)
        ASSERT_EQ(Exec("insert into u values (" + std::to_string(i) + ", 'w" + std::to_string(i) + "');"),
                  kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    int32_t deleted = -1;
    const std::string before = States("u", &deleted);
    ASSERT_EQ(before, std::string(kRecords, ' '));
    ASSERT_EQ(deleted, 0);

    // Every file there is may be written where it stands; the journal of
    // all the records' rows would grow past the limit.
    const rlim_t limit = static_cast<rlim_t>(LargestFile() + 8192);
    VELQUOR_OBJECT *other = NewObject();
    ASSERT_EQ(Exec(other, "login quorvane,tolvibe;"), 32) << Status(other);
    pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(Exec(other, "delete from u;") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the delete did not fail";

    EXPECT_EQ(States("u", &deleted), before);
    EXPECT_EQ(deleted, 0);

    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(States("u", &deleted), before);
    EXPECT_EQ(deleted, 0);
    EXPECT_FALSE(AnyJournal());
}

// The widest tables CREATE TABLE accepts take rows like any other: the
// journal holds a record of the longest length after its own fields, so
// INSERT, UPDATE and ROLLBACK all work on them.
TEST_F(DmlJournalLimitTest, TheWidestTablesTakeRowsAndGiveThemBack)
{
    for (int width : {327594, 327595, 327611}) {
        SCOPED_TRACE(width);
        const std::string name = "x" + std::to_string(width % 100);
        ASSERT_NE(Exec("create table " + name + " (t text(" + std::to_string(width) + "));"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        ASSERT_EQ(Exec("insert into " + name + " values ('kept');"), kTypeInsert) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        ASSERT_EQ(Exec("insert into " + name + " values ('gone');"), kTypeInsert) << Status();
        ASSERT_NE(Exec("update " + name + " set t = 'changed' where t = 'kept';"), 0) << Status();
        EXPECT_EQ(Select("select t from " + name + ";"), (Rows{{"changed"}, {"gone"}}));
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
        EXPECT_EQ(Select("select t from " + name + ";"), (Rows{{"kept"}}));
        EXPECT_FALSE(AnyJournal());
    }
}

}  // namespace

// A table one byte wider than a record holds is refused for its length, not
// reported as a name in use, and leaves no table behind.
TEST_F(DmlJournalLimitTest, ATableWiderThanARecordHoldsIsRefusedForItsLength)
{
    for (const char *definition : {"(t text(327612))", "(a char(10), t text(327602))"}) {
        SCOPED_TRACE(definition);
        EXPECT_EQ(Exec(std::string("create table toowide ") + definition + ";"), 0);
        EXPECT_NE(Status().find("its record of 327613 bytes is longer than the 327612 a table holds"),
                  std::string::npos)
            << Status();
        EXPECT_EQ(Status().find("in use"), std::string::npos) << Status();
        EXPECT_NE(Exec("create table toowide (t text(327611));"), 0) << Status();
        ASSERT_NE(Exec("drop table toowide;"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}
