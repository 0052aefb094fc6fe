/*
 * Tests a list of record numbers kept in fixed-size pages in a file of its own, from the file name
 * and page layout to the moves through the list and its use by a table. Fill records numbers and
 * writes the unfinished last page; the tests then read by position. One page is held in memory, so
 * a position on another page costs a file read. The fixture's list pointer is shared by the tests,
 * and TearDown closes and frees what it still points to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/platform/files.h"
#include "index/list_command.h"
#include "index/list_info.h"
#include "store/table_file.h"
#include "index_fixture.h"

namespace {

class ListInfoTest : public IndexTest {
protected:
    void TearDown() override
    {
        // A test that hands its list to a table must set the pointer to null, or the list is freed
        // twice.
        if (list != nullptr) {
            CloseListPageFile(list);
            FreeListInfo(list);
        }
        IndexTest::TearDown();
    }

    // A list holding the numbers 1..count (times step) in its page file.
    void Fill(int64_t count, int64_t step = 1)
    {
        // The ASSERT macros leave Fill only, so after a failure here the calling test still runs
        // on.
        list = NewListInfo(obj);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(OpenListPageFile(list, "people.lst"));
        for (int64_t n = 1; n <= count; ++n)
            ASSERT_TRUE(RecordListNumber(list, n * step));
        // A page that came out exactly full must gain no empty page after it: 8000 numbers give
        // one page, not two.
        ASSERT_TRUE(WriteListPartialPage(list));
    }

    LISTINFO *list = nullptr;
};

TEST(ListFileName, ExtensionOfTheFileNamePartBecomesLst)
{
    // After the last slash the first dot ends the name, so a.b.c becomes a.lst, while the dot in
    // dir.x is left alone.
    const struct {
        const char *source;
        const char *expected;
    } cases[] = {
        {"people.dbf", "people.lst"},   {"people", "people.lst"},         {"  people.dbf  ", "people.lst"},
        {"a.b.c", "a.lst"},             {"dir.x/people.dbf", "dir.x/people.lst"},
        {"dir.x/people", "dir.x/people.lst"}, {"index\\emp.dbf", "index\\emp.lst"},
    };
    for (const auto &c : cases) {
        char out[256];
        ASSERT_TRUE(MakeListFileName(c.source, out, sizeof out)) << c.source;
        EXPECT_STREQ(out, c.expected) << c.source;
    }
    // people.lst needs 11 bytes with its terminator; a buffer of 8 is refused.
    char small[8];
    EXPECT_FALSE(MakeListFileName("people.dbf", small, sizeof small));
}

TEST_F(ListInfoTest, NewListStartsEmptyWithActiveFilter)
{
    list = NewListInfo(obj);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->page_file, nullptr);
    EXPECT_EQ(list->entry_count, 0);
    EXPECT_EQ(list->current_position, 0);
    EXPECT_EQ(list->scan_position, 0);
    EXPECT_EQ(list->filter, kListFilterActive);
    EXPECT_EQ(list->owner, obj);
    // Both fields point into the page buffer itself, at the offsets the file uses: the count at
    // byte 0, the page number at byte 2.
    EXPECT_EQ(list->count_field, list->page);
    EXPECT_EQ(list->page_number_field, list->page + 2);
    EXPECT_EQ(list->Next(), 0);
    EXPECT_EQ(list->Previous(), 0);
    EXPECT_EQ(list->GoTo(1), 0);
    EXPECT_TRUE(Saw("LISTINFO::GoTo: Record out of range."));
}

// Pages are written whole; each carries its own count and number.
TEST_F(ListInfoTest, PageFileLayoutAtPageBoundaries)
{
    const struct {
        int64_t count;
        std::vector<int64_t> page_counts;
    } cases[] = {
        {1, {1}}, {8000, {8000}}, {8001, {8000, 1}}, {16001, {8000, 8000, 1}}, {20001, {8000, 8000, 4001}},
    };
    for (const auto &c : cases) {
        // Fill overwrites the pointer, so the list of the case before has to be released first.
        if (list != nullptr) {
            CloseListPageFile(list);
            FreeListInfo(list);
        }
        Fill(c.count, 3);
        ASSERT_EQ(list->entry_count, c.count);
        // The next case or TearDown closes this list again, so a second close has to be accepted.
        CloseListPageFile(list);
        std::string bytes = Bytes("people.lst");
        // 16 bytes of header and 8000 numbers of 8 bytes make 64016; 8001 numbers therefore take
        // 128032 bytes.
        ASSERT_EQ(bytes.size(), c.page_counts.size() * 64016u) << c.count;
        // Counts the numbers on earlier pages: for page 1 it is 8000, so that page must begin with
        // 8001 * 3 = 24003.
        int64_t at = 0;
        for (size_t k = 0; k < c.page_counts.size(); ++k) {
            size_t page = k * 64016;
            EXPECT_EQ(Le(bytes, page, 2), static_cast<uint64_t>(c.page_counts[k])) << c.count << " page " << k;
            EXPECT_EQ(Le(bytes, page + 2, 8), k);
            EXPECT_EQ(Le(bytes, page + 10, 6), 0u);
            EXPECT_EQ(Le(bytes, page + 16, 8), static_cast<uint64_t>((at + 1) * 3));
            int64_t last = c.page_counts[k] - 1;
            EXPECT_EQ(Le(bytes, page + 16 + static_cast<size_t>(last) * 8, 8),
                      static_cast<uint64_t>((at + c.page_counts[k]) * 3));
            at += c.page_counts[k];
        }
    }
}

TEST_F(ListInfoTest, GoToReadsOtherPagesBackFromTheFile)
{
    Fill(20001, 2);
    // The page in hand is the last one written.
    EXPECT_EQ(LoadLE64(list->page_number_field), 2u);
    // The order changes pages in both directions and also stays within one; 8000 is the last
    // position of page 0 and 8001 the first of page 1.
    const int64_t positions[] = {8001, 1, 8000, 16000, 16001, 20001, 12345, 8001};
    for (int64_t p : positions) {
        EXPECT_EQ(list->GoTo(p), p * 2) << p;
        EXPECT_EQ(list->current_position, p);
        EXPECT_EQ(static_cast<int64_t>(LoadLE64(list->page_number_field)), (p - 1) / 8000);
    }
    CapturedMessages().clear();
    EXPECT_EQ(list->GoTo(0), 0);
    EXPECT_EQ(list->GoTo(20002), 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LISTINFO::GoTo: Record out of range."));
    // A refused GoTo leaves the position of the last good one.
    EXPECT_EQ(list->current_position, 8001);
}

TEST_F(ListInfoTest, OutOfRangeIsSilentWithStorageMessagesOff)
{
    Fill(3);
    inst->storage_messages = 0;
    CapturedMessages().clear();
    EXPECT_EQ(list->GoTo(4), 0);
    EXPECT_TRUE(CapturedMessages().empty());
}

TEST_F(ListInfoTest, NeighboursStopAtTheEnds)
{
    Fill(3, 10);
    EXPECT_EQ(list->Previous(), 10);  // before the first: position 1
    EXPECT_EQ(list->Previous(), 10);
    EXPECT_EQ(list->current_position, 1);
    EXPECT_EQ(list->Next(), 20);
    EXPECT_EQ(list->Next(), 30);
    // At the end Next repeats the last number instead of giving 0, so a loop waiting for 0 would
    // not stop.
    EXPECT_EQ(list->Next(), 30);
    EXPECT_EQ(list->current_position, 3);
    EXPECT_EQ(list->First(), 10);
    EXPECT_EQ(list->Last(), 30);
}

TEST_F(ListInfoTest, WithoutPageFileNothingIsRecordedAndGoToFails)
{
    list = NewListInfo(obj);
    ASSERT_TRUE(RecordListNumber(list, 5));
    EXPECT_EQ(list->entry_count, 0);
    // Set by hand to get past the range check, which would otherwise answer before the missing
    // page file is noticed.
    list->entry_count = 1;
    EXPECT_EQ(list->GoTo(1), 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LISTINFO::GoTo: Invalid list buffer handle"));
}

TEST_F(ListInfoTest, ShortPageFileGivesReadError)
{
    Fill(8001);
    // Another pass cut the file to its first page.
    CloseListPageFile(list);
    std::string bytes = Bytes("people.lst");
    home.write("people.lst", bytes.substr(0, 64016));
    // The flags ask for no new file, so the cut one is kept, while entry_count still says 8001 and
    // lets GoTo(8001) reach the read.
    list->page_file = QRV_OpenDataFile("people.lst", QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    ASSERT_NE(list->page_file, nullptr);
    EXPECT_EQ(list->GoTo(1), 1);
    EXPECT_EQ(list->GoTo(8001), 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LISTINFO::GoTo: Buffer read error"));
    // The failed read leaves no stale page behind: page 0 is read again.
    EXPECT_EQ(list->GoTo(2), 2);
}

TEST_F(ListInfoTest, TableAccessorsAndRelease)
{
    TABLEOBJECT *table = MakeNames({"a", "b"});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(GetListRecordCount(table), 0);
    EXPECT_EQ(GetListRecordNumber(table, 1), 0);
    Fill(2, 7);
    table->result_list = list;
    list->ListRec = table->records;
    // The table owns the list now, and FreeTableListInfo releases it.
    list = nullptr;
    EXPECT_EQ(GetListRecordCount(table), 2);
    EXPECT_EQ(GetListRecordNumber(table, 2), 14);
    EXPECT_EQ(GetListPosition(table), 2);
    FreeTableListInfo(table);
    EXPECT_EQ(table->result_list, nullptr);
    EXPECT_NE(table->records, nullptr);  // the table's own rows stay
}

// Sorted by name the list holds records 2, 3, 1, 4: a regoto answers the
// record at the list's position again, whatever the table did meanwhile.
TEST_F(ListInfoTest, RegotoGivesTheRecordAtTheListPosition)
{
    TABLEOBJECT *table = MakeNames({"carol", "alice", "bob", "dave"});
    ASSERT_NE(table, nullptr);
    ASSERT_NE(ListCommand(table, "LIST ALL TO BUFFER SORT BY NAME"), nullptr);
    ASSERT_EQ(GetListRecordNumber(table, 3), 1);
    // Moves the table only; the list stays at position 3, which holds record 1.
    ASSERT_NE(table->GoTo(4), nullptr);
    EXPECT_EQ(GetListPosition(table), 3);
    EXPECT_EQ(RegotoListPosition(table), 1);
    ASSERT_EQ(GetListRecordNumber(table, 1), 2);
    EXPECT_EQ(RegotoListPosition(table), 2);

    FreeTableListInfo(table);
    EXPECT_EQ(RegotoListPosition(table), 0);
    EXPECT_EQ(RegotoListPosition(nullptr), 0);
}

} // namespace
