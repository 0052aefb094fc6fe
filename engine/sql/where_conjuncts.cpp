#include "sql/where_conjuncts.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/platform/text.h"
#include "sql/condition_eval.h"
#include "sql/expr_support.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/table_object.h"

namespace {

constexpr int kUnknownArity = -1;

bool IsComparison(int64_t kind)
{
    return kind == EQ || kind == NOTEQUAL || kind == LESSTHAN || kind == GREATERTHAN || kind == LESSTHANEQUAL ||
           kind == GREATERTHANEQUAL;
}

bool IsPartialComparison(int64_t kind)
{
    return (kind >= PARTIALEQUAL_0 && kind <= PARTIALEQUAL_15) ||
           (kind >= NOT_PARTIALEQUAL_0 && kind <= NOT_PARTIALEQUAL_15);
}

bool IsColumn(int64_t kind)
{
    return kind == IDENTIFIER || kind == IDENTIFIER_DOT_IDENTIFIER || kind == STRING_DOT_IDENTIFIER;
}

bool IsConstant(int64_t kind)
{
    return kind == NUMBER || kind == STRING || kind == NUMBER_STRING || kind == NULL_;
}

// How many values a node takes from the evaluation stack (it always pushes
// one); kUnknownArity for nodes the split does not follow.
int Arity(int64_t kind)
{
    switch (kind) {
    case IDENTIFIER:
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER:
    case RECNO:
    case IDENTIFIER_DOT_RECORDNUMBER:
    case STRING_DOT_RECORDNUMBER:
    case NUMBER:
    case STRING:
    case NUMBER_STRING:
    case NULL_:
    case SELECT:
    case LEN:
    case DATETOCHAR:
    case CHARTODATE:
    case MATCH:
    case NOT_MATCH:
    case ALL:
    case INSET:
    case NOTINSET:
    case WITHINSET:
    case NOTWITHINSET:
    case BETWEENSET:
    case NOTBETWEENSET:
        return 0;
    case _U_M_:
    case NOT:
    case NOTNULL:
        return 1;
    case AND:
    case OR:
    case PLUS:
    case MINUS:
    case STAR:
    case SLASH:
    case DIV:
    case MOD:
    case LIKE:
    case NOTLIKE:
    case IN:
    case NOTIN:
    case WITHIN:
    case NOTWITHIN:
    case BETWEEN:
    case NOTBETWEEN:
        return 2;
    default:
        if (IsComparison(kind) || IsPartialComparison(kind))
            return 2;
        return kUnknownArity;
    }
}

// Nodes whose evaluation cannot fail once the check pass has accepted the
// link: bound columns, constants, the sign, NOT, IS NOT NULL, AND, OR, + - *,
// the six comparisons and LIKE. Division (by zero), sub-selects, functions,
// set tests and everything else may fail on a value.
bool IsSafeNode(const POSTFIXLINK *node)
{
    int64_t kind = node->kind;
    if (IsColumn(kind))
        return BoundColumnKind(node) != 0 && node->table != nullptr;
    if (IsConstant(kind) || IsComparison(kind))
        return true;
    switch (kind) {
    case _U_M_:
    case NOT:
    case NOTNULL:
    case AND:
    case OR:
    case PLUS:
    case MINUS:
    case STAR:
    case LIKE:
    case NOTLIKE:
        return true;
    default:
        return false;
    }
}

WhereConjunct Describe(const std::vector<POSTFIXLINK *> &nodes, size_t first, size_t last)
{
    WhereConjunct c{nodes[first], nodes[last], nullptr, true};
    bool several = false;
    for (size_t i = first; i <= last; ++i) {
        const POSTFIXLINK *node = nodes[i];
        if (!IsSafeNode(node))
            c.safe = false;
        if (IsColumn(node->kind) && node->table != nullptr) {
            if (c.table == nullptr)
                c.table = node->table;
            else if (c.table != node->table)
                several = true;
        } else if (IsColumn(node->kind) || node->kind == RECNO || node->kind == IDENTIFIER_DOT_RECORDNUMBER ||
                   node->kind == STRING_DOT_RECORDNUMBER) {
            several = true;  // a table not known here
        }
    }
    if (several)
        c.table = nullptr;
    return c;
}

inline bool IsBlankOrControl(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The operands of a chain of one operator (a AND b AND c) over nodes first
// .. last, in link order, into parts (emptied first); a range not rooted in
// the operator is one operand. pending is working space.
void SplitChain(const std::vector<POSTFIXLINK *> &nodes, const std::vector<size_t> &start, size_t first, size_t last,
                int64_t op, std::vector<std::pair<size_t, size_t>> *pending,
                std::vector<std::pair<size_t, size_t>> *parts)
{
    parts->clear();
    pending->clear();
    pending->push_back({first, last});
    while (!pending->empty()) {
        auto [f, l] = pending->back();
        pending->pop_back();
        if (nodes[l]->kind == op && l > f) {
            size_t rightLast = l - 1;
            size_t rightFirst = start[rightLast];
            if (rightFirst > f) {
                pending->push_back({f, rightFirst - 1});
                pending->push_back({rightFirst, rightLast});
                continue;
            }
        }
        parts->push_back({f, l});
    }
    // The stack hands the operands out right to left.
    std::reverse(parts->begin(), parts->end());
}

// Whether nodes first .. first+2 are "column column =" over the columns of two
// different tables, bound: the equality a keyed join is made from.
bool IsTwoTableEquality(const std::vector<POSTFIXLINK *> &nodes, size_t first, size_t last)
{
    if (last != first + 2 || nodes[last]->kind != EQ)
        return false;
    const POSTFIXLINK *a = nodes[first];
    const POSTFIXLINK *b = nodes[first + 1];
    return IsColumn(a->kind) && IsColumn(b->kind) && IsSafeNode(a) && IsSafeNode(b) && a->field != nullptr &&
           b->field != nullptr && a->table != b->table;
}

// Whether two "column column =" ranges compare the same two fields, written
// in the same order.
bool SameEquality(const std::vector<POSTFIXLINK *> &nodes, size_t one, size_t other)
{
    for (size_t k = 0; k < 2; ++k) {
        const POSTFIXLINK *a = nodes[one + k];
        const POSTFIXLINK *b = nodes[other + k];
        if (a->table != b->table || a->field != b->field)
            return false;
    }
    return true;
}

// A top-level OR whose every branch holds the same two-table equality among
// its AND operands: (A AND x) OR (A AND y) is true only where A is, so A may
// be tested (and a join keyed on it) apart from the OR, which is still
// tested whole. The equalities are added, as the first branch writes them,
// before the OR's own conjunct.
void AddSharedJoinEqualities(const std::vector<POSTFIXLINK *> &nodes, const std::vector<size_t> &start,
                             size_t first, size_t last, std::vector<WhereConjunct> *out)
{
    std::vector<std::pair<size_t, size_t>> pending;
    std::vector<std::pair<size_t, size_t>> branches;
    SplitChain(nodes, start, first, last, OR, &pending, &branches);
    if (branches.size() < 2)
        return;
    // Each branch's two-table equalities, by their first node.
    std::vector<std::vector<size_t>> equalities(branches.size());
    std::vector<std::pair<size_t, size_t>> operands;
    for (size_t b = 0; b < branches.size(); ++b) {
        SplitChain(nodes, start, branches[b].first, branches[b].second, AND, &pending, &operands);
        for (const auto &[f, l] : operands)
            if (IsTwoTableEquality(nodes, f, l))
                equalities[b].push_back(f);
        if (equalities[b].empty())
            return;
    }
    for (size_t candidate : equalities[0]) {
        bool shared = true;
        for (size_t b = 1; b < branches.size() && shared; ++b) {
            shared = false;
            for (size_t other : equalities[b])
                if (SameEquality(nodes, candidate, other)) {
                    shared = true;
                    break;
                }
        }
        if (shared)
            out->push_back(Describe(nodes, candidate, candidate + 2));
    }
}

}  // namespace

namespace {

// The split's working lists. Every statement with a WHERE splits it, some
// more than once: the lists are kept by the thread and only emptied, so a
// split allocates nothing but its answer. Describe calls nothing back.
constexpr size_t kMostKeptScratch = 4096;

struct SplitScratch {
    std::vector<POSTFIXLINK *> nodes;
    // start[i]: the first node of the operand that node i completes.
    std::vector<size_t> start;
    std::vector<size_t> operands;
    std::vector<std::pair<size_t, size_t>> pending;
    std::vector<std::pair<size_t, size_t>> parts;

    void Clear()
    {
        nodes.clear();
        start.clear();
        operands.clear();
        pending.clear();
        parts.clear();
    }
};

}  // namespace

std::vector<WhereConjunct> SplitWhereConjuncts(POSTFIXLINK *link)
{
    std::vector<WhereConjunct> out;
    if (link == nullptr)
        return out;
    thread_local SplitScratch scratch;
    // A very long WHERE's lists are not held on to past the next split.
    if (scratch.nodes.capacity() > kMostKeptScratch)
        scratch = SplitScratch{};
    scratch.Clear();
    std::vector<POSTFIXLINK *> &nodes = scratch.nodes;
    for (POSTFIXLINK *n = link; n != nullptr; n = n->next)
        nodes.push_back(n);
    std::vector<size_t> &start = scratch.start;
    start.resize(nodes.size());
    std::vector<size_t> &operands = scratch.operands;
    bool followed = true;
    for (size_t i = 0; i < nodes.size() && followed; ++i) {
        int arity = Arity(nodes[i]->kind);
        if (arity < 0 || operands.size() < static_cast<size_t>(arity)) {
            followed = false;
            break;
        }
        size_t s = i;
        for (int k = 0; k < arity; ++k) {
            s = operands.back();
            operands.pop_back();
        }
        start[i] = s;
        operands.push_back(s);
    }
    if (!followed || operands.size() != 1) {
        WhereConjunct whole{nodes.front(), nodes.back(), nullptr, false};
        out.push_back(whole);
        return out;
    }
    std::vector<std::pair<size_t, size_t>> &parts = scratch.parts;
    SplitChain(nodes, start, 0, nodes.size() - 1, AND, &scratch.pending, &parts);
    out.reserve(parts.size());
    for (const auto &[first, last] : parts) {
        if (nodes[last]->kind == OR)
            AddSharedJoinEqualities(nodes, start, first, last, &out);
        out.push_back(Describe(nodes, first, last));
    }
    return out;
}

bool MakeRecordImageTest(const WhereConjunct &conjunct, int64_t recordLength, RecordImageTest *test)
{
    if (!conjunct.safe || conjunct.table == nullptr || conjunct.first == nullptr)
        return false;
    POSTFIXLINK *a = conjunct.first;
    POSTFIXLINK *b = a->next;
    POSTFIXLINK *op = b != nullptr ? b->next : nullptr;
    if (op != conjunct.last || op == nullptr || !IsComparison(op->kind))
        return false;
    bool columnLeft = IsColumn(a->kind) && IsConstant(b->kind);
    if (!columnLeft && !(IsConstant(a->kind) && IsColumn(b->kind)))
        return false;
    const POSTFIXLINK *column = columnLeft ? a : b;
    const POSTFIXLINK *constant = columnLeft ? b : a;
    const recordinfo *field = column->field;
    int64_t columnKind = BoundColumnKind(column);
    if (field == nullptr || columnKind == 0 || field->width < 0 || field->record_offset < 1 ||
        field->record_offset + field->width > recordLength)
        return false;
    // The evaluator's value rules: NULL takes the column's type with 0 and an
    // empty text; a number on the left wants a number on the right, a text on
    // the left a text (or a text that reads as a number) on the right.
    int64_t constantKind = constant->kind;
    double number = constant->value;
    const char *text = constant->text != nullptr ? constant->text : "";
    if (constantKind == NULL_) {
        constantKind = columnKind;
        number = 0;
        text = "";
    }
    int64_t left = columnLeft ? columnKind : constantKind;
    int64_t right = columnLeft ? constantKind : columnKind;
    auto numeric = [](int64_t k) { return k == NUMBER || k == NUMBER_STRING; };
    bool numbers;
    if (numeric(left)) {
        if (!numeric(right))
            return false;
        numbers = true;
    } else if (left == STRING) {
        if (right != STRING && right != NUMBER_STRING)
            return false;
        numbers = false;
    } else {
        return false;
    }
    test->offset = field->record_offset;
    test->width = field->width;
    test->numeric = numbers;
    test->columnLeft = columnLeft;
    test->op = op->kind;
    test->number = number;
    TextSpan trimmed = TrimmedSpan(text);
    test->text.assign(trimmed.start, trimmed.length);
    test->Prepare();
    return true;
}

void RecordImageTest::Prepare()
{
    // The key is the field's bytes as they lie in memory, on any byte order.
    uint64_t mask = 0;
    std::memset(&mask, 0xFF, static_cast<size_t>(width > 0 && width < 8 ? width : 8));
    keyMask_ = mask;
    memo_ = width >= 1 && width <= 8;
    memoUsed_ = 0;
    computed_ = 0;
    memo_table_.reset();
}

bool RecordImageTest::StartMemo()
{
    if (++computed_ < kMemoAfter)
        return false;
    memo_table_.reset(new (std::nothrow) Memo());
    if (memo_table_ == nullptr)
        memo_ = false;
    return memo_;
}

double ReadFieldNumber(const char *text, size_t width)
{
    // Most stored numbers are short: at most fifteen digits, a point among
    // them or not, no exponent. Read here, such a number is its digits as a
    // whole number divided by a power of ten, both held exactly, so the one
    // rounding of the division gives the double nearest the text, as the
    // full reader does. Anything else goes to the full reader. A NUL ends
    // the text as it ends the field's value in a record list.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    while (i < width && IsBlankOrControl(text[i]))
        ++i;
    bool negative = false;
    if (i < width && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    size_t digits = 0;
    size_t scale = 0;
    int64_t whole = 0;
    while (i < width && text[i] >= '0' && text[i] <= '9' && digits < 16) {
        whole = whole * 10 + (text[i] - '0');
        ++digits;
        ++i;
    }
    if (digits < 16 && i < width && text[i] == '.') {
        ++i;
        while (i < width && text[i] >= '0' && text[i] <= '9' && digits < 16) {
            whole = whole * 10 + (text[i] - '0');
            ++digits;
            ++scale;
            ++i;
        }
    }
    if (digits == 0 && (i == width || !(text[i] >= '0' && text[i] <= '9')))
        return 0.0;  // no digits: nothing to read, as the full reader finds
    if (digits < 16 && (i == width || (text[i] != 'e' && text[i] != 'E'))) {
        double value = static_cast<double>(whole);
        if (scale > 0)
            value /= kPowersOfTen[scale];
        return negative ? -value : value;
    }
    const char *end = static_cast<const char *>(std::memchr(text, '\0', width));
    size_t length = end != nullptr ? static_cast<size_t>(end - text) : width;
    char local[128];
    if (length < sizeof local) {
        std::memcpy(local, text, length);
        local[length] = '\0';
        return ReadDecimalNumber(local);
    }
    std::string copy(text, length);
    return ReadDecimalNumber(copy.c_str());
}

bool RecordImageTest::Compute(const char *image) const
{
    const RecordImageTest &test = *this;
    const char *value = image + test.offset;
    const size_t width = static_cast<size_t>(test.width);
    if (test.numeric) {
        double column = ReadFieldNumber(value, width);
        return test.columnLeft ? NumberRelationHolds(test.op, column, test.number)
                               : NumberRelationHolds(test.op, test.number, column);
    }
    const char *end = static_cast<const char *>(std::memchr(value, '\0', width));
    TextSpan column = TrimSpan({value, end != nullptr ? static_cast<size_t>(end - value) : width});
    TextSpan constant{test.text.data(), test.text.size()};
    if ((test.op == EQ || test.op == NOTEQUAL) && column.length != constant.length)
        return test.op == NOTEQUAL;
    int c = test.columnLeft ? CompareSpans(column, constant) : CompareSpans(constant, column);
    return OrderRelationHolds(test.op, c);
}
