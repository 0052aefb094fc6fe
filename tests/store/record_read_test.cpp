/*
 * Checks the ways to fetch a record from a table file: through a block of records kept in memory,
 * singly at its offset, field by field, and through a second, shared buffer that can also write
 * changes back. The tests build a small table file whose contents they know, open it, read by
 * record number and compare the data. They also compare the state a read leaves behind: the
 * current record, the block's bounds and the stream position. A chunk observer counts the bytes
 * fetched, which tells a read of the file from an answer out of memory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/platform/files.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_read.h"
#include "store_fixture.h"

namespace {

// Bytes handed back by chunked reads while a test watches.
int64_t g_bytes_read = 0;
// Adds done rather than requested, so a read cut short by the end of the file counts only what
// arrived. Writes are left out.
void CountReads(bool writing, int32_t requested, int32_t done)
{
    if (!writing)
        g_bytes_read += done;
}

// Installs the byte counter around each test. The count lives in a global because the observer is
// handed over as a plain function with no context argument.
class RecordReadTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the observer is in place only
        // while that fixture is.
        StoreTest::SetUp();
        previous_ = QRV_SetChunkObserver(CountReads);
    }
    void TearDown() override
    {
        // Puts back whatever observer was there before, so later tests don't go on feeding this
        // counter.
        QRV_SetChunkObserver(previous_);
        StoreTest::TearDown();
    }
    // Bytes read from files by f.
    template <typename F>
    int64_t BytesReadBy(F f)
    {
        // The counter runs on between calls, including while OpenDf reads the table; starting from
        // zero limits the result to what f reads.
        g_bytes_read = 0;
        f();
        return g_bytes_read;
    }

    // Observer that was installed before this test; handed back in TearDown.
    QRV_ChunkObserver previous_ = nullptr;
};

// 5000 records of length 100: the window holds 65536 / 100 = 655 of them.
TableSpec HundredByteTable(int records)
{
    TableSpec spec;
    // One state byte in front of the 99 data bytes makes the record length 100.
    spec.fields = {{"V", 'C', 99}};
    // Record n holds the text of n, so a test can tell from the data alone which record it was
    // given.
    for (int i = 1; i <= records; ++i)
        spec.records.push_back(Image(spec, ' ', {std::to_string(i)}));
    return spec;
}

// One window read and the record range it must load, both ends included.
struct Placement {
    const char *what;
    bool indexed;  // GetIndexedRecord (placement 50) or ReadRec (placement 0)
    int64_t n;
    int64_t first, last;
    // Zero sets no limit. Otherwise the window ends at this record, but never before n and never
    // beyond its normal end.
    int64_t reach = 0;  // the table's window_reach during the read
};

TEST_F(RecordReadTest, WindowPlacementAndHits)
{
    std::string path = Write("t.dbf", BuildTableFile(HundredByteTable(5000)));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    // With 655 records to a window, a plain read of 1000 ends at 1000 + 655 - 1 = 1654. A centred
    // one puts 655 / 2 = 327 records in front: 1000 - 327 = 673, ending at 673 + 654 = 1327. For n
    // = 100 there are not 327 records before it, so the window is 100 to 754.
    const Placement cases[] = {
        {"plain read loads n onwards", false, 1000, 1000, 1654},
        {"centred read puts 327 records before n", true, 1000, 673, 1327},
        {"centred read near the start begins at n", true, 100, 100, 754},
        {"read near the end is cut at the last record", false, 4990, 4990, 5000},
        {"a reach ends the read there", false, 1000, 1000, 1003, 1003},
        {"a reach at n reads n alone", false, 1000, 1000, 1000, 1000},
        {"a reach before n reads n alone", false, 1000, 1000, 1000, 7},
        {"a reach past the window is the window", false, 1000, 1000, 1654, 4000},
        {"a reach past the last record is the last record", false, 4990, 4990, 5000, 6000},
        {"a centred read with a reach keeps what lies before n", true, 1000, 673, 1002, 1002},
    };
    // A window read leaves the stream where it was: what goes on through
    // the stream positions it itself.
    ASSERT_EQ(QRV_SeekFile(t->file, t->RecordOffset(2), 0), t->RecordOffset(2));
    for (const Placement &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty window forces a load; otherwise the range left by the preceding case could
        // already hold n and nothing would be read.
        t->window_first = t->window_last = 0;
        t->window_reach = c.reach;
        int64_t bytes = BytesReadBy([&] {
            if (c.indexed)
                EXPECT_NE(GetIndexedRecord(t, c.n), nullptr);
            else
                EXPECT_NE(ReadRec(t, c.n, 0), nullptr);
        });
        // The reach belongs to this read alone and must not limit later ones.
        t->window_reach = 0;
        EXPECT_EQ(t->window_first, c.first);
        EXPECT_EQ(t->window_last, c.last);
        EXPECT_EQ(t->current_record, c.n);
        // Still at record 2, where the stream was put before the loop, although the window was
        // filled from elsewhere in the file.
        EXPECT_EQ(QRV_TellFile(t->file), t->RecordOffset(2));
        // One header re-read, then the window's records in one go.
        EXPECT_EQ(bytes, kPlainHeaderSize + (c.last - c.first + 1) * 100);
    }

    // Loads 1000 to 1654 afresh. The two reads that follow stay inside that range, and 1654 proves
    // that its last record still counts as a hit.
    t->window_first = t->window_last = 0;
    ASSERT_NE(ReadRec(t, 1000, 0), nullptr);
    int64_t bytes = BytesReadBy([&] {
        char *image = ReadRec(t, 1200, 0);
        ASSERT_NE(image, nullptr);
        // A raw image starts with the state byte, so the field text begins at offset 1; the value
        // in a recordinfo list comes without it.
        EXPECT_EQ(std::string(image + 1, 4), "1200");
        recordinfo *r = ReadRecordFullBuffer(t, 1654);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->value, 4), "1654");
    });
    EXPECT_EQ(bytes, 0);  // hits touch neither the file nor the header
    EXPECT_EQ(t->current_record, 1654);
    CloseDf(t);
}

TEST_F(RecordReadTest, RecordsLongerThanTheWindowAreReadSingly)
{
    // One state byte and 69999 data bytes give 70000, more than the 65536 bytes of the window, so
    // not even one record would fit.
    TableSpec spec;
    spec.type = kExtendedTableType;
    spec.fields = {{"BIG", 'T', 69999}};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        // Each record has its own fill letter and its own last byte, so both a wrong record and a
        // read that stops short show up.
        values[i] = std::string(69999, static_cast<char>('a' + i));
        values[i][69998] = static_cast<char>('x' + i);  // the record's last byte
    }
    spec.records = {Image(spec, ' ', {values[0]}), Image(spec, '*', {values[1]}), Image(spec, ' ', {values[2]})};
    std::string path = Write("big.dbf", BuildTableFile(spec));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordLength(), 70000);

    recordinfo *r = ReadRecordFullBuffer(t, 3);
    // The reader itself has switched the window off, since the record cannot fit.
    EXPECT_EQ(t->window_on, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->value), values[2]);
    EXPECT_EQ(ReadRecordFullBuffer(t, 2), nullptr);  // deleted
    // The refused read of record 2 leaves the current record at the last one delivered.
    EXPECT_EQ(t->current_record, 3);
    r = GetDelRecord(t, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->value), values[1]);
    char *image = ReadForIndex(t, 1);
    ASSERT_NE(image, nullptr);
    // Index 69999 in the image is index 69998 in the value, shifted by the state byte.
    EXPECT_EQ(image[70000 - 1], 'x');
    EXPECT_EQ(ReadRec(t, 3, 0)[69999], 'z');
    EXPECT_EQ(std::string(ReadRecordString(t, 1)), values[0]);
    CloseDf(t);
}

// With the window off (an indexed fetch), a record is read alone at its
// offset: as the file holds it now, whatever the stream read ahead before
// another writer changed it, and the stream stays where it was (a
// sequential reader carries on after its own last record).
TEST_F(RecordReadTest, ARecordReadAloneComesFromTheFileAndLeavesTheStream)
{
    std::string path = Write("w.dbf", BuildTableFile(HundredByteTable(50)));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    SetSingleBufferMode(t);
    ASSERT_TRUE(GotoAbsDataPos(t));
    ASSERT_EQ(ReadNextImage(t), 1);
    EXPECT_EQ(std::string(t->record_buffer + 1, 2), "1 ");
    // Just after record 1 as the stream sees it; the fetch of record 5 must not move this.
    int64_t position = QRV_TellFile(t->file);

    // Another writer changes record 5, which the stream has read ahead.
    FILE *other = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(std::fseek(other, static_cast<long>(t->RecordOffset(5) + 1), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite("changed", 1, 7, other), 7u);
    // Closing flushes the other stream, so the change is in the file before record 5 is fetched.
    std::fclose(other);

    recordinfo *r = GetIndexedRecord(t, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->value, 7), "changed");
    EXPECT_EQ(t->current_record, 5);
    EXPECT_EQ(QRV_TellFile(t->file), position);
    // The fetch made record 5 current; the sequential reader goes on from record 1, so the next
    // image must be record 2.
    t->current_record = 1;
    ASSERT_EQ(ReadNextImage(t), 1);
    EXPECT_EQ(std::string(t->record_buffer + 1, 2), "2 ");
    CloseDf(t);
}

// Runs eight readers against a live, a deleted and a removed record, marked by a blank, '*' and
// 'r' in the state byte. A reader returns null for a state it does not accept.
TEST_F(RecordReadTest, StateFiltersOfTheReaders)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 4}};
    spec.records = {Image(spec, ' ', {"live"}), Image(spec, '*', {"del"}), Image(spec, 'r', {"rem"})};
    std::string path = Write("s.dbf", BuildTableFile(spec));

    // Which of the three record states a reader accepts.
    struct Row {
        const char *reader;
        bool live, deleted, removed;
    };
    const Row rows[] = {
        {"ReadRecordFullBuffer", true, false, false}, {"GetAbsRecord", true, true, true},
        {"GetDelRecord", false, true, false},         {"GetIndexedRecord", true, false, false},
        {"ReadForIndex", true, false, false},         {"ReadForIndexBoth", true, true, false},
        {"ReadForIndexDeleted", false, true, false},  {"ReadRecordString", true, false, false},
    };
    // Maps a name from the rows to its call. A name that matches no test ends up at
    // ReadRecordString, so a new row needs a branch here too.
    auto read = [](const std::string &reader, TABLEOBJECT *t, int64_t n) -> bool {
        if (reader == "ReadRecordFullBuffer")
            return ReadRecordFullBuffer(t, n) != nullptr;
        if (reader == "GetAbsRecord")
            return GetAbsRecord(t, n) != nullptr;
        if (reader == "GetDelRecord")
            return GetDelRecord(t, n) != nullptr;
        if (reader == "GetIndexedRecord")
            return GetIndexedRecord(t, n) != nullptr;
        if (reader == "ReadForIndex")
            return ReadForIndex(t, n) != nullptr;
        if (reader == "ReadForIndexBoth")
            return ReadForIndexBoth(t, n) != nullptr;
        if (reader == "ReadForIndexDeleted")
            return ReadForIndexDeleted(t, n) != nullptr;
        return ReadRecordString(t, n) != nullptr;
    };
    // Through the window, and one record at a time with the window off.
    for (bool window : {true, false}) {
        TABLEOBJECT *t = OpenDf(obj, path.c_str());
        ASSERT_NE(t, nullptr);
        for (const Row &row : rows) {
            const bool accepts[] = {row.live, row.deleted, row.removed};
            for (int64_t n = 1; n <= 3; ++n) {
                SCOPED_TRACE(std::string(row.reader) + " record " + std::to_string(n) + (window ? " window" : ""));
                // Set before every read, so that no reader inherits a mode changed by the one
                // before it.
                t->window_on = window ? 1 : 0;
                // No record has number 9, so finding it afterwards means the reader left the
                // current record alone.
                t->current_record = 9;
                bool got = read(row.reader, t, n);
                EXPECT_EQ(got, accepts[n - 1]);
                // These two make the record current before they judge its state. ReadForIndexBoth
                // refuses removed record 3, for example, yet leaves 3 as the current record.
                bool moves_on_refusal =
                    std::string(row.reader) == "ReadForIndexBoth" || std::string(row.reader) == "ReadRecordString";
                EXPECT_EQ(t->current_record, got || moves_on_refusal ? n : 9);
            }
        }
        recordinfo *r = GetAbsRecord(t, 3);
        ASSERT_NE(r, nullptr);
        // Removed and deleted are separate flags: an 'r' record does not count as deleted.
        EXPECT_EQ(r->removed, 1);
        EXPECT_EQ(r->deleted, 0);
        EXPECT_EQ(r->record_number, 3);
        CloseDf(t);
    }
}

// Numbers outside 1 to 3 on a table of three records. The readers return null and report it, some
// under a fixed title and some under the table's path.
TEST_F(RecordReadTest, BoundsMessages)
{
    std::string path = Write("t.dbf", BuildTableFile(HundredByteTable(3)));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ReadRecordFullBuffer(t, 0), nullptr);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "ReadRecordFullBuffer: Record no: 0"));
    EXPECT_EQ(GetDelRecord(t, 4), nullptr);
    EXPECT_TRUE(SawTitled(path, "GetDelRecord: recno too big"));
    EXPECT_EQ(ReadRec(t, 0, 0), nullptr);
    EXPECT_TRUE(SawTitled(path, "ReadRec: Record no is less than 1"));

    EXPECT_EQ(GotoRecord(t, 4), -1);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "GotoRecord: No that many records"));
    // Numbers below 1 are taken as record 1, whose offset is the header length; only a number past
    // the end fails.
    EXPECT_EQ(GotoRecord(t, 0), 1);
    EXPECT_EQ(QRV_TellFile(t->file), t->HeaderLength());
    EXPECT_EQ(GotoRecord(t, -1), 1);
    EXPECT_EQ(GotoRecord(t, 3), 3);
    // A negative number yields 3 here, which is both the last record and the one just gone to.
    EXPECT_EQ(SeekRecord(t, -2), 3);
    EXPECT_EQ(QRV_TellFile(t->file), t->RecordOffset(3));
    EXPECT_EQ(SeekRecord(t, 4), -1);
    EXPECT_TRUE(GotoTableEnd(t));
    // The end lies behind the last record: three records of 100 bytes after the header.
    EXPECT_EQ(QRV_TellFile(t->file), t->HeaderLength() + 300);
    CloseDf(t);
}

TEST_F(RecordReadTest, FieldReaders)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 3}, {"B", 'C', 5}};
    spec.records = {Image(spec, ' ', {"a1", "b1"}), Image(spec, '*', {"a2", "b2"}), Image(spec, ' ', {"a3", "b3"})};
    std::string path = Write("f.dbf", BuildTableFile(spec));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    FIELDINFO *a = GetTableFieldInfo(t, 0);
    FIELDINFO *b = GetTableFieldInfo(t, 1);
    // Values come back padded with blanks to the field's width, here 5.
    EXPECT_STREQ(ReadRecordFieldLive(t, b, 3), "b3   ");
    EXPECT_EQ(ReadRecordFieldLive(t, b, 2), nullptr);
    EXPECT_STREQ(ReadRecordFieldDeleted(t, a, 2), "a2 ");
    EXPECT_STREQ(ReadRecordFieldAny(t, a, 2), "a2 ");
    EXPECT_STREQ(ReadLiveRecordField(t, a, 1), "a1 ");
    EXPECT_EQ(ReadLiveRecordField(t, a, 2), nullptr);

    // From the file, then the same record's other field from the buffer.
    EXPECT_STREQ(ReadFieldFromFile(t, b, 3), "b3   ");
    EXPECT_EQ(t->current_record, 3);
    // The whole record was read through the stream, which now stands behind record 3. A window
    // read would have left it in place.
    EXPECT_EQ(QRV_TellFile(t->file), t->RecordOffset(4));
    EXPECT_STREQ(ReadFieldFromFile(t, a, 3), "a3 ");
    CloseDf(t);
}

TEST_F(RecordReadTest, BufferedReaderAndWriter)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 4}};
    for (int i = 1; i <= 6; ++i)
        spec.records.push_back(Image(spec, ' ', {std::string("r").append(std::to_string(i))}));
    std::string path = Write("b.dbf", BuildTableFile(spec));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    // Fills the read window with the images that the write further down makes stale.
    ASSERT_NE(ReadRec(t, 1, 0), nullptr);  // window holds 1..6

    char *first = ReadBuffered(t, 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(obj->buffered_owner, t);
    EXPECT_EQ(obj->buffered_first, 2);
    EXPECT_EQ(obj->buffered_last, 6);
    EXPECT_EQ(std::string(first + 1, 2), "r2");
    // Record 4 lies two records of 5 bytes behind record 2, in the same buffer, so nothing is read
    // again.
    EXPECT_EQ(ReadBuffered(t, 4), first + 2 * 5);
    EXPECT_TRUE(Saw("Record found in the buffer"));

    EXPECT_TRUE(MarkBufferedDeleted(t, 3));
    // Surrounding blanks are trimmed and the value is padded to the width again: "  xy  " is
    // stored as "xy  ".
    EXPECT_TRUE(SetBufferedField(t, 4, t->records, "  xy  "));
    EXPECT_FALSE(MarkBufferedDeleted(t, 1));  // not in the buffer
    std::string before = home.read("b.dbf");
    EXPECT_FALSE(WriteBuffered(t, 1, 3));  // 1 lies outside the buffered range
    EXPECT_EQ(home.read("b.dbf"), before);
    ASSERT_TRUE(WriteBuffered(t, 3, 4));

    std::string after = home.read("b.dbf");
    // Ten bytes are records 3 and 4 together: "*r3  " with the deletion mark, then " xy  " with
    // the new value.
    EXPECT_EQ(after.substr(static_cast<size_t>(t->RecordOffset(3)), 10), "*r3   xy  ");
    // The read window must not answer with the old images.
    EXPECT_EQ(GetAbsRecord(t, 3)->deleted, 1);
    EXPECT_STREQ(GetAbsRecord(t, 4)->value, "xy  ");

    // A record longer than the buffer is refused.
    SetHeaderRecordLength(t->header, kBufferedReaderSize + 1);
    EXPECT_EQ(ReadBuffered(t, 1), nullptr);
    EXPECT_TRUE(Saw("ReadBuffered: Record is bigger than buffer size"));
    // The file still has records of 5 bytes, so the true length must be back before the table is
    // used again.
    SetHeaderRecordLength(t->header, 5);

    // Copying the table file releases the buffer.
    EXPECT_TRUE(CopyTableFile(t, Path("copy.dbf").c_str()));
    EXPECT_EQ(obj->buffered_owner, nullptr);
    CloseDf(t);
}

TEST_F(RecordReadTest, EmptyTableReadsNothing)
{
    TableSpec spec;
    spec.fields = {{"A", 'C', 4}};
    std::string path = Write("e.dbf", BuildTableFile(spec));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    // Drops anything reported while opening, so the check below sees only what the two readers
    // say.
    CapturedMessages().clear();
    EXPECT_EQ(ReadRecordFullBuffer(t, 1), nullptr);
    EXPECT_EQ(GetAbsRecord(t, 1), nullptr);
    // On an empty table these readers return null without a report, while GotoRecord does report
    // it.
    EXPECT_TRUE(CapturedMessages().empty());
    EXPECT_EQ(GotoRecord(t, 1), -1);
    EXPECT_TRUE(Saw("GotoRecord: No Record Found."));
    EXPECT_EQ(SeekRecord(t, 0), -1);
    CloseDf(t);
}

} // namespace
