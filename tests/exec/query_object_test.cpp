/*
 * Checks how query objects hang on their owner, obj_. New ones join a doubly linked chain headed
 * by QueryChain; freeing one joins its neighbours again and clears CurrentQuery and ResultQuery
 * where they point to it. Tests that execute a statement call Start() first, the others work on
 * the bare structures.
 */
#include "exec_fixture.h"

namespace {

using QueryObjectTest = ExecTest;

// Walks NextQuery from the head and checks each PrevQuery against the node just left (null for the
// head), so comparing the returned list tests the links both ways.
std::vector<QUERYRESULT *> Chain(VELQUOR_OBJECT *obj)
{
    std::vector<QUERYRESULT *> queries;
    QUERYRESULT *prev = nullptr;
    for (QUERYRESULT *q = obj->QueryChain; q != nullptr; q = q->NextQuery) {
        EXPECT_EQ(q->PrevQuery, prev);
        prev = q;
        queries.push_back(q);
    }
    return queries;
}

TEST_F(QueryObjectTest, NewQueriesAreChainedInOrderAndUnlinkedFromAnyPlace)
{
    QUERYRESULT *a = NewQueryObject(obj_);
    QUERYRESULT *b = NewQueryObject(obj_);
    QUERYRESULT *c = NewQueryObject(obj_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->Owner, obj_);
    EXPECT_EQ(Chain(obj_), (std::vector<QUERYRESULT *>{a, b, c}));

    QUERYRESULT *middle = b;
    // Freeing nulls the pointer it is given. The order covers three unlinkings: b between two
    // neighbours, a as the head, so that QueryChain moves to c, and c as the last, which leaves
    // null.
    FreeQueryObject(obj_, &middle);
    EXPECT_EQ(middle, nullptr);
    EXPECT_EQ(Chain(obj_), (std::vector<QUERYRESULT *>{a, c}));

    QUERYRESULT *head = a;
    FreeQueryObject(obj_, &head);
    EXPECT_EQ(Chain(obj_), (std::vector<QUERYRESULT *>{c}));
    FreeQueryObject(obj_, &c);
    EXPECT_EQ(obj_->QueryChain, nullptr);
}

TEST_F(QueryObjectTest, ReleasingClearsTheSlotsThatReferToTheQuery)
{
    QUERYRESULT *q = NewQueryObject(obj_);
    obj_->CurrentQuery = q;
    obj_->ResultQuery = q;
    QUERYRESULT *copy = q;
    // This form is given no session, yet obj_'s slots must be cleared.
    EXPECT_EQ(ReleaseQueryResult(copy), 1);
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
    EXPECT_EQ(obj_->ResultQuery, nullptr);
    EXPECT_EQ(obj_->QueryChain, nullptr);
}

TEST_F(QueryObjectTest, TheEmptyResultAndNullAreNeverReleased)
{
    QUERYRESULT *null_result = NullResultObject;
    QUERYRESULT *none = nullptr;
    FreeQueryObject(obj_, &null_result);
    FreeQueryObject(obj_, &none);
    FreeQueryObject(obj_, nullptr);
    FreeQueryResultObject(obj_, &null_result);
    // A freed query's pointer would be null here; this one keeps its value.
    EXPECT_EQ(null_result, NullResultObject);
    EXPECT_EQ(ReleaseQueryResult(NullResultObject), 1);
    EXPECT_EQ(ReleaseQueryResult(nullptr), 1);
    EXPECT_EQ(ReleaseQueryResult(obj_, NullResultObject), 1);
}

TEST_F(QueryObjectTest, ASetOperationIsReleasedOnceWithEverything)
{
    QUERYRESULT *first = MakeQuery({{"a", 'C', 4}});
    QUERYRESULT *second = MakeQuery({{"a", 'C', 4}});
    first->SetOperation = 1;
    first->SetOperand = second;
    ASSERT_EQ(AddRow(first, {"x"}), 1);
    ASSERT_EQ(AddRow(second, {"y"}), 1);
    // second is also reached through first's SetOperand. The check sees only the emptied chain; a
    // double free would show as a crash or under a memory checker.
    FreeAllQueryObjects(obj_);
    EXPECT_EQ(obj_->QueryChain, nullptr);
}

TEST_F(QueryObjectTest, TheHostFreesTheReturnedResultThenRunsTheNextStatement)
{
    Start();
    QUERYRESULT *q = MakeQuery({{"a", 'C', 4}});
    obj_->CurrentQuery = q;
    obj_->ResultQuery = q;
    QUERYRESULT *held = q;
    FreeQueryResultObject(obj_, &held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(obj_->ResultQuery, nullptr);
    // The refusal must come from the command word, with no trace of the result freed before.
    EXPECT_EQ(ExecStatement(obj_, "frobnicate x;"), 0);
    EXPECT_EQ(Status(), "Unrecognized  command: frobnicate");
}

TEST_F(QueryObjectTest, QueriesLeftInTheChainGoBeforeTheNextStatement)
{
    Start();
    MakeQuery({{"a", 'C', 4}});
    MakeQuery({{"b", 'C', 4}});
    // Even a refused statement clears the chain.
    ExecStatement(obj_, "frobnicate;");
    EXPECT_EQ(obj_->QueryChain, nullptr);
    EXPECT_EQ(obj_->CurrentQuery, nullptr);
}

TEST_F(QueryObjectTest, SubQueriesStayOutOfTheChain)
{
    QUERYRESULT *sub = NewSubQueryObject(obj_);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->IsSubQuery, 1);
    EXPECT_EQ(obj_->QueryChain, nullptr);
    QUERYRESULT *other = NewQueryObject(obj_);
    // Unlinking a query that was never chained must leave the head alone.
    FreeQueryObject(obj_, &sub);
    EXPECT_EQ(obj_->QueryChain, other);
    EXPECT_EQ(CurrentQueryRowCount(nullptr), 0);
}

} // namespace
