// Sub-selects inside conditions, with a stand-in for the query layer: each
// fake query has its column type letters and its rows of texts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "expr_fixture.h"
#include "sql/condition_eval.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"

namespace {

// One prepared result set, held entirely as text. Rows and columns are counted from 1 by the
// hooks, and from 0 in these vectors.
struct FakeQuery {
    std::string types;  // one type letter per column
    std::vector<std::vector<std::string>> rows;
    // Number of the row FakeText reads from; 0 means that none has been loaded yet.
    int64_t loaded = 0;
    int runs = 0;
};

// The hooks receive nothing but a query pointer, so the data behind it is looked up here by
// address. An entry lives from FakeNew to FakeFree.
std::map<const QUERYRESULT *, FakeQuery> &Fakes()
{
    static std::map<const QUERYRESULT *, FakeQuery> fakes;
    return fakes;
}

// The next fake a sub-select node gets.
FakeQuery &NextFake()
{
    // FakeNew has no parameter for test data, so a test leaves it here just before the node is
    // made.
    static FakeQuery next;
    return next;
}

// Goes up in FakeNew and down in FakeFree; TearDown expects it back at 0.
int g_fakeCount = 0;

QUERYRESULT *FakeNew(VELQUOR_OBJECT *, POSTFIXLINK *)
{
    // Any distinct address will do: the hooks never look inside.
    auto *query = reinterpret_cast<QUERYRESULT *>(new char[1]);
    // The data is copied, so the next sub-select can be prepared without changing this one.
    Fakes()[query] = NextFake();
    ++g_fakeCount;
    return query;
}

void FakeFree(VELQUOR_OBJECT *, QUERYRESULT **query)
{
    // The entry goes before the memory does, since a later allocation may reuse the address as a
    // key.
    Fakes().erase(*query);
    delete[] reinterpret_cast<char *>(*query);
    *query = nullptr;
    --g_fakeCount;
}

bool FakeRun(VELQUOR_OBJECT *, QUERYRESULT *, QUERYRESULT **sub, int, int64_t *rows)
{
    // Nothing is executed: the rows are already there, and the run reports how many.
    FakeQuery &f = Fakes()[*sub];
    ++f.runs;
    *rows = static_cast<int64_t>(f.rows.size());
    return true;
}

int64_t FakeRows(QUERYRESULT *q)
{
    return static_cast<int64_t>(Fakes()[q].rows.size());
}

int64_t FakeItems(QUERYRESULT *q)
{
    return static_cast<int64_t>(Fakes()[q].types.size());
}

bool FakeLoad(QUERYRESULT *q, int64_t n)
{
    FakeQuery &f = Fakes()[q];
    // A row number outside 1 to the row count is refused and leaves the previously loaded row
    // current.
    if (n < 1 || n > static_cast<int64_t>(f.rows.size()))
        return false;
    f.loaded = n;
    return true;
}

char FakeType(QUERYRESULT *q, int64_t n)
{
    FakeQuery &f = Fakes()[q];
    return n >= 1 && n <= static_cast<int64_t>(f.types.size()) ? f.types[static_cast<size_t>(n - 1)] : '\0';
}

const char *FakeText(QUERYRESULT *q, int64_t n)
{
    FakeQuery &f = Fakes()[q];
    // Before the first successful load there is no row to index. After it, n has to lie between 1
    // and the number of columns.
    if (f.loaded < 1)
        return "";
    return f.rows[static_cast<size_t>(f.loaded - 1)][static_cast<size_t>(n - 1)].c_str();
}

// Builds expression links by hand, without the compiler, and evaluates them while the fake hooks
// stand in for real queries.
class SubSelectTest : public ExprTest {
protected:
    void SetUp() override
    {
        ExprTest::SetUp();
        QueryHooks fake{};
        fake.NewSubQuery = FakeNew;
        fake.FreeQuery = FakeFree;
        fake.RunSubQuery = FakeRun;
        fake.RowCount = FakeRows;
        fake.ItemCount = FakeItems;
        fake.LoadRow = FakeLoad;
        fake.ItemType = FakeType;
        fake.ItemText = FakeText;
        // The hooks are global to the process, so the previous set is kept and put back in
        // TearDown.
        saved_ = InstallQueryHooks(fake);
    }
    void TearDown() override
    {
        // Links go first: freeing their sub-select nodes has to reach FakeFree, so the fake hooks
        // must still be installed, and the base fixture must still be up.
        FreeLinks();
        ExprTest::TearDown();
        InstallQueryHooks(saved_);
        EXPECT_EQ(g_fakeCount, 0);  // every sub-select went with its link
    }

    // "field op (sub-select)" for a set operator (setKind, op), or
    // "field op sub-select" for a plain comparison (setKind 0).
    POSTFIXLINK *Link(const char *field, int64_t setKind, TOKENCODE op, const FakeQuery &fake,
                      const FakeQuery *second = nullptr)
    {
        POSTFIXLINK *link = nullptr;
        // AddFieldRefNode gets no name as an argument; the field name travels in the token locals,
        // as it would after a lexer read.
        CopyText(obj->locals.NamePart1, sizeof obj->locals.NamePart1, field);
        AddFieldRefNode(obj, &link, IDENTIFIER);
        // Must precede AddSubSelectNode, which takes its data from here through FakeNew.
        NextFake() = fake;
        if (setKind == 0) {
            AddSubSelectNode(obj, &link);
        } else {
            // Set elements hang under the set node and not in the main chain. For BETWEEN the
            // first sub-select is one bound and its nextElement the other.
            POSTFIXLINK *set = AddTokenNode(obj, &link, setKind);
            AddSubSelectNode(obj, &set->setList);
            if (second != nullptr) {
                NextFake() = *second;
                AddSubSelectNode(obj, &set->setList->nextElement);
            }
        }
        // The operator comes last, after both operands, because the link is in postfix order.
        AddTokenNode(obj, &link, op);
        links_.push_back(link);
        return link;
    }

    // Runs the check pass once, then evaluates the link on records 1 to 4 of emp. A single-element
    // result is the code of a failed check; four elements are the outcomes per record.
    std::vector<int> Rows(POSTFIXLINK *link)
    {
        CapturedMessages().clear();
        // The check comes before any evaluation, and a link that fails it is not evaluated.
        int check = EvalPostLink(obj, nullptr, link, from, kCheckMode);
        if (check != 1)
            return {check};
        std::vector<int> out;
        for (int64_t n = 1; n <= 4; ++n) {
            emp_->GoToEx(n);
            out.push_back(EvalPostLink(obj, nullptr, link, from, kEvaluateMode));
        }
        return out;
    }

    void FreeLinks()
    {
        for (POSTFIXLINK *&l : links_)
            FreeExpressionLink(&l);
    }

    std::vector<POSTFIXLINK *> links_;

private:
    QueryHooks saved_{};
};

using Row = std::vector<int>;

// emp.AGE is 35, 0, -7, 7; emp.NAME "  Smith", "jones", "", "Brown".
TEST_F(SubSelectTest, SetsOverSubSelectRows)
{
    FakeQuery ages{"N", {{"35"}, {" 7"}}};
    FakeQuery none{"N", {}};
    FakeQuery pairs{"NN", {{"1", "2"}, {"3", "-7"}}};
    FakeQuery names{"C", {{"JONES "}}};
    // Texts are compared as numbers here: " 7" with its leading blank matches the fourth record's
    // 7, and "35" the first.
    EXPECT_EQ(Rows(Link("age", INSET, IN, ages)), Row({1, 0, 0, 1}));
    EXPECT_EQ(Rows(Link("age", NOTINSET, NOTIN, ages)), Row({0, 1, 1, 0}));
    EXPECT_EQ(Rows(Link("age", INSET, IN, none)), Row({0, 0, 0, 0}));
    // An empty result contains nothing, so NOT IN holds for all four records; ALL over no rows
    // holds as well.
    EXPECT_EQ(Rows(Link("age", NOTINSET, NOTIN, none)), Row({1, 1, 1, 1}));
    EXPECT_EQ(Rows(Link("age", ALL, EQ, none)), Row({1, 1, 1, 1}));
    EXPECT_EQ(Rows(Link("age", ALL, GREATERTHAN, ages)), Row({0, 0, 0, 0}));
    // Only 35 is at least as large as both 35 and 7. With a strict comparison it fails against its
    // own value, hence the row of zeros above.
    EXPECT_EQ(Rows(Link("age", ALL, GREATERTHANEQUAL, ages)), Row({1, 0, 0, 0}));
    // Every item of every row counts, the last one included.
    EXPECT_EQ(Rows(Link("age", INSET, IN, pairs)), Row({0, 0, 1, 0}));
    // "JONES " finds "jones", so neither case nor the trailing blank counts.
    EXPECT_EQ(Rows(Link("name", INSET, IN, names)), Row({0, 1, 0, 0}));
    // Range bounds from one-row sub-selects.
    FakeQuery low{"N", {{"10"}}};
    FakeQuery high{"N", {{"-10"}}};
    // The bounds are given as 10 and -10, yet 0, -7 and 7 are inside: their order does not matter.
    EXPECT_EQ(Rows(Link("age", BETWEENSET, BETWEEN, low, &high)), Row({0, 1, 1, 1}));
    EXPECT_EQ(Rows(Link("age", NOTWITHINSET, NOTWITHIN, low, &high)), Row({1, 0, 0, 0}));
}

// A type mismatch in a set makes the check return 0, whereas a bound with too many columns returns
// -1. Too many rows passes the check and shows as -1 on each record.
TEST_F(SubSelectTest, TypeRefusals)
{
    FakeQuery numbers{"N", {{"1"}}};
    FakeQuery texts{"C", {{"a"}}};
    FakeQuery odd{"S", {{"a"}}};
    EXPECT_EQ(Rows(Link("name", INSET, IN, numbers)), Row({0}));
    EXPECT_EQ(LastMessage(), "EvalAllSet: Type mismatch.");
    EXPECT_EQ(Rows(Link("age", INSET, IN, texts)), Row({0}));
    EXPECT_EQ(LastMessage(), "EvalAllSet: Type mismatch.");
    EXPECT_EQ(Rows(Link("age", ALL, EQ, odd)), Row({0}));
    EXPECT_EQ(LastMessage(), "EvalAllSet: Invalid data type in the expression.");
    // A range bound must be one value.
    FakeQuery two{"N", {{"1"}, {"2"}}};
    FakeQuery wide{"NN", {{"1", "2"}}};
    EXPECT_EQ(Rows(Link("age", BETWEENSET, BETWEEN, two, &numbers)), Row({-1, -1, -1, -1}));
    EXPECT_EQ(LastMessage(), "Sub query retrieved multiple rows");
    EXPECT_EQ(Rows(Link("age", WITHINSET, WITHIN, wide, &numbers)), Row({-1}));
    EXPECT_EQ(LastMessage(), "Sub query retrieved multiple fields");
}

TEST_F(SubSelectTest, SingleValueSubSelects)
{
    FakeQuery max{"N", {{"35"}}};
    FakeQuery empty{"N", {}};
    FakeQuery two{"N", {{"1"}, {"2"}}};
    FakeQuery text{"C", {{"jones"}}};
    EXPECT_EQ(Rows(Link("age", 0, EQ, max)), Row({1, 0, 0, 0}));
    // An empty result counts as the number 0 in this comparison, so the second record, whose age
    // is 0, matches.
    EXPECT_EQ(Rows(Link("age", 0, EQ, empty)), Row({0, 1, 0, 0}));  // no row: 0
    EXPECT_EQ(Rows(Link("name", 0, EQ, text)), Row({0, 1, 0, 0}));
    EXPECT_EQ(Rows(Link("age", 0, EQ, two)), Row({-1}));
    EXPECT_EQ(LastMessage(), "Sub query retrieved multiple rows");
    EXPECT_EQ(Rows(Link("age", 0, EQ, text)), Row({-1}));
    EXPECT_EQ(LastMessage(), "EvalPostLink: Type mismatch.");
}

// Without the query layer's hooks a sub-select cannot be made, and a remote
// table cannot be opened; both say so.
TEST_F(ExprTest, QueryLayerStandIns)
{
    // An all-null hook table replaces the installed one for the length of this test.
    QueryHooks saved = InstallQueryHooks(QueryHooks{});
    POSTFIXLINK *link = nullptr;
    EXPECT_EQ(AddSubSelectNode(obj, &link), nullptr);
    EXPECT_EQ(link, nullptr);
    // The address of a local serves as a non-null query pointer.
    QUERYRESULT *sub = reinterpret_cast<QUERYRESULT *>(&link);
    // Starts at a value other than 0 so that the later test for 0 proves the call wrote it.
    int64_t rows = 5;
    EXPECT_FALSE(RunSubQuery(obj, nullptr, &sub, kCheckMode, &rows));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(LastMessage(), "SELECT: statement not available");
    FROMLISTENTRY *remote = nullptr;
    EXPECT_EQ(AddFromTable(obj, &remote, "emp", "h1", 1), nullptr);
    EXPECT_EQ(LastMessage(), "Cannot open distributed table 'emp' from host 'h1'.");
    InstallQueryHooks(saved);
}

}  // namespace
