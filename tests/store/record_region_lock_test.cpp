// Byte-range locks on a table's data file: two table objects on one file each
// have their own open file, so their ranges exclude each other as two
// processes' ranges would.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/platform/files.h"
#include "store/open_table.h"
#include "store/record_lock.h"
#include "store_fixture.h"

namespace {

class RegionLockTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        spec.fields = {{"NAME", 'C', 10}, {"QTY", 'N', 5}};
        for (const char *n : {"ann", "bob", "cat", "dan"})
            spec.records.push_back(Image(spec, ' ', {n, "1"}));
        path = Write("t.dbf", BuildTableFile(spec));
        a = Open();
        b = Open();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(a->file, b->file);
    }
    void TearDown() override
    {
        for (TABLEOBJECT *t : opened)
            CloseDf(t);
        StoreTest::TearDown();
    }
    TABLEOBJECT *Open()
    {
        TABLEOBJECT *t = OpenDf(obj, path.c_str());
        if (t != nullptr)
            opened.push_back(t);
        return t;
    }
    // Makes record n current, as a read would.
    static void At(TABLEOBJECT *t, int64_t n) { ASSERT_NE(t->GoToEx(n), nullptr); }

    TableSpec spec;
    std::string path;
    TABLEOBJECT *a = nullptr;
    TABLEOBJECT *b = nullptr;
    std::vector<TABLEOBJECT *> opened;
};

TEST_F(RegionLockTest, RecordLocksExcludeOtherObjectsOnTheSameRecordOnly)
{
    At(a, 2);
    ASSERT_TRUE(LockRecord(a, 1));
    EXPECT_EQ(a->locked, 1);
    EXPECT_EQ(a->locked_start, a->RecordOffset(2));
    EXPECT_EQ(a->locked_length, a->RecordLength());
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "lockcode=0"));

    CapturedMessages().clear();
    At(b, 2);
    EXPECT_FALSE(LockRecord(b, 3));
    EXPECT_EQ(b->locked, 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "lockcode=-1"));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LockRecord: File Alraedy locked"));
    int failures = 0;
    for (const std::string &m : CapturedMessages())
        failures += m == "QUORVANE DBMS|lockcode=-1";
    EXPECT_EQ(failures, 3);  // one report per attempt

    // The neighbours of the held record are free.
    At(b, 1);
    EXPECT_TRUE(LockRecord(b, 1));
    At(b, 3);
    EXPECT_TRUE(LockRecord(b, 1));

    // Once released, the record is free for the other object.
    ASSERT_TRUE(UnLock(a));
    EXPECT_EQ(a->locked, 0);
    EXPECT_EQ(a->locked_start, 0);
    EXPECT_EQ(a->locked_length, 0);
    At(b, 2);
    EXPECT_TRUE(LockRecord(b, 1));
    // Nothing held: a release is a success without effect.
    EXPECT_TRUE(UnLock(a));
}

TEST_F(RegionLockTest, LockingAgainReleasesTheRangeHeldBefore)
{
    At(a, 1);
    ASSERT_TRUE(LockRecord(a, 1));
    ASSERT_TRUE(LockRecord(a, 1));  // the same record twice in a row
    At(a, 4);
    ASSERT_TRUE(LockRecord(a));  // waiting form
    EXPECT_EQ(a->locked_start, a->RecordOffset(4));
    At(b, 1);
    EXPECT_TRUE(LockRecord(b, 1)) << "record 1 must have been released";
    At(b, 4);
    EXPECT_FALSE(LockRecord(b, 1));
}

TEST_F(RegionLockTest, TableLockCoversTheDataAreaAndIsReleasedByUnLock)
{
    ASSERT_TRUE(LockTable(a, 1));
    EXPECT_EQ(a->locked_start, a->HeaderLength());
    EXPECT_EQ(a->locked_length, 0x7FFFFFFF - a->HeaderLength());

    EXPECT_FALSE(LockTable(b, 2));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LockTable: File Alraedy locked"));
    At(b, 3);
    EXPECT_FALSE(LockRecord(b, 1));
    EXPECT_FALSE(LockGroup(b, 1, 1, 1));
    EXPECT_FALSE(LockAppend(b, 1));

    ASSERT_TRUE(UnLock(a));
    EXPECT_TRUE(LockTable(b, 1));
    EXPECT_TRUE(UnLock(b));
    EXPECT_TRUE(LockTable(a));  // waiting form on a free range
}

TEST_F(RegionLockTest, GroupLockCoversItsRecordsAndChecksTheRange)
{
    ASSERT_TRUE(LockGroup(a, 3, 2, 1));
    EXPECT_EQ(a->locked_start, a->RecordOffset(3));
    EXPECT_EQ(a->locked_length, 2 * a->RecordLength());
    At(b, 2);
    EXPECT_TRUE(LockRecord(b, 1));
    At(b, 3);
    EXPECT_FALSE(LockRecord(b, 1));
    At(b, 4);
    EXPECT_FALSE(LockRecord(b, 1));

    struct Case {
        int64_t first, count;
        const char *text;
    } cases[] = {
        {3, 3, "LockGroup: Invalid Record Range"},
        {1, 0, "LockGroup: Invalid Record Range"},
        {4, INT64_MAX, "LockGroup: Invalid Record Range"},
        {0, 1, "LockGroup: Invalid 'from' record number"},
        {5, 1, "LockGroup: Invalid 'from' record number"},
    };
    for (const Case &c : cases) {
        CapturedMessages().clear();
        EXPECT_FALSE(LockGroup(a, c.first, c.count, 1)) << c.first << "," << c.count;
        EXPECT_TRUE(SawTitled("QUORVANE DBMS", c.text)) << c.first << "," << c.count;
    }
    // A refused range leaves the group held before in place.
    EXPECT_EQ(a->locked, 1);
    EXPECT_EQ(a->locked_start, a->RecordOffset(3));
}

TEST_F(RegionLockTest, AppendLockRunsFromTheEndMark)
{
    int64_t size = QRV_FileSize(path.c_str());
    ASSERT_TRUE(LockAppend(a, 1));
    EXPECT_EQ(a->locked_start, size - 1);
    EXPECT_EQ(a->locked_length, 0x7FFFFFFF - (size - 1));
    EXPECT_FALSE(LockAppend(b, 1));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LockAppend: File Alraedy locked"));
    At(b, 4);
    EXPECT_TRUE(LockRecord(b, 1)) << "the last record lies before the end mark";

    ASSERT_TRUE(UnLock(a));
    ASSERT_TRUE(LockAppend(a));  // waiting form: one record length
    EXPECT_EQ(a->locked_start, size - 1);
    EXPECT_EQ(a->locked_length, a->RecordLength());
}

TEST_F(RegionLockTest, RefusalsBeforeAnyAttempt)
{
    // "try once" is reported whatever the storage-message switch says; the
    // other texts only while it is on.
    inst->storage_messages = 0;
    EXPECT_FALSE(LockTable(a, 0));
    EXPECT_FALSE(LockRecord(a, 0));
    EXPECT_FALSE(LockGroup(a, 1, 1, 0));
    EXPECT_FALSE(LockAppend(a, 0));
    for (const char *op : {"LockTable", "LockRecord", "LockGroup", "LockAppend"})
        EXPECT_TRUE(SawTitled("QUORVANE DBMS", std::string(op) + ": To Lock you must try once")) << op;
    a->current_record = 0;
    CapturedMessages().clear();
    EXPECT_FALSE(LockRecord(a, 1));
    EXPECT_TRUE(CapturedMessages().empty());

    inst->storage_messages = 1;
    EXPECT_FALSE(LockRecord(a, 1));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LockRecord: No Record found "));
    EXPECT_EQ(a->locked, 0);
}

TEST_F(RegionLockTest, TableWithoutRecordsLocksOnlyAsAWholeTable)
{
    TableSpec empty;
    empty.fields = spec.fields;
    std::string p = Write("e.dbf", BuildTableFile(empty));
    TABLEOBJECT *e = OpenDf(obj, p.c_str());
    ASSERT_NE(e, nullptr);
    opened.push_back(e);
    CapturedMessages().clear();
    EXPECT_FALSE(LockRecord(e, 1));
    EXPECT_FALSE(LockGroup(e, 1, 1, 1));
    EXPECT_FALSE(LockAppend(e, 1));
    EXPECT_TRUE(CapturedMessages().empty());
    EXPECT_TRUE(LockTable(e, 1));
}

TEST_F(RegionLockTest, FilePositionIsKeptAcrossLockAndUnlock)
{
    At(a, 2);
    // A small read leaves the stream holding the file in its buffer, so its
    // descriptor is no longer where the stream says it is.
    char byte[1];
    ASSERT_EQ(QRV_Seek64(a->file, 6, 0), 0);
    ASSERT_EQ(QRV_ReadChunked(a->file, byte, 1), 1);
    ASSERT_TRUE(LockRecord(a, 1));
    EXPECT_EQ(QRV_Tell64(a->file), 7);
    At(b, 2);
    EXPECT_FALSE(LockRecord(b, 1)) << "the lock must sit on record 2";
    ASSERT_TRUE(LockAppend(a, 1));
    EXPECT_EQ(QRV_Tell64(a->file), 7);
    ASSERT_TRUE(UnLock(a));
    EXPECT_EQ(QRV_Tell64(a->file), 7);
    // A read after the lock still sees the right record.
    recordinfo *list = a->GoToEx(3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->value, 3), "cat");
}

TEST_F(RegionLockTest, ShowLockInfoReportsTheHeldRange)
{
    inst->storage_messages = 0;
    EXPECT_FALSE(ShowLockInfo(a));
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", std::string("ShowLockInfo: Table not locked ") + a->file_name));

    At(a, 2);
    ASSERT_TRUE(LockRecord(a, 1));
    CapturedMessages().clear();
    EXPECT_TRUE(ShowLockInfo(a));
    std::string expected = std::string("Table name: ") + a->file_name + "  \nFileHandle: " +
                           std::to_string(QRV_FileDescriptor(a->file)) +
                           "   Locked from: " + std::to_string(a->RecordOffset(2)) +
                           "  \n Bytes locked: " + std::to_string(a->RecordLength());
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", expected));
}

TEST_F(RegionLockTest, EndlessTryingFormWaitsForTheRelease)
{
    inst->storage_messages = 0;
    At(a, 1);
    ASSERT_TRUE(LockRecord(a, 1));
    At(b, 1);
    bool got = false;
    std::thread waiter([&] { got = LockRecord(b, -1); });
    // Whenever the waiter tries, the range is either held or released here;
    // either way it ends holding it.
    ASSERT_TRUE(UnLock(a));
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(b->locked_start, b->RecordOffset(1));
    At(a, 1);
    EXPECT_FALSE(LockRecord(a, 1));
}

TEST_F(RegionLockTest, EndlessFormGivesUpOnAFailureThatCannotClear)
{
    // A range too long for one lock call is a bad argument, not a conflict:
    // the endless form must report it and stop instead of spinning.
    uint32_t length = HeaderRecordLength(a->header);
    SetHeaderRecordLength(a->header, 0x40000000u);
    bool locked = LockGroup(a, 1, 4, -1);
    SetHeaderRecordLength(a->header, length);
    EXPECT_FALSE(locked);
    EXPECT_EQ(a->locked, 0);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "LockGroup: Invalid argument"));
}

} // namespace
