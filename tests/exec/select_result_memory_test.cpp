// The rows of a SELECT stay in memory: no result file is made for them
// unless they outgrow the memory bound or a reader needs them as a file (a
// view, a derived table, a cursor), and none is left behind either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exec/result_rows.h"
#include "security/lock_table.h"
#include "select_fixture.h"

namespace {

std::string g_home;
int g_rows_seen = 0;
int g_most_files_seen = 0;

// Result files anywhere below the home's user directories.
int ResultFiles()
{
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(g_home, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->path().filename().string().rfind("qrv_", 0) == 0)
            ++n;
    }
    return n;
}

// Looks at the home while the rows are handed out.
int WatchFiles(VELQUOR_OBJECT *)
{
    ++g_rows_seen;
    g_most_files_seen = std::max(g_most_files_seen, ResultFiles());
    return 1;
}

class SelectResultMemoryTest : public SampleTablesFixture {
protected:
    void SetUp() override
    {
        SampleTablesFixture::SetUp();
        g_home = home_.path();
        g_rows_seen = 0;
        g_most_files_seen = 0;
    }
    void TearDown() override
    {
        SetResultRowMemory(0);
        SampleTablesFixture::TearDown();
    }

    // Runs text with the watching callback; the rows read back afterwards.
    Rows Watched(const std::string &text)
    {
        g_rows_seen = 0;
        g_most_files_seen = 0;
        inst_->row_callback = WatchFiles;
        Rows rows = Select(text);
        inst_->row_callback = nullptr;
        return rows;
    }
};

TEST_F(SelectResultMemoryTest, RowsStayInMemoryAndNoResultFileIsLeft)
{
    ASSERT_NE(Exec("create view young as select name, age from emp where age < 40;"), 0) << Status();
    struct Case {
        const char *text;
        Rows rows;
        bool fileWhileRead;  // a reader of the rows needs them as a file
    };
    const std::vector<Case> cases = {
        {"select name from emp where dno = 1;", {{"ann"}, {"cy"}}, false},
        {"select name, age from emp order by age desc;",
         {{"dora", "52"}, {"bob", "45"}, {"ann", "31"}, {"cy", "27"}},
         false},
        {"select dno, count(*) from emp group by dno;",
         {{"1", "2.000000000000"}, {"2", "1.000000000000"}, {"3", "1.000000000000"}},
         false},
        {"select distinct dno from emp;", {{"1"}, {"2"}, {"3"}}, false},
        {"select name from emp where dno in ((select dno from dept where dname = 'stock'));", {{"bob"}}, false},
        {"select name from emp where age > (select min(age) from emp where dno = 1) and dno = 1;", {{"ann"}}, false},
        {"select x.name from (select name, dno from emp where dno = 1) x;", {{"ann"}, {"cy"}}, true},
        {"select dno from emp union select dno from dept;", {{"1"}, {"2"}, {"1"}, {"3"}}, false},
        {"select dname, name from emp, dept where emp.dno = dept.dno and age > 40;", {{"stock", "bob"}}, false},
        {"select name, age from young order by age;", {{"cy", "27"}, {"ann", "31"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Watched(c.text), c.rows) << Status();
        EXPECT_EQ(g_rows_seen, static_cast<int>(c.rows.size()));
        if (!c.fileWhileRead) {
            EXPECT_EQ(g_most_files_seen, 0);
        }
        // The result the host still holds has no file behind it ...
        ASSERT_NE(obj_->CurrentQuery, nullptr);
        if (!c.fileWhileRead) {
            EXPECT_EQ(obj_->CurrentQuery->Result, nullptr);
        }
        // ... and no statement leaves one.
        ASSERT_EQ(Exec("select dname from dept;"), kTypeSelect) << Status();
        EXPECT_EQ(ResultFiles(), 0);
    }
}

TEST_F(SelectResultMemoryTest, RowsPastTheMemoryBoundGoOnInAFileAndComeBackWhole)
{
    // 206-byte rows: one chunk of memory rows holds 1590 of them.
    constexpr int kRecords = 4000;
    std::vector<std::string> records;
    std::vector<std::string> names;
    for (int i = 1; i <= kRecords; ++i) {
        std::string name = "name" + std::to_string(i);
        names.push_back(name);
        std::string n = std::to_string(i);
        records.push_back(name + std::string(200 - name.size(), ' ') + std::string(6 - n.size(), ' ') + n);
    }
    MakeTable("big", {{"NAME", 'c', 200, 0}, {"N", 'n', 6, 0}}, records);
    SetResultRowMemory(1);  // no chunk past the first

    struct Case {
        const char *text;
        bool descending;
    };
    for (const Case &c : {Case{"select name, n from big;", false}, Case{"select name, n from big order by n desc;", true},
                          Case{"select name, n from big where n > 0 order by name, n;", false}}) {
        SCOPED_TRACE(c.text);
        Rows rows = Watched(c.text);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kRecords)) << Status();
        EXPECT_EQ(g_rows_seen, kRecords);
        EXPECT_GE(g_most_files_seen, 1);
        std::vector<std::string> expected = names;
        if (std::string(c.text).find("order by name") != std::string::npos)
            std::sort(expected.begin(), expected.end());
        for (int i = 0; i < kRecords; ++i) {
            const std::string &name = expected[c.descending ? kRecords - 1 - i : i];
            ASSERT_EQ(rows[i], (std::vector<std::string>{name, name.substr(4)})) << "row " << i + 1;
        }
        ASSERT_EQ(Exec("select dname from dept;"), kTypeSelect) << Status();
        EXPECT_EQ(ResultFiles(), 0);
    }
    // A cursor made past the bound keeps every row in its file.
    ASSERT_NE(Exec("create cursor c as select name, n from big;"), 0) << Status();
    Enter(obj_);
    TABLEOBJECT *cursor = OpenTable(obj_, "user/quorvane/cursor/c");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->RecordCount(), kRecords);
    CloseDf(cursor);
}

TEST_F(SelectResultMemoryTest, ALockWrittenAfterTheLastSelectHoldsAtTheNext)
{
    // The lock rows read by these statements are kept ...
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"bob"}, {"cy"}, {"dora"}}));
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"bob"}, {"cy"}, {"dora"}}));
    // ... and give way to the rows another user writes and deletes.
    VELQUOR_OBJECT *olga = NewObject();
    CopyText(olga->user_name, sizeof olga->user_name, "olga");
    Enter(olga);
    LockEntry *locks = nullptr;
    ASSERT_EQ(WriteLockRow(olga, &locks, "table/emp", 2, 3, "readlock", "n"), 1);
    Enter(obj_);
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"dora"}}));
    Enter(olga);
    ASSERT_EQ(ReleaseLockRows(olga, &locks), 1);
    Enter(obj_);
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"bob"}, {"cy"}, {"dora"}}));
}

}  // namespace
