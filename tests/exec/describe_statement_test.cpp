// DESCRIBE: one result row per field of the named table, and the statement's
// refusals for names, rows and rights.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "catalog/systable_rows.h"
#include "exec/describe_statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "store/table_create.h"
#include "store/table_file.h"

namespace {

// Builds a table named parts through the store's own calls, runs DESCRIBE on it through Exec, and
// compares the result rows, the status text and the return value. MakeParts writes the file and
// its systable row, and Row turns one result row into a list of texts in the order of
// kColumnNames. SetUp logs quorvane in before each test, and TearDown undoes the row callback and
// the forced failures that some tests switch on. A refused DESCRIBE returns 0 and must leave
// CurrentQuery null.
constexpr int32_t kTypeDescribe = 40;
constexpr int32_t kTypeLogin = 32;

const char *const kColumnNames[] = {
    "fieldname", "fieldtype",  "fieldlen", "decimal", "notnull", "keytype",      "reference_tablename",
    "foreign_key_flags", "unique", "autoinc", "lastincval", "defaultvalue", "parent", "enum",
    "International_Language",
};

// The row callback is a plain function without state of its own, so the count is global and has to
// be reset by hand. A callback returns 1 to go on and 0 to stop.
int g_rows_seen = 0;
int StopAtFirstRow(VELQUOR_OBJECT *) { ++g_rows_seen; return 0; }
int CountRows(VELQUOR_OBJECT *) { ++g_rows_seen; return 1; }

class DescribeTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        g_rows_seen = 0;
        Login("quorvane", "tolvibe");
    }
    void TearDown() override
    {
        // These resets come before the base class takes the session down. The forced failures
        // belong to no object and would otherwise reach the next test.
        inst_->row_callback = nullptr;
        ForceRowChunkFailures(0);
        LoginTest::TearDown();
    }
    // A failed ASSERT here leaves only this function, not the test that called it; the same holds
    // for MakeParts.
    void Login(const std::string &user, const std::string &password)
    {
        ASSERT_EQ(Exec("login " + user + "," + password + ";"), kTypeLogin) << Status();
    }

    // table/parts: three fields with every attribute DESCRIBE shows, and its
    // systable row.
    void MakeParts(bool view = false)
    {
        Enter(obj_);
        TABLEOBJECT *t = CreateTableNew(obj_, "table/parts");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->IsExtended());
        // The arguments after the decimals are not-null, key type, autoinc and unique, as the
        // expected rows below show.
        ASSERT_NE(InsertFieldToNewTable(t, "code", 6, 'c', 0, 'y', 'P', 0, 'y'), nullptr);
        ASSERT_NE(InsertFieldToNewTable(t, "price", 10, 'n', 2, 'n', 0, 'y', 0), nullptr);
        // A password field always takes the store's password width.
        ASSERT_NE(InsertFieldToNewTable(t, "secret", 20, 'R', 0, 'n', 'F', 0, 0), nullptr);
        FIELDINFO *code = FindTableField(t, "code");
        code->lastincval = 41;
        CopyText(code->defaultvalue, sizeof code->defaultvalue, "A1");
        CopyText(code->parent, sizeof code->parent, "catalog");
        // The values stand one after another, each ended by a zero byte, and enum_count tells how
        // many there are. DESCRIBE joins them with commas.
        char enum_block[kEnumBlockSize] = "red\0green\0blue";
        code->enum_values.Set(enum_block);
        code->enum_count = 3;
        code->International_Language = 'y';
        FIELDINFO *secret = FindTableField(t, "secret");
        // 0x10 is the delete cascade and 0x40 the update cascade, so this field shows both texts.
        secret->foreign_key_flags = 0x10 | 0x40;
        CopyText(secret->reference_tablename, sizeof secret->reference_tablename, "owners");
        FindTableField(t, "price")->foreign_key_flags = 0x40;
        // The attributes set above are only in memory until this call writes them, so it must come
        // before CloseDf.
        ASSERT_TRUE(WriteAllFields(t, 1));
        if (view) {
            t->header[140] = 1;
            ASSERT_TRUE(WriteTableHeader(t));
        }
        CloseDf(t);
        // Without this row DESCRIBE would answer that the table has no entry, though the file is
        // there.
        ASSERT_TRUE(AddSysTableRow(obj_, "table/parts"));
    }

    // Row n (from 1) of the current result as column -> trimmed text.
    std::vector<std::string> Row(int64_t n)
    {
        // Only trailing blanks are cut, so a leading one would show up in a comparison. A missing
        // row is reported and gives an empty list.
        std::vector<std::string> values;
        QUERYITEMSLIST *items = GetQueryRow(obj_->CurrentQuery, n);
        EXPECT_NE(items, nullptr);
        for (recordinfo *item = items; item != nullptr; item = item->next) {
            std::string text = item->value;
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            values.push_back(text);
        }
        return values;
    }
};

TEST_F(DescribeTest, OneRowPerFieldInFieldOrderWithEveryAttribute)
{
    MakeParts();
    for (const char *text : {"describe parts;", "DESC parts;", "describe 'parts' ;"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Exec(text), kTypeDescribe) << Status();
        EXPECT_EQ(Status(), "3 Records retrieved");
        QUERYRESULT *q = obj_->CurrentQuery;
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(obj_->ResultQuery, q);
        EXPECT_EQ(q->RowCount, 3);
        EXPECT_EQ(obj_->RowsProcessed, 3);

        ASSERT_EQ(GetQueryFieldCount(q), 15);
        // Field numbers count from 1; the store keeps names in capitals.
        for (int32_t c = 0; c < 15; ++c)
            EXPECT_STRCASEEQ(GetQueryFieldName(q, c + 1), kColumnNames[c]);
        EXPECT_EQ(GetQueryFieldLength(q, "foreign_key_flags"), 1024);
        EXPECT_EQ(GetQueryFieldLength(q, "enum"), 2048);

        using V = std::vector<std::string>;
        // The key type appears as the small letter p, not as the word from KeyTypeName, and
        // lastincval is shown even though the field is not autoinc.
        EXPECT_EQ(Row(1), (V{"CODE", "char", "6", "0", "y", "p", "", "", "y", "", "41", "A1", "catalog",
                             "red,green,blue", "y"}));
        // The flag text for 0x40 starts with a blank, as the next test shows, but the value in the
        // row does not.
        EXPECT_EQ(Row(2), (V{"PRICE", "number", "10", "2", "n", "", "", "ON UPDATE CASCADE", "", "y", "0", "", "",
                             "", ""}));
        // The field was asked for with length 20 and shows 300, the store's password width.
        EXPECT_EQ(Row(3), (V{"SECRET", "password", "300", "0", "n", "f", "owners",
                             "ON DELETE CASCADE | ON UPDATE CASCADE", "", "", "0", "", "", "", ""}));
    }
}

TEST_F(DescribeTest, FlagTextsAndKeyNames)
{
    struct FlagCase {
        uint8_t flags;
        const char *text;
    };
    // When both bits of a pair are set, cascade wins: 0x30 reads like 0x10 and 0xC0 like 0x40. The
    // bar appears only when a delete and an update text are both present.
    const FlagCase cases[] = {
        {0x00, ""},
        {0x10, "ON DELETE CASCADE "},
        {0x20, "ON DELETE NO ACTION "},
        {0x30, "ON DELETE CASCADE "},
        {0x40, " ON UPDATE CASCADE "},
        {0x80, "ON UPDATE NO ACTION "},
        {0x50, "ON DELETE CASCADE | ON UPDATE CASCADE "},
        {0xA0, "ON DELETE NO ACTION | ON UPDATE NO ACTION "},
        {0xC0, " ON UPDATE CASCADE "},
    };
    // The cast makes a failure print a number; a uint8_t would print as a character.
    for (const FlagCase &c : cases)
        EXPECT_STREQ(ForeignKeyFlagsText(obj_, c.flags), c.text) << int(c.flags);

    EXPECT_STREQ(KeyTypeName('P'), "primary");
    EXPECT_STREQ(KeyTypeName('p'), "primary");
    EXPECT_STREQ(KeyTypeName('F'), "foreign");
    EXPECT_STREQ(KeyTypeName('k'), "key");
    // An unknown letter gives null rather than an empty text, so a caller must check before using
    // the result.
    EXPECT_EQ(KeyTypeName('x'), nullptr);
    EXPECT_EQ(KeyTypeName('\0'), nullptr);
}

TEST_F(DescribeTest, RefusalsReportWhy)
{
    MakeParts();
    // Neither name has a table file. The row of gone is also marked dropped, and its message shows
    // that the mark is looked at before the file is opened.
    ASSERT_TRUE(AddSysTableRow(obj_, "table/gone"));
    ASSERT_GT(MarkSysTableRowDropped(obj_, "table/gone"), 0);
    ASSERT_TRUE(AddSysTableRow(obj_, "table/nofile"));
    struct Case {
        const char *text;
        const char *status;
    };
    // "extra" ends at column 20. The text without a semicolon has 14 characters, and the message
    // names column 15, just past its end.
    const Case cases[] = {
        {"describe nosuch;", "Table 'nosuch' has no entry in the database"},
        {"describe gone;", "Table 'gone' has been dropped from the database"},
        {"describe nofile;", "Table 'nofile' : open error."},
        {"describe '../parts';", "Table '../parts' has no entry in the database"},
        // A system table is known by its last part: the rest must not lead
        // the open anywhere else.
        {"describe 'table/../systable';", "Table 'table/../systable' has no entry in the database"},
        {"describe;", "No table to describe"},
        {"describe 12;", "No table to describe"},
        {"describe parts extra;", "Unexpected symbol: 'extra' around column '20'"},
        {"describe parts", "Missing ';' or Unexpected end of command around column '15'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(c.text), 0);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(obj_->CurrentQuery, nullptr);
    }
}

TEST_F(DescribeTest, NeedsReadRights)
{
    MakeParts();
    SysTableEntry entry{};
    // Reads the whole entry, so that writing it back changes nothing but the rights set below.
    int64_t row = GetSysTableEntry(obj_, "parts", &entry);
    ASSERT_GT(row, 0);
    CopyText(entry.allread, sizeof entry.allread, "n");
    CopyText(entry.groupread, sizeof entry.groupread, "n");
    ASSERT_TRUE(WriteSysTableEntry(obj_, row, &entry));
    AddUser("olga", "olgapw1", "O");

    Login("olga", "olgapw1");
    EXPECT_EQ(Exec("describe parts;"), 0);
    EXPECT_EQ(Status(), "Authorization failure.");

    // groupread stays "n", so allread alone is enough to let olga in.
    CopyText(entry.allread, sizeof entry.allread, "y");
    ASSERT_TRUE(WriteSysTableEntry(obj_, row, &entry));
    EXPECT_EQ(Exec("describe parts;"), kTypeDescribe) << Status();
}

TEST_F(DescribeTest, RowCallbackSeesEveryRowAndCanStop)
{
    MakeParts();
    inst_->row_callback = CountRows;
    EXPECT_EQ(Exec("describe parts;"), kTypeDescribe) << Status();
    EXPECT_EQ(g_rows_seen, 3);

    g_rows_seen = 0;
    inst_->row_callback = StopAtFirstRow;
    // Stopping at the first of three rows counts as a failure of the statement, and the row
    // already fetched is not kept as a result.
    EXPECT_EQ(Exec("describe parts;"), 0);
    EXPECT_EQ(g_rows_seen, 1);
    EXPECT_EQ(Status(), "Retrieve function return 0.");
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
}

TEST_F(DescribeTest, RowsMovedOutOfMemoryAreNotDoubled)
{
    MakeParts();
    // With the row chunks failing, the rows go to the table in q->Result and DumpMode becomes 1. A
    // row both held and written again would raise the count above 3. GetQueryRow still finds the
    // rows by number.
    ForceRowChunkFailures(100);
    ASSERT_EQ(Exec("describe parts;"), kTypeDescribe) << Status();
    QUERYRESULT *q = obj_->CurrentQuery;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->DumpMode, 1);
    EXPECT_EQ(ResultTableRecordCount(q->Result), 3);
    EXPECT_EQ(Row(3)[0], "SECRET");
}

TEST_F(DescribeTest, ViewFileWithoutDefinitionFailsWithoutResult)
{
    // The header marks parts as a view, but it holds no SELECT text.
    MakeParts(true);
    // The file has three good fields, yet the view mark makes DESCRIBE look for the SELECT instead
    // of listing them.
    EXPECT_EQ(Exec("describe parts;"), 0);
    EXPECT_EQ(Status(), "Missing Keyword: 'SELECT in view definition'.");
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
}

} // namespace
