// The same generated tables loaded into this engine (through the record
// store) and into an in-memory SQLite, and a table of queries over the part
// of both dialects that means the same: each query's rows must agree as
// multisets once values are normalised (texts trimmed and case-folded,
// numbers to 9 significant digits, SQLite's NULL as the blank it shows as
// here). The data keeps to the shared meaning: no zero or blank values (a
// blank or zero here tests as NULL), SQLite texts compare case-insensitively
// (COLLATE NOCASE) as they do here, and no aggregate runs over an empty set.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

struct Item {
    int id;
    std::string name;
    int qty;
    double price;
    int cat;
};

struct Cat {
    int cat;
    std::string cname;
};

class SqliteDiffTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        against_plain_scans_ = true;
        Load();
    }
    void TearDown() override
    {
        sqlite3_close(db_);
        SelectFixture::TearDown();
    }

    void Sql(const std::string &text)
    {
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    Rows TheirRows(const std::string &text)
    {
        std::string error;
        Rows rows = SqliteRows(db_, text, &error);
        EXPECT_EQ(error, "");
        return rows;
    }

    // item: 400 rows of unique ids, names from a small mixed-case word list
    // (so that groups and DISTINCT have several members), quantities and
    // prices never zero, categories 1..8 of which cat holds only 1..6 (so a
    // LEFT OUTER JOIN keeps unmatched rows). tag: several tags per some items.
    void Load()
    {
        std::mt19937 random(20261213);
        const char *const words[] = {"anchor", "Bolt",  "CLAMP", "dowel",   "Eyelet",
                                     "flange", "GASKET", "hinge", "lock Nut"};
        std::vector<std::string> records;
        Sql("create table item (id integer, name text collate nocase, qty integer, price real, cat integer);");
        Sql("begin;");
        for (int id = 1; id <= 400; ++id) {
            Item r{id, words[random() % 9], static_cast<int>(random() % 999) + 1,
                   static_cast<double>(random() % 99999 + 1) / 100.0, static_cast<int>(random() % 8) + 1};
            char text[64];
            std::snprintf(text, sizeof text, "%5d%-10s%4d%8.2f%2d", r.id, r.name.c_str(), r.qty, r.price, r.cat);
            records.push_back(text);
            char row[160];
            std::snprintf(row, sizeof row, "insert into item values (%d, '%s', %d, %.2f, %d);", r.id, r.name.c_str(),
                          r.qty, r.price, r.cat);
            Sql(row);
        }
        Sql("commit;");
        MakeTable("item",
                  {{"ID", 'n', 5, 0}, {"NAME", 'c', 10, 0}, {"QTY", 'n', 4, 0}, {"PRICE", 'n', 8, 2}, {"CAT", 'n', 2, 0}},
                  records);

        const char *const names[] = {"tools", "Garden", "PAINT", "timber", "Plumbing", "locks"};
        records.clear();
        Sql("create table cat (cat integer, cname text collate nocase);");
        for (int c = 1; c <= 6; ++c) {
            char text[32];
            std::snprintf(text, sizeof text, "%2d%-8s", c, names[c - 1]);
            records.push_back(text);
            Sql("insert into cat values (" + std::to_string(c) + ", '" + names[c - 1] + "');");
        }
        MakeTable("cat", {{"CAT", 'n', 2, 0}, {"CNAME", 'c', 8, 0}}, records);

        const char *const tags[] = {"red", "Blue", "GREEN", "steel", "brass"};
        records.clear();
        Sql("create table tag (id integer, tag text collate nocase);");
        Sql("begin;");
        for (int n = 0; n < 250; ++n) {
            int id = static_cast<int>(random() % 300) + 1;
            const char *tag = tags[random() % 5];
            char text[32];
            std::snprintf(text, sizeof text, "%5d%-6s", id, tag);
            records.push_back(text);
            Sql("insert into tag values (" + std::to_string(id) + ", '" + tag + "');");
        }
        Sql("commit;");
        MakeTable("tag", {{"ID", 'n', 5, 0}, {"TAG", 'c', 6, 0}}, records);
    }

    sqlite3 *db_ = nullptr;
};

struct DiffCase {
    const char *ours;
    const char *theirs;  // nullptr: the same text as ours
    bool ordered;        // ORDER BY on a unique key: the row order must agree too
};

// The same queries under each index layout of the joined and filtered
// fields: an index or a keyed join may narrow what is read, never the rows.
class SqliteDiffIndexTest : public SqliteDiffTest, public ::testing::WithParamInterface<IndexLayout> {
protected:
    void SetUp() override
    {
        SqliteDiffTest::SetUp();
        for (const std::string &text :
             IndexStatements(GetParam(), {{"item_id", "item", "id", "cat"},
                                          {"item_cat", "item", "cat", "id"},
                                          {"item_name", "item", "name", "id"},
                                          {"item_qty", "item", "qty", "id"},
                                          {"item_price", "item", "price", "id"},
                                          {"cat_cat", "cat", "cat", "cname"},
                                          {"cat_cname", "cat", "cname", "cat"},
                                          {"tag_id", "tag", "id", "tag"},
                                          {"tag_tag", "tag", "tag", "id"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
};

INSTANTIATE_TEST_SUITE_P(IndexLayouts, SqliteDiffIndexTest, ::testing::ValuesIn(kIndexLayouts), IndexLayoutName);

TEST_P(SqliteDiffIndexTest, QueriesAgreeWithSqlite)
{
    const DiffCase cases[] = {
        // Single-table WHERE over numbers and texts.
        {"select id, name, qty, price, cat from item;", nullptr, false},
        {"select id, qty from item where qty > 500 and cat = 3;", nullptr, false},
        {"select id, price from item where price <= 100.5 or qty < 20;", nullptr, false},
        {"select id from item where name = 'bolt';", nullptr, false},
        {"select id from item where name = 'CLAMP' and not (qty >= 300);", nullptr, false},
        {"select id, name from item where name <> 'hinge' and id between 100 and 140;", nullptr, false},
        {"select id from item where name like 'g%' or name like '%el';", nullptr, false},
        {"select id from item where cat in (2, 5, 7) and price > 500;", nullptr, false},
        {"select id, name from item where name > 'dowel';", nullptr, false},
        {"select id, qty * 2 + 1, price - qty from item where qty % 7 = 0;", nullptr, false},
        {"select id, name from item where name not in ('anchor', 'bolt', 'dowel', 'flange', 'hinge');", nullptr,
         false},
        {"select id from item where cat not in (1, 2, 3) and qty < 100;", nullptr, false},
        {"select id from item where name not like '%e%' and qty between 400 and 450;", nullptr, false},
        {"select id from item where id > 1000;", nullptr, false},
        // Each operator on an indexed field, alone and ANDed with others.
        {"select id, name from item where id = 17;", nullptr, false},
        {"select id from item where id < 12 and qty > 100;", nullptr, false},
        {"select id from item where qty <= 15;", nullptr, false},
        {"select id from item where 990 < qty;", nullptr, false},
        {"select id from item where price >= 990.5 and cat <> 2;", nullptr, false},
        {"select id from item where qty between 500 and 510;", nullptr, false},
        {"select id from item where cat = 3 and id in (5, 50, 150, 250, 399, 5);", nullptr, false},
        {"select id from item where name like 'Bo%' and qty < 300;", nullptr, false},
        {"select id from item where name = 'GASKET' and price < 200;", nullptr, false},
        {"select id from item where name >= 'h' and cat = 1;", nullptr, false},
        {"select id from item where qty > 100 and (cat = 1 or cat = 2) and id = 30;", nullptr, false},
        {"select id from item where price = 10.5 or id = 3;", nullptr, false},
        // Aggregates without and with GROUP BY.
        {"select count(*), sum(qty), min(qty), max(qty), avg(qty) from item;", nullptr, false},
        {"select count(*), sum(price), min(price), max(price), avg(price) from item where cat = 4;", nullptr, false},
        {"select cat, count(*), sum(qty), avg(price) from item group by cat;", nullptr, false},
        {"select name, count(*), min(price), max(qty) from item group by name;", nullptr, false},
        {"select name, cat, count(*) from item where qty > 200 group by name, cat;", nullptr, false},
        {"select cat, max(price) from item where name like 'b%' group by cat;", nullptr, false},
        // Comma and INNER / LEFT OUTER joins.
        {"select item.id, cname from item, cat where item.cat = cat.cat and qty < 100;", nullptr, false},
        {"select i.id, c.cname from item i inner join cat c on i.cat = c.cat where c.cname = 'paint';", nullptr,
         false},
        {"select i.id, c.cname, c.cat from item i left outer join cat c on i.cat = c.cat where i.qty > 900;",
         "select i.id, c.cname, c.cat from item i left join cat c on i.cat = c.cat where i.qty > 900;", false},
        {"select i.id, t.tag from item i inner join tag t on i.id = t.id where i.cat = 1;", nullptr, false},
        {"select i.id, t.tag from item i left outer join tag t on i.id = t.id where i.id < 60;",
         "select i.id, t.tag from item i left join tag t on i.id = t.id where i.id < 60;", false},
        {"select cname, count(*) from item, cat where item.cat = cat.cat group by cname;", nullptr, false},
        {"select item.id, cname from cat, item where cat.cat = item.cat and item.id < 30;", nullptr, false},
        {"select t.id, i.qty from tag t, item i where i.id = t.id and i.qty > t.id;", nullptr, false},
        {"select c.cname, t.tag from cat c, tag t where t.tag = c.cname;", nullptr, false},
        {"select i.id, c.cname from item i right outer join cat c on i.cat = c.cat where i.qty > 950;",
         "select i.id, c.cname from item i right join cat c on i.cat = c.cat where i.qty > 950;", false},
        {"select i.id, c.cname from item i full outer join cat c on c.cat = i.cat where i.id < 20 or i.id is null;",
         "select i.id, c.cname from item i full join cat c on c.cat = i.cat where i.id < 20 or i.id is null;", false},
        // A WHERE that opens with '(' after a join's ON condition.
        {"select i.id, t.tag from item i inner join tag t on i.id = t.id where (i.cat = 1 or i.qty < 50);", nullptr,
         false},
        {"select c.cname, i.id from cat c left outer join item i on i.cat = c.cat where (i.qty > 990);",
         "select c.cname, i.id from cat c left join item i on i.cat = c.cat where (i.qty > 990);", false},
        {"select c.cname, i.id from cat c left outer join item i on i.cat = c.cat and i.qty > 995;",
         "select c.cname, i.id from cat c left join item i on i.cat = c.cat and i.qty > 995;", false},
        {"select t.tag, i.name, c.cname from tag t, item i, cat c where c.cat = i.cat and i.id = t.id and "
         "i.qty < 500 and c.cname like 'p%';",
         nullptr, false},
        {"select i.name, t.tag, c.cname from item i, tag t, cat c where i.id = t.id and i.cat = c.cat and "
         "t.tag = 'steel';",
         nullptr, false},
        // ORDER BY on unique keys.
        {"select id, name from item where cat = 2 order by id desc;", nullptr, true},
        {"select qty, id from item where name = 'eyelet' order by qty, id;", nullptr, true},
        {"select cat, cname from cat order by cname;", nullptr, true},
        // DISTINCT.
        {"select distinct name from item;", nullptr, false},
        {"select distinct cat, name from item where qty < 300;", nullptr, false},
        {"select distinct tag from tag;", nullptr, false},
        // Uncorrelated IN sub-selects.
        {"select id from item where id in ((select id from tag where tag = 'blue'));",
         "select id from item where id in (select id from tag where tag = 'blue');", false},
        {"select id from item where cat not in ((select cat from cat where cname like 'p%')) and qty > 800;",
         "select id from item where cat not in (select cat from cat where cname like 'p%') and qty > 800;", false},
        {"select cname from cat where cat in ((select cat from item where qty > 990));",
         "select cname from cat where cat in (select cat from item where qty > 990);", false},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.ours);
        Rows ours = Select(c.ours);
        Rows theirs = TheirRows(c.theirs != nullptr ? c.theirs : c.ours);
        EXPECT_EQ(NormaliseRows(ours, c.ordered), NormaliseRows(theirs, c.ordered));
    }
}

// A WHERE that is an OR of conjunctions repeating one join equality (the
// shape of a join whose every branch filters on its own) answers as SQLite
// does, and gives the rows of plain scans in written order in their order,
// whether the branches hold the equality first, last, on either side of a
// nested OR, or one branch lacks it.
TEST_P(SqliteDiffIndexTest, OrBranchesSharingAJoinEqualityAgreeWithSqlite)
{
    const char *const texts[] = {
        "select i.id, c.cname from item i, cat c where (i.cat = c.cat and i.qty < 100) or "
        "(i.cat = c.cat and c.cname = 'paint' and i.price > 900);",
        "select i.id, c.cname from cat c, item i where (c.cname like 't%' and i.cat = c.cat and i.qty > 950) or "
        "(i.qty < 30 and i.cat = c.cat) or (i.price < 20 and c.cat = 2 and i.cat = c.cat);",
        "select i.id, t.tag from item i, tag t where (i.id = t.id and (t.tag = 'red' or t.tag = 'blue')) or "
        "(i.id = t.id and i.cat = 3);",
        "select i.id, t.tag from item i, tag t where i.qty > 500 and ((i.id = t.id and t.tag = 'steel') or "
        "(i.id = t.id and i.name = 'bolt'));",
        "select i.id, c.cname, t.tag from item i, cat c, tag t where (i.cat = c.cat and i.id = t.id and "
        "i.qty < 200) or (t.id = i.id and c.cat = i.cat and c.cname = 'locks') or (i.id = t.id and i.cat = c.cat and "
        "t.tag = 'brass');",
        // Nothing to take out: one branch lacks the equality, or joins otherwise.
        "select i.id, c.cname from item i, cat c where (i.cat = c.cat and i.qty < 40) or (c.cat = 5 and i.id < 4);",
        "select i.id, c.cname from item i, cat c where (i.cat = c.cat and i.qty < 60) or "
        "(i.qty = c.cat and c.cname = 'tools');",
        "select count(*), sum(i.qty) from item i, cat c where (i.cat = c.cat and c.cname = 'garden') or "
        "(i.cat = c.cat and i.price < 50);",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        Rows ours = Select(text);
        EXPECT_EQ(NormaliseRows(ours, false), NormaliseRows(TheirRows(text), false));
        obj_->slot->plain_scans = 1;
        Rows plain = Select(text);
        obj_->slot->plain_scans = 0;
        EXPECT_EQ(ours, plain);
    }
}

// Conditions over item's fields made at random from the comparisons, ranges,
// lists and prefixes that mean the same in both dialects, nested under AND,
// OR and NOT (NOT always before a parenthesised condition: here it binds to
// one factor), with columns named through a prefix ("" or "i.").
class ConditionGenerator {
public:
    explicit ConditionGenerator(uint32_t seed) : random_(seed) {}

    int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

    std::string Condition(const std::string &p, int depth = 0)
    {
        int shape = depth >= 2 ? 0 : Below(6);
        switch (shape) {
        case 3:
            return "(" + Condition(p, depth + 1) + " and " + Condition(p, depth + 1) + ")";
        case 4:
            return "(" + Condition(p, depth + 1) + " or " + Condition(p, depth + 1) + ")";
        case 5:
            return "not (" + Condition(p, depth + 1) + ")";
        default:
            return Atom(p);
        }
    }

private:
    std::string Op()
    {
        static const char *const ops[] = {"=", "<", "<=", ">", ">=", "<>"};
        return ops[Below(6)];
    }
    std::string Word()
    {
        static const char *const words[] = {"anchor", "bolt", "clamp", "dowel", "eyelet", "flange",
                                            "gasket", "hinge", "b",      "g",     "zz",     "lock nut"};
        std::string w = words[Below(12)];
        if (Below(3) == 0)
            for (char &c : w)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return w;
    }
    std::string Atom(const std::string &p)
    {
        switch (Below(11)) {
        case 0: return p + "id " + Op() + " " + std::to_string(Below(420));
        case 1: return p + "qty " + Op() + " " + std::to_string(Below(1001));
        case 2: return p + "price " + Op() + " " + std::to_string(Below(1000)) + (Below(2) ? ".5" : "");
        case 3: return p + "cat " + Op() + " " + std::to_string(Below(10));
        case 4: return p + "name " + Op() + " '" + Word() + "'";
        case 5: {
            int low = Below(420);
            return p + "id between " + std::to_string(low) + " and " + std::to_string(low + Below(60));
        }
        case 6: {
            int low = Below(1000);
            return p + "qty between " + std::to_string(low) + " and " + std::to_string(low + Below(200));
        }
        case 7:
            return p + "cat " + (Below(2) ? "not in (" : "in (") + std::to_string(Below(9)) + ", " +
                   std::to_string(Below(9)) + ")";
        case 8:
            return p + "id in (" + std::to_string(Below(410)) + ", " + std::to_string(Below(410)) + ", " +
                   std::to_string(Below(410)) + ")";
        case 9: {
            // A fixed start that ends in a blank, now and then.
            std::string w = Word();
            if (Below(3) == 0)
                return p + "name like '" + w.substr(0, std::min(w.find(' '), size_t{4})) + " %'";
            return p + "name like '" + w.substr(0, 1 + Below(2)) + "%'";
        }
        default:
            return std::to_string(Below(50)) + " " + Op() + " " + p + "cat * 5";
        }
    }

    std::mt19937 random_;
};

// Generated conditions, alone and with a join, with and without indexes: an
// index may narrow what is read, never the rows.
TEST_P(SqliteDiffIndexTest, GeneratedConditionsAgreeWithSqlite)
{
    for (uint32_t seed : {20261215u, 7u, 4242u}) {
        ConditionGenerator generate(seed);
        for (int n = 0; n < 150 && !HasFailure(); ++n) {
            std::string text;
            switch (n % 6) {
            case 0:
                text = "select id, name, qty, price, cat from item where " + generate.Condition("") + ";";
                break;
            case 1:
                text = "select i.id, c.cname from item i, cat c where i.cat = c.cat and " + generate.Condition("i.") +
                       ";";
                break;
            case 2:
                text = "select i.id, t.tag from item i inner join tag t on i.id = t.id where " +
                       generate.Condition("i.") + ";";
                break;
            case 3:
                text = "select cat, count(*), sum(qty), min(price), max(qty) from item where " +
                       generate.Condition("") + " group by cat;";
                break;
            case 4:
                text = "select distinct name, cat from item where " + generate.Condition("") + ";";
                break;
            default:
                text = "select c.cname, count(*) from item i, cat c where i.cat = c.cat and " +
                       generate.Condition("i.") + " group by c.cname;";
                break;
            }
            SCOPED_TRACE(text);
            EXPECT_EQ(NormaliseRows(Select(text), false), NormaliseRows(TheirRows(text), false));
        }
    }
}

// Generated conditions in UPDATE and DELETE, with and without indexes on the
// fields they change: after each statement and its COMMIT the whole table,
// and a read through each indexed field, agree with SQLite.
TEST_P(SqliteDiffIndexTest, GeneratedChangesAgreeWithSqlite)
{
    ConditionGenerator generate(20261216u);
    for (int n = 0; n < 120 && !HasFailure(); ++n) {
        const std::string condition = generate.Condition("");
        std::string text;
        switch (n % 4) {
        case 0: text = "update item set qty = qty + 1 where " + condition + ";"; break;
        case 1: text = "update item set cat = cat + 1, price = price + 1 where " + condition + ";"; break;
        case 2: text = "update item set name = 'moved' where " + condition + " and qty > 900;"; break;
        default: text = "delete from item where " + condition + " and id > " + std::to_string(n * 3) + " and qty < 50;";
        }
        SCOPED_TRACE(text);
        ASSERT_NE(Exec(text), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
        Sql(text);
        const char *const reads[] = {"select id, name, qty, price, cat from item;",
                                     "select id from item where qty > 500;", "select id from item where cat = 3;",
                                     "select id from item where name = 'moved';", "select id from item where price < 100;"};
        for (const char *read : reads)
            EXPECT_EQ(NormaliseRows(Select(read), false), NormaliseRows(TheirRows(read), false)) << read;
    }
}

// Generated conditions under ORDER BY, with and without indexes: the rows
// come in SQLite's order (every list ends with the unique id).
TEST_P(SqliteDiffIndexTest, GeneratedOrdersAgreeWithSqlite)
{
    ConditionGenerator generate(99u);
    // One direction for the whole list here; SQLite's per column.
    const char *const orders[][2] = {{"qty, id", "qty, id"},
                                     {"name, id", "name, id"},
                                     {"price, id desc", "price desc, id desc"},
                                     {"cat, qty, id desc", "cat desc, qty desc, id desc"},
                                     {"id desc", "id desc"},
                                     {"name, price, id", "name, price, id"}};
    for (int n = 0; n < 100 && !HasFailure(); ++n) {
        const auto &order = orders[n % 6];
        std::string condition = generate.Condition("");
        const std::string select = "select id, name, qty, price, cat from item where " + condition + " order by ";
        const std::string ours = select + order[0] + ";";
        const std::string theirs = select + order[1] + ";";
        SCOPED_TRACE(ours);
        EXPECT_EQ(NormaliseRows(Select(ours), true), NormaliseRows(TheirRows(theirs), true));
        const std::string join =
            "select i.id, c.cname, i.qty from item i, cat c where i.cat = c.cat and " + generate.Condition("i.");
        SCOPED_TRACE(join);
        EXPECT_EQ(NormaliseRows(Select(join + " order by c.cname, i.id desc;"), true),
                  NormaliseRows(TheirRows(join + " order by c.cname desc, i.id desc;"), true));
    }
}

// A text IN list joined to another condition by AND leaves a number for the
// AND, as a number IN list does (it was once refused with "EvalPostLink: Type
// mismatch. 'AND' ").
TEST_F(SqliteDiffTest, TextInListCombinesWithAnd)
{
    const char *text = "select id from item where name in ('anchor', 'bolt') and qty < 100;";
    EXPECT_EQ(NormaliseRows(Select(text), false), NormaliseRows(TheirRows(text), false));
}

}  // namespace
