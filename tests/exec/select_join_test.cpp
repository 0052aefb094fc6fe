// INNER JOIN and LEFT / RIGHT / FULL OUTER JOIN: their rows and row order,
// WHERE on the joined rows, an empty inner table (the outer rows stay), and
// the parser's refusals, a join without ON among them. Sub-selects of the
// FROM list (virtual tables), alone and joined.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "select_fixture.h"

namespace {

// Runs SELECT statements with joins and FROM sub-selects against three small tables and compares
// rows, row order and status text with fixed expectations. SetUp logs in and makes the tables anew
// for each test. The accepting tests feed a table of Case entries through Select and then read
// Status, which describes the statement just run, so the two calls must stay in that order. The
// refusing cases go through Failure, which yields the message to compare.
class JoinTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        // A failed ASSERT here ends SetUp before the tables are made, and gtest then skips the
        // test body.
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        // Each record is the fields' fixed widths run together: six characters of NAME, then two
        // of DNO. Two employees share dno 1, which makes the loop order visible. Dora's 3 has no
        // department and dept's 4 has no employee, so each outer join has a row to fill with
        // blanks.
        MakeTable("emp", {{"NAME", 'c', 6, 0}, {"DNO", 'n', 2, 0}},
                  {"ann    1", "bob    2", "cy     1", "dora   3"});
        MakeTable("dept", {{"DNO", 'n', 2, 0}, {"DNAME", 'c', 6, 0}}, {" 1sales ", " 2stock ", " 4tools "});
        MakeTable("empty", {{"X", 'n', 2, 0}}, {});
    }
};

struct Case {
    const char *text;
    // Compared in order, so a right set of rows in another sequence fails. A column from the side
    // without a match is expected as an empty string.
    Rows rows;
};

TEST_F(JoinTest, EachKindGivesItsRowsInItsOrder)
{
    // INNER walks dept: 1 gives ann and cy, 2 gives bob, 4 gives nothing. LEFT walks emp, so bob
    // comes before cy. FULL adds the unmatched tools row after the left table's rows, making 3
    // matches + dora + tools = 5 for the count. The dname = '' case shows that WHERE sees the
    // filled-in blanks, since only dora passes.
    const Case cases[] = {
        // INNER and RIGHT read the right table outside, LEFT and FULL the left.
        {"select name, dname from emp inner join dept on emp.dno = dept.dno;",
         {{"ann", "sales"}, {"cy", "sales"}, {"bob", "stock"}}},
        {"select name, dname from emp left outer join dept on emp.dno = dept.dno;",
         {{"ann", "sales"}, {"bob", "stock"}, {"cy", "sales"}, {"dora", ""}}},
        {"select name, dname from emp right outer join dept on emp.dno = dept.dno;",
         {{"ann", "sales"}, {"cy", "sales"}, {"bob", "stock"}, {"", "tools"}}},
        {"select name, dname from emp full outer join dept on emp.dno = dept.dno;",
         {{"ann", "sales"}, {"bob", "stock"}, {"cy", "sales"}, {"dora", ""}, {"", "tools"}}},
        {"SELECT e.name, d.dname FROM emp e INNER JOIN dept d ON e.dno = d.dno WHERE d.dname = 'STOCK';",
         {{"bob", "stock"}}},
        {"select name from emp left outer join dept on emp.dno = dept.dno where dname = '';", {{"dora"}}},
        {"select count(*) from emp full outer join dept on emp.dno = dept.dno;", {{"5.000000000000"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
        // The number is that of result rows, so the count(*) case expects 1 here although its
        // value is 5.
        EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
    }
}

TEST_F(JoinTest, EmptyInnerTableKeepsTheOuterRows)
{
    // The empty table stands on the side that may lack a match, except in the last case, where
    // INNER has no outer rows to keep and expects none.
    const Case cases[] = {
        {"select name, x from emp left outer join empty on emp.dno = empty.x;",
         {{"ann", ""}, {"bob", ""}, {"cy", ""}, {"dora", ""}}},
        {"select x, dname from empty right outer join dept on empty.x = dept.dno;",
         {{"", "sales"}, {"", "stock"}, {"", "tools"}}},
        {"select x, dname from empty full outer join dept on empty.x = dept.dno;",
         {{"", "sales"}, {"", "stock"}, {"", "tools"}}},
        {"select name, x from emp inner join empty on emp.dno = empty.x;", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
        EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
    }
}

TEST_F(JoinTest, RefusalsWithTheirMessages)
{
    // In "dept x y" the x is taken as the alias, so y stands where ON is due. The "on 1 = 1" cases
    // have a complete ON clause, which leaves the table name or alias as the only thing to refuse.
    const std::pair<const char *, const char *> cases[] = {
        {"select name from emp left join dept on emp.dno = dept.dno;", "Missing Keyword: 'outer'."},
        {"select name from emp full outer dept on emp.dno = dept.dno;", "Missing Keyword: 'join'."},
        {"select name from emp inner dept on emp.dno = dept.dno;", "Missing Keyword: 'join'."},
        {"select name from emp inner join dept where name = 'ann';", "Missing keyword 'ON' in join statement"},
        {"select name from emp left outer join dept;", "Missing keyword 'ON' in join statement"},
        {"select name from emp inner join dept x y;", "Missing keyword 'ON' in join statement"},
        {"select name from emp inner join nosuch on 1 = 1;", "Table 'nosuch' has no entry in the database"},
        {"select name from emp e inner join dept e on 1 = 1;", "Duplicate table alias 'e'."},
        {"select name from emp inner join dept on nosuch = 1;", "Field 'nosuch' not found"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Failure(text), message);
    }
}

TEST_F(JoinTest, FromSubSelectsAreTables)
{
    // The sub-select's own WHERE acts before the join: with dno > 1 inside, ann and cy find no
    // department but stay with a blank dname. An alias after the closing parenthesis is optional,
    // and a column alias such as n becomes the name the outer query selects by.
    const Case cases[] = {
        {"select * from (select name, dno from emp where dno = 1) x;", {{"ann", "1"}, {"cy", "1"}}},
        {"select x.name from (select name from emp) x where x.name like 'b%';", {{"bob"}}},
        {"select name, dname from (select name, dno from emp) e inner join dept on e.dno = dept.dno;",
         {{"ann", "sales"}, {"cy", "sales"}, {"bob", "stock"}}},
        {"select name, dname from emp left outer join (select dno, dname from dept where dno > 1) d "
         "on emp.dno = d.dno;",
         {{"ann", ""}, {"bob", "stock"}, {"cy", ""}, {"dora", ""}}},
        {"select name, dname from dept, (select name, dno from emp where dno = 2) e where e.dno = dept.dno;",
         {{"bob", "stock"}}},
        {"select count(*) from (select name from emp where dno = 1);", {{"2.000000000000"}}},
        {"select n from (select count(*) n from emp);", {{"4.000000000000"}}},
        {"select name from (select name from emp where dno = 9);", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
        EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
    }
    // An error inside the sub-select is expected as the whole statement's message, in the same
    // words a plain query gives.
    const std::pair<const char *, const char *> refusals[] = {
        {"select * from (emp);", "Missing SELECT statement after '(' in from table statement"},
        {"select * from (select name from emp;", "Missing ) in from statement"},
        {"select * from (select nosuch from emp) x;", "Field 'nosuch' not found"},
    };
    for (const auto &[text, message] : refusals) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Failure(text), message);
    }
}

}  // namespace
