/*
 * Feeds small definition and data files to the text importer and checks the fields, records and
 * messages that come out. A definition line holds a name, a type word, a length and decimals, then
 * optional clauses; the importer turns these lines into a table or a record list, and the data
 * file, if there is one, fills the table. Refused input must give a message and leave no table
 * file behind. Captured messages pile up across calls, so loops that look for a message of their
 * own clear them first. Tables made by a data import are opened again before their records are
 * read.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/platform/files.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/text_import.h"
#include "store_fixture.h"

namespace {

class TextImportTest : public StoreTest {
protected:
    FIELDINFO *Field(TABLEOBJECT *table, const char *name) { return FindTableField(table, name); }
    bool Exists(const std::string &name) const { return QRV_FileExists(Path(name).c_str()); }
};

// Fields of the definition words, with CR LF line ends and a blank line.
TEST_F(TextImportTest, DefinitionLinesGiveFields)
{
    // Type words and clauses are accepted in either case. The lines also cover values the importer
    // changes: a date given as 6 wide and a double with 2 decimals both come out as type D, width
    // 8, no decimals. NOTE ends in an unknown word, which is ignored.
    std::string defn = Write("emp.def",
                             "NAME Char 20 0\r\n"
                             "id number 8 0 primary key unique\r\n"
                             "   \r\n"
                             "HIRED date 6 0\r\n"
                             "AMOUNT number 10 2 AUTO_INCREMENT\r\n"
                             "PRICE double 8 2\r\n"
                             "NOTE text 30 0 not null whatever\r\n"
                             "REF c 4 0 PRIMARY unique\r\n");
    TABLEOBJECT *t = CreateFromTextDefn(obj, Path("emp.dbf").c_str(), defn.c_str());
    ASSERT_NE(t, nullptr);
    // Lines count from 0 and blank ones are included, so REF, the eighth line, is number 7.
    EXPECT_EQ(GetTextDefnLineNumber(obj), 7);
    struct Want {
        const char *name;
        char type;
        int32_t width;
        int decimals;
        char notnull, keytype, autoinc;
        uint8_t unique;
    };
    const Want wants[] = {
        {"NAME", 'C', 20, 0, 'n', 0, 0, 0},    {"ID", 'N', 8, 0, 'y', 'p', 0, 1},
        {"HIRED", 'D', 8, 0, 'n', 0, 0, 0},    {"AMOUNT", 'N', 10, 2, 'n', 0, 0, 0},
        {"PRICE", 'D', 8, 0, 'n', 0, 0, 0},    {"NOTE", 'T', 30, 0, 'y', 0, 0, 0},
        {"REF", 'C', 4, 0, 'n', 0, 0, 0},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        FIELDINFO *f = Field(t, w.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, w.type);
        EXPECT_EQ(f->width, w.width);
        EXPECT_EQ(f->decimals, w.decimals);
        EXPECT_EQ(f->notnull, w.notnull);
        EXPECT_EQ(f->keytype, w.keytype);
        // AMOUNT asks for AUTO_INCREMENT but has 2 decimals, and its field is not marked.
        EXPECT_NE(f->autoinc, 'y');
        // The word unique after a lone PRIMARY is not taken either, so REF expects 0 while ID,
        // with PRIMARY KEY, expects 1.
        EXPECT_EQ(f->unique, w.unique);
    }
    // PRIMARY without KEY: a warning, and the field has no key.
    EXPECT_TRUE(Saw("Missing word 'key' in the field definition"));
    // The first 1 is the byte in front of the first field; the others are the widths as stored, so
    // HIRED counts 8 and not 6.
    EXPECT_EQ(t->RecordLength(), 1 + 20 + 8 + 8 + 10 + 8 + 30 + 4);
    EXPECT_TRUE(CloseDf(t));
}

// Each refused line: its message (with the line as title for token errors),
// its line number, no table left behind.
TEST_F(TextImportTest, RefusedDefinitionLines)
{
    struct Case {
        const char *line;
        const char *message;
        bool titled;
    };
    // The first five rows each break one of the four leading tokens, and their message has the
    // line as its title. In the next two the tokens parse but the field is refused: an int of
    // length 5 and a char of 300. The last two stop in an unfinished auto-increment clause.
    const Case cases[] = {
        {"\tNAME char 10 0", "CreateFromTextDefn:Invalid data definition FIELDNAME", true},
        {"NAME 5 10 0", "CreateFromTextDefn:Invalid data definition FIELDTYPE ID", true},
        {"NAME blob 10 0", "CreateFromTextDefn:Invalid data definition FIELDTYPE ERROR", true},
        {"NAME char x10 0", "CreateFromTextDefn:Invalid data definition FIELDLENGTH", true},
        {"NAME char 10 -1", "CreateFromTextDefn:Invalid data definition DECIMALPOS", true},
        {"QTY int 5 0", "CreateFromTextDefn:Table Creation Error", false},
        {"NAME char 300 0", "CreateFromTextDefn:Table Creation Error", false},
        {"ID long 1 0 AUTO", "Missing word 'increment' in the field definition", false},
        {"ID long 1 0 AUTO_INCREMENT INITIAL", "Missing initial value", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, a message from an earlier case could satisfy the check below.
        CapturedMessages().clear();
        // The bad line stands between good ones, after a blank line, so its number is 2. Reading
        // stops there, and the good line after it does not move the number on.
        std::string defn = Write("bad.def", std::string("A char 5 0\r\n\r\n") + c.line + "\r\nB char 5 0\r\n");
        EXPECT_EQ(CreateFromTextDefn(obj, Path("bad.dbf").c_str(), defn.c_str()), nullptr);
        EXPECT_EQ(GetTextDefnLineNumber(obj), 2);
        if (c.titled)
            EXPECT_TRUE(SawTitled(c.line, c.message));
        else
            EXPECT_TRUE(Saw(c.message));
        // The first field was valid, so this shows that no half-made table stays on disk.
        EXPECT_FALSE(Exists("bad.dbf"));
    }
    // Messages come whatever the storage-message switch says.
    inst->storage_messages = 0;
    // Cleared after the switch is turned off, so the message found below must have come with the
    // switch at 0.
    CapturedMessages().clear();
    EXPECT_EQ(CreateFromTextDefn(obj, Path("bad.dbf").c_str(), Path("missing.def").c_str()), nullptr);
    EXPECT_TRUE(SawTitled(Path("missing.def"), "CreateFromTextDefn:Can't open definition file"));
    // A table name that would leave its directory is refused.
    std::string good = Write("good.def", "A char 5 0\n");
    EXPECT_EQ(CreateFromTextDefn(obj, Path("..").c_str(), good.c_str()), nullptr);
}

TEST_F(TextImportTest, RecordListAndMemoryTableFromDefinition)
{
    // The clause may be written as two words or joined by an underscore, and INITIAL gives the
    // starting value. These lines end in a plain line feed.
    std::string defn = Write("l.def", "CNT long 1 0 AUTO INCREMENT INITIAL 100\nRATE num 7 2 auto_increment initial 5\n"
                                      "A_LONGER_NAME c 3 0\n");
    recordinfo *list = CreateRecordListFromTextDefn(obj, defn.c_str());
    ASSERT_NE(list, nullptr);
    recordinfo *cnt = findfield(list, "CNT");
    ASSERT_NE(cnt, nullptr);
    EXPECT_EQ(cnt->autoinc, 'y');
    EXPECT_EQ(cnt->lastincval, 100u);
    // The record-list reader takes the clause whatever the decimals.
    recordinfo *rate = findfield(list, "RATE");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->autoinc, 'y');
    EXPECT_EQ(rate->lastincval, 5u);
    EXPECT_NE(findfield(list, "A_LONGER_NAME"), nullptr);

    std::string bad = Write("b.def", "X c 3 0\nY c three 0\n");
    // The second line is bad, and the whole list is given up: the valid field X is not returned
    // alone.
    EXPECT_EQ(CreateRecordListFromTextDefn(obj, bad.c_str()), nullptr);
    // Here the title is the store's and the refused line follows the message after a line break,
    // unlike the titled errors of CreateFromTextDefn.
    EXPECT_TRUE(SawTitled(kTitleStore, "CreateRecordListFromTextDefn:Invalid data definition FIELDLENGTH ERROR.\nY c three 0"));

    TABLEOBJECT *mem = CreateTableFromTextDefn(obj, Path("l.def").c_str());
    ASSERT_NE(mem, nullptr);
    ASSERT_NE(FindTableField(mem, "CNT"), nullptr);
    EXPECT_EQ(FindTableField(mem, "CNT")->lastincval, 100u);
    EXPECT_EQ(CreateTableFromTextDefn(obj, bad.c_str()), nullptr);
    // The text names CreateFromTextDefn although CreateTableFromTextDefn was called; keep that in
    // mind when searching for the source of a message.
    EXPECT_TRUE(SawTitled(kTitleStore, "CreateFromTextDefn:Invalid data definition FIELDLENGTH ERROR.\nY c three 0"));
}

// Adds a definition shared by the fixed-width tests. Its record is 9 characters, NAME in the first
// five and QTY in the last four, and the data strings below are built to that width.
class FixedImportTest : public TextImportTest {
protected:
    void SetUp() override
    {
        TextImportTest::SetUp();
        defn = Write("t.def", "NAME c 5 0\r\nQTY n 4 0\r\n");  // record width 9
    }
    // Record numbers start at 1. A record that cannot be reached gives a marker text, so it is not
    // confused with a blank field. The value is returned as a copy and stays valid when the table
    // moves to another record.
    std::string Value(TABLEOBJECT *t, int64_t n, const char *field)
    {
        recordinfo *list = t->GoToEx(n);
        return list != nullptr ? GetRecordField(list, field) : "<none>";
    }
    std::string defn;
};

TEST_F(FixedImportTest, CrLfLinesBecomeRecords)
{
    // Five lines give three records: the empty line and the line of nine blanks are skipped.
    std::string data = Write("t.txt", "ab     12\r\n\r\n         \r\ncdefg1234\r\nxy\r\n");
    EXPECT_TRUE(CreateTableFromTextFileAddRecord(obj, Path("t.dbf").c_str(), defn.c_str(), data.c_str()));
    // First line is the record width plus its line feed: imported, with the
    // length warning.
    EXPECT_TRUE(SawTitled("inputlen=10 reclen=9",
                          "CreateTableFromTextFileAddRecord: Input length does not match the Record length"));
    // The import reports success but hands back no table, so the file is opened again to see what
    // was stored.
    TABLEOBJECT *t = OpenDf(obj, Path("t.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(Value(t, 1, "NAME"), "ab   ");
    EXPECT_EQ(Value(t, 1, "QTY"), "  12");
    EXPECT_EQ(Value(t, 2, "NAME"), "cdefg");
    EXPECT_EQ(Value(t, 2, "QTY"), "1234");
    // A short line is padded with blanks, not read past its end.
    EXPECT_EQ(Value(t, 3, "NAME"), "xy   ");
    EXPECT_EQ(Value(t, 3, "QTY"), "    ");
    EXPECT_TRUE(CloseDf(t));
}

TEST_F(FixedImportTest, ShortFirstLineOrMissingFileLeavesNoTable)
{
    struct Case {
        const char *name;
        const char *bytes;  // NULL: no data file
        const char *message;
    };
    // The first line alone decides. In the first case it has 5 characters against a record of 9,
    // and the full-width second line does not save the import. An empty file counts as too short.
    const Case cases[] = {
        {"short", "ab  1\r\nabcde1234\r\n", "CreateTableFromTextFileAddRecord: Input length is smaller than the Record length"},
        {"empty", "", "CreateTableFromTextFileAddRecord: Input length is smaller than the Record length"},
        {"missing", nullptr, "CreateTableFromTextFileAddRecord: Can't open input file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedMessages().clear();
        std::string data = c.bytes != nullptr ? Write("d.txt", c.bytes) : Path("none.txt");
        EXPECT_FALSE(CreateTableFromTextFileAddRecord(obj, Path("s.dbf").c_str(), defn.c_str(), data.c_str()));
        EXPECT_TRUE(Saw(c.message));
        EXPECT_FALSE(Exists("s.dbf"));
    }
    // The missing file must stay the last case: the captured messages are cleared at the start of
    // each pass, so the ones left here are from that case.
    EXPECT_TRUE(SawTitled(Path("none.txt"), "CreateTableFromTextFileAddRecord: Can't open input file"));
}

// Builds a block file: the marker byte, the block length in two bytes with the low one first, then
// zeros up to the block length. The header thus fills one block, and with length 9 the first data
// block starts at byte 9. The header has at least 8 bytes, so the three fields fit even with a
// small length.
std::string BlockFile(uint8_t marker, uint16_t length, const std::vector<std::string> &blocks)
{
    std::string out(length > 8 ? length : 8, '\0');
    out[0] = static_cast<char>(marker);
    out[1] = static_cast<char>(length & 0xFF);
    out[2] = static_cast<char>(length >> 8);
    for (const std::string &b : blocks)
        out += b;
    return out;
}

TEST_F(FixedImportTest, BlockFiles)
{
    // Three full blocks of 9 bytes and 4 bytes left over; the incomplete tail is not imported and
    // not counted.
    std::string blocks = Write("b.bin", BlockFile(0xFB, 9, {"ab     12", "cdefg1234", "zz      1", "part"}));
    EXPECT_TRUE(CreateFromFortranFileAddRecord(obj, Path("b.dbf").c_str(), defn.c_str(), blocks.c_str()));
    EXPECT_TRUE(SawTitled(kTitleStore, "totoal import=3"));
    TABLEOBJECT *t = OpenDf(obj, Path("b.dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(Value(t, 2, "NAME"), "cdefg");
    EXPECT_EQ(Value(t, 3, "QTY"), "   1");
    EXPECT_TRUE(CloseDf(t));

    // Header length larger than the record: the first read is too long and
    // the import ends with an empty table.
    std::string wide = Write("w.bin", BlockFile(0xFB, 10, {"ab     12x"}));
    // A block longer than the record is a warning and the call still succeeds, while a shorter
    // one, as in the table below, is refused.
    EXPECT_TRUE(CreateFromFortranFileAddRecord(obj, Path("w.dbf").c_str(), defn.c_str(), wide.c_str()));
    EXPECT_TRUE(SawTitled("inputlen=10 reclen=9",
                          "CreateFromFortranFileAddRecord:WARNING:Input length does not match the Record length"));

    struct Case {
        const char *name;
        std::string bytes;
    };
    // The one-byte file has the right marker but ends before the length.
    const Case refused[] = {
        {"no marker", BlockFile(0xFA, 9, {"ab     12"})},
        {"short blocks", BlockFile(0xFB, 8, {"ab     1"})},
        {"too short a file", std::string("\xFB", 1)},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        std::string path = Write("r.bin", c.bytes);
        EXPECT_FALSE(CreateFromFortranFileAddRecord(obj, Path("r.dbf").c_str(), defn.c_str(), path.c_str()));
        EXPECT_FALSE(Exists("r.dbf"));
    }
    // The loop does not clear the messages, so the one from the second case can still be found
    // here.
    EXPECT_TRUE(SawTitled("inputlen=8 reclen=9",
                          "CreateFromFortranFileAddRecord:Input length does not match the Record length"));
}

TEST_F(TextImportTest, AlterKeepsRecordsAndCreateOrAlter)
{
    // The data lines are 9 characters wide, as the first definition needs. The second definition
    // widens NAME and adds NOTE, so QTY lands at a new place in the record.
    std::string first = Write("a.def", "NAME c 5 0\nQTY n 4 0\n");
    std::string data = Write("a.txt", "ab     12\ncd      7\n");
    ASSERT_TRUE(CreateTableFromTextFileAddRecord(obj, Path("a.dbf").c_str(), first.c_str(), data.c_str()));

    std::string second = Write("b.def", "NAME c 8 0\nQTY n 4 0\nNOTE c 3 0\n");
    TABLEOBJECT *t = CreateOrAlterFromTextDefn(obj, Path("a.dbf").c_str(), second.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RecordLength(), 1 + 8 + 4 + 3);
    // Both rows must outlive the change of layout; QTY of the second is read below from its new
    // offset.
    EXPECT_EQ(t->RecordCount(), 2);
    recordinfo *r = t->GoToEx(2);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(GetRecordField(r, "QTY"), "   7");

    // A refused definition leaves the table as it was.
    std::string bad = Write("c.def", "NAME c 5 0\nX blob 1 0\n");
    // Null reports the refusal, but t is still open and usable, and must still be closed by the
    // caller.
    EXPECT_EQ(AlterFromTextDefn(obj, t, bad.c_str()), nullptr);
    EXPECT_EQ(t->RecordLength(), 1 + 8 + 4 + 3);
    EXPECT_TRUE(CloseDf(t));

    // No table yet: created.
    TABLEOBJECT *n = CreateOrAlterFromTextDefn(obj, Path("new.dbf").c_str(), first.c_str());
    ASSERT_NE(n, nullptr);
    // One leading byte plus 5 and 4.
    EXPECT_EQ(n->RecordLength(), 10);
    EXPECT_TRUE(CloseDf(n));
}

TEST_F(TextImportTest, InsertFieldToListRules)
{
    inst->extended_table_mode = 0;
    FIELDINFO *list = nullptr;
    // The list starts as null and the first insert sets it through the pointer. Names are stored
    // in upper case.
    ASSERT_NE(InsertFieldToList(obj, &list, "name", 10, 'C', 0, 10, 'n', 0, 0, 0), nullptr);
    // A lower-case type is accepted, and a date becomes 8 wide whatever length is asked for.
    ASSERT_NE(InsertFieldToList(obj, &list, "born", 3, 'd', 0, 10, 'n', 0, 0, 0), nullptr);
    // Type R may be longer than the 255 at which C stops, as the refused lengths below show.
    ASSERT_NE(InsertFieldToList(obj, &list, "pw", 300, 'R', 0, 10, 'n', 0, 0, 0), nullptr);
    FIELDINFO *qty = InsertFieldToList(obj, &list, "qty", 6, 'n', 2, 10, 'y', 'k', 0, 1);
    ASSERT_NE(qty, nullptr);
    EXPECT_STREQ(list->name, "NAME");
    EXPECT_EQ(list->next->type, 'D');
    EXPECT_EQ(list->next->width, 8);
    EXPECT_EQ(list->next->next->width, 300);
    // Offsets start at 1, after the leading byte, and add the widths of the fields before: 319 in
    // all.
    EXPECT_EQ(qty->record_offset, 1u + 10 + 8 + 300);
    EXPECT_EQ(qty->decimals, 2);

    // Redefining NAME in place moves every later field.
    FIELDINFO *name = InsertFieldToList(obj, &list, "Name", 4, 'c', 0, 10, 'n', 0, 0, 0);
    EXPECT_EQ(name, list);
    EXPECT_EQ(name->width, 4);
    EXPECT_EQ(qty->record_offset, 1u + 4 + 8 + 300);

    struct Case {
        const char *what;
        int32_t length;
        char type;
        int32_t decimals;
        int32_t limit;
        const char *message;  // NULL: refused silently
    };
    // Each row breaks one rule. Among the silent ones are more than 20 decimals, a length smaller
    // than the decimals, and a limit of 0.
    const Case refused[] = {
        {"length 0", 0, 'C', 0, 10, "InsertField:invalid field length"},
        {"length 256", 256, 'C', 0, 10, "InsertField:invalid field length"},
        {"text too long", 65469, 'T', 0, 10, "InsertField:invalid field length"},
        {"memo", 10, 'M', 0, 10, "InsertField: This field type is not supported"},
        {"int", 5, 'I', 0, 10, nullptr},
        {"decimals 21", 30, 'N', 21, 10, nullptr},
        {"length below decimals", 2, 'N', 3, 10, nullptr},
        {"limit 0", 5, 'C', 0, 0, nullptr},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        // Needed for the silent cases, which expect no captured message at all.
        CapturedMessages().clear();
        EXPECT_EQ(InsertFieldToList(obj, &list, "x", c.length, c.type, c.decimals, c.limit, 'n', 0, 0, 0), nullptr);
        if (c.message != nullptr)
            EXPECT_TRUE(SawTitled(kTitleStore, c.message));
        else
            EXPECT_TRUE(CapturedMessages().empty());
    }
    // The refused inserts used the name x and must not have left a node behind.
    EXPECT_EQ(FindFieldInfo(list, "X"), nullptr);
    EXPECT_EQ(InsertFieldToList(obj, &list, "", 5, 'C', 0, 10, 'n', 0, 0, 0), nullptr);
    FreeFieldList(&list);
}

TEST_F(TextImportTest, SessionPathsAndTruncation)
{
    // Blanks around both parts are removed before they are joined.
    EXPECT_STREQ(BuildSessionPath(obj, "  db  ", " emp.dbf "), "db/emp.dbf");
    EXPECT_EQ(GetSessionCurrentDir(obj), 1);
    EXPECT_GT(std::strlen(GetSessionDirectory(obj)), 0u);

    std::string path = Write("f.bin", "some bytes");
    // This mode keeps the contents of the file, so the size of 0 at the end is due to
    // ReopenTruncated.
    FILE *file = CwdOpenFile(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // Takes the address of the handle because the file is opened anew; from here on use the handle
    // it leaves in file.
    EXPECT_TRUE(ReopenTruncated(&file, path.c_str()));
    ASSERT_NE(file, nullptr);
    QRV_CloseFile(file);
    EXPECT_EQ(QRV_FileSize(path.c_str()), 0);
}

}  // namespace
