// What a table object keeps of its own writes while it holds its file: the
// changes of a run held back in the read window, and the record it appended
// last. Both are trusted only under the hold they were made in: another
// stream of the file that locks it finds the changes on the file, and the
// appended record is read from the file again once the hold has changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

class HeldChangesTest : public StoreTest {
protected:
    // A plain table of NAME C 10 (record length 11, header length 73).
    TABLEOBJECT *Open(const std::string &name, int records)
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}};
        for (int i = 1; i <= records; ++i) {
            std::string text = "rec" + std::to_string(i);
            spec.records.push_back(" " + text + std::string(10 - text.size(), ' '));
        }
        Write(name, BuildTableFile(spec));
        return OpenDf(obj, Path(name).c_str());
    }
    std::string RecordOnDisk(const std::string &name, int64_t n)
    {
        return home.read(name).substr(static_cast<size_t>(73 + (n - 1) * 11), 11);
    }
    char StateOnDisk(const std::string &name, int64_t n) { return RecordOnDisk(name, n)[0]; }
    int32_t DeletedOnDisk(const std::string &name)
    {
        return DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read(name).data())).deleted_count;
    }
};

TEST_F(HeldChangesTest, ChangesOfARunReachTheFileBeforeAnotherStreamUsesIt)
{
    TABLEOBJECT *t = Open("h.dbf", 8);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(LockTableWrite(t));
    // The window is filled under the hold.
    ASSERT_NE(ReadRecordFullBuffer(t, 1), nullptr);
    BeginWindowChanges(t);
    for (int64_t n : {2, 3, 5}) {
        ASSERT_NE(t->GoToEx(n), nullptr);
        ASSERT_EQ(DeleteRecord(t), 1);
    }
    ASSERT_NE(t->GoToEx(6), nullptr);
    SetCurrentFieldBySerial(t, 0, "changed");
    ASSERT_EQ(SaveCurrentRecord(t), 1);
    // What this object reads shows its changes.
    ASSERT_NE(t->GoToEx(3), nullptr);
    EXPECT_EQ(t->record_buffer[0], kRecordDeleted);

    // Another table object of this thread opens the file: its lock through
    // its own stream finds every change on the file.
    TABLEOBJECT *other = OpenDf(obj, Path("h.dbf").c_str());
    ASSERT_NE(other, nullptr);
    for (int64_t n = 1; n <= 8; ++n)
        EXPECT_EQ(StateOnDisk("h.dbf", n), n == 2 || n == 3 || n == 5 ? '*' : ' ') << n;
    EXPECT_EQ(RecordOnDisk("h.dbf", 6), " changed   ");
    ASSERT_NE(other->GoToEx(5), nullptr);
    EXPECT_EQ(other->record_buffer[0], kRecordDeleted);
    CloseDf(other);

    // The other stream has used the file since the window was read: a mark
    // now goes to the file at once.
    ASSERT_NE(t->GoToEx(5), nullptr);
    ASSERT_EQ(RecallRecord(t), 1);
    EXPECT_EQ(StateOnDisk("h.dbf", 5), ' ');
    ASSERT_NE(t->GoToEx(8), nullptr);
    ASSERT_EQ(DeleteRecord(t), 1);
    EXPECT_EQ(StateOnDisk("h.dbf", 8), '*');
    EXPECT_TRUE(EndWindowChanges(t));
    ASSERT_TRUE(UnlockTableWrite(t));
    EXPECT_EQ(DeletedOnDisk("h.dbf"), 3);
    CloseDf(t);
}

TEST_F(HeldChangesTest, ARunThatEndsWritesItsMarksAndTheirCountOnce)
{
    TABLEOBJECT *t = Open("c.dbf", 40);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(LockTableWrite(t));
    ASSERT_NE(ReadRecordFullBuffer(t, 1), nullptr);
    BeginWindowChanges(t);
    for (int64_t n = 10; n <= 30; ++n) {
        ASSERT_NE(t->GoToEx(n), nullptr);
        ASSERT_EQ(DeleteRecord(t), 1);
    }
    // Recalled within the run: the window's byte is what goes to the file.
    ASSERT_NE(t->GoToEx(20), nullptr);
    ASSERT_EQ(RecallRecord(t), 1);
    EXPECT_EQ(StateOnDisk("c.dbf", 10), ' ');
    EXPECT_TRUE(EndWindowChanges(t));
    for (int64_t n = 1; n <= 40; ++n)
        EXPECT_EQ(StateOnDisk("c.dbf", n), n >= 10 && n <= 30 && n != 20 ? '*' : ' ') << n;
    ASSERT_TRUE(UnlockTableWrite(t));
    EXPECT_EQ(DeletedOnDisk("c.dbf"), 20);
    CloseDf(t);
}

TEST_F(HeldChangesTest, TheRecordAppendedLastIsTrustedOnlyUnderItsHold)
{
    TABLEOBJECT *t = Open("a.dbf", 3);
    ASSERT_NE(t, nullptr);
    // Without a hold around it the append's own lock ends with it.
    SetCurrentFieldBySerial(t, 0, "free");
    ASSERT_EQ(AddCurrentRecord(t), 1);
    EXPECT_EQ(AppendedImage(t, 4), nullptr);

    ASSERT_TRUE(LockTableFile(t));
    SetCurrentFieldBySerial(t, 0, "held");
    ASSERT_EQ(AddCurrentRecord(t), 1);
    const char *image = AppendedImage(t, 5);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(image, 11), RecordOnDisk("a.dbf", 5));
    EXPECT_EQ(AppendedImage(t, 4), nullptr);
    EXPECT_EQ(GetRecordCount(t), 5);
    char *read = GetAbsRecordNoTranslation(t, 5);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read, 11), RecordOnDisk("a.dbf", 5));

    // A write of the record by this object, or another stream's lock of the
    // file, ends what the kept image vouches for.
    ASSERT_NE(t->GoToEx(5), nullptr);
    SetCurrentFieldBySerial(t, 0, "saved");
    ASSERT_EQ(SaveCurrentRecord(t), 1);
    EXPECT_EQ(AppendedImage(t, 5), nullptr);
    SetCurrentFieldBySerial(t, 0, "again");
    ASSERT_EQ(AddCurrentRecord(t), 1);
    ASSERT_NE(AppendedImage(t, 6), nullptr);
    TABLEOBJECT *other = OpenDf(obj, Path("a.dbf").c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(AppendedImage(t, 6), nullptr);
    CloseDf(other);
    UnlockTableFile(t);
    EXPECT_EQ(AppendedImage(t, 6), nullptr);
    read = GetAbsRecordNoTranslation(t, 6);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read, 11), " again     ");
    CloseDf(t);
}

}  // namespace
