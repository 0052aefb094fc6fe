// Conditions on sub-selects over mixed values: IN, NOT IN, ALL and the
// comparison with a one-value sub-select, over numbers with duplicates, zero,
// negatives and decimals, texts of mixed case padded with blanks (some with
// leading blanks), digits kept as text, and sub-selects without rows. Each
// statement runs with and without indexes on the compared fields, and with
// the sub-select's values looked up and with its rows walked for every outer
// row (the plain_scans switch): the rows, their order and the messages must
// be the same, and where SQLite means the same, the rows agree with SQLite's.
// The SQLite tables hold the values as this engine compares them: texts
// trimmed (blanks around a value do not count here) and compared without
// regard to case.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/instance.h"
#include "exec/query_result.h"
#include "index_layouts.h"
#include "select_fixture.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sqlite_rows.h"

namespace {

struct DiffCase {
    const char *ours;
    const char *theirs;  // SQLite's spelling; nullptr: no counterpart there
};

class SubSelectDiffTest : public SelectFixture, public ::testing::WithParamInterface<IndexLayout> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        Load();
        for (const std::string &text : IndexStatements(GetParam(), {{"o_num", "o", "num", "id"},
                                                                    {"o_name", "o", "name", "id"},
                                                                    {"o_code", "o", "code", "id"},
                                                                    {"s_k", "s", "k", "grp"},
                                                                    {"s_word", "s", "word", "grp"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
    void TearDown() override
    {
        obj_->slot->plain_scans = 0;
        sqlite3_close(db_);
        SelectFixture::TearDown();
    }

    void Sql(const std::string &text)
    {
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    static std::string Trimmed(const std::string &v)
    {
        size_t a = v.find_first_not_of(' ');
        return a == std::string::npos ? "" : v.substr(a, v.find_last_not_of(' ') - a + 1);
    }

    // o (outer, 60 rows) and s (sub-select, 40 rows).
    void Load()
    {
        const char *const names[] = {"Bolt", "bolt", "  BOLT", "nut", "Nut", "washer", "", "7", "07", "x y", "Rivet"};
        const char *const codes[] = {"7", "07", "7.0", "12", "-3", "", "0012", "a7"};
        std::vector<std::string> records;
        Sql("create table o (id integer, num real, name text collate nocase, code text, grp integer);");
        for (int i = 1; i <= 60; ++i) {
            const double num = ((i * 7) % 23 - 5) * 0.5;
            const char *name = names[(i * 5) % 11];
            const char *code = codes[(i * 3) % 8];
            const int grp = i % 5 + 1;
            char text[64];
            std::snprintf(text, sizeof text, "%3d%6.2f%-8s%-6s%2d", i, num, name, code, grp);
            records.push_back(text);
            char row[160];
            std::snprintf(row, sizeof row, "insert into o values (%d, %.2f, '%s', '%s', %d);", i, num,
                          Trimmed(name).c_str(), code, grp);
            Sql(row);
        }
        MakeTable("o", {{"ID", 'n', 3, 0}, {"NUM", 'n', 6, 2}, {"NAME", 'c', 8, 0}, {"CODE", 'c', 6, 0},
                        {"GRP", 'n', 2, 0}},
                  records);

        const char *const words[] = {"BOLT", "nut ", " Washer", "rivet", "7", "x y", "pin", ""};
        records.clear();
        Sql("create table s (k real, word text collate nocase, code text, grp integer);");
        for (int i = 1; i <= 40; ++i) {
            // Duplicates and values the outer table does not hold (3.25, 9).
            const double k = i % 9 == 0 ? 3.25 : i % 13 == 0 ? 9 : ((i * 11) % 19 - 4) * 0.5;
            const char *word = words[(i * 3) % 8];
            const char *code = codes[(i * 5) % 8];
            const int grp = i % 4 + 1;  // 1..4: group 5 has no rows here
            char text[64];
            std::snprintf(text, sizeof text, "%6.2f%-8s%-6s%2d", k, word, code, grp);
            records.push_back(text);
            char row[160];
            std::snprintf(row, sizeof row, "insert into s values (%.2f, '%s', '%s', %d);", k, Trimmed(word).c_str(),
                          code, grp);
            Sql(row);
        }
        // grp 4 holds one value only, for = ALL.
        Sql("update s set k = 1.5 where grp = 4;");
        for (std::string &r : records)
            if (r.substr(20, 2) == " 4")
                r.replace(0, 6, "  1.50");
        MakeTable("s", {{"K", 'n', 6, 2}, {"WORD", 'c', 8, 0}, {"CODE", 'c', 6, 0}, {"GRP", 'n', 2, 0}}, records);
    }

    // The statement's rows, or its message after a failure.
    struct Outcome {
        int type = 0;
        Rows rows;
        std::string status;
    };
    Outcome Run(const std::string &text, bool plain)
    {
        obj_->slot->plain_scans = plain ? 1 : 0;
        Outcome out;
        out.type = Exec(text);
        out.status = Status();
        if (out.type != 0)
            out.rows = Result();
        obj_->slot->plain_scans = 0;
        return out;
    }

    sqlite3 *db_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(IndexLayouts, SubSelectDiffTest, ::testing::ValuesIn(kIndexLayouts), IndexLayoutName);

TEST_P(SubSelectDiffTest, LookedUpValuesAnswerAsTheWalkedRowsAndAsSqlite)
{
    const DiffCase cases[] = {
        // IN and NOT IN over numbers: duplicates, zero, negatives, decimals.
        {"select id, num from o where num in ((select k from s));",
         "select id, num from o where num in (select k from s);"},
        {"select id from o where num not in ((select k from s where grp = 2));",
         "select id from o where num not in (select k from s where grp = 2);"},
        {"select id from o where num in ((select k * 2 from s where grp < 3));",
         "select id from o where num in (select k * 2 from s where grp < 3);"},
        {"select id from o where num in ((select num from o where grp = 1)) and grp > 2;",
         "select id from o where num in (select num from o where grp = 1) and grp > 2;"},
        // Whole numbers each repeated many times; a zero made negative
        // (k * (0 - 1) of 0) beside the zeros of o.
        {"select id, grp from o where grp in ((select grp from s));",
         "select id, grp from o where grp in (select grp from s);"},
        {"select id from o where grp not in ((select grp + 1 from s where grp > 2));",
         "select id from o where grp not in (select grp + 1 from s where grp > 2);"},
        {"select id, num from o where num in ((select k * (0 - 1) from s));",
         "select id, num from o where num in (select k * (0 - 1) from s);"},
        {"select id from o where num not in ((select k * (0 - 1) from s where k <= 0));",
         "select id from o where num not in (select k * (0 - 1) from s where k <= 0);"},
        // Sub-selects without rows.
        {"select id from o where num in ((select k from s where grp = 5));",
         "select id from o where num in (select k from s where grp = 5);"},
        {"select id from o where name not in ((select word from s where grp = 5));",
         "select id from o where name not in (select word from s where grp = 5);"},
        // Texts: case, blanks around the value, blank values, digits as text.
        {"select id, name from o where name in ((select word from s));",
         "select id, name from o where name in (select word from s);"},
        {"select id from o where name not in ((select word from s where grp = 1));",
         "select id from o where name not in (select word from s where grp = 1);"},
        {"select id, code from o where code in ((select code from s where grp <> 3));",
         "select id, code from o where code in (select code from s where grp <> 3);"},
        // Beside other terms, under OR, inside GROUP BY.
        {"select id from o where num in ((select k from s where grp = 3)) or name = 'nut';",
         "select id from o where num in (select k from s where grp = 3) or name = 'nut';"},
        {"select id from o where num > 0 and name in ((select word from s where k < 2));",
         "select id from o where num > 0 and name in (select word from s where k < 2);"},
        {"select grp, count(*) from o where num not in ((select k from s)) group by grp;",
         "select grp, count(*) from o where num not in (select k from s) group by grp;"},
        // A sub-select that reads the outer record answers for that record.
        {"select id from o where num in ((select k from s where s.grp = o.grp));",
         "select id from o where num in (select k from s where s.grp = o.grp);"},
        {"select id from o where name not in ((select word from s where s.grp = o.grp));",
         "select id from o where name not in (select word from s where s.grp = o.grp);"},
        // ALL: every value stands in the relation; none at all is true.
        {"select id from o where num > ALL ((select k from s where grp = 4));",
         "select id from o where not exists (select 1 from s where grp = 4 and not (o.num > k));"},
        {"select id from o where num <= ALL ((select k from s where grp < 3));",
         "select id from o where not exists (select 1 from s where grp < 3 and not (o.num <= k));"},
        {"select id from o where num = ALL ((select k from s where grp = 4));",
         "select id from o where not exists (select 1 from s where grp = 4 and not (o.num = k));"},
        {"select id from o where num <> ALL ((select k from s where grp = 1));",
         "select id from o where not exists (select 1 from s where grp = 1 and not (o.num <> k));"},
        {"select id from o where num < ALL ((select k from s where grp = 5));",
         "select id from o where not exists (select 1 from s where grp = 5 and not (o.num < k));"},
        {"select id from o where name >= ALL ((select word from s where grp = 3));",
         "select id from o where not exists (select 1 from s where grp = 3 and not (o.name >= word));"},
        {"select id from o where name = ALL ((select word from s where word = 'bolt'));",
         "select id from o where not exists (select 1 from s where word = 'bolt' and not (o.name = word));"},
        // A comparison with a one-value sub-select.
        {"select id from o where num = (select max(k) from s where grp = 4);",
         "select id from o where num = (select max(k) from s where grp = 4);"},
        {"select id from o where num < (select min(k) from s where grp = 1) + 1;",
         "select id from o where num < (select min(k) from s where grp = 1) + 1;"},
        // No counterpart there: several elements beside a sub-select, a
        // sub-select of two items, a left value of its own.
        {"select id from o where num in (1.5, (select k from s where grp = 1), 2);", nullptr},
        {"select id from o where num in ((select k, grp from s where grp = 2));", nullptr},
        {"select id from o where code in ((select word from s), '12');", nullptr},
        {"select id from o where num >= ALL (1, (select k from s where grp = 4));", nullptr},
        // Type errors: the condition is not met, whichever way the values are read.
        {"select id from o where name in ((select k from s));", nullptr},
        {"select id from o where num not in ((select word from s));", nullptr},
        {"select id from o where num > ALL ((select code from s));", nullptr},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.ours);
        Outcome walked = Run(c.ours, true);
        Outcome looked = Run(c.ours, false);
        EXPECT_EQ(looked.type, walked.type) << looked.status << " / " << walked.status;
        EXPECT_EQ(looked.rows, walked.rows);
        if (looked.type == 0 || walked.type == 0) {
            EXPECT_EQ(looked.status, walked.status);
        }
        if (c.theirs != nullptr) {
            ASSERT_EQ(looked.type, kTypeSelect) << looked.status;
            std::string error;
            Rows theirs = SqliteRows(db_, c.theirs, &error);
            ASSERT_EQ(error, "");
            EXPECT_EQ(NormaliseRows(looked.rows, false), NormaliseRows(theirs, false));
        }
    }
}

// Sub-selects that read the outer record, with the equality on an indexed
// field of theirs (s.k, s.word in the indexed layouts) or on one without an
// index (s.grp, s.code), the outer column on either side; outer values the
// inner table lacks, blank texts, and aggregates over no rows (0 here: the
// SQLite spelling says so with coalesce).
TEST_P(SubSelectDiffTest, CorrelatedSubSelectsAnswerAsTheWalkedRowsAndAsSqlite)
{
    const DiffCase cases[] = {
        {"select id from o where (select count(*) from s where s.k = o.num) > 1;",
         "select id from o where (select count(*) from s where s.k = o.num) > 1;"},
        {"select id, num from o where (select count(*) from s where o.num = s.k and s.grp <> o.grp) = 0;",
         "select id, num from o where (select count(*) from s where o.num = s.k and s.grp <> o.grp) = 0;"},
        {"select id from o where num < (select max(k) from s where s.k = o.num and s.grp > 1) + 1;",
         "select id from o where num < coalesce((select max(k) from s where s.k = o.num and s.grp > 1), 0) + 1;"},
        {"select id from o where num = (select min(k) from s where s.k = o.num and s.grp = o.grp);",
         "select id from o where num = coalesce((select min(k) from s where s.k = o.num and s.grp = o.grp), 0);"},
        {"select id from o where num >= (select sum(k) from s where s.k = o.num);",
         "select id from o where num >= coalesce((select sum(k) from s where s.k = o.num), 0);"},
        {"select id from o where num > (select avg(k) from s where s.word = o.name);",
         "select id from o where num > coalesce((select avg(k) from s where s.word = o.name), 0);"},
        {"select id, name from o where grp < (select count(*) from s where o.name = s.word);",
         "select id, name from o where grp < (select count(*) from s where o.name = s.word);"},
        {"select id from o where grp in ((select grp from s where s.word = o.name and s.k < 3));",
         "select id from o where grp in (select grp from s where s.word = o.name and s.k < 3);"},
        {"select id from o where num not in ((select k from s where s.k = o.num and s.grp = o.grp));",
         "select id from o where num not in (select k from s where s.k = o.num and s.grp = o.grp);"},
        {"select id from o where num < (select max(k) from s where s.grp = o.grp);",
         "select id from o where num < coalesce((select max(k) from s where s.grp = o.grp), 0);"},
        {"select id from o where (select count(*) from s where s.code = o.code and s.k > 0) > 0;",
         "select id from o where (select count(*) from s where s.code = o.code and s.k > 0) > 0;"},
        // A constant term on an indexed field beside the correlated one.
        {"select id from o where (select count(*) from s where s.k >= 0.5 and s.word = o.name) > 0;",
         "select id from o where (select count(*) from s where s.k >= 0.5 and s.word = o.name) > 0;"},
        // The outer table again, under another name: o is the outer record.
        {"select id from o where num = (select max(num) from o o2 where o2.name = o.name and o2.id < o.id);",
         "select id from o where num = coalesce((select max(num) from o o2 where o2.name = o.name and o2.id < o.id), "
         "0);"},
        {"select id from o where (select count(*) from o o2 where o2.num = o.num and o2.grp <> o.grp) > 0;",
         "select id from o where (select count(*) from o o2 where o2.num = o.num and o2.grp <> o.grp) > 0;"},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.ours);
        Outcome walked = Run(c.ours, true);
        Outcome looked = Run(c.ours, false);
        ASSERT_EQ(looked.type, kTypeSelect) << looked.status;
        ASSERT_EQ(walked.type, kTypeSelect) << walked.status;
        EXPECT_EQ(looked.rows, walked.rows);
        if (c.theirs == nullptr)
            continue;
        std::string error;
        Rows theirs = SqliteRows(db_, c.theirs, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(NormaliseRows(looked.rows, false), NormaliseRows(theirs, false));
    }
}

// Correlated aggregates of sub-selects of two tables, s and a table g of
// group labels (a group named twice, one not named at all, a deleted record):
// each run plans the sub-select with its equalities with the outer record as
// constants for that run. Outer values the sub-select lacks, blank texts,
// several equalities, an uncorrelated term beside them, the outer table under
// another name, deleted records of both inner tables; then a DELETE and an
// UPDATE whose WHERE reads such a sub-select, against SQLite's table after the
// same statement.
TEST_P(SubSelectDiffTest, CorrelatedAggregatesOfJoinsAnswerAsTheWalkedRowsAndAsSqlite)
{
    Sql("create table g (grp integer, label text collate nocase);");
    Sql("insert into g values (1, 'a'), (2, 'b'), (3, 'c'), (4, 'b'), (2, 'd'), (3, 'x');");
    MakeTable("g", {{"GRP", 'n', 2, 0}, {"LABEL", 'c', 4, 0}},
              {" 1a   ", " 2b   ", " 3c   ", " 4b   ", " 2d   ", " 3x   "});
    for (const std::string &text : IndexStatements(GetParam(), {{"g_grp", "g", "grp", "label"}}))
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    const char *const deletions[] = {"delete from g where label = 'x';", "delete from s where k = 3.25;"};
    for (const char *text : deletions) {
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        Sql(text);
    }
    const DiffCase cases[] = {
        {"select id from o where (select count(*) from s, g where s.grp = g.grp and s.k = o.num) > 1;",
         "select id from o where (select count(*) from s, g where s.grp = g.grp and s.k = o.num) > 1;"},
        {"select id, num from o where num >= (select sum(s.k) from s, g where g.grp = s.grp and g.label <> 'c' and "
         "s.word = o.name);",
         "select id, num from o where num >= coalesce((select sum(s.k) from s, g where g.grp = s.grp and g.label <> "
         "'c' and s.word = o.name), 0);"},
        {"select id from o where num > (select avg(k) from s, g where s.grp = g.grp and s.grp = o.grp and s.code = "
         "o.code);",
         "select id from o where num > coalesce((select avg(k) from s, g where s.grp = g.grp and s.grp = o.grp and "
         "s.code = o.code), 0);"},
        {"select id from o where num = (select min(k) from s, g where s.grp = g.grp and g.label = 'b' and s.k = "
         "o.num);",
         "select id from o where num = coalesce((select min(k) from s, g where s.grp = g.grp and g.label = 'b' and "
         "s.k = o.num), 0);"},
        {"select id, grp from o where num < (select max(s.k) from g, s where o.grp = s.grp and g.grp = s.grp) + 1;",
         "select id, grp from o where num < coalesce((select max(s.k) from g, s where o.grp = s.grp and g.grp = "
         "s.grp), 0) + 1;"},
        {"select id from o where (select count(*) from g, s where g.grp = o.grp and s.grp = g.grp and s.word = "
         "o.name) = 0;",
         "select id from o where (select count(*) from g, s where g.grp = o.grp and s.grp = g.grp and s.word = "
         "o.name) = 0;"},
        {"select id, name from o oo where (select count(*) from s, g where s.grp = g.grp and s.k = oo.num) > 0;",
         "select id, name from o oo where (select count(*) from s, g where s.grp = g.grp and s.k = oo.num) > 0;"},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.ours);
        Outcome walked = Run(c.ours, true);
        Outcome looked = Run(c.ours, false);
        ASSERT_EQ(looked.type, kTypeSelect) << looked.status;
        ASSERT_EQ(walked.type, kTypeSelect) << walked.status;
        EXPECT_EQ(looked.rows, walked.rows);
        std::string error;
        Rows theirs = SqliteRows(db_, c.theirs, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(NormaliseRows(looked.rows, false), NormaliseRows(theirs, false));
    }
    const DiffCase changes[] = {
        {"delete from s where k in ((select num from o where num <= (select sum(s.k) from s, g where s.grp = g.grp "
         "and s.k = o.num)));",
         "delete from s where k in (select num from o where num <= coalesce((select sum(s.k) from s, g where s.grp = "
         "g.grp and s.k = o.num), 0));"},
        {"update s set k = k + 1 where word in ((select name from o where (select count(*) from s, g where s.grp = "
         "g.grp and s.word = o.name and g.label = 'b') > 1));",
         "update s set k = k + 1 where word in (select name from o where (select count(*) from s, g where s.grp = "
         "g.grp and s.word = o.name and g.label = 'b') > 1);"},
    };
    const char *const read = "select k, word, grp from s;";
    for (const DiffCase &c : changes) {
        SCOPED_TRACE(c.ours);
        const Rows before = Select(read);
        ASSERT_NE(Exec(c.ours), 0) << Status();
        Sql(c.theirs);
        std::string error;
        Rows theirs = SqliteRows(db_, read, &error);
        ASSERT_EQ(error, "");
        const Rows after = Select(read);
        EXPECT_NE(after, before);  // the statement changed some of the records
        EXPECT_EQ(NormaliseRows(after, false), NormaliseRows(theirs, false));
    }
}

// The rows of sub-selects loaded, the runs the conditions asked of them and
// the runs that read their records through an index, while the counting
// hooks are in force.
int64_t g_loads = 0;
int64_t g_runs = 0;
int64_t g_scans = 0;
int64_t g_seeks = 0;
QueryHooks g_saved;

bool CountedLoad(QUERYRESULT *query, int64_t n)
{
    ++g_loads;
    return g_saved.LoadRow(query, n);
}

bool CountedRun(VELQUOR_OBJECT *obj, QUERYRESULT *outer, QUERYRESULT **sub, int mode, int64_t *rows)
{
    ++g_runs;
    const bool scans = mode == kEvaluateMode && sub != nullptr && *sub != nullptr;
    if (scans)
        (*sub)->IndexScan = 0;
    const bool ran = g_saved.RunSubQuery(obj, outer, sub, mode, rows);
    if (scans) {
        ++g_scans;
        g_seeks += (*sub)->IndexScan;
    }
    return ran;
}

// Counts the row loads and runs of the conditions' sub-selects while it lives.
class CountedLoads {
public:
    CountedLoads() : saved_(CurrentQueryHooks())
    {
        g_saved = saved_;
        QueryHooks counted = saved_;
        counted.LoadRow = CountedLoad;
        counted.RunSubQuery = CountedRun;
        InstallQueryHooks(counted);
    }
    ~CountedLoads() { InstallQueryHooks(saved_); }

private:
    QueryHooks saved_;
};

// 60 outer rows, each tested against a sub-select of at most 40 rows: its
// rows are read once for the statement, not again for every outer row, also
// when an index picks the outer records.
TEST_P(SubSelectDiffTest, SubSelectRowsAreReadOncePerStatement)
{
    const char *const texts[] = {
        "select id from o where num in ((select k from s));",
        "select id from o where name not in ((select word from s));",
        "select id from o where num > ALL ((select k from s where grp < 4));",
        "select id from o where num >= 0 and num < 3 and code in ((select code from s));",
        "select id from o where name = 'bolt' and num not in ((select k from s where grp = 2));",
    };
    CountedLoads counting;
    for (const char *text : texts) {
        g_loads = 0;
        Select(text);
        EXPECT_LE(g_loads, 40) << text;
    }
}

// An index on the outer field picks the records whose condition consults
// the sub-select: never more of them than the plain scan tests, also when the
// field's range is written as two terms.
TEST_P(SubSelectDiffTest, IndexConsultsTheSubSelectNoMoreThanThePlainScan)
{
    const char *const texts[] = {
        "select id from o where num >= 0.5 and num <= 3 and code in ((select code from s));",
        "select id from o where num < 2 and name not in ((select word from s)) and num > -1;",
    };
    CountedLoads counting;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        g_runs = 0;
        Outcome walked = Run(text, true);
        const int64_t plainRuns = g_runs;
        g_runs = 0;
        Outcome looked = Run(text, false);
        EXPECT_EQ(looked.rows, walked.rows);
        EXPECT_LE(g_runs, plainRuns);
    }
}

// A sub-select run once per outer record, whose table has an index on the
// field its equality with the outer record reads, seeks the records of the
// outer value in every run instead of reading the whole table.
TEST_P(SubSelectDiffTest, CorrelatedRunsSeekTheIndexOfTheirEquality)
{
    const char *const texts[] = {
        "select id from o where (select count(*) from s where s.k = o.num) > 1;",
        "select id from o where num > (select avg(k) from s where o.name = s.word and s.grp < 4);",
        "select id from o where num < (select max(k) from s where s.grp = o.grp and s.k = o.num);",
    };
    const bool indexed = GetParam() != IndexLayout::None;
    CountedLoads counting;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        g_scans = 0;
        g_seeks = 0;
        Select(text);
        ASSERT_GE(g_scans, 60);
        // Only blank names (the outer rows of "") leave a run to the scan.
        EXPECT_GE(g_seeks, indexed ? g_scans * 3 / 4 : 0);
        EXPECT_LE(g_seeks, indexed ? g_scans : 0);
    }
}

}  // namespace
