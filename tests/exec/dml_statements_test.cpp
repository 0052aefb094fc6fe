// INSERT, UPDATE, DELETE and UNDELETE run as statements on a logged-in
// session: the field rules with their exact messages, primary keys that stay
// unique through every kind of change, and the ROWID clause's grammar.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pending_files.h"
#include "../support/instance_helpers.h"
#include "select_fixture.h"
#include "catalog/systable_rows.h"
#include "security/lock_table.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/table_file.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr int32_t kTypeUpdate = 2;
constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeDelete = 11;
constexpr int32_t kTypeUndelete = 15;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

class DmlTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    void Create(const std::string &text) { ASSERT_NE(Exec(text), 0) << text << ": " << Status(); }

    // Writers beside the test's own session: bert, another user, and another
    // session of quorvane (on a second instance, freed by the caller).
    struct OtherWriters {
        VELQUOR_OBJECT *bert = nullptr;
        VELQUOR_OBJECT *own = nullptr;
        UserSlot *second = nullptr;
    };
    OtherWriters MakeOtherWriters()
    {
        OtherWriters w;
        AddUser("bert", "bertpw1", "O");
        w.bert = NewObject();
        EXPECT_NE(Exec(w.bert, "login bert,bertpw1;"), 0) << Status(w.bert);
        w.own = OtherInstanceSession(&w.second);
        return w;
    }

    // The values of the statement's one-row result, joined by '|'.
    std::string ResultRow()
    {
        Rows rows = Result();
        if (rows.size() != 1)
            return "rows: " + std::to_string(rows.size());
        std::string joined;
        for (const std::string &v : rows[0])
            joined += (joined.empty() ? "" : "|") + v;
        return joined;
    }

    // The numbers of the records marked deleted, joined by ','.
    std::string DeletedRecords(const std::string &name)
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        EXPECT_NE(t, nullptr);
        std::string out;
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n)
            if (t->GoToEx(n) != nullptr && t->record_buffer[0] == kRecordDeleted)
                out.append(out.empty() ? "" : ",").append(std::to_string(n));
        if (t != nullptr)
            CloseDf(t);
        return out;
    }

    int32_t HeaderDeletedCount(const std::string &name)
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        EXPECT_NE(t, nullptr);
        int32_t count = t != nullptr ? t->DeletedCount() : -1;
        if (t != nullptr)
            CloseDf(t);
        return count;
    }

    // Every record's raw image, state byte first.
    std::vector<std::string> Images(const std::string &name)
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        EXPECT_NE(t, nullptr);
        std::vector<std::string> out;
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            char *image = GetAbsRecordNoTranslation(t, n);
            out.emplace_back(image != nullptr ? std::string(image, static_cast<size_t>(t->RecordLength())) : "?");
        }
        if (t != nullptr)
            CloseDf(t);
        return out;
    }

    // The journal files that hold something pending (a session keeps its
    // journals, emptied, from one transaction to the next).
    int JournalFiles()
    {
        int count = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path()))
            count += entry.path().extension() == ".trn" && TransactionFilePending(entry.path()) ? 1 : 0;
        return count;
    }
};

TEST_F(DmlTest, InsertAppliesEveryFieldRule)
{
    Create("create table r (id long primary key, n char(5) not null default abc, d date, q time, x number(6,2), "
           "k int auto_increment initial 100, e enum('red','green') default red, f number(8) formula 'x*2');");
    const struct {
        const char *text;
        const char *outcome;  // the new row, or the failure's message
    } cases[] = {
        {"insert into r values (1, 'aa', '02-29-24', '12:30:15:50', 12.345, 0, 'green', 0);",
         "1|aa|00240229|12301550|12.34|101|green|0"},
        {"insert into r (id, n) values (2, 'bb');", "2|bb||||102|red|0"},
        {"insert into r (id n x) values (3, 'cc', 5);", "3|cc|||5|103|red|10"},
        {"insert into r (id, n, k) values (4, 'k', 999);", "4|k||||104|red|0"},
        {"insert into r (id, n, x) values (5, 'y', 99.999);", "5|y|||99.99|105|red|199"},
        {"insert into r (id, n) VaLuEs (6, 'x');", "6|x||||106|red|0"},
        {"insert into r (id, n) values (2, 'dup');", "Primary key value:'2' already exist in the table"},
        {"insert into r (id, n, n) values (7, 'x', 'y');", "Duplicate field name 'n'"},
        {"insert into r (id, zz) values (7, 'x');", "Field  'zz' not found in the table"},
        {"insert into r (n) values ('x');", "Field 'ID'  is a NOT NULL field. It must have a value."},
        {"insert into r (id) values (7);", "Field 'N'  is a NOT NULL field. It must have a value."},
        {"insert into r values (7, 'a');", "Incorrect number of field values are inserted.!!!"},
        {"insert into r (id, n) values (7, '');", "Field 'N' is defined to be NOT NULL"},
        {"insert into r (id, n) values (NULL, 'a');", "Field 'ID' is defined to be NOT NULL"},
        {"insert into r (id, n, x) values (7, 'a', 12345.5);", "Field:'X': Number '12345.5' does not fit the field width 6."},
        {"insert into r (id, n, d) values (7, 'a', '20230229');", "Field:'D': Character to number conversion error."},
        {"insert into r (id, n, q) values (7, 'a', '24:00:00:00');", "Field:'Q': Character to number conversion error."},
        {"insert into r (id, n, e) values (7, 'a', 'blue');", "Enum value 'blue' does not exist for field 'E'"},
        {"insert into r (id, n) values (7, 5);", "Field:'N': Numeric to character conversion error."},
        {"insert into r (id, n) valuez (7, 'x');", "Missing Keyword 'VALUES'."},
        {"insert into r (id, n) values (7, 'x';", "Missing ')'."},
        {"insert into r (id, n) values (-'a', 'x');", "A '-' sign must be followed by a number around column '31'."},
        {"insert into nosuch values (1);", "Table 'nosuch' not found!!!"},
        {"insert into qvgaccss values (1);", "Name 'qvgaccss' is used by the system. Select another name."},
        {"insert into '../r' values (1);", "Invalid table name '../r'."},
        {"insert into r@elsewhere values (8, 'h');", "Table 'r@elsewhere' is on another host and cannot be changed here."},
    };
    for (const auto &c : cases) {
        int32_t type = Exec(c.text);
        std::string got = type == kTypeInsert ? ResultRow() : Status();
        EXPECT_EQ(got, c.outcome) << c.text;
        if (type == kTypeInsert) {
            EXPECT_EQ(Status(), "Record insertion successful.") << c.text;
        }
    }
    // Only the accepted rows are in the table, each with its record number.
    EXPECT_EQ(Select("select id from r;"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}));
    ASSERT_EQ(Exec("insert into r (id, n) values (7, 'z');"), kTypeInsert);
    EXPECT_EQ(obj_->LastInsertRecNo, 7);
    EXPECT_EQ(obj_->LastAutoIncValue, 107);
}

// A value written as one literal and a value computed from several parts
// are taken alike, whatever came before them in the list.
TEST_F(DmlTest, InsertTakesLiteralsAndExpressionsInAnyMix)
{
    Create("create table m (id long primary key, n char(8), x number(6,2));");
    const struct {
        const char *text;
        const char *row;
    } cases[] = {
        {"insert into m values (1+7, 'a', 5);", "8|a|5"},
        {"insert into m values (9, 'b', 2*3.333);", "9|b|6.66"},
        {"insert into m values (10, 'c,d)', 1);", "10|c,d)|1"},
        {"insert into m values (11 , 'e' , 3 * 2 );", "11|e|6.00"},
        {"insert into m values (12\t, 'f'\t,\t7.5 );", "12|f|7.5"},
        {"insert into m values (13, 'g', 1.239);", "13|g|1.23"},
        {"insert into m values (14, ('h'), (2));", "14|h|2"},
        {"insert into m (x, n, id) values (4.5, 'i', 15);", "15|i|4.5"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Exec(c.text), kTypeInsert) << c.text << ": " << Status();
        EXPECT_EQ(ResultRow(), c.row) << c.text;
    }
    EXPECT_EQ(Select("select id, n, x from m where id = 8;"), (Rows{{"8", "a", "5"}}));
    EXPECT_EQ(Select("select id, n, x from m where id = 10;"), (Rows{{"10", "c,d)", "1"}}));
}

TEST_F(DmlTest, PrimaryKeysStayUniqueThroughEveryChange)
{
    Create("create table k (id long primary key, v char(3));");
    const struct {
        const char *text;
        int32_t type;        // 0: refused
        const char *status;
    } steps[] = {
        {"insert into k values (1, 'a');", kTypeInsert, "Record insertion successful."},
        {"insert into k values (2, 'b');", kTypeInsert, "Record insertion successful."},
        {"insert into k values (3, 'c');", kTypeInsert, "Record insertion successful."},
        {"insert into k values (2, 'x');", 0, "Primary key value:'2' already exist in the table"},
        {"update k set id = 3 where id = 1;", 0, "Primary key value:'3' already exist in the table"},
        // A key given its own value again is no duplicate.
        {"update k set id = 1 where id = 1;", kTypeUpdate, "1 records updated."},
        {"update k set id = 9 where id = 1;", kTypeUpdate, "1 records updated."},
        {"insert into k values (9, 'x');", 0, "Primary key value:'9' already exist in the table"},
        {"insert into k values (1, 'a2');", kTypeInsert, "Record insertion successful."},
        {"delete from k where id = 2;", kTypeDelete, "1 records deleted."},
        {"insert into k values (2, 'b2');", kTypeInsert, "Record insertion successful."},
        // The deleted record cannot come back while another holds its key.
        {"undelete from k rowid = 2;", 0, "Undelete error"},
        {"update k set id = 2 where v = 'c';", 0, "Primary key value:'2' already exist in the table"},
        {"update k set id = 7;", 0, "Primary key value:'7' already exist in the table"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(Exec(s.text), s.type) << s.text << ": " << Status();
        EXPECT_EQ(Status(), s.status) << s.text;
    }
    // The last UPDATE, refused at the second record, changed none.
    EXPECT_EQ(Select("select id, v from k;"), (Rows{{"9", "a"}, {"3", "c"}, {"1", "a2"}, {"2", "b2"}}));

    // An auto-increment key moves on past a key set by hand.
    Create("create table a (k int primary key auto_increment initial 0, v char(2));");
    ASSERT_EQ(Exec("insert into a (v) values ('x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("update a set k = 2 where k = 1;"), kTypeUpdate) << Status();
    ASSERT_EQ(Exec("insert into a (v) values ('y');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into a (v) values ('z');"), kTypeInsert) << Status();
    EXPECT_EQ(Select("select k, v from a;"), (Rows{{"2", "x"}, {"3", "y"}, {"4", "z"}}));
}

// The records a WHERE of column-op-constant tests picks for a change are the
// ones a SELECT with the same WHERE returns: numbers and texts (without
// regard to case), a field that ends the record, blanks, deleted records
// passed by (UNDELETE takes them back), and a test beside one that
// reads the loaded record.
TEST_F(DmlTest, ChangesPickTheRecordsTheirWhereSelects)
{
    Create("create table w (name char(6), m number(5), n number(3));");
    const char *rows[] = {"'ann', 0, 1", "'Bob', 0, 5", "'bob', 0, 12", "'', 0, 7", "'cy', 0, 0", "'dee', 0, 120",
                          "'Ann', 0, 5"};
    for (const char *values : rows)
        ASSERT_EQ(Exec(std::string("insert into w values (") + values + ");"), kTypeInsert) << Status();
    ASSERT_NE(Exec("delete from w where n = 0;"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const char *wheres[] = {"n < 6",        "n >= 12",  "5 = n",           "name = 'BOB'", "name <> 'ann'",
                            "name = ''",    "n > 4 and name <= 'b'", "n < 100 and n + 0 > 4", "name > 'a' and n <> 5"};
    for (const char *where : wheres) {
        SCOPED_TRACE(where);
        const Rows picked = Select(std::string("select name, n from w where ") + where + ";");
        ASSERT_EQ(Exec(std::string("update w set m = m + 1 where ") + where + ";"), kTypeUpdate) << Status();
        EXPECT_EQ(Status(), std::to_string(picked.size()) + " records updated.");
        EXPECT_EQ(Select("select name, n from w where m = 1;"), picked);
        ASSERT_NE(Exec("rollback;"), 0) << Status();
        ASSERT_EQ(Exec(std::string("delete from w where ") + where + ";"), kTypeDelete) << Status();
        EXPECT_EQ(Status(), std::to_string(picked.size()) + " records deleted.");
        ASSERT_NE(Exec("rollback;"), 0) << Status();
    }
    ASSERT_EQ(Exec("undelete from w where n < 6;"), kTypeUndelete) << Status();
    EXPECT_EQ(Status(), "4 records undeleted.");  // the live ones counted too
    EXPECT_EQ(Select("select name from w where n = 0;"), (Rows{{"cy"}}));
}

TEST_F(DmlTest, RowIdClausesChooseTheRecords)
{
    Create("create table g (a number(2));");
    for (int i = 1; i <= 6; ++i)
        ASSERT_EQ(Exec("insert into g values (" + std::to_string(i) + ");"), kTypeInsert) << Status();
    const struct {
        const char *clause;
        const char *deleted;  // record numbers, or the message of a refused clause
    } cases[] = {
        {"rowid = 3", "3"},
        {"rowid = 0", ""},
        {"rowid = 4.9", "4"},
        {"rowid = 99", ""},
        {"rowid in (3, 3, 5)", "3,5"},
        {"rowid not in (1, 2)", "3,4,5,6"},
        {"rowid between 2 and 4", "2,3,4"},
        {"rowid between 5 and 2", ""},
        {"rowid not between 5 and 2", "1,2,3,4,5,6"},
        {"rowid not between 2 and 5", "1,6"},
        {"rowid within (2..5)", "2,3,4,5"},
        {"rowid within (2.. 5)", "2,3,4,5"},
        {"rowid not within (2..5)", "1,6"},
        {"rowid = 2 where a = 2", "2"},
        {"rowid = 2 where a = 3", ""},
        {"where a > 4", "5,6"},
        {"rowid within (2.5)", "!Missing '.'"},
        {"rowid within (2..5.5)", "!Invalid rowid"},
        {"rowid within 2..5", "!Unexpected symbol: 'within' around column '26'"},
        {"rowid in (1", "!Missing ')'"},
        {"rowid in 1", "!Missing '('"},
        {"rowid between 1 4", "!Missing 'AND' "},
        {"rowid = x", "!Missing record number"},
        {"rowid in (1, x)", "!Missing record number"},
    };
    for (const auto &c : cases) {
        std::string text = std::string("delete from g ") + c.clause + ";";
        int32_t type = Exec(text);
        if (c.deleted[0] == '!') {
            EXPECT_EQ(type, 0) << text;
            EXPECT_EQ(std::string("!").append(Status()), c.deleted) << text;
            EXPECT_EQ(DeletedRecords("g"), "") << text;
            continue;
        }
        EXPECT_EQ(type, kTypeDelete) << text << ": " << Status();
        std::string deleted = DeletedRecords("g");
        EXPECT_EQ(deleted, c.deleted) << text;
        size_t count = deleted.empty() ? 0 : std::count(deleted.begin(), deleted.end(), ',') + 1;
        EXPECT_EQ(Status(), std::to_string(count) + " records deleted.") << text;
        ASSERT_EQ(Exec("undelete from g;"), kTypeUndelete) << Status();
        EXPECT_EQ(DeletedRecords("g"), "") << text;
    }
    // UNDELETE counts a live record it visits and leaves it, and the header's
    // deleted count, as it is.
    ASSERT_EQ(Exec("delete from g rowid in (2, 3);"), kTypeDelete) << Status();
    ASSERT_EQ(Exec("undelete from g rowid = 1;"), kTypeUndelete) << Status();
    EXPECT_EQ(Status(), "1 records undeleted.");
    EXPECT_EQ(DeletedRecords("g"), "2,3");
    EXPECT_EQ(HeaderDeletedCount("g"), 2);
}

TEST_F(DmlTest, UpdateComputesChecksAndKeepsFormulas)
{
    Create("create table u (id long primary key, n char(6), x number(6,2), d date, f number(8) formula 'x*2');");
    ASSERT_EQ(Exec("insert into u (id, n, x) values (1, 'a', 1);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into u (id, n, x) values (2, 'b', 2);"), kTypeInsert) << Status();
    const struct {
        const char *text;
        const char *status;
    } steps[] = {
        // Formulas follow, also without a WHERE condition.
        {"update u set x = x + 0.5;", "2 records updated."},
        {"update u set n = id;", "2 records updated."},
        {"update u set (d = '12-31-2024') where id = 2;", "1 records updated."},
        {"update u set d = '13-01-2024';", "Field:'D': Character to number conversion error."},
        {"update u set x = x * 100000;", "Field:'X': Number '150000.00' does not fit the field width 6."},
        {"update u set n = 1234567;", "Field:'N': Number '1234567' does not fit the field width 6."},
        {"update u set nosuch = 1;", "Field 'nosuch' not found!!"},
        {"update u set x 1;", "'=' Expected."},
        {"update u x = 1;", "Missing keyword: 'SET'"},
        {"update systable set tablename = 'x';", "Name 'systable' is used by the system. Select another name."},
        {"update u@elsewhere set x = 1;", "Table 'u@elsewhere' is on another host and cannot be changed here."},
    };
    for (const auto &s : steps) {
        Exec(s.text);
        EXPECT_EQ(Status(), s.status) << s.text;
    }
    EXPECT_EQ(Select("select id, n, x, d, f from u;"),
              (Rows{{"1", "1", "1.50", "", "3"}, {"2", "2", "2.50", "20241231", "5"}}));

    // SET ALL gives every field the value; SET a = b, b = a reads the record
    // as it was before the statement changed it.
    Create("create table w (a number(4), b number(4), c char(3));");
    ASSERT_EQ(Exec("insert into w values (1, 2, 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("update w set a = b, b = a;"), kTypeUpdate) << Status();
    EXPECT_EQ(Select("select a, b, c from w;"), (Rows{{"2", "1", "x"}}));
    ASSERT_EQ(Exec("update w set all = 7;"), kTypeUpdate) << Status();
    EXPECT_EQ(Select("select a, b, c from w;"), (Rows{{"7", "7", "7"}}));
}

// Random runs of changes: ROLLBACK gives every record its image from before
// the run back and takes the appended ones away, keys included; COMMIT keeps
// a run and leaves no journal behind.
TEST_F(DmlTest, RollbackRestoresEveryImageAndCommitKeepsTheChanges)
{
    Create("create table p (id long primary key, v char(4), x number(4));");
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(Exec("insert into p values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', 0);"),
                  kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    const std::vector<std::string> snapshot = Images("p");

    std::mt19937 random(20261213);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto random_change = [&]() {
        std::string k = std::to_string(pick(1, 12));
        switch (pick(0, 4)) {
        case 0:
            return "insert into p values (" + k + ", 'n" + k + "', " + std::to_string(pick(0, 99)) + ");";
        case 1:
            return "update p set x = x + " + std::to_string(pick(1, 9)) + ", v = 'u' where id = " + k + ";";
        case 2:
            return "update p set id = " + k + " where id = " + std::to_string(pick(1, 12)) + ";";
        case 3:
            return "delete from p where id = " + k + ";";
        default:
            return "undelete from p rowid = " + std::to_string(pick(1, 12)) + ";";
        }
    };
    for (int round = 0; round < 6; ++round) {
        std::vector<std::string> done;
        for (int i = 0; i < 25; ++i) {
            done.push_back(random_change());
            Exec(done.back());
        }
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
        std::vector<std::string> now = Images("p");
        ASSERT_GE(now.size(), snapshot.size());
        for (size_t n = 0; n < now.size(); ++n) {
            if (n < snapshot.size())
                EXPECT_EQ(now[n], snapshot[n]) << "record " << n + 1 << " after round " << round;
            else
                EXPECT_EQ(now[n][0], kRecordRemoved) << "record " << n + 1 << " after round " << round;
        }
        EXPECT_EQ(JournalFiles(), 0);
        // The keys are the snapshot's again: its own are taken, no other is.
        for (int k = 1; k <= 5; ++k) {
            std::string key = std::to_string(k);
            EXPECT_EQ(Exec("insert into p values (" + key + ", 'dup', 0);"), 0) << "round " << round;
            EXPECT_EQ(Status(), "Primary key value:'" + key + "' already exist in the table");
        }
        EXPECT_EQ(Exec("update p set id = 12 where id = 4;"), kTypeUpdate) << Status();
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    }

    for (int i = 0; i < 25; ++i)
        Exec(random_change());
    const std::vector<std::string> changed = Images("p");
    EXPECT_GT(JournalFiles(), 0);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(JournalFiles(), 0);
    EXPECT_EQ(Images("p"), changed);
    Exec("rollback;");
    EXPECT_EQ(Images("p"), changed);
}

// DELETE over many records, whatever its condition reads: each record's
// image is journalled before its mark, so ROLLBACK brings every one back and
// the header's deleted count with them. A condition that reads only the
// target lets the statement hold the journal throughout; one that reads
// another table does not, and both must end alike.
TEST_F(DmlTest, DeletesOfManyRecordsRollBackWhateverTheConditionReads)
{
    Create("create table p (id long primary key, v char(4), x number(4));");
    Create("create table q (id long, y number(4));");
    for (int i = 1; i <= 60; ++i)
        ASSERT_EQ(Exec("insert into p values (" + std::to_string(i) + ", 'v', " + std::to_string(i % 10) + ");"),
                  kTypeInsert) << Status();
    for (int i = 5; i <= 60; i += 5)
        ASSERT_EQ(Exec("insert into q values (" + std::to_string(i) + ", 1);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("delete from p where id = 7;"), kTypeDelete) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    const std::vector<std::string> snapshot = Images("p");
    const int32_t deleted = HeaderDeletedCount("p");

    struct Case {
        const char *statement;
        const char *status;
    };
    const Case cases[] = {
        {"delete from p where x > 4;", "29 records deleted."},
        {"delete from p rowid between 10 and 29;", "20 records deleted."},
        {"delete from p where x > (select min(y) from q);", "47 records deleted."},
        {"delete from p;", "59 records deleted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_EQ(Exec(c.statement), kTypeDelete) << Status();
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(Exec("undelete from p where x = 9;"), kTypeUndelete) << Status();
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
        EXPECT_EQ(Images("p"), snapshot);
        EXPECT_EQ(HeaderDeletedCount("p"), deleted);
        EXPECT_EQ(JournalFiles(), 0);
    }
}

// UPDATE, DELETE and UNDELETE over more records than one run of journal
// rows and one read window: every record is changed exactly once, and a
// statement that fails part-way (a new or recalled key is taken) changes
// none of them, and leaves ROLLBACK nothing of it to undo.
TEST_F(DmlTest, LongDeletesAndAFailedUndeleteChangeExactlyTheirRecords)
{
    Create("create table u (id long primary key, w char(200));");
    constexpr int kRecords = 1300;
    for (int i = 1; i <= kRecords; ++i)
        ASSERT_EQ(Exec("insert into u values (" + std::to_string(i) + ", 'w" + std::to_string(i) + "');"),
                  kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    auto range = [](int first, int last) {
        std::string out;
        for (int n = first; n <= last; ++n)
            out.append(out.empty() ? "" : ",").append(std::to_string(n));
        return out;
    };

    // An UPDATE that meets a taken key part-way: the records before it are
    // written back at once.
    const std::vector<std::string> committed = Images("u");
    EXPECT_EQ(Exec("update u set id = 1700 - id where id > 350;"), 0);
    EXPECT_EQ(Status(), "Primary key value:'1300' already exist in the table");
    EXPECT_EQ(Select("select id from u where id > 1300;").size(), 0u);
    EXPECT_EQ(Images("u"), committed);
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Images("u"), committed);

    ASSERT_EQ(Exec("delete from u where id > 100;"), kTypeDelete) << Status();
    EXPECT_EQ(Status(), "1200 records deleted.");
    EXPECT_EQ(DeletedRecords("u"), range(101, kRecords));
    EXPECT_EQ(HeaderDeletedCount("u"), 1200);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    // Record 1301 takes the key of the deleted record 1150.
    ASSERT_EQ(Exec("insert into u values (1150, 'new');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    const std::vector<std::string> snapshot = Images("u");
    EXPECT_EQ(HeaderDeletedCount("u"), 1200);

    EXPECT_EQ(Exec("undelete from u;"), 0);
    EXPECT_EQ(Status(), "Undelete error");
    EXPECT_EQ(DeletedRecords("u"), range(101, kRecords));
    EXPECT_EQ(HeaderDeletedCount("u"), 1200);
    EXPECT_EQ(Images("u"), snapshot);
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Images("u"), snapshot);
    EXPECT_EQ(HeaderDeletedCount("u"), 1200);
    EXPECT_EQ(JournalFiles(), 0);
}

// Two users change one table: a user's pending changes hold the other's
// statements off the same records until COMMIT or ROLLBACK, and a ROLLBACK
// restores only its own user's records, never the other's committed change.
TEST_F(DmlTest, TwoUsersNeitherLoseNorUndoEachOthersChanges)
{
    Create("create table s (id long primary key, v char(4));");
    ASSERT_EQ(Exec("insert into s values (1, 'a');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into s values (2, 'b');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("anna", "annapw1", "O");
    AddUser("bert", "bertpw1", "O");
    VELQUOR_OBJECT *anna = NewObject();
    VELQUOR_OBJECT *bert = NewObject();
    ASSERT_NE(Exec(anna, "login anna,annapw1;"), 0) << Status(anna);
    ASSERT_NE(Exec(bert, "login bert,bertpw1;"), 0) << Status(bert);

    ASSERT_EQ(Exec(anna, "update s set v = 'A' where id = 1;"), kTypeUpdate) << Status(anna);
    EXPECT_EQ(Exec(bert, "update s set v = 'B' where id = 1;"), 0);
    EXPECT_EQ(Status(bert), "Table may be locked try later.");
    EXPECT_EQ(Exec(bert, "delete from s where id = 2;"), 0);
    EXPECT_EQ(Status(bert), "Table may be locked. Try later");
    ASSERT_EQ(Exec(anna, "commit;"), kTypeCommit) << Status(anna);

    ASSERT_EQ(Exec(bert, "update s set v = 'B' where id = 2;"), kTypeUpdate) << Status(bert);
    ASSERT_EQ(Exec(bert, "rollback;"), kTypeRollback) << Status(bert);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "A"}, {"2", "b"}}));
}

// A user's lock rows are every session's of that user: the end of one
// session (COMMIT, ROLLBACK, DISCONNECT) must leave the rows that hold
// another session's pending changes against other users.
TEST_F(DmlTest, AnotherSessionOfTheUserEndingKeepsThePendingChangesHeld)
{
    Create("create table s (id long primary key, v char(4));");
    ASSERT_EQ(Exec("insert into s values (1, 'a');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("anna", "annapw1", "O");
    AddUser("bert", "bertpw1", "O");
    VELQUOR_OBJECT *anna = NewObject();
    VELQUOR_OBJECT *bert = NewObject();
    ASSERT_NE(Exec(anna, "login anna,annapw1;"), 0) << Status(anna);
    ASSERT_NE(Exec(bert, "login bert,bertpw1;"), 0) << Status(bert);
    ASSERT_EQ(Exec(anna, "update s set v = 'A' where id = 1;"), kTypeUpdate) << Status(anna);

    // Another session of anna: another instance, with a transaction of its
    // own (objects of one instance share theirs).
    for (const char *end : {"commit;", "rollback;", "disconnect;"}) {
        UserSlot *second = nullptr;
        VELQUOR_OBJECT *anna2 = OtherInstanceSession(&second, "anna,annapw1");
        ASSERT_NE(anna2, nullptr);
        Exec(anna2, end);
        EXPECT_EQ(Exec(bert, "update s set v = 'B' where id = 1;"), 0) << end;
        EXPECT_EQ(Status(bert), "Table may be locked try later.") << end;
        DeleteInstance(second);
    }
    ASSERT_EQ(Exec(anna, "rollback;"), kTypeRollback) << Status(anna);
    ASSERT_EQ(Exec(bert, "update s set v = 'B' where id = 1;"), kTypeUpdate) << Status(bert);
    ASSERT_EQ(Exec(bert, "commit;"), kTypeCommit) << Status(bert);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "B"}}));
}

// An UPDATE may change a dropped table; a new table of its name must then
// wait for that change's COMMIT or ROLLBACK, whose before-images would
// otherwise be written into the new table's records: for another user's
// change and for one of another session of the same user.
TEST_F(DmlTest, ANewTableDoesNotTakeTheNameOfADroppedTableWithChangesPending)
{
    auto [bert, own, second] = MakeOtherWriters();
    ASSERT_NE(own, nullptr);

    struct Case {
        VELQUOR_OBJECT *writer;
        const char *refusal;
    };
    for (const Case &c : {Case{bert, "Table is locked."},
                          Case{own, "The table has changes not yet committed: COMMIT or ROLLBACK them first."}}) {
        Create("create table s (id long primary key, v char(4));");
        ASSERT_EQ(Exec("insert into s values (1, 'a');"), kTypeInsert) << Status();
        ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        ASSERT_NE(Exec("drop table s;"), 0) << Status();
        ASSERT_EQ(Exec(c.writer, "update s set v = 'b' where id = 1;"), kTypeUpdate) << Status(c.writer);

        EXPECT_EQ(Exec("create table s (id long primary key, v char(4));"), 0);
        EXPECT_EQ(Status(), c.refusal);
        ASSERT_EQ(Exec(c.writer, "rollback;"), kTypeRollback) << Status(c.writer);
        Create("create table s (id long primary key, v char(4));");
        ASSERT_EQ(Exec("insert into s values (1, 'new');"), kTypeInsert) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "new"}}));
        ASSERT_NE(Exec("drop table s;"), 0) << Status();
        ASSERT_NE(Exec("delete table s;"), 0) << Status();
    }
    DeleteInstance(second);
}

// A primary-key value that a pending change took from its record (a DELETE,
// or an UPDATE of the key) comes back with that change's ROLLBACK: until the
// change ends no other record may take it, or the table would hold the key
// twice. Here the change is another user's, then another session's of the
// same user; the statement's own session may take the value (its ROLLBACK
// undoes both).
TEST_F(DmlTest, AKeyAPendingChangeTookStaysTakenUntilTheChangeEnds)
{
    auto [bert, own, second] = MakeOtherWriters();
    ASSERT_NE(own, nullptr);
    Create("create table s (id long primary key, v char(4));");
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("insert into s values (1, 'a');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into s values (2, 'b');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    const std::string taken = "Primary key value:'1' already exist in the table";
    for (VELQUOR_OBJECT *writer : {bert, own}) {
        for (const char *change : {"update s set id = 10 where id = 1;", "delete from s where id = 1;"}) {
            SCOPED_TRACE(std::string(writer == bert ? "bert: " : "own: ") + change);
            ASSERT_NE(Exec(writer, change), 0) << Status(writer);
            EXPECT_EQ(Exec("insert into s values (1, 'x');"), 0);
            EXPECT_EQ(Status(), taken);
            // Another user's pending change holds the table against this
            // UPDATE anyway; the rows of one user's sessions do not.
            if (writer == own) {
                EXPECT_EQ(Exec("update s set id = 1 where id = 2;"), 0);
                EXPECT_EQ(Status(), taken);
            }
            Exec("rollback;");
            ASSERT_EQ(Exec(writer, "rollback;"), kTypeRollback) << Status(writer);
            EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "a"}, {"2", "b"}}));
        }
    }
    // The writer's own session takes the value back itself.
    ASSERT_NE(Exec(bert, "delete from s where id = 1;"), 0) << Status(bert);
    ASSERT_EQ(Exec(bert, "insert into s values (1, 'own');"), kTypeInsert) << Status(bert);
    ASSERT_EQ(Exec(bert, "rollback;"), kTypeRollback) << Status(bert);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "a"}, {"2", "b"}}));
    // A committed change frees the value.
    ASSERT_NE(Exec(own, "delete from s where id = 1;"), 0) << Status(own);
    ASSERT_EQ(Exec(own, "commit;"), kTypeCommit) << Status(own);
    ASSERT_EQ(Exec("insert into s values (1, 'x');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, v from s order by id;"), (Rows{{"1", "x"}, {"2", "b"}}));
    DeleteInstance(second);
}

// A session's INSERTs after its first journal their rows into room the
// first row's write left after it, in place, where the file's size does not
// move: a session that read the journal before must still find the rows
// written there since (here, the record the second INSERT added, which is
// not this session's to change).
TEST_F(DmlTest, ARecordAddedByARowWrittenInPlaceAfterAnotherSessionLookedStaysItsOwn)
{
    UserSlot *second = nullptr;
    VELQUOR_OBJECT *own = OtherInstanceSession(&second);
    ASSERT_NE(own, nullptr);
    Create("create table s (id long primary key, v char(4));");
    for (const char *row : {"insert into s values (1, 'a');", "insert into s values (2, 'b');"})
        ASSERT_EQ(Exec(row), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    ASSERT_EQ(Exec(own, "insert into s values (5, 'e');"), kTypeInsert) << Status(own);
    // Reads the other session's journal as it stands: one row, then room.
    ASSERT_EQ(Exec("update s set v = 'x' where id = 1;"), kTypeUpdate) << Status();
    ASSERT_EQ(Exec(own, "insert into s values (7, 'g');"), kTypeInsert) << Status(own);
    for (const char *change : {"update s set v = 'x' where id = 7;", "delete from s where id = 7;"}) {
        EXPECT_EQ(Exec(change), 0) << change;
        EXPECT_NE(Status().find("may be locked"), std::string::npos) << change << ": " << Status();
    }
    ASSERT_EQ(Exec(own, "rollback;"), kTypeRollback) << Status(own);
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, v from s order by id;"), (Rows{{"1", "x"}, {"2", "b"}}));
    DeleteInstance(second);
}

// A foreign key may not rest on a key that exists only by another session's
// pending change (a parent record it added, or one it gave the key): that
// change's ROLLBACK would leave the referring row without its parent. A key
// the change left as it was holds.
TEST_F(DmlTest, AForeignKeyDoesNotRestOnAKeyOfAnotherSessionsPendingChange)
{
    auto [bert, own, second] = MakeOtherWriters();
    ASSERT_NE(own, nullptr);
    Create("create table dept (dno long primary key, name char(8));");
    Create("create table emp (eno long primary key, dno long foreign key reference dept);");
    ASSERT_NE(Exec("set table permission dept (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("insert into dept values (8, 'eight');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into dept values (9, 'nine');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into dept values (7, 'old');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("delete from dept where dno = 7;"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    const std::string missing = "Insertion error. Primary key value '7' does not exist for 'DNO' .";
    for (VELQUOR_OBJECT *writer : {bert, own}) {
        for (const char *change : {"insert into dept values (7, 'seven');", "update dept set dno = 7 where dno = 8;",
                                   "undelete from dept where dno = 7;"}) {
            SCOPED_TRACE(std::string(writer == bert ? "bert: " : "own: ") + change);
            ASSERT_NE(Exec(writer, change), 0) << Status(writer);
            EXPECT_EQ(Exec("insert into emp values (1, 7);"), 0);
            EXPECT_EQ(Status(), missing);
            Exec("rollback;");
            ASSERT_EQ(Exec(writer, "rollback;"), kTypeRollback) << Status(writer);
        }
    }
    // A pending change that keeps the key leaves it to refer to.
    ASSERT_NE(Exec(own, "update dept set name = 'NINE' where dno = 9;"), 0) << Status(own);
    EXPECT_EQ(Exec("insert into emp values (2, 9);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec(own, "rollback;"), kTypeRollback) << Status(own);
    // Once committed, the key is there to refer to.
    ASSERT_EQ(Exec(own, "insert into dept values (7, 'seven');"), kTypeInsert) << Status(own);
    ASSERT_EQ(Exec(own, "commit;"), kTypeCommit) << Status(own);
    EXPECT_EQ(Exec("insert into emp values (1, 7);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select eno, dno from emp order by eno;"), (Rows{{"1", "7"}, {"2", "9"}}));
    DeleteInstance(second);
}

// A record another session of the user has a pending change of (one it
// changed or added) is not this session's to change: that change's ROLLBACK
// would write the record back over this one's committed change. The
// sessions of one user share their lock rows, so the journals tell.
TEST_F(DmlTest, ARecordOfAnotherSessionsPendingChangeIsRefusedAsALockedOne)
{
    UserSlot *second = nullptr;
    VELQUOR_OBJECT *own = OtherInstanceSession(&second);
    ASSERT_NE(own, nullptr);
    Create("create table s (id long primary key, v char(4));");
    for (const char *row : {"insert into s values (1, 'a');", "insert into s values (2, 'b');",
                            "insert into s values (3, 'c');"})
        ASSERT_EQ(Exec(row), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

    struct Case {
        const char *pending;  // the other session's change
        const char *change;   // this session's, refused
        const char *refusal;
    };
    const Case cases[] = {
        {"update s set v = 'o' where id = 2;", "update s set v = 'x' where id = 2;", "Table may be locked try later."},
        {"update s set v = 'o' where id = 2;", "delete from s where id = 2;", "Table may be locked. Try later"},
        {"insert into s values (4, 'n');", "update s set v = 'x' where id = 4;", "Table may be locked try later."},
        // A statement that reaches the record changes nothing at all.
        {"update s set v = 'o' where id = 2;", "update s set v = 'x';", "Table may be locked try later."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pending) + " / " + c.change);
        ASSERT_NE(Exec(own, c.pending), 0) << Status(own);
        EXPECT_EQ(Exec(c.change), 0);
        EXPECT_NE(Status().find(c.refusal), std::string::npos) << Status();
        Exec("commit;");
        ASSERT_EQ(Exec(own, "rollback;"), kTypeRollback) << Status(own);
        EXPECT_EQ(Select("select id, v from s order by id;"), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
    }
    // Once the other session has committed, the record is free to change.
    ASSERT_NE(Exec(own, "update s set v = 'o' where id = 2;"), 0) << Status(own);
    ASSERT_EQ(Exec(own, "commit;"), kTypeCommit) << Status(own);
    ASSERT_EQ(Exec("update s set v = 'x' where id = 2;"), kTypeUpdate) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select id, v from s order by id;"), (Rows{{"1", "a"}, {"2", "x"}, {"3", "c"}}));
    DeleteInstance(second);
}

// A DROP TABLE that runs between an INSERT's look at the catalog and its lock
// finds no row of the INSERT to refuse it: the INSERT must look again once
// its row stands, or it writes into the dropped table and its journal then
// names records of whatever table takes the name next. Here the INSERT of
// another user waits for the lock section, held by the test, while the table
// is marked dropped.
TEST_F(DmlTest, AnInsertWhoseTableIsDroppedBeforeItsLockFails)
{
    Create("create table s (id long primary key, v char(4));");
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("bert", "bertpw1", "O");
    VELQUOR_OBJECT *bert = NewObject();
    ASSERT_NE(Exec(bert, "login bert,bertpw1;"), 0) << Status(bert);

    int inserted = -1;
    std::string status;
    Enter(obj_);
    std::optional<LockTableSection> section;
    section.emplace(obj_);
    ASSERT_TRUE(section->held());
    std::thread writer([&] {
        ThreadDirGuard dir_guard;
        inserted = Exec(bert, "insert into s values (1, 'b');");
        status = Status(bert);
    });
    // Long enough for the INSERT to pass its look at the catalog and wait for
    // the section; a slower one is refused by that look instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(MarkSysTableRowDropped(obj_, "table/s"), 0);
    section.reset();
    writer.join();
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(status, "Table 's' has been dropped from the database.");
    ASSERT_EQ(Exec(bert, "rollback;"), kTypeRollback) << Status(bert);
}

// A statement lists its transaction's journal before it asks for its lock:
// one refused leaves the journal empty. Another user may restructure the
// table meanwhile; the next statement of the transaction then finds a journal
// of the old layout, which holds nothing and is made again.
TEST_F(DmlTest, AnEmptyJournalOfARefusedStatementFollowsTheTablesNewLayout)
{
    Create("create table s (id long primary key, v char(4));");
    ASSERT_EQ(Exec("insert into s values (1, 'a');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("set table permission s (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("bert", "bertpw1", "O");
    VELQUOR_OBJECT *bert = NewObject();
    ASSERT_NE(Exec(bert, "login bert,bertpw1;"), 0) << Status(bert);

    ASSERT_EQ(Exec("update s set v = 'q' where id = 1;"), kTypeUpdate) << Status();
    EXPECT_EQ(Exec(bert, "update s set v = 'b' where id = 1;"), 0);
    EXPECT_EQ(Status(bert), "Table may be locked try later.");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_NE(Exec("alter table s add (x char(3));"), 0) << Status();

    ASSERT_EQ(Exec(bert, "update s set v = 'b' where id = 1;"), kTypeUpdate) << Status(bert);
    ASSERT_EQ(Exec(bert, "insert into s (id, v) values (2, 'c');"), kTypeInsert) << Status(bert);
    ASSERT_EQ(Exec(bert, "rollback;"), kTypeRollback) << Status(bert);
    EXPECT_EQ(Select("select id, v from s;"), (Rows{{"1", "q"}}));
}

// A rewrite's table object may have been opened before another process's
// INSERTs and COMMIT: once it holds the table alone, it rewrites every record
// the file holds, not the count it read at its opening.
TEST_F(DmlTest, ARewriteKeepsTheRowsAnotherProcessInsertedSinceItsTableWasOpened)
{
    for (bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "one row");
        Create("create table s (v char(4));");
        if (!empty) {
            ASSERT_EQ(Exec("insert into s values ('a');"), kTypeInsert) << Status();
        }
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, "table/s");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->RecordCount(), empty ? 0 : 1);

        VELQUOR_OBJECT *other = Session();
        EXPECT_TRUE(InChild(other, {"insert into s values ('b');", "insert into s values ('c');", "commit;"}));

        Enter(obj_);
        SelectAllKeyFields(t->fields);
        FIELDINFO *wider = CreateSelectedFieldList(t->fields);
        UnselectAllKeyFields(t->fields);
        ASSERT_NE(wider, nullptr);
        wider->width = 6;
        EXPECT_EQ(AlterTableStructure(t, wider), 1);
        FreeFieldList(&wider);
        CloseDf(t);
        EXPECT_EQ(Select("select v from s;").size(), empty ? 2u : 3u);
        ASSERT_NE(Exec("drop table s;"), 0) << Status();
        ASSERT_NE(Exec("delete table s;"), 0) << Status();
    }
}

// What a session that takes turns with another reports back: how many of its
// increments it committed, and its first failure. Kept in memory shared with
// a child process.
struct TurnCounts {
    std::atomic<int> committed;
    std::atomic<int> failures;
    char first_failure[200];
};

// A user adds 1 to one record again and again, retrying while the other
// user's pending change holds the record, and ends each transaction at random
// with COMMIT or ROLLBACK.
void AddInTurns(VELQUOR_OBJECT *o, unsigned seed, TurnCounts *counts)
{
    ThreadDirGuard dir_guard;
    std::mt19937 random(seed);
    auto fail = [&](const std::string &text) {
        if (counts->failures.fetch_add(1) == 0)
            std::snprintf(counts->first_failure, sizeof counts->first_failure, "%s", text.c_str());
    };
    for (int round = 0; round < 20; ++round) {
        int tries = 0;
        while (ExecStatement(o, "update c set n = n + 1 where id = 1;") != kTypeUpdate) {
            std::string status = o->status_text;
            if (status.rfind("Table may be locked", 0) != 0 || ++tries > 20000)
                return fail("update: " + status);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bool commit = random() % 3 != 0;
        if (ExecStatement(o, commit ? "commit;" : "rollback;") != (commit ? kTypeCommit : kTypeRollback))
            return fail(std::string(commit ? "commit: " : "rollback: ") + o->status_text);
        if (commit)
            counts->committed.fetch_add(1);
    }
}

// Two users add to one counter through UPDATE, on two threads and in two
// processes: every committed increment is there at the end, none that was
// rolled back is, so nothing is lost and no ROLLBACK undoes the other's
// committed change.
TEST_F(DmlTest, TwoSessionsAddToOneRecordWithoutLosingAnything)
{
    Create("create table c (id long primary key, n number(6));");
    ASSERT_EQ(Exec("insert into c values (1, 0);"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into c values (2, 0);"), kTypeInsert) << Status();
    ASSERT_NE(Exec("set table permission c (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    AddUser("anna", "annapw1", "O");
    AddUser("bert", "bertpw1", "O");
    VELQUOR_OBJECT *anna = NewObject();
    VELQUOR_OBJECT *bert = NewObject();
    ASSERT_NE(Exec(anna, "login anna,annapw1;"), 0) << Status(anna);
    ASSERT_NE(Exec(bert, "login bert,bertpw1;"), 0) << Status(bert);

    void *memory = mmap(nullptr, 2 * sizeof(TurnCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto *counts = new (memory) TurnCounts[2]();
    int expected = 0;
    for (bool processes : {false, true}) {
        counts[0].committed = counts[1].committed = 0;
        if (!processes) {
            std::thread a([&] { AddInTurns(anna, 1u, &counts[0]); });
            std::thread b([&] { AddInTurns(bert, 2u, &counts[1]); });
            a.join();
            b.join();
        } else {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                AddInTurns(bert, 3u, &counts[1]);
                _exit(0);
            }
            AddInTurns(anna, 4u, &counts[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
        }
        EXPECT_EQ(counts[0].failures + counts[1].failures, 0) << counts[0].first_failure << counts[1].first_failure;
        expected += counts[0].committed + counts[1].committed;
        EXPECT_EQ(Select("select id, n from c;"), (Rows{{"1", std::to_string(expected)}, {"2", "0"}}))
            << (processes ? "processes" : "threads");
    }
    EXPECT_EQ(JournalFiles(), 0);
    munmap(memory, 2 * sizeof(TurnCounts));
}

}  // namespace
