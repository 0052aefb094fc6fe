/*
 * Checks how rows of the systable catalog table are looked up, added, marked dropped, revived,
 * deleted and rewritten, and how words are read from a statement. Tests set a user and a privilege
 * letter, act through the catalog functions, then look the name up again to see what was stored. A
 * lookup gives a row number, 0 for none, or a shortcut 1 without a row being read. Expected row 4
 * rests on a catalog that starts with three rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/systable_rows.h"
#include "catalog_fixture.h"
#include "sql/lexer.h"
#include "store/open_table.h"
#include "store/record_append.h"

namespace {

std::string Trim(const char *text)
{
    std::string s = text;
    size_t end = s.find_last_not_of(' ');
    // Keeps everything up to the last non-blank: "ann  " has it at index 2, so three characters
    // remain; blanks alone give npos and an empty text.
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

class SysTableRowsTest : public CatalogTest {
protected:
    int64_t Lookup(const char *name, SysTableEntry *entry)
    {
        // Zeroed first, so that a lookup answered without reading a row leaves empty texts, not
        // those of an earlier call, and whole entries can be compared byte by byte.
        std::memset(entry, 0, sizeof *entry);
        return GetSysTableEntry(obj(), name, entry);
    }
    int64_t RecordCount()
    {
        TABLEOBJECT *t = OpenTable(obj(), "systable");
        int64_t n = t != nullptr ? t->RecordCount() : -1;
        CloseDf(t);
        return n;
    }
};

TEST_F(SysTableRowsTest, LookupShortcuts)
{
    SysTableEntry e;
    SetUser("ann", 'O');
    EXPECT_EQ(Lookup("qvgaccss", &e), 0);
    EXPECT_EQ(Lookup("relation", &e), 0);  // it has a row, but is a system table
    EXPECT_EQ(Lookup("systable", &e), 1);
    EXPECT_STREQ(e.dropped, "n");
    EXPECT_EQ(Trim(e.tablename), "systable");
    EXPECT_EQ(std::strlen(e.tablename), 255u);  // blank-padded as stored
    EXPECT_EQ(Trim(e.owner), "system");
    EXPECT_STREQ(e.groupread, "Y");
    EXPECT_STREQ(e.groupwrite, "N");
    EXPECT_EQ(e.rownumber, 1);
    EXPECT_EQ(Lookup("nothing", &e), 0);

    // Either case of both privilege letters gets 1 for a system table that an ordinary user is
    // refused; an unknown name still gives 0.
    for (char privilege : {'A', 'a', 'S', 's'}) {
        SetUser("boss", privilege);
        EXPECT_EQ(Lookup("qvgaccss", &e), 1) << privilege;
        EXPECT_STREQ(e.dropped, "n");
        EXPECT_EQ(Lookup("table\\trigger", &e), 1);
        EXPECT_EQ(Lookup("nothing", &e), 0);
    }

    SetUser("ann", 'O');
    // Debug mode answers 1 even for an unknown name asked by an ordinary user.
    inst()->DebugMode = 1;
    EXPECT_EQ(Lookup("nothing", &e), 1);
    EXPECT_STREQ(e.dropped, "n");
    EXPECT_STREQ(e.tablename, "");  // no row was read
    inst()->DebugMode = 0;
}

TEST_F(SysTableRowsTest, AddMarkRecoverAndDelete)
{
    SetUser("ann", 'O');
    EXPECT_TRUE(AddSysTableRow(obj(), "table\\emp"));
    SysTableEntry e;
    // The directory prefix was dropped and case does not count, so EMP finds the row added as
    // table\emp.
    EXPECT_EQ(Lookup("EMP", &e), 4);
    EXPECT_EQ(Trim(e.owner), "ann");
    EXPECT_EQ(Trim(e.group), "system");  // from the first row
    EXPECT_STREQ(e.tabletype, "T");
    EXPECT_STREQ(e.dropped, "N");
    EXPECT_EQ(Trim(e.version), "1.0");
    EXPECT_STREQ(e.groupread, "Y");
    EXPECT_STREQ(e.allread, "Y");
    EXPECT_STREQ(e.alldrop, "N");
    EXPECT_EQ(std::strlen(e.createdate), 8u);
    EXPECT_EQ(std::string(e.createtime).substr(6), "00");

    EXPECT_TRUE(AddViewRow(obj(), "table/v1"));
    EXPECT_EQ(Lookup("v1", &e), 5);
    EXPECT_STREQ(e.tabletype, "V");
    EXPECT_EQ(Trim(e.owner), "ann");  // a view records its creator as a table does
    // Differs from v1 only in case, so it succeeds without a second row: three rows at the start
    // plus emp and v1 make five.
    EXPECT_TRUE(AddViewRow(obj(), "V1"));
    EXPECT_EQ(RecordCount(), 5);

    EXPECT_EQ(MarkSysTableRowDropped(obj(), "emp"), 4);
    char letter = 0;
    // Marking keeps the row: it is still found under number 4, now with the letter Y.
    EXPECT_EQ(FindSysTableRow(obj(), "emp", &letter), 4);
    EXPECT_EQ(letter, 'Y');
    EXPECT_EQ(Lookup("emp", &e), 4);
    EXPECT_TRUE(IsSysTableEntryDropped(&e));
    // Adding a dropped table again makes its row live.
    EXPECT_TRUE(AddSysTableRow(obj(), "emp"));
    EXPECT_EQ(RecordCount(), 5);
    EXPECT_EQ(Lookup("emp", &e), 4);
    EXPECT_FALSE(IsSysTableEntryDropped(&e));

    // Unlike marking, deleting takes the row out of reach of lookup, marking and finding, and a
    // second delete fails.
    EXPECT_TRUE(DeleteSysTableRow(obj(), "emp"));
    EXPECT_EQ(Lookup("emp", &e), 0);
    EXPECT_FALSE(DeleteSysTableRow(obj(), "emp"));
    EXPECT_EQ(MarkSysTableRowDropped(obj(), "emp"), 0);
    EXPECT_EQ(FindSysTableRow(obj(), "emp", &letter), 0);
}

TEST_F(SysTableRowsTest, ShortcutAnswersNeverTouchTheFirstRow)
{
    SysTableEntry first;
    ASSERT_EQ(Lookup("systable", &first), 1);
    inst()->DebugMode = 1;
    SetUser("ann", 'O');
    // In debug mode a lookup of dept answers 1, which is also the number of systable's own row.
    // The add must still make row 4; taking that 1 for a row found would overwrite the first row.
    EXPECT_TRUE(AddSysTableRow(obj(), "dept"));
    EXPECT_TRUE(AddViewRow(obj(), "deptview"));
    EXPECT_FALSE(DeleteSysTableRow(obj(), "nothing"));
    inst()->DebugMode = 0;
    SysTableEntry e;
    EXPECT_EQ(Lookup("dept", &e), 4);
    EXPECT_EQ(Lookup("deptview", &e), 5);
    ASSERT_EQ(Lookup("systable", &e), 1);
    EXPECT_EQ(std::memcmp(&e, &first, sizeof e), 0);

    // A superuser naming a system table gets 1 without a row: nothing changes.
    SetUser("root", 'S');
    EXPECT_TRUE(AddSysTableRow(obj(), "qvgaccss"));
    SetUser("ann", 'O');
    ASSERT_EQ(Lookup("systable", &e), 1);
    EXPECT_STREQ(e.dropped, "n");
    EXPECT_EQ(Trim(e.tablename), "systable");
}

TEST_F(SysTableRowsTest, WriteEntryChangesOnlyWhatItCarries)
{
    SetUser("ann", 'O');
    ASSERT_TRUE(AddSysTableRow(obj(), "emp"));
    SysTableEntry e;
    ASSERT_EQ(Lookup("emp", &e), 4);
    std::string createtime = e.createtime;
    e.groupdrop[0] = 'Y';
    // Copies eight characters and no terminator, so the one already behind them stays.
    std::memcpy(e.createtime, "99999999", 8);  // not written
    CopyText(e.groupname, sizeof e.groupname, "sales");  // not written
    EXPECT_TRUE(WriteSysTableEntry(obj(), 4, &e));
    SysTableEntry again;
    ASSERT_EQ(Lookup("emp", &again), 4);
    EXPECT_STREQ(again.groupdrop, "Y");
    EXPECT_STREQ(again.alldrop, "N");
    EXPECT_EQ(std::string(again.createtime), createtime);
    EXPECT_STREQ(again.groupname, "");

    EXPECT_FALSE(WriteSysTableEntry(obj(), 40, &e));
    ASSERT_TRUE(DeleteSysTableRow(obj(), "emp"));
    EXPECT_FALSE(WriteSysTableEntry(obj(), 4, &e));  // a deleted row is left alone
}

TEST_F(SysTableRowsTest, ReadNextWord)
{
    SetTokenInput(obj(), "create table emp (a char(3));");
    char word[kNameSize];
    // Each call carries on after the word before it.
    EXPECT_EQ(ReadNextWord(obj(), word, sizeof word), 1);
    EXPECT_STREQ(word, "create");
    EXPECT_EQ(ReadNextWord(obj(), word, sizeof word), 1);
    EXPECT_STREQ(word, "table");
    EXPECT_EQ(ReadNextWord(obj(), word, sizeof word), 1);
    EXPECT_STREQ(word, "emp");
    char small[3];
    EXPECT_EQ(ReadNextWord(obj(), small, sizeof small), 1);
    EXPECT_STREQ(small, "(");
}

} // namespace
