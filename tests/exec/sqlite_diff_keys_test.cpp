// Generated changes against SQLite on tables with keys: INSERTs of keys that
// are live, deleted, moved away or never used, UPDATEs of key and other
// fields, DELETEs, and COMMIT or ROLLBACK between them. Each statement must
// succeed here exactly where it succeeds there, and a duplicate primary key
// must be refused here with this dialect's own message exactly where SQLite
// answers a constraint error. After each ROLLBACK the keys the transaction
// touched are inserted again (each refused or taken as there) and read by
// key, and the whole tables are compared; walked in the order of each of
// their indexes, the tables give every live record once, in the order its
// current key value puts it.
//
// Both sides run inside one transaction at a time (here a session's changes
// wait for COMMIT or ROLLBACK; there a BEGIN follows each of them). Only what
// this dialect defines differently is kept out or normalised: no zero or
// blank value is stored (both test as NULL here), texts compare case-blind
// (COLLATE NOCASE there) and are compared case-folded, and a number(10,2)
// value is compared as the text with two decimals it is stored as. A key
// UPDATE names one record, or moves a range of keys further than the range
// is wide (past every key in use, or among keys that may be in use, when
// both sides refuse it as a whole), so that the outcome does not hang on the
// order records are visited in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/index_object.h"
#include "select_fixture.h"
#include "sqlite_rows.h"
#include "store/field_list.h"
#include "store/open_table.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int kNumberRows = 2000;
constexpr int kCodeRows = 1000;
constexpr int kStatementsPerSeed = 300;

const char *const kWords[] = {"anchor", "Bolt", "CLAMP", "dowel", "Eyelet", "flange", "GASKET", "hinge"};

// One statement in both dialects, and the keys it may give or take.
struct Twin {
    std::string ours;
    std::string theirs;
    std::vector<std::string> keys;
};

// Rows trimmed and case-folded, in their order.
Rows Folded(Rows rows)
{
    for (auto &row : rows) {
        for (auto &v : row) {
            v.erase(0, v.find_first_not_of(' '));
            v.erase(v.find_last_not_of(' ') + 1);
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
        }
    }
    return rows;
}

// The same, sorted.
Rows Comparable(Rows rows)
{
    rows = Folded(std::move(rows));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The two keyed tables: k has a number primary key; m a text primary key
// and a two-field index over its other fields.
struct KeyedTable {
    const char *name;
    const char *key;
    const char *ours;    // its whole rows here
    const char *theirs;  // the same rows there
    bool text_key;
};

const KeyedTable kNumberTable{"k", "id", "select id, name, qty, bal from k;",
                              "select id, name, qty, printf('%.2f', bal) from k;", false};
const KeyedTable kCodeTable{"m", "code", "select code, g, n from m;", "select code, g, n from m;", true};

class KeyGenerator {
public:
    explicit KeyGenerator(uint32_t seed) : random_(seed) {}

    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    std::string Word() { return kWords[Pick(8)]; }
    std::string Amount()
    {
        char text[32];
        std::snprintf(text, sizeof text, "%d.%02d", Pick(99999) + 1, Pick(100));
        return text;
    }
    std::string Quote(const std::string &v) { return "'" + v + "'"; }

    // A key written as a literal of its table.
    static std::string Literal(const KeyedTable &t, const std::string &key)
    {
        return t.text_key ? "'" + key + "'" : key;
    }
    static std::string Code(int n) { return "c" + std::to_string(n); }

    // A key anywhere in the range used so far, a little past it: live,
    // deleted, moved away or new.
    std::string AnyKey(const KeyedTable &t, int next)
    {
        int n = Pick(next + 50) + 1;
        return t.text_key ? Code(n) : std::to_string(n);
    }

    std::string NumberRow(int id)
    {
        return std::to_string(id) + ", '" + Word() + "', " + std::to_string(Pick(999) + 1) + ", " + Amount();
    }
    std::string CodeRow(const std::string &code)
    {
        return "'" + code + "', '" + Word().substr(0, 6) + "', " + std::to_string(Pick(20) + 1);
    }

    Twin Insert(const KeyedTable &t, const std::string &key)
    {
        std::string values = t.text_key ? CodeRow(key) : NumberRow(std::stoi(key));
        std::string text = std::string("insert into ") + t.name + " values (" + values + ");";
        return {text, text, {key}};
    }

    // A condition on k's fields that picks a few records, or one by its key.
    std::string NumberCondition(int next)
    {
        int from = Pick(next) + 1;
        switch (Pick(4)) {
        case 0:
            return "id between " + std::to_string(from) + " and " + std::to_string(from + Pick(15));
        case 3:
            return "id = " + std::to_string(from);
        case 1:
            return "qty < " + std::to_string(Pick(40) + 2) + " and name = '" + Word() + "'";
        default:
            return "id > " + std::to_string(from) + " and qty > " + std::to_string(990 - Pick(10));
        }
    }
    std::string CodeCondition(int next)
    {
        return Chance(50) ? "g = '" + Word().substr(0, 6) + "' and n = " + std::to_string(Pick(20) + 1)
                          : "code = '" + Code(Pick(next) + 1) + "'";
    }

    std::mt19937 random_;
};

class SqliteKeysDiffTest : public SqlitePeerTest<SelectFixture>, public ::testing::WithParamInterface<uint32_t> {
protected:
    void There(const std::string &text) { ASSERT_EQ(SqliteRun(db_, text), SQLITE_OK) << text; }

    // Both sides take the statement, or both refuse it; a refusal there for
    // a constraint is this dialect's duplicate-key refusal here.
    bool Both(const Twin &s)
    {
        std::string error;
        int rc = SqliteRun(db_, s.theirs, &error);
        int32_t ours = Exec(s.ours);
        std::string status = Status();
        EXPECT_TRUE(rc == SQLITE_OK || rc == SQLITE_CONSTRAINT) << s.theirs << ": " << error;
        bool agree = (ours != 0) == (rc == SQLITE_OK);
        EXPECT_TRUE(agree) << s.ours << "\nhere: " << ours << " " << status << "\nthere: " << rc << " " << error;
        if (agree && ours == 0) {
            EXPECT_NE(status.find("already exist in the table"), std::string::npos) << s.ours << ": " << status;
        }
        return agree;
    }

    bool TablesAgree(const KeyedTable &t)
    {
        Rows ours = Comparable(Select(t.ours));
        Rows theirs = Comparable(SqliteRows(db_, t.theirs));
        EXPECT_EQ(ours.size(), theirs.size()) << t.name;
        bool agree = ours == theirs;
        EXPECT_TRUE(agree) << t.name;
        return agree;
    }

    // Walked in the key order of one of its indexes, the table gives every
    // live record once, each in the place its current first key field puts
    // it (only that field orders the keys: further key fields keep the order
    // their entries were made in). The first of the fields is that key
    // field; theirs lists the same fields sorted by it.
    void IndexOrderAgrees(const std::string &name, const std::string &index_name,
                          const std::vector<const char *> &fields, const std::string &theirs)
    {
        SCOPED_TRACE(index_name);
        Rows walked;
        Enter(obj_);
        TABLEOBJECT *table = OpenTable(obj_, ("table/" + name).c_str());
        ASSERT_NE(table, nullptr);
        INDEXOBJECT *index = OpenIndex(table, ("index/" + index_name).c_str());
        int64_t keys = -1;
        EXPECT_NE(index, nullptr);
        if (index != nullptr) {
            for (recordinfo *r = table->Top(index); r != nullptr; r = table->Next(index)) {
                walked.emplace_back();
                for (const char *f : fields)
                    walked.back().push_back(findfield(r, f)->value);
            }
            keys = index->KeyCount();
            CloseIndex(table, &index);
        }
        CloseDf(table);
        Rows expected = SqliteRows(db_, theirs);
        EXPECT_EQ(keys, static_cast<int64_t>(expected.size()));
        auto first = [](const Rows &rows) {
            std::vector<std::string> column;
            for (const auto &row : Folded(rows))
                column.push_back(row[0]);
            return column;
        };
        EXPECT_EQ(first(walked), first(expected));
        EXPECT_EQ(Comparable(walked), Comparable(expected));
    }

    void Load(KeyGenerator &g)
    {
        ASSERT_NE(Exec("create table k (id long primary key, name char(8), qty number(6), bal number(10,2));"), 0)
            << Status();
        ASSERT_NE(Exec("create table m (code char(8) primary key, g char(6), n number(4));"), 0) << Status();
        There("create table k (id integer primary key, name text collate nocase, qty integer, bal real);");
        There("create table m (code text primary key, g text collate nocase, n integer);");
        There("begin;");
        for (int id = 1; id <= kNumberRows; ++id) {
            Twin s = g.Insert(kNumberTable, std::to_string(id));
            There(s.theirs);
            ASSERT_EQ(Exec(s.ours), kTypeInsert) << s.ours << ": " << Status();
        }
        for (int n = 1; n <= kCodeRows; ++n) {
            Twin s = g.Insert(kCodeTable, KeyGenerator::Code(n));
            There(s.theirs);
            ASSERT_EQ(Exec(s.ours), kTypeInsert) << s.ours << ": " << Status();
        }
        ASSERT_NE(Exec("create index mgn on m (g, n);"), 0) << Status();
        There("create index mgn on m (g, n);");
        ASSERT_NE(Exec("commit;"), 0) << Status();
        There("commit;");
        There("begin;");
    }

    // A change of table t; the keys it may give or take are remembered.
    Twin Change(KeyGenerator &g, const KeyedTable &t, int *next)
    {
        std::string name = t.name;
        switch (g.Pick(12)) {
        case 0:
        case 1:
        case 2:
            return g.Insert(t, g.AnyKey(t, *next));
        case 3: {
            // A key surely in use now, unless the table is empty.
            Rows keys = SqliteRows(db_, "select " + std::string(t.key) + " from " + name + " order by 1 limit 1 offset " +
                                            std::to_string(g.Pick(50)) + ";");
            return g.Insert(t, keys.empty() ? g.AnyKey(t, *next) : keys[0][0]);
        }
        case 4: {
            // One record's key to another key, used or not.
            std::string from = g.AnyKey(t, *next);
            std::string to = g.AnyKey(t, *next);
            std::string text = "update " + name + " set " + t.key + " = " + KeyGenerator::Literal(t, to) + " where " +
                               t.key + " = " + KeyGenerator::Literal(t, from) + ";";
            return {text, text, {from, to}};
        }
        case 5: {
            if (t.text_key)
                break;
            // A range of keys moved past every key in use and every key
            // the generator may have given, or among keys that may be in
            // use: a key met there refuses the whole statement.
            int from = g.Pick(*next) + 1;
            int width = g.Pick(10);
            int shift = width + 1 + g.Pick(40);
            // The last of the range meets a key in use below which the keys
            // are free: the records before it change, and go back with the
            // refused statement.
            Rows lone = SqliteRows(db_, "select id from k a where id > " + std::to_string(from + 2 * width + 1) +
                                            " and not exists (select 1 from k b where b.id between a.id - " +
                                            std::to_string(width) + " and a.id - 1) order by id limit 1;");
            if (!lone.empty() && g.Chance(50))
                shift = std::stoi(lone[0][0]) - from - width;
            else if (g.Chance(50)) {
                int base = std::max(*next + 50, std::stoi(SqliteRows(db_, "select max(id) from k;")[0][0])) + 1;
                shift = base - from;
            }
            *next = std::max(*next, from + shift + width);
            std::string text = "update k set id = id + " + std::to_string(shift) + " where id between " +
                               std::to_string(from) + " and " + std::to_string(from + width) + ";";
            Twin s{text, text, {}};
            for (int n = from; n <= from + width; ++n)
                s.keys.push_back(std::to_string(n)), s.keys.push_back(std::to_string(n + shift));
            return s;
        }
        case 6:
        case 7:
        case 8: {
            std::string c = t.text_key ? g.CodeCondition(*next) : g.NumberCondition(*next);
            Rows gone = SqliteRows(db_, "select " + std::string(t.key) + " from " + name + " where " + c + ";");
            std::string text = "delete from " + name + " where " + c + ";";
            Twin s{text, text, {}};
            for (const auto &row : gone)
                s.keys.push_back(row[0]);
            return s;
        }
        default:
            break;
        }
        std::string set = t.text_key ? (g.Chance(50) ? "n = " + std::to_string(g.Pick(20) + 1)
                                                     : "g = '" + g.Word().substr(0, 6) + "'")
                                     : (g.Chance(50) ? "bal = " + g.Amount() : "qty = qty + 1, name = '" + g.Word() + "'");
        std::string c = t.text_key ? g.CodeCondition(*next) : g.NumberCondition(*next);
        std::string text = "update " + name + " set " + set + " where " + c + ";";
        return {text, text, {}};
    }

    // After a ROLLBACK: each key the transaction touched goes in again where
    // it is free, and is refused where the last COMMIT left it in use; then
    // each is read by key.
    int KeyChecks(KeyGenerator &g, const KeyedTable &t, const std::set<std::string> &touched)
    {
        int failures = 0;
        for (const std::string &key : touched) {
            Twin s = g.Insert(t, key);
            SCOPED_TRACE(s.ours);
            failures += Both(s) ? 0 : 1;
            std::string by_key = std::string(t.ours);
            by_key.insert(by_key.size() - 1, std::string(" where ") + t.key + " = " + KeyGenerator::Literal(t, key));
            std::string there = std::string(t.theirs);
            there.insert(there.size() - 1, std::string(" where ") + t.key + " = " + KeyGenerator::Literal(t, key));
            Rows ours = Comparable(Select(by_key));
            Rows theirs = Comparable(SqliteRows(db_, there));
            EXPECT_EQ(ours, theirs) << by_key;
            failures += ours == theirs ? 0 : 1;
        }
        return failures;
    }

};

TEST_P(SqliteKeysDiffTest, ChangesRollbacksAndKeyChecksAgreeWithSqlite)
{
    KeyGenerator g(GetParam());
    Load(g);
    if (HasFatalFailure())
        return;
    int next_number = kNumberRows;
    int next_code = kCodeRows;
    std::set<std::string> touched_numbers;
    std::set<std::string> touched_codes;
    int failures = 0;
    for (int n = 0; n < kStatementsPerSeed && failures < 5; ++n) {
        int kind = g.Pick(100);
        if (kind < 14) {
            bool rollback = kind < 8;
            SCOPED_TRACE(rollback ? "rollback" : "commit");
            ASSERT_NE(Exec(rollback ? "rollback;" : "commit;"), 0) << Status();
            There(rollback ? "rollback;" : "commit;");
            There("begin;");
            if (rollback) {
                failures += KeyChecks(g, kNumberTable, touched_numbers);
                failures += KeyChecks(g, kCodeTable, touched_codes);
                // The checks' own inserts stay: the next statements find them.
            }
            touched_numbers.clear();
            touched_codes.clear();
            failures += TablesAgree(kNumberTable) ? 0 : 1;
            failures += TablesAgree(kCodeTable) ? 0 : 1;
            IndexOrderAgrees("k", "k_id", {"ID"}, "select id from k order by id;");
            IndexOrderAgrees("m", "m_code", {"CODE", "G", "N"}, "select code, g, n from m order by code;");
            IndexOrderAgrees("m", "mgn", {"G", "N", "CODE"}, "select g, n, code from m order by lower(g);");
            continue;
        }
        bool code = kind >= 75;
        const KeyedTable &t = code ? kCodeTable : kNumberTable;
        Twin s = Change(g, t, code ? &next_code : &next_number);
        SCOPED_TRACE(s.ours);
        failures += Both(s) ? 0 : 1;
        std::set<std::string> &touched = code ? touched_codes : touched_numbers;
        touched.insert(s.keys.begin(), s.keys.end());
        if (n % 25 == 0)
            failures += TablesAgree(t) ? 0 : 1;
    }
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    There("rollback;");
    EXPECT_TRUE(TablesAgree(kNumberTable));
    EXPECT_TRUE(TablesAgree(kCodeTable));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SqliteKeysDiffTest, ::testing::Values(20261215u, 11u, 31337u, 777001u));

}  // namespace
