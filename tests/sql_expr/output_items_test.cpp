/*
 * Tests how the items of a select list become the output columns of a query, and how values are
 * then written into those columns. Columns() compiles and checks each item, which puts it on
 * query->SelectItems, and AddSelectItemColumns then builds the list at query->RecList that List()
 * collects in order. A computed column can be traced back to its item through FindColumnItem. A
 * second table has to be added before Columns() runs, since the names are resolved and the stars
 * expanded there. The later tests also call the single-column maker and the value writers
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/output_items.h"
#include "select_fixture.h"
#include "store/field_list.h"

namespace {

class OutputItemsTest : public SelectItemTest {
protected:
    // Compiles and checks the items (each "text" or "text alias") and makes
    // the query's columns.
    void Columns(const std::vector<std::pair<std::string, std::string>> &items, GroupColumnMaker group = nullptr)
    {
        for (const auto &[text, alias] : items) {
            SELECTITEM *item = Checked(text + " FROM t");
            // A fatal assertion leaves only this helper and the calling test goes on, so a test
            // that indexes the list should check its size first.
            ASSERT_NE(item, nullptr);
            // The alias is written straight into the checked item, so these tests do not depend on
            // how an alias is parsed from the text.
            CopyText(item->Alias, sizeof item->Alias, alias.c_str());
        }
        // Drops what the checks reported, so that a message printed on failure comes from making
        // the columns.
        CapturedMessages().clear();
        ASSERT_EQ(AddSelectItemColumns(obj, query, group), 1) << LastMessage();
    }

    std::vector<recordinfo *> List() const
    {
        std::vector<recordinfo *> out;
        for (recordinfo *c = query->RecList; c != nullptr; c = c->next)
            out.push_back(c);
        return out;
    }

    // A std::string must not be built from a null pointer, so a column without a value is given a
    // visible marker.
    static std::string Value(const recordinfo *c) { return c->value != nullptr ? c->value : "(none)"; }
};

TEST_F(OutputItemsTest, ConstantAndComputedColumns)
{
    Columns({{"'abc'", ""}, {"12.50", ""}, {"age + 1", ""}, {".5", "half"}, {"3", ""}});
    std::vector<recordinfo *> c = List();
    ASSERT_EQ(c.size(), 5u);
    // A computed column starts out as blanks over its full width of 32, before any row has given
    // it a value.
    const std::string blanks(32, ' ');
    const struct {
        const char *name;
        int32_t kind;
        int32_t token;
        char type;
        int32_t width;
        uint8_t decimals;
        const char *value;
        const char *alias;
    } expected[] = {
        {"STRCONST", kItemKindTextConstant, STRING, 'c', 3, 0, "abc", ""},
        {"NUMCONST", kItemKindNumberConstant, NUMBER, 'n', 5, 1, "12.50", ""},
        {"EXPRESSION", kItemKindExpression, NUMBER, 'n', 32, 12, blanks.c_str(), ""},
        {"NUMCONST", kItemKindNumberConstant, NUMBER, 'n', 2, 0, ".5", "half"},  // the leading point is not counted
        {"NUMCONST", kItemKindNumberConstant, NUMBER, 'n', 1, 0, "3", ""},
    };
    for (size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(c[i]->name, expected[i].name);
        EXPECT_EQ(c[i]->item_code, expected[i].kind);
        EXPECT_EQ(c[i]->item_word, expected[i].token);
        EXPECT_EQ(c[i]->type, expected[i].type);
        // A constant's width is the length of its text without quotes: 3 for 'abc', 5 for 12.50
        // and 2 for .5.
        EXPECT_EQ(c[i]->width, expected[i].width);
        EXPECT_EQ(c[i]->output_width, expected[i].width);
        EXPECT_EQ(c[i]->decimals, expected[i].decimals);
        EXPECT_EQ(Value(c[i]), expected[i].value);
        EXPECT_STREQ(c[i]->item_text, expected[i].alias);
        EXPECT_EQ(c[i]->owner, obj);
        // The columns are linked both ways, so code that inserts or removes one must keep prev in
        // step with next.
        EXPECT_EQ(c[i]->prev, i == 0 ? nullptr : c[i - 1]);
    }
    // Each computed column is found again from its item.
    EXPECT_EQ(FindColumnItem(query, c[2]), query->SelectItems->Next->Next);
}

TEST_F(OutputItemsTest, NamingRules)
{
    Columns({{"age", "years"},
             {"sum(salary)", ""},
             {"COUNT(*)", "n"},
             {"len(name)", ""},
             {"sum(age) * 2", ""},
             {"emp.age - 1", ""},
             {"rowid", ""},
             {"datetochar(born, 'dd')", "day"}});
    std::vector<recordinfo *> c = List();
    ASSERT_EQ(c.size(), 8u);
    const struct {
        const char *name;
        const char *alias;
        int32_t kind;
        int32_t token;
        int64_t aggregate;
    } expected[] = {
        {"AGE", "years", kItemKindField, 1, 0},
        {"EXPRESSION", "sum", kItemKindExpression, SUM, 1},  // a column function alone: its word as written
        {"EXPRESSION", "n", kItemKindExpression, COUNT, 1},
        {"EXPRESSION", "len", kItemKindExpression, LEN, 1},
        {"EXPRESSION", "", kItemKindExpression, SUM, 1},  // longer: no name of its own
        {"EXPRESSION", "", kItemKindExpression, NUMBER, 0},
        {"ROWID", "rowid", kItemKindRowId, RECNO, 0},
        {"born", "day", kItemKindDateText, DATETOCHAR, 1},  // the date field as written
    };
    for (size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(c[i]->name, expected[i].name);
        // A given alias wins, so COUNT(*) is shown as n. Without one, a function standing alone
        // lends its word, as in sum, but sum(age) * 2 stays unnamed.
        EXPECT_STREQ(c[i]->item_text, expected[i].alias);
        EXPECT_EQ(c[i]->item_code, expected[i].kind);
        EXPECT_EQ(c[i]->item_word, expected[i].token);
        // This is 1 for the items here that contain a function, including len and datetochar,
        // which are not aggregates, and 0 for the others.
        EXPECT_EQ(c[i]->item_value_word, expected[i].aggregate);
    }
    // The plain field's alias went to the table's field, where the result
    // API and the lookups by name find it.
    EXPECT_STREQ(findfield(emp_->records, "AGE")->item_text, "years");
    // The column points at the table's own field node rather than at a copy, so a change made
    // through source is seen by every user of that table.
    EXPECT_EQ(c[0]->source, findfield(emp_->records, "AGE"));
    // The column is named EXPRESSION, yet it still keeps the table qualifier written inside the
    // item.
    EXPECT_STREQ(c[5]->qualifier, "emp");
    // Twenty characters hold any signed 64-bit number, sign included.
    EXPECT_EQ(c[6]->width, 20);
    EXPECT_EQ(c[6]->type, 'n');
    // The row number is not a stored field, so its column refers to the head of the table's field
    // list instead.
    EXPECT_EQ(c[6]->source, emp_->records);
    EXPECT_EQ(c[7]->width, 20);
    EXPECT_EQ(c[7]->type, 'c');
    // A plain field's column leads back to no item; only the computed ones do.
    EXPECT_EQ(FindColumnItem(query, c[0]), nullptr);
    EXPECT_EQ(FindColumnItem(query, c[1]), query->SelectItems->Next);
    // The default name is also written back to the item, whose alias was empty until then.
    EXPECT_STREQ(query->SelectItems->Next->Alias, "sum");
}

TEST_F(OutputItemsTest, StarFormsQualifyTheNamesTablesShare)
{
    AddDept();
    CopyText(from->next->alias, sizeof from->next->alias, "d");
    Columns({{"*", ""}, {"dept.*", ""}});
    std::vector<std::string> names;
    for (recordinfo *c : List()) {
        names.push_back(c->name);
        EXPECT_EQ(c->item_code, kItemKindField);
        EXPECT_EQ(c->item_word, 1);
    }
    // The bare star gives the six fields of emp and then the three of dept. AGE occurs in both, so
    // each is prefixed, the second with its alias d. The columns of dept.* follow with plain
    // names.
    EXPECT_EQ(names, (std::vector<std::string>{"NAME", "emp.AGE", "SALARY", "BORN", "CODE", "KIND", "DNAME", "d.AGE",
                                               "DNO", "DNAME", "AGE", "DNO"}));
    // The tables keep their own names; t.* columns carry the qualifier.
    EXPECT_STREQ(findfield(emp_->records, "AGE")->name, "AGE");
    // Index 10 is the AGE of dept.*: nine columns come from the bare star, and DNAME is at index
    // 9.
    EXPECT_STREQ(List()[10]->qualifier, "dept");
}

TEST_F(OutputItemsTest, GroupQueriesTryTheirOwnColumnFirst)
{
    // The lambda captures nothing, so its counter needs static storage; it is reset because a
    // static keeps its count if the test is repeated in one process.
    static int calls;
    calls = 0;
    GroupColumnMaker group = [](QUERYRESULT *q, SELECTITEM *item) -> recordinfo * {
        ++calls;
        // Returning null declines the item, which then gets an ordinary column: len(name) has no
        // aggregate and ends up as kItemKindExpression below.
        return HasAggregateNode(item->Link) ? AddSI(q->Owner != nullptr ? q->Owner : item->Owner, &q->RecList, item)
                                            : nullptr;
    };
    Columns({{"sum(age) + 1", "s"}, {"len(name)", ""}, {"age", ""}}, group);
    std::vector<recordinfo *> c = List();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(calls, 2);  // the plain field is no candidate
    EXPECT_EQ(c[0]->item_code, kItemKindGroupExpression);
    EXPECT_STREQ(c[0]->name, "EXPRESSION");
    EXPECT_STREQ(c[0]->item_text, "s");
    // An expression column made the ordinary way carries a token here; one made by the group maker
    // has 0.
    EXPECT_EQ(c[0]->item_word, 0);
    EXPECT_EQ(c[0]->width, 32);
    EXPECT_EQ(FindColumnItem(query, c[0]), query->SelectItems);
    EXPECT_EQ(c[1]->item_code, kItemKindExpression);
    EXPECT_EQ(c[2]->item_code, kItemKindField);
}

TEST_F(OutputItemsTest, RefusedKinds)
{
    SELECTITEM *item = Checked("age + 1 FROM t");
    ASSERT_NE(item, nullptr);
    for (int32_t kind : {12, 17, 20}) {
        SCOPED_TRACE(kind);
        CapturedMessages().clear();
        EXPECT_EQ(AddSqlQryField(obj, &query->RecList, nullptr, item, kind, 2, 0), nullptr);
        EXPECT_TRUE(SawTitled("", "AddSqlQryField: Invalid query type"));
    }
    EXPECT_EQ(AddSqlQryField(obj, &query->RecList, nullptr, item, kItemKindField, 1, 0), nullptr);
    // A refused kind must leave the list as it was, here still empty.
    EXPECT_EQ(query->RecList, nullptr);
}

TEST_F(OutputItemsTest, ColumnValues)
{
    Columns({{"age + 1", ""}, {"rowid", ""}, {"datetochar(born, 'dd/mm/yyyy')", ""}});
    std::vector<recordinfo *> c = List();
    ASSERT_EQ(c.size(), 3u);
    PutColumnNumber(c[0], 5.5);
    // The number is written with 12 decimals and padded to the width: 14 characters and 18 blanks
    // make 32.
    EXPECT_EQ(Value(c[0]), "5.500000000000" + std::string(18, ' '));
    PutColumnNumber(c[0], -2);
    EXPECT_EQ(Value(c[0]), "-2.000000000000" + std::string(17, ' '));
    // Too long for 32 characters: decimals go, the whole part stays.
    PutColumnNumber(c[0], 1e25);
    // The 26 whole digits and the point leave room for five decimals out of 32. The digits after
    // the first 17 are those of the nearest double, not of 1e25 itself.
    EXPECT_EQ(Value(c[0]), "10000000000000000905969664.00000");
    PutColumnNumber(c[0], -1e30);
    // The sign and 31 digits fill the width exactly, so the point is dropped along with the
    // decimals.
    EXPECT_EQ(Value(c[0]), "-1000000000000000019884624838656");
    PutColumnWhole(c[1], 42);
    EXPECT_EQ(Value(c[1]), "42" + std::string(18, ' '));
    PutColumnText(c[2], "05/01/2024");
    EXPECT_EQ(Value(c[2]), "05/01/2024" + std::string(10, ' '));
    PutColumnText(c[2], std::string(30, 'x').c_str());
    // Text is cut at the column's width, so 30 characters become 20 and nothing is written past
    // the value.
    EXPECT_EQ(Value(c[2]), std::string(20, 'x'));
}

}  // namespace
