#include "sql/set_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/tokens.h"

namespace {

enum class ValueClass { None, Number, Text };

// The class a left value is type-checked by: DATE and TIME are not tested.
ValueClass CheckedClass(int64_t kind)
{
    if (kind == NUMBER || kind == NUMBER_STRING)
        return ValueClass::Number;
    if (kind == STRING)
        return ValueClass::Text;
    return ValueClass::None;
}

// The class a left value is compared by.
ValueClass ComparedClass(int64_t kind)
{
    if (kind == DATE || kind == TIME)
        return ValueClass::Number;
    return CheckedClass(kind);
}

int64_t KindOf(ValueClass c)
{
    return c == ValueClass::Number ? NUMBER : STRING;
}

// A sub-select item's type letter.
ValueClass LetterClass(char letter)
{
    if (letter != '\0' && std::strchr("CELRTVWYZcltv", letter) != nullptr)
        return ValueClass::Text;
    if (letter != '\0' && std::strchr("DFNQdfn", letter) != nullptr)
        return ValueClass::Number;
    return ValueClass::None;
}

int Refuse(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgInfo);
    return 0;
}

bool IsColumnElement(const POSTFIXLINK *e)
{
    return e->kind == IDENTIFIER || e->kind == IDENTIFIER_DOT_IDENTIFIER || e->kind == STRING_DOT_IDENTIFIER;
}

// An element whose type the evaluator recorded in elementType: an
// expression (several nodes) or a column.
bool IsTypedElement(const POSTFIXLINK *e)
{
    return e->next != nullptr || IsColumnElement(e);
}

// The type test of every element against the left value's class.
int CheckElements(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *first, ValueClass cls, int mode)
{
    const QueryHooks &hooks = CurrentQueryHooks();
    for (POSTFIXLINK *e = first; e != nullptr; e = e->nextElement) {
        if (e->kind == SELECT && e->next == nullptr) {
            int64_t rows = 0;
            RunSubQuery(obj, query, &e->subQuery, mode, &rows);  // its failure is not examined here
            int64_t items = hooks.ItemCount != nullptr && e->subQuery != nullptr ? hooks.ItemCount(e->subQuery) : 0;
            for (int64_t i = 1; i <= items; ++i) {
                ValueClass c = LetterClass(hooks.ItemType != nullptr ? hooks.ItemType(e->subQuery, i) : '\0');
                if (c == ValueClass::None)
                    return Refuse(obj, "EvalAllSet: Invalid data type in the expression.");
                e->resultType = KindOf(c);
                if (c != cls)
                    return Refuse(obj, "EvalAllSet: Type mismatch.");
            }
            continue;
        }
        if (IsTypedElement(e)) {
            bool fits = cls == ValueClass::Number ? (e->elementType == NUMBER || e->elementType == NUMBER_STRING)
                                                  : e->elementType == STRING;
            if (!fits)
                return Refuse(obj, "EvalAllSet: Type mismatch.");
            continue;
        }
        bool fits = e->kind == NUMBER_STRING || e->kind == (cls == ValueClass::Number ? NUMBER : STRING);
        if (!fits)
            return Refuse(obj, "EvalAllSet: Invalid data type in the expression.");
    }
    return 1;
}

// One value of a list, as the class compares it.
struct SetValue {
    double number;
    const char *text;
};

int Compare(const EVALCELL &x, const SetValue &v, ValueClass cls)
{
    if (cls == ValueClass::Number)
        return x.value < v.number ? -1 : (x.value > v.number ? 1 : 0);
    return CompareTrimmed(x.text, v.text);
}

// Calls visit with each value of the element; false when visit stopped.
template <typename Visit>
bool ForEachValue(POSTFIXLINK *e, ValueClass cls, Visit visit)
{
    if (e->kind == SELECT && e->next == nullptr) {
        const QueryHooks &hooks = CurrentQueryHooks();
        QUERYRESULT *sub = e->subQuery;
        if (sub == nullptr || e->resultType != KindOf(cls) || hooks.RowCount == nullptr || hooks.LoadRow == nullptr ||
            hooks.ItemCount == nullptr || hooks.ItemText == nullptr)
            return true;
        int64_t rows = hooks.RowCount(sub);
        int64_t items = hooks.ItemCount(sub);
        for (int64_t r = 1; r <= rows; ++r) {
            if (!hooks.LoadRow(sub, r))
                continue;
            for (int64_t i = 1; i <= items; ++i) {
                const char *text = hooks.ItemText(sub, i);
                if (!visit(SetValue{cls == ValueClass::Number ? ReadLinkNumber(text) : 0.0, text}))
                    return false;
            }
        }
        return true;
    }
    if (e->next != nullptr)
        return visit(SetValue{e->storedValue, e->storedText});
    return visit(SetValue{e->value, e->text});
}

bool IsSubSelectElement(const POSTFIXLINK *e)
{
    return e->kind == SELECT && e->next == nullptr;
}

bool TextBefore(const std::string &a, const std::string &b)
{
    return CompareSpans(TextSpan{a.data(), a.size()}, TextSpan{b.data(), b.size()}) < 0;
}

bool SameText(const std::string &a, const std::string &b)
{
    return CompareSpans(TextSpan{a.data(), a.size()}, TextSpan{b.data(), b.size()}) == 0;
}

}  // namespace

// A sub-select element's values in the order Compare gives them, each once:
// numbers as Compare reads them, texts trimmed (their case kept: Compare
// ignores it). Read from one scan of the sub-select.
struct KeptSetValues {
    const QUERYRESULT *query = nullptr;
    uint64_t round = 0;
    ValueClass cls = ValueClass::None;
    std::vector<double> numbers;
    std::vector<std::string> texts;

    bool Empty() const { return cls == ValueClass::Number ? numbers.empty() : texts.empty(); }

    // Whether a value of the set compares equal to x.
    bool Contains(const EVALCELL &x) const
    {
        if (cls == ValueClass::Number) {
            // Compare calls a value that is not a number equal to every value.
            if (std::isnan(x.value))
                return !numbers.empty();
            auto at = std::lower_bound(numbers.begin(), numbers.end(), x.value);
            return at != numbers.end() && *at == x.value;
        }
        const TextSpan key = TrimmedSpan(x.text);
        auto at = std::lower_bound(texts.begin(), texts.end(), key, [](const std::string &kept, TextSpan k) {
            return CompareSpans(TextSpan{kept.data(), kept.size()}, k) < 0;
        });
        return at != texts.end() && CompareSpans(TextSpan{at->data(), at->size()}, key) == 0;
    }

    SetValue Least() const
    {
        return cls == ValueClass::Number ? SetValue{numbers.front(), nullptr} : SetValue{0.0, texts.front().c_str()};
    }
    SetValue Greatest() const
    {
        return cls == ValueClass::Number ? SetValue{numbers.back(), nullptr} : SetValue{0.0, texts.back().c_str()};
    }
};

namespace {

// Leaves each value of v once, in no particular order, in one hashed pass:
// a key column read by a sub-select repeats its values many times, and
// sorting only the distinct ones is the cheaper part. Values equal as
// numbers are one (0 and -0); none is NaN.
void KeepDistinctNumbers(std::vector<double> &v)
{
    if (v.size() < 2 || v.size() > UINT32_MAX / 2)
        return;
    size_t slots = 16;
    int shift = 60;
    while (slots < v.size() * 2) {
        slots *= 2;
        --shift;
    }
    // A slot holds an index into v plus one; 0 is a free slot.
    std::vector<uint32_t> table(slots, 0);
    size_t kept = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double d = v[i] == 0.0 ? 0.0 : v[i];
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        // The top bits of the product: whole numbers have no low bits set.
        size_t at = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift);
        bool seen = false;
        while (table[at] != 0) {
            if (v[table[at] - 1] == d) {
                seen = true;
                break;
            }
            at = (at + 1) & (slots - 1);
        }
        if (seen)
            continue;
        v[kept] = d;
        table[at] = static_cast<uint32_t>(++kept);
    }
    v.resize(kept);
}

// The values of a sub-select element as kept for the class, read again when
// the sub-select was scanned since they were read. NULL when e is no
// sub-select element or walks its rows each time (the plain_scans switch);
// also NULL when the element gives no values to the class (ForEachValue then
// gives none either).
const KeptSetValues *KeptValues(VELQUOR_OBJECT *obj, POSTFIXLINK *e, ValueClass cls)
{
    if (!IsSubSelectElement(e) || (obj->slot != nullptr && obj->slot->plain_scans))
        return nullptr;
    const QueryHooks &hooks = CurrentQueryHooks();
    QUERYRESULT *sub = e->subQuery;
    if (sub == nullptr || e->resultType != KindOf(cls) || hooks.RowCount == nullptr || hooks.LoadRow == nullptr ||
        hooks.ItemCount == nullptr || hooks.ItemText == nullptr || hooks.ScanRound == nullptr)
        return nullptr;
    const uint64_t round = hooks.ScanRound(sub);
    KeptSetValues *kept = e->keptValues;
    if (kept != nullptr && kept->query == sub && kept->round == round && kept->cls == cls)
        return kept;
    if (kept == nullptr) {
        kept = new (std::nothrow) KeptSetValues;
        if (kept == nullptr)
            return nullptr;
        e->keptValues = kept;
    }
    kept->query = sub;
    kept->round = round;
    kept->cls = cls;
    kept->numbers.clear();
    kept->texts.clear();
    const int64_t rows = hooks.RowCount(sub);
    const int64_t items = hooks.ItemCount(sub);
    if (cls == ValueClass::Number && rows > 0 && items > 0)
        kept->numbers.reserve(static_cast<size_t>(rows) * static_cast<size_t>(items));
    for (int64_t r = 1; r <= rows; ++r) {
        if (!hooks.LoadRow(sub, r))
            continue;
        for (int64_t i = 1; i <= items; ++i) {
            const char *text = hooks.ItemText(sub, i);
            if (cls == ValueClass::Number) {
                kept->numbers.push_back(ReadLinkNumber(text));
            } else {
                const TextSpan span = TrimmedSpan(text);
                kept->texts.emplace_back(span.start, span.length);
            }
        }
    }
    if (cls == ValueClass::Number) {
        std::vector<double> &v = kept->numbers;
        // Values that are not numbers would break the order; Compare calls
        // them equal to everything, so one of them stands for all.
        const bool hasNan = std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
        if (hasNan) {
            kept->numbers.clear();
            kept->cls = ValueClass::None;
            return nullptr;
        }
        KeepDistinctNumbers(v);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    } else {
        std::vector<std::string> &v = kept->texts;
        std::sort(v.begin(), v.end(), TextBefore);
        v.erase(std::unique(v.begin(), v.end(), SameText), v.end());
    }
    return kept;
}

// The value of a range bound: item 1 of row 1 of a sub-select.
SetValue BoundValue(POSTFIXLINK *e, ValueClass cls)
{
    if (e->kind == SELECT && e->next == nullptr) {
        const QueryHooks &hooks = CurrentQueryHooks();
        const char *text = "";
        if (e->subQuery != nullptr && hooks.ItemText != nullptr) {
            if (hooks.LoadRow != nullptr)
                hooks.LoadRow(e->subQuery, 1);
            text = hooks.ItemText(e->subQuery, 1);
        }
        return SetValue{cls == ValueClass::Number ? ReadLinkNumber(text) : 0.0, text};
    }
    if (e->next != nullptr)
        return SetValue{e->storedValue, e->storedText};
    return SetValue{e->value, e->text};
}

void SetResult(EVALCELL *left, bool holds)
{
    left->kind = NUMBER;
    left->value = holds ? 1.0 : 0.0;
}

// NULL on the left of ALL and of a range takes the set's kind, which
// belongs to no class.
void NullTakesSetKind(EVALCELL *left, const EVALCELL *set)
{
    if (left->kind != NULL_)
        return;
    left->kind = set->kind;
    left->value = 0;
    left->text = "";
}

// What every test does first: the type test, in both modes. 1 when values
// are to be compared now; otherwise *outcome is the test's result (0 after a
// refusal, 1 in check mode).
bool ReadyToCompare(VELQUOR_OBJECT *obj, QUERYRESULT *query, const EVALCELL *left, const EVALCELL *set, int mode,
                    int *outcome)
{
    ValueClass cls = CheckedClass(left->kind);
    if (cls != ValueClass::None && !CheckElements(obj, query, set->setList, cls, mode)) {
        *outcome = 0;
        return false;
    }
    *outcome = 1;
    return mode == kEvaluateMode;
}

// A check pass (or a failed element check) ends here: the test's result is a
// number all the same, so an AND or OR above it checks against its type.
int FinishUnevaluated(EVALCELL *left, int outcome)
{
    if (outcome == 1)
        SetResult(left, false);
    return outcome;
}

// Whether x stands in the relation to every kept value: the least and the
// greatest value decide an order relation, the look-up NOTEQUAL.
bool AllHold(int64_t op, const EVALCELL &x, const KeptSetValues &kept)
{
    if (kept.Empty())
        return true;
    switch (op) {
    case NOTEQUAL: return !kept.Contains(x);
    case LESSTHAN:
    case LESSTHANEQUAL: return OrderRelationHolds(op, Compare(x, kept.Least(), kept.cls));
    case GREATERTHAN:
    case GREATERTHANEQUAL: return OrderRelationHolds(op, Compare(x, kept.Greatest(), kept.cls));
    default:
        return OrderRelationHolds(op, Compare(x, kept.Least(), kept.cls)) &&
               OrderRelationHolds(op, Compare(x, kept.Greatest(), kept.cls));
    }
}

}  // namespace

void FreeKeptSetValues(POSTFIXLINK *node)
{
    if (node == nullptr || node->keptValues == nullptr)
        return;
    delete node->keptValues;
    node->keptValues = nullptr;
}

int EvalAllSet(VELQUOR_OBJECT *obj, QUERYRESULT *query, const POSTFIXLINK *op, EVALCELL *left, EVALCELL *set,
               int mode)
{
    NullTakesSetKind(left, set);
    int outcome;
    if (!ReadyToCompare(obj, query, left, set, mode, &outcome))
        return FinishUnevaluated(left, outcome);
    ValueClass cls = ComparedClass(left->kind);
    bool result = true;
    if (cls != ValueClass::None) {
        for (POSTFIXLINK *e = set->setList; e != nullptr && result; e = e->nextElement) {
            if (const KeptSetValues *kept = KeptValues(obj, e, cls)) {
                result = AllHold(op->kind, *left, *kept);
                continue;
            }
            ForEachValue(e, cls, [&](const SetValue &v) {
                if (!OrderRelationHolds(op->kind, Compare(*left, v, cls)))
                    result = false;
                return result;
            });
        }
    }
    SetResult(left, result);
    return 1;
}

int EvalInSet(VELQUOR_OBJECT *obj, QUERYRESULT *query, const POSTFIXLINK *op, EVALCELL *left, EVALCELL *set,
              int mode)
{
    int outcome;
    if (!ReadyToCompare(obj, query, left, set, mode, &outcome))
        return FinishUnevaluated(left, outcome);
    ValueClass cls = ComparedClass(left->kind);
    bool found = false;
    if (cls != ValueClass::None) {
        for (POSTFIXLINK *e = set->setList; e != nullptr && !found; e = e->nextElement) {
            if (const KeptSetValues *kept = KeptValues(obj, e, cls)) {
                found = kept->Contains(*left);
                continue;
            }
            ForEachValue(e, cls, [&](const SetValue &v) {
                found = Compare(*left, v, cls) == 0;
                return !found;
            });
        }
    }
    SetResult(left, op->kind == NOTIN ? !found : found);
    return 1;
}

int EvalRangeSet(VELQUOR_OBJECT *obj, QUERYRESULT *query, const POSTFIXLINK *op, EVALCELL *left, EVALCELL *set,
                 int mode)
{
    NullTakesSetKind(left, set);
    int outcome;
    if (!ReadyToCompare(obj, query, left, set, mode, &outcome))
        return FinishUnevaluated(left, outcome);
    ValueClass cls = ComparedClass(left->kind);
    POSTFIXLINK *lowElement = set->setList;
    POSTFIXLINK *highElement = lowElement != nullptr ? lowElement->nextElement : nullptr;
    bool negated = op->kind == NOTWITHIN || op->kind == NOTBETWEEN;
    bool result = false;
    if (cls != ValueClass::None && highElement != nullptr) {
        SetValue low = BoundValue(lowElement, cls);
        SetValue high = BoundValue(highElement, cls);
        if (cls == ValueClass::Number && low.number > high.number) {
            SetValue t = low;
            low = high;
            high = t;
        }
        bool inside = Compare(*left, low, cls) >= 0 && Compare(*left, high, cls) <= 0;
        result = negated ? !inside : inside;
    }
    SetResult(left, result);
    return 1;
}
