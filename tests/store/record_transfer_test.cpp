/*
 * Checks how values move between record lists and how tables are made from such lists. A target
 * list is linked to a source list by field name, and the links then serve to fetch values, fill
 * the target or convert a raw record image. Other tests copy and compare lists directly, without
 * links, and create tables on disk or in memory from a list's field definitions. The lists are
 * built by one helper from name, type and width, so each test shows its layouts in full.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store_fixture.h"

namespace {

class RecordTransferTest : public StoreTest {
protected:
    // Chains the fields in the order given. The list pointer starts as null and is passed by
    // address, so the first field added becomes the head that is returned.
    recordinfo *List(std::initializer_list<std::tuple<const char *, char, int32_t>> defs)
    {
        recordinfo *list = nullptr;
        for (const auto &[name, type, width] : defs)
            AddFieldToRecordList(obj, &list, 10, name, type, width, 0, 0, 0, 0, 0);
        return list;
    }
};

TEST_F(RecordTransferTest, LinksFollowTheTypeRules)
{
    recordinfo *target = List({{"C1", 'C', 5}, {"T1", 'T', 5}, {"F1", 'F', 5}, {"LOST", 'C', 5}});
    recordinfo *source = List({{"C1", 'N', 5}, {"T1", 'D', 8}, {"F1", 'N', 5}});
    // The last argument turns the type check on. The call succeeds although only T1 gets a link,
    // so success does not mean that each field found a partner.
    ASSERT_TRUE(MapRecordList(target, source, 1));
    EXPECT_EQ(findfield(target, "C1")->source, nullptr);   // C takes only C
    EXPECT_NE(findfield(target, "T1")->source, nullptr);   // T is not checked
    EXPECT_EQ(findfield(target, "F1")->source, nullptr);   // F takes only F here
    EXPECT_EQ(findfield(target, "LOST")->source, nullptr);
    EXPECT_FALSE(IsRecordListUnlinked(target));
    // One field at a time an F field takes an N field.
    EXPECT_TRUE(MapRecordListField(target, "F1", source, "F1", 1));
    EXPECT_NE(findfield(target, "F1")->source, nullptr);
    EXPECT_FALSE(MapRecordListField(target, "C1", source, "C1", 1));
    EXPECT_TRUE(Saw("MapRecordList: Field type mismatch"));
    // Without the type check the same N field is accepted for C1.
    EXPECT_TRUE(MapRecordListField(target, "C1", source, "C1", 0));
    EXPECT_FALSE(MapRecordListField(target, "NONE", source, "C1", 0));
    EXPECT_TRUE(Saw("MapRecordList: MapFrom: Field name not found"));

    SetRecordField(source, "T1", "20260102");
    // The linked value is the source's own, in full length; only filling the target cuts it to the
    // 5 characters of T1.
    EXPECT_STREQ(GetLinkedValue(target, "T1"), "20260102");
    EXPECT_TRUE(FillFromLinks(target));
    EXPECT_STREQ(GetRecordField(target, "T1"), "20260");
    EXPECT_TRUE(ClearRecordListLinks(target));
    EXPECT_TRUE(IsRecordListUnlinked(target));
    // With no links left there is nothing to fill from, and the call reports failure.
    EXPECT_FALSE(FillFromLinks(target));
}

// Converts a raw image between two layouts that differ in field order and width.
TEST_F(RecordTransferTest, CopyRecordStringFromWiderAndNarrowerFields)
{
    // Target layout: A C 3 at 1, B C 6 at 4 (record length 10).
    recordinfo *target = List({{"A", 'C', 3}, {"B", 'C', 6}});
    // Source layout: B C 2 at 1, A C 5 at 3 (record length 8).
    recordinfo *source = List({{"B", 'C', 2}, {"A", 'C', 5}});
    ASSERT_TRUE(MapRecordList(target, source, 0));
    // The state byte is at 0, B's "xy" at 1 and A's "ABCDE" at 3, as the source layout says.
    const char image[] = " xyABCDE";
    char out[16];
    ASSERT_TRUE(CopyRecordString(target, out, image));
    // A takes 3 of the source's 5 bytes; B takes the source's 2 and stays
    // blank behind them.
    EXPECT_EQ(std::string(out, 10), " ABCxy    ");
    EXPECT_FALSE(CopyRecordString(target, nullptr, image));
    EXPECT_TRUE(Saw("CopyRecordString: data is null."));
}

// Compares three ways to copy: by name with a type check, by name without one, and by position.
TEST_F(RecordTransferTest, CopiesByNameAndPosition)
{
    recordinfo *source = List({{"NAME", 'C', 8}, {"QTY", 'N', 4}, {"DAY", 'D', 8}});
    SetRecordField(source, "NAME", "widget");
    SetRecordField(source, "QTY", "12");
    SetRecordField(source, "DAY", "20260102");
    // Set on the first field of the source only, yet the copy must show it on NAME, the target's
    // second field.
    source->deleted = 1;
    recordinfo *target = List({{"QTY", 'F', 6}, {"NAME", 'C', 4}, {"DAY", 'C', 8}, {"EXTRA", 'C', 2}});
    SetRecordField(target, "EXTRA", "zz");
    ASSERT_TRUE(CopyRecordListCheckData(source, target));
    // N into F passes the check, and the value is padded to the target's width of 6. NAME is cut
    // from "widget" to its 4 characters.
    EXPECT_STREQ(GetRecordField(target, "QTY"), "12    ");
    EXPECT_STREQ(GetRecordField(target, "NAME"), "widg");
    EXPECT_STREQ(GetRecordField(target, "DAY"), "        ");  // D into C refused
    EXPECT_STREQ(GetRecordField(target, "EXTRA"), "  ");     // blanked, no match
    EXPECT_EQ(findfield(target, "NAME")->deleted, 1);

    // By name without checks, also through an alias.
    CopyText(findfield(target, "EXTRA")->item_text, sizeof target->item_text, "QTY");
    ASSERT_TRUE(CopyRecordListData(source, target));
    // Refused by the checked copy above, the D value goes into the C field here.
    EXPECT_STREQ(GetRecordField(target, "DAY"), "20260102");
    EXPECT_STREQ(GetRecordField(target, "EXTRA"), "12");

    // Position by position, grouping-only items skipped.
    recordinfo *items = List({{"G1", 'C', 3}, {"G2", 'C', 3}, {"G3", 'C', 3}});
    SetRecordField(items, "G1", "one");
    SetRecordField(items, "G2", "two");
    SetRecordField(items, "G3", "six");
    // Marks G2 as an item used for grouping only. It takes up no position in the row, so "six"
    // moves up to R2 and R3 stays blank.
    findfield(items, "G2")->item_flag = 1;
    recordinfo *row = List({{"R1", 'C', 3}, {"R2", 'C', 3}, {"R3", 'C', 3}});
    ASSERT_TRUE(CopyGroupByRecordListData(items, row));
    EXPECT_STREQ(GetRecordField(row, "R1"), "one");
    EXPECT_STREQ(GetRecordField(row, "R2"), "six");
    EXPECT_STREQ(GetRecordField(row, "R3"), "   ");

    EXPECT_FALSE(CopyRecordListData(nullptr, target));
    EXPECT_TRUE(Saw("CopyRecordListData: Copy from null"));
}

// CompareRecordListData returns true for equal lists, whereas CompareRecordListValues returns 0
// for equal and 255 for different ones, so the two results must not be tested alike.
TEST_F(RecordTransferTest, ComparisonsByValue)
{
    recordinfo *first = List({{"N", 'N', 6}, {"C", 'C', 6}, {"D", 'D', 8}});
    recordinfo *second = List({{"N", 'N', 6}, {"C", 'C', 6}});
    SetRecordField(first, "N", "12");
    // Stored untrimmed, so that the text differs from "12" while the number is the same.
    SetRecordFieldNoTrim(second, "N", " 12.0");
    SetRecordField(first, "C", "abc");
    SetRecordField(second, "C", "ABC  ");
    // N matches as a number and C matches despite case and trailing blanks. D has no counterpart
    // in the second list and does not count.
    EXPECT_TRUE(CompareRecordListData(first, second));
    EXPECT_EQ(CompareRecordListValues(first, second), 255);  // " 12.0" is not "12"
    SetRecordField(second, "N", "12");
    // Once N has the same text the lists are equal, so "abc" against "ABC" is no difference here
    // either.
    EXPECT_EQ(CompareRecordListValues(first, second), 0);

    recordinfo *dates = List({{"D", 'D', 8}});
    SetRecordField(first, "D", "20260102");
    SetRecordField(dates, "D", "20260103");
    EXPECT_FALSE(CompareRecordListData(first, dates));
    SetRecordField(dates, "D", "20260102");
    EXPECT_TRUE(CompareRecordListData(first, dates));
    // Without one field in common the lists count as different in both comparisons.
    recordinfo *missing = List({{"Q", 'C', 1}});
    EXPECT_FALSE(CompareRecordListData(first, missing));
    EXPECT_EQ(CompareRecordListValues(first, missing), 255);
}

TEST_F(RecordTransferTest, TablesFromLists)
{
    recordinfo *list = List({{"A", 'C', 4}, {"B", 'N', 6}, {"PW", 'R', 300}});
    // No field is selected yet, so there is nothing to build a table from, and no file may be left
    // behind.
    EXPECT_EQ(CreateTableFromSelectedRecordList(list, Path("none.dbf").c_str()), nullptr);
    EXPECT_FALSE(home.exists("none.dbf"));
    SelectRecordField(list, "B");
    TABLEOBJECT *selected = CreateTableFromSelectedRecordList(list, Path("sel.dbf").c_str());
    ASSERT_NE(selected, nullptr);
    ASSERT_EQ(GetTableFieldCount(selected), 1);
    EXPECT_STREQ(GetTableFieldName(selected, 0), "B");
    CloseDf(selected);

    TABLEOBJECT *all = CreateTableFromRecordList(list, Path("all.dbf").c_str());
    ASSERT_NE(all, nullptr);
    // One state byte plus the three widths: 311.
    EXPECT_EQ(all->RecordLength(), 1 + 4 + 6 + 300);
    // Works from the field list of an open table, so that table is closed only after the copy has
    // been made.
    TABLEOBJECT *copy = CreateTableFromFieldList(all->fields, Path("fl.dbf").c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->RecordLength(), all->RecordLength());
    CloseDf(copy);
    CloseDf(all);

    TABLEOBJECT *memory = CreateTableObjectFromRecordList(list);
    ASSERT_NE(memory, nullptr);
    // This table exists only in memory: its record layout is the same, but it has no open file.
    EXPECT_EQ(memory->file, nullptr);
    EXPECT_EQ(memory->RecordLength(), 311);
    ForceCloseDf(memory);
}

} // namespace
