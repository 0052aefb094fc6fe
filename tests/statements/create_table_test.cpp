/*
 * Runs CREATE TABLE statements through ExecStatement and checks three things after them: the
 * returned statement type, the status text, and what is left in the database directory and its
 * catalog. The fixture logs one session in, and its helpers turn a table's fields or catalog rows
 * into short strings, so that one comparison covers content, order and count. Most refusals are
 * followed by checks that no table file remains, since a refused statement must leave the name
 * free. Later tests put obstacles in the way of files, replace dropped tables, and race several
 * threads or processes for one name. Many steps build on tables made earlier in the same test, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/systable_rows.h"
#include "catalog_fixture.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "statements/schema/create_table.h"
#include "store/open_table.h"
#include "store/table_object.h"
#include "store/vlr_switch.h"

namespace {

// What ExecStatement returns for an accepted CREATE TABLE. A refused statement returns 0, so the
// tests tell the two apart by this value and take the reason from the status text.
constexpr int32_t kTypeCreateTable = 6;

// Gives each test a logged-in session and helpers that look at the result from outside the
// statement: stat for files, OpenTable for the field list, and catalog scans for rows.
class CreateTableTest : public CatalogTest {
protected:
    void SetUp() override
    {
        // The base fixture has to come first, because the login needs the session object behind
        // obj(). A failed login is a fatal failure in SetUp, and googletest then skips the test
        // body.
        CatalogTest::SetUp();
        ASSERT_NE(ExecStatement(obj(), "login quorvane,tolvibe;"), 0) << Status();
    }
    // A file of the database directory.
    std::string DbFile(const std::string &rel) { return home_.path() + "/" + Db(rel); }
    // True for whatever kind of entry has the name, a directory included. A test that puts a
    // directory in a file's place therefore can't use this to tell whether the file was made. The
    // path is relative to the database directory, as in "table/t" or "index/t_ID".
    bool Exists(const std::string &rel)
    {
        struct stat st;
        return ::stat(DbFile(rel).c_str(), &st) == 0;
    }
    // Gives the statement type, or 0 on refusal. Read Status() before the next Run on this
    // session, because each statement reports through the same status text.
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }

    // "NAME:letter:width:decimals:notnull:keytype:unique:autoinc" per field.
    std::string Fields(const char *name)
    {
        // Walks the field list in order and puts one blank after each field, the last included, so
        // expected strings end in a blank. For "a char(10)" the result is "A:C:10:0:n:-:0:- ".
        std::string path = std::string("table/") + name;
        TABLEOBJECT *t = OpenTable(obj(), path.c_str());
        if (t == nullptr)
            return "<no table>";
        std::string out;
        for (FIELDINFO *f = t->fields; f != nullptr; f = f->next) {
            // A zero byte is shown as "-". Put into the string as it is, it would be an embedded
            // NUL that no expected C string could match.
            auto letter = [](char c) { return c == 0 ? std::string("-") : std::string(1, c); };
            out += std::string(f->name) + ":" + letter(f->type) + ":" + std::to_string(f->width) + ":" +
                   std::to_string(f->decimals) + ":" + letter(f->notnull) + ":" + letter(f->keytype) + ":" +
                   std::to_string(f->unique) + ":" + letter(f->autoinc) + " ";
        }
        CloseDf(t);
        return out;
    }
    // Hands back a copy, so the caller may use it after the table is closed. If the table or the
    // field is not found, the copy stays zeroed. The comparison respects case: fields from a
    // column list are stored in upper case, so callers ask for "ID" and not "id".
    FIELDINFO Field(const char *table, const char *field)
    {
        FIELDINFO copy{};
        std::string path = std::string("table/") + table;
        TABLEOBJECT *t = OpenTable(obj(), path.c_str());
        if (t == nullptr)
            return copy;
        for (FIELDINFO *f = t->fields; f != nullptr; f = f->next)
            if (std::strcmp(f->name, field) == 0)
                copy = *f;
        // The values were copied before this call. The copy's next pointer still refers to the
        // closed table's list and must not be followed.
        CloseDf(t);
        return copy;
    }
    // The row number, or 0 when the name has no row. A row marked as dropped is found as well, so
    // a positive result alone doesn't prove the table is live; tests that care call
    // FindSysTableRow and look at the flag.
    int64_t SysRow(const char *name)
    {
        char dropped = 0;
        return FindSysTableRow(obj(), name, &dropped);
    }
    // Live qvgindex rows of the table, as "indexname/key1/dropped".
    std::string IndexRows(const char *table_path)
    {
        // An index catalog that can't be opened and one without a matching row both give the empty
        // string. The argument is the path form, "table/t", because that is what the tablename
        // column is compared with.
        bool missing = false;
        TABLEOBJECT *t = OpenExistingSystemTable(obj(), "qvgindex", &missing);
        if (t == nullptr)
            return "";
        std::string out;
        // Catalog rows are numbered from 1, so the last row is RecordCount() itself.
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(t, n);
            if (list == nullptr || !IsCatalogRowLive(list) || !CatalogFieldEquals(list, "tablename", table_path, true))
                continue;
            // The three calls below stand in one expression whose order of evaluation is not
            // fixed. A buffer of its own for each value keeps one call from overwriting another's
            // text.
            char a[256], b[256], c[8];
            out += std::string(CatalogFieldTrimmed(list, "indexname", a, sizeof a)) + "/" +
                   CatalogFieldTrimmed(list, "key1", b, sizeof b) + "/" + CatalogFieldTrimmed(list, "dropped", c, sizeof c) +
                   " ";
        }
        CloseDf(t);
        return out;
    }
};

// One column list and its expected outcome. The error pointer picks the branch: nullptr means the
// statement must be accepted and fields is compared, otherwise the status must equal error.
struct FieldCase {
    const char *columns;  // inside CREATE TABLE t ( ... );
    const char *fields;   // expected field list, or "" when refused
    const char *error;    // expected status text when refused
};

// Each case gets a table of its own, t0, t1 and so on, so a table made by one case can't make the
// next one fail with a name already in use.
TEST_F(CreateTableTest, ColumnDefinitionsGiveFieldsOrTheExactError)
{
    // Order matters here, since the error columns count from the start of the whole statement,
    // name included. The first refused case has index 10: in "create table t10 (a char(10.5));"
    // the column list starts at column 19 and "10.5" ends at 29, the number expected. With one
    // accepted case fewer before it the name would be t9 and the number 28. Add new accepted cases
    // further down, and keep cases that expect a column within the two-digit names.
    const FieldCase cases[] = {
        {"a char(10), b number(5,2)", "A:C:10:0:n:-:0:- B:N:5:2:n:-:0:- ", nullptr},
        {"a varchar(10), b Text(100), c char, d Text", "A:V:10:0:n:-:0:- B:T:100:0:n:-:0:- C:C:1:0:-:-:0:- D:T:65000:0:-:-:0:- ",
         nullptr},
        {"a int, b int(8), c long, d double, e float", "A:N:20:0:n:-:0:- B:N:8:0:n:-:0:- C:N:20:0:n:-:0:- D:N:40:16:n:-:0:- E:N:40:16:n:-:0:- ",
         nullptr},
        {"a time, b date, c d, p password, s storage", "A:Q:8:0:n:-:0:- B:D:8:0:n:-:0:- C:D:8:0:n:-:0:- P:R:300:0:-:-:0:- S:S:255:0:n:-:0:- ",
         nullptr},
        {"id int auto_increment initial 100, k long auto increment", "ID:N:20:0:n:-:0:y K:N:20:0:n:-:0:y ", nullptr},
        {"a char(5) primary key unique, b char(3) key not null, c char(2) foreign key",
         "A:C:5:0:y:p:1:- B:C:3:0:y:k:0:- C:C:2:0:n:f:0:- ", nullptr},
        {"a char(5), a number(3)", "A:N:3:0:n:-:0:- ", nullptr},
        {"a char(5), primary char(3), x constraint ()", "A:C:5:0:n:-:0:- PRIMARY:C:3:0:n:-:0:- ", nullptr},
        {"a char(5), b char(2), key (a, b) not null", "A:C:5:0:y:k:0:- B:C:2:0:y:k:0:- ", nullptr},
        {"e enum('red', 'Green', 'blue') default red", "E:E:5:0:n:-:0:- ", nullptr},
        {"a char(10.5)", "", "Array size must be whole number: 10.5 around column '29'"},
        {"a char(0)", "", "Can't add field: a"},
        {"a char(300)", "", "Can't add field: a"},
        {"a number(2,5)", "", "Can't add field: a"},
        {"a number(5,2) auto_increment", "", "Missing ')' around column '46' found 'auto_increment' "},
        {"a number 5", "", "'(' expected around column '28'."},
        {"a char(x)", "", "Array size expected around column '26'."},
        {"a int auto increment initial", "", "Missing initial value"},
        {"a long auto_increment initial 4294967296", "", "Initial value '4294967296' is out of range"},
        {"a long auto_increment initial 99999999999999999999", "", "Initial value '99999999999999999999' is out of range"},
        {"a long default 123456789012345678901", "", "Default value too long!!"},
        {"a long default '12x'", "", "Invalid number string!!"},
        {"a long default 12x", "", "Missing ')' around column '36' found 'x' "},
        {"a date default '13-45-2000'", "", "Invalid date string!!"},
        {"a time default '25:00'", "", "Invalid time string!!"},
        {"a char not null", "", "Missing ')' around column '28' found 'not' "},
        {"a char(5) not null primary key", "", "Missing ')' around column '44' found 'primary' "},
        {"a char(5) b char(3)", "", "Missing ')' around column '29' found 'b' "},
        {"e enum('a', 'A')", "", "Duplicate enum string 'A'"},
        {"e enum('a', '')", "", "Field 'e' is enum type and its value cannot be null or empty string"},
        {"e enum(a)", "", "enum string expected."},
        {"b binary(10)", "", "Can't add field: b"},
        {"b blob", "", "Can't add field: b"},
        {"b binary", "", "Missing '(' after binary around column '27'."},
        {"a widget", "", "Syntax error 'widget' around column '26'."},
        {"a", "", "Missing field type around column '20'."},
        {"a char(5), x check (a > 1)", "", "')' expected around column '38'."},
        {"a char(5), x constraint (a)", "", "')' expected around column '44'."},
        {"primary key (a), a char(5)", "", "Can't make key entry for 'a'."},
        {"a char(5) international", "", "Missing word 'language' in the field definition around column '41'"},
        {"a char(5), foreign key (a)", "A:C:5:0:n:f:0:- ", nullptr},
        {"a char(5) key reference u", "", "Missing ')' around column '41' found 'reference' "},
        {"d dir, f file docs, s subdir top key", "D:W:255:0:n:-:0:- F:Y:255:0:n:-:0:- S:Z:255:0:n:k:0:- ", nullptr},
    };
    // The fixed blocks of a field descriptor: the enum values share one
    // block, a FORMULA keeps its text behind "=" in the default's 255
    // characters. Input that does not fit is refused, never cut.
    std::string enums;
    // Nine values of 240 characters take 9 * 241 = 2169 bytes with their closing zeros, which is
    // expected to exceed the block. Each uses another letter, because equal values would be
    // refused earlier as duplicates.
    for (char letter = 'a'; letter <= 'i'; ++letter)
        enums.append(enums.empty() ? "'" : ", '").append(240, letter).append("'");
    // Grows to exactly 254 characters, which with the "=" in front makes the 255 that still fit.
    std::string formula_fits = "a";
    // Each "+a" adds two characters, so the length runs 1, 3, 5 up to 253. There a single blank is
    // added instead, which ends the loop at 254 and leaves the formula valid.
    while (formula_fits.size() < 254)
        formula_fits.append(formula_fits.size() == 253 ? " " : "+a");
    // One blank more gives 255 characters, or 256 with the "=". Only the length differs from the
    // accepted formula, so the refusal can't come from its meaning.
    const std::string formula_over = formula_fits + " ";
    // These strings own the text that the FieldCase entries below point into, so the array has to
    // live as long as the list built from it.
    const std::string blocks[][3] = {
        {"e enum(" + enums + ")", "", "Enum values of field 'e' do not fit the enum block."},
        {"a number(5), f number(8) formula '" + formula_fits + "'", "A:N:5:0:n:-:0:- F:N:8:0:n:-:0:- ", ""},
        {"a number(5), f number(8) formula '" + formula_over + "'", "", "Default value too long!!"},
    };
    std::vector<FieldCase> all(std::begin(cases), std::end(cases));
    // An empty third string stands for "accepted" here and is turned into the nullptr that
    // FieldCase uses for it.
    for (const auto &b : blocks)
        all.push_back({b[0].c_str(), b[1].c_str(), b[2].empty() ? nullptr : b[2].c_str()});
    int n = 0;
    for (const FieldCase &c : all) {
        std::string name = std::string("t").append(std::to_string(n++));
        std::string text = "create table " + name + " (" + c.columns + ");";
        int32_t type = Run(text);
        // An accepted statement must show up in four places: the type, the status, the stored
        // field list and a systable row. A refused one must leave neither a table file nor a
        // systable row, whatever point of the text it failed at.
        if (c.error == nullptr) {
            EXPECT_EQ(type, kTypeCreateTable) << text << ": " << Status();
            EXPECT_EQ(Status(), "Table creation successful.") << text;
            EXPECT_EQ(Fields(name.c_str()), c.fields) << text;
            EXPECT_GT(SysRow(name.c_str()), 0) << text;
        } else {
            EXPECT_EQ(type, 0) << text;
            EXPECT_EQ(Status(), c.error) << text;
            EXPECT_FALSE(Exists("table/" + name)) << text;
            EXPECT_EQ(SysRow(name.c_str()), 0) << text;
        }
    }
}

TEST_F(CreateTableTest, AttributesOfTheClauses)
{
    ASSERT_EQ(Run("create table t (id int auto_increment initial 100, n char(5) default abc international language, "
                  "f number(8) formula 'id*2', e enum('red', 'Green', 'blue'));"),
              kTypeCreateTable)
        << Status();
    // INITIAL sets the last value already used, not the next one. The table big below shows it:
    // starting from 4294967294, its first row takes 4294967295.
    EXPECT_EQ(Field("t", "ID").lastincval, 100u);
    // The file keeps the counter in 32 bits: the last value it can hold is
    // handed out, and the next INSERT is refused instead of going round to 1
    // (the counter came back from the file cut, and gave 1, 2, ... again).
    ASSERT_EQ(Run("create table big (id long auto_increment initial 4294967294, n char(2));"), kTypeCreateTable)
        << Status();
    // This is 2^32 - 2, which leaves exactly one value in an unsigned 32-bit counter.
    EXPECT_EQ(Field("big", "ID").lastincval, 4294967294u);
    ASSERT_NE(Run("insert into big (n) values ('a');"), 0) << Status();
    EXPECT_EQ(Field("big", "ID").lastincval, 4294967295u);
    // The refused INSERT must change neither the counter nor the table. The checks below therefore
    // expect the same 4294967295 and a single record.
    EXPECT_EQ(Run("insert into big (n) values ('b');"), 0);
    EXPECT_EQ(Status(), "Auto-increment field 'ID' has no value left after 4294967295");
    EXPECT_EQ(Field("big", "ID").lastincval, 4294967295u);
    TABLEOBJECT *big = OpenTable(obj(), "table/big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->RecordCount(), 1);
    CloseDf(big);
    FIELDINFO n = Field("t", "N");
    EXPECT_STREQ(n.defaultvalue, "abc");
    EXPECT_EQ(n.International_Language, 'y');
    EXPECT_STREQ(Field("t", "F").defaultvalue, "=id*2");
    FIELDINFO e = Field("t", "E");
    EXPECT_EQ(e.enum_count, 3);
    // The values lie one after another, each closed by a zero byte: 4 + 6 + 5 = 15 bytes. Both
    // strings are built with an explicit length, because a plain C string comparison would stop
    // after "red".
    EXPECT_EQ(std::string(e.enum_values.data(), 15), std::string("red\0Green\0blue\0", 15));
}

// The steps share the tables t and u. The refusals for a name in use depend on the statement
// before them having made the table.
TEST_F(CreateTableTest, StatementFormsAndNames)
{
    EXPECT_EQ(Run("create table systable (a char(1));"), 0);
    EXPECT_EQ(Status(), "Name 'systable' is used by the system. Select another name.");
    // The text is 27 characters long, and the reported column 28 is the place just past its end,
    // where the ';' should be. The statement is refused, so t is still free for the next one.
    EXPECT_EQ(Run("create table t (a char(10))"), 0);
    EXPECT_EQ(Status(), "Missing ';' or Unexpected end of command around column '28'");
    // Words after the first ';' don't affect the statement; it is accepted and the table is made.
    EXPECT_EQ(Run("create table t (a char(10)); more words"), kTypeCreateTable) << Status();
    EXPECT_EQ(Run("create table t (a char(10));"), 0);
    EXPECT_EQ(Status(), "Table 't' has not been dropped from the database");
    // The new table takes its fields from the query. t has no rows, so the status reports 0
    // records, and the table still counts as created. Running the same text again meets the same
    // check for a used name as the plain form does.
    EXPECT_EQ(Run("create table u as select * from t;"), kTypeCreateTable) << Status();
    EXPECT_EQ(Status(), "Table created with 0 Records.");
    EXPECT_EQ(Run("create table u as select * from t;"), 0);
    EXPECT_EQ(Status(), "Table 'u' has not been dropped from the database");
    EXPECT_EQ(Run("create table '../x' (a char(1));"), 0);
    EXPECT_EQ(Status(), "Table name '../x' cannot name a file.");
    // "table/../x" would resolve to x directly in the database directory, so that is where a stray
    // file would appear.
    EXPECT_FALSE(Exists("x"));
    EXPECT_EQ(Run("create table v ('a' char(1));"), 0);
    EXPECT_EQ(Status(), "Missing field name.");
}

// The accepted statement at the end uses the same name t. It could not succeed if the refused one
// had left a live table entry behind.
TEST_F(CreateTableTest, FormulaDefaultsAreCheckedBeforeAnythingIsMade)
{
    EXPECT_EQ(Run("create table t (a number(5), f number(8) formula 'nosuch*2');"), 0);
    EXPECT_EQ(Status(), "Identifier 'nosuch' not found in the field names ");
    EXPECT_FALSE(Exists("table/t"));
    EXPECT_EQ(SysRow("t"), 0);
    EXPECT_EQ(Run("create table t (a number(5), f number(8) formula 'a*2');"), kTypeCreateTable) << Status();
}

TEST_F(CreateTableTest, RecordFormatTablesGetTheirRecordFile)
{
    // The switch takes no session argument, so it is turned off again right after the statement.
    // The check in between is an EXPECT, which carries on after a failure; an ASSERT would leave
    // the test with the switch still on.
    VlrSetEnabled(1);
    EXPECT_EQ(Run("create table v (a char(5), b number(4)) (recordformat variable);"), kTypeCreateTable) << Status();
    VlrSetEnabled(0);
    EXPECT_EQ(Fields("v"), "A:C:5:0:n:-:0:- B:N:4:0:n:-:0:- ");
    // The record file lies beside the table file under the table's name with ".vlr" added.
    EXPECT_TRUE(Exists("table/v.vlr"));
    EXPECT_GT(SysRow("v"), 0);
}

TEST_F(CreateTableTest, RecordFormatWithoutAFieldListSaysWhy)
{
    // The statement must run with the switch on, so that the refusal is about where the clause
    // stands. The status belongs to the session and can still be read after the switch is off.
    VlrSetEnabled(1);
    EXPECT_EQ(Run("create table t2 recordformat vlr;"), 0);
    VlrSetEnabled(0);
    EXPECT_EQ(Status(),
              "RECORDFORMAT must follow the field list in parentheses: CREATE TABLE name (fields) (RECORDFORMAT "
              "format);");
    EXPECT_FALSE(Exists("table/t2"));
}

// A name that the table-name readers take as a keyword could be made but
// never written to: it is refused when the table would be made.
TEST_F(CreateTableTest, ReservedWordsAreNoTableNames)
{
    // Neither other letter case nor quotes get round the check. The table is looked for under the
    // bare word, without quotes.
    for (const char *name : {"team", "Team", "'team'", "group", "index"}) {
        EXPECT_EQ(Run(std::string("create table ") + name + " (a char(2));"), 0) << name;
        // The status shows the name as written but without its quotes. For "'team'", six
        // characters long, this takes four from offset 1 and gives "team"; "Team" stays "Team".
        std::string word = name[0] == '\'' ? std::string(name + 1, std::strlen(name) - 2) : name;
        EXPECT_EQ(Status(), "Table name '" + word + "' is a reserved word. Select another name.");
        EXPECT_FALSE(Exists("table/" + word)) << name;
    }
    // The whole word has to match, so "teams" is allowed although it begins with "team". The
    // INSERT shows that such a name can also be written to, which is the reason for the check.
    EXPECT_EQ(Run("create table teams (a char(2));"), kTypeCreateTable) << Status();
    EXPECT_NE(Run("insert into teams values ('x');"), 0) << Status();
}

// Relation rows as "foreign|key|primary".
std::string RelationRows(VELQUOR_OBJECT *o)
{
    // Rows come out in file order, so an expected string lists the tables in the order they were
    // created. The result is empty both when the catalog can't be opened and when it has no live
    // rows.
    bool missing = false;
    TABLEOBJECT *t = OpenExistingSystemTable(o, "relation", &missing);
    if (t == nullptr)
        return "";
    std::string out;
    for (int64_t n = 1; n <= t->RecordCount(); ++n) {
        recordinfo *list = ReadCatalogRow(t, n);
        if (list == nullptr || !IsCatalogRowLive(list))
            continue;
        // Separate buffers again, because all three values are read within one expression.
        char a[256], b[256], c[256];
        out += std::string(CatalogFieldTrimmed(list, "foreign_key_tablename", a, sizeof a)) + "|" +
               CatalogFieldTrimmed(list, "keyname", b, sizeof b) + "|" +
               CatalogFieldTrimmed(list, "primary_key_tablename", c, sizeof c) + " ";
    }
    CloseDf(t);
    return out;
}

TEST_F(CreateTableTest, ReferencesRecordTheirRelationOnceTheTableExists)
{
    // The referenced table has to exist first, and its field ID has to be the primary key: a
    // reference is matched by a field of the same name in the other table.
    ASSERT_EQ(Run("create table p (id long primary key, n char(5));"), kTypeCreateTable) << Status();
    ASSERT_EQ(Run("create table c (id long foreign key reference p on delete cascade, x char(2));"), kTypeCreateTable)
        << Status();
    FIELDINFO id = Field("c", "ID");
    EXPECT_EQ(id.keytype, 'f');
    // A bare reference gives 1, as table d below shows, so ON DELETE CASCADE accounts for the
    // other 16 of the 17.
    EXPECT_EQ(id.foreign_key_flags, 17);
    EXPECT_STREQ(id.reference_tablename, "p");
    ASSERT_EQ(Run("create table d (x char(2), id long, foreign key (id) reference p);"), kTypeCreateTable) << Status();
    EXPECT_EQ(Field("d", "ID").foreign_key_flags, 1);
    ASSERT_EQ(Run("create table e (id long foreign key reference p on update no action on delete no action);"),
              kTypeCreateTable)
        << Status();
    // The two NO ACTION clauses add bits of their own to the 1 of the reference, 161 in all. They
    // are stored and not treated as if the clauses were absent.
    EXPECT_EQ(Field("e", "ID").foreign_key_flags, 1 | 32 | 128);
    // All three forms, on the field, as a clause of its own and with actions, must end in the same
    // kind of relation row.
    EXPECT_EQ(RelationRows(obj()), "c|ID|p d|ID|p e|ID|p ");

    // Each text uses the name r again, which works because none of the statements makes the table.
    // p has N, but not as its primary key, and has no Z at all, so those two cases reach different
    // checks.
    const struct {
        const char *text;
        const char *error;
    } refused[] = {
        {"create table r (id long foreign key reference nosuch);", "Table 'nosuch' has no entry in the database"},
        {"create table r (n char(5) foreign key reference p);",
         "Field 'N' has not been defined as primary key in Table 'p'."},
        {"create table r (z char(5) foreign key reference p);", "Field 'Z' not found in Table 'p'."},
        {"create table r (id long foreign key reference r);",
         "Foreign key 'ID' of table 'r' is referencing to the same table 'r'"},
        {"create table r (id long foreign key reference systable);", "Table 'systable'  is a system file"},
        {"create table r (id long foreign key reference p on delete cascade on delete cascade);",
         "Duplicate delete flag found .."},
        {"create table r (id long foreign key reference p on insert cascade);",
         "Expected 'DELETE' or 'UPDATE' after 'ON'."},
        {"create table r (id long foreign key reference p on delete maybe);",
         "Expected 'CASCADE or 'NO ACTION' after 'maybe' ."},
        {"create table r (id long foreign key reference p on delete no);", "Expected ''ACTION' after 'NO' ."},
        {"create table r (id long, foreign key (id) reference nosuch);", "Table 'nosuch' has no entry in the database"},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(Run(c.text), 0) << c.text;
        EXPECT_EQ(Status(), c.error) << c.text;
        EXPECT_FALSE(Exists("table/r")) << c.text;
    }
    // A table that is not made leaves no relation row.
    ASSERT_EQ(::mkdir(DbFile("index/r_K").c_str(), 0700), 0);
    // The directory made above occupies the place of the index file for key K. The reference to p
    // is valid, so this failure comes from building the index, and the relation list below must
    // still be the one from before.
    EXPECT_EQ(Run("create table r (k long primary key, id long foreign key reference p);"), 0);
    EXPECT_FALSE(Exists("table/r"));
    EXPECT_EQ(RelationRows(obj()), "c|ID|p d|ID|p e|ID|p ");
}

// Uses two sessions of one instance: obj() changes the right, while the other, logged in as clerk,
// tries the statement.
TEST_F(CreateTableTest, TheCreateTableRight)
{
    ASSERT_NE(Run("add user clerk, secret1, o;"), 0) << Status();
    ASSERT_NE(Run("revoke create table from clerk;"), 0) << Status();
    VELQUOR_OBJECT *anonymous = NewVelquorObject(inst());
    ASSERT_NE(anonymous, nullptr);
    ASSERT_NE(ExecStatement(anonymous, "login clerk,secret1;"), 0) << anonymous->status_text;
    EXPECT_EQ(ExecStatement(anonymous, "create table t (a char(1));"), 0);
    EXPECT_STREQ(anonymous->status_text, "Create table permision denied");
    EXPECT_FALSE(Exists("table/t"));
    // The clerk session is not logged in again before its next try. The changed right must
    // therefore apply to a session that is already open.
    ASSERT_NE(Run("grant create table from clerk;"), 0) << Status();
    EXPECT_EQ(ExecStatement(anonymous, "create table t (a char(1));"), kTypeCreateTable) << anonymous->status_text;
    FreeVelquorObject(anonymous);
}

// Index files are named after the table and the field in upper case, so key id of t gives t_ID.
// The plain KEY on k is part of the field definition but gets no index file and no qvgindex row.
TEST_F(CreateTableTest, PrimaryKeyBuildsItsIndexAndCatalogRow)
{
    ASSERT_EQ(Run("create table t (id long primary key, n char(5), k char(2) key);"), kTypeCreateTable) << Status();
    EXPECT_TRUE(Exists("index/t_ID"));
    EXPECT_FALSE(Exists("index/t_K"));
    EXPECT_EQ(IndexRows("table/t"), "t_ID/ID/n ");
    // A table-level primary key gets its index too.
    ASSERT_EQ(Run("create table u (a char(5), primary key (a));"), kTypeCreateTable) << Status();
    EXPECT_TRUE(Exists("index/u_A"));
    EXPECT_EQ(IndexRows("table/u"), "u_A/A/n ");
    // File-system fields give the table its directory with the marker file.
    ASSERT_EQ(Run("create table f (d dir, p file docs);"), kTypeCreateTable) << Status();
    EXPECT_TRUE(Exists("filesystem/f/~"));
    // A DIR field without a name gets "root" as its parent, while "file docs" takes the given
    // word.
    EXPECT_STREQ(Field("f", "D").parent, "root");
    EXPECT_STREQ(Field("f", "P").parent, "docs");
    // t has no file-system field, so it must not get a directory there.
    EXPECT_FALSE(Exists("filesystem/t"));
    // A storage field gets its storage file.
    ASSERT_EQ(Run("create table s (a char(5), b storage);"), kTypeCreateTable) << Status();
    EXPECT_TRUE(Exists("table/s.stg"));
}

TEST_F(CreateTableTest, AFailureAfterTheFileLeavesNothing)
{
    // The index file's place is taken by a directory: the build fails after
    // the table file was made.
    ASSERT_EQ(::mkdir(DbFile("index/t_ID").c_str(), 0700), 0);
    // The text itself is valid, so the statement gets as far as making files. The checks below
    // cover the table file, its systable row and its index row, each of which has to be undone.
    EXPECT_EQ(Run("create table t (id long primary key, n char(5));"), 0);
    EXPECT_EQ(Status(), "Can't make index entry for 'N'.");
    EXPECT_FALSE(Exists("table/t"));
    EXPECT_EQ(SysRow("t"), 0);
    EXPECT_EQ(IndexRows("table/t"), "");

    // The file-system directory's place is taken by a file: the key index
    // and the storage file made before it go with the table file.
    FILE *blocker = std::fopen(DbFile("filesystem/u").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    // Closing at once leaves an empty file, which is enough to keep a directory of that name from
    // being made.
    std::fclose(blocker);
    // Has a key, a storage field and a directory field, so that several files already exist when
    // the last step fails. Each of them is checked separately below.
    EXPECT_EQ(Run("create table u (id long primary key, s storage, d dir);"), 0);
    EXPECT_EQ(Status(), "Can't create the file-system directory of table 'u'.");
    EXPECT_FALSE(Exists("table/u"));
    EXPECT_FALSE(Exists("table/u.stg"));
    EXPECT_FALSE(Exists("index/u_ID"));
    EXPECT_EQ(SysRow("u"), 0);
    EXPECT_EQ(IndexRows("table/u"), "");
}

TEST_F(CreateTableTest, ADroppedTableIsReplacedOnlyByAnAcceptedStatement)
{
    ASSERT_EQ(Run("create table t (id long primary key);"), kTypeCreateTable) << Status();
    // Marks the systable row alone. The index row and the index file stay as they were, which is
    // the state the next CREATE has to clear.
    ASSERT_GT(MarkSysTableRowDropped(obj(), "t"), 0);
    // Refused text: the dropped table keeps its rows and index.
    EXPECT_EQ(Run("create table t (a char(5) b char(3));"), 0);
    char dropped = 0;
    EXPECT_GT(FindSysTableRow(obj(), "t", &dropped), 0);
    EXPECT_EQ(dropped, 'Y');
    // The index row still shows "n" although the table is marked as dropped.
    EXPECT_EQ(IndexRows("table/t"), "t_ID/ID/n ");
    EXPECT_TRUE(Exists("index/t_ID"));
    // Accepted: the old index row and file go, the new table is live.
    ASSERT_EQ(Run("create table t (a char(5));"), kTypeCreateTable) << Status();
    EXPECT_GT(FindSysTableRow(obj(), "t", &dropped), 0);
    EXPECT_EQ(dropped, 'N');
    // The new table has no key, so an index row or file found here could come from the old table
    // alone.
    EXPECT_EQ(IndexRows("table/t"), "");
    EXPECT_FALSE(Exists("index/t_ID"));
    EXPECT_EQ(Fields("t"), "A:C:5:0:n:-:0:- ");

    // The AS SELECT form likewise, whose table is written from the query.
    ASSERT_EQ(Run("create table src (n char(3), q number(4));"), kTypeCreateTable) << Status();
    ASSERT_EQ(Run("create table w (id long primary key, x char(2));"), kTypeCreateTable) << Status();
    ASSERT_NE(Run("drop table w;"), 0) << Status();
    // The text is well formed, but the query names a field that src lacks. The old table must
    // survive this too, so its index file and field list are checked after the refusal.
    EXPECT_EQ(Run("create table w as select nosuch from src;"), 0);
    EXPECT_GT(FindSysTableRow(obj(), "w", &dropped), 0);
    EXPECT_EQ(dropped, 'Y');
    EXPECT_TRUE(Exists("index/w_ID"));
    EXPECT_EQ(Fields("w"), "ID:N:20:0:y:p:0:- X:C:2:0:n:-:0:- ");
    ASSERT_EQ(Run("create table w (q) as select q from src;"), kTypeCreateTable) << Status();
    EXPECT_EQ(Status(), "Table created with 0 Records.");
    EXPECT_GT(FindSysTableRow(obj(), "w", &dropped), 0);
    EXPECT_EQ(dropped, 'N');
    EXPECT_EQ(IndexRows("table/w"), "");
    EXPECT_FALSE(Exists("index/w_ID"));
    // A table made from a query keeps the field name as it was written, "q" in lower case, and its
    // notnull letter is unset, where a column list would have given "Q" and "n".
    EXPECT_EQ(Fields("w"), "q:N:4:0:-:-:0:- ");
}

// Sessions racing to create one table name, as threads of one instance or as
// processes sharing the database directory: exactly one wins, the others are
// told the name is taken, and the catalog holds one row and one index row.
class CreateRaceTest : public CreateTableTest {
protected:
    // The thread test also waits for this number of sessions to be ready, so each thread has to be
    // counted, even one whose login failed.
    static constexpr int kSessions = 4;
    // The primary key makes the sessions compete for the index file and its catalog row as well as
    // for the table file.
    static constexpr const char *kRace = "create table race (a char(5), id long primary key);";

    // Live systable rows named race.
    int RaceRows()
    {
        // Counts rows, because a lookup by name gives one row number and would hide a duplicate. A
        // catalog that can't be opened gives -1, which can't be mistaken for having no rows.
        bool missing = false;
        TABLEOBJECT *t = OpenExistingSystemTable(obj(), "systable", &missing);
        if (t == nullptr)
            return -1;
        int rows = 0;
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(t, n);
            if (list != nullptr && IsCatalogRowLive(list) && CatalogFieldEquals(list, "tablename", "race", true))
                ++rows;
        }
        CloseDf(t);
        return rows;
    }
    // Expects one result per session, either the statement type or 0. Other values mean the
    // session never got a proper answer, and fail the first check.
    void ExpectOneWinner(const std::vector<int32_t> &results)
    {
        int won = 0;
        for (int32_t r : results) {
            EXPECT_TRUE(r == kTypeCreateTable || r == 0) << r;
            won += r == kTypeCreateTable ? 1 : 0;
        }
        EXPECT_EQ(won, 1);
        EXPECT_EQ(RaceRows(), 1);
        EXPECT_EQ(IndexRows("table/race"), "race_ID/ID/n ");
        EXPECT_EQ(Fields("race"), "A:C:5:0:n:-:0:- ID:N:20:0:y:p:0:- ");
    }
};

TEST_F(CreateRaceTest, ThreadsCreatingOneNameOneSucceeds)
{
    std::string dir = ThreadDir();
    std::atomic<int> ready{0};
    // Has its full size from the start, and each thread writes its own element, so no lock is
    // needed. The values are read after the joins.
    std::vector<int32_t> results(kSessions, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go out of
        // scope.
        threads.emplace_back([&, i] {
            CwdChangeDir(dir.c_str());
            VELQUOR_OBJECT *o = NewVelquorObject(inst());
            // A session that can't start still raises the counter before it returns. Otherwise the
            // other threads would wait for it for ever.
            if (o == nullptr || ExecStatement(o, "login quorvane,tolvibe;") == 0) {
                results[i] = -2;
                ++ready;
                return;
            }
            ++ready;
            // Holds each thread until all are logged in, so the CREATE statements overlap as far
            // as possible.
            while (ready.load() < kSessions)
                std::this_thread::yield();
            results[i] = ExecStatement(o, kRace);
            FreeVelquorObject(o);
        });
    }
    for (std::thread &t : threads)
        t.join();
    ExpectOneWinner(results);
}

TEST_F(CreateRaceTest, ProcessesCreatingOneNameOneSucceeds)
{
    // The children wait on the pipe and start together when it is closed.
    int gate[2];
    // No byte is ever written to the pipe; closing its last write end is the signal.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kSessions; ++i) {
        // Each child gets a copy of the parent's session, already logged in, and needs no login of
        // its own.
        pid_t child = ::fork();
        ASSERT_NE(child, -1);
        // The child has to close its copy of the write end first. While any copy is open, read()
        // can't report the end of the pipe and the children would hang.
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) > 0) {
            }
            // _exit leaves without running the test framework's teardown or flushing output
            // buffers copied from the parent. 10 and 11 tell a win from a refusal and differ from
            // the usual exit codes 0 and 1.
            _exit(ExecStatement(obj(), kRace) == kTypeCreateTable ? 10 : 11);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int32_t> results;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // Turns the exit codes back into what ExecStatement returned. Another code becomes -1,
        // which ExpectOneWinner rejects.
        results.push_back(WEXITSTATUS(status) == 10 ? kTypeCreateTable : WEXITSTATUS(status) == 11 ? 0 : -1);
    }
    ExpectOneWinner(results);
}

// Key indexes are named <table>_<FIELD> and names meet without regard to
// case: table a's key b_c and table a_b's key c would share a_B_C. The second
// table is refused, and the first keeps its index and its key check; so is a
// RENAME or a new key of ALTER TABLE that would take another table's name.
TEST_F(CreateTableTest, AKeyIndexNameAnotherTableHoldsIsRefused)
{
    // The index is named a_B_C. The committed row with key 1 is used below to see whether the key
    // check still works.
    ASSERT_EQ(Run("create table a (b_c long primary key, v char(3));"), kTypeCreateTable) << Status();
    ASSERT_NE(Run("insert into a values (1, 'x');"), 0) << Status();
    ASSERT_NE(Run("commit;"), 0) << Status();

    EXPECT_EQ(Run("create table a_b (c long primary key, v char(3));"), 0);
    EXPECT_EQ(Status(), "The key index name 'a_b_C' of table 'a_b' is taken by table 'a'.");
    EXPECT_FALSE(Exists("table/a_b"));
    // A duplicate can be refused only if a's index is still intact, so this shows that the refused
    // CREATE did not overwrite or remove it.
    EXPECT_EQ(Run("insert into a values (1, 'd');"), 0);
    EXPECT_EQ(Status(), "Primary key value:'1' already exist in the table");
    EXPECT_NE(Run("insert into a values (2, 'n');"), 0) << Status();
    ASSERT_NE(Run("commit;"), 0) << Status();

    ASSERT_EQ(Run("create table a_x (y long primary key);"), kTypeCreateTable) << Status();
    // The rename would turn a's index name into a_X_Y, while key y of a_x already has a_x_Y.
    // Without regard to case the two are the same.
    EXPECT_EQ(Run("alter table a rename (b_c = x_y);"), 0);
    EXPECT_EQ(Status(), "The key index name 'a_X_Y' of table 'a' is taken by table 'a_x'.");
    ASSERT_EQ(Run("create table e (v char(3));"), kTypeCreateTable) << Status();
    ASSERT_EQ(Run("create table e_f (g long primary key);"), kTypeCreateTable) << Status();
    // Here e with f_g and e_f with g meet at e_F_G, this time through a field being added.
    EXPECT_EQ(Run("alter table e add (f_g long primary key);"), 0);
    EXPECT_EQ(Status(), "The key index name 'e_F_G' of table 'e' is taken by table 'e_f'.");
    // Key 2 was committed above, so after the refused RENAME the check must still find it.
    EXPECT_EQ(Run("insert into a values (2, 'd');"), 0);
    EXPECT_EQ(Status(), "Primary key value:'2' already exist in the table");
}

}  // namespace
