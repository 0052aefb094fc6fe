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
// set tests (but those IsSafeSetTest accepts) and everything else may fail
// on a value.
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

bool IsSetNode(int64_t kind)
{
    return kind == INSET || kind == NOTINSET || kind == WITHINSET || kind == NOTWITHINSET || kind == BETWEENSET ||
           kind == NOTBETWEENSET;
}

bool IsSetTest(int64_t kind)
{
    return kind == IN || kind == NOTIN || kind == WITHIN || kind == NOTWITHIN || kind == BETWEEN || kind == NOTBETWEEN;
}

// The kind a set's elements all are as the set tests type them: NUMBER when
// each is one number node, STRING when each is one text node (a text that
// reads as a number too); 0 for any other set, or none.
int64_t ConstantSetKind(const POSTFIXLINK *set)
{
    int64_t kind = 0;
    for (const POSTFIXLINK *e = set->setList; e != nullptr; e = e->nextElement) {
        const int64_t k = e->next != nullptr ? 0 : e->kind == NUMBER ? NUMBER
                                                : e->kind == STRING || e->kind == NUMBER_STRING ? STRING
                                                                                               : 0;
        if (k == 0 || (kind != 0 && k != kind))
            return 0;
        kind = k;
    }
    return kind;
}

// Whether the set test at nodes[op] is "column set op" with a set of
// constants of the column's kind: the type test the set tests make first
// then passes, and nothing else of them can fail.
bool IsSafeSetTest(const std::vector<POSTFIXLINK *> &nodes, size_t first, size_t op)
{
    if (op < first + 2 || !IsSetTest(nodes[op]->kind) || !IsSetNode(nodes[op - 1]->kind))
        return false;
    const POSTFIXLINK *column = nodes[op - 2];
    if (!IsColumn(column->kind) || !IsSafeNode(column))
        return false;
    const int64_t kind = ConstantSetKind(nodes[op - 1]);
    return kind != 0 && kind == BoundColumnKind(column);
}

WhereConjunct Describe(const std::vector<POSTFIXLINK *> &nodes, size_t first, size_t last)
{
    WhereConjunct c{nodes[first], nodes[last], nullptr, true};
    bool several = false;
    for (size_t i = first; i <= last; ++i) {
        const POSTFIXLINK *node = nodes[i];
        const bool safe = IsSetNode(node->kind)    ? i < last && IsSafeSetTest(nodes, first, i + 1)
                          : IsSetTest(node->kind) ? IsSafeSetTest(nodes, first, i)
                                                  : IsSafeNode(node);
        if (!safe)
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

// Whether the operand over nodes first .. last is a truth, 1 or 0, as a
// comparison, LIKE, a set test, NOT, IS NOT NULL, AND and OR give it: AND
// takes every non-zero value as true and OR only values above 0, so only
// such an operand may move from a branch of an OR to the AND above it.
bool GivesTruth(const POSTFIXLINK *root)
{
    const int64_t kind = root->kind;
    if (IsComparison(kind) || IsPartialComparison(kind))
        return true;
    switch (kind) {
    case LIKE:
    case NOTLIKE:
    case IN:
    case NOTIN:
    case WITHIN:
    case NOTWITHIN:
    case BETWEEN:
    case NOTBETWEEN:
    case NOT:
    case NOTNULL:
    case AND:
    case OR:
        return true;
    default:
        return false;
    }
}

bool SameConstant(const POSTFIXLINK *a, const POSTFIXLINK *b)
{
    const char *ta = a->text != nullptr ? a->text : "";
    const char *tb = b->text != nullptr ? b->text : "";
    return a->kind == b->kind && a->value == b->value && std::strcmp(ta, tb) == 0;
}

// Whether two ranges of nodes of safe conjuncts say the same: the same kinds
// in the same order, columns of the same table and field, constants (and
// sets of them) of the same values and texts.
bool SameNodes(const std::vector<POSTFIXLINK *> &nodes, std::pair<size_t, size_t> one,
               std::pair<size_t, size_t> other)
{
    if (one.second - one.first != other.second - other.first)
        return false;
    for (size_t k = 0; one.first + k <= one.second; ++k) {
        const POSTFIXLINK *a = nodes[one.first + k];
        const POSTFIXLINK *b = nodes[other.first + k];
        if (IsColumn(a->kind) && IsColumn(b->kind)) {
            if (a->table == nullptr || a->table != b->table || a->field != b->field)
                return false;
            continue;
        }
        if (a->kind != b->kind)
            return false;
        if (IsConstant(a->kind) && !SameConstant(a, b))
            return false;
        if (IsSetNode(a->kind)) {
            const POSTFIXLINK *ea = a->setList;
            const POSTFIXLINK *eb = b->setList;
            for (; ea != nullptr && eb != nullptr; ea = ea->nextElement, eb = eb->nextElement)
                if (ea->next != nullptr || eb->next != nullptr || !SameConstant(ea, eb))
                    return false;
            if (ea != nullptr || eb != nullptr)
                return false;
        } else if (!IsSafeNode(a) && !IsSetTest(a->kind)) {
            return false;
        }
    }
    return true;
}

// What a top-level OR implies of its branches' AND operands. An operand that
// every branch holds, (A AND x) OR (A AND y), is true wherever the OR is:
// such an operand, a two-table equality (a join may be keyed on it) or a
// safe truth of one table (tested on that table's records), is added before
// the OR's own conjunct, as the first branch writes it. The OR is still
// tested whole. With alternatives, for each table of which every branch has
// further safe truths of its own, the OR of the branches' ANDs of them: a
// record of that table that passes none of them fails the OR in every row.
void AddOrImplications(const std::vector<POSTFIXLINK *> &nodes, const std::vector<size_t> &start, size_t first,
                       size_t last, std::vector<WhereConjunct> *out, std::vector<TableAlternatives> *alternatives)
{
    std::vector<std::pair<size_t, size_t>> pending;
    std::vector<std::pair<size_t, size_t>> branches;
    SplitChain(nodes, start, first, last, OR, &pending, &branches);
    if (branches.size() < 2)
        return;
    // Each branch's AND operands that may be implied, and of them which the
    // other branches share.
    struct Operand {
        std::pair<size_t, size_t> range;
        WhereConjunct described;
        bool shared = false;
    };
    std::vector<std::vector<Operand>> operands(branches.size());
    std::vector<std::pair<size_t, size_t>> parts;
    for (size_t b = 0; b < branches.size(); ++b) {
        SplitChain(nodes, start, branches[b].first, branches[b].second, AND, &pending, &parts);
        for (const auto &range : parts) {
            const WhereConjunct c = Describe(nodes, range.first, range.second);
            const bool oneTable = c.safe && c.table != nullptr && GivesTruth(nodes[range.second]);
            if (oneTable || IsTwoTableEquality(nodes, range.first, range.second))
                operands[b].push_back(Operand{range, c});
        }
        if (operands[b].empty())
            return;
    }
    for (Operand &candidate : operands[0]) {
        bool shared = true;
        for (size_t b = 1; b < branches.size() && shared; ++b) {
            shared = false;
            for (const Operand &other : operands[b])
                if (SameNodes(nodes, candidate.range, other.range)) {
                    shared = true;
                    break;
                }
        }
        if (!shared)
            continue;
        for (std::vector<Operand> &branch : operands)
            for (Operand &other : branch)
                if (SameNodes(nodes, candidate.range, other.range))
                    other.shared = true;
        out->push_back(candidate.described);
    }
    if (alternatives == nullptr)
        return;
    std::vector<TABLEOBJECT *> tables;
    for (const Operand &o : operands[0])
        if (!o.shared && o.described.table != nullptr &&
            std::find(tables.begin(), tables.end(), o.described.table) == tables.end())
            tables.push_back(o.described.table);
    for (TABLEOBJECT *table : tables) {
        TableAlternatives implied;
        implied.table = table;
        for (const std::vector<Operand> &branch : operands) {
            std::vector<WhereConjunct> terms;
            for (const Operand &o : branch)
                if (!o.shared && o.described.table == table)
                    terms.push_back(o.described);
            if (terms.empty())
                break;
            implied.branches.push_back(std::move(terms));
        }
        if (implied.branches.size() == branches.size())
            alternatives->push_back(std::move(implied));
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

std::vector<WhereConjunct> SplitWhereConjuncts(POSTFIXLINK *link, std::vector<TableAlternatives> *alternatives)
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
            AddOrImplications(nodes, start, first, last, &out, alternatives);
        out.push_back(Describe(nodes, first, last));
    }
    return out;
}

namespace {

// "column set op" with a set of constants of the column's kind (the
// conjunct is safe) as an image test: its values, numbers or trimmed texts.
bool MakeSetImageTest(const POSTFIXLINK *column, const POSTFIXLINK *set, const POSTFIXLINK *op,
                      int64_t recordLength, RecordImageTest *test)
{
    const recordinfo *field = column->field;
    const int64_t kind = BoundColumnKind(column);
    if (field == nullptr || kind == 0 || kind != ConstantSetKind(set) || field->width < 0 ||
        field->record_offset < 1 || field->record_offset + field->width > recordLength)
        return false;
    test->offset = field->record_offset;
    test->width = field->width;
    test->numeric = kind == NUMBER;
    test->columnLeft = true;
    test->op = op->kind;
    test->numbers.clear();
    test->texts.clear();
    for (const POSTFIXLINK *e = set->setList; e != nullptr; e = e->nextElement) {
        if (test->numeric) {
            test->numbers.push_back(e->value);
        } else {
            TextSpan trimmed = TrimmedSpan(e->text != nullptr ? e->text : "");
            test->texts.emplace_back(trimmed.start, trimmed.length);
        }
    }
    const bool range = op->kind != IN && op->kind != NOTIN;
    if (range && (test->numeric ? test->numbers.size() : test->texts.size()) < 2)
        return false;
    // The range test orders number bounds, not text ones.
    if (range && test->numeric && test->numbers[0] > test->numbers[1])
        std::swap(test->numbers[0], test->numbers[1]);
    test->Prepare();
    return true;
}

}  // namespace

bool MakeRecordImageTest(const WhereConjunct &conjunct, int64_t recordLength, RecordImageTest *test)
{
    if (!conjunct.safe || conjunct.table == nullptr || conjunct.first == nullptr)
        return false;
    POSTFIXLINK *a = conjunct.first;
    POSTFIXLINK *b = a->next;
    POSTFIXLINK *op = b != nullptr ? b->next : nullptr;
    if (op == conjunct.last && op != nullptr && IsSetTest(op->kind) && IsColumn(a->kind) && IsSetNode(b->kind))
        return MakeSetImageTest(a, b, op, recordLength, test);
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

bool ImageAlternatives::Make(const TableAlternatives &alternatives, int64_t recordLength)
{
    branches_.clear();
    for (const std::vector<WhereConjunct> &terms : alternatives.branches) {
        std::vector<RecordImageTest> branch(terms.size());
        for (size_t t = 0; t < terms.size(); ++t)
            if (terms[t].table != alternatives.table || !MakeRecordImageTest(terms[t], recordLength, &branch[t]))
                return false;
        branches_.push_back(std::move(branch));
    }
    return !branches_.empty();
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
    if (IsSetTest(test.op))
        return ComputeSet(value, width);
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

bool RecordImageTest::ComputeSet(const char *value, size_t width) const
{
    const bool negated = op == NOTIN || op == NOTWITHIN || op == NOTBETWEEN;
    const bool in = op == IN || op == NOTIN;
    bool holds = false;
    if (numeric) {
        const double column = ReadFieldNumber(value, width);
        if (in) {
            for (double n : numbers)
                if (column == n) {
                    holds = true;
                    break;
                }
        } else {
            holds = column >= numbers[0] && column <= numbers[1];
        }
    } else {
        const char *end = static_cast<const char *>(std::memchr(value, '\0', width));
        const TextSpan column = TrimSpan({value, end != nullptr ? static_cast<size_t>(end - value) : width});
        auto compare = [&column](const std::string &text) {
            return CompareSpans(column, TextSpan{text.data(), text.size()});
        };
        if (in) {
            for (const std::string &text : texts)
                if (text.size() == column.length && compare(text) == 0) {
                    holds = true;
                    break;
                }
        } else {
            holds = compare(texts[0]) >= 0 && compare(texts[1]) <= 0;
        }
    }
    return negated ? !holds : holds;
}
