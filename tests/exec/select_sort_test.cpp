// GROUP BY (with column functions and HAVING), ORDER BY and DISTINCT over
// tables made through the record store: key order by the engine's rule
// (numbers by value, texts trimmed and case-folded), one direction for the
// whole ORDER BY list, aggregates that keep their row under ORDER BY and
// DISTINCT, empty inputs, rows held in the result table, two statement
// objects of one user grouping at the same time, and the clause messages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exec/result_rows.h"
#include "index/sort_file.h"
#include "rival_directories.h"
#include "select_fixture.h"

namespace {

struct Case {
    const char *text;
    Rows rows;
};

class SelectSortTest : public SampleTablesFixture {
protected:
    void SetUp() override
    {
        SampleTablesFixture::SetUp();
        // words: a text key with case and leading-blank variants, a number
        // key whose text order differs from its value order.
        MakeTable("words", {{"W", 'c', 8, 0}, {"N", 'n', 4, 0}},
                  {"alpha      1", " beta     10", "ALPHA      2", "gamma    100", "Beta       9"});
    }

    // Each text with its rows and status.
    void ExpectCases(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(Select(c.text), c.rows);
            EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
        }
    }
};

TEST_F(SelectSortTest, GroupByFoldsEachGroup)
{
    const std::vector<Case> cases = {
        {"select dno, count(*), sum(age) from emp group by dno;",
         {{"1", "2.000000000000", "58.000000000000"},
          {"2", "1.000000000000", "45.000000000000"},
          {"3", "1.000000000000", "52.000000000000"}}},
        // Texts group trimmed and case-folded; a plain column shows the last
        // row of its group.
        {"select w, sum(n), min(n), avg(n) from words group by w;",
         {{"ALPHA", "3.000000000000", "1.000000000000", "1.500000000000"},
          {"Beta", "19.000000000000", "9.000000000000", "9.500000000000"},
          {"gamma", "100.000000000000", "100.000000000000", "100.000000000000"}}},
        // HAVING filters rows before they are grouped; WHERE as ever.
        {"select dno, count(*) from emp group by dno having age > 30;",
         {{"1", "1.000000000000"}, {"2", "1.000000000000"}, {"3", "1.000000000000"}}},
        {"select dno, max(age) from emp where age < 50 group by dno;",
         {{"1", "31.000000000000"}, {"2", "45.000000000000"}}},
        {"select dno, max(age) m from emp group by dno order by dno desc;",
         {{"3", "52.000000000000"}, {"2", "45.000000000000"}, {"1", "31.000000000000"}}},
        {"select dno, max(age) m from emp group by dno order by m;",
         {{"1", "31.000000000000"}, {"2", "45.000000000000"}, {"3", "52.000000000000"}}},
        // Several keys, a qualified one, over a join; no column function at all.
        {"select dname, e.dno from emp e, dept group by dname, e.dno;", {{"sales", "1"}, {"sales", "2"},
                                                                        {"sales", "3"}, {"stock", "1"},
                                                                        {"stock", "2"}, {"stock", "3"}}},
        // COUNT(*) alone is counted per group, not read from the header.
        {"select count(*) from emp group by dno;", {{"2.000000000000"}, {"1.000000000000"}, {"1.000000000000"}}},
    };
    ExpectCases(cases);
}

TEST_F(SelectSortTest, OrderByNumbersByValueAndTextsFolded)
{
    const std::vector<Case> cases = {
        {"select w, n from words order by n;",
         {{"alpha", "1"}, {"ALPHA", "2"}, {"Beta", "9"}, {"beta", "10"}, {"gamma", "100"}}},
        {"select w, n from words order by n desc;",
         {{"gamma", "100"}, {"beta", "10"}, {"Beta", "9"}, {"ALPHA", "2"}, {"alpha", "1"}}},
        // Equal keys keep their scan order.
        {"select w from words order by w;", {{"alpha"}, {"ALPHA"}, {"beta"}, {"Beta"}, {"gamma"}}},
        {"select w from words order by w descending;", {{"gamma"}, {"beta"}, {"Beta"}, {"alpha"}, {"ALPHA"}}},
        // One direction for the whole list.
        {"select dno, name from emp order by dno, name;", {{"1", "ann"}, {"1", "cy"}, {"2", "bob"}, {"3", "dora"}}},
        {"select dno, name from emp order by dno, name desc;",
         {{"3", "dora"}, {"2", "bob"}, {"1", "cy"}, {"1", "ann"}}},
        {"select name who from emp where dno = 1 order by who desc;", {{"cy"}, {"ann"}}},
        {"select e.name from emp e order by e.name asc;", {{"ann"}, {"bob"}, {"cy"}, {"dora"}}},
    };
    ExpectCases(cases);
}

TEST_F(SelectSortTest, DistinctKeepsTheFirstOfEachValue)
{
    const std::vector<Case> cases = {
        {"select distinct dno from emp;", {{"1"}, {"2"}, {"3"}}},
        {"select distinct w from words;", {{"alpha"}, {"beta"}, {"gamma"}}},
        {"select unique dno from emp order by dno desc;", {{"3"}, {"2"}, {"1"}}},
        // Only plain fields decide; computed columns ride along.
        {"select distinct dno, age * 1 from emp where dno = 1;", {{"1", "31.000000000000"}}},
        {"select distinct dno from emp group by dno, name;", {{"1"}, {"2"}, {"3"}}},
    };
    ExpectCases(cases);
}

TEST_F(SelectSortTest, ColumnFunctionsKeepTheirRowUnderOrderByAndDistinct)
{
    const std::vector<Case> cases = {
        {"select count(*) n from emp order by n;", {{"4.000000000000"}}},
        {"select distinct count(*) from emp;", {{"4.000000000000"}}},
        {"select distinct sum(age), max(age) from emp where age > 40;", {{"97.000000000000", "52.000000000000"}}},
        {"select sum(x) s from empty order by s desc;", {{"0.000000000000"}}},
    };
    ExpectCases(cases);
}

TEST_F(SelectSortTest, EmptyInputsGiveNoRows)
{
    for (const char *text : {"select dno, count(*) from emp where age > 100 group by dno;",
                             "select x from empty order by x;", "select distinct x from empty;",
                             "select x, count(*) from empty group by x;"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), kTypeSelect) << Status();
        EXPECT_EQ(Status(), "0 Records retrieved");
        EXPECT_TRUE(Result().empty());
    }
}

// A generated table against the same orders and groups computed here: every
// row once, in key order; every group from all of its rows.
TEST_F(SelectSortTest, GeneratedTableAgreesWithDirectSortAndGroups)
{
    struct Row {
        int id;
        int v;
        std::string w;
    };
    std::mt19937 random(11);
    const char *const words[] = {"alpha", "Beta", "gamma", "DELTA", "eps", "ALPHA", "beta"};
    std::vector<Row> data;
    std::vector<std::string> records;
    for (int id = 1; id <= 300; ++id) {
        Row r{id, static_cast<int>(random() % 2001) - 1000, words[random() % 7]};
        char text[32];
        std::snprintf(text, sizeof text, "%4d%6d%-8s", r.id, r.v, r.w.c_str());
        records.push_back(text);
        data.push_back(r);
    }
    MakeTable("gen", {{"ID", 'n', 4, 0}, {"V", 'n', 6, 0}, {"W", 'c', 8, 0}}, records);

    std::vector<Row> byValue = data;
    std::stable_sort(byValue.begin(), byValue.end(), [](const Row &a, const Row &b) { return a.v > b.v; });
    Rows expected;
    for (const Row &r : byValue)
        expected.push_back({std::to_string(r.id), std::to_string(r.v)});
    EXPECT_EQ(Select("select id, v from gen order by v desc;"), expected);

    auto folded = [](std::string w) {
        std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return w;
    };
    std::map<std::string, std::pair<int, long>> groups;  // count, sum of v
    for (const Row &r : data) {
        auto &g = groups[folded(r.w)];
        ++g.first;
        g.second += r.v;
    }
    Rows grouped = Select("select w, count(*), sum(v) from gen group by w;");
    ASSERT_EQ(grouped.size(), groups.size());
    size_t i = 0;
    for (const auto &[word, g] : groups) {
        SCOPED_TRACE(word);
        EXPECT_EQ(folded(grouped[i][0]), word);
        EXPECT_EQ(grouped[i][1], std::to_string(g.first) + ".000000000000");
        EXPECT_EQ(grouped[i][2], std::to_string(g.second) + ".000000000000");
        ++i;
    }
}

// The sort orders references to the rows: the rows stay where the scan
// stored them (moving each row of a large result cost as much as the sort),
// and are read, swapped and appended to in the sorted order.
TEST_F(SelectSortTest, SortedRowsStayWhereTheScanStoredThem)
{
    EXPECT_EQ(Select("select w, n from words order by n desc;"),
              (Rows{{"gamma", "100"}, {"beta", "10"}, {"Beta", "9"}, {"ALPHA", "2"}, {"alpha", "1"}}));
    QUERYRESULT *query = obj_->CurrentQuery;
    ASSERT_NE(query, nullptr);
    ASSERT_NE(query->FirstChunk, nullptr);
    auto w = [query] { return std::string(query->RecList->value, 5); };
    // Each stored row is its state byte and W (8 characters) then N.
    EXPECT_EQ(std::string(query->FirstChunk->RowData + 1, 8), "alpha   ");
    ASSERT_NE(GetBottomRow(query), nullptr);
    EXPECT_EQ(w(), "alpha");
    ASSERT_EQ(SwapRow(query, 1, 5), 1);
    ASSERT_NE(GetTopRow(query), nullptr);
    EXPECT_EQ(w(), "alpha");
    ASSERT_NE(GetNextRow(query), nullptr);
    EXPECT_EQ(w(), " beta");
}

TEST_F(SelectSortTest, RowsHeldInTheResultTableAreSortedToo)
{
    // No memory for row chunks: the rows go to the result table.
    ForceRowChunkFailures(1000);
    Rows ordered = Select("select w, n from words order by n desc;");
    Rows distinct = Select("select distinct w from words;");
    Rows grouped = Select("select w, count(*) from words group by w order by w desc;");
    ForceRowChunkFailures(0);
    EXPECT_EQ(ordered, (Rows{{"gamma", "100"}, {"beta", "10"}, {"Beta", "9"}, {"ALPHA", "2"}, {"alpha", "1"}}));
    EXPECT_EQ(distinct, (Rows{{"alpha"}, {"beta"}, {"gamma"}}));
    EXPECT_EQ(grouped, (Rows{{"gamma", "1.000000000000"}, {"Beta", "2.000000000000"}, {"ALPHA", "2.000000000000"}}));
}

TEST_F(SelectSortTest, TwoStatementsOfOneUserGroupAtTheSameTime)
{
    // The first statement's grouped result stays open while the second
    // statement of the same user groups other rows; neither sees the other's.
    VELQUOR_OBJECT *other = NewObject();
    ASSERT_EQ(Exec("select dno, sum(age) from emp group by dno;"), kTypeSelect) << Status();
    ASSERT_EQ(Exec(other, "select w, sum(n) from words group by w order by w desc;"), kTypeSelect)
        << other->status_text;
    EXPECT_EQ(Result(), (Rows{{"1", "58.000000000000"}, {"2", "45.000000000000"}, {"3", "52.000000000000"}}));
    VELQUOR_OBJECT *mine = obj_;
    obj_ = other;
    EXPECT_EQ(Result(), (Rows{{"gamma", "100.000000000000"}, {"Beta", "19.000000000000"}, {"ALPHA", "3.000000000000"}}));
    obj_ = mine;
}

// Two processes of one user (a fork has the same instance addresses and name
// counter) grouping and sorting at once, their rows held in result tables in
// the user's one dump directory: each must read back its own rows.
TEST_F(SelectSortTest, TwoProcessesOfOneUserSortAtTheSameTime)
{
    std::vector<std::string> records;
    for (int id = 1; id <= 200; ++id) {
        char text[16];
        std::snprintf(text, sizeof text, "%4d%4d", id, (id * 37) % 11);
        records.push_back(text);
    }
    MakeTable("many", {{"ID", 'n', 4, 0}, {"G", 'n', 4, 0}}, records);
    const Rows ordered = Select("select id, g from many order by g desc;");
    const Rows grouped = Select("select g, count(*), sum(id) from many group by g;");
    ASSERT_EQ(ordered.size(), 200u);
    ASSERT_EQ(grouped.size(), 11u);

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Both run the same statements: any shared file shows as a wrong row or
    // a failure in one of them. Rows go to the result tables, not memory.
    auto run = [&](int rounds) {
        bool same = true;
        ForceRowChunkFailures(1 << 30);
        for (int k = 0; k < rounds && same; ++k) {
            same = Select("select id, g from many order by g desc;") == ordered &&
                   Select("select g, count(*), sum(id) from many group by g;") == grouped;
        }
        ForceRowChunkFailures(0);
        return same;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        char byte = 0;
        bool started = read(go[0], &byte, 1) == 1;
        _exit(started && run(20) && !testing::Test::HasFailure() ? 0 : 1);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_TRUE(run(20));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The user's first sort that leaves memory, at the moment another process of
// the same user makes the user's dump directory: the rows still come, in
// order.
TEST_F(SelectSortTest, FirstSpillWhileAnotherProcessMakesTheDumpDirectory)
{
    const char *const text = "select w, n from words order by n desc;";
    const Rows inMemory = Select(text);
    ASSERT_EQ(inMemory.size(), 5u);
    ForceRowChunkFailures(1 << 30);
    Rows spilled;
    int made = 0;
    {
        RivalDirectories rival("/dump");
        spilled = Select(text);
        made = rival.Made();
    }
    ForceRowChunkFailures(0);
    EXPECT_GT(made, 0);
    EXPECT_EQ(spilled, inMemory) << Status();
}

// A budget of a few rows sends every sort through sorted runs in a work
// file; the merged rows must be those the in-memory sort gives, in the same
// order (equal keys in their input order), rows held in memory or in the
// result table alike, and the work file must be gone afterwards.
TEST_F(SelectSortTest, MergedRunsGiveTheInMemoryOrder)
{
    std::mt19937 random(5);
    const char *const words[] = {"alpha", "Beta", "gamma", "DELTA", "eps", "ALPHA", "beta"};
    std::vector<std::string> records;
    for (int id = 1; id <= 250; ++id) {
        char text[32];
        std::snprintf(text, sizeof text, "%4d%4d%-8s", id, static_cast<int>(random() % 9), words[random() % 7]);
        records.push_back(text);
    }
    MakeTable("gen", {{"ID", 'n', 4, 0}, {"V", 'n', 4, 0}, {"W", 'c', 8, 0}}, records);
    const char *const texts[] = {
        "select id, v, w from gen order by v desc;",
        "select id, w from gen order by w;",
        "select distinct w from gen;",
        "select distinct v, w from gen order by w desc;",
        "select w, count(*), sum(id) from gen group by w order by w desc;",
        // A plain column shows the last row of its group: the scan's order
        // must survive the merge.
        "select v, id, w, count(*), min(id) from gen group by v;",
    };
    for (int held : {0, 1}) {
        ForceRowChunkFailures(held ? 1 << 30 : 0);
        for (const char *text : texts) {
            SCOPED_TRACE(std::string(text) + (held ? " (result table)" : " (memory)"));
            SetSortMemory(0);
            Rows inMemory = Select(text);
            SetSortMemory(64);
            Rows merged = Select(text);
            SetSortMemory(0);
            EXPECT_FALSE(inMemory.empty());
            EXPECT_EQ(merged, inMemory);
        }
    }
    ForceRowChunkFailures(0);
    // Stable: equal keys keep the scan's order.
    SetSortMemory(64);
    Rows byValue = Select("select v, id from gen order by v;");
    SetSortMemory(0);
    ASSERT_EQ(byValue.size(), 250u);
    for (size_t i = 1; i < byValue.size(); ++i) {
        if (byValue[i - 1][0] == byValue[i][0]) {
            EXPECT_LT(std::stoi(byValue[i - 1][1]), std::stoi(byValue[i][1])) << i;
        }
    }
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path()))
        EXPECT_NE(entry.path().extension(), ".srt") << entry.path();
}

TEST_F(SelectSortTest, ClauseRefusalsWithTheirMessages)
{
    struct Refusal {
        const char *text;
        const char *message;
    };
    const Refusal cases[] = {
        {"select name from emp group name;", "Missing Keyword: 'BY'."},
        {"select name from emp order name;", "Missing Keyword: 'BY'."},
        {"select name from emp group by 7;", "Invalid group by item: '7'"},
        {"select name from emp order by 7;", "Invalid order by item."},
        {"select dno from emp group by nosuch;", "Field 'nosuch' not found."},
        {"select name from emp, dept group by dno;", "Field 'dno' found in more than one table."},
        {"select name from emp group by x.name;", "Table 'x' not found in groupby statement."},
        {"select name from emp order by x.name;", "Table 'x' not found in orderby statement."},
        {"select name from emp order by age;", "Field 'age' must be in the select list"},
        {"select age + 1 from emp order by age;", "Field 'age' must be in the select list"},
        {"select name from emp group by name having nosuch > 1;", "Field 'nosuch' not found"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Failure(c.text), c.message);
    }
    // HAVING without GROUP BY and a direction inside the ORDER BY list are
    // not where the statement may end.
    for (const char *text : {"select name from emp having age > 1;", "select name from emp order by name desc, age;"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), 0);
        EXPECT_EQ(obj_->CurrentQuery, nullptr);
    }
}

}  // namespace
