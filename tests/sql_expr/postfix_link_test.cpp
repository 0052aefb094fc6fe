#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "../store/store_fixture.h"
#include "core/heap.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "sql/postfix_link.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/record_list.h"

namespace {

// A fresh node reads as expected: its texts and names empty and every other
// byte as in expected (the bytes of a text or name past its NUL are never
// read, so they need not be zero).
void ExpectFreshNode(const POSTFIXLINK *node, const POSTFIXLINK &expected)
{
    POSTFIXLINK fresh;
    std::memcpy(static_cast<void *>(&fresh), node, sizeof fresh);
    for (char *text : {fresh.literalText, fresh.storedText, fresh.funcName, fresh.resultText}) {
        EXPECT_EQ(text[0], '\0');
        std::memset(text, 0, kLinkTextSize);
    }
    for (char *name : {fresh.fieldName, fresh.qualifier, fresh.host, fresh.database}) {
        EXPECT_EQ(name[0], '\0');
        std::memset(name, 0, kLinkNameSize);
    }
    EXPECT_EQ(std::memcmp(&fresh, &expected, sizeof expected), 0);
}

class PostfixLinkTest : public StoreTest {
protected:
    // Blocks in use in the statement object's heap.
    int InUse() const
    {
        int n = 0;
        for (VeshHeap *pool = obj->heap; pool != nullptr; pool = pool->nextheap)
            for (VeshBlock *b = pool->allocated_pool; b != nullptr; b = b->next)
                ++n;
        return n;
    }
};

TEST_F(PostfixLinkTest, AppendBuildsChainInOrderWithOwnerAndBackLinks)
{
    POSTFIXLINK *head = nullptr;
    POSTFIXLINK *a = AppendLinkNode(obj, &head);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(head, a);
    POSTFIXLINK *b = AppendLinkNode(obj, &head);
    POSTFIXLINK *c = AppendLinkNode(obj, &head);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->prev, b);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(a->tail, c);  // the first node keeps the last

    // A fresh node: owner set, its texts and names empty, everything else zero.
    POSTFIXLINK zero{};
    zero.owner = obj;
    zero.prev = b;
    ExpectFreshNode(c, zero);

    EXPECT_EQ(AppendLinkNode(obj, nullptr), nullptr);
    EXPECT_EQ(AppendLinkNode(nullptr, &head), nullptr);
    EXPECT_EQ(NewLinkNode(nullptr), nullptr);
    FreePostfixLink(&head);
    EXPECT_EQ(head, nullptr);
}

// A node made in the block a scribbled node left: every text and name reads
// empty and every other member is zero, as in a node of untouched memory.
TEST_F(PostfixLinkTest, ANodeInAReusedBlockStartsEmpty)
{
    // Only the heap's own pools hand a freed block out again; a sanitizer
    // build passes blocks through to the system's allocator by default.
    const bool pass_through = VeshPassThroughDefault();
    VeshSetPassThroughDefault(false);
    obj = NewVelquorObject(inst);
    VeshSetPassThroughDefault(pass_through);
    ASSERT_NE(obj, nullptr);
    ASSERT_FALSE(obj->heap->pass_through);
    POSTFIXLINK *old = NewLinkNode(obj);
    ASSERT_NE(old, nullptr);
    POSTFIXLINK *keep = NewLinkNode(obj);  // holds the top: the freed block is reused as it is
    ASSERT_NE(keep, nullptr);
    std::memset(static_cast<void *>(old), 0x5A, sizeof *old);
    old->owner = obj;
    old->ownsText = 0;
    FreeLinkNode(old);
    POSTFIXLINK *node = NewLinkNode(obj);
    ASSERT_EQ(node, old);
    POSTFIXLINK zero{};
    zero.owner = obj;
    ExpectFreshNode(node, zero);
    FreeLinkNode(node);
    FreeLinkNode(keep);
}

TEST_F(PostfixLinkTest, LinkStringSizesAndReplacement)
{
    POSTFIXLINK *node = NewLinkNode(obj);
    ASSERT_NE(node, nullptr);
    const struct {
        int64_t length;
        int32_t size;
    } cases[] = {{0, 17}, {15, 17}, {16, 18}, {100, 102}, {-5, 17}};
    int before = InUse();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(AllocLinkString(node, c.length), 1);
        ASSERT_NE(node->text, nullptr);
        EXPECT_EQ(node->ownsText, 1);
        EXPECT_EQ(VeshBlockOf(node->text)->requested, c.size);
        // Zero-filled, and the old buffer went back: one block for the text.
        EXPECT_EQ(std::string(node->text, static_cast<size_t>(c.size)), std::string(static_cast<size_t>(c.size), '\0'));
        EXPECT_EQ(InUse(), before + 1);
    }
    EXPECT_EQ(FreeLinkString(node), 1);
    EXPECT_EQ(node->text, nullptr);
    EXPECT_EQ(node->ownsText, 0);
    EXPECT_EQ(InUse(), before);

    // A text the node does not own is let go, not freed.
    char outside[] = "field value";
    node->text = outside;
    EXPECT_EQ(FreeLinkString(node), 1);
    EXPECT_EQ(node->text, nullptr);
    EXPECT_STREQ(outside, "field value");
    EXPECT_EQ(InUse(), before);
    FreeLinkNode(node);
    EXPECT_EQ(InUse(), before - 1);
}

TEST_F(PostfixLinkTest, FreePostfixLinkReturnsEveryNodeAndText)
{
    int before = InUse();
    POSTFIXLINK *head = nullptr;
    ASSERT_NE(AppendStringNode(obj, &head, "a string longer than sixteen bytes"), nullptr);
    ASSERT_NE(AppendNumberNode(obj, &head, "12"), nullptr);
    ASSERT_NE(AppendOperatorNode(obj, &head, EQ), nullptr);
    ASSERT_NE(AppendStringNode(obj, &head, ""), nullptr);
    ASSERT_NE(AppendNotNode(obj, &head), nullptr);
    EXPECT_EQ(InUse(), before + 7);
    FreePostfixLink(&head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(InUse(), before);
    FreePostfixLink(&head);  // an empty head is nothing to do
    FreePostfixLink(nullptr);
}

TEST_F(PostfixLinkTest, ResetKeepsOnlyTheOwner)
{
    int before = InUse();
    POSTFIXLINK *head = nullptr;
    POSTFIXLINK *node = AppendStringNode(obj, &head, "text");
    ASSERT_NE(node, nullptr);
    node->value = 4.5;
    node->resolvedAs = kLinkBoundField;
    CopyStringBounded(node->fieldName, sizeof node->fieldName, "NAME");
    node->next = node;  // any pointer
    ResetLinkNode(node);
    POSTFIXLINK zero{};
    zero.owner = obj;
    EXPECT_EQ(std::memcmp(node, &zero, sizeof zero), 0);
    EXPECT_EQ(InUse(), before + 1);  // the text went back with the reset
    FreeLinkNode(node);
    EXPECT_EQ(InUse(), before);
}

TEST_F(PostfixLinkTest, Constructors)
{
    recordinfo *list = nullptr;
    ASSERT_NE(AddFieldToRecordList(obj, &list, 218, "NAME", 'C', 5, 0, 0, 0, 0, 0), nullptr);
    double limit = 3;
    SysVarEntry *var = MakeVar(obj, "LIMIT", "double", &limit);
    ASSERT_NE(var, nullptr);

    POSTFIXLINK *head = nullptr;
    POSTFIXLINK *s = AppendStringNode(obj, &head, "O'Brien");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, STRING);
    EXPECT_STREQ(s->text, "O'Brien");
    EXPECT_EQ(s->ownsText, 1);
    POSTFIXLINK *n = AppendNumberNode(obj, &head, " 30 ");
    EXPECT_EQ(n->kind, NUMBER);
    EXPECT_EQ(n->value, 30.0);
    EXPECT_STREQ(n->literalText, " 30 ");
    EXPECT_EQ(n->ownsText, 0);

    const struct {
        SysVarEntry *var;
        recordinfo *field;
        uint8_t bound;
    } idents[] = {
        {nullptr, list, kLinkBoundField},
        {var, nullptr, kLinkBoundSysVar},
        {var, list, kLinkBoundField},  // a field wins
        {nullptr, nullptr, kLinkUnbound},
    };
    for (const auto &c : idents) {
        POSTFIXLINK *id = AppendIdentifierNode(obj, &head, c.field, c.var);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->kind, IDENTIFIER);
        EXPECT_EQ(id->resolvedAs, c.bound);
        EXPECT_EQ(id->field, c.bound == kLinkBoundField ? list : nullptr);
        EXPECT_EQ(id->sysVar, c.bound == kLinkBoundSysVar ? var : nullptr);
    }
    EXPECT_EQ(AppendOperatorNode(obj, &head, MOD)->kind, MOD);
    EXPECT_EQ(AppendNotNode(obj, &head)->kind, NOT);
    EXPECT_EQ(AppendUnaryMinusNode(obj, &head)->kind, _U_M_);

    // The literal text keeps at most 259 characters.
    std::string long_number(400, '7');
    POSTFIXLINK *big = AppendNumberNode(obj, &head, long_number.c_str());
    EXPECT_EQ(std::string(big->literalText), long_number.substr(0, 259));
    EXPECT_EQ(big->value, HUGE_VAL);
    FreePostfixLink(&head);
}

TEST_F(PostfixLinkTest, NumbersReadLikeAtofInTheCLocaleWithoutHexInfNan)
{
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"30", 30},        {" 12.5 ", 12.5},  {"-2", -2},       {"+4", 4},     {"1e3", 1000},
        {"2.5E-1", 0.25},  {".5", 0.5},       {"7.", 7},        {"12abc", 12}, {"3e", 3},
        {"0x1A", 0},       {"inf", 0},        {"-INF", 0},      {"nan", 0},    {"infinity", 0},
        {"abc", 0},        {"", 0},           {"-", 0},         {"\t 8", 8},   {"1e-400", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadLinkNumber(c.text), c.value);
    }
    EXPECT_EQ(ReadLinkNumber(nullptr), 0.0);
    EXPECT_EQ(ReadLinkNumber("1e400"), HUGE_VAL);
    EXPECT_EQ(ReadLinkNumber("-1e400"), -HUGE_VAL);
    EXPECT_EQ(ReadLinkNumber(std::string(400, '9').c_str()), HUGE_VAL);

    // A host that switched to a locale with a decimal comma changes nothing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        EXPECT_EQ(ReadLinkNumber("12.5"), 12.5);
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST_F(PostfixLinkTest, CopyStringBounded)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    CopyStringBounded(buffer, sizeof buffer, "abcdefghij");
    EXPECT_STREQ(buffer, "abcdefg");
    CopyStringBounded(buffer, sizeof buffer, nullptr);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'q';
    CopyStringBounded(buffer, 0, "abc");
    EXPECT_EQ(buffer[0], 'q');
    CopyStringBounded(nullptr, 5, "abc");  // nothing happens
}

TEST_F(PostfixLinkTest, EvalStacksComeFromTheThreadsPoolAndAreReused)
{
    EXPECT_EQ(EvalStackSize(), 128);
    int before = InUse();
    EVALCELL *stack = AllocEvalStack(obj, EvalStackSize());
    ASSERT_NE(stack, nullptr);
    stack[127].kind = NUMBER;  // every cell is there
    // A second stack while the first is held (a nested evaluation) is
    // another one; given back, the first is handed out again.
    EVALCELL *nested = AllocEvalStack(obj, EvalStackSize());
    ASSERT_NE(nested, nullptr);
    EXPECT_NE(nested, stack);
    EXPECT_EQ(FreeEvalStack(nested), 255);
    EXPECT_EQ(FreeEvalStack(stack), 255);
    EXPECT_EQ(AllocEvalStack(obj, EvalStackSize()), stack);
    FreeEvalStack(stack);
    // The statement object's heap is not touched.
    EXPECT_EQ(InUse(), before);
    EXPECT_EQ(FreeEvalStack(nullptr), 255);
    EXPECT_EQ(AllocEvalStack(obj, 0), nullptr);
    EXPECT_EQ(AllocEvalStack(nullptr, 128), nullptr);
    {
        EvalStackLease lease(obj);
        EXPECT_EQ(lease.cells(), stack);
    }
    EXPECT_EQ(AllocEvalStack(obj, 16), stack);  // a smaller stack fits too
    FreeEvalStack(stack);

    EXPECT_FALSE(IsStackIndexValid(-1));
    EXPECT_TRUE(IsStackIndexValid(0));
    EXPECT_TRUE(IsStackIndexValid(127));
    EXPECT_FALSE(IsStackIndexValid(128));
}

TEST_F(PostfixLinkTest, SqlConstructors)
{
    const struct {
        const char *text;
        int64_t kind;
        double value;
    } strings[] = {
        {"12.5", NUMBER_STRING, 12.5}, {"", NUMBER_STRING, 0}, {"NULL", NUMBER_STRING, 0}, {"-3", NUMBER_STRING, -3},
        {"+.5", NUMBER_STRING, 0.5},   {"1.2.3", STRING, 0},   {"-", STRING, 0},          {" 12", STRING, 0},
        {"12 ", STRING, 0},            {"abc", STRING, 0},     {".", STRING, 0},          {"1e3", STRING, 0},
    };
    int before = InUse();
    POSTFIXLINK *head = nullptr;
    for (const auto &c : strings) {
        SCOPED_TRACE(c.text);
        POSTFIXLINK *n = AddStringNode(obj, &head, c.text);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->kind, c.kind);
        EXPECT_EQ(n->value, c.value);
        EXPECT_STREQ(n->text, c.text);
        EXPECT_EQ(n->ownsText, 1);
    }
    POSTFIXLINK *number = AddNumberNode(obj, &head, " 7.25 ");
    EXPECT_EQ(number->kind, NUMBER);
    EXPECT_EQ(number->value, 7.25);
    EXPECT_STREQ(number->text, " 7.25 ");
    POSTFIXLINK *null = AddNullNode(obj, &head);
    EXPECT_EQ(null->kind, NULL_);
    EXPECT_STREQ(null->text, "");

    CopyText(obj->locals.NamePart1, sizeof obj->locals.NamePart1, "t");
    CopyText(obj->locals.NamePart2, sizeof obj->locals.NamePart2, "f");
    const struct {
        int64_t kind;
        const char *qualifier;
        const char *field;
    } refs[] = {
        {IDENTIFIER, "", "t"},
        {IDENTIFIER_DOT_IDENTIFIER, "t", "f"},
        {STRING_DOT_RECORDNUMBER, "t", "f"},
        {IDENTIFIER_DOT_STAR, "t", ""},
        {RECNO, "", "rowid"},
    };
    for (const auto &c : refs) {
        POSTFIXLINK *n = AddFieldRefNode(obj, &head, c.kind);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->kind, c.kind);
        EXPECT_STREQ(n->qualifier, c.qualifier);
        EXPECT_STREQ(n->fieldName, c.field);
    }
    CopyText(obj->locals.FuncName, sizeof obj->locals.FuncName, "Sum");
    POSTFIXLINK *sum = AddFunctionNode(obj, &head, SUM);
    EXPECT_STREQ(sum->funcName, "Sum");
    EXPECT_EQ(AddStarFieldNode(obj, &head)->kind, STARFIELD);
    EXPECT_EQ(AddNotNullNode(obj, &head)->kind, NOTNULL);
    FreeExpressionLink(&head);
    EXPECT_EQ(InUse(), before);
}

// A number as written that fits the node's literal text is kept there, shown
// through text without a block of its own; a longer one owns a block. Either
// way the node reads the same, and every block goes back with the link.
TEST_F(PostfixLinkTest, NumberNodesKeepAFittingTextInTheNode)
{
    const std::string fits_just(kLinkTextSize - 1, '9');
    const std::string over_by_one(kLinkTextSize, '9');
    const std::string far_over(3 * kLinkTextSize, '1');
    const struct {
        std::string text;
        bool in_node;
    } cases[] = {
        {"7", true},       {" 7.25 ", true},   {"-0.5", true},     {"", true},
        {fits_just, true}, {over_by_one, false}, {far_over, false},
    };
    const int before = InUse();
    POSTFIXLINK *head = nullptr;
    int blocks = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        POSTFIXLINK *n = AddNumberNode(obj, &head, c.text.c_str());
        ASSERT_NE(n, nullptr);
        blocks += c.in_node ? 1 : 2;
        EXPECT_EQ(InUse(), before + blocks);
        EXPECT_EQ(n->kind, NUMBER);
        EXPECT_EQ(n->value, ReadLinkNumber(c.text.c_str()));
        ASSERT_NE(n->text, nullptr);
        EXPECT_EQ(std::string(n->text), c.text);
        EXPECT_EQ(n->ownsText, c.in_node ? 0 : 1);
        EXPECT_EQ(n->text == n->literalText, c.in_node);
    }
    // A node showing its literal takes a text of its own as any other, and
    // gives it back on a reset, the node's own bytes untouched by either.
    FreeExpressionLink(&head);
    EXPECT_EQ(InUse(), before);
    POSTFIXLINK *alone = nullptr;
    POSTFIXLINK *seven = AddNumberNode(obj, &alone, "7");
    ASSERT_NE(seven, nullptr);
    ASSERT_EQ(AllocLinkString(seven, 40), 1);
    EXPECT_NE(seven->text, seven->literalText);
    EXPECT_EQ(InUse(), before + 2);
    EXPECT_STREQ(seven->literalText, "7");
    ResetLinkNode(seven);
    EXPECT_EQ(InUse(), before + 1);
    EXPECT_EQ(seven->text, nullptr);
    FreeLinkNode(seven);
    EXPECT_EQ(InUse(), before);

    // Freed node by node as well.
    POSTFIXLINK *chain = nullptr;
    ASSERT_NE(AddNumberNode(obj, &chain, "12"), nullptr);
    ASSERT_NE(AddNumberNode(obj, &chain, over_by_one.c_str()), nullptr);
    EXPECT_EQ(InUse(), before + 3);
    FreePostfixLink(&chain);
    EXPECT_EQ(InUse(), before);
}

TEST_F(PostfixLinkTest, AggregateCountersAndInspection)
{
    POSTFIXLINK *link = nullptr;
    POSTFIXLINK *count = AddFunctionNode(obj, &link, COUNT);
    AddTokenNode(obj, &count->args, STAR);
    count->args->parent = count;
    POSTFIXLINK *len = AddFunctionNode(obj, &link, LEN);
    CopyText(obj->locals.NamePart1, sizeof obj->locals.NamePart1, "name");
    AddFieldRefNode(obj, &len->args, IDENTIFIER);
    AddTokenNode(obj, &link, PLUS);
    EXPECT_TRUE(HasAggregateNode(link));
    EXPECT_TRUE(HasColumnNode(link));
    EXPECT_FALSE(CheckAggregateMix(link));
    EXPECT_TRUE(CheckAggregateMix(count->args));
    EXPECT_FALSE(HasAggregateNode(len->args));  // top level only
    EXPECT_TRUE(HasColumnNode(len->args));

    CountNodeRows(link);
    CountNodeRows(link);
    EXPECT_EQ(count->rowCount, 2);
    EXPECT_EQ(count->args->rowCount, 2);
    EXPECT_EQ(len->args->rowCount, 2);
    ResetNodeCounters(link);
    EXPECT_EQ(count->args->rowCount, 0);
    EXPECT_EQ(len->rowCount, 0);

    EXPECT_TRUE(IncrementParentCount(count->args, 0));
    EXPECT_TRUE(IncrementParentCount(count->args, 1));
    EXPECT_TRUE(IncrementParentCount(nullptr, 0));
    EXPECT_EQ(count->value, 1.0);
    FreeExpressionLink(&link);
}

}  // namespace
