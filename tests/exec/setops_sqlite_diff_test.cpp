// UNION, INTERSECT and MINUS (SQLite's EXCEPT), alone and stored in views,
// against SQLite on generated tables of several thousand rows and a few
// hundred generated statements per seed, each seed under an index layout of
// its own (no index, single-field indexes ascending and descending,
// composite indexes). This engine's rows are read as a host reads them: Exec, then the C API's Next loop over the statement
// object; a per-row callback counts what the statement delivered on the way.
//
// What the two dialects define differently is left out or normalised: no
// NULL, blank or zero values (those test as NULL here); texts compare
// trimmed and without regard to case (SQLite: COLLATE NOCASE); LIKE only
// with a prefix pattern; numbers compared by value to 9 significant digits
// (computed columns here carry 12 decimals); rows compared as multisets
// unless the statement orders them by a unique key. A set operation here
// keeps the first query's duplicates and the second's unmatched ones where
// SQLite keeps one of each: every operand therefore yields distinct rows (a
// unique id among its columns, DISTINCT, or GROUP BY). ORDER BY inside an
// operand, which SQLite refuses, is given to this engine only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "corvadb.h"
#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

// One statement in both dialects; ordered when the rows must agree in order.
struct Statement {
    std::string ours;
    std::string theirs;
    bool ordered = false;  // by the first column
};

// A column list that both operands of a set operation select, and whether
// the list alone keeps the operand's rows distinct.
struct ColumnSet {
    const char *columns;
    bool unique;      // holds the table's unique id
    bool grouped;     // a GROUP BY list: the operand groups by cat
};

const ColumnSet kColumnSets[] = {
    {"id", true, false},
    {"id, name", true, false},
    {"id, qty, price", true, false},
    {"id, name, qty, price, cat", true, false},
    {"name, cat", false, false},
    {"cat", false, false},
    {"qty", false, false},
    {"cat, count(*) n, max(qty) m, min(price) p", false, true},
};

const char *const kWords[] = {"anchor", "Bolt", "CLAMP", "dowel", "Eyelet", "flange", "GASKET", "hinge"};

int g_delivered = 0;
int CountDelivered(VELQUOR_OBJECT *)
{
    ++g_delivered;
    return 1;
}

// A number read whole from a text, printed to 9 significant digits.
std::string NumberText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value == 0 ? 0.0 : value);
    return text;
}

std::string FoldedText(const char *value)
{
    std::string text = value != nullptr ? value : "";
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::string> FirstColumn(const Rows &rows)
{
    std::vector<std::string> column;
    for (const auto &row : rows)
        column.push_back(row.empty() ? "" : row[0]);
    return column;
}

// The statement generator of one seed: conditions, operands, set operations
// and the statements that read views.
class SetOpGenerator {
public:
    explicit SetOpGenerator(uint32_t seed) : random_(seed) {}

    int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

    // A condition over the columns every table here has (or nothing).
    std::string Condition()
    {
        auto one = [this]() -> std::string {
            switch (Below(9)) {
            case 0: return "qty > " + std::to_string(Below(999) + 1);
            case 1: return "qty <= " + std::to_string(Below(999) + 1);
            case 2: return "price < " + std::to_string(Below(900) + 50) + ".5";
            case 3: return "cat = " + std::to_string(Below(8) + 1);
            case 4: return "cat in (" + std::to_string(Below(4) + 1) + ", " + std::to_string(Below(4) + 5) + ")";
            case 5: return std::string("name = '") + kWords[Below(8)] + "'";
            case 6: {
                int low = Below(3000) + 1;
                return "id between " + std::to_string(low) + " and " + std::to_string(low + Below(1500));
            }
            case 7: return std::string("name like '") + static_cast<char>(std::tolower(kWords[Below(8)][0])) + "%'";
            default: return "not (qty >= " + std::to_string(Below(999) + 1) + ")";
            }
        };
        switch (Below(4)) {
        case 0: return "";
        case 1: return " where " + one();
        case 2: return " where " + one() + " and " + one();
        default: return " where " + one() + " or " + one();
        }
    }

    // SELECT [DISTINCT] columns FROM table [WHERE] [GROUP BY] [ORDER BY]:
    // the ORDER BY (this engine only) orders by the first column.
    Statement Operand(const ColumnSet &set, const std::string &table)
    {
        std::string distinct = !set.unique && !set.grouped ? "distinct " : "";
        std::string text = "select " + distinct + set.columns + " from " + table + Condition();
        if (set.grouped)
            text += " group by cat";
        Statement s{text, text};
        if (!set.grouped && Chance(25)) {
            std::string first = set.columns;
            s.ours += " order by " + first.substr(0, first.find(','));
        }
        return s;
    }

    // Two operands joined by a set operation; the word is SQLite's EXCEPT
    // where it is MINUS here.
    Statement SetOperation(const ColumnSet &set, const std::string &left, const std::string &right)
    {
        static const char *const ours[] = {"union", "intersect", "minus"};
        static const char *const theirs[] = {"union", "intersect", "except"};
        int op = Below(3);
        Statement a = Operand(set, left);
        Statement b = Operand(set, right);
        return {a.ours + " " + ours[op] + " " + b.ours, a.theirs + " " + theirs[op] + " " + b.theirs};
    }

    const std::string &Table() { return kTables[Below(2)]; }

    const ColumnSet &AnyColumnSet() { return kColumnSets[Below(static_cast<int>(std::size(kColumnSets)))]; }

private:
    static inline const std::string kTables[] = {"part", "stock"};
    std::mt19937 random_;
};

// A view holding a set operation, and the columns it yields.
struct ViewDef {
    std::string name;
    const ColumnSet *set;
};

using SeedAndLayout = std::tuple<uint32_t, IndexLayout>;

class SetOpSqliteDiffTest : public SelectFixture, public testing::WithParamInterface<SeedAndLayout> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ZORQ_InstallQueryFunction(inst_, CountDelivered);
        Load(std::get<0>(GetParam()));
        for (const std::string &text : IndexStatements(std::get<1>(GetParam()), {{"part_id", "part", "id", "cat"},
                                                                                 {"part_name", "part", "name", "id"},
                                                                                 {"part_qty", "part", "qty", "id"},
                                                                                 {"part_price", "part", "price", "id"},
                                                                                 {"part_cat", "part", "cat", "id"},
                                                                                 {"stock_id", "stock", "id", "qty"},
                                                                                 {"stock_name", "stock", "name", "id"},
                                                                                 {"stock_cat", "stock", "cat", "id"},
                                                                                 {"cat_cname", "cat", "cname", "cat"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
    void TearDown() override
    {
        ZORQ_InstallQueryFunction(inst_, nullptr);
        sqlite3_close(db_);
        SelectFixture::TearDown();
    }

    void Peer(const std::string &text)
    {
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    // part: ids 1..2500 with mixed-case names, quantities and prices never
    // zero, categories 1..8 (cat names only 1..6). stock: the same fields;
    // about half of part's rows copied (some with the name's case changed),
    // some with part's id but another quantity or price, and ids of its own.
    void Load(uint32_t seed)
    {
        std::mt19937 random(seed * 7919u + 13u);
        auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        struct Row {
            int id;
            std::string name;
            int qty;
            int cents;
            int cat;
        };
        std::vector<Row> part;
        for (int id = 1; id <= 2500; ++id)
            part.push_back({id, kWords[below(8)], below(999) + 1, below(99999) + 1, below(8) + 1});
        std::vector<Row> stock;
        for (const Row &r : part) {
            int pick = below(10);
            if (pick < 5) {
                Row copy = r;
                if (below(4) == 0)
                    std::transform(copy.name.begin(), copy.name.end(), copy.name.begin(),
                                   [](unsigned char c) { return std::toupper(c); });
                stock.push_back(copy);
            } else if (pick < 7) {
                stock.push_back({r.id, r.name, r.qty % 999 + 1, r.cents, r.cat});
            } else if (pick < 8) {
                stock.push_back({r.id, r.name, r.qty, r.cents % 99999 + 1, r.cat});
            }
        }
        for (int id = 2501; id <= 3200; ++id)
            stock.push_back({id, kWords[below(8)], below(999) + 1, below(99999) + 1, below(8) + 1});

        const std::vector<Field> fields = {
            {"ID", 'n', 5, 0}, {"NAME", 'c', 10, 0}, {"QTY", 'n', 4, 0}, {"PRICE", 'n', 8, 2}, {"CAT", 'n', 2, 0}};
        const char *const columns = "id integer, name text collate nocase, qty integer, price real, cat integer";
        for (const auto *table : {&part, &stock}) {
            std::vector<std::vector<std::string>> values;
            for (const Row &r : *table) {
                char price[16];
                std::snprintf(price, sizeof price, "%d.%02d", r.cents / 100, r.cents % 100);
                values.push_back({std::to_string(r.id), r.name, std::to_string(r.qty), price, std::to_string(r.cat)});
            }
            StoreTable(table == &part ? "part" : "stock", fields, columns, values);
        }
        StoreTable("cat", {{"CAT", 'n', 2, 0}, {"CNAME", 'c', 8, 0}}, "cat integer, cname text collate nocase",
                   {{"1", "tools"}, {"2", "Garden"}, {"3", "PAINT"}, {"4", "timber"}, {"5", "Plumbing"}, {"6", "locks"}});
    }

    // One table in both engines: here through the record store (numbers
    // right-aligned, texts left-aligned in their widths), in SQLite through
    // one prepared INSERT whose columns' affinities make numbers of the texts.
    void StoreTable(const char *name, const std::vector<Field> &fields, const char *peerColumns,
                    const std::vector<std::vector<std::string>> &rows)
    {
        Peer(std::string("create table ") + name + " (" + peerColumns + ");");
        std::string insert = std::string("insert into ") + name + " values (?";
        for (size_t i = 1; i < fields.size(); ++i)
            insert += ", ?";
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, (insert + ");").c_str(), -1, &stmt, nullptr), SQLITE_OK);
        Peer("begin;");
        std::vector<std::string> records;
        for (const auto &values : rows) {
            std::string record;
            for (size_t i = 0; i < fields.size(); ++i) {
                std::string value = values[i];
                std::string pad(static_cast<size_t>(fields[i].width) - value.size(), ' ');
                record += fields[i].type == 'n' ? pad + value : value + pad;
                sqlite3_bind_text(stmt, static_cast<int>(i) + 1, value.c_str(), -1, SQLITE_TRANSIENT);
            }
            records.push_back(record);
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        Peer("commit;");
        MakeTable(name, fields, records);
    }

    // Views v0.. holding set operations over generated operands, made in
    // both engines.
    void MakeViews(SetOpGenerator &gen, int count)
    {
        for (int v = 0; v < count; ++v) {
            const ColumnSet &set = gen.AnyColumnSet();
            Statement body = gen.SetOperation(set, gen.Table(), gen.Table());
            std::string name = "v" + std::to_string(v);
            ASSERT_EQ(Exec("create view " + name + " as " + body.ours + ";"), 7) << body.ours << ": " << Status();
            Peer("create view " + name + " as " + body.theirs + ";");
            views_.push_back({name, &set});
        }
    }

    // A statement that reads a view: whole, filtered, ordered by its id,
    // grouped, joined with cat, or as an operand of a further set operation.
    Statement ViewRead(SetOpGenerator &gen)
    {
        const ViewDef &view = views_[static_cast<size_t>(gen.Below(static_cast<int>(views_.size())))];
        const ColumnSet &set = *view.set;
        const std::string cols = set.columns;
        const bool hasCat = cols.find("cat") != std::string::npos;
        const bool hasQty = cols.find("qty") != std::string::npos || set.grouped;
        switch (gen.Below(6)) {
        case 0: {
            std::string text = "select * from " + view.name;
            return {text, text};
        }
        case 1:
            if (set.unique) {
                std::string text = "select " + cols + " from " + view.name + " where id > " +
                                   std::to_string(gen.Below(3000)) + " order by id";
                return {text, text, true};
            }
            [[fallthrough]];
        case 2:
            if (hasCat && !set.grouped) {
                std::string text = "select cat, count(*) c from " + view.name + " group by cat";
                return {text, text};
            }
            [[fallthrough]];
        case 3:
            if (hasCat) {
                std::string text = "select w.cat, c.cname from " + view.name + " w, cat c where w.cat = c.cat";
                if (hasQty && !set.grouped)
                    text += " and w.qty > " + std::to_string(gen.Below(999));
                return {text, text};
            }
            [[fallthrough]];
        case 4:
            if (!set.grouped) {
                // The view as the first operand, a table as the second.
                static const char *const ours[] = {"union", "intersect", "minus"};
                static const char *const theirs[] = {"union", "intersect", "except"};
                int op = gen.Below(3);
                Statement other = gen.Operand(set, gen.Table());
                std::string first = "select " + cols + " from " + view.name;
                return {first + " " + ours[op] + " " + other.ours, first + " " + theirs[op] + " " + other.theirs};
            }
            [[fallthrough]];
        default: {
            std::string text = "select " + cols.substr(0, cols.find(',')) + " from " + view.name;
            if (hasQty && !set.grouped)
                text += " where qty < " + std::to_string(gen.Below(999) + 1);
            return {text, text};
        }
        }
    }

    // This engine's rows as a host reads them; the same query run with plain
    // scans in written order must give them in the same order.
    Rows OurRows(const std::string &text, int64_t *count)
    {
        int64_t plainCount = 0;
        obj_->slot->plain_scans = 1;
        Rows plain = HostRows(text, &plainCount);
        obj_->slot->plain_scans = 0;
        Rows rows = HostRows(text, count);
        EXPECT_EQ(rows, plain) << text << ": the planned run and the plain scans in written order differ";
        EXPECT_EQ(*count, plainCount) << text;
        return rows;
    }

    // The rows as a host reads them, each value by its column's type:
    // numbers by value, everything else as folded text.
    Rows HostRows(const std::string &text, int64_t *count)
    {
        Rows rows;
        g_delivered = 0;
        int32_t type = ZORQ_Exec(obj_, text.c_str());
        EXPECT_EQ(type, kTypeSelect) << text << ": " << ZORQ_Status(obj_);
        *count = ZORQ_Count(obj_);
        while (QUERYITEMSLIST *items = ZORQ_Next(obj_)) {
            std::vector<std::string> row;
            for (int32_t n = 1; n <= ZORQ_GetQueryItemsCount(items); ++n) {
                const char *value = ZORQ_GetItemStringByFieldNo(items, n);
                int letter = ZORQ_GetItemTypeByFieldNo(items, n);
                bool number = letter == 'N' || letter == 'n' || letter == 'F' || letter == 'f';
                row.push_back(number ? NumberText(std::strtod(value != nullptr ? value : "", nullptr))
                                     : FoldedText(value));
            }
            rows.push_back(row);
        }
        return rows;
    }

    Rows PeerRows(const std::string &text)
    {
        Rows rows;
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << text << ": " << sqlite3_errmsg(db_);
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                int kind = sqlite3_column_type(stmt, c);
                row.push_back(kind == SQLITE_INTEGER || kind == SQLITE_FLOAT
                                  ? NumberText(sqlite3_column_double(stmt, c))
                                  : FoldedText(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c))));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    // Both engines' rows of one statement, compared; the callback and the
    // count saw the rows that Next read.
    void Compare(const Statement &s)
    {
        SCOPED_TRACE(s.ours);
        int64_t count = 0;
        Rows ours = OurRows(s.ours + ";", &count);
        Rows theirs = PeerRows(s.theirs + ";");
        EXPECT_EQ(count, static_cast<int64_t>(ours.size()));
        EXPECT_EQ(g_delivered, static_cast<int>(ours.size()));
        // An ordered statement orders by its first column, which a view may
        // hold twice: the rows of one key may come in any order.
        if (s.ordered) {
            EXPECT_EQ(FirstColumn(ours), FirstColumn(theirs));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);
        ++compared_;
    }

    sqlite3 *db_ = nullptr;
    std::vector<ViewDef> views_;
    int compared_ = 0;
};

TEST_P(SetOpSqliteDiffTest, SetOperationsAndTheirViewsAgreeWithSqlite)
{
    SetOpGenerator gen(std::get<0>(GetParam()));
    MakeViews(gen, 6);
    for (int n = 0; n < 240 && !HasFailure(); ++n) {
        if (gen.Chance(35)) {
            Compare(ViewRead(gen));
        } else {
            const ColumnSet &set = gen.AnyColumnSet();
            Compare(gen.SetOperation(set, gen.Table(), gen.Table()));
        }
    }
    EXPECT_EQ(compared_, 240);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SetOpSqliteDiffTest,
                         testing::Values(SeedAndLayout{1u, IndexLayout::None}, SeedAndLayout{2u, IndexLayout::Ascending},
                                         SeedAndLayout{3u, IndexLayout::Descending},
                                         SeedAndLayout{4u, IndexLayout::Composite},
                                         SeedAndLayout{5u, IndexLayout::Ascending}),
                         [](const testing::TestParamInfo<SeedAndLayout> &info) {
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    IndexLayoutText(std::get<1>(info.param));
                         });

}  // namespace
