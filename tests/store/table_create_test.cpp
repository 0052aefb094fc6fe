/*
 * Creates tables in a temporary home or in memory and checks the open table object, the bytes on
 * disk and the reported messages. A typical path is to create a table, insert field definitions,
 * have UpdateField or WriteAllFields bring header and records in line with them, then close the
 * table and open it again to see what the file holds. The choice between plain and extended format
 * lives in the shared instance, so it is set before a table is created. Later tests compare record
 * list nodes byte by byte, in heap blocks first filled with garbage and freed, because a new node
 * may be given used memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/platform/paths.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

// Path() gives the tables a place inside the temporary home, so these tests don't depend on the
// current directory; UserAreaTables is the exception and changes it.
class TableCreateTest : public StoreTest {
protected:
    TABLEOBJECT *Create(const std::string &name, bool extended)
    {
        // CreateTableNew takes the format from the instance, not from an argument, so the mode has
        // to be set first. It stays set after the call and also applies to tables the test creates
        // later by other means.
        inst->extended_table_mode = extended ? 1 : 0;
        return CreateTableNew(obj, Path(name).c_str());
    }
};

// Creates one table of each format without fields and compares the object in memory with the file.
TEST_F(TableCreateTest, NewFilesHoldHeaderAndTerminator)
{
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        std::string name = extended ? "x.dbf" : "p.dbf";
        TABLEOBJECT *table = Create(name, extended);
        ASSERT_NE(table, nullptr);
        // Without fields the header is its fixed part plus one terminator byte: 40 + 1 = 41 plain,
        // 520 + 1 = 521 extended. The record length is 1, not 0, because the state byte in front
        // of the values counts.
        EXPECT_EQ(table->HeaderLength(), extended ? 521 : 41);
        EXPECT_EQ(table->RecordLength(), 1);
        EXPECT_EQ(table->RecordCount(), 0);
        EXPECT_EQ(table->name_limit, extended ? 218 : 10);
        EXPECT_EQ(IsOpenTable(table), table);
        std::string bytes = home.read(name);
        ASSERT_EQ(bytes.size(), extended ? 521u : 41u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), extended ? 0x47 : 0x03);
        // The terminator is the last byte of the file, so a new table carries no end mark behind
        // it.
        EXPECT_EQ(bytes.back(), '\x0D');
        EXPECT_TRUE(CloseDf(table));
    }
}

TEST_F(TableCreateTest, EmptyPathAndOverwriteQuestion)
{
    EXPECT_EQ(CreateTableNew(obj, ""), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "file null"));

    TABLEOBJECT *first = Create("q.dbf", false);
    ASSERT_NE(first, nullptr);
    // The question answered No: nothing happens to the open table.
    SetMessageBoxSink([](const char *, const char *message, int type) {
        CapturedMessages().push_back(message);
        // Only the yes/no question is answered No. Other boxes get 1, the same answer
        // CaptureMessage gives.
        return type == kMsgYesNo ? kAnswerNo : 1;
    });
    EXPECT_EQ(Create("q.dbf", false), nullptr);
    // Had the No been ignored, the first table would have been closed to make way for the new
    // file.
    EXPECT_EQ(IsOpenTable(first), first);
    // Answered Yes: the open table is closed and the file made anew.
    SetMessageBoxSink([](const char *, const char *, int) { return 6; });
    TABLEOBJECT *second = Create("q.dbf", false);
    ASSERT_NE(second, nullptr);
    // The allocator may give the second table the block the first one had, and then the old
    // pointer names an open table again. Both outcomes are therefore accepted; the old pointer is
    // only compared, not followed.
    EXPECT_EQ(IsOpenTable(first) == nullptr || first == second, true);
    EXPECT_TRUE(CloseDf(second));
}

// The field-definition rules: which definitions are refused, with which
// message, and what width, decimals and name an accepted one stores.
TEST_F(TableCreateTest, FieldDefinitionTable)
{
    // Selects one of three insert functions that take the same arguments but follow different
    // rules: for instance, the first stores names in upper case, and the last refuses the letter X
    // that InsertFieldDefinition accepts.
    enum Member { ToNew, Definition, SqlQry };
    // Rows that are refused leave the expected width, decimals and name unused. A refused row with
    // a null message is a check too: the refusal must then come without any message.
    struct Case {
        const char *what;
        Member member;
        bool extended;
        const char *name;
        int32_t length;
        char type;
        int32_t decimals;
        bool accepted;
        int32_t width;
        int decimals_stored;
        const char *stored_name;
        const char *message;  // refusal message, nullptr: none expected
    };
    // Several rows come in pairs around a limit. C passes at 255 and fails at 256; decimals pass
    // at 20 and fail at 21. A D field of length 50 is stored as 8, but one of 300 is refused, so
    // the length check comes before the fixed width is applied.
    const Case cases[] = {
        {"name upper-cased", ToNew, true, "amount", 10, 'n', 2, true, 10, 2, "AMOUNT", nullptr},
        {"name kept", Definition, true, "amount", 10, 'n', 2, true, 10, 2, "amount", nullptr},
        {"D width forced to 8", Definition, true, "d", 50, 'D', 0, true, 8, 0, "d", nullptr},
        {"D of 300 refused first", Definition, true, "d", 300, 'D', 0, false, 0, 0, nullptr,
         "InsertField:invalid field length"},
        {"Q width 8", SqlQry, true, "q", 3, 'Q', 0, true, 8, 0, "q", nullptr},
        {"L width 1", Definition, true, "l", 7, 'l', 0, true, 1, 0, "l", nullptr},
        {"S width 255", Definition, true, "s", 10, 's', 0, true, 255, 0, "s", nullptr},
        {"R width 300", Definition, true, "r", 300, 'R', 0, true, 300, 0, "r", nullptr},
        {"C of 255 in a plain table", Definition, false, "c", 255, 'C', 0, true, 255, 0, "c", nullptr},
        {"C of 256 refused", ToNew, true, "c", 256, 'C', 0, false, 0, 0, nullptr,
         "InserFieldToNewTable: Invalid field length"},
        {"C of 0 refused", SqlQry, true, "c", 0, 'C', 0, false, 0, 0, nullptr, "InsertField:invalid field length"},
        {"T of 1000", Definition, true, "t", 1000, 'T', 0, true, 1000, 0, "t", nullptr},
        {"T of 1000 in a plain table", Definition, false, "t", 1000, 't', 0, false, 0, 0, nullptr,
         "InsertField:invalid field length"},
        {"R in a plain table", ToNew, false, "r", 300, 'R', 0, false, 0, 0, nullptr,
         "InserFieldToNewTable: Invalid field length"},
        {"X unchecked length", Definition, true, "x", 1000, 'X', 0, true, 1000, 0, "x", nullptr},
        {"X refused by queries", SqlQry, true, "x", 10, 'X', 0, false, 0, 0, nullptr, nullptr},
        {"decimals 20", Definition, true, "n", 25, 'N', 20, true, 25, 20, "n", nullptr},
        {"decimals 21 refused", Definition, true, "n", 25, 'N', 21, false, 0, 0, nullptr, nullptr},
        {"decimals above length", Definition, true, "n", 3, 'N', 5, false, 0, 0, nullptr, nullptr},
        {"decimals only for numbers", Definition, true, "c", 5, 'C', 2, true, 5, 0, "c", nullptr},
        {"memo letter", Definition, true, "m", 10, 'M', 0, false, 0, 0, nullptr,
         "InsertField: This field type is not supported"},
        {"memo letter, new table", ToNew, true, "g", 10, 'g', 0, false, 0, 0, nullptr,
         "InsertFieldToNewTable: This field type is not supported"},
        {"memo letter, query", SqlQry, true, "p", 10, 'P', 0, false, 0, 0, nullptr,
         "InsertSqlQryField: This field type is not supported"},
        {"unknown letter", Definition, true, "i", 5, 'I', 0, false, 0, 0, nullptr, nullptr},
        {"unknown letter, new table", ToNew, true, "i", 5, 'I', 0, false, 0, 0, nullptr,
         "InsertFieldToNewTable: This field type is not supported"},
        {"plain name cut to 10", Definition, false, "  abcdefghijklm ", 4, 'C', 0, true, 4, 0, "abcdefghij",
         nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case its own file, f0.dbf, f1.dbf and so on, so no case meets an
        // existing file and its overwrite question.
        TABLEOBJECT *table = Create(std::string("f").append(std::to_string(n++)).append(".dbf"), c.extended);
        ASSERT_NE(table, nullptr);
        // Cleared after the table is made, so that only messages from the insert count; the check
        // for a silent refusal needs an empty list here.
        CapturedMessages().clear();
        FIELDINFO *f = nullptr;
        switch (c.member) {
        case ToNew:
            f = InsertFieldToNewTable(table, c.name, c.length, c.type, c.decimals, 0, 0, 0, 0);
            break;
        case Definition:
            f = InsertFieldDefinition(table, c.name, c.length, c.type, c.decimals, 0, 0, 0, 0);
            break;
        case SqlQry:
            f = InsertSqlQryField(table, c.name, c.length, c.type, c.decimals, 0, 0, 0, 0);
            break;
        }
        if (c.accepted) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->width, c.width);
            EXPECT_EQ(f->decimals, c.decimals_stored);
            EXPECT_STREQ(f->name, c.stored_name);
            EXPECT_EQ(f->type, QRV_ToUpper(c.type));
            // The first field starts at offset 1, right behind the state byte.
            EXPECT_EQ(f->record_offset, 1u);
        } else {
            EXPECT_EQ(f, nullptr);
            // A refused definition must not leave a field linked into the table, as later offsets
            // and lengths would count it.
            EXPECT_EQ(table->fields, nullptr);
            if (c.message != nullptr)
                EXPECT_TRUE(SawTitled(kTitleStore, c.message));
            else
                EXPECT_TRUE(CapturedMessages().empty());
        }
        CloseDf(table);
    }
}

// InsertFieldDefinition matches an existing name without regard to case and redefines that field.
// InsertSqlQryField appends even when the name is taken, so a query result can hold two columns of
// the same name.
TEST_F(TableCreateTest, SameNameRedefinesOrAppends)
{
    TABLEOBJECT *table = Create("r.dbf", true);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(InsertFieldDefinition(table, "A", 5, 'C', 0, 0, 0, 0, 0), nullptr);
    ASSERT_NE(InsertFieldDefinition(table, "B", 3, 'v', 0, 0, 0, 0, 0), nullptr);
    FIELDINFO *again = InsertFieldDefinition(table, "a", 9, 'N', 2, 'y', 0, 0, 0);
    // The redefined field is still first in the list. B started at 1 + 5 = 6 and must move to 1 +
    // 9 = 10, or its values would overlap those of A.
    ASSERT_EQ(again, table->fields);
    EXPECT_EQ(GetTableFieldCount(table), 2);
    EXPECT_EQ(table->fields->width, 9);
    EXPECT_EQ(table->fields->next->record_offset, 10u);  // renumbered behind the wider A
    EXPECT_EQ(table->fields->next->width, 3);             // 'v' keeps its given width
    ASSERT_NE(InsertSqlQryField(table, "A", 4, 'C', 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(GetTableFieldCount(table), 3);
    CloseDf(table);
}

// Sends names, widths, key types and flags through the file: what is checked after OpenDf can only
// come from the written descriptors.
TEST_F(TableCreateTest, DefinitionsWrittenAndReadBack)
{
    TABLEOBJECT *table = Create("w.dbf", true);
    ASSERT_NE(table, nullptr);
    // Exactly the longest name an extended table takes, so a limit that is off by one would show
    // as a cut name after reopening.
    std::string long_name(218, 'n');
    ASSERT_NE(InsertFieldDefinition(table, long_name.c_str(), 12, 'C', 0, 'y', 'p', 0, 0), nullptr);
    ASSERT_NE(InsertFieldDefinition(table, "PRICE", 8, 'N', 2, 0, 0, 0, 1), nullptr);
    ASSERT_NE(InsertFieldDefinition(table, "DAY", 1, 'D', 0, 0, 0, 0, 0), nullptr);
    ASSERT_TRUE(UpdateField(table));
    // DAY was given length 1 but is a D field of 8, so the record is 1 + 12 + 8 + 8 = 29 bytes.
    // The header is 520 + 3 * 3072 + 1 = 9737 bytes.
    EXPECT_EQ(table->RecordLength(), 1 + 12 + 8 + 8);
    EXPECT_EQ(table->HeaderLength(), 520 + 3 * 3072 + 1);
    ASSERT_NE(table->records, nullptr);
    EXPECT_TRUE(CloseDf(table));
    // No record was added, so the file ends where the header ends.
    EXPECT_EQ(home.read("w.dbf").size(), static_cast<size_t>(520 + 3 * 3072 + 1));

    TABLEOBJECT *open = OpenDf(obj, Path("w.dbf").c_str());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(GetTableFieldCount(open), 3);
    EXPECT_EQ(std::string(GetTableFieldName(open, 0)), long_name);
    EXPECT_EQ(GetTableFieldKeyType(open, 0), 'p');
    EXPECT_EQ(GetTableFieldNotNull(open, 0), 'y');
    EXPECT_EQ(GetTableFieldDecimals(open, 1), 2);
    EXPECT_EQ(GetTableFieldUnique(open, 1), 1);
    EXPECT_EQ(GetTableFieldLength(open, 2), 8);
    // The lookup drops blanks around the name and ignores case.
    EXPECT_EQ(FindTableField(open, " price "), open->fields->next);
    // With 219 characters this name is one over the limit. A lookup that first cut it to 218 would
    // wrongly find the first field.
    EXPECT_EQ(FindTableField(open, (long_name + "n").c_str()), nullptr);
    CloseDf(open);
}

TEST_F(TableCreateTest, WriteAllFieldsEmptiesTheTable)
{
    inst->extended_table_mode = 0;
    TABLEOBJECT *table = Create("e.dbf", false);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(InsertFieldToNewTable(table, "a", 4, 'C', 0, 0, 0, 0, 0), nullptr);
    ASSERT_NE(InsertFieldToNewTable(table, "b", 2, 'C', 0, 0, 0, 0, 0), nullptr);
    // InsertFieldToNewTable has already built the record list, so values can be set without a call
    // to UpdateField. The names were given in lower case and stored as A and B.
    SetRecordField(table->records, "A", "x");
    ASSERT_EQ(AddCurrentRecord(table), 1);
    // With 1 as second argument the records go: the count drops to 0 and the file shrinks to 40 +
    // 2 * 32 + 1 = 105 bytes, losing the record of 1 + 4 + 2 = 7 bytes added above.
    ASSERT_TRUE(WriteAllFields(table, 1));
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_EQ(home.read("e.dbf").size(), static_cast<size_t>(40 + 2 * 32 + 1));
    EXPECT_TRUE(CloseDf(table));
    TABLEOBJECT *open = OpenDf(obj, Path("e.dbf").c_str());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->RecordCount(), 0);
    EXPECT_EQ(open->RecordLength(), 7);
    // Truncate 0 keeps the records and rewrites the descriptors in place.
    SetRecordField(open->records, "A", "kept");
    ASSERT_EQ(AddCurrentRecord(open), 1);
    // Only the name in memory changes here; WriteAllFields has to carry it to the file. Width and
    // offset stay the same, so the stored record still fits its descriptors.
    CopyText(open->fields->name, sizeof open->fields->name, "RENAMED");
    ASSERT_TRUE(WriteAllFields(open, 0));
    EXPECT_TRUE(CloseDf(open));
    open = OpenDf(obj, Path("e.dbf").c_str());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->RecordCount(), 1);
    // The text fills the width of 4 exactly, so the value comes back without padding blanks.
    EXPECT_STREQ(GetRecordField(open->records, "RENAMED"), "kept");
    CloseDf(open);
}

// Changes a field in place and checks that the fields behind it and the record length follow
// without a call to UpdateField.
TEST_F(TableCreateTest, ChangeFieldDefinition)
{
    TABLEOBJECT *table = Create("c.dbf", false);
    ASSERT_NE(table, nullptr);
    InsertFieldDefinition(table, "A", 4, 'C', 0, 0, 0, 0, 0);
    InsertFieldDefinition(table, "B", 4, 'C', 0, 0, 0, 0, 0);
    FIELDINFO *a = ChangeFieldDefinition(table, "a", 10, 'n', 3, 'y', 0, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, 'N');
    EXPECT_EQ(a->width, 10);
    // A grows from 4 to 10, so B moves from 5 to 1 + 10 = 11 and the record becomes 1 + 10 + 4 =
    // 15 bytes.
    EXPECT_EQ(table->fields->next->record_offset, 11u);
    EXPECT_EQ(table->RecordLength(), 15);
    EXPECT_EQ(ChangeFieldDefinition(table, "a", 10, 'n', 10, 0, 0, 0, 0), nullptr);   // decimals above 9
    EXPECT_EQ(ChangeFieldDefinition(table, "a", 10, 'S', 0, 0, 0, 0, 0), nullptr);    // letter not allowed
    EXPECT_EQ(ChangeFieldDefinition(table, "zz", 10, 'C', 0, 0, 0, 0, 0), nullptr);   // no such field
    EXPECT_EQ(ChangeFieldDefinition(table, "a", 300, 'C', 0, 0, 0, 0, 0), nullptr);   // plain width byte
    CloseDf(table);
}

TEST_F(TableCreateTest, UserAreaTables)
{
    home.mkdir("user/system");
    home.mkdir("user/ann");
    inst->extended_table_mode = 0;
    // With privilege S the table goes to user/system, whatever user name is passed; with O,
    // further down, it goes to the directory of the named user.
    obj->privilege = 'S';
    // Relative to the thread's directory: enter the home first, and leave it
    // again before the home goes.
    char previous[kThreadDirSize];
    CwdGetDir(previous, sizeof previous);
    ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
    // The destructor also runs when an ASSERT leaves the test early, and it runs before TearDown
    // and before the fixture removes the home. It keeps only a pointer, so the buffer must be
    // declared before it and outlive it.
    struct Back {
        const char *dir;
        ~Back() { CwdChangeDir(dir); }
    } back{previous};
    TABLEOBJECT *table = CreateTableNewInUserDir(obj, "ann", "j1");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(home.exists("user/system/j1"));
    EXPECT_EQ(table->allowance, 1);
    CloseDf(table);
    obj->privilege = 'O';
    table = CreateTableNewInUserDir(obj, "ann", "j2");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(home.exists("user/ann/j2"));
    CloseDf(table);
    // A parent step is refused in the table name and in the user name alike. Joined to the path,
    // the first would give user/ann/../j3, which lies outside the directory of ann.
    EXPECT_EQ(CreateTableNewInUserDir(obj, "ann", "../j3"), nullptr);
    EXPECT_EQ(CreateTableNewInUserDir(obj, "../ann", "j3"), nullptr);
    EXPECT_FALSE(home.exists("j3"));
}

TEST_F(TableCreateTest, TablesFromOtherTablesAndQueryItems)
{
    TABLEOBJECT *source = Create("s.dbf", true);
    ASSERT_NE(source, nullptr);
    InsertFieldDefinition(source, "ID", 6, 'N', 0, 'y', 'p', 0, 0);
    InsertFieldDefinition(source, "NAME", 20, 'C', 0, 0, 0, 0, 0);
    ASSERT_TRUE(UpdateField(source));
    // The copy takes its fields from the open source table, key type included; both records are 1
    // + 6 + 20 = 27 bytes long.
    TABLEOBJECT *copy = CreateTableFromClass(source, Path("copy.dbf").c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->RecordLength(), source->RecordLength());
    EXPECT_EQ(GetTableFieldKeyType(copy, 0), 'p');
    CloseDf(copy);
    CloseDf(source);
    EXPECT_EQ(CreateTableFromFile(obj, Path("missing.dbf").c_str(), Path("c2.dbf").c_str()), nullptr);
    // Saw ignores the title but compares the whole text, spelling included, so a changed message
    // has to be changed here as well.
    EXPECT_TRUE(Saw("CreateTableFromFile: Table Creation falied."));

    // Query items: expression items (code 17) take no column; an alias names
    // its column.
    recordinfo *items = nullptr;
    AddFieldToRecordList(obj, &items, 218, "A", 'C', 4, 0, 0, 0, 0, 0);
    AddFieldToRecordList(obj, &items, 218, "EXPR", 'N', 8, 2, 0, 0, 0, 0);
    AddFieldToRecordList(obj, &items, 218, "B", 'N', 5, 1, 0, 0, 0, 0);
    findfield(items, "EXPR")->item_code = 17;
    CopyText(findfield(items, "B")->item_text, sizeof items->item_text, "TOTAL");
    TABLEOBJECT *result = CreateTableFromQueryRecordList(items, Path("qrv_result").c_str());
    ASSERT_NE(result, nullptr);
    // Three items give two columns: EXPR is left out, and B becomes the second column under its
    // alias.
    ASSERT_EQ(GetTableFieldCount(result), 2);
    EXPECT_STREQ(GetTableFieldName(result, 1), "TOTAL");
    EXPECT_EQ(GetTableFieldDecimals(result, 1), 1);
    SetRecordField(items, "A", "ab");
    // The item is addressed by its alias here, although its own name is still B.
    SetRecordField(items, "TOTAL", "12.5");
    // Items and columns don't line up one to one, since EXPR has no column. Its value must be
    // passed over, or TOTAL would receive the wrong one.
    ASSERT_TRUE(CopyQueryItemValues(items, result->records));
    // Values are padded with blanks to the column width: "ab" to 4 characters, "12.5" to 5.
    EXPECT_STREQ(result->records->value, "ab  ");
    EXPECT_STREQ(result->records->next->value, "12.5 ");
    CloseDf(result);
}

// A result column is made in a block a freed one may have left anything in:
// it comes out as a cleared one for what is read of it, and a table made
// from columns has cleared enum blocks in its descriptors.
TEST_F(TableCreateTest, AResultColumnMadeInAUsedBlockIsAsIfCleared)
{
    inst->extended_table_mode = 1;
    recordinfo *items = nullptr;
    for (const char *name : {"A", "B"}) {
        for (int k = 0; k < 4; ++k) {
            // The size is that of a node with its 64-byte room, so the allocator can reuse the
            // freed block for the column made next.
            void *used = QRV_ObjectMalloc(obj, 0, sizeof(recordinfo) + 64);
            ASSERT_NE(used, nullptr);
            std::memset(used, 0xA5, sizeof(recordinfo) + 64);
            QRV_ObjectFree(obj, used);
        }
        recordinfo *column = AllocRecordinfoWithValueRoom(obj);
        ASSERT_NE(column, nullptr);
        // Only the first byte of each text is checked: a NUL there makes the text empty, and the
        // bytes behind it may still be old ones.
        for (const char *text : {column->item_text, column->qualifier, column->name, column->defaultvalue,
                                 column->parent, column->reference_tablename})
            EXPECT_EQ(text[0], '\0');
        EXPECT_EQ(column->enum_count, 0);
        EXPECT_EQ(column->value, nullptr);
        EXPECT_EQ(column->next, nullptr);
        EXPECT_EQ(column->source, nullptr);
        EXPECT_EQ(column->item_code, 0);
        EXPECT_EQ(column->lastincval, 0u);
        column->node_kind = kNodeKindItem;
        CopyText(column->name, sizeof column->name, name);
        column->width = 4;
        column->type = 'C';
        ASSERT_TRUE(PutValueInRoom(column));
        // A width of 4 needs far less than 64 bytes, yet the whole room must be zero.
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(column->value[i], '\0');
        column->next = items;
        items = column;
    }
    TABLEOBJECT *result = CreateTableFromQueryRecordList(items, Path("qrv_cols").c_str());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(GetTableFieldCount(result), 2);
    for (int n = 0; n < 2; ++n) {
        FIELDINFO *field = GetTableFieldInfo(result, n);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->enum_count, 0);
        EXPECT_TRUE(field->enum_values.empty()) << field->name;
        EXPECT_EQ(field->defaultvalue[0], '\0');
        EXPECT_EQ(field->parent[0], '\0');
    }
    CloseDf(result);
    for (recordinfo *column = items; column != nullptr;) {
        // The link is read before the node is freed, and FreeData runs first because it needs the
        // node to reach the value.
        recordinfo *next = column->next;
        column->FreeData();
        FreeRecordinfo(column);
        column = next;
    }
}

// Tables without a file take definitions and build records just as tables on disk do.
TEST_F(TableCreateTest, MemoryTableObjects)
{
    inst->extended_table_mode = 0;
    TABLEOBJECT *plain = CreateMemoryTableObject(obj);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Type(), kPlainTableType);
    EXPECT_EQ(plain->file, nullptr);
    ASSERT_NE(InsertFieldDefinition(plain, "A", 3, 'C', 0, 0, 0, 0, 0), nullptr);
    ASSERT_TRUE(UpdateField(plain));
    EXPECT_EQ(plain->RecordLength(), 4);
    ASSERT_NE(plain->records, nullptr);
    ForceCloseDf(plain);
    // The instance is still in plain mode, so the extended type comes from the call itself.
    TABLEOBJECT *extended = CreateExtendedMemoryTableObject(obj);
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->Type(), kExtendedTableType);
    EXPECT_EQ(extended->name_limit, 218);
    ForceCloseDf(extended);
}

// The list an INSERT fills keeps its short values in rooms behind the nodes;
// every node, and every byte of every value buffer, must be as the plain
// list's, made in blocks that held other bytes before.
TEST_F(TableCreateTest, ARecordListWithRoomsIsThePlainListByteForByte)
{
    inst->extended_table_mode = 1;
    TABLEOBJECT *table = CreateExtendedMemoryTableObject(obj);
    ASSERT_NE(table, nullptr);
    struct Case {
        const char *name;
        int32_t width;
        char type;
        int32_t decimals;
        char keytype;
        bool in_room;  // ValueBufferSize(width) fits the 64-byte room
    };
    // FITS and OVER stand on either side of the room's limit: 63 characters and a NUL fill 64
    // bytes exactly, while 64 characters need at least 65 and so a buffer from the heap.
    const Case cases[] = {
        {"ID", 10, 'N', 0, 'P', true},       {"ONE", 1, 'C', 0, 0, true},  {"NAME", 30, 'C', 0, 0, true},
        {"FITS", 63, 'C', 0, 0, true},       {"OVER", 64, 'C', 0, 0, false}, {"WIDE", 200, 'C', 0, 0, false},
        {"SALARY", 10, 'N', 2, 0, true},     {"BORN", 8, 'D', 0, 0, true},
    };
    for (const Case &c : cases)
        ASSERT_NE(InsertFieldDefinition(table, c.name, c.width, c.type, c.decimals, 0, c.keytype, 0, 0), nullptr)
            << c.name;
    ASSERT_TRUE(UpdateField(table));
    constexpr size_t kDirty = sizeof(recordinfo) + 64;
    auto dirty_heap = [&] {
        for (int k = 0; k < 16; ++k) {
            void *used = QRV_ObjectMalloc(obj, 0, kDirty);
            ASSERT_NE(used, nullptr);
            std::memset(used, 0xA5, kDirty);
            QRV_ObjectFree(obj, used);
        }
    };
    dirty_heap();
    recordinfo *plain = CreateTableRecordList(table);
    // Repeated because the first list may have used up the dirtied blocks; the second should meet
    // garbage as well.
    dirty_heap();
    recordinfo *roomy = CreateTableRecordListWithRooms(table);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(roomy, nullptr);
    recordinfo *p = plain;
    recordinfo *r = roomy;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(r, nullptr);
        // r + 1 is the first byte behind the node, where its room begins.
        EXPECT_EQ(r->value == reinterpret_cast<char *>(r + 1), c.in_room);
        EXPECT_NE(p->value, reinterpret_cast<char *>(p + 1));
        // The node's bytes but its links and value pointer.
        recordinfo a;
        recordinfo b;
        // Copied as raw bytes rather than assigned, since an assignment need not carry over
        // padding, and padding is part of the comparison.
        std::memcpy(static_cast<void *>(&a), p, sizeof a);
        std::memcpy(static_cast<void *>(&b), r, sizeof b);
        // These pointers differ between any two lists, so they are cleared in both copies before
        // the rest is compared.
        a.value = b.value = nullptr;
        a.next = b.next = nullptr;
        a.prev = b.prev = nullptr;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        size_t size = static_cast<size_t>(ValueBufferSize(c.width));
        // Compares the whole buffer, including what lies behind the NUL. The next check shows that
        // a fresh value is blanks over the full width.
        EXPECT_EQ(std::memcmp(p->value, r->value, size), 0);
        EXPECT_EQ(std::string(r->value), std::string(static_cast<size_t>(c.width), ' '));
        p = p->next;
        r = r->next;
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(r, nullptr);
    // Set alike, the values stay alike; a fresh buffer for a node with a
    // room takes the heap and leaves the room.
    for (recordinfo *list : {plain, roomy}) {
        ASSERT_EQ(SetRecordField(list, "NAME", "Alice"), kSetFieldDone);
        ASSERT_EQ(SetRecordField(list, "WIDE", "far"), kSetFieldDone);
        // The 70 characters exceed both the field's width of 63 and its room; the two lists must
        // end up with the same text.
        ASSERT_EQ(SetRecordField(list, "FITS", std::string(70, 'x').c_str()), kSetFieldDone);
    }
    for (p = plain, r = roomy; p != nullptr && r != nullptr; p = p->next, r = r->next)
        EXPECT_STREQ(p->value, r->value) << p->name;
    recordinfo *id = findfield(roomy, "ID");
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(id->AllocData());
    EXPECT_NE(id->value, reinterpret_cast<char *>(id + 1));
    FreeRecordList(&plain);
    // This list now mixes values in rooms, such as NAME, with heap buffers, such as ID and WIDE.
    // They have to be told apart when freed, because a room is part of its node's block and not a
    // block of its own.
    FreeRecordList(&roomy);
    ForceCloseDf(table);
}

// Each text a record node takes from its field (name, default, parent,
// reference) is, in every byte, what CopyText into a cleared array gives:
// the bytes up to the field's NUL and zeros after, whatever follows the NUL
// in the field and whatever the node's block held before. Both lists, from
// plain and extended tables, over empty, short, long and unterminated texts.
TEST_F(TableCreateTest, ARecordNodesTextsAreCopyTextsOfItsFieldsByteForByte)
{
    struct Texts {
        const char *name;
        int32_t width;
        char type;
        int32_t decimals;
        char keytype;
        std::string defaultvalue, parent, reference;
    };
    const std::string long_text(200, 'L');
    const std::string full(kAttributeTextSize, 'F');  // no NUL: cut at size - 1
    const Texts cases[] = {
        {"ID", 10, 'N', 0, 'P', "", "", ""},
        {"NAME", 30, 'C', 0, 0, "nobody", "", ""},
        {"SALARY", 10, 'N', 2, 0, "0.00", "EMP", "DEPT"},
        {"BORN", 8, 'D', 0, 0, "", "P", "R"},
        {"OK", 1, 'L', 0, 0, "T", long_text, ""},
        {"WIDE", 200, 'C', 0, 'U', full, full, full},
        {"X", 64, 'C', 0, 0, "a", "", long_text},
    };
    // What CopyText leaves in a cleared array of the node's size.
    auto copied = [](char *array, size_t size, const char *text) {
        std::memset(array, 0, size);
        CopyText(array, size, text);
    };
    // The field's array holding the text, garbage after its NUL (none when
    // the text fills the array).
    auto put = [](char *array, size_t size, const std::string &text) {
        // This filler differs from the 0xA5 put into the heap blocks, so a stray byte in a node
        // tells whether it came from the field or from the old block.
        std::memset(array, 0x5A, size);
        std::memcpy(array, text.data(), text.size() < size ? text.size() : size);
        if (text.size() < size)
            array[text.size()] = '\0';
    };
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        inst->extended_table_mode = extended ? 1 : 0;
        TABLEOBJECT *table = extended ? CreateExtendedMemoryTableObject(obj) : CreateMemoryTableObject(obj);
        ASSERT_NE(table, nullptr);
        for (const Texts &c : cases)
            ASSERT_NE(InsertFieldDefinition(table, c.name, c.width, c.type, c.decimals, 0, c.keytype, 0, 0), nullptr)
                << c.name;
        // The texts are planted after this call, straight into the fields, so UpdateField doesn't
        // meet the garbage or the unterminated ones.
        ASSERT_TRUE(UpdateField(table));
        const Texts *c = cases;
        // Fields were inserted in the order of the cases, so both can be walked in step.
        for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, ++c) {
            // The name too, garbage after its NUL: the node takes the text.
            const std::string name = f->name;
            // put overwrites the whole array before copying, which is why the name was saved in a
            // string of its own first.
            put(f->name, sizeof f->name, name);
            put(f->defaultvalue, sizeof f->defaultvalue, c->defaultvalue);
            put(f->parent, sizeof f->parent, c->parent);
            put(f->reference_tablename, sizeof f->reference_tablename, c->reference);
        }
        for (bool rooms : {false, true}) {
            SCOPED_TRACE(rooms ? "rooms" : "plain list");
            for (int k = 0; k < 16; ++k) {
                constexpr size_t kDirty = sizeof(recordinfo) + 64;
                void *used = QRV_ObjectMalloc(obj, 0, kDirty);
                ASSERT_NE(used, nullptr);
                std::memset(used, 0xA5, kDirty);
                QRV_ObjectFree(obj, used);
            }
            recordinfo *list = rooms ? CreateTableRecordListWithRooms(table) : CreateTableRecordList(table);
            ASSERT_NE(list, nullptr);
            const FIELDINFO *f = table->fields;
            for (recordinfo *node = list; node != nullptr; node = node->next, f = f->next) {
                ASSERT_NE(f, nullptr);
                SCOPED_TRACE(node->name);
                recordinfo want;
                // Starting from the node's own bytes and replacing just the four texts means that
                // a mismatch can only come from one of them.
                std::memcpy(static_cast<void *>(&want), node, sizeof want);
                copied(want.name, sizeof want.name, f->name);
                copied(want.defaultvalue, sizeof want.defaultvalue, f->defaultvalue);
                copied(want.parent, sizeof want.parent, f->parent);
                copied(want.reference_tablename, sizeof want.reference_tablename, f->reference_tablename);
                EXPECT_EQ(std::memcmp(&want, node, sizeof want), 0);
                // The length is bounded at one below the array size, so an unterminated text is
                // expected back without its last character.
                EXPECT_EQ(std::string(node->defaultvalue),
                          std::string(f->defaultvalue, strnlen(f->defaultvalue, sizeof f->defaultvalue - 1)));
            }
            // Node and field lists must end together; a field left over here would mean the list
            // came out too short.
            EXPECT_EQ(f, nullptr);
            FreeRecordList(&list);
        }
        ForceCloseDf(table);
    }
}

} // namespace
