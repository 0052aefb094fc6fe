/*
 * Checks how field lists, record lists and tables on disk compare by count, order, name and width,
 * and how record values are laid out as text. The lists are built in memory from small rows, so
 * most comparisons need no files; one test writes two tables and repeats some of them by file
 * name. Several comparisons answer with a signed code instead of yes or no, and the expected
 * values show what each sign means. Some refused calls are also checked by their captured message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_structure.h"
#include "store_fixture.h"

namespace {

struct Def {
    const char *name;
    char type;
    int32_t width;
    uint8_t decimals;
};

class TableStructureTest : public StoreTest {
protected:
    // Links the rows in the given order and sets both next and prev, because the layout comparison
    // depends on order. No rows give a null head.
    FIELDINFO *Fields(const std::vector<Def> &defs)
    {
        FIELDINFO *head = nullptr;
        FIELDINFO *last = nullptr;
        for (const Def &d : defs) {
            FIELDINFO *f = AllocFieldInfo(obj);
            CopyText(f->name, sizeof f->name, d.name);
            f->type = d.type;
            f->width = d.width;
            f->decimals = d.decimals;
            if (head == nullptr) {
                head = f;
            } else {
                last->next = f;
                f->prev = last;
            }
            last = f;
        }
        return head;
    }
    recordinfo *Nodes(const std::vector<Def> &defs)
    {
        recordinfo *list = nullptr;
        for (const Def &d : defs)
            AddFieldToRecordList(obj, &list, 10, d.name, d.type, d.width, d.decimals, 0, 0, 0, 0);
        return list;
    }
};

TEST_F(TableStructureTest, FieldListComparisons)
{
    FIELDINFO *abc = Fields({{"A", 'C', 10, 0}, {"B", 'N', 5, 2}, {"C", 'D', 8, 0}});
    FIELDINFO *cab = Fields({{"C", 'D', 8, 0}, {"A", 'C', 10, 0}, {"B", 'N', 5, 2}});
    FIELDINFO *five = Fields({{"X", 'C', 1, 0}, {"C", 'D', 8, 0}, {"B", 'N', 5, 2}, {"Y", 'L', 1, 0}, {"A", 'C', 10, 0}});
    FIELDINFO *five_other_width = Fields({{"X", 'C', 1, 0}, {"C", 'D', 8, 0}, {"B", 'N', 6, 2}, {"Y", 'L', 1, 0}, {"A", 'C', 10, 0}});
    // cab holds the fields of abc rotated by one place: the structure and name checks ignore
    // order, the layout check does not.
    EXPECT_EQ(SameFieldListStructure(abc, cab), 1);
    EXPECT_EQ(SameFieldLayout(abc, cab), 0);
    EXPECT_EQ(SameFieldNames(abc, cab), 1);
    // The sign tells which list is longer, so 3 fields against 5 give -1. A null list has its own
    // code, -2 for the first argument and -3 for the second.
    EXPECT_EQ(CompareFieldCounts(abc, five), -1);
    EXPECT_EQ(CompareFieldCounts(five, abc), 1);
    EXPECT_EQ(CompareFieldCounts(nullptr, abc), -2);
    EXPECT_EQ(CompareFieldCounts(abc, nullptr), -3);
    // The shorter list may stand on either side. The result is 1 when its fields are all in the
    // longer list, in whatever order, and -1 when B is 6 wide instead of 5. Lists of equal length
    // give 0 even though their fields agree.
    EXPECT_EQ(CompareFieldListSubset(abc, five), 1);
    EXPECT_EQ(CompareFieldListSubset(five, abc), 1);
    EXPECT_EQ(CompareFieldListSubset(abc, five_other_width), -1);
    EXPECT_EQ(CompareFieldListSubset(abc, cab), 0);
    EXPECT_EQ(CompareFieldListSubset(nullptr, abc), -1);

    FIELDINFO *w10_5 = Fields({{"A", 'C', 10, 0}, {"B", 'C', 5, 0}});
    FIELDINFO *w10_8 = Fields({{"A", 'C', 10, 0}, {"B", 'C', 8, 0}});
    // Positive means the second list has the wider field, here B with 5 against 8. Lists that do
    // not pair up, such as two fields against three, give 2.
    EXPECT_EQ(CompareFieldWidths(w10_5, w10_8), 1);
    EXPECT_EQ(CompareFieldWidths(w10_8, w10_5), -1);
    EXPECT_EQ(CompareFieldWidths(w10_8, w10_8), 0);
    EXPECT_EQ(CompareFieldWidths(w10_8, abc), 2);
    EXPECT_EQ(CompareTableFieldWidths(nullptr, nullptr), 2);

    recordinfo *ra = Nodes({{"A", 'C', 10, 0}, {"B", 'N', 5, 2}});
    recordinfo *rb = Nodes({{"B", 'N', 5, 2}, {"A", 'C', 10, 0}});
    EXPECT_EQ(SameRecordListStructure(ra, rb), 1);
    EXPECT_EQ(CompareRecordCounts(ra, rb), 0);
}

TEST_F(TableStructureTest, TablesByNameAndGeometry)
{
    inst->extended_table_mode = 0;
    for (const char *name : {"one.dbf", "two.dbf"}) {
        TABLEOBJECT *t = CreateTableNew(obj, Path(name).c_str());
        ASSERT_NE(t, nullptr);
        InsertFieldDefinition(t, "ID", 4, 'N', 0, 'y', 0, 0, 0);
        // one.dbf gets a width of 10 and two.dbf 12, so the names agree, the structures differ and
        // the width comparison gives 1.
        InsertFieldDefinition(t, "NAME", name[0] == 'o' ? 10 : 12, 'C', 0, 0, 0, 0, 0);
        ASSERT_TRUE(UpdateField(t));
        CloseDf(t);
    }
    EXPECT_EQ(SameTableFieldNamesByName(obj, Path("one.dbf").c_str(), Path("two.dbf").c_str()), 1);
    EXPECT_EQ(SameTableStructureByName(obj, Path("one.dbf").c_str(), Path("two.dbf").c_str()), 0);
    EXPECT_EQ(CompareTableFieldWidthsByName(obj, Path("one.dbf").c_str(), Path("two.dbf").c_str()), 1);
    EXPECT_EQ(CompareTableFieldCountsByName(obj, Path("none.dbf").c_str(), Path("two.dbf").c_str()), -2);
    EXPECT_EQ(obj->slot->open_tables, nullptr);  // every table opened was closed

    TABLEOBJECT *t = OpenDf(obj, Path("one.dbf").c_str());
    ASSERT_NE(t, nullptr);
    // The lookup ignores case and the blanks around the name.
    EXPECT_EQ(GetFieldWidth(t, " name "), 10);
    EXPECT_EQ(GetFieldWidth(t, "missing"), -1);
    EXPECT_EQ(GetFieldType(t, "id"), 'N');
    EXPECT_EQ(GetFieldDecimals(t, "missing"), -1);
    EXPECT_EQ(GetFieldNotNull(t, "ID"), 'y');
    // 4 for ID plus 10 for NAME; no extra byte per record is counted here.
    EXPECT_EQ(GetRecordWidth(t), 14);
    EXPECT_EQ(GetRecordFileOffset(t, 1), -1);  // no records yet
    CloseDf(t);
}

TEST_F(TableStructureTest, PositionsAndOutputAttributes)
{
    recordinfo *list = Nodes({{"A", 'C', 3, 0}, {"B", 'C', 4, 0}, {"C", 'C', 2, 0}});
    // Positions start at 0, so 2 is the third field and 3 is past the end. Both lookups then give
    // null, and GetRecordObject also leaves a message.
    EXPECT_EQ(FindRecordObject(list, 2)->name[0], 'C');
    EXPECT_EQ(FindRecordObject(list, 3), nullptr);
    EXPECT_EQ(GetRecordObject(list, 3), nullptr);
    EXPECT_TRUE(Saw("GetRecordObject: Field count not found"));
    EXPECT_EQ(GetRecordFieldSerial(list, "b"), 1);
    EXPECT_EQ(GetRecordFieldSerial(list, "zz"), -1);
    EXPECT_TRUE(Saw("GetRecordFieldSerial: Field not fiund"));
    SetRecordField(list, "B", "xy");
    // Field B needs 5 bytes here: its 4 characters, padded with blanks, and the terminator.
    char buffer[8];
    EXPECT_EQ(CopyFieldValueBySerial(list, 1, buffer), 1);
    EXPECT_STREQ(buffer, "xy  ");
    EXPECT_EQ(CopyFieldValueBySerial(list, -1, buffer), -1);
    EXPECT_EQ(IsFieldBlank(list, "A"), 1);
    EXPECT_EQ(IsFieldBlank(list, "B"), 0);
    inst->storage_messages = 0;
    EXPECT_EQ(IsFieldBlank(list, "Q"), 255);
    EXPECT_TRUE(SawTitled("Q", "Field not found"));  // whatever the switch says
    inst->storage_messages = 1;

    // An output width must lie between 1 and the field's own width, which is 4 for B.
    EXPECT_TRUE(SetFieldOutputWidth(list, "b", 2));
    EXPECT_EQ(list->next->output_width, 2);
    EXPECT_FALSE(SetFieldOutputWidth(list, "b", 5));  // wider than the field
    EXPECT_FALSE(SetFieldOutputWidth(list, "b", 0));
    EXPECT_FALSE(SetFieldOutputWidth(list, "abcdefghijk", 1));
    // Columns count from 1, so -4 is raised to 1.
    EXPECT_TRUE(SetFieldOutputColumn(list, "C", -4));
    EXPECT_EQ(list->next->next->output_column, 1);
    EXPECT_EQ(SumFieldWidths(list, 0, 0, 0), 9);
    // With this flag B counts with its output width of 2: 3 + 2 + 2 instead of 3 + 4 + 2.
    EXPECT_EQ(SumFieldWidths(list, 0, 1, 0), 7);
}

TEST_F(TableStructureTest, LinesOfText)
{
    recordinfo *list = Nodes({{"A", 'C', 3, 0}, {"B", 'C', 4, 0}});
    SetRecordFieldNoTrim(list, "A", "a\tb");
    SetRecordField(list, "B", "cd");
    char line[32];
    EXPECT_EQ(BuildRecordLine(list, line, sizeof line, 0, 0), 7);
    EXPECT_STREQ(line, "a bcd  ");  // the tab became a blank
    // The separator adds one character to the 7 of the plain line.
    EXPECT_EQ(BuildSeparatedRecordLine(list, line, sizeof line, 0, 0, '|', 1), 8);
    EXPECT_STREQ(line, "a b|cd  ");
    // position + width equal to the buffer size does not fit.
    EXPECT_EQ(CopyFieldString(list, line, 3, 0, 0), -1);
    EXPECT_TRUE(Saw("Insufficient buffer size for: A"));
    EXPECT_EQ(CopyFieldString(list, line, sizeof line, 0, 7), -1);
    EXPECT_TRUE(Saw("CopyFieldString:Wrong flag value"));
    // Mode 1 lays a value at its output column.
    list->next->output_column = 10;
    list->next->output_width = 2;
    std::memset(line, '.', sizeof line);
    // Column 10 is index 9 of the buffer. The position argument 4 has no effect in this mode, and
    // the 12 returned is column 10 plus width 2.
    EXPECT_EQ(CopyFieldString(list->next, line, sizeof line, 4, 1), 12);
    EXPECT_EQ(std::string(line + 9, 2), "cd");

    // Selection order with a gap: number 2 is missing.
    list->selection = 1;
    list->next->selection = 3;
    // Two selected fields are asked for, numbered from 1; the gap makes the whole line fail with
    // 0.
    EXPECT_EQ(BuildRecordLine(list, line, sizeof line, 1, 2), 0);
    EXPECT_TRUE(Saw("Selection number 2 not found"));
    char text[] = "MiXeD 1";
    EXPECT_STREQ(UpperCaseString(text), "MIXED 1");
    EXPECT_STREQ(LowerCaseString(text), "mixed 1");
    EXPECT_EQ(UpperCaseString(nullptr), nullptr);
}

} // namespace
