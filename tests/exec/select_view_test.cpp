// Views: CREATE VIEW stores the text after AS in a one-record view file with
// a systable row of type V; a query that names the view reads the rows of
// its SELECT, alone, joined, nested and inside sub-selects, and goes on
// reading its own text afterwards. DESCRIBE of a view lists its columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/platform/files.h"
#include "exec/result_api.h"
#include "exec/select_view.h"
#include "select_fixture.h"
#include "sql/from_list.h"
#include "store/open_table.h"
#include "store/record_list.h"

namespace {

constexpr int32_t kTypeCreateView = 7;
constexpr int32_t kTypeDescribe = 40;

class ViewTest : public SampleTablesFixture {
protected:
    void CreateView(const std::string &text) { ASSERT_EQ(Exec(text), kTypeCreateView) << text << ": " << Status(); }
    bool HasViewRow(const char *path)
    {
        char dropped = 0;
        return FindSysTableRow(obj_, path, &dropped) > 0;
    }
};

int FilesIn(const std::string &dir)
{
    int n = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// Files directly in the database directory, where a view's rows are kept
// while a statement reads them.
int DatabaseFiles(const std::string &home)
{
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(home + "/db/default"))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

struct Case {
    const char *text;
    Rows rows;
};

TEST_F(ViewTest, QueriesReadTheRowsOfTheViewsSelect)
{
    CreateView("create view old as select name, age from emp where age > 30;");
    CreateView("create view ed as (select name n, dno from emp);");
    CreateView("create view older as select name from old where age > 40;");
    CreateView("create view bydno as select dno, count(*) c from emp group by dno;");
    CreateView("create view sorted as (select name from emp order by name desc);");
    CreateView("create view both as select name from old union select name from emp;");
    CreateView("create view young as select name from emp minus select name from old;");
    const Case cases[] = {
        {"select * from old;", {{"ann", "31"}, {"bob", "45"}, {"dora", "52"}}},
        {"select name from old where age < 50;", {{"ann"}, {"bob"}}},
        {"select name from old where age < 50 and name > 'ann';", {{"bob"}}},
        // A view beside a table: the last FROM table is the outer loop.
        {"select ed.n, dept.dname from ed, dept where ed.dno = dept.dno;",
         {{"ann", "sales"}, {"cy", "sales"}, {"bob", "stock"}}},
        {"select e.n, d.dname from ed e left outer join dept d on e.dno = d.dno;",
         {{"ann", "sales"}, {"bob", "stock"}, {"cy", "sales"}, {"dora", ""}}},
        {"select * from older;", {{"bob"}, {"dora"}}},
        {"select dno from bydno where c > 1;", {{"1"}}},
        {"select name from sorted;", {{"dora"}, {"cy"}, {"bob"}, {"ann"}}},
        {"select x.name from (select name from old where age > 40) x;", {{"bob"}, {"dora"}}},
        {"select name from old union select name from emp;", {{"ann"}, {"bob"}, {"dora"}, {"cy"}}},
        {"select name from old where age < 0;", {}},
        {"select * from both;", {{"ann"}, {"bob"}, {"dora"}, {"cy"}}},
        {"select young.name, both.name from young, both where young.name = both.name;", {{"cy", "cy"}}},
    };
    const int files_before = DatabaseFiles(home_.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
        EXPECT_EQ(Status(), std::to_string(c.rows.size()) + " Records retrieved");
        // The view's rows lived in a work table that went with the query.
        EXPECT_EQ(DatabaseFiles(home_.path()), files_before);
    }
}

// What a shell's row printer does: the values of the statement's current row,
// refused when the statement has no columns yet.
Rows g_delivered;
int RecordRow(VELQUOR_OBJECT *obj)
{
    QUERYITEMSLIST *items = GetRunTimeQueryItems(obj);
    if (items == nullptr)
        return 0;
    g_delivered.push_back(TrimmedValues(items));
    return 1;
}

// A view's own rows are the statement's input, never its output: the
// callback sees each row of the statement once, and none of the view's,
// whatever the view holds.
TEST_F(ViewTest, CallbackSeesOnlyTheStatementsRows)
{
    CreateView("create view both as select name from emp where age > 40 union select name from emp where dno = 1;");
    CreateView("create view young as select name from emp minus select name from emp where age > 30;");
    CreateView("create view common as select name, age from emp intersect select name, age from emp where dno > 1;");
    CreateView("create view old as select name from emp where age > 40;");
    const Case cases[] = {
        {"select * from both;", {{"bob"}, {"dora"}, {"ann"}, {"cy"}}},
        {"select name from both where name > 'bob';", {{"dora"}, {"cy"}}},
        {"select * from young;", {{"cy"}}},
        {"select name from common where age > 50;", {{"dora"}}},
        {"select young.name, both.name from young, both where young.name = both.name;", {{"cy", "cy"}}},
        {"select name from old union select name from young;", {{"bob"}, {"dora"}, {"cy"}}},
    };
    inst_->row_callback = RecordRow;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_delivered.clear();
        EXPECT_EQ(Select(c.text), c.rows);
        EXPECT_EQ(g_delivered, c.rows);
    }
}

TEST_F(ViewTest, StatementGoesOnAfterAViewReadInsideIt)
{
    // The view is parsed while the enclosing text is half read: the clauses
    // after it still come from the statement, not from the view's text.
    CreateView("create view sales as select dno from dept where dname = 'sales';");
    EXPECT_EQ(Select("select name from emp where dno in ((select dno from sales)) and age > 30;"), (Rows{{"ann"}}));
    EXPECT_EQ(Select("select name from emp where age > (select min(age) from emp) and dno = "
                     "(select dno from sales) order by name desc;"),
              (Rows{{"ann"}}));
    CreateView("create view named as select name from emp where dno = (select dno from sales) and age < 30;");
    EXPECT_EQ(Select("select * from named;"), (Rows{{"cy"}}));
}

TEST_F(ViewTest, ViewFileHoldsTheTextAfterAs)
{
    CreateView("create view old as   select name from emp where age > 30;");
    EXPECT_EQ(Status(), "View creation successful.");
    TABLEOBJECT *t = OpenTable(obj_, "table/old");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(IsViewTable(t));
    EXPECT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(ReadViewDefinition(t), "select name from emp where age > 30;");
    CloseDf(t);
    SysTableEntry entry{};
    ASSERT_GT(GetSysTableEntry(obj_, "table/old", &entry), 0);
    EXPECT_EQ(entry.tabletype[0], 'V');
    // INSERT and the other writers see a view, not a table.
    EXPECT_EQ(Select("select * from old;"), (Rows{{"ann"}, {"bob"}, {"dora"}}));
}

TEST_F(ViewTest, RefusedViewLeavesNoFileAndNoRow)
{
    const std::pair<const char *, const char *> cases[] = {
        {"create view v as select * as x from emp;", "Alias not allowed in '*'."},
        {"create view v as (select name from emp;", "Missing ')'."},
        {"create view v as select nosuch from emp;", "Field 'nosuch' not found"},
        {"create view v as select name from nosuch;", "Table 'nosuch' has no entry in the database"},
        {"create view v select name from emp;", "Missing Keyword: 'AS'."},
        {"create view v as name from emp;", "Missing Keyword: 'SELECT'."},
        {"create view v as select name from emp group name;", "Missing Keyword: 'BY'."},
        {"create view v as select name from emp into t2;", "Statement INTO is not allowed in view definition"},
        {"create view emp as select name from emp;", "View 'emp' has not been dropped from the database"},
        {"create view systable as select name from emp;",
         "Name 'systable' is used by the system. Select another name."},
        {"create view '../v' as select name from emp;", "View name '../v' cannot name a file."},
        {"create view 'a:v' as select name from emp;", "View name 'a:v' cannot name a file."},
        {"create view 'user/v' as select name from emp;", "View name 'user/v' cannot name a file."},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(text), 0);
        EXPECT_EQ(Status(), message);
        EXPECT_FALSE(HasViewRow("table/v"));
        EXPECT_FALSE(QRV_FileExists("table/v"));
        EXPECT_FALSE(QRV_FileExists("v"));
        EXPECT_FALSE(QRV_FileExists("t2"));
    }
    // The table named in the refused view is untouched.
    EXPECT_EQ(Select("select count(*) from emp;"), (Rows{{"4.000000000000"}}));
}

TEST_F(ViewTest, BrokenViewTextFailsTheQueryThatReadsIt)
{
    CreateView("create view old as select name, age from emp;");
    // A field of the view's SELECT that no longer resolves.
    MakeTable("emp", {{"NAME", 'c', 8, 0}}, {"ann     "});
    EXPECT_EQ(Failure("select * from old;"), "Field 'age' not found");
    EXPECT_EQ(Failure("select name from emp where name in ((select name from old));"), "Field 'age' not found");
}

TEST_F(ViewTest, ViewFileThatReadsItselfIsRefused)
{
    // No statement makes such a view, but a view file is a table file.
    Enter(obj_);
    ASSERT_EQ(CreateViewTable(obj_, "table/loop", "select * from loop;"), 1);
    ASSERT_TRUE(AddViewRow(obj_, "table/loop"));
    EXPECT_EQ(Failure("select * from loop;"), "Views nested too deep.");
    EXPECT_EQ(Select("select name from emp where age > 50;"), (Rows{{"dora"}}));
}

TEST_F(ViewTest, DescribeListsTheColumnsOfTheViewsSelect)
{
    CreateView("create view old as select name, age a, dno + 1 from emp where age > 30;");
    ASSERT_EQ(Exec("describe old;"), kTypeDescribe) << Status();
    Rows rows = Result();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{rows[0][0], rows[0][1], rows[0][2], rows[0][3]}),
              (std::vector<std::string>{"NAME", "char", "8", "0"}));
    EXPECT_EQ((std::vector<std::string>{rows[1][0], rows[1][1], rows[1][2]}),
              (std::vector<std::string>{"a", "number", "3"}));
    EXPECT_EQ(Status(), "View defined as: select name, age a, dno + 1 from emp where age > 30; ");
    // The column table was a description only: the dump directory holds the
    // result's own table alone.
    EXPECT_EQ(FilesIn(home_.path() + "/db/default/user/quorvane/dump"), 1);
}

}  // namespace
