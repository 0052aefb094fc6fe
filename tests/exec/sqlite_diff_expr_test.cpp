// Generated statements against SQLite, for arithmetic in every place a
// statement reads it: DIV and MOD in select items, aliases and conditions
// (inside parentheses, under nested NOT, before ORDER BY, in the WHERE of
// UPDATE and DELETE), expression items of GROUP BY queries, and arithmetic
// UPDATEs and INSERTs of a number(12,2) field. Each seed makes its own data
// (several thousand rows) and a few hundred statements, each seed under an
// index layout of its own (no index, single-field indexes ascending and
// descending, composite indexes), so that every layout reads the WHERE of
// the SELECTs, UPDATEs and DELETEs.
//
// Every statement is written twice, in this dialect and in SQLite's, so that
// both mean the same: DIV and MOD truncate both operands toward zero (CAST AS
// INTEGER with '/' and '%'), and a computed number is stored cut to the
// field's decimals from the decimal it means (ROUND at eight places, then
// truncated). Otherwise only what this dialect defines differently is kept
// out or normalised: no zero and no blank value is stored (both test as NULL
// here), NOT always stands before a parenthesised condition (it binds to one
// factor here), texts compare case-blind (COLLATE NOCASE there), LIKE
// patterns are prefixes, and computed columns, shown with twelve decimals
// here, are compared as numbers to nine significant digits (sums added in
// another order differ in their last bits).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "index_layouts.h"
#include "select_fixture.h"
#include "sqlite_rows.h"

namespace {

constexpr int kItemRows = 3000;
constexpr int kAcctRows = 1000;
constexpr int kStatementsPerSeed = 300;

// One statement in both dialects.
struct Twin {
    std::string ours;
    std::string theirs;
};

Twin Join(const char *open, const Twin &a, const char *op, const Twin &b, const char *close = ")")
{
    return {open + a.ours + " " + op + " " + b.ours + close, open + a.theirs + " " + op + " " + b.theirs + close};
}

// The columns a generated expression may name.
struct Columns {
    std::vector<const char *> integers;  // whole numbers, never 0
    std::vector<const char *> reals;     // numbers with decimals, never 0
    const char *text;                    // a text column, or nullptr
};

const Columns kItemColumns{{"id", "qty", "cat"}, {"price", "rate"}, "grp"};
const Columns kAcctColumns{{"id", "qty"}, {"bal"}, nullptr};

const char *const kWords[] = {"anchor", "Bolt", "CLAMP", "dowel", "Eyelet", "flange", "GASKET", "hinge"};

class ExpressionGenerator {
public:
    explicit ExpressionGenerator(uint32_t seed) : random_(seed) {}

    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    std::mt19937 &random() { return random_; }

    Twin Same(const std::string &text) { return {text, text}; }

    Twin Constant() { return Same(std::to_string(Pick(30) + 1)); }

    Twin Atom(const Columns &c)
    {
        int n = Pick(10);
        if (n < 4)
            return Same(c.integers[static_cast<size_t>(Pick(static_cast<int>(c.integers.size())))]);
        if (n < 7)
            return Same(c.reals[static_cast<size_t>(Pick(static_cast<int>(c.reals.size())))]);
        if (n < 8) {
            char text[16];
            std::snprintf(text, sizeof text, "%d.%02d", Pick(20), Pick(99) + 1);
            return Same(text);
        }
        return Constant();
    }

    // A divisor that never truncates to 0.
    Twin Divisor(const Columns &c)
    {
        switch (Pick(4)) {
        case 0:
            return Same(std::to_string(Pick(12) + 2));
        case 1:
            return Same(c.integers.back());  // cat or qty: at least 1
        case 2:
            return Join("(", Same(c.integers.back()), "+", Constant());
        default: {
            Twin d = Same(std::to_string(Pick(6) + 2));
            return Join("(", IntegerOp(Same(c.integers.front()), "mod", d), "+", Same("1"));
        }
        }
    }

    // a DIV b or a MOD b: here on the operands as they are, there on their
    // truncated integers.
    static Twin IntegerOp(const Twin &a, const char *op, const Twin &b)
    {
        const char *sqlite = op[0] == 'd' || op[0] == 'D' ? "/" : "%";
        return {"(" + a.ours + " " + op + " " + b.ours + ")",
                "(CAST(" + a.theirs + " AS INTEGER) " + sqlite + " CAST(" + b.theirs + " AS INTEGER))"};
    }

    Twin Expression(const Columns &c, int depth)
    {
        if (depth == 0 || Chance(30))
            return Atom(c);
        static const char *const kOps[] = {"+", "-", "*", "DIV", "mod", "MOD", "div", "%"};
        const char *op = kOps[Pick(8)];
        Twin left = Expression(c, depth - 1);
        if (op[0] == '+' || op[0] == '-')
            return Join("(", left, op, Expression(c, depth - 1));
        if (op[0] == '*')  // products stay small: one side is an atom
            return Join("(", left, op, Atom(c));
        Twin divisor = Divisor(c);
        if (op[0] == '%')
            return IntegerOp(left, "%", divisor);
        return IntegerOp(left, op, divisor);
    }

    Twin Comparison(const Columns &c)
    {
        static const char *const kRelations[] = {"=", "<>", "<", ">", "<=", ">="};
        if (c.text != nullptr && Chance(20)) {
            std::string word = kWords[Pick(8)];
            if (Chance(40))
                return Same(std::string(c.text) + " like '" + word.substr(0, static_cast<size_t>(Pick(2) + 1)) + "%'");
            return Same(std::string(c.text) + (Chance(50) ? " = '" : " <> '") + word + "'");
        }
        const char *relation = kRelations[Pick(6)];
        Twin left = Expression(c, 2);
        // A remainder or a quotient against a small number, so that both
        // outcomes occur.
        Twin right = Chance(60) ? Same(std::to_string(Pick(8))) : Expression(c, 1);
        if (Chance(50))
            left = IntegerOp(left, Chance(50) ? "MOD" : "DIV", Divisor(c));
        return {left.ours + " " + relation + " " + right.ours, left.theirs + " " + relation + " " + right.theirs};
    }

    // NOT only before a parenthesised condition; AND and OR inside their
    // own parentheses, so NOT and '(' meet in every order.
    Twin Condition(const Columns &c, int depth)
    {
        if (depth == 0 || Chance(25))
            return Comparison(c);
        switch (Pick(4)) {
        case 0: {
            Twin inner = Condition(c, depth - 1);
            return {"NOT (" + inner.ours + ")", "NOT (" + inner.theirs + ")"};
        }
        case 1:
            return Join("(", Condition(c, depth - 1), "AND", Condition(c, depth - 1));
        case 2:
            return Join("(", Condition(c, depth - 1), "OR", Condition(c, depth - 1));
        default: {
            Twin inner = Condition(c, depth - 1);
            return Join("(", {"NOT (" + inner.ours + ")", "NOT (" + inner.theirs + ")"}, "AND",
                        Condition(c, depth - 1));
        }
        }
    }

    // A column function over an expression, maybe joined to a number or to
    // another column function.
    Twin GroupItem()
    {
        static const char *const kFunctions[] = {"sum", "avg", "min", "max"};
        auto function = [this]() {
            Twin arg = Expression(kItemColumns, 2);
            std::string f = kFunctions[Pick(4)];
            return Twin{f + "(" + arg.ours + ")", f + "(" + arg.theirs + ")"};
        };
        switch (Pick(7)) {
        case 0:
            return Same(Chance(50) ? "count(*)" : "sum(1)");
        case 1:
            return Join("(", function(), Chance(50) ? "*" : "+", Constant());
        case 2:
            return Join("(", function(), Chance(50) ? "-" : "+", function());
        case 3:
            return IntegerOp(function(), Chance(50) ? "div" : "mod", Same(std::to_string(Pick(9) + 2)));
        case 4: {
            // The issue's own form: a price less its rate.
            Twin f = Same(std::string(kFunctions[Pick(2)]) + "(price * (1 - rate))");
            return Chance(50) ? f : Join("(", f, "*", Constant());
        }
        default:
            return function();
        }
    }

    Twin Select()
    {
        int kind = Pick(10);
        if (kind < 4) {
            std::string key = Chance(50) ? "grp" : "cat";
            Twin items = Same("select " + key);
            for (int n = Pick(3) + 1; n > 0; --n) {
                Twin item = GroupItem();
                items = {items.ours + ", " + item.ours, items.theirs + ", " + item.theirs};
            }
            Twin where = Same("");
            if (Chance(60)) {
                Twin c = Condition(kItemColumns, 2);
                where = {" where " + c.ours, " where " + c.theirs};
            }
            return {items.ours + " from item" + where.ours + " group by " + key + ";",
                    items.theirs + " from item" + where.theirs + " group by " + key + ";"};
        }
        Twin items = Same("select id");
        for (int n = Pick(3) + 1; n > 0; --n) {
            Twin e = Chance(15) ? Same("grp") : Expression(kItemColumns, 3);
            std::string alias;
            if (Chance(50))
                alias = (Chance(50) ? " as v" : " v") + std::to_string(n);
            items = {items.ours + ", " + e.ours + alias, items.theirs + ", " + e.theirs + alias};
        }
        Twin c = Condition(kItemColumns, 3);
        std::string order = kind < 7 ? "" : (Chance(50) ? " order by id" : " order by id desc");
        return {items.ours + " from item where " + c.ours + order + ";",
                items.theirs + " from item where " + c.theirs + order + ";"};
    }

    // A stored computed number, cut to the field's decimals there as here.
    static std::string CutThere(const std::string &value, int decimals)
    {
        if (decimals == 0)
            return "CAST(ROUND(" + value + ", 6) AS INTEGER)";
        return "CAST(ROUND((" + value + ") * 100, 6) AS INTEGER) / 100.0";
    }

    // An UPDATE, DELETE or INSERT of acct that keeps every value above 0
    // and inside its field.
    Twin Change(int *nextId)
    {
        Twin c = Condition(kAcctColumns, 2);
        auto update = [&c](const char *field, const Twin &value, const char *guard, int decimals) {
            std::string where = std::string(" where ") + (guard[0] != '\0' ? guard + std::string(" and ") : "");
            return Twin{std::string("update acct set ") + field + " = " + value.ours + where + c.ours + ";",
                        std::string("update acct set ") + field + " = " + CutThere(value.theirs, decimals) +
                            where + c.theirs + ";"};
        };
        char amount[32];
        std::snprintf(amount, sizeof amount, "%d.%02d", Pick(40), Pick(99) + 1);
        static const char *const kFactors[] = {"1.1", "1.05", "0.9", "1.15", "3", "1.5", "0.35"};
        switch (Pick(9)) {
        case 0:
            return update("bal", Join("", Same("bal"), "+", Same(amount), ""), "", 2);
        case 1:
            return update("bal", Join("", Same("bal"), "*", Same(kFactors[Pick(7)]), ""), "bal < 100000 and bal > 3",
                          2);
        case 2:
            return update("bal", Join("", Same("bal"), "-", Same(amount), ""), "bal > 100", 2);
        case 3:
            return update("bal", Join("", IntegerOp(Same("bal"), "mod", Same("1000")), "+", Same("0.5"), ""), "", 2);
        case 4:
            return update("bal", Join("", IntegerOp(Same("bal"), "DIV", Same("3")), "+", Same("qty * 0.25"), ""), "",
                          2);
        case 5:
            return update("bal", Join("", Same("bal"), "*", Same("(1 - 0.15)"), ""), "bal > 3", 2);
        case 6:
            return update("qty", Join("", IntegerOp(Same("qty"), "MOD", Same("9")), "+", Same("1"), ""), "", 0);
        case 7: {
            Twin few = IntegerOp(Same("id"), "mod", Same("5"));
            std::string k = std::to_string(Pick(5));
            return {"delete from acct where " + c.ours + " and " + few.ours + " = " + k + ";",
                    "delete from acct where " + c.theirs + " and " + few.theirs + " = " + k + ";"};
        }
        default: {
            char a[32];
            char b[32];
            std::snprintf(a, sizeof a, "%d.%02d", Pick(20000) + 1, Pick(100));
            std::snprintf(b, sizeof b, "%d.%d", Pick(9) + 1, Pick(10));
            int id = (*nextId)++;
            std::string value = std::string(a) + " * " + b;
            int qty = Pick(50) + 3;
            std::string q = std::to_string(qty) + " div 2 + " + std::to_string(qty) + " mod 3";
            std::string qThere = std::to_string(qty / 2 + qty % 3);
            return {"insert into acct values (" + std::to_string(id) + ", " + value + ", " + q + ");",
                    "insert into acct values (" + std::to_string(id) + ", " + CutThere(value, 2) + ", " + qThere +
                        ");"};
        }
        }
    }

private:
    std::mt19937 random_;
};

// A trimmed value that reads whole as a number, printed to 15 significant
// digits; any other text case-folded.
std::string Normalise(std::string v)
{
    char *end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (!v.empty() && end != nullptr && *end == '\0') {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", d == 0 ? 0.0 : d);
        return text;
    }
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return v;
}

// Two normalised values agree when they are equal texts, or numbers equal
// to nine significant digits.
bool Agree(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    char *endA = nullptr;
    char *endB = nullptr;
    double x = std::strtod(a.c_str(), &endA);
    double y = std::strtod(b.c_str(), &endB);
    if (a.empty() || b.empty() || *endA != '\0' || *endB != '\0')
        return false;
    return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

bool RowsAgree(const Rows &a, const Rows &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size())
            return false;
        for (size_t c = 0; c < a[r].size(); ++c)
            if (!Agree(a[r][c], b[r][c]))
                return false;
    }
    return true;
}

using SeedAndLayout = std::tuple<uint32_t, IndexLayout>;

class SqliteExpressionDiffTest : public SqlitePeerTest<SelectFixture>,
                                 public ::testing::WithParamInterface<SeedAndLayout> {
protected:
    void There(const std::string &text)
    {
        std::string error;
        ASSERT_EQ(SqliteRun(db_, text, &error), SQLITE_OK) << text << ": " << error;
    }

    Rows RowsThere(const std::string &text)
    {
        std::string error;
        Rows rows = SqliteRows(db_, text, &error);
        EXPECT_EQ(error, "");
        return rows;
    }

    static Rows Comparable(Rows rows, bool ordered, bool normalise)
    {
        for (auto &row : rows) {
            for (auto &v : row) {
                v.erase(0, v.find_first_not_of(' '));
                v.erase(v.find_last_not_of(' ') + 1);
                if (normalise)
                    v = Normalise(v);
            }
        }
        if (!ordered)
            std::sort(rows.begin(), rows.end());
        return rows;
    }

    // item: unique ids, mixed-case words (groups of many members), whole
    // quantities and categories and decimal prices and rates, none 0.
    // acct: ids, a number(12,2) balance and a quantity, none 0.
    void Load(std::mt19937 &random)
    {
        std::vector<std::string> records;
        There("create table item (id integer, grp text collate nocase, qty integer, price real, rate real, "
              "cat integer);");
        There("begin;");
        for (int id = 1; id <= kItemRows; ++id) {
            const char *word = kWords[random() % 8];
            int qty = static_cast<int>(random() % 999) + 1;
            int cents = static_cast<int>(random() % 9999999) + 1;
            int rate = static_cast<int>(random() % 99) + 1;
            int cat = static_cast<int>(random() % 8) + 1;
            char text[96];
            std::snprintf(text, sizeof text, "%5d%-8s%4d%9d.%02d 0.%02d%2d", id, word, qty, cents / 100, cents % 100,
                          rate, cat);
            records.push_back(text);
            std::snprintf(text, sizeof text, "insert into item values (%d, '%s', %d, %d.%02d, 0.%02d, %d);", id, word,
                          qty, cents / 100, cents % 100, rate, cat);
            There(text);
        }
        There("commit;");
        MakeTable("item",
                  {{"ID", 'n', 5, 0},
                   {"GRP", 'c', 8, 0},
                   {"QTY", 'n', 4, 0},
                   {"PRICE", 'n', 12, 2},
                   {"RATE", 'n', 5, 2},
                   {"CAT", 'n', 2, 0}},
                  records);

        records.clear();
        There("create table acct (id integer, bal real, qty integer);");
        There("begin;");
        for (int id = 1; id <= kAcctRows; ++id) {
            int cents = static_cast<int>(random() % 9999999) + 1;
            int qty = static_cast<int>(random() % 99) + 1;
            char text[96];
            std::snprintf(text, sizeof text, "%6d%9d.%02d%4d", id, cents / 100, cents % 100, qty);
            records.push_back(text);
            std::snprintf(text, sizeof text, "insert into acct values (%d, %d.%02d, %d);", id, cents / 100,
                          cents % 100, qty);
            There(text);
        }
        There("commit;");
        MakeTable("acct", {{"ID", 'n', 6, 0}, {"BAL", 'n', 12, 2}, {"QTY", 'n', 4, 0}}, records);
        for (const std::string &text : IndexStatements(std::get<1>(GetParam()), {{"item_id", "item", "id", "cat"},
                                                                                 {"item_grp", "item", "grp", "id"},
                                                                                 {"item_qty", "item", "qty", "id"},
                                                                                 {"item_price", "item", "price", "id"},
                                                                                 {"item_cat", "item", "cat", "id"},
                                                                                 {"acct_id", "acct", "id", "qty"},
                                                                                 {"acct_bal", "acct", "bal", "id"},
                                                                                 {"acct_qty", "acct", "qty", "id"}}))
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }

};

TEST_P(SqliteExpressionDiffTest, GeneratedStatementsAgreeWithSqlite)
{
    ExpressionGenerator generate(std::get<0>(GetParam()));
    Load(generate.random());
    if (HasFatalFailure())
        return;
    int nextId = kAcctRows + 1;
    int failures = 0;
    for (int n = 0; n < kStatementsPerSeed && failures < 5; ++n) {
        bool change = generate.Chance(20);
        Twin s = change ? generate.Change(&nextId) : generate.Select();
        SCOPED_TRACE(s.ours);
        if (change) {
            There(s.theirs);
            ASSERT_NE(Exec(s.ours), 0) << Status();
            ASSERT_NE(Exec("commit;"), 0) << Status();
            // Balances are compared as the texts stored: two decimals, cut.
            Rows ours = Comparable(Select("select id, bal, qty from acct;"), false, false);
            Rows theirs = Comparable(RowsThere("select id, printf('%.2f', bal), qty from acct;"), false, false);
            EXPECT_EQ(ours, theirs);
            failures += ours != theirs;
            continue;
        }
        bool ordered = s.ours.find("order by") != std::string::npos;
        Rows ours = Comparable(Select(s.ours), ordered, true);
        Rows theirs = Comparable(RowsThere(s.theirs), ordered, true);
        bool agree = RowsAgree(ours, theirs);
        EXPECT_TRUE(agree) << s.theirs << "\n" << ::testing::PrintToString(ours) << "\n"
                           << ::testing::PrintToString(theirs);
        failures += agree ? 0 : 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SqliteExpressionDiffTest,
                         ::testing::Values(SeedAndLayout{20261214u, IndexLayout::None},
                                           SeedAndLayout{7u, IndexLayout::Ascending},
                                           SeedAndLayout{424242u, IndexLayout::Descending},
                                           SeedAndLayout{99991u, IndexLayout::Composite}),
                         [](const ::testing::TestParamInfo<SeedAndLayout> &info) {
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    IndexLayoutText(std::get<1>(info.param));
                         });

}  // namespace
