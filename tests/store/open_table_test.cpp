/*
 * Tests how table files are opened, checked, repaired, shared and closed, from file bytes built in
 * memory. A test builds an image with BuildTableFile, writes it into the fixture's directory,
 * opens it through OpenDf or OpenDfShared, and then compares the object, the captured messages and
 * the bytes on disk. The tests share the fixture's statement object obj, its instance inst with
 * the open_tables list, and one message capture, which has to be cleared before a check that could
 * be met by an older message. Results on disk are mostly read after CloseDf, so that what the
 * close writes is included.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "store/open_table.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

using OpenTableTest = StoreTest;

// Builds a spec with one C field of 10 bytes; the state byte in front makes the record 11 long.
// The records are live (state blank) and numbered from 1, so ElevenByteTable(3) holds rec1, rec2
// and rec3.
TableSpec ElevenByteTable(int records)
{
    TableSpec spec;
    spec.fields = {{"NAME", 'C', 10}};
    for (int i = 0; i < records; ++i)
        spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i + 1)}));
    return spec;
}

// Reads the count from the file's own header bytes, not from a table object, so a test can tell
// what reached the disk from what the object believes. The string must hold at least a full
// header.
int64_t DiskCount(const std::string &bytes)
{
    return DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count;
}

// One row per file shape: whether it opens, the CheckDbf message it must
// give, and for repaired files the count and size they end with.
struct CheckCase {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char *what;
    std::string bytes;
    bool opens;
    const char *message;  // nullptr: no CheckDbf message expected
    // Compared twice, with the object's count while open and with the header on disk after the
    // close. Not looked at for refused files.
    int64_t count;        // after opening (and repairing)
    // Not read for a refused file: there the whole content is compared instead, which is stricter
    // than a size.
    int64_t size;         // file size afterwards, -1: unchanged
};

// Each row changes one thing in a good image, so the message it gets can only come from that
// change. The offsets used are those of the plain header: type at 0, count from 8, record length
// from 20, terminator at 72.
TEST_F(OpenTableTest, CheckDbfAcceptsRefusesAndRepairs)
{
    // Header length of a plain table with one field: 40 bytes of header, one descriptor of 32 and
    // the terminator, 40 + 32 + 1 = 73.
    const int64_t hl = 73;
    std::string empty = BuildTableFile([] {
        TableSpec s = ElevenByteTable(0);
        s.end_mark = false;
        return s;
    }());
    std::string three = BuildTableFile(ElevenByteTable(3));
    std::string extended = BuildTableFile([] {
        TableSpec s = ElevenByteTable(0);
        s.type = kExtendedTableType;
        s.end_mark = false;
        return s;
    }());

    std::vector<CheckCase> cases;
    cases.push_back({"empty without end mark", empty, true, nullptr, 0, hl});
    // An empty table is valid with or without the end mark. Neither form is changed by opening and
    // closing: 73 bytes stay 73, and 74 stay 74.
    cases.push_back({"empty with end mark", empty + '\x1A', true, nullptr, 0, hl + 1});
    cases.push_back({"extended empty", extended, true, nullptr, 0, 3593});
    cases.push_back({"extended empty with end mark", extended + '\x1A', true, nullptr, 0, 3594});
    // Three records of 11 bytes and the end mark: 33 + 1 = 34 bytes after the header, 107 in
    // total.
    cases.push_back({"three records", three, true, nullptr, 3, hl + 34});
    {
        std::string bad = three;
        bad[0] = static_cast<char>(0x83);
        cases.push_back({"memo type byte", bad, false, "CheckDbf: Invalid Table type", 0, -1});
    }
    {
        std::string bad = three;
        // With a 73-byte header, index 72 is its last byte, the place of the terminator.
        bad[72] = 'x';
        cases.push_back({"no terminator", bad, false, "CheckDbf: Terminator False", 0, -1});
    }
    // The type byte says extended, and such a header with one field takes 3593 bytes, so 300
    // cannot hold it.
    cases.push_back({"extended header of 300 bytes", extended.substr(0, 300), false,
                     "CheckDbf: Invalid Table Header Incorrect Size", 0, -1});
    cases.push_back({"31 bytes", three.substr(0, 31), false, "CheckDbf: Invalid Table Header Too Little Data", 0, -1});
    {
        // A plain header needs 32 bytes; 35 pass the size test and fail later.
        cases.push_back({"plain of 35 bytes", three.substr(0, 35), false, "CheckDbf: Terminator False", 0, -1});
    }
    // End mark missing: the last record is completed with a blank, then marked.
    cases.push_back({"end mark missing", three.substr(0, three.size() - 1), true, nullptr, 3, hl + 34});
    {
        // Header says 5, the file holds 3 records: the count follows the file.
        std::string b = three;
        b[8] = 5;
        cases.push_back({"count too high", b, true, nullptr, 3, hl + 34});
    }
    {
        // Header says 0 while the file holds 3 records: repaired, not refused.
        std::string b = three;
        b[8] = 0;
        cases.push_back({"count zero with records", b, true, nullptr, 3, hl + 34});
    }
    {
        // Header says 2, the file ends after the terminator: no records left.
        std::string b = empty;
        // The file stops at byte 73, so the count drops from 2 to 0, and no end mark is added to a
        // file without records.
        b[8] = 2;
        cases.push_back({"count without records", b, true, nullptr, 0, hl});
    }
    {
        // A record length of 0 with records cannot be repaired (no division).
        std::string b = three;
        // Without a record length, the number of records cannot be worked out from the file size,
        // so the file is refused rather than repaired.
        b[20] = 0;
        cases.push_back({"record length zero", b, false, "CheckDbf: Table is courrupted", 0, -1});
    }

    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The capture outlives a row; without this, a message of an earlier row could satisfy Saw
        // for this one.
        CapturedMessages().clear();
        std::string path = Write("check.dbf", c.bytes);
        TABLEOBJECT *t = OpenDf(obj, path.c_str());
        EXPECT_EQ(t != nullptr, c.opens);
        if (c.message != nullptr) {
            EXPECT_TRUE(Saw(c.message));
        }
        // A refusal must leave the file byte for byte as it was, since a half-done repair would be
        // worse than none.
        if (!c.opens) {
            EXPECT_TRUE(Saw("OpenDf: Invalid dbf file"));
            EXPECT_EQ(home.read("check.dbf"), c.bytes);
            continue;
        }
        EXPECT_EQ(t->RecordCount(), c.count);
        EXPECT_TRUE(CloseDf(t));
        std::string after = home.read("check.dbf");
        EXPECT_EQ(static_cast<int64_t>(after.size()), c.size);
        EXPECT_EQ(DiskCount(after), c.count);
    }
}

// Repairs the same file name twice, with a different kind of damage each time, to see that no data
// byte is lost and that the second copy does not replace the first.
TEST_F(OpenTableTest, RepairKeepsEveryByteAndACopyOfTheFile)
{
    std::string three = BuildTableFile(ElevenByteTable(3));
    std::string cut = three.substr(0, three.size() - 1);  // end mark gone
    // A visible byte in the last position shows whether the repair overwrites data: a blank there
    // would look the same before and after.
    cut[cut.size() - 1] = 'Z';                              // last byte of record 3
    std::string path = Write("r.dbf", cut);
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    // Nothing has been changed by the caller, so the dirty state comes from the repair done while
    // opening.
    EXPECT_EQ(IsTableDirty(t), 1);
    recordinfo *r = GetAbsRecord(t, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->value, "rec3     Z");  // only the end mark was missing
    EXPECT_TRUE(CloseDf(t));
    std::string after = home.read("r.dbf");
    EXPECT_EQ(DiskCount(after), 3);
    // Compared from byte 73 on, because the repair may rewrite the header but must leave the
    // records alone and only add the end mark.
    EXPECT_EQ(after.substr(73), cut.substr(73) + '\x1A');
    // The copy holds the file as it was before the repair, header included.
    EXPECT_EQ(home.read("r.dbf.rpr"), cut);

    // A torn last record is completed with blanks and is no row (its write
    // failed); the earlier copy stays.
    std::string torn = three.substr(0, 73 + 11 + 4);  // record 2 cut after " rec"
    Write("r.dbf", torn);
    t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    // The torn record keeps its slot and is counted, yet reading it gives null, because its state
    // byte becomes 'r' (removed).
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_NE(GetAbsRecord(t, 1), nullptr);
    EXPECT_EQ(ReadRecordFullBuffer(t, 2), nullptr);
    EXPECT_TRUE(CloseDf(t));
    after = home.read("r.dbf");
    EXPECT_EQ(DiskCount(after), 2);
    // The expected 22 record bytes are record 1 whole (11), the state 'r', the three bytes "rec"
    // that had reached the file, and 7 blanks to fill the second slot; then the end mark.
    EXPECT_EQ(after.substr(73), three.substr(73, 11) + 'r' + three.substr(73 + 12, 3) + std::string(7, ' ') + '\x1A');
    // The name r.dbf.rpr is taken by the first repair, so this copy goes to the next free name.
    EXPECT_EQ(home.read("r.dbf.rpr2"), torn);
    EXPECT_EQ(home.read("r.dbf.rpr"), cut);
}

// The copy is a condition of the repair: when it cannot be made, the open fails and the file stays
// as it was.
TEST_F(OpenTableTest, RepairWithoutACopyChangesNothing)
{
    std::string three = BuildTableFile(ElevenByteTable(3));
    std::string cut = three.substr(0, three.size() - 1);
    std::string path = Write("r.dbf", cut);
    Write("r.dbf.rpr", "kept");
    // Together with r.dbf.rpr this takes nine names, up to r.dbf.rpr9, and leaves the repair no
    // name for its copy.
    for (int k = 2; k <= 9; ++k)
        Write("r.dbf.rpr" + std::to_string(k), "kept");
    EXPECT_EQ(OpenDf(obj, path.c_str()), nullptr);
    EXPECT_TRUE(Saw("CheckDbf: Table is courrupted"));
    EXPECT_EQ(home.read("r.dbf"), cut);
}

// Goes through the failures in the order an open meets them, from a null name to a bad descriptor,
// and checks at the end that none of them left an entry in the open list.
TEST_F(OpenTableTest, OpenFailuresReportAndLeaveNothingOpen)
{
    EXPECT_EQ(OpenDf(obj, nullptr), nullptr);
    EXPECT_TRUE(SawTitled("Open Dbf", "OpenDf: No File name ?"));
    EXPECT_EQ(OpenDf(obj, Path("missing.dbf").c_str()), nullptr);
    EXPECT_TRUE(Saw("OpenDf: Can't open dbf file"));

    TableSpec none;  // no fields: record length 1
    EXPECT_EQ(OpenDf(obj, Write("nofields.dbf", BuildTableFile(none)).c_str()), nullptr);
    EXPECT_TRUE(Saw("OpenDf: Record length is 0"));

    std::string wrong = BuildTableFile(ElevenByteTable(1));
    wrong[20] = 12;  // record length no longer the widths + 1
    // Adds a blank before the end mark so the file size agrees with a 12-byte record: 73 + 12 + 1
    // = 86. Otherwise the size check would act first and the field check would not see the wrong
    // length as it stands.
    wrong.insert(wrong.size() - 1, 1, ' ');
    EXPECT_EQ(OpenDf(obj, Write("wrong.dbf", wrong).c_str()), nullptr);
    EXPECT_TRUE(Saw("OpenDf: Invalid field structure"));

    // A descriptor whose field lies outside the record is refused before any
    // reader copies by it.
    std::string outside = BuildTableFile(ElevenByteTable(1));
    // Byte 52 is byte 12 of the only descriptor, which starts at 40. A value of 50 there cannot
    // fit a record of 11 bytes.
    outside[52] = 50;
    EXPECT_EQ(OpenDf(obj, Write("outside.dbf", outside).c_str()), nullptr);
    EXPECT_TRUE(Saw("OpenDf: Invalid field structure"));

    EXPECT_EQ(inst->open_tables, nullptr);
}

// The file is opened before the table object is allocated, so the failing path has to close it
// again. The counters are compared as differences, because they also count files used before this
// point.
TEST_F(OpenTableTest, AFileWhoseTableObjectCannotBeHadIsClosed)
{
    std::string path = Write("t.dbf", BuildTableFile(ElevenByteTable(1)));
    int opens = QRV_DataFileOpenCount();
    int closes = QRV_DataFileCloseCount();
    VeshHeap *heap = obj->heap;
    obj->heap = nullptr;  // every allocation of the object now fails
    EXPECT_EQ(OpenDf(obj, path.c_str()), nullptr);
    // Put back at once, before the checks, so the rest of the test and the fixture have a working
    // heap.
    obj->heap = heap;
    EXPECT_TRUE(SawTitled("Open dbf", "OpenDf: Can't Allocate Header for Dbf"));
    EXPECT_EQ(QRV_DataFileOpenCount() - opens, 1);
    EXPECT_EQ(QRV_DataFileCloseCount() - closes, 1);
}

// The refusal shows only as a null result, without a message. The guard belongs to the statement
// object, and once it is cleared the same file opens.
TEST_F(OpenTableTest, CatalogGuardRefusesSystemTablesSilently)
{
    std::string path = Write("SysTable", BuildTableFile(ElevenByteTable(1)));
    SetCatalogTableGuard(obj);
    CapturedMessages().clear();
    EXPECT_EQ(OpenDf(obj, path.c_str()), nullptr);
    EXPECT_TRUE(CapturedMessages().empty());
    ClearCatalogTableGuard(obj);
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    CloseDf(t);
}

// OpenDf stands on record 1 even if it is deleted, while OpenDfShared moves on to the first live
// record, here record 2.
TEST_F(OpenTableTest, OpenDfPositionsOnRecordOneWhateverItsState)
{
    TableSpec spec = ElevenByteTable(0);
    spec.records = {Image(spec, '*', {"gone"}), Image(spec, ' ', {"here"})};
    std::string path = Write("t.dbf", BuildTableFile(spec));
    TABLEOBJECT *priv = OpenDf(obj, path.c_str());
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->current_record, 1);
    EXPECT_STREQ(priv->records->value, "gone      ");
    EXPECT_EQ(priv->private_flag, 1);
    EXPECT_EQ(priv->open_count, 1);
    EXPECT_EQ(priv->window_on, 1);
    TABLEOBJECT *shared = OpenDfShared(obj, path.c_str());
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, priv);  // a private object is never handed out again
    EXPECT_EQ(shared->current_record, 2);  // the first live record
    EXPECT_STREQ(shared->records->value, "here      ");
    EXPECT_EQ(GetCurrentTable(obj), shared);
    CloseDf(priv);
    CloseDf(shared);
}

// A shared object is handed out again only while it is in the open list. The first close takes it
// out of the list but leaves it usable for the remaining holder, so a later open makes a new
// object.
TEST_F(OpenTableTest, SharedObjectsCountTheirHolders)
{
    std::string path = Write("emp.dbf", BuildTableFile(ElevenByteTable(2)));
    TABLEOBJECT *a = OpenDfShared(obj, path.c_str());
    ASSERT_NE(a, nullptr);
    // The same file by another spelling of its name.
    TABLEOBJECT *b = OpenDfShared(obj, Path("EMP.DBF").c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->open_count, 2);
    EXPECT_TRUE(Saw("Table is open"));

    EXPECT_TRUE(CloseDf(a));
    EXPECT_EQ(IsOpenTable(a), nullptr);  // out of the list, still held
    EXPECT_EQ(a->open_count, 1);
    ASSERT_NE(GetAbsRecord(a, 2), nullptr);
    EXPECT_STREQ(a->records->value, "rec2      ");

    TABLEOBJECT *c = OpenDfShared(obj, path.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    // The second close of a, by its last holder. It must not touch c, which stands for the same
    // file.
    EXPECT_TRUE(CloseDf(a));
    EXPECT_TRUE(CloseDf(c));
    EXPECT_EQ(inst->open_tables, nullptr);

    TABLEOBJECT *p = OpenDf(obj, path.c_str());
    TABLEOBJECT *q = OpenDf(obj, path.c_str());
    EXPECT_NE(p, q);
    CloseDf(p);
    CloseDf(q);
}

// Both statement objects belong to one instance and so share its open list; the owner, not just
// the path, decides whether an open table may be handed out.
TEST_F(OpenTableTest, SharingNeverCrossesStatementObjects)
{
    std::string path = Write("emp.dbf", BuildTableFile(ElevenByteTable(2)));
    VELQUOR_OBJECT *other = NewVelquorObject(inst);
    ASSERT_NE(other, nullptr);
    TABLEOBJECT *mine = OpenDfShared(obj, path.c_str());
    TABLEOBJECT *theirs = OpenDfShared(other, path.c_str());
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(theirs->owner, other);
    EXPECT_EQ(mine->open_count, 1);
    EXPECT_EQ(FindOpenTable(other, path.c_str()), theirs);

    // The release of a statement object's tables leaves the others' alone.
    EXPECT_EQ(CloseObjectTables(other), 1);
    EXPECT_EQ(IsOpenTable(mine), mine);
    EXPECT_EQ(inst->open_tables, mine);
    EXPECT_EQ(inst->open_tables->next, nullptr);
    CloseDf(mine);
}

// Tables are told apart by directory and name together, and the name is matched without regard to
// case or trailing blanks.
TEST_F(OpenTableTest, SameNameInAnotherDirectoryIsAnotherTable)
{
    std::string first = Write("one/emp.dbf", BuildTableFile(ElevenByteTable(1)));
    std::string second = Write("two/emp.dbf", BuildTableFile(ElevenByteTable(2)));
    TABLEOBJECT *a = OpenDfShared(obj, first.c_str());
    TABLEOBJECT *b = OpenDfShared(obj, second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->RecordCount(), 2);
    EXPECT_STREQ(a->directory, Path("one").c_str());

    // A bare name resolves against the thread directory.
    char saved[kThreadDirSize];
    // The thread directory outlives this block, so it is saved here and restored below.
    CwdGetDir(saved, sizeof saved);
    ASSERT_EQ(CwdChangeDir(Path("two").c_str()), 0);
    // Finding a table takes no hold on it: the count of 2 below comes from the two OpenDfShared
    // calls alone.
    EXPECT_EQ(FindOpenTable(obj, "emp.dbf"), b);
    EXPECT_EQ(OpenDfShared(obj, "EMP.dbf "), b);
    CwdChangeDir(saved);
    EXPECT_EQ(b->open_count, 2);
    EXPECT_TRUE(CloseTableByName(obj, second.c_str()));
    EXPECT_EQ(b->open_count, 1);
    CloseDf(a);
    CloseDf(b);
}

// Two private objects on one file each keep their own header. The reader learns of the writer's
// record only when it reloads.
TEST_F(OpenTableTest, ReloadTableHeaderSeesAnotherObjectsAppend)
{
    TableSpec spec = ElevenByteTable(2);
    std::string path = Write("t.dbf", BuildTableFile(spec));
    TABLEOBJECT *reader = OpenDf(obj, path.c_str());
    TABLEOBJECT *writer = OpenDf(obj, path.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(GetAbsRecord(reader, 1), nullptr);  // window filled with 1..2

    // The writer appends record 3 over the old end mark and writes its header.
    std::string image = Image(spec, ' ', {"appended"}) + '\x1A';
    // RecordOffset(3) is 73 + 2 * 11 = 95, where the end mark of the two-record file stood. The
    // image brings its own mark, so the file ends properly again.
    ASSERT_GE(QRV_SeekFile(writer->file, writer->RecordOffset(3), 0), 0);
    ASSERT_EQ(QRV_WriteChunked(writer->file, image.data(), static_cast<int32_t>(image.size())),
              static_cast<int32_t>(image.size()));
    // Set before the header write, which takes the count from the object.
    writer->SetRecordCount(3);
    ASSERT_TRUE(WriteTableHeader(writer));

    EXPECT_EQ(reader->RecordCount(), 2);
    EXPECT_EQ(ReloadTableHeader(reader), 3);
    recordinfo *r = ReadRecordFullBuffer(reader, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->value, "appended  ");
    CloseDf(writer);

    // A changed record length is a structural change; the object keeps the
    // geometry its buffers were made for.
    std::string bytes = home.read("t.dbf");
    bytes[20] = 12;
    Write("t.dbf", bytes);
    EXPECT_EQ(ReloadTableHeader(reader), -1);
    EXPECT_EQ(reader->RecordLength(), 11);
    // Empties the read window, so that ReadRec has to go to the file and meets the changed
    // structure instead of serving record 1 from memory.
    reader->window_first = reader->window_last = 0;
    EXPECT_EQ(ReadRec(reader, 1, 0), nullptr);
    EXPECT_TRUE(Saw("ReadRec: Table structure has been changed.\nClose the table and reopen it."));
    CloseDf(reader);
}

// A copy onto the table's own file is refused, also when the name differs only in trailing blanks
// or case. A real copy leaves the object's current record where it was.
TEST_F(OpenTableTest, CopyTableFile)
{
    std::string path = Write("t.dbf", BuildTableFile(ElevenByteTable(3)));
    std::string before = home.read("t.dbf");
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_FALSE(CopyTableFile(t, (path + "  ").c_str()));
    EXPECT_FALSE(CopyTableFile(t, Path("T.DBF").c_str()));
    EXPECT_EQ(home.read("t.dbf"), before);
    EXPECT_TRUE(CopyTableFile(t, Path("copy.dbf").c_str()));
    EXPECT_EQ(home.read("copy.dbf"), before);
    EXPECT_EQ(t->current_record, 2);
    CloseDf(t);
}

// Covers the closers that take the address of a pointer and set it to null, so the caller is not
// left with a stale one. RemoveTablePointer also deletes the file.
TEST_F(OpenTableTest, CloseAllTablesAndTablePointers)
{
    std::string a = Write("a.dbf", BuildTableFile(ElevenByteTable(1)));
    std::string b = Write("b.dbf", BuildTableFile(ElevenByteTable(1)));
    std::string c = Write("c.dbf", BuildTableFile(ElevenByteTable(1)));
    TABLEOBJECT *ta = OpenDf(obj, a.c_str());
    TABLEOBJECT *tb = OpenDfShared(obj, b.c_str());
    ASSERT_NE(OpenDfShared(obj, b.c_str()), nullptr);  // two holders
    TABLEOBJECT *tc = OpenDf(obj, c.c_str());
    ASSERT_NE(tc, nullptr);
    EXPECT_TRUE(ShowOpenTables(obj));

    TABLEOBJECT *kept = ta;
    EXPECT_TRUE(ForceCloseTablePointer(&kept));
    EXPECT_EQ(kept, nullptr);
    TABLEOBJECT *removed = tc;
    EXPECT_TRUE(RemoveTablePointer(&removed));
    EXPECT_EQ(removed, nullptr);
    EXPECT_FALSE(home.exists("c.dbf"));

    // Only b is still open. The result counts tables, not holders: b has two holders and counts
    // once.
    EXPECT_EQ(CloseAllTables(obj), 1);
    EXPECT_EQ(inst->open_tables, nullptr);
    EXPECT_FALSE(ShowOpenTables(obj));
    // The object is already off the open list here, so the pointer is only to be cleared, not
    // closed.
    TABLEOBJECT *gone = tb;
    EXPECT_TRUE(ForgetClosedTable(&gone));
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(GetCurrentTable(obj), nullptr);
}

// Checks the doubly linked list in opening order while a middle table, the head and the last one
// are closed in turn. Adding a listed table again only makes it current.
TEST_F(OpenTableTest, ListLinksAndCurrentTable)
{
    std::string a = Write("a.dbf", BuildTableFile(ElevenByteTable(1)));
    std::string b = Write("b.dbf", BuildTableFile(ElevenByteTable(1)));
    std::string c = Write("c.dbf", BuildTableFile(ElevenByteTable(1)));
    TABLEOBJECT *ta = OpenDf(obj, a.c_str());
    TABLEOBJECT *tb = OpenDf(obj, b.c_str());
    TABLEOBJECT *tc = OpenDf(obj, c.c_str());
    EXPECT_EQ(inst->open_tables, ta);
    EXPECT_EQ(ta->next, tb);
    EXPECT_EQ(tc->prev, tb);
    EXPECT_EQ(GetCurrentTable(obj), tc);
    EXPECT_EQ(AddOpenTable(ta), ta);  // not linked twice, current again
    EXPECT_EQ(tc->next, nullptr);
    EXPECT_EQ(GetCurrentTable(obj), ta);
    EXPECT_EQ(GetCurrentRecordList(obj), ta->records);

    // The current table is ta at this point, so closing tb tests the links alone.
    CloseDf(tb);  // a middle table
    EXPECT_EQ(ta->next, tc);
    EXPECT_EQ(tc->prev, ta);
    CloseDf(ta);  // the head, also the current table: its successor takes over
    EXPECT_EQ(inst->open_tables, tc);
    EXPECT_EQ(tc->prev, nullptr);
    EXPECT_EQ(GetCurrentTable(obj), tc);
    CloseDf(tc);
    EXPECT_EQ(inst->open_tables, nullptr);
    EXPECT_EQ(GetCurrentTable(obj), nullptr);
}

// Only the first header byte decides the kind of table, so an allocated object without a file is
// enough. Memo types are recognised but not supported; the extended type is supported.
TEST_F(OpenTableTest, TypeByteTests)
{
    TABLEOBJECT *t = AllocTableObject(obj);
    ASSERT_NE(t, nullptr);
    struct {
        uint8_t type;
        bool supported, memo, extended;
    } rows[] = {{0x03, true, false, false}, {0x47, true, false, true}, {0x83, false, true, false},
                {0x8B, false, true, false}, {0xF5, false, true, false}, {0x04, false, false, false}};
    for (auto &r : rows) {
        t->header[0] = r.type;
        EXPECT_EQ(IsSupportedTableVersion(t), r.supported) << int(r.type);
        EXPECT_EQ(IsMemoTableVersion(t), r.memo) << int(r.type);
        EXPECT_EQ(IsExtendedTable(t) == 1, r.extended) << int(r.type);
    }
    // The object was allocated but not opened, so it is freed directly instead of going through
    // CloseDf.
    FreeTableObject(t);
}

// A single dot inside a name is fine, as in a.dbf. A leading dot, two dots in a row, slashes of
// both kinds, a colon and control characters (tab, 0x7F) are refused, as are the empty and the
// null name.
TEST(SafeTableName, RefusesNamesThatLeaveTheDirectory)
{
    for (const char *ok : {"emp", "Emp_2", "a.dbf", "x y"})
        EXPECT_TRUE(IsSafeTableName(ok)) << ok;
    for (const char *bad : {"", ".hidden", "a/b", "a\\b", "c:x", "a..b", "..", "tab\tle", "a\x7f"})
        EXPECT_FALSE(IsSafeTableName(bad)) << bad;
    EXPECT_FALSE(IsSafeTableName(nullptr));
}

TEST_F(OpenTableTest, StorageSwitchAndRecordAccessors)
{
    std::string path = Write("t.dbf", BuildTableFile(ElevenByteTable(1)));
    TABLEOBJECT *t = OpenDf(obj, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(GetRecordText(t), "rec1      ");
    char buffer[32];
    EXPECT_STREQ(CopyRecordText(t, buffer), "rec1      ");
    // Field names are matched without regard to case or surrounding blanks, so " name " finds
    // NAME.
    EXPECT_STREQ(GetCurrentRecordField(t, " name "), "rec1      ");
    EXPECT_EQ(GetCurrentRecordField(t, "nope"), nullptr);
    EXPECT_TRUE(Saw("findfield is NULL"));

    // Switching messages off must change only the reporting: the same read of record 9 in a
    // one-record table returns null both times.
    EXPECT_EQ(StorageMessagesOff(inst), 0);
    CapturedMessages().clear();
    EXPECT_EQ(ReadRecordFullBuffer(t, 9), nullptr);
    EXPECT_TRUE(CapturedMessages().empty());  // fails the same, says nothing
    EXPECT_EQ(StorageMessagesOn(inst), 1);
    EXPECT_EQ(ReadRecordFullBuffer(t, 9), nullptr);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "ReadRecordFullBuffer: Record no is too big"));
    CloseDf(t);
}

} // namespace
