/*
 * Checks how a record list is turned into text: the fixed record image and the SQL insert, update
 * and column strings. Lookups by qualifier, a bit test and a remote record count are covered too.
 * The text tests fill the fixture's list through Add, then run a builder on it and compare the
 * result.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/distributed_table.h"
#include "store/field_list.h"
#include "store/record_image.h"
#include "store/record_list.h"
#include "store_fixture.h"

namespace {

// GoogleTest creates a new fixture object for each test, so list starts out null and the first Add
// creates its head.
class RecordImageTest : public StoreTest {
protected:
    recordinfo *Add(const char *name, char type, int32_t width, int32_t decimals, const char *value,
                    char notnull = 'n')
    {
        recordinfo *node = AddFieldToRecordList(obj, &list, 218, name, type, width, decimals, notnull, 0, 0, 0);
        EXPECT_NE(node, nullptr);
        // Storing without trimming keeps "  12" as given, so the image test can show that the
        // builder itself moves the digits to the left.
        if (node != nullptr && value != nullptr)
            SetRecordFieldNoTrim(list, name, value);
        return findfield(list, name);
    }
    std::string Insert()
    {
        char out[512];
        // The result is the length without the terminator. A failed build gives 0 and an empty
        // string, which would also pass this check, so callers compare the text as well.
        int32_t n = MakeSqlInsertString(list, out, sizeof out);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(out)));
        return out;
    }
    recordinfo *list = nullptr;
};

TEST_F(RecordImageTest, ImageAndValueTexts)
{
    Add("NAME", 'C', 5, 0, "ab");
    Add("QTY", 'N', 4, 0, "  12");
    char image[64];
    // One leading blank, five characters for NAME and four for QTY make 10.
    EXPECT_EQ(BuildRecordImage(list, image, sizeof image), 10);
    EXPECT_EQ(std::string(image), " ab   12  ");
    EXPECT_EQ(Insert(), "values('ab   ',12);");
    char update[128];
    EXPECT_GT(MakeSqlUpdateString(list, update, sizeof update), 0);
    EXPECT_STREQ(update, "(NAME = 'ab   ',QTY = 12)");

    // Items with item flag 1 are left out of the image.
    findfield(list, "NAME")->item_flag = 1;
    EXPECT_EQ(BuildRecordImage(list, image, sizeof image), 5);
    EXPECT_EQ(std::string(image), " 12  ");

    EXPECT_EQ(BuildRecordImage(nullptr, image, sizeof image), 0);
    EXPECT_EQ(MakeSqlInsertString(nullptr, image, sizeof image), 0);
    EXPECT_EQ(MakeSqlUpdateString(nullptr, image, sizeof image), 0);
}

// A quote inside a value cannot end the string early: it is doubled.
TEST_F(RecordImageTest, QuotesInValuesAreDoubled)
{
    Add("NAME", 'C', 12, 0, "O'Brien");
    Add("NOTE", 'T', 20, 0, "x');drop table t;--");
    // Padding counts the stored characters, before quotes are doubled: O'Brien has 7 and gets 5
    // blanks to reach width 12.
    EXPECT_EQ(Insert(), "values('O''Brien     ','x'');drop table t;-- ');");
    char update[256];
    MakeSqlUpdateString(list, update, sizeof update);
    EXPECT_STREQ(update, "(NAME = 'O''Brien     ',NOTE = 'x'');drop table t;-- ')");
}

TEST_F(RecordImageTest, TypeForms)
{
    Add("A", 'L', 1, 0, "T");
    Add("B", 'X', 3, 0, "abc");
    Add("C", 'D', 8, 0, "20240131");
    Add("D", 'S', 5, 0, "s");
    // L and S values are quoted, D is not. The unsupported X leaves an empty place between two
    // commas and the rest is still built.
    EXPECT_EQ(Insert(), "values('T',,20240131,'s    ');");
    EXPECT_TRUE(Saw("MakeSqlInsertString: This field type is not supported"));
}

TEST_F(RecordImageTest, ColumnDefinitions)
{
    Add("NAME", 'C', 20, 0, nullptr, 'y');
    Add("QTY", 'N', 8, 2, nullptr);
    Add("V", 'V', 0, 0, nullptr);
    Add("BORN", 'D', 8, 0, nullptr);
    Add("PW", 'R', 300, 0, nullptr);
    char out[256];
    int32_t n = MakeSqlColumnString(list, out, sizeof out);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(out)));
    EXPECT_STREQ(out, "(NAME char(20)  not null,QTY number(8,2) ,V varchar,BORN date,PW password(300) );");
}

TEST_F(RecordImageTest, OutputThatDoesNotFitIsNotCut)
{
    Add("NAME", 'C', 40, 0, "a long enough value to overflow");
    char small[16];
    EXPECT_EQ(BuildRecordImage(list, small, sizeof small), 0);
    // The image would need 1 + 40 characters. A refused build returns 0 and leaves an empty
    // string, not a partial one.
    EXPECT_STREQ(small, "");
    EXPECT_EQ(MakeSqlInsertString(list, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(MakeSqlColumnString(list, small, 8), 0);
}

TEST_F(RecordImageTest, QualifierLookupAndBits)
{
    recordinfo *a = Add("ID", 'N', 4, 0, nullptr);
    recordinfo *b = Add("ID2", 'N', 4, 0, nullptr);
    CopyText(a->qualifier, sizeof a->qualifier, "emp");
    CopyText(b->qualifier, sizeof b->qualifier, "dept");
    EXPECT_EQ(FindFieldByQualifier(list, "id", "EMP"), a);
    // Name and qualifier must both match, ignoring case: ID exists, but under emp.
    EXPECT_EQ(FindFieldByQualifier(list, "id", "dept"), nullptr);
    EXPECT_EQ(FindFieldByQualifier(list, "ID2", "Dept"), b);
    EXPECT_EQ(HasAllBits(0x7, 0x5), 1);
    // 0x6 lacks the lowest bit of 0x5. An empty mask, as below, is met by any value.
    EXPECT_EQ(HasAllBits(0x6, 0x5), 0);
    EXPECT_EQ(HasAllBits(0x0, 0x0), 1);
}

// A server that cannot be asked: no count, and the message names the table
// and the host.
TEST_F(RecordImageTest, RemoteCountWithoutServer)
{
    TABLEOBJECT *table = AllocTableObject(obj);
    ASSERT_NE(table, nullptr);
    CopyText(table->remote_table, sizeof table->remote_table, "emp");
    CopyText(table->remote_host, sizeof table->remote_host, "127.0.0.1");
    table->remote = 1;
    EXPECT_EQ(GetRemoteRecordCount(table), -1);
    EXPECT_TRUE(SawTitled("", "Table 'emp'  doest not exist in host ip'127.0.0.1'"));
    EXPECT_EQ(table->remote_failed, 1);
}

}  // namespace
