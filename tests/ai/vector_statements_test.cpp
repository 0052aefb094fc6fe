// VECTOR and VINSERT through the dispatcher on a started home: number lists,
// vectors in character and storage fields, the distance rule, the keys
// VINSERT stores under, the rights the session needs, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "ai/vector_statements.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"
#include "home_fixture.h"
#include "store/open_table.h"
#include "store/storage_field.h"
#include "store/table_object.h"

namespace {

// Runs statements through ExecStatement, which returns the statement's type on success and 0 on
// refusal, and compares the status text, the rows handed out and the stored bytes. The fixture
// logs in and builds docs, with vectors as text in a char field, and vecs, with vectors in a
// storage field that a row points to by key. Result rows reach CollectRow through the instance's
// row callback and gather in this global, which Rows empties before a query. Stored reads a key's
// bytes straight from the table, so a test can tell what was stored from what a query finds.
std::vector<std::string> g_rows;

// Strips spaces at both ends but leaves tabs and other blanks; a null text gives an empty string.
std::string Trimmed(const char *text)
{
    std::string v = text != nullptr ? text : "";
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    while (!v.empty() && v.front() == ' ')
        v.erase(v.begin());
    return v;
}

// "ID:DISTANCE" of each row handed out.
int CollectRow(VELQUOR_OBJECT *obj)
{
    // Both parts start empty for every row, so a result without one of the fields shows as a gap
    // beside the colon instead of a value from an earlier row.
    std::string id;
    std::string distance;
    for (recordinfo *item = obj->CurrentQuery->RecList; item != nullptr; item = item->next) {
        if (std::strcmp(item->name, "ID") == 0)
            id = Trimmed(item->value);
        else if (std::strcmp(item->name, "DISTANCE") == 0)
            distance = Trimmed(item->value);
    }
    g_rows.push_back(id + ":" + distance);
    return 1;
}

// Floats as a stored vector holds them: 4 little-endian bytes each.
std::string FloatBytes(const std::vector<float> &values)
{
    std::string bytes;
    for (float v : values) {
        uint32_t bits;
        // Copying the bits avoids reading a float through an integer pointer, and the shifts put
        // the low byte first on any host: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    return bytes;
}

TEST(ParseVectorNumbersTest, ReadsCommaSeparatedItems)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *text;
        std::vector<float> numbers;
    };
    // Empty items are skipped without leaving a 0, so the second list gives three numbers from
    // four items. A value beyond the float range becomes an infinity (1e39 is above about 3.4e38),
    // and one too small for a float becomes 0.
    const Case cases[] = {
        {"1,0", {1, 0}},
        {" \t1 , -2.5e1,,3.", {1, -25, 3}},
        // Blanks do not separate: the item is its first number.
        {"1 2 3", {1}},
        {"1 2, 3 4", {1, 3}},
        // An item that is no number reads as 0.
        {"a,1,-", {0, 1, 0}},
        {"0x10,inf,nan", {0, 0, 0}},
        {"1e39,-1e39,1e-50", {inf, -inf, 0}},
        {"", {}},
        {" , ,\t", {}},
    };
    for (const Case &c : cases) {
        float out[8] = {};
        uint32_t n = ParseVectorNumbers(c.text, out, 8);
        EXPECT_EQ(std::vector<float>(out, out + n), c.numbers) << c.text;
    }
    float out[2] = {};
    // The return value is the count written, not the count found: the third number is dropped and
    // the array is not overrun.
    EXPECT_EQ(ParseVectorNumbers("1,2,3", out, 2), 2u);
}

class VectorStatementsTest : public StartedHomeTest {
protected:
    // The base SetUp must come first, since the login and the tables need the started home. The
    // docs rows differ in dimension, direction and length, so a query shows which ones are passed
    // over; vecs starts empty and each test fills it.
    void SetUp() override
    {
        StartedHomeTest::SetUp();
        g_rows.clear();
        Ok("login quorvane,tolvibe;", STATEMENT_LOGIN);
        Ok("create table docs (id long primary key, emb char(40), kind char(2));", STATEMENT_CREATE_TABLE);
        const char *rows[][3] = {
            {"1", "1,0", "a"},   {"2", "0.9,0.1", "b"}, {"3", "0,1", "a"},   {"4", "1,0,0", "a"},
            {"5", "0,0", "a"},   {"6", "-1,0", "b"},    {"7", "", "a"},      {"8", "1 0", "a"},
        };
        for (const auto &r : rows)
            Ok(std::string("insert into docs (id, emb, kind) values (") + r[0] + ", '" + r[1] + "', '" + r[2] + "');",
               STATEMENT_INSERT);
        Ok("create table vecs (id long primary key, v storage, note char(10));", STATEMENT_CREATE_TABLE);
        inst()->row_callback = CollectRow;
    }
    // The callback is taken out before the base class ends the home, so nothing in that teardown
    // can hand a row to CollectRow.
    void TearDown() override
    {
        inst()->row_callback = nullptr;
        StartedHomeTest::TearDown();
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    // ASSERT_EQ returns from Ok alone, not from the test that called it, so a failed statement is
    // reported and the test goes on with the next one.
    void Ok(const std::string &text, int32_t type) { ASSERT_EQ(Run(text), type) << text << ": " << Status(); }
    // Uses EXPECT_EQ because ASSERT_EQ cannot stand in a function that returns a value. After a
    // failed query the list holds whatever rows were handed out before the failure.
    std::vector<std::string> Rows(const std::string &text)
    {
        g_rows.clear();
        EXPECT_EQ(Run(text), STATEMENT_VECTOR) << text << ": " << Status();
        return g_rows;
    }
    // The bytes stored under a key of the storage field v of vecs.
    std::string Stored(const std::string &key)
    {
        // The table name below is relative, so the working directory has to be the database's own
        // folder before the open.
        CwdChangeDir(home_.sub(Db("")).c_str());
        TABLEOBJECT *table = OpenTableFile(obj(), "table/vecs");
        EXPECT_NE(table, nullptr);
        // EXPECT_NE records the failure but does not leave the function, so the null table needs
        // this return of its own.
        if (table == nullptr)
            return "";
        char buffer[256];
        // A zero or negative result turns into an empty string below, so a key without a value and
        // a failed read look alike to the caller. The longest vector read back here has three
        // floats, 12 bytes of the 256.
        int32_t got = ReadStorageValue(table, "v", key.c_str(), 0, sizeof buffer, buffer, 0);
        CloseDf(table);
        return std::string(buffer, got > 0 ? got : 0);
    }
    // Puts raw bytes under a key without VINSERT, which builds its bytes from a number list and so
    // could not store a stray byte. The file is overwritten on each call.
    void Upload(const std::string &key, const std::string &bytes)
    {
        home_.write(Db("blob/up.bin"), bytes);
        Ok("upload binary to table vecs fieldname = v value = " + key + " filename = up.bin;", STATEMENT_WRITESTORAGE);
    }
};

TEST_F(VectorStatementsTest, ListsTheRowsWithinTheDistance)
{
    struct Case {
        const char *where;
        std::vector<std::string> rows;
    };
    // The distance is 1 minus the cosine of the angle. For '1,0' against '0.9,0.1' that is 1 - 0.9
    // / sqrt(0.82), or 0.0061; a right angle gives 1 and the opposite direction 2. The limit is
    // inclusive: maxdistance=1 lets row 3 through at 1.0000, and maxdistance=0 an exact match.
    const Case cases[] = {
        // 0.35 by default; rows of another dimension, zero and blank vectors
        // are passed over; "1 0" is the one number 1.
        {"query='1,0'", {"1:0.0000", "2:0.0061"}},
        {"query = '1,0' and maxdistance = 1", {"1:0.0000", "2:0.0061", "3:1.0000"}},
        {"maxdistance=2 AND query='1,0'", {"1:0.0000", "2:0.0061", "3:1.0000", "6:2.0000"}},
        // Without AND the rest of the condition is not read.
        {"query='1,0' maxdistance=1", {"1:0.0000", "2:0.0061"}},
        // The later item wins.
        {"query='0,1' and maxdistance=0 and query='1,0' and maxdistance=0.01", {"1:0.0000", "2:0.0061"}},
        {"query='1,0' and maxdistance=2 and kind='a'", {"1:0.0000", "3:1.0000"}},
        {"kind = 'b' and query='1,0' and maxdistance=2 and id > 2", {"6:2.0000"}},
        {"query='1'", {"8:0.0000"}},
        {"query='1,0,0' and maxdistance=0", {"4:0.0000"}},
        // A zero query compares with nothing.
        {"query='0,0' and maxdistance=2", {}},
        {"query='x'", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Rows(std::string("vector emb from docs where ") + c.where + ";"), c.rows) << c.where;
    // Field and table names match in either case, and the status and ResultRowCount both count the
    // rows handed out, not the eight in the table.
    Rows("vector EMB from DOCS where query='1,0';");
    EXPECT_EQ(Status(), "2 Records retrieved");
    EXPECT_EQ(obj()->ResultRowCount, 2);
}

TEST_F(VectorStatementsTest, InsertsVectorsUnderTheirKeys)
{
    Ok("vinsert v into vecs values '0.5,0.25' key 'k1', id = 1, note = 'first';", STATEMENT_INSERT);
    EXPECT_EQ(Status(), "1 vector (2 dims) inserted; key 'k1'");
    // 0.5 and 0.25 are exact in binary, so the bytes can be compared without a tolerance.
    EXPECT_EQ(Stored("k1"), FloatBytes({0.5f, 0.25f}));
    EXPECT_EQ(obj()->LastInsertRecNo, 1);
    // '2,1' points the same way as the stored 0.5,0.25, and length does not count in the distance,
    // so the row is at 0 even under this tight limit.
    EXPECT_EQ(Rows("vector v from vecs where query='2,1' and maxdistance=0.0001;"), (std::vector<std::string>{"1:0.0000"}));

    // The same key again: the second vector replaces the first, both rows
    // point to it.
    Ok("vinsert v into vecs values '0,3' key 'k1', id = 2;", STATEMENT_INSERT);
    EXPECT_EQ(Stored("k1"), FloatBytes({0.0f, 3.0f}));
    EXPECT_EQ(Rows("vector v from vecs where query='0,1' and maxdistance=0.0001;"),
              (std::vector<std::string>{"1:0.0000", "2:0.0000"}));

    // Without KEY: V, the record count + 1, '_', the seconds.
    const long before = static_cast<long>(std::time(nullptr));
    // The clock is read before and after the statement, since the second may change while it runs;
    // the number in the key must lie between the two. Two rows exist by now, so the key begins
    // with V3.
    Ok("vinsert v into vecs values '1,2,3', id = 3;", STATEMENT_INSERT);
    const long after = static_cast<long>(std::time(nullptr));
    std::smatch m;
    // The match results point into this string, so it must be a named variable that outlives them,
    // not a temporary.
    const std::string status = Status();
    // Has to end the test when the pattern fails, because the lines below read the captured
    // groups.
    ASSERT_TRUE(std::regex_match(status, m, std::regex("1 vector \\(3 dims\\) inserted; key '(V3_([0-9]+))'")))
        << status;
    EXPECT_GE(std::stol(m[2]), before);
    EXPECT_LE(std::stol(m[2]), after);
    EXPECT_EQ(Stored(m[1]), FloatBytes({1, 2, 3}));
    // The default limit is enough here: the other rows hold two numbers and are passed over for
    // their dimension.
    EXPECT_EQ(Rows("vector v from vecs where query='1,2,3';"), (std::vector<std::string>{"3:0.0000"}));

    // The row holds at most 220 characters of a key, blanks trimmed: the
    // vector is stored under what the row holds.
    const std::string long_key(230, 'k');
    Ok("vinsert v into vecs values '5,5' key ' " + long_key + " ', id = 4;", STATEMENT_INSERT);
    EXPECT_EQ(Status(), "1 vector (2 dims) inserted; key '" + long_key.substr(0, 220) + "'");
    // Finding row 4 shows that the shortened key in the row leads to the vector. The tight limit
    // keeps out rows 1 and 2, whose vector 0,3 is 0.2929 away from this direction.
    EXPECT_EQ(Rows("vector v from vecs where query='1,1' and maxdistance=0.0001;"), (std::vector<std::string>{"4:0.0000"}));
}

TEST_F(VectorStatementsTest, StoredVectorsAreReadAsWholeFloats)
{
    // Two floats and a stray byte; a NaN, which no distance lets through; a
    // key without a stored value.
    Upload("odd", FloatBytes({1, 0}) + "x");
    Upload("nan", FloatBytes({std::nanf(""), 1}));
    // A plain INSERT sets just the key in the storage field. It accepts 'none' below although
    // nothing is stored under it.
    Ok("insert into vecs (id, v) values (1, 'odd');", STATEMENT_INSERT);
    Ok("insert into vecs (id, v) values (2, 'nan');", STATEMENT_INSERT);
    Ok("insert into vecs (id, v) values (3, 'none');", STATEMENT_INSERT);
    Ok("vinsert v into vecs values '0,1' key 'up', id = 4;", STATEMENT_INSERT);
    // maxdistance=2 is the widest a cosine distance can be, so rows 2 and 3 are missing for their
    // vectors and not for the limit. Row 1 is read from nine bytes as 1,0, the ninth left out;
    // both it and 0,1 lie 1 - 1 / sqrt(2) = 0.2929 from 1,1.
    EXPECT_EQ(Rows("vector v from vecs where query='1,1' and maxdistance=2;"),
              (std::vector<std::string>{"1:0.2929", "4:0.2929"}));
}

TEST_F(VectorStatementsTest, TheSessionNeedsTheRightsOfSelectAndInsert)
{
    Ok("vinsert v into vecs values '1,0' key 'a', id = 1;", STATEMENT_INSERT);
    Ok("add user olga,olgapw12,o;", STATEMENT_ADD_USER);
    Ok("commit;", STATEMENT_COMMIT);
    Ok("login olga,olgapw12;", STATEMENT_LOGIN);
    EXPECT_EQ(Rows("vector v from vecs where query='1,0';"), (std::vector<std::string>{"1:0.0000"}));
    // Another user's table takes her rows: only the rights table withdraws
    // writing. Reading follows the table's read flags.
    Ok("vinsert v into vecs values '1,0' key 'b', id = 2;", STATEMENT_INSERT);
    // The rights are changed under the first login and tried under the second, so each step needs
    // a change of session around it.
    Ok("login quorvane,tolvibe;", STATEMENT_LOGIN);
    Ok("set table permission vecs (allread = n);", STATEMENT_SET);
    Ok("login olga,olgapw12;", STATEMENT_LOGIN);
    EXPECT_EQ(Run("vector v from vecs where query='1,0';"), 0);
    EXPECT_EQ(Status(), "Authorization failure.");

    Ok("login quorvane,tolvibe;", STATEMENT_LOGIN);
    Ok("revoke insert into vecs from olga;", STATEMENT_REVOKE);
    Ok("login olga,olgapw12;", STATEMENT_LOGIN);
    EXPECT_EQ(Run("vinsert v into vecs values '1,0' key 'c', id = 3;"), 0);
    EXPECT_EQ(Status(), "Insert permision denied");
    // The right is checked before the vector is stored, so the refused statement leaves no bytes
    // under its key.
    EXPECT_EQ(Stored("c"), "");
}

TEST_F(VectorStatementsTest, Refusals)
{
    // One digit and 258 blanks make 259 characters, the longest list taken; one more blank makes
    // 260. Both hold the single number 1, so the length alone decides.
    const std::string list259 = std::string("1").append(258, ' ');
    const std::string list260 = list259 + " ";
    struct Case {
        std::string sql;
        std::string message;
    };
    // Most cases break one thing in an otherwise usable statement, so the message names the check
    // that stopped it. The last one passes the checks on the list and the key and fails at the
    // extra field, which is why its key 'z' is looked up after the loop.
    const Case cases[] = {
        {"vector emb docs where query='1';", "VECTOR: missing FROM"},
        {"vector emb from docs query='1';", "VECTOR: missing WHERE"},
        {"vector nope from docs where query='1';", "VECTOR: field 'nope' not found"},
        {"vector id from docs where query='1';", "VECTOR: field 'id' is not a storage type"},
        {"vector emb from nosuch where query='1';", "Table 'nosuch' not found"},
        {"vector emb from docs where kind='a';", "VECTOR: WHERE must include query=<numbers>"},
        {"vector emb from docs where query '1';", "VECTOR: expected '=' after query"},
        {"vector emb from docs where query=1;", "VECTOR: query=... must be a quoted list of numbers"},
        {"vector emb from docs where query='1' and maxdistance 1;", "VECTOR: expected '=' after maxdistance"},
        {"vector emb from docs where query='1' and maxdistance='1';", "VECTOR: maxdistance=... must be a number"},
        {"vector emb from docs where query=', ,';", "VECTOR: query=... contained no numbers"},
        {"vector emb from docs where query='" + list260 + "';",
         "VECTOR: query=... is longer than 259 characters"},
        {"vinsert v vecs values '1';", "VINSERT: missing INTO"},
        {"vinsert v into vecs '1';", "VINSERT: missing VALUES"},
        {"vinsert v into vecs values 1;", "VINSERT: VALUES must be a quoted list of numbers"},
        {"vinsert v into vecs values '1' key k;", "VINSERT: KEY must be a quoted label"},
        {"vinsert v into vecs values '1' key '  ';", "VINSERT: KEY must be a quoted label"},
        {"vinsert v into vecs values '1', 5 = 3;", "VINSERT: expected a field name after ','"},
        {"vinsert v into vecs values '1', id 3;", "VINSERT: expected '=' in field assignment"},
        {"vinsert v into vecs values '1', id = x;", "VINSERT: field value must be a string or number"},
        {"vinsert v into vecs values ',,';", "VINSERT: VALUES contained no numbers"},
        {"vinsert v into vecs values '" + list260 + "';", "VINSERT: VALUES is longer than 259 characters"},
        {"vinsert v into nosuch values '1';", "VINSERT: table 'nosuch' not found"},
        {"vinsert nope into vecs values '1';", "VINSERT: field 'nope' not found"},
        {"vinsert emb into docs values '1';",
         "VINSERT: field 'emb' is not a STORAGE ('S') field; use a plain INSERT for a CHAR/text vector"},
        {"vinsert v into vecs values '1' key 'z', nope = 1;", "VINSERT: field 'nope' not found in table 'vecs'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.sql), 0) << c.sql;
        EXPECT_EQ(Status(), c.message) << c.sql;
    }
    // SetUp emptied the list and the loop calls Run, not Rows, so a row handed out by any refused
    // statement would still be here.
    EXPECT_TRUE(g_rows.empty());
    // A failed assignment comes after the vector was stored: it stays, no
    // row was added.
    EXPECT_EQ(Stored("z"), FloatBytes({1}));
    // A query goes through the rows of the table, not the stored values, so the vector kept under
    // 'z' is not found without a row that points to it.
    EXPECT_EQ(Rows("vector v from vecs where query='1' and maxdistance=2;"), std::vector<std::string>{});
    // The longest list that fits is taken.
    Ok("vinsert v into vecs values '" + list259 + "' key 'w', id = 1;", STATEMENT_INSERT);
    // The 259-character list is accepted in the query as well as in VALUES, and both read as the
    // vector 1, hence the distance of 0.
    EXPECT_EQ(Rows("vector v from vecs where query='" + list259 + "';"), (std::vector<std::string>{"1:0.0000"}));
}

} // namespace
