/*
 * Checks the record list: building it, storing and reading values by name, serial number or node,
 * and filling it from fixed or delimited lines. The lists here stand alone, without a table, and
 * are built field by field through a head pointer that the add calls update. Later steps in a test
 * often rely on values, selections or offsets left by earlier ones, so their order matters.
 * Removal from a separate FIELDINFO list is covered at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/field_list.h"
#include "store/record_list.h"
#include "store_fixture.h"

namespace {

class RecordListTest : public StoreTest {
protected:
    // A free-standing list: NAME C 5, KEY S 255, NOTE M 10, QTY N 4.
    recordinfo *MakeList()
    {
        // The first add sets the head, so in the tests list itself is the NAME node and
        // list->value is the value of NAME.
        recordinfo *list = nullptr;
        EXPECT_NE(AddFieldToRecordList(obj, &list, 218, "NAME", 'C', 5, 0, 0, 0, 0, 0), nullptr);
        EXPECT_NE(AddFieldToRecordList(obj, &list, 218, "KEY", 'S', 255, 0, 0, 0, 0, 0), nullptr);
        EXPECT_NE(AddFieldToRecordList(obj, &list, 218, "NOTE", 'M', 10, 0, 0, 0, 0, 0), nullptr);
        EXPECT_NE(AddFieldToRecordList(obj, &list, 218, "QTY", 'n', 4, 0, 0, 0, 0, 0), nullptr);
        return list;
    }
};

// Every answer of SetRecordField, with what the field holds afterwards.
TEST_F(RecordListTest, SetRecordFieldCodeTable)
{
    recordinfo *list = MakeList();
    ASSERT_NE(list, nullptr);
    std::string long_value(300, 'k');
    struct Case {
        const char *what;
        recordinfo *list;
        const char *name;
        const char *value;
        int code;
        const char *message;  // nullptr: none
        const char *field;    // field to read back, nullptr: none
        std::string stored;
    };
    // The rows run in order on one list. The last two expect "abcde", which the cut row stored, to
    // show that a refused call leaves the old value alone. Code 1 means stored; 0 covers both a
    // missing list and a memo field.
    const Case cases[] = {
        {"set", list, "name", "ab", 1, nullptr, "NAME", "ab   "},
        {"leading blanks skipped", list, " NAME ", "  xyz", 1, nullptr, "NAME", "xyz  "},
        {"longer value cut", list, "NAME", "abcdefgh", 1, nullptr, "NAME", "abcde"},
        {"storage cut at 220", list, "KEY", long_value.c_str(), 1, nullptr, "KEY", std::string(220, 'k')},
        {"no list", nullptr, "NAME", "x", 0, nullptr, nullptr, ""},
        {"memo field", list, "NOTE", "x", 0, "get record Memo field type return 0", nullptr, ""},
        {"no such field", list, "MISSING", "x", 253, "SetRecordField: field not found", nullptr, ""},
        {"no value", list, "NAME", nullptr, 254, "set record Value", "NAME", "abcde"},
        {"no name", list, nullptr, "x", 255, "set record FieldName", "NAME", "abcde"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message from an earlier row could satisfy the check of a later one.
        CapturedMessages().clear();
        EXPECT_EQ(SetRecordField(c.list, c.name, c.value), c.code);
        if (c.message != nullptr) {
            EXPECT_TRUE(SawTitled(kTitleStore, c.message));
        }
        if (c.field != nullptr) {
            const char *got = GetRecordField(list, c.field);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), c.stored);
        }
        // The same through the field's node, found once, where there is one.
        recordinfo *node = c.list != nullptr && c.name != nullptr ? findfield(c.list, c.name) : nullptr;
        if (node != nullptr) {
            // Rows without a value or a field to read back compare only the code, such as 254 for
            // a null value or 0 for the memo field.
            bool stores = c.field != nullptr && c.value != nullptr;
            if (stores) {
                // Replaces what SetRecordField left, so that the comparison below sees the work of
                // SetRecordNodeValue.
                ASSERT_EQ(SetRecordNodeValue(node, ""), 1);
            }
            EXPECT_EQ(SetRecordNodeValue(node, c.value), c.code);
            if (stores) {
                EXPECT_EQ(std::string(GetRecordField(list, c.field)), c.stored);
            }
        }
    }
    EXPECT_EQ(SetRecordNodeValue(nullptr, "x"), 0);
    // The storage field's width past 220 stays blank behind the terminator.
    recordinfo *key = findfield(list, "KEY");
    // KEY is 255 wide: 220 characters, the terminator at index 220, then 34 blanks at 221 to 254.
    EXPECT_EQ(key->value[220], '\0');
    EXPECT_EQ(std::string(key->value + 221, 34), std::string(34, ' '));

    // The same switch off: same codes, no messages.
    inst->storage_messages = 0;
    CapturedMessages().clear();
    EXPECT_EQ(SetRecordField(list, "MISSING", "x"), 253);
    EXPECT_TRUE(CapturedMessages().empty());
}

TEST_F(RecordListTest, NoTrimKeepsLeadingBlanksAndTreatsStorageAsText)
{
    recordinfo *list = MakeList();
    EXPECT_EQ(SetRecordFieldNoTrim(list, "NAME", "  abc"), 1);
    EXPECT_STREQ(GetRecordField(list, "NAME"), "  abc");
    std::string long_value(300, 'z');
    // The 220 limit of SetRecordField does not apply here: 300 characters are cut only at the
    // field's width of 255.
    EXPECT_EQ(SetRecordFieldNoTrim(list, "KEY", long_value.c_str()), 1);
    recordinfo *key = findfield(list, "KEY");
    EXPECT_EQ(std::string(key->value, 255), std::string(255, 'z'));
    EXPECT_EQ(SetRecordFieldNoTrim(list, "NOTE", "x"), 0);
    EXPECT_EQ(GetRecordField(list, "NOTE"), nullptr);
    EXPECT_TRUE(SawTitled(kTitleStore, "GetRecordField: Memo field type returns NULL"));
}

TEST_F(RecordListTest, BySerialAndCopies)
{
    recordinfo *list = MakeList();
    // Serial numbers start at 0, so 3 is QTY, the fourth field, and 4 is past the end. The leading
    // blank is dropped and the value padded to width 4.
    EXPECT_TRUE(SetRecordFieldBySerial(list, 3, " 12"));
    EXPECT_STREQ(GetRecordFieldBySerial(list, 3), "12  ");
    EXPECT_FALSE(SetRecordFieldBySerial(list, 4, "x"));
    EXPECT_TRUE(Saw("GetRecordObject: Field count not found"));
    EXPECT_FALSE(SetRecordFieldBySerial(list, 2, "x"));  // memo
    char buffer[16];
    EXPECT_STREQ(CopyRecordListValue(buffer, "QTY", list), "12  ");
    // The memo field's width counts too, giving 274.
    EXPECT_EQ(GetRecordListWidth(list), 5 + 255 + 10 + 4);
}

TEST_F(RecordListTest, BuildingFreeStandingLists)
{
    recordinfo *list = nullptr;
    ASSERT_NE(AddFieldToRecordList(obj, &list, 10, "A", 'c', 5, 0, 'y', 0, 0, 0), nullptr);
    ASSERT_NE(AddFieldToRecordList(obj, &list, 10, "B", 'N', 3, 1, 0, 0, 0, 0), nullptr);
    recordinfo *a = findfield(list, "A");
    recordinfo *b = findfield(list, "B");
    EXPECT_EQ(a->type, 'C');  // raised to upper case
    // Offsets start at 1, so A with width 5 puts B at 6. The record length is 1 + 5 + 3 = 9 and is
    // kept in every node, not just the head.
    EXPECT_EQ(a->record_offset, 1);
    EXPECT_EQ(b->record_offset, 6);
    EXPECT_EQ(a->record_length, 9);
    EXPECT_EQ(b->record_length, 9);
    EXPECT_STREQ(a->value, "     ");

    // Adding A again redefines it in place: the type keeps its case.
    ASSERT_EQ(AddFieldToRecordList(obj, &list, 10, "a", 'v', 10, 0, 0, 0, 0, 0), a);
    EXPECT_EQ(list, a);
    EXPECT_EQ(a->width, 10);
    EXPECT_EQ(a->type, 'v');
    // Widening A from 5 to 10 moves B from 6 to 11 and makes the length 1 + 10 + 3 = 14 in both
    // nodes. The node addresses and their order stay the same, so pointers such as a and b remain
    // usable after a redefinition.
    EXPECT_EQ(b->record_offset, 11);
    EXPECT_EQ(a->record_length, 14);
    EXPECT_EQ(b->record_length, 14);
    EXPECT_EQ(std::string(a->value), std::string(10, ' '));
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);

    recordinfo *items = nullptr;
    ASSERT_NE(AddItemToRecordList(obj, &items, 10, "X", 'c', 4, 0, 0, 0, 0, 0, 3), nullptr);
    EXPECT_EQ(items->longest_value, 3u);

    // A width no buffer can have drops the whole list.
    EXPECT_EQ(AddFieldToRecordList(obj, &list, 10, "BAD", 'C', -1, 0, 0, 0, 0, 0), nullptr);
    // The caller's head pointer is cleared as well, so a and b are not used after this point.
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(SawTitled(kTitleSql, "Record Data allocation error"));
}

TEST_F(RecordListTest, IsBlankString)
{
    EXPECT_TRUE(IsBlankString(nullptr));
    EXPECT_TRUE(IsBlankString(""));
    EXPECT_TRUE(IsBlankString("   "));
    EXPECT_FALSE(IsBlankString(" a"));
    // Only the space character counts as blank; a tab does not.
    EXPECT_FALSE(IsBlankString("\t"));
    // 70000 is more than a 16-bit counter can hold, and the x appended below is found only if the
    // scan reaches the very end.
    std::string blanks(70000, ' ');
    EXPECT_TRUE(IsBlankString(blanks.c_str()));
    blanks += 'x';
    EXPECT_FALSE(IsBlankString(blanks.c_str()));
}

TEST_F(RecordListTest, ResetBlankAndMarks)
{
    recordinfo *list = MakeList();
    SetRecordField(list, "NAME", "abc");
    // These three settings differ from what a reset gives, so the checks below can tell that it
    // ran. The output width returns to the field width 5 and the output column to the record
    // offset 1.
    list->selection = 2;
    list->output_width = 2;
    list->output_column = 9;
    EXPECT_TRUE(ResetRecordList(list));
    EXPECT_STREQ(list->value, "     ");
    EXPECT_EQ(list->selection, 0);
    EXPECT_EQ(list->output_width, 5);
    EXPECT_EQ(list->output_column, 1);
    EXPECT_FALSE(ResetRecordList(nullptr));
    EXPECT_FALSE(BlankRecordField(list, "MISSING"));
    EXPECT_TRUE(SetDeletedMarks(list));
    for (recordinfo *r = list; r != nullptr; r = r->next)
        EXPECT_EQ(r->deleted, 1);
    EXPECT_TRUE(ClearDeletedMarks(list));
    EXPECT_TRUE(SetRemovedMarks(list));
    EXPECT_EQ(list->next->removed, 1);
    // Only the value buffers go; the nodes and their names stay, which is why the next call can
    // still be made on the list.
    EXPECT_TRUE(FreeRecordValues(list));
    EXPECT_EQ(list->value, nullptr);
    EXPECT_EQ(SetRecordField(list, "NAME", "x"), 0);  // no buffer: nothing set
}

TEST_F(RecordListTest, FixedLines)
{
    recordinfo *list = nullptr;
    AddFieldToRecordList(obj, &list, 10, "A", 'C', 3, 0, 0, 0, 0, 0);
    AddFieldToRecordList(obj, &list, 10, "B", 'C', 4, 0, 0, 0, 0, 0);
    // A line that ends exactly at the last field's last character.
    EXPECT_TRUE(ReadFixedRecordList(list, "abcdefg", 7, 0));
    EXPECT_STREQ(GetRecordField(list, "A"), "abc");
    EXPECT_STREQ(GetRecordField(list, "B"), "defg");
    EXPECT_FALSE(ReadFixedRecordList(list, "abcdef", 6, 0));
    EXPECT_TRUE(Saw("boundary 1"));

    // Mode 1: only the selected field, at its output column and width.
    SelectRecordField(list, "B");
    findfield(list, "B")->output_width = 2;
    // B starts at column 4, counted from 1, and the output width 2 picks "UV". The value is then
    // padded to the field width 4, and the unselected A keeps its earlier value.
    EXPECT_TRUE(ReadFixedRecordList(list, "xyzUVW", 6, 1));
    EXPECT_STREQ(GetRecordField(list, "B"), "UV  ");
    EXPECT_STREQ(GetRecordField(list, "A"), "abc");
    findfield(list, "B")->output_column = 6;
    // Two characters from column 6 would need a line of 7. The message carries the field's name as
    // its title.
    EXPECT_FALSE(ReadFixedRecordList(list, "xyzUVW", 6, 1));
    EXPECT_TRUE(SawTitled("FieldPos=6 FieldWidth=4 ModifiedWidth=2 InputLen=6", "B"));

    struct Refusal {
        const char *line;
        int64_t length;
        int mode;
        const char *message;
    } refusals[] = {{nullptr, 3, 0, "data NULL"},
                    {"abc", 3, -1, "selflg 0"},
                    {"abc", 3, 2, "selflg 1"},
                    {"abc", 0, 0, "0 length"},
                    {"abc", 327613, 0, " length too big"}};
    // Modes other than 0 and 1 are refused, as are a null line and lengths of 0 or beyond the
    // limit. The last row claims far more than its three characters, so it must be turned away
    // before the text is read.
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.message);
        EXPECT_FALSE(ReadFixedRecordList(list, r.line, r.length, r.mode));
        EXPECT_TRUE(SawTitled(kTitleStore, r.message));
    }
}

TEST_F(RecordListTest, DelimitedValues)
{
    recordinfo *list = nullptr;
    AddFieldToRecordList(obj, &list, 10, "A", 'C', 4, 0, 0, 0, 0, 0);
    AddFieldToRecordList(obj, &list, 10, "B", 'C', 4, 0, 0, 0, 0, 0);
    // ReadDelimitedValue takes its input from this shared position and moves it past the
    // separator, so one call after another walks along a line.
    obj->locals.TokenPos = "ab,cd";
    ASSERT_TRUE(ReadDelimitedValue(list, ","));
    EXPECT_STREQ(list->value, "ab");
    EXPECT_STREQ(obj->locals.TokenPos, "cd");

    const char *line = "x;yz\nrest";
    // The length 9 covers the whole text, yet reading stops at the line end after "yz". The values
    // come back without padding, unlike those stored by SetRecordField.
    EXPECT_TRUE(ReadDelimitedRecordList(list, ';', line, 9, 0));
    EXPECT_STREQ(GetRecordField(list, "A"), "x");
    EXPECT_STREQ(GetRecordField(list, "B"), "yz");
    EXPECT_EQ(*obj->locals.TokenPos, '\n');  // a line end is not passed
    // A value longer than the field is refused.
    EXPECT_FALSE(ReadDelimitedRecordList(list, ';', "abcde;x", 7, 0));
    // Mode 1 reads selected fields only, and none is selected in this list.
    EXPECT_FALSE(ReadDelimitedRecordList(list, ';', "a;b", 3, 1));
    EXPECT_TRUE(Saw("No selected field found"));
    EXPECT_EQ(IsCharInSet('a', "xyz"), 0);
    EXPECT_EQ(IsCharInSet('y', "xyz"), 1);
    // The terminator of the set string does not count as a member, whereas strchr would find it.
    EXPECT_EQ(IsCharInSet('\0', "xyz"), 0);
}

TEST_F(RecordListTest, RemoveFieldFromFieldList)
{
    FIELDINFO *head = nullptr;
    FIELDINFO *last = nullptr;
    for (const char *name : {"ONE", "TWO", "THREE"}) {
        FIELDINFO *f = AllocFieldInfo(obj);
        CopyText(f->name, sizeof f->name, name);
        if (head == nullptr) {
            head = f;
        } else {
            last->next = f;
            // Both links are set by hand, since removal has to repair next and prev alike.
            f->prev = last;
        }
        last = f;
    }
    // Names match regardless of case. The head is passed by address because removing the first
    // node, as done below with ONE, must move it to the next.
    EXPECT_TRUE(RemoveFieldFromList(&head, "two", 10));
    EXPECT_STREQ(head->name, "ONE");
    EXPECT_STREQ(head->next->name, "THREE");
    EXPECT_EQ(head->next->prev, head);
    EXPECT_TRUE(RemoveFieldFromList(&head, "ONE", 10));
    EXPECT_STREQ(head->name, "THREE");
    EXPECT_EQ(head->prev, nullptr);
    EXPECT_FALSE(RemoveFieldFromList(&head, "missing", 10));
}

} // namespace
