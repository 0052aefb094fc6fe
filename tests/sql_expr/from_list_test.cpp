/*
 * Tests the FROM list of a query: adding tables, finding a table by name, alias and host, finding
 * a field across the tables, and closing tables when their entries are freed. The fixture supplies
 * obj and a list that already holds emp; tests append to that list or give a query one of its own.
 * Remote tables come from a replaced query hook, so no other host is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "exec/query_result.h"
#include "expr_fixture.h"
#include "sql/lexer.h"
#include "sql/from_list.h"
#include "sql/query_hooks.h"
#include "store/open_table.h"

namespace {

class FromListTest : public ExprTest {};

TEST_F(FromListTest, EntriesInClauseOrderAndTheirLookups)
{
    AddDept();
    ASSERT_NE(from->next, nullptr);
    EXPECT_EQ(from->next->prev, from);
    EXPECT_EQ(CountFromEntries(from), 2);
    EXPECT_EQ(from->viewMark, kFromPlainTable);
    TABLEOBJECT *dept = from->next->table;
    // With the alias set, the table answers to its name and to the alias, both in any letter case.
    CopyText(from->alias, sizeof from->alias, "e");

    EXPECT_EQ(FindFromTable(obj, "EMP", "", 0, from), emp_);
    EXPECT_EQ(FindFromTable(obj, "E", "", 0, from), emp_);
    EXPECT_EQ(FindFromTable(obj, "dept", nullptr, 0, from), dept);
    EXPECT_EQ(FindFromTable(obj, "emp", "h1", 0, from), nullptr);  // a local table asked with a host
    EXPECT_EQ(FindFromTable(obj, "emp", "", 1, from), nullptr);    // or as a remote one
    EXPECT_EQ(FindFromTable(obj, "nosuch", "", 0, from), nullptr);

    int count = 0;
    // The count tells how many tables have the field. Both have age, so a pointer comes back
    // although the name is ambiguous; the pointer alone does not prove a unique match.
    EXPECT_NE(FindFieldInFromTables("age", from, &count), nullptr);
    EXPECT_EQ(count, 2);
    recordinfo *dname = FindFieldInFromTables("DNAME", from, &count);
    EXPECT_EQ(count, 1);
    ASSERT_NE(dname, nullptr);
    EXPECT_EQ(dname->table, dept);
    // A failed search also resets the count, which still holds 1 from the search before.
    EXPECT_EQ(FindFieldInFromTables("zzz", from, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(FromListTest, DuplicatesAndMissingTablesAreRefused)
{
    CopyText(from->alias, sizeof from->alias, "e");
    EXPECT_EQ(AddFromTable(obj, &from, empPath.c_str(), "", 0), nullptr);
    EXPECT_EQ(LastMessage(), "Duplicate table '" + empPath + "'.");
    // E is the alias of the first entry, and a new table under that name is refused as well.
    EXPECT_EQ(AddFromTable(obj, &from, "E", "", 0), nullptr);
    EXPECT_EQ(LastMessage(), "Duplicate table 'E'.");
    EXPECT_TRUE(IsDuplicateAlias(obj, from, "E"));
    EXPECT_EQ(LastMessage(), "Duplicate table alias 'E'.");
    EXPECT_FALSE(IsDuplicateAlias(obj, from, "f"));
    // The table is asked for by its full path, but the message gives only the bare name.
    std::string missing = Path("nosuch");
    EXPECT_EQ(AddFromTable(obj, &from, missing.c_str(), "", 0), nullptr);
    EXPECT_EQ(LastMessage(), "Table 'nosuch' not found");
    EXPECT_EQ(CountFromEntries(from), 1);
    // The same table of another host is another table.
    EXPECT_EQ(from->next, nullptr);
}

TEST_F(FromListTest, ViewsAreMarkedFromTheirHeader)
{
    for (uint8_t type : {kPlainTableType, kExtendedTableType}) {
        TableSpec spec;
        spec.type = type;
        spec.fields = {{"A", 'C', 4}};
        std::string bytes = BuildTableFile(spec);
        // Sets the header byte that marks a view. Its offset depends on the table type, so both
        // layouts are tried.
        bytes[type == kPlainTableType ? 37 : 140] = 1;
        // The names differ because both entries stay in one list, where a repeated table is
        // refused.
        std::string path = Write(type == kPlainTableType ? "v1" : "v2", bytes);
        FROMLISTENTRY *entry = AddFromTable(obj, &from, path.c_str(), "", 0);
        ASSERT_NE(entry, nullptr) << LastMessage();
        EXPECT_EQ(entry->viewMark, kFromView);
    }
}

TABLEOBJECT *g_remoteTable = nullptr;

TABLEOBJECT *OpenFakeRemote(VELQUOR_OBJECT *, const char *, const char *host)
{
    return std::string(host) == "h1" ? g_remoteTable : nullptr;
}

TEST_F(FromListTest, RemoteTablesComeThroughTheQueryLayer)
{
    // The dept table plays the remote emp, so a lookup that confuses it with the local emp returns
    // a different pointer.
    g_remoteTable = OpenTable(obj, deptPath.c_str());
    ASSERT_NE(g_remoteTable, nullptr);
    // Copies the current hooks so that only the opening of remote tables changes.
    QueryHooks hooks = CurrentQueryHooks();
    hooks.OpenRemoteTable = OpenFakeRemote;
    QueryHooks saved = InstallQueryHooks(hooks);
    FROMLISTENTRY *entry = AddFromTable(obj, &from, "emp", "h1", 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->remote, 1);
    EXPECT_STREQ(entry->host, "h1");
    // emp of h1 is not the local emp.
    EXPECT_EQ(FindFromTable(obj, "emp", "H1", 1, from), g_remoteTable);
    EXPECT_EQ(FindFromTable(obj, "emp", "", 0, from), emp_);
    EXPECT_EQ(AddFromTable(obj, &from, "emp", "h2", 1), nullptr);
    // A column names a remote table without its host: by alias, and by name
    // where no local table has it; a host the list does not hold finds none.
    CopyText(entry->alias, sizeof entry->alias, "r");
    EXPECT_EQ(FindFromTable(obj, "R", "", 0, from), g_remoteTable);
    EXPECT_EQ(FindFromTable(obj, "r", nullptr, 0, from), g_remoteTable);
    EXPECT_EQ(FindFromTable(obj, "r", "h2", 1, from), nullptr);
    entry->alias[0] = '\0';
    // Under the name emp the local table would be found, so the remote entry is renamed. With its
    // alias emptied, the name is all that can match.
    CopyText(entry->tableName, sizeof entry->tableName, "parts");
    EXPECT_EQ(FindFromTable(obj, "parts", "", 0, from), g_remoteTable);
    EXPECT_EQ(FindFromTable(obj, "parts", "h2", 1, from), nullptr);
    InstallQueryHooks(saved);
}

TEST_F(FromListTest, FreeingAnEntryClosesItsTable)
{
    ASSERT_NE(AddFromTable(obj, &from, deptPath.c_str(), "", 0), nullptr);
    FROMLISTENTRY *dept = from->next;
    // Unlinked first, so the fixture's list keeps no pointer to the freed entry.
    from->next = nullptr;
    EXPECT_NE(FindOpenTable(obj, deptPath.c_str()), nullptr);
    FreeFromTableEntry(dept);
    EXPECT_EQ(FindOpenTable(obj, deptPath.c_str()), nullptr);
}

// A query releases its WHERE link (sub-selects included) and its FROM list
// with itself.
TEST_F(FromListTest, AQueryReleasesItsLinksAndFromList)
{
    int before = InUse();
    QUERYRESULT *query = NewQueryObject(obj);
    ASSERT_NE(query, nullptr);
    const char *text = "a IN ((SELECT b FROM t)) OR c BETWEEN 1 AND 2;";
    // The outer parentheses hold the set and the inner ones the sub-select. The IN node follows
    // the node of a, which is why the check below looks at next.
    SetTokenInput(obj, text);
    GetWhereToken(obj);
    WhereStatement(obj, &query->WhereLink);  // the SELECT parser refuses; the link stays
    ASSERT_NE(query->WhereLink, nullptr);
    ASSERT_NE(query->WhereLink->next->setList->subQuery, nullptr);
    FreeQueryObject(obj, &query);
    EXPECT_EQ(InUse(), before);

    query = NewQueryObject(obj);
    // This entry goes into the query's own list, not the fixture's, so freeing the query has to
    // close dept.
    ASSERT_NE(AddFromTable(obj, &query->FromList, deptPath.c_str(), "", 0), nullptr);
    EXPECT_NE(FindOpenTable(obj, deptPath.c_str()), nullptr);
    FreeQueryObject(obj, &query);
    EXPECT_EQ(FindOpenTable(obj, deptPath.c_str()), nullptr);
}

}  // namespace
