#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/platform/change_page.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

class RecordAppendTest : public StoreTest {
protected:
    // A new table NAME C 6, QTY N 4, opened again through OpenDf.
    TABLEOBJECT *MakeTable(const std::string &name, bool extended = false)
    {
        inst->extended_table_mode = extended ? 1 : 0;
        TABLEOBJECT *t = CreateTableNew(obj, Path(name).c_str());
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return nullptr;
        EXPECT_NE(InsertFieldDefinition(t, "NAME", 6, 'C', 0, 0, 0, 0, 0), nullptr);
        EXPECT_NE(InsertFieldDefinition(t, "QTY", 4, 'N', 0, 0, 0, 0, 0), nullptr);
        EXPECT_TRUE(UpdateField(t));
        EXPECT_TRUE(CloseDf(t));
        return OpenDf(obj, Path(name).c_str());
    }
    int Append(TABLEOBJECT *t, const char *name, const char *qty)
    {
        SetRecordField(t->records, "NAME", name);
        SetRecordField(t->records, "QTY", qty);
        return AddCurrentRecord(t);
    }
};

TEST_F(RecordAppendTest, AppendsOverwriteTheEndMark)
{
    TABLEOBJECT *t = MakeTable("a.dbf");
    ASSERT_NE(t, nullptr);
    const int64_t hl = 40 + 2 * 32 + 1;
    const int64_t rl = 11;
    EXPECT_EQ(home.read("a.dbf").size(), static_cast<size_t>(hl));
    ASSERT_EQ(Append(t, "ab", "12"), 1);
    std::string bytes = home.read("a.dbf");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(hl + rl + 1));
    EXPECT_EQ(bytes.substr(hl), std::string(" ab    12  \x1A"));
    ASSERT_EQ(Append(t, "  xy  ", " 7"), 1);
    bytes = home.read("a.dbf");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(hl + 2 * rl + 1));
    EXPECT_EQ(bytes.substr(hl + rl), std::string(" xy    7   \x1A"));
    // The header follows at the end of the statement, not per record.
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 0);
    EXPECT_EQ(t->current_record, 2);
    EXPECT_TRUE(t->dirty);
    EXPECT_TRUE(FlushTableHeader(t));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("a.dbf").data())).record_count, 2);
    CloseDf(t);
}

TEST_F(RecordAppendTest, ListRules)
{
    TABLEOBJECT *t = MakeTable("l.dbf");
    ASSERT_NE(t, nullptr);
    // A list one field short: AddRecord refuses, AddRecordByName by position
    // leaves the last field blank.
    recordinfo *shorter = nullptr;
    AddFieldToRecordList(obj, &shorter, 10, "NAME", 'C', 6, 0, 0, 0, 0, 0);
    SetRecordField(shorter, "NAME", "only");
    EXPECT_EQ(AddRecord(t, shorter), 0);
    EXPECT_TRUE(Saw("AddRecord: Record list does not belong to this table"));
    EXPECT_EQ(AddRecordListNoUpdateheader(t, shorter, 1), 0);
    EXPECT_EQ(AddRecordByName(t, shorter, 0), 1);
    EXPECT_EQ(t->RecordCount(), 1);
    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "only  ");
    EXPECT_STREQ(GetRecordField(t->records, "QTY"), "    ");

    // By name: only fields of the same type, width and decimals take a value.
    recordinfo *other = nullptr;
    AddFieldToRecordList(obj, &other, 10, "QTY", 'N', 4, 0, 0, 0, 0, 0);
    AddFieldToRecordList(obj, &other, 10, "NAME", 'C', 8, 0, 0, 0, 0, 0);
    SetRecordField(other, "QTY", "42");
    SetRecordField(other, "NAME", "wider");
    EXPECT_EQ(AddRecordByName(t, other, 1), 1);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "QTY"), "42  ");
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "      ");

    // AddRecord trims the list's own values in place; AddRecordNoIndexUpdate
    // leaves them as they are.
    SetRecordFieldNoTrim(t->records, "NAME", "  ab  ");
    SetRecordField(t->records, "QTY", "1");
    ASSERT_EQ(AddRecordNoIndexUpdate(t, t->records), 1);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "  ab  ");
    ASSERT_EQ(AddCurrentRecord(t), 1);
    EXPECT_STREQ(t->records->value, "  ab");
    std::string bytes = home.read("l.dbf");
    EXPECT_EQ(bytes.substr(105 + 2 * 11, 11), " ab    1   ");
    EXPECT_EQ(bytes.substr(105 + 3 * 11, 11), " ab    1   ");
    CloseDf(t);
}

TEST_F(RecordAppendTest, SaveRecordKeepsLeadingBlanksAndState)
{
    TABLEOBJECT *t = MakeTable("s.dbf");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Append(t, "one", "1"), 1);
    ASSERT_EQ(Append(t, "two", "2"), 1);
    ClearCurrentRecordNumber(t);
    EXPECT_EQ(SaveCurrentRecord(t), 0);
    EXPECT_TRUE(Saw("save record: Empty table"));

    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
    SetRecordFieldNoTrim(t->records, "NAME", "  ab  ");
    t->records->deleted = 1;
    ASSERT_EQ(SaveCurrentRecord(t), 1);
    EXPECT_STREQ(t->records->value, "  ab");  // trailing blanks trimmed in place
    std::string bytes = home.read("s.dbf");
    EXPECT_EQ(bytes.substr(105, 11), "*  ab  1   ");
    // The read window serves the new image.
    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "  ab  ");
    EXPECT_EQ(t->records->deleted, 1);
    EXPECT_EQ(SaveRecord(t, nullptr), 0);
    recordinfo *foreign = nullptr;
    AddFieldToRecordList(obj, &foreign, 10, "NAME", 'C', 10, 0, 0, 0, 0, 0);
    EXPECT_EQ(SaveRecord(t, foreign), 0);
    EXPECT_TRUE(Saw("SaveRecord: Record list does not belong to this table"));
    CloseDf(t);
}

TEST_F(RecordAppendTest, HeaderKeepsTheLargerCountAndLongestValuesGrow)
{
    TABLEOBJECT *t = MakeTable("h.dbf");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Append(t, "abcd", "1"), 1);
    ASSERT_EQ(Append(t, "a", "1234"), 1);
    EXPECT_EQ(t->fields->longest_value, 4);
    EXPECT_EQ(t->fields->next->longest_value, 4);
    // The disk shows 10 records while the object counts 2: 10 is kept.
    std::string bytes = home.read("h.dbf");
    SetHeaderRecordCount(reinterpret_cast<uint8_t *>(bytes.data()), 10);
    home.write("h.dbf", bytes);
    ASSERT_TRUE(WriteTableHeader(t));
    EXPECT_EQ(t->RecordCount(), 10);
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("h.dbf").data())).record_count, 10);
    SetHeaderRecordCount(reinterpret_cast<uint8_t *>(bytes.data()), 2);
    home.write("h.dbf", bytes);
    t->SetRecordCount(2);
    CloseDf(t);
    // Closing wrote the longest values into the descriptors.
    t = OpenDf(obj, Path("h.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GetTableFieldLongestValue(t, 0), 4);
    ASSERT_EQ(Append(t, "x", "1"), 1);
    EXPECT_EQ(GetTableFieldLongestValue(t, 0), 4);
    CloseDf(t);
}

TEST_F(RecordAppendTest, LongestValuesAreMeasuredWithoutBlanksOnEitherSide)
{
    // A field of 24: values whose blanks run across whole words of the
    // padding and stop inside one, with blanks before and between.
    inst->extended_table_mode = 0;
    TABLEOBJECT *t = CreateTableNew(obj, Path("w.dbf").c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(InsertFieldDefinition(t, "TEXT", 24, 'C', 0, 0, 0, 0, 0), nullptr);
    ASSERT_TRUE(UpdateField(t));
    ASSERT_TRUE(CloseDf(t));
    t = OpenDf(obj, Path("w.dbf").c_str());
    ASSERT_NE(t, nullptr);
    struct Step {
        const char *text;
        int32_t longest;
    };
    const Step steps[] = {
        {"", 0},
        {"a", 1},
        {"x     y", 7},
        {"abcdefgh", 8},
        {"abcdefghi", 9},
        {"abcdefgh        i", 17},
        {"abcdefghijklmnop", 17},
        {"abcdefghijklmnopqrstuvwx", 24},
        {"ab", 24},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.text);
        SetRecordField(t->records, "TEXT", step.text);
        ASSERT_EQ(AddCurrentRecord(t), 1);
        EXPECT_EQ(t->fields->longest_value, step.longest);
    }
    CloseDf(t);
}

TEST_F(RecordAppendTest, RecordTexts)
{
    TABLEOBJECT *t = MakeTable("n.dbf");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(AddRecordNoTranslation(t, nullptr), 0);
    EXPECT_TRUE(Saw("No Translation Input string null"));
    EXPECT_EQ(AddRecordNoTranslation(t, "short"), 0);
    EXPECT_TRUE(Saw("No Translation Invalid string length"));
    ASSERT_EQ(AddRecordNoTranslation(t, "abcdef  99 and more"), 1);
    ASSERT_EQ(AddRecordNoTranslationNoUpdateheader(t, "ghijkl1234"), 1);
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->fields->longest_value, 6);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "QTY"), "1234");
    // The appenders leave the disk's count behind; the close writes it.
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("n.dbf").data())).record_count, 0);
    CloseDf(t);
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("n.dbf").data())).record_count, 2);
}

TEST_F(RecordAppendTest, GetRecordCountSeesAppendsOfAnotherTableObject)
{
    TABLEOBJECT *a = MakeTable("g.dbf");
    ASSERT_NE(a, nullptr);
    TABLEOBJECT *b = OpenDf(obj, Path("g.dbf").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetRecordCount(a), 0);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(Append(b, "b", "1"), 1);
        EXPECT_EQ(GetRecordCount(a), 2 * i - 1);
        // a's own append goes after b's records, never over them.
        ASSERT_EQ(Append(a, "a", "2"), 1);
        EXPECT_EQ(GetRecordCount(b), 2 * i);
    }
    ASSERT_NE(ReadRecordFullBuffer(a, 6), nullptr);
    EXPECT_STREQ(GetRecordField(a->records, "NAME"), "a     ");
    CloseDf(a);
    CloseDf(b);
    TABLEOBJECT *t = OpenDf(obj, Path("g.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 6);
    for (int64_t n = 1; n <= 6; ++n) {
        ASSERT_NE(GetAbsRecord(t, n), nullptr);
        EXPECT_STREQ(GetRecordField(t->records, "NAME"), n % 2 ? "b     " : "a     ");
    }
    CloseDf(t);
}

// An object with room (a journal's) appends its record with room_rows
// removed records after it in one write, and its next appends go over them
// in place, in order, the file's size unchanged. Another object's append
// after the room ends it for good: the next append goes after every record
// (with room again, as some of the last served); a room that none of its
// records served before another's append makes the object make no more.
TEST_F(RecordAppendTest, AppendsWithRoomFillItInPlaceUntilAnotherObjectAppends)
{
    // The room serves while the change page vouches that nobody else
    // changed the file.
    ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
    const int64_t hl = 40 + 2 * 32 + 1;
    const int64_t rl = 11;
    TABLEOBJECT *a = MakeTable("r.dbf");
    ASSERT_NE(a, nullptr);
    TABLEOBJECT *b = OpenDf(obj, Path("r.dbf").c_str());
    ASSERT_NE(b, nullptr);
    auto records = [&] {
        const std::string bytes = home.read("r.dbf");
        std::string states;
        for (size_t at = static_cast<size_t>(hl); at + static_cast<size_t>(rl) < bytes.size(); at += rl)
            states += bytes[at] == 'r' ? std::string("-") : bytes.substr(at + 1, 2);
        EXPECT_EQ(bytes.back(), '\x1A');
        return states;
    };
    a->room_rows = 3;
    ASSERT_EQ(AddRecordNoTranslation(a, "a1    1   "), 1);
    EXPECT_EQ(records(), "a1---");
    EXPECT_EQ(a->RecordCount(), 4);
    EXPECT_EQ(RecordsInUse(a), 1);
    ASSERT_EQ(AddRecordNoTranslation(a, "a2    2   "), 1);
    EXPECT_EQ(records(), "a1a2--");
    EXPECT_EQ(a->current_record, 2);
    EXPECT_EQ(RecordsInUse(a), 2);
    ASSERT_NE(ReadRecordFullBuffer(a, 2), nullptr);
    EXPECT_STREQ(GetRecordField(a->records, "NAME"), "a2    ");

    ASSERT_EQ(AddRecordNoTranslation(b, "b5    5   "), 1);
    ASSERT_EQ(AddRecordNoTranslation(a, "a6    6   "), 1);
    EXPECT_EQ(records(), "a1a2--b5a6---");
    EXPECT_EQ(a->current_record, 6);
    EXPECT_EQ(RecordsInUse(a), 6);

    ASSERT_EQ(AddRecordNoTranslation(b, "b10   10  "), 1);
    ASSERT_EQ(AddRecordNoTranslation(a, "a11   11  "), 1);
    ASSERT_EQ(AddRecordNoTranslation(a, "a12   12  "), 1);
    EXPECT_EQ(records(), "a1a2--b5a6---b1a1a1");
    EXPECT_EQ(a->room_rows, 0);
    CloseDf(a);
    CloseDf(b);
    TABLEOBJECT *t = OpenDf(obj, Path("r.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 12);
    CloseDf(t);
}

// A hold learns the disk's header once; another table object of the same
// thread that enters the held file may write it, and the holder's header
// write must then start from what the disk holds, not from what it learnt.
TEST_F(RecordAppendTest, AHeaderWrittenInsideAnotherObjectsHoldIsKept)
{
    TABLEOBJECT *a = MakeTable("h.dbf");
    ASSERT_NE(a, nullptr);
    TABLEOBJECT *b = OpenDf(obj, Path("h.dbf").c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(LockTableWrite(a));
    ASSERT_EQ(Append(a, "a", "1"), 1);
    // b's lock has a's gathered record written first; b's goes after it and
    // b's header write counts both.
    ASSERT_EQ(Append(b, "b", "2"), 1);
    ASSERT_TRUE(FlushTableHeader(b));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("h.dbf").data())).record_count, 2);
    ASSERT_TRUE(UnlockTableWrite(a));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("h.dbf").data())).record_count, 2);
    EXPECT_EQ(GetRecordCount(a), 2);
    CloseDf(a);
    CloseDf(b);
    TABLEOBJECT *t = OpenDf(obj, Path("h.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 2);
    for (int64_t n = 1; n <= 2; ++n) {
        ASSERT_NE(GetAbsRecord(t, n), nullptr);
        EXPECT_STREQ(GetRecordField(t->records, "NAME"), n == 1 ? "a     " : "b     ");
    }
    CloseDf(t);
}

TEST_F(RecordAppendTest, LongestValuesOfTwoTableObjectsMeetAtClose)
{
    TABLEOBJECT *a = MakeTable("two.dbf");
    ASSERT_NE(a, nullptr);
    TABLEOBJECT *b = OpenDf(obj, Path("two.dbf").c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Append(a, "abcdef", "1"), 1);
    ASSERT_EQ(Append(b, "ab", "1"), 1);
    EXPECT_TRUE(CloseDf(a));
    EXPECT_TRUE(CloseDf(b));  // its own longest value is 2: the file keeps 6
    TABLEOBJECT *t = OpenDf(obj, Path("two.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GetTableFieldLongestValue(t, 0), 6);
    EXPECT_EQ(t->RecordCount(), 2);
    CloseDf(t);
}

TEST_F(RecordAppendTest, ABatchGathersItsRecordsAndWritesThemBeforeAnyOtherUse)
{
    TABLEOBJECT *t = MakeTable("b.dbf");
    ASSERT_NE(t, nullptr);
    const size_t hl = 40 + 2 * 32 + 1;
    const size_t rl = 11;
    auto header = [this] { return DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("b.dbf").data())); };
    ASSERT_TRUE(LockTableWrite(t));
    ASSERT_EQ(Append(t, "one", "1"), 1);
    ASSERT_EQ(Append(t, "two", "2"), 1);
    ASSERT_EQ(Append(t, "three", "3"), 1);
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(home.read("b.dbf").size(), hl);  // gathered, not yet written
    // A read of this object finds them: they are written first.
    ASSERT_NE(ReadRecordFullBuffer(t, 2), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "two   ");
    EXPECT_EQ(home.read("b.dbf").size(), hl + 3 * rl + 1);
    ASSERT_EQ(Append(t, "four", "4"), 1);
    ASSERT_EQ(Append(t, "five", "5"), 1);
    // A change in place inside the batch: the gathered record goes first.
    ASSERT_NE(GetAbsRecord(t, 5), nullptr);
    ASSERT_EQ(DeleteRecord(t), 1);
    ASSERT_EQ(Append(t, "six", "6"), 1);
    // The delete leaves the header to the end of the batch, like the appends.
    EXPECT_EQ(header().record_count, 0);
    EXPECT_EQ(header().deleted_count, 0);
    EXPECT_EQ(home.read("b.dbf").size(), hl + 5 * rl + 1);
    // The end of the batch writes what is left and the header.
    EXPECT_TRUE(UnlockTableWrite(t));
    EXPECT_EQ(header().record_count, 6);
    EXPECT_EQ(header().deleted_count, 1);
    std::string bytes = home.read("b.dbf");
    ASSERT_EQ(bytes.size(), hl + 6 * rl + 1);
    EXPECT_EQ(bytes.substr(hl + 3 * rl), " four  4   *five  5    six   6   \x1A");
    CloseDf(t);
}

// An announced append (an INSERT's one record) inside a batch goes to the
// file at once, as the record the object vouches for, when the batch has
// gathered nothing before it; after gathered records it joins them, so the
// file never holds it before them. Outside a batch it is written at once.
TEST_F(RecordAppendTest, AnAnnouncedAppendInsideABatchIsWrittenAtOnceUnlessRecordsAreGathered)
{
    const size_t hl = 40 + 2 * 32 + 1;
    const size_t rl = 11;
    struct Case {
        const char *name;
        bool batch;
        int gathered_before;  // records appended in the batch before it
        bool on_file_at_once;
    };
    const Case cases[] = {
        {"no batch", false, 0, true},
        {"batch, nothing gathered", true, 0, true},
        {"batch, one gathered", true, 1, false},
        {"batch, two gathered", true, 2, false},
    };
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "n" + std::to_string(made++) + ".dbf";
        TABLEOBJECT *t = MakeTable(file);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(Append(t, "first", "1"), 1);
        ASSERT_TRUE(!c.batch || LockTableWrite(t));
        for (int i = 0; i < c.gathered_before; ++i)
            ASSERT_EQ(Append(t, "more", "2"), 1);
        const int64_t before_count = t->RecordCount();
        struct Seen {
            int64_t n = 0;
            std::string image;
        } seen;
        auto before = [](void *context, int64_t n, const char *image) {
            auto *s = static_cast<Seen *>(context);
            s->n = n;
            s->image.assign(image, 11);
            return true;
        };
        SetRecordField(t->records, "NAME", "new");
        SetRecordField(t->records, "QTY", "9");
        int64_t recno = 0;
        ASSERT_EQ(AddRecordAnnounced(t, t->records, before, &seen, &recno), 1);
        EXPECT_EQ(recno, before_count + 1);
        EXPECT_EQ(seen.n, recno);
        EXPECT_EQ(seen.image, " new   9   ");
        EXPECT_EQ(t->RecordCount(), recno);
        const std::string bytes = home.read(file);
        if (c.on_file_at_once) {
            // The whole file is there, the new record last, with its end mark.
            EXPECT_EQ(bytes.size(), hl + static_cast<size_t>(recno) * rl + 1);
            EXPECT_EQ(bytes.substr(hl + static_cast<size_t>(recno - 1) * rl), " new   9   \x1A");
        } else {
            // Nothing of the batch reached the file yet: no gap before it.
            EXPECT_EQ(bytes.size(), hl + rl + 1);
        }
        // The INSERT's own flush leaves every record on the file and, in a
        // batch, the new one vouched for.
        EXPECT_TRUE(FlushGatheredAppendsKeepingLast(t));
        EXPECT_EQ(home.read(file).size(), hl + static_cast<size_t>(recno) * rl + 1);
        if (c.batch) {
            const char *kept = AppendedImage(t, recno);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(std::string(kept, rl), " new   9   ");
            // A later append of the batch is gathered again, after it.
            ASSERT_EQ(Append(t, "after", "5"), 1);
            EXPECT_TRUE(UnlockTableWrite(t));
        }
        EXPECT_TRUE(CloseDf(t));
        TABLEOBJECT *r = OpenDf(obj, Path(file).c_str());
        ASSERT_NE(r, nullptr);
        std::vector<std::string> names;
        for (int64_t n = 1; n <= r->RecordCount(); ++n) {
            ASSERT_NE(GetAbsRecord(r, n), nullptr);
            names.push_back(GetRecordField(r->records, "NAME"));
        }
        std::vector<std::string> expected = {"first "};
        for (int i = 0; i < c.gathered_before; ++i)
            expected.push_back("more  ");
        expected.push_back("new   ");
        if (c.batch)
            expected.push_back("after ");
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(CloseDf(r));
    }
}

TEST_F(RecordAppendTest, AnotherTableObjectOfTheThreadAppendsAfterTheBatchsRecords)
{
    // b appends record by record, or in a batch of its own interleaved with
    // a's: neither ever writes into a slot the other's gathered records take.
    for (bool b_batch : {false, true}) {
        SCOPED_TRACE(b_batch ? "both in batches" : "b per record");
        TABLEOBJECT *a = MakeTable("s.dbf");
        ASSERT_NE(a, nullptr);
        TABLEOBJECT *b = OpenDf(obj, Path("s.dbf").c_str());
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(LockTableWrite(a));
        ASSERT_EQ(Append(a, "a1", "1"), 1);
        ASSERT_EQ(Append(a, "a2", "2"), 1);
        ASSERT_TRUE(!b_batch || LockTableWrite(b));
        // b reaches the file through its own stream: a's records go first.
        ASSERT_EQ(Append(b, "b1", "3"), 1);
        ASSERT_EQ(Append(a, "a3", "4"), 1);
        ASSERT_EQ(Append(b, "b2", "5"), 1);
        EXPECT_TRUE(!b_batch || UnlockTableWrite(b));
        EXPECT_TRUE(UnlockTableWrite(a));
        EXPECT_TRUE(CloseDf(a));
        EXPECT_TRUE(CloseDf(b));
        TABLEOBJECT *t = OpenDf(obj, Path("s.dbf").c_str());
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->RecordCount(), 5);
        const char *names[] = {"a1    ", "a2    ", "b1    ", "a3    ", "b2    "};
        for (int64_t n = 1; n <= 5; ++n) {
            ASSERT_NE(GetAbsRecord(t, n), nullptr);
            EXPECT_STREQ(GetRecordField(t->records, "NAME"), names[n - 1]);
        }
        CloseDf(t);
    }
}

// The model of one table: every record's state and field texts, the deleted
// count and each field's longest value.
struct Model {
    struct Record {
        char state;
        std::vector<std::string> values;  // trimmed texts
    };
    std::vector<Record> records;
    int32_t deleted = 0;
    std::vector<int32_t> longest;
};

struct ModelField {
    const char *name;
    char type;
    int32_t width;
};

const ModelField kModelFields[] = {{"NAME", 'C', 12}, {"QTY", 'N', 6}, {"DAY", 'D', 8}, {"NOTE", 'T', 20}};

std::string RandomText(std::mt19937 &rng, int32_t width)
{
    static const char letters[] = "abcXYZ019 ";
    std::uniform_int_distribution<int> length(0, width + 4);
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string text;
    int n = length(rng);
    for (int i = 0; i < n; ++i)
        text += letters[pick(rng)];
    return text;
}

// What SetRecordField and a write leave of a text: leading blanks skipped,
// cut to the width, trailing blanks dropped.
std::string Stored(const std::string &text, int32_t width)
{
    size_t start = text.find_first_not_of(' ');
    std::string s = start == std::string::npos ? "" : text.substr(start);
    if (static_cast<int32_t>(s.size()) > width)
        s.resize(static_cast<size_t>(width));
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

std::string ExpectedFile(const Model &model, bool extended, const std::string &actual)
{
    uint8_t type = extended ? kExtendedTableType : kPlainTableType;
    TableHeaderFields h{};
    h.type = type;
    // The date is the day of the last header write: taken from the file and
    // checked against today separately.
    h.year = static_cast<uint8_t>(actual[1]);
    h.month = static_cast<uint8_t>(actual[2]);
    h.day = static_cast<uint8_t>(actual[3]);
    h.record_count = static_cast<int64_t>(model.records.size());
    h.header_length = static_cast<int32_t>(HeaderLengthFor(type, 4));
    h.record_length = 1 + 12 + 6 + 8 + 20;
    h.deleted_count = model.deleted;
    std::string out(static_cast<size_t>(HeaderSizeOf(type)), '\0');
    EncodeTableHeader(h, reinterpret_cast<uint8_t *>(out.data()));
    uint32_t offset = 1;
    for (size_t i = 0; i < 4; ++i) {
        FIELDINFO f{};
        CopyText(f.name, sizeof f.name, kModelFields[i].name);
        f.type = kModelFields[i].type;
        f.width = kModelFields[i].width;
        f.record_offset = offset;
        f.longest_value = model.longest[i];
        offset += static_cast<uint32_t>(f.width);
        std::string d(static_cast<size_t>(DescriptorSizeOf(type)), '\0');
        EncodeFieldDescriptor(&f, type, reinterpret_cast<uint8_t *>(d.data()));
        out += d;
    }
    out += '\x0D';
    for (const Model::Record &r : model.records) {
        out += r.state;
        for (size_t i = 0; i < 4; ++i) {
            std::string v = r.values[i];
            v.resize(static_cast<size_t>(kModelFields[i].width), ' ');
            out += v;
        }
    }
    if (!model.records.empty())
        out += '\x1A';
    return out;
}

// A random run of appends, saves, deletes, recalls and removes (and reopens)
// checked against the model record by record, then the file byte by byte.
TEST_F(RecordAppendTest, RandomOperationsMatchTheModel)
{
    for (bool extended : {false, true}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(extended ? "extended" : "plain") + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            std::string name = std::string("m").append(std::to_string(seed)).append(extended ? "x" : "p").append(".dbf");
            inst->extended_table_mode = extended ? 1 : 0;
            TABLEOBJECT *t = CreateTableNew(obj, Path(name).c_str());
            ASSERT_NE(t, nullptr);
            for (const ModelField &f : kModelFields)
                ASSERT_NE(InsertFieldDefinition(t, f.name, f.width, f.type, 0, 0, 0, 0, 0), nullptr);
            ASSERT_TRUE(UpdateField(t));
            EnableReadWindow(t);

            Model model;
            model.longest.assign(4, 0);
            std::uniform_int_distribution<int> op(0, 99);
            for (int step = 0; step < 300; ++step) {
                int64_t count = static_cast<int64_t>(model.records.size());
                int choice = op(rng);
                std::uniform_int_distribution<int64_t> any(1, count > 0 ? count : 1);
                if (count == 0 || choice < 35) {
                    Model::Record r{' ', {}};
                    for (size_t i = 0; i < 4; ++i) {
                        std::string text = RandomText(rng, kModelFields[i].width);
                        ASSERT_EQ(SetRecordField(t->records, kModelFields[i].name, text.c_str()), 1);
                        r.values.push_back(Stored(text, kModelFields[i].width));
                        model.longest[i] = std::max<int32_t>(model.longest[i], static_cast<int32_t>(r.values[i].size()));
                    }
                    ASSERT_EQ(AddCurrentRecord(t), 1);
                    model.records.push_back(r);
                } else if (choice < 55) {
                    int64_t n = any(rng);
                    ASSERT_NE(GetAbsRecord(t, n), nullptr);
                    Model::Record &r = model.records[static_cast<size_t>(n - 1)];
                    size_t i = static_cast<size_t>(rng() % 4);
                    std::string text = RandomText(rng, kModelFields[i].width);
                    ASSERT_EQ(SetRecordField(t->records, kModelFields[i].name, text.c_str()), 1);
                    r.values[i] = Stored(text, kModelFields[i].width);
                    ASSERT_EQ(SaveCurrentRecord(t), 1);
                    for (size_t k = 0; k < 4; ++k)
                        model.longest[k] = std::max<int32_t>(model.longest[k], static_cast<int32_t>(r.values[k].size()));
                } else if (choice < 70) {
                    int64_t n = any(rng);
                    ASSERT_NE(GetAbsRecord(t, n), nullptr);
                    ASSERT_EQ(DeleteRecord(t), 1);
                    model.records[static_cast<size_t>(n - 1)].state = '*';
                    model.deleted = std::min<int32_t>(model.deleted + 1, static_cast<int32_t>(count));
                } else if (choice < 85) {
                    int64_t n = any(rng);
                    ASSERT_NE(GetAbsRecord(t, n), nullptr);
                    ASSERT_EQ(RecallRecord(t), 1);
                    model.records[static_cast<size_t>(n - 1)].state = ' ';
                    model.deleted = std::max<int32_t>(model.deleted - 1, 0);
                } else if (choice < 95) {
                    int64_t n = any(rng);
                    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
                    ASSERT_EQ(RemoveRecord(t, n), 1);
                    model.records[static_cast<size_t>(n - 1)].state = 'r';
                } else {
                    ASSERT_TRUE(CloseDf(t));
                    t = OpenDf(obj, Path(name).c_str());
                    ASSERT_NE(t, nullptr);
                    ASSERT_EQ(GetRecordCount(t), count);
                }
            }

            // Every record reads back as the model has it.
            ASSERT_EQ(GetRecordCount(t), static_cast<int64_t>(model.records.size()));
            for (size_t n = 0; n < model.records.size(); ++n) {
                ASSERT_NE(GetAbsRecord(t, static_cast<int64_t>(n + 1)), nullptr);
                const Model::Record &r = model.records[n];
                EXPECT_EQ(t->records->deleted, r.state == '*');
                EXPECT_EQ(t->records->removed, r.state == 'r');
                for (size_t i = 0; i < 4; ++i) {
                    std::string v = r.values[i];
                    v.resize(static_cast<size_t>(kModelFields[i].width), ' ');
                    ASSERT_EQ(std::string(GetRecordField(t->records, kModelFields[i].name)), v) << "record " << n + 1;
                }
            }
            ASSERT_TRUE(CloseDf(t));

            std::string actual = home.read(name);
            ASSERT_GE(actual.size(), 4u);
            uint8_t today[kExtendedHeaderSize] = {};
            StampHeaderDate(today);
            EXPECT_EQ(std::string(actual, 1, 3), std::string(reinterpret_cast<char *>(today) + 1, 3));
            ASSERT_EQ(actual, ExpectedFile(model, extended, actual));

            // And it opens again without a repair.
            CapturedMessages().clear();
            t = OpenDf(obj, Path(name).c_str());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(model.records.size()));
            CloseDf(t);
            EXPECT_EQ(home.read(name), actual);
        }
    }
}

} // namespace
