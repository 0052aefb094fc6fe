#include <gtest/gtest.h>

#include <string>

#include "core/platform/files.h"
#include "core/platform/head_map.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

class RecordChangeTest : public StoreTest {
protected:
    // A plain table of NAME C 10 (record length 11, header length 73) with
    // the given record images and deleted count.
    TABLEOBJECT *Open(const std::string &name, const std::vector<std::string> &images, int32_t deleted = 0)
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}};
        spec.records = images;
        std::string bytes = BuildTableFile(spec);
        SetHeaderDeletedCount(reinterpret_cast<uint8_t *>(bytes.data()), deleted);
        Write(name, bytes);
        return OpenDf(obj, Path(name).c_str());
    }
    std::vector<std::string> Five()
    {
        std::vector<std::string> images;
        for (int i = 1; i <= 5; ++i)
            images.push_back(" rec" + std::to_string(i) + std::string(6, ' '));
        return images;
    }
    char StateOnDisk(const std::string &name, int64_t n) { return home.read(name)[static_cast<size_t>(73 + (n - 1) * 11)]; }
    int32_t DeletedOnDisk(const std::string &name)
    {
        return DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read(name).data())).deleted_count;
    }
};

TEST_F(RecordChangeTest, DeletedCountClamps)
{
    TABLEOBJECT *t = Open("d.dbf", Five(), 5);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    ASSERT_EQ(DeleteRecord(t), 1);
    EXPECT_EQ(StateOnDisk("d.dbf", 2), '*');
    EXPECT_EQ(DeletedOnDisk("d.dbf"), 5);  // never above the record count
    EXPECT_EQ(t->records->deleted, 1);
    CloseDf(t);

    t = Open("r.dbf", Five(), 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(GetAbsRecord(t, 3), nullptr);
    ASSERT_EQ(RecallRecord(t), 1);
    EXPECT_EQ(DeletedOnDisk("r.dbf"), 0);  // never below 0
    ASSERT_EQ(DeleteRecord(t), 1);
    ASSERT_EQ(DeleteRecord(t), 1);  // written whatever the state: counted again
    EXPECT_EQ(DeletedOnDisk("r.dbf"), 2);
    ASSERT_EQ(RecallRecord(t), 1);
    EXPECT_EQ(DeletedOnDisk("r.dbf"), 1);
    EXPECT_EQ(StateOnDisk("r.dbf", 3), ' ');
    // The read window shows the state written.
    ASSERT_NE(ReadRecordFullBuffer(t, 3), nullptr);
    ClearCurrentRecordNumber(t);
    EXPECT_EQ(DeleteRecord(t), 0);
    CloseDf(t);
}

// The deleted count of a header written again and again goes into the
// file's mapped head, and is the file's for every reader at once; a header
// whose record count changes is written, so that the file's time moves.
TEST_F(RecordChangeTest, HeaderCountsReachTheFileByStoreOrWriteAsTheyMust)
{
    std::vector<std::string> images;
    for (int i = 1; i <= 9; ++i)
        images.push_back(" rec" + std::to_string(i) + std::string(6, ' '));
    TABLEOBJECT *t = Open("h.dbf", images, 0);
    ASSERT_NE(t, nullptr);
    const uint64_t stores = QRV_HeadMapStores();
    for (int n = 1; n <= 6; ++n) {
        ASSERT_NE(GetAbsRecord(t, n), nullptr);
        ASSERT_EQ(DeleteRecord(t), 1);
        EXPECT_EQ(DeletedOnDisk("h.dbf"), n);
        EXPECT_EQ(StateOnDisk("h.dbf", n), '*');
    }
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    ASSERT_EQ(RecallRecord(t), 1);
    EXPECT_EQ(DeletedOnDisk("h.dbf"), 5);
    EXPECT_GE(QRV_HeadMapStores(), stores + 5) << "every deleted count after the first went by the mapped head";

    // A new record's count is written, not stored.
    const uint64_t before_append = QRV_HeadMapStores();
    ASSERT_EQ(AddBlankRecord(t), 1);
    ASSERT_TRUE(WriteTableHeader(t));
    EXPECT_EQ(QRV_HeadMapStores(), before_append);
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("h.dbf").data())).record_count, 10);
    EXPECT_EQ(DeletedOnDisk("h.dbf"), 5);
    CloseDf(t);
}

// A close asks whether its header write would write anything before it
// keeps its indexes current around it: the answer must be the write's.
TEST_F(RecordChangeTest, AHeaderWriteSaidEmptyWritesNothing)
{
    TABLEOBJECT *t = Open("e.dbf", Five(), 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    ASSERT_EQ(DeleteRecord(t), 1);
    ASSERT_TRUE(TableHeaderWriteIsEmpty(t));
    static int writes = 0;
    writes = 0;
    const QRV_ChunkObserver previous = QRV_SetChunkObserver([](bool writing, int32_t, int32_t) {
        if (writing)
            ++writes;
    });
    const uint64_t stores = QRV_HeadMapStores();
    ASSERT_TRUE(WriteTableHeader(t));
    QRV_SetChunkObserver(previous);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(QRV_HeadMapStores(), stores);

    // A count of its own not yet written: not empty, and written.
    t->SetDeletedCount(3);
    EXPECT_FALSE(TableHeaderWriteIsEmpty(t));
    ASSERT_TRUE(WriteTableHeader(t));
    EXPECT_EQ(DeletedOnDisk("e.dbf"), 3);
    EXPECT_TRUE(TableHeaderWriteIsEmpty(t));
    CloseDf(t);
}

TEST_F(RecordChangeTest, RemoveRecord)
{
    TABLEOBJECT *t = Open("m.dbf", Five(), 1);
    ASSERT_NE(t, nullptr);
    std::string before = home.read("m.dbf");
    EXPECT_EQ(RemoveRecord(t, 0), 0);
    EXPECT_EQ(RemoveRecord(t, 6), 0);
    EXPECT_EQ(home.read("m.dbf"), before);
    ASSERT_EQ(RemoveRecord(t, 4), 1);
    EXPECT_EQ(StateOnDisk("m.dbf", 4), 'r');
    EXPECT_EQ(DeletedOnDisk("m.dbf"), 1);
    EXPECT_EQ(t->RecordCount(), 5);
    // Readers of live records skip it, also through the window.
    EXPECT_EQ(ReadRecordFullBuffer(t, 4), nullptr);
    ASSERT_NE(GetAbsRecord(t, 4), nullptr);
    EXPECT_EQ(t->records->removed, 1);
    // Deleting a removed record writes '*', and the window shows what the
    // file holds.
    ASSERT_EQ(DeleteRecord(t), 1);
    EXPECT_EQ(StateOnDisk("m.dbf", 4), '*');
    ASSERT_NE(GetDelRecord(t, 4), nullptr);
    ASSERT_EQ(RecallRecord(t), 1);
    ASSERT_NE(ReadRecordFullBuffer(t, 4), nullptr);
    ASSERT_EQ(SaveCurrentRecord(t), 1);
    EXPECT_EQ(StateOnDisk("m.dbf", 4), ' ');
    CloseDf(t);
}

TEST_F(RecordChangeTest, RangesAndAll)
{
    TABLEOBJECT *t = Open("g.dbf", Five());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(DeleteRecordRange(t, 2, 4), 1);
    std::string states;
    for (int n = 1; n <= 5; ++n)
        states += StateOnDisk("g.dbf", n);
    EXPECT_EQ(states, " *** ");
    EXPECT_EQ(DeleteRecordRange(t, 3, 2), 1);  // nothing marked
    EXPECT_EQ(DeleteRecordRange(t, 2, 6), 0);  // past the count
    // The window does not go on serving the old states.
    EXPECT_EQ(ReadRecordFullBuffer(t, 3), nullptr);
    ASSERT_EQ(RecallRecordRange(t, 3, 3), 1);
    EXPECT_NE(ReadRecordFullBuffer(t, 3), nullptr);
    ASSERT_EQ(DeleteAllRecords(t), 1);
    EXPECT_EQ(t->DeletedCount(), 5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(StateOnDisk("g.dbf", n), '*');
    ASSERT_EQ(RecallAllRecords(t), 1);
    EXPECT_EQ(DeletedOnDisk("g.dbf"), 0);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(StateOnDisk("g.dbf", n), ' ');
    CloseDf(t);
}

TEST_F(RecordChangeTest, UpdateRecordFieldInPlace)
{
    TABLEOBJECT *t = Open("u.dbf", Five());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(ReadRecordFullBuffer(t, 2), nullptr);
    ASSERT_EQ(UpdateRecordField(t, "name", "  a value too long  "), 1);
    EXPECT_EQ(home.read("u.dbf").substr(73 + 11, 11), " a value to");
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "a value to");
    // The window copy was patched: reading it again shows the new text.
    ASSERT_NE(ReadRecordFullBuffer(t, 1), nullptr);
    ASSERT_NE(ReadRecordFullBuffer(t, 2), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "a value to");
    EXPECT_EQ(t->fields->longest_value, 0);  // not raised in place
    EXPECT_EQ(UpdateRecordField(t, "missing", "x"), 0);
    // Without a current record nothing is written (the header stays whole).
    std::string before = home.read("u.dbf");
    ClearCurrentRecordNumber(t);
    EXPECT_EQ(UpdateRecordField(t, "NAME", "x"), 0);
    EXPECT_EQ(home.read("u.dbf"), before);
    CloseDf(t);
}

TEST_F(RecordChangeTest, SwapCopyAndFlagBits)
{
    std::vector<std::string> images = Five();
    images[1][0] = '*';
    TABLEOBJECT *t = Open("w.dbf", images);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(SwapRecords(t, 1, 2), 1);
    EXPECT_EQ(home.read("w.dbf").substr(73, 22), "*rec2      " " rec1      ");
    ASSERT_EQ(CopyRecordOver(t, 5, 1), 1);
    EXPECT_EQ(home.read("w.dbf").substr(73, 11), " rec5      ");
    EXPECT_EQ(SwapRecords(t, 0, 2), 0);
    ASSERT_EQ(SetRecordFlagBits(t, 3, 0x40), 1);
    EXPECT_EQ(StateOnDisk("w.dbf", 3), ' ' | 0x40);
    ASSERT_EQ(ClearRecordFlagBits(t, 3, 0x40), 1);
    EXPECT_EQ(StateOnDisk("w.dbf", 3), ' ');
    EXPECT_EQ(SetRecordFlagBits(t, 9, 0x40), 0);
    CloseDf(t);
}

TEST_F(RecordChangeTest, PositionalAndSequentialReads)
{
    std::vector<std::string> images = Five();
    images[1][0] = '*';
    images[2][0] = 'r';
    TABLEOBJECT *t = Open("p.dbf", images);
    ASSERT_NE(t, nullptr);
    // Sequential reads at the file position skip deleted, not removed, records.
    ASSERT_TRUE(GotoAbsDataPos(t));
    ASSERT_NE(ReadNextRecordList(t), nullptr);
    EXPECT_STREQ(t->records->value, "rec1      ");
    ASSERT_EQ(ReadNextUndeletedImage(t), 1);
    EXPECT_EQ(std::string(t->record_buffer, 5), "rrec3");
    EXPECT_EQ(t->current_record, 3);
    // The live pass of the sequential position skips both.
    t->sequential_position = 0;
    std::string seen;
    while (recordinfo *r = ReadNextSequentialRecord(t))
        seen += r->value[3];
    EXPECT_EQ(seen, "145");

    ASSERT_NE(GetAbsRecordNoTranslation(t, 2), nullptr);
    EXPECT_EQ(t->current_record, 2);
    EXPECT_EQ(GetLiveRecordNoTranslation(t, 3), nullptr);
    EXPECT_EQ(GetAbsRecordNoTranslation(t, 0), nullptr);
    EXPECT_TRUE(Saw("abs recno 0"));
    EXPECT_EQ(IsCurrentRecordDeleted(t), 1);
    EXPECT_EQ(GotoRelativeRecord(t, 2), 4);
    EXPECT_EQ(GotoRelativeRecord(t, 5), 4);  // outside: unchanged
    EXPECT_NE(ReadRelativeRecord(t, 1), nullptr);
    EXPECT_EQ(IsEndOfTable(t), 1);
    CloseDf(t);
}

TEST_F(RecordChangeTest, FieldTextsOfTheRecordBuffer)
{
    TABLEOBJECT *t = Open("f.dbf", Five());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
    EXPECT_STREQ(GetFieldText(t, t->fields), "rec1      ");
    ASSERT_EQ(PutFieldText(t, t->fields, "changed-and-longer"), 1);
    EXPECT_STREQ(GetFieldText(t, t->fields), "changed-an");
    ASSERT_EQ(RewriteRecordBuffer(t), 1);
    EXPECT_EQ(home.read("f.dbf").substr(73, 11), " changed-an");
    EXPECT_EQ(t->fields->longest_value, 10);
    ASSERT_NE(ReadRecordFullBuffer(t, 1), nullptr);
    EXPECT_STREQ(t->records->value, "changed-an");
    EXPECT_EQ(PutFieldText(t, nullptr, "x"), 0);
    EXPECT_EQ(GetFieldText(t, nullptr), nullptr);
    CloseDf(t);
}

TEST_F(RecordChangeTest, CurrentRecordAccessors)
{
    TABLEOBJECT *t = Open("c.dbf", Five());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_STREQ(GetCurrentFieldBuffer(t, 0), "rec2      ");
    EXPECT_EQ(GetCurrentFieldSerial(t, "name"), 0);
    EXPECT_TRUE(SetCurrentFieldBySerial(t, 0, "a text longer than ten"));
    EXPECT_STREQ(GetCurrentRecordField(t, "NAME"), "a text lon");
    EXPECT_FALSE(SetCurrentFieldBySerial(t, 1, "x"));
    ASSERT_EQ(SaveCurrentRecord(t), 1);
    EXPECT_EQ(home.read("c.dbf").substr(73 + 11, 11), " a text lon");
    EXPECT_TRUE(ResetCurrentRecord(t));
    EXPECT_STREQ(GetCurrentRecordField(t, "NAME"), "          ");
    CloseDf(t);
    EXPECT_EQ(GetTableRecordCountByName(obj, Path("c.dbf").c_str()), 5);
    EXPECT_EQ(GetTableRecordCountByName(obj, Path("none.dbf").c_str()), -1);
}

// Without the read window (whose refills read through the file position), a
// sequential reader goes on at the next record whatever is marked or read by
// number in between: marking, removing and reading by number leave the file
// position to the sequential reader (a mark that moved it would send the next
// sequential read into the header).
TEST_F(RecordChangeTest, SequentialReadGoesOnAcrossMarksAndReadsByNumber)
{
    struct Step {
        const char *what;
        int (*between)(TABLEOBJECT *);
        const char *next;  // the record the sequential read finds after it
    };
    const Step steps[] = {
        {"delete", [](TABLEOBJECT *t) { return DeleteRecord(t); }, " rec2"},
        {"recall", [](TABLEOBJECT *t) { return RecallRecord(t); }, " rec2"},
        {"remove", [](TABLEOBJECT *t) { return RemoveRecord(t, 4); }, " rec2"},
        {"flag bits", [](TABLEOBJECT *t) { return SetRecordFlagBits(t, 1, 0x01); }, " rec2"},
        {"save over", [](TABLEOBJECT *t) { return SaveRecordImage(t, t->record_buffer); }, " rec2"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        TABLEOBJECT *t = Open("s.dbf", Five());
        ASSERT_NE(t, nullptr);
        SetSingleBufferMode(t);
        ASSERT_TRUE(GotoAbsDataPos(t));
        ASSERT_EQ(ReadNextImage(t), 1);
        ASSERT_EQ(std::string(t->record_buffer, 5), " rec1");
        ASSERT_EQ(step.between(t), 1);
        ASSERT_EQ(ReadNextImage(t), 1);
        EXPECT_EQ(std::string(t->record_buffer + 1, 4), std::string(step.next + 1, 4));
        CloseDf(t);
    }
    // Reading record n by number leaves the sequential reader after it.
    TABLEOBJECT *t = Open("n.dbf", Five());
    ASSERT_NE(t, nullptr);
    SetSingleBufferMode(t);
    ASSERT_NE(GetAbsRecordNoTranslation(t, 3), nullptr);
    ASSERT_EQ(ReadNextImage(t), 1);
    EXPECT_EQ(std::string(t->record_buffer + 1, 4), "rec4");
    // A refused live read moves nothing.
    ASSERT_EQ(DeleteRecord(t), 1);
    ASSERT_TRUE(GotoAbsDataPos(t));
    EXPECT_EQ(GetLiveRecordNoTranslation(t, 4), nullptr);
    ASSERT_EQ(ReadNextImage(t), 1);
    EXPECT_EQ(std::string(t->record_buffer + 1, 4), "rec1");
    CloseDf(t);
    EXPECT_EQ(StateOnDisk("n.dbf", 4), '*');
}

} // namespace
