// SELECT over tables made through the record store: single-table WHERE over
// numbers and texts, comma joins in their row order, column functions, zero
// rows, sub-selects in conditions, deleted records, the per-row callback and
// the refusals of the parser and of the clauses that are not available yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "select_fixture.h"
#include "catalog/systable_rows.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "security/lock_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/table_create.h"

namespace {

int g_calls = 0;
int g_refuse_at = 0;
int CountingCallback(VELQUOR_OBJECT *)
{
    ++g_calls;
    return g_calls == g_refuse_at ? 0 : 1;
}
// Cancels the statement at the second row, as another thread would.
int CancellingCallback(VELQUOR_OBJECT *obj)
{
    if (++g_calls == 2)
        obj->CancelRequested = 1;
    return 1;
}

// Cancels the statement as its columns are announced, before its scan.
int CancelAtColumns(VELQUOR_OBJECT *obj)
{
    CancelObject(obj);
    return 1;
}

class SelectTest : public SampleTablesFixture {
protected:
    void SetUp() override
    {
        SampleTablesFixture::SetUp();
        g_calls = 0;
        g_refuse_at = 0;
    }
};

TEST_F(SelectTest, SingleTableWhereOverNumbersAndTexts)
{
    struct Case {
        const char *text;
        Rows rows;
    };
    const Case cases[] = {
        {"select name, age from emp;", {{"ann", "31"}, {"bob", "45"}, {"cy", "27"}, {"dora", "52"}}},
        {"select name from emp where age > 30 and dno = 1;", {{"ann"}}},
        {"SELECT NAME FROM emp WHERE name = 'BOB';", {{"bob"}}},
        {"select name from emp where name like 'd%' or age < 28;", {{"cy"}, {"dora"}}},
        {"select age * 2 doubled from emp where name = 'cy';", {{"54.000000000000"}}},
        {"select e.name from emp e where e.dno in (2, 3);", {{"bob"}, {"dora"}}},
        {"select rowid, 'x', 7 from emp where age between 40 and 50;", {{"2", "x", "7"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
        EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
        EXPECT_EQ(obj_->ResultRowCount, static_cast<int64_t>(c.rows.size()));
    }
}

TEST_F(SelectTest, AliasesNameTheColumns)
{
    ASSERT_EQ(Select("select name as who, age years from emp where age = 31;"), (Rows{{"ann", "31"}}));
    QUERYRESULT *q = obj_->CurrentQuery;
    ASSERT_EQ(GetQueryFieldCount(q), 2);
    EXPECT_STRCASEEQ(GetQueryFieldName(q, 1), "who");
    EXPECT_STRCASEEQ(GetQueryFieldName(q, 2), "years");
}

TEST_F(SelectTest, CommaJoinVariesTheFirstTableFastest)
{
    // The last table is the outer loop, each table in record-number order.
    EXPECT_EQ(Select("select dname, name from emp, dept where emp.dno = dept.dno;"),
              (Rows{{"sales", "ann"}, {"sales", "cy"}, {"stock", "bob"}}));
    Rows all = Select("select * from dept, emp;");
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0], (std::vector<std::string>{"1", "sales", "ann", "31", "1"}));
    EXPECT_EQ(all[1], (std::vector<std::string>{"2", "stock", "ann", "31", "1"}));
    EXPECT_EQ(all[7], (std::vector<std::string>{"2", "stock", "dora", "52", "3"}));
    // A field both tables have is named with its table in a star list.
    QUERYRESULT *q = obj_->CurrentQuery;
    EXPECT_STRCASEEQ(GetQueryFieldName(q, 1), "dept.DNO");
    EXPECT_STRCASEEQ(GetQueryFieldName(q, 5), "emp.DNO");
    EXPECT_STRCASEEQ(GetQueryFieldName(q, 2), "DNAME");
}

TEST_F(SelectTest, ColumnFunctionsGiveOneRow)
{
    EXPECT_EQ(Select("select count(*), sum(age), min(age), max(age) from emp;"),
              (Rows{{"4.000000000000", "155.000000000000", "27.000000000000", "52.000000000000"}}));
    EXPECT_EQ(Status(), "1 Records retrieved");
    EXPECT_EQ(Select("select avg(age) from emp where dno = 1;"), (Rows{{"29.000000000000"}}));
    EXPECT_EQ(Select("select count(*) from emp where age > 100;"), (Rows{{"0.000000000000"}}));
    // Computed numbers, COUNT included, print with the engine's 12 decimals.
    // Over an empty table the column functions still give their one row.
    EXPECT_EQ(Select("select sum(x), count(*) from empty;"), (Rows{{"0.000000000000", "0.000000000000"}}));
}

TEST_F(SelectTest, RecordNumberConditionsReadTheirRecordsInTheirOrder)
{
    struct Case {
        const char *text;
        Rows rows;
    };
    const Case cases[] = {
        {"select name from emp where rowid = 2;", {{"bob"}}},
        {"select name from emp where rowid = 9;", {}},
        // IN reads its records in list order, each once.
        {"select name from emp where rowid in (4, 2, 4);", {{"dora"}, {"bob"}}},
        {"select name from emp where rowid between 3 and 9;", {{"cy"}, {"dora"}}},
        {"select name from emp where rowid between 3 and 2;", {{"bob"}, {"cy"}}},
        {"select name from emp where rowid within (0 .. 1);", {{"ann"}}},
        // Beside other terms the record number is an ordinary value.
        {"select name from emp where rowid = 2 or age > 50;", {{"bob"}, {"dora"}}},
        {"select name from emp where rowid in (4, 1) and age < 40;", {{"ann"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
    DeleteRecordOf("emp", 2);
    EXPECT_EQ(Select("select name from emp where rowid in (2, 3);"), (Rows{{"cy"}}));
}

TEST_F(SelectTest, OtherSessionsLocksHideTheirRecords)
{
    // Locks written as another user's session would write them.
    VELQUOR_OBJECT *olga = NewObject();
    CopyText(olga->user_name, sizeof olga->user_name, "olga");
    Enter(olga);
    LockEntry *locks = nullptr;
    ASSERT_EQ(WriteLockRow(olga, &locks, "table/emp", 2, 3, "readlock", "n"), 1);
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"dora"}}));
    EXPECT_EQ(Select("select dname, name from emp, dept;"),
              (Rows{{"sales", "ann"}, {"sales", "dora"}, {"stock", "ann"}, {"stock", "dora"}}));
    ASSERT_EQ(WriteLockRow(olga, &locks, "table/dept", 0, 0, "tablelock", "n"), 1);
    // A table locked as a whole contributes no rows, and nothing is reported.
    EXPECT_EQ(Exec("select dname, name from emp, dept;"), kTypeSelect) << Status();
    EXPECT_EQ(Status(), "0 Records retrieved");
    EXPECT_EQ(Select("select count(*) from emp, dept;"), (Rows{{"0.000000000000"}}));
    FreeLockList(&locks);
}

TEST_F(SelectTest, ZeroRowsGiveTheNullResult)
{
    for (const char *text : {"select name from emp where age > 100;", "select x from empty;",
                             "select name, x from emp, empty;"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), kTypeSelect) << Status();
        EXPECT_EQ(Status(), "0 Records retrieved");
        EXPECT_EQ(obj_->CurrentQuery, nullptr);
        EXPECT_EQ(obj_->ResultRowCount, 0);
    }
}

TEST_F(SelectTest, DeletedRecordsOnlyInDebugMode)
{
    DeleteRecordOf("emp", 2);
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"cy"}, {"dora"}}));
    EXPECT_EQ(Select("select count(*) from emp;"), (Rows{{"3.000000000000"}}));
    EXPECT_EQ(Select("select count(*) from emp where age > 0;"), (Rows{{"3.000000000000"}}));
    ASSERT_NE(Exec("set debug on;"), 0) << Status();
    EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"bob"}, {"cy"}, {"dora"}}));
    // The bare count agrees with the rows shown, deleted ones included.
    EXPECT_EQ(Select("select count(*) from emp;"), (Rows{{"4.000000000000"}}));
    ASSERT_NE(Exec("set debug off;"), 0) << Status();
    EXPECT_EQ(Select("select name from emp where age > 40;"), (Rows{{"dora"}}));
}

// The bare COUNT(*) takes a short road past the rows; whatever ROLLBACK left
// behind (removed inserts, restored deletes) it must agree with a count that
// tests every row, in either DEBUG mode.
TEST_F(SelectTest, BareCountEqualsAFullCountAfterRollback)
{
    auto expectCountsAgree = [&](const char *debug, const char *expected) {
        SCOPED_TRACE(std::string(debug) + " expecting " + expected);
        ASSERT_NE(Exec(debug), 0) << Status();
        EXPECT_EQ(Select("select count(*) from emp;"), (Rows{{expected}}));
        EXPECT_EQ(Select("select count(*) from emp where 1 = 1;"), (Rows{{expected}}));
    };
    const std::vector<std::string> steps[] = {
        {"insert into emp values ('eve', 33, 2);", "insert into emp values ('fay', 41, 1);"},
        {"delete from emp where age > 40;"},
        {"insert into emp values ('gus', 29, 3);", "delete from emp where name = 'ann';",
         "delete from emp where name = 'gus';"},
    };
    for (const std::vector<std::string> &step : steps) {
        for (const std::string &text : step)
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        ASSERT_NE(Exec("rollback;"), 0) << Status();
        // The four records of the fixture, whatever the rolled-back inserts
        // left behind them as removed records.
        EXPECT_EQ(Select("select name from emp;"), (Rows{{"ann"}, {"bob"}, {"cy"}, {"dora"}}));
        expectCountsAgree("set debug off;", "4.000000000000");
    }
    // In debug mode every record shows, removed ones too; the bare count follows.
    Rows all = Select("select name from emp;");
    ASSERT_NE(Exec("set debug on;"), 0) << Status();
    Rows shown = Select("select name from emp;");
    EXPECT_EQ(shown.size(), 7u);
    expectCountsAgree("set debug on;", "7.000000000000");
    ASSERT_NE(Exec("set debug off;"), 0) << Status();
    EXPECT_EQ(all.size(), 4u);
}

TEST_F(SelectTest, SubSelectsInConditions)
{
    EXPECT_EQ(Select("select name from emp where dno = (select dno from dept where dname = 'stock');"),
              (Rows{{"bob"}}));
    EXPECT_EQ(Select("select name from emp where age > (select min(age) from emp) and dno = 1;"), (Rows{{"ann"}}));
    // A sub-select over two tables yields its rows as well.
    EXPECT_EQ(Select("select name from emp where dno = (select emp.dno from dept, emp where emp.age = 45 and "
                     "dept.dno = 1);"),
              (Rows{{"bob"}}));
    EXPECT_EQ(Failure("select name from emp where dno = (select dno from dept);"), "Sub query retrieved multiple rows");
    // A correlated sub-select answers for each outer record: the oldest of
    // each department, and the departments that have someone over 40.
    EXPECT_EQ(Select("select name from emp e where e.age = (select max(age) from emp x where x.dno = e.dno);"),
              (Rows{{"ann"}, {"bob"}, {"dora"}}));
    EXPECT_EQ(Select("select dname from dept d where 0 < (select count(*) from emp where emp.dno = d.dno and "
                     "emp.age > 40);"),
              (Rows{{"stock"}}));
    EXPECT_EQ(Failure("select name from emp where dno = (select dno from dept where nope.dno = 1);"),
              "Can't find table: 'nope'  in from list");
    // A sub-select as a select item gives its value.
    EXPECT_EQ(Select("select name, (select count(*) from dept) from emp where age > 50;"),
              (Rows{{"dora", "2.000000000000"}}));
    // In a value list a sub-select stands in its own parentheses.
    EXPECT_EQ(Select("select name from emp where dno in ((select dno from dept));"), (Rows{{"ann"}, {"bob"}, {"cy"}}));
    EXPECT_EQ(Select("select name from emp where dno not in ((select dno from dept));"), (Rows{{"dora"}}));
}

TEST_F(SelectTest, PerRowCallbackSeesEveryRowAndCanStopTheScan)
{
    inst_->row_callback = CountingCallback;
    EXPECT_EQ(Select("select name from emp;").size(), 4u);
    EXPECT_EQ(g_calls, 4);

    g_calls = 0;
    g_refuse_at = 2;
    EXPECT_EQ(Failure("select name from emp;"), "Retrieve function return 0.");
    EXPECT_EQ(g_calls, 2);
}

// A cancel stops the scan at once, and the statement answers with no rows:
// what the scan had reached is no answer, whether the rows so far, a count
// of them, their first groups or their sorted order.
TEST_F(SelectTest, CancelledStatementAnswersWithNoRows)
{
    inst_->row_callback = CancellingCallback;
    EXPECT_EQ(Exec("select name, dname from emp, dept;"), 0);
    EXPECT_EQ(g_calls, 2);  // the rows the host was given before its cancel
    EXPECT_EQ(Status(), "Statement cancelled.");
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
    EXPECT_EQ(obj_->ResultRowCount, 0);

    // Cancelled as its columns are announced, before the first record: the
    // host is given no row at all.
    inst_->item_callback = CancelAtColumns;
    g_calls = 0;
    const char *const texts[] = {
        "select count(*) from emp, dept;",
        "select count(*) from emp;",
        "select sum(age), max(age) from emp where age > 1;",
        "select dno, count(*) from emp group by dno;",
        "select name from emp order by name;",
        "select distinct dno from emp;",
        "select name, dname from emp inner join dept on emp.dno = dept.dno;",
        "select count(*) from emp left outer join dept on emp.dno = dept.dno;",
        "select name from emp where dno = (select dno from dept where dname = 'stock');",
        "select name from emp e where e.age = (select max(age) from emp x where x.dno = e.dno);",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), 0);
        EXPECT_EQ(Status(), "Statement cancelled.");
        EXPECT_EQ(obj_->CurrentQuery, nullptr);
        EXPECT_EQ(g_calls, 0);
    }
    // The next statement runs whole.
    inst_->item_callback = nullptr;
    EXPECT_EQ(Select("select count(*) from emp;"), (Rows{{"4.000000000000"}}));
}

// A generated table against the same filters written in C++: every row the
// filter keeps, in record order, and nothing else.
TEST_F(SelectTest, GeneratedTableAgreesWithDirectFilters)
{
    struct Row {
        int id;
        int v;
        std::string w;
    };
    std::mt19937 random(7);
    const char *const words[] = {"alpha", "Beta", "gamma", "DELTA", "eps"};
    std::vector<Row> data;
    std::vector<std::string> records;
    for (int id = 1; id <= 300; ++id) {
        Row r{id, static_cast<int>(random() % 2001) - 1000, words[random() % 5]};
        char text[32];
        std::snprintf(text, sizeof text, "%4d%6d%-8s", r.id, r.v, r.w.c_str());
        records.push_back(text);
        data.push_back(r);
    }
    MakeTable("gen", {{"ID", 'n', 4, 0}, {"V", 'n', 6, 0}, {"W", 'c', 8, 0}}, records);

    struct Case {
        const char *where;
        std::function<bool(const Row &)> keep;
    };
    const Case cases[] = {
        {"v > 250", [](const Row &r) { return r.v > 250; }},
        {"v <= -900 or id < 5", [](const Row &r) { return r.v <= -900 || r.id < 5; }},
        {"w = 'beta' and v >= 0", [](const Row &r) { return r.w == "Beta" && r.v >= 0; }},
        {"w <> 'ALPHA' and id between 100 and 120", [](const Row &r) { return r.w != "alpha" && r.id >= 100 && r.id <= 120; }},
        {"v % 7 = 0", [](const Row &r) { return r.v % 7 == 0; }},
        {"w like 'd%' and not (v < 0)", [](const Row &r) { return r.w == "DELTA" && r.v >= 0; }},
        {"v * 2 + 1 < -1500", [](const Row &r) { return r.v * 2 + 1 < -1500; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        Rows expected;
        int64_t sum = 0;
        for (const Row &r : data)
            if (c.keep(r)) {
                expected.push_back({std::to_string(r.id), std::to_string(r.v)});
                sum += r.v;
            }
        EXPECT_EQ(Select(std::string("select id, v from gen where ") + c.where + ";"), expected);
        char total[64];
        std::snprintf(total, sizeof total, "%.12f", static_cast<double>(sum));
        EXPECT_EQ(Select(std::string("select count(*), sum(v) from gen where ") + c.where + ";"),
                  (Rows{{std::to_string(expected.size()) + ".000000000000", total}}));
    }
}

TEST_F(SelectTest, RefusalsWithTheirMessages)
{
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"select name from nosuch;", "Table 'nosuch' has no entry in the database"},
        {"select name from '../emp';", "Table '../emp' has no entry in the database"},
        // A system table's name reached through another directory is no system table.
        {"select tablename from 'x/../systable';", "Table 'x/../systable' has no entry in the database"},
        {"select nosuch from emp;", "Field 'nosuch' not found"},
        {"select name from emp where nosuch = 1;", "Field 'nosuch' not found"},
        {"select dno from emp, dept;", "Ambiguous Field 'dno'."},
        {"select name, count(*) from emp;", "Incompatible select items !!."},
        {"select * x from emp;", "Alias not allowed in '*'."},
        {"select name from 7;", "Table name expected. Found '7' "},
        {"select name from emp e, dept e;", "Duplicate table alias 'e'."},
        {"select name from emp into dept;", "Table 'dept' already exists."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Failure(c.text), c.message);
    }
}

// Every FROM sub-select parses and runs its select one level deeper on the
// thread's stack. A hundred levels are read; ten thousand, which a client
// may send in one request, are refused like over-deep parentheses instead of
// overflowing the stack, in each statement that takes a FROM sub-select.
TEST_F(SelectTest, FromSubSelectsNestedTooDeeplyAreRefused)
{
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "(select name from ";
        text += "emp where age > 50";
        for (int i = 0; i < depth; ++i)
            text += ")";
        return text;
    };
    EXPECT_EQ(Select("select * from " + nested(100) + ";"), (Rows{{"dora"}}));
    for (const char *head : {"select * from ", "create view deep as select * from ",
                             "create table deep as select * from ", "create cursor deep as select * from "})
        EXPECT_EQ(Failure(head + nested(10000) + ";"), "Factor: Expression nested too deeply") << head;
    EXPECT_EQ(Select("select name from emp where age > 50;"), (Rows{{"dora"}}));
}

}  // namespace
