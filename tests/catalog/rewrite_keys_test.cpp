// The indexes of t agree with its records after an UPDATE of a later key
// field, after ALTER TABLE over deleted records, and after a start-up that
// finishes the index rebuilds a PACK left behind when it died.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "rewrite_fixture.h"
#include "store/table_restructure.h"

namespace {

uint64_t Le(const std::string &bytes, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The entries of a one-leaf index file as "record=field|field", the fields
// trimmed, sorted.
std::vector<std::string> LeafEntries(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    if (bytes.size() < 2 * static_cast<size_t>(kIndexPageSize))
        return out;
    size_t key_length = Le(bytes, 72, 2);
    size_t entry_length = key_length + kEntryTailSize;
    size_t leaf = static_cast<size_t>(Le(bytes, 8, 8));
    uint64_t count = Le(bytes, leaf + 8, 8);
    for (uint64_t i = 0; i < count; ++i) {
        size_t at = leaf + kNodeHeaderSize + i * entry_length;
        std::string key;
        for (size_t k = 0; k < key_length; ++k) {
            char c = bytes[at + k];
            key += c == '\0' ? '|' : c;
        }
        std::string fields;
        size_t from = 0;
        for (size_t bar = key.find('|'); bar != std::string::npos; from = bar + 1, bar = key.find('|', from)) {
            std::string part = key.substr(from, bar - from);
            part.erase(part.find_last_not_of(' ') + 1);
            part.erase(0, part.find_first_not_of(' '));
            fields += (fields.empty() ? "" : "|") + part;
        }
        out.push_back(std::to_string(Le(bytes, at + key_length, 8)) + "=" + fields);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// nq holds (n, q): an UPDATE of q alone changes the key the index holds.
TEST_F(RewriteTest, UpdateOfALaterKeyFieldChangesTheEntry)
{
    ASSERT_NE(Run("update t set q = 1 where id = 3;"), 0) << Status();
    ASSERT_NE(Run("update t set q = 9 where id = 4;"), 0) << Status();
    ASSERT_NE(Run("commit;"), 0) << Status();
    EXPECT_EQ(LeafEntries(home_.path() + "/" + Db("index/nq")),
              (std::vector<std::string>{"1=a|3", "2=b|2", "3=a|1", "4=c|9", "5=b|7", "6=d|2"}));
}

// The rewrite of ALTER TABLE keeps each record's deleted mark: what DELETE
// took away stays away, and the header counts it.
TEST_F(RewriteTest, AlterTableKeepsDeletedRecordsDeleted)
{
    DeleteRecords({2, 5});
    ASSERT_NE(Run("alter table t modify (n char(8));"), 0) << Status();
    EXPECT_EQ(Rows(), "1,a,3|3,a,3|4,c,1|6,d,2");
    TABLEOBJECT *t = OpenTable(obj(), "table/t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 6);
    EXPECT_EQ(t->DeletedCount(), 2);
    CloseDf(t);
    EXPECT_EQ(IndexProblems(), "");
}

// A PACK that died once the table was replaced leaves its index rebuilds to
// the next start, which runs them before anyone has logged in.
TEST_F(RewriteTest, TheNextStartRebuildsWhatADeadPackLeft)
{
    DeleteRecords({2, 5});
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv("CORVADB_CRASH_AT", "indexes", 1);
        Run("pack table t;");
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode) << status;
    ASSERT_TRUE(Exists("index/.t.rebuild"));

    UserSlot *next = CreateVelquorInstance();
    ASSERT_NE(next, nullptr);
    next->local_mode = 1;
    EXPECT_EQ(StartVelquor(next, home_.path().c_str(), nullptr, nullptr), next) << next->status_text;
    DeleteInstance(next);

    EXPECT_FALSE(Exists("index/.t.rebuild"));
    EXPECT_EQ(Keys("index/nq"), 4);
    EXPECT_EQ(IndexProblems(), "");
}

}  // namespace
