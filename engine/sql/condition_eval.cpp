/*
 * Evaluates conditions kept as chains of postfix nodes. EvalPostLink leases an array of cells and
 * lets a ConditionEvaluator walk the chain: operands are pushed, operators fold the top cells into
 * one, and the last top cell decides between 1 and 0, with -1 for a failure. In any mode but
 * kEvaluateMode the walk binds names and checks types without computing columns. Bindings stay in
 * the nodes, so later evaluations read the fields directly. Members of sets come back through
 * EvalsetItems, which runs a nested walk for each member of several nodes.
 */
#include "sql/condition_eval.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/match_search.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/scalar_functions.h"
#include "sql/set_eval.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

// Type letters by the road a value comes: which letters make a text, which a
// number; every other letter is refused. Every column value read asks, so the
// answer is a table lookup by the letter.
class LetterClasses {
public:
    // The array starts as zeros, which stands for a refused letter. Letters are case-sensitive, so
    // a string has to name both cases where both are meant. The number loop runs last and would
    // win over the text loop for a letter named in both.
    constexpr LetterClasses(const char *text, const char *number) : classes_{}
    {
        for (const char *p = text; *p != '\0'; ++p)
            classes_[static_cast<unsigned char>(*p)] = kText;
        for (const char *p = number; *p != '\0'; ++p)
            classes_[static_cast<unsigned char>(*p)] = kNumber;
    }

    // STRING, NUMBER, or 0 for a refused letter.
    constexpr int64_t Of(char letter) const
    {
        // The cast matters where char is signed: a letter above 127 would otherwise be a negative
        // index.
        switch (classes_[static_cast<unsigned char>(letter)]) {
        case kText:
            return STRING;
        case kNumber:
            return NUMBER;
        default:
            return 0;
        }
    }

private:
    static constexpr unsigned char kText = 1;
    static constexpr unsigned char kNumber = 2;
    unsigned char classes_[256];
};
// The tables look alike but are not interchangeable: a plain field accepts S while a qualified one
// does not, and a plain set element leaves out T. Merging them would change which columns a
// condition refuses.
constexpr LetterClasses kPlainField{"CELRSTVWYZclstv", "DFNQdfn"};
constexpr LetterClasses kQualifiedField{"CELRTVWYZcltv", "DFNQdfn"};
constexpr LetterClasses kSubSelectColumn{"CELRTVWYZcltv", "DFNQdfn"};
constexpr LetterClasses kSystemVariable{"CSVcsv", "Nn"};
constexpr LetterClasses kPlainElement{"CELRSVWYZclsv", "DFNQdfn"};
constexpr LetterClasses kQualifiedElement{"CELRSTVWYZclstv", "DFNQdfn"};

// STRING, NUMBER, or 0 for a refused letter.
int64_t ClassOf(char letter, const LetterClasses &classes)
{
    return classes.Of(letter);
}

bool IsNumeric(int64_t kind)
{
    return kind == NUMBER || kind == NUMBER_STRING;
}

// The operands of a partial compare: both of one kind, or both texts. A
// quoted text that reads as a number keeps its text, so a text field's
// =[2] '13' compares the first two characters.
bool SamePartialKind(int64_t a, int64_t b)
{
    auto text = [](int64_t kind) { return kind == STRING || kind == NUMBER_STRING; };
    // A NUMBER beside a NUMBER_STRING is refused here, although IsNumeric counts both as numbers.
    return a == b || (text(a) && text(b));
}

bool IsRangeSetKind(int64_t kind)
{
    return kind == WITHINSET || kind == NOTWITHINSET || kind == BETWEENSET || kind == NOTBETWEENSET;
}

void Report(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo)
{
    ReportMessage(obj, nullptr, text, kTitleSql, type);
}

void ReportName(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    ReportFormatted(obj, kTitleSql, kMsgError, format, name);
}

// A plain column name: a field of one FROM table, else a system variable.
// Remembers the binding in the node; false after the report.
bool BindName(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from)
{
    int count = 0;
    recordinfo *field = FindFieldInFromTables(node->fieldName, from, &count);
    // The count is looked at before the field, so a name found in two FROM tables is refused
    // instead of being bound to one of them.
    if (count > 1) {
        ReportName(obj, "Ambiguous Field '%s'.", node->fieldName);
        return false;
    }
    if (field != nullptr) {
        node->resolvedAs = kLinkBoundField;
        node->field = field;
        node->table = field->table;
        node->sysVar = nullptr;
        return true;
    }
    SysVarEntry *var = FindSysVar(obj, node->fieldName);
    // An entry of any other kind is reported just like an unknown name.
    if (var == nullptr || var->kind != kSysVarVariable) {
        ReportName(obj, "Field '%s' not found", node->fieldName);
        return false;
    }
    node->resolvedAs = kLinkBoundSysVar;
    node->sysVar = var;
    node->field = nullptr;
    return true;
}

// A qualified column: the table in the query's scope, the field in its
// current record. False after the report.
bool BindQualified(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *node, FROMLISTENTRY *from)
{
    TABLEOBJECT *table = FindTableInQueryScope(query, node->qualifier, node->host, node->remote, from, node);
    if (table == nullptr) {
        ReportName(obj, "Can't find table: '%s'  in from list", node->qualifier);
        return false;
    }
    // The node keeps this pointer into the table's record list, and ColumnValue reads through it
    // at every later evaluation. The list must therefore live as long as the binding is used.
    recordinfo *field = findfield(table->records, node->fieldName);
    if (field == nullptr) {
        ReportName(obj, "Field '%s' not found", node->fieldName);
        return false;
    }
    node->resolvedAs = kLinkBoundField;
    node->field = field;
    node->table = table;
    return true;
}

// A value as it is pushed or stored: its type, number and text.
struct Value {
    int64_t kind;
    double number;
    const char *text;
};

// The current value of a bound column, typed by the road's letters; kind 0
// after "...Invalid data type in the expression." (prefix names the caller).
Value ColumnValue(VELQUOR_OBJECT *obj, const POSTFIXLINK *node, const LetterClasses &fieldLetters, bool check,
                  const char *refusal)
{
    // The text handed back is borrowed from the system variable or the field, not copied. When
    // only checking, numbers are left at 0 and no conversion is done, since the kind is all that
    // the check needs.
    if (node->resolvedAs == kLinkBoundSysVar && node->sysVar != nullptr) {
        const SysVarEntry *var = node->sysVar;
        int64_t kind = ClassOf(var->data_class, kSystemVariable);
        if (kind == STRING)
            return {STRING, 0.0, static_cast<const char *>(var->value)};
        if (kind == NUMBER)
            return {NUMBER, check ? 0.0 : GetSysVarDouble(var), nullptr};
    } else if (node->field != nullptr) {
        const recordinfo *field = node->field;
        int64_t kind = ClassOf(field->type, fieldLetters);
        if (kind == STRING)
            return {STRING, 0.0, field->value};
        // A numeric column keeps its text beside the number, because PartialComparison compares
        // characters even when both operands are numbers.
        if (kind == NUMBER)
            return {NUMBER, check ? 0.0 : ReadLinkNumber(field->value), field->value};
    }
    // Both a refused letter and a node without any binding end up here.
    Report(obj, refusal);
    return {0, 0.0, nullptr};
}

// The value of a sub-select of one row (0 rows: an empty text and 0). The
// node's resultType records the column's class. kind 0 after a report.
Value SubSelectValue(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *node, int mode, bool *failed)
{
    *failed = true;
    int64_t rows = 0;
    if (!RunSubQuery(obj, query, &node->subQuery, mode, &rows))
        return {0, 0.0, nullptr};
    if (rows > 1) {
        Report(obj, "Sub query retrieved multiple rows", kMsgError);
        return {0, 0.0, nullptr};
    }
    node->subQueryDone = 1;
    const QueryHooks &hooks = CurrentQueryHooks();
    // Without the hook the letter is '\0', which no letter table contains, so the sub-select is
    // refused as having an invalid type.
    char letter = hooks.ItemType != nullptr ? hooks.ItemType(node->subQuery, 1) : '\0';
    int64_t kind = ClassOf(letter, kSubSelectColumn);
    if (kind == 0) {
        Report(obj, "EvalPostLink: Invalid data type in the expression.");
        return {0, 0.0, nullptr};
    }
    // The class is recorded before the rows are looked at, so a select that found nothing still
    // has its type.
    node->resultType = kind;
    *failed = false;
    if (rows == 0 || hooks.ItemText == nullptr)
        return {kind, 0.0, ""};
    if (hooks.LoadRow != nullptr)
        hooks.LoadRow(node->subQuery, 1);
    const char *text = hooks.ItemText(node->subQuery, 1);
    return {kind, kind == NUMBER ? ReadLinkNumber(text) : 0.0, text};
}

// A bare "" for a NULL that takes another value's type.
constexpr const char *kEmptyText = "";

// The LIKE walk over a text and a pattern that holds a wildcard (or is
// empty): '%' remembers where to start again, '_' takes any character.
bool LikeWalk(const char *t, const char *tEnd, const char *p, const char *pEnd)
{
    // Only the latest '%' is remembered. For "abcab" and "%ab", the first "ab" matches but leaves
    // "cab" over, so the walk restarts at the second character, then the third, and succeeds from
    // the fourth, where text and pattern end together.
    const char *restartP = nullptr;
    const char *restartT = nullptr;
    while (t < tEnd) {
        if (p < pEnd && *p == '%') {
            if (p + 1 == pEnd)
                return true;  // a '%' that ends the pattern matches the rest
            restartP = p + 1;
            restartT = t;
            ++p;
        } else if (p < pEnd && (*p == '_' || QRV_ToUpper(static_cast<unsigned char>(*p)) ==
                                                 QRV_ToUpper(static_cast<unsigned char>(*t)))) {
            ++p;
            ++t;
        } else if (restartP == nullptr) {
            return false;
        } else {
            // The remembered '%' takes one more character and the pattern resumes just behind it.
            // This also serves when the pattern is used up while text remains.
            t = ++restartT;
            p = restartP;
        }
    }
    // The text is used up, so only '%' signs, which can stand for nothing, may be left in the
    // pattern. An empty pattern therefore matches an empty text and no other.
    while (p < pEnd && *p == '%')
        ++p;
    return p == pEnd;
}

// One walk over one chain, on cells lent by the caller. For a + 2 > 5 the chain is a, 2, +, 5, >;
// with a at 4 the cells go 4, then 4 and 2, then 6, then 6 and 5, then 1. A binary operator pops
// the right cell and writes its result over the left one; the popped cell stays readable until the
// next push.
class ConditionEvaluator {
public:
    ConditionEvaluator(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *from, int mode, EVALCELL *cells)
        : obj_(obj), query_(query), from_(from), mode_(mode), check_(mode != kEvaluateMode), cells_(cells),
          size_(EvalStackSize())
    {
    }

    // The nodes from link up to last (the whole chain when last is NULL).
    int Run(POSTFIXLINK *link, const POSTFIXLINK *last = nullptr)
    {
        for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
            // Any outcome but kGoOn ends the whole walk and becomes the answer, so the remaining
            // nodes are not visited and nothing is stored in the first node.
            int outcome = Step(node);
            if (outcome != kGoOn)
                return outcome;
            // The test comes after the step, so last itself is still evaluated.
            if (node == last)
                break;
        }
        // Nothing to read as the result (a link of nodes that push nothing):
        // the statement fails rather than read a cell never written.
        if (top_ < 0)
            return -1;
        EVALCELL &result = cells_[top_];
        if (last != nullptr) {
            // A part of a link stores nothing in its first node.
            if (result.kind == STRING)
                result.value = result.text != nullptr ? 1.0 : 0.0;
            return check_ ? 1 : (result.value != 0 ? 1 : 0);
        }
        // EvalsetItems sets storeResult on the first node of a set member, and the result is left
        // there for the set tests. The type is stored while checking too, the value only when
        // evaluating. A NUMBER_STRING is stored as a NUMBER.
        if (IsNumeric(result.kind)) {
            if (link->storeResult != 0) {
                link->elementType = NUMBER;
                if (!check_)
                    link->storedValue = result.value;
            }
        } else if (result.kind == STRING) {
            // A text that ends the chain counts as true whenever there is a text at all, even an
            // empty one. The cell's value is replaced by 1 or 0 so that the last line can judge
            // both kinds alike.
            result.value = result.text != nullptr ? 1.0 : 0.0;
            if (link->storeResult != 0) {
                link->elementType = STRING;
                if (!check_)
                    CopyText(link->storedText, sizeof link->storedText, result.text);
            }
        }
        if (check_)
            return 1;
        return result.value != 0 ? 1 : 0;
    }

private:
    // Kept apart from 1, 0 and -1, the answers of a finished walk, so that a step can end the walk
    // with 0 without being taken for success.
    static constexpr int kGoOn = 2;

    int Push(int64_t kind, double value, const char *text, POSTFIXLINK *setList = nullptr)
    {
        // top_ is the index of the last used cell, not a count: with 10 cells, a push at top_ 9 is
        // refused. Cells are used again after a pop, so the fields are written together and a set
        // list from an earlier operand does not linger.
        if (top_ + 1 >= size_)
            return -1;  // overflow: no message
        EVALCELL &cell = cells_[++top_];
        cell.kind = kind;
        cell.value = value;
        cell.text = text;
        cell.setList = setList;
        return kGoOn;
    }

    int Mismatch(const char *text = "EvalPostLink: Type mismatch.")
    {
        Report(obj_, text);
        return -1;
    }

    // NULL takes the other operand's type, 0 and an empty text.
    static void NullRule(EVALCELL &a, EVALCELL &b)
    {
        // A number beside NULL is compared with 0 and a text with an empty text, so a column
        // holding 0 equals NULL and one holding 7 does not. Two NULLs stay as they are, and the
        // caller has to cope with that kind.
        if (a.kind == NULL_ && b.kind != NULL_) {
            a.kind = b.kind;
            a.value = 0;
            a.text = kEmptyText;
        } else if (b.kind == NULL_ && a.kind != NULL_) {
            b.kind = a.kind;
            b.value = 0;
            b.text = kEmptyText;
        }
    }

    static void SetNumber(EVALCELL &cell, double value)
    {
        cell.kind = NUMBER;
        cell.value = value;
        // The text is dropped because it belonged to the operand, not to the result now in the
        // cell.
        cell.text = nullptr;
    }

    int PushColumn(POSTFIXLINK *node, const LetterClasses &letters)
    {
        Value v = ColumnValue(obj_, node, letters, check_, "EvalPostLink: Invalid data type in the expression.");
        if (v.kind == 0)
            return -1;
        return Push(v.kind, v.number, v.text);
    }

    int Identifier(POSTFIXLINK *node)
    {
        // Checking binds the name afresh each time, even if the node carries a binding from
        // before. Evaluation binds only a node still unbound, so testing many rows does not repeat
        // the search by name.
        if ((check_ || node->resolvedAs == kLinkUnbound) && !BindName(obj_, node, from_))
            return -1;
        return PushColumn(node, kPlainField);
    }

    int Qualified(POSTFIXLINK *node)
    {
        if ((check_ || node->resolvedAs == kLinkUnbound) && !BindQualified(obj_, query_, node, from_))
            return -1;
        return PushColumn(node, kQualifiedField);
    }

    // rowid: the record number of the only FROM table, or of the named one.
    int RecordNumber(POSTFIXLINK *node)
    {
        recordinfo *record = BoundRowIdField(obj_, node, from_, mode_, query_);
        if (record == nullptr)
            return -1;
        return Push(NUMBER, static_cast<double>(record->record_number), nullptr);
    }

    int SubSelect(POSTFIXLINK *node)
    {
        bool failed = false;
        Value v = SubSelectValue(obj_, query_, node, mode_, &failed);
        if (failed)
            return -1;
        return Push(v.kind, v.number, v.text);
    }

    int Function(POSTFIXLINK *node)
    {
        int outcome;
        switch (node->kind) {
        case LEN:
            outcome = EvalLengthFunc(obj_, node->args, from_, mode_, query_);
            break;
        case DATETOCHAR:
            outcome = EvalDateToCharFunc(obj_, node->args, from_, mode_, query_);
            break;
        case CHARTODATE:
            outcome = EvalCharToDateFunc(obj_, node->args, from_, mode_, query_);
            break;
        default:  // MATCH, NOT_MATCH
            outcome = EvalMatchExpression(obj_, node->args, from_, mode_, node->kind, query_);
            break;
        }
        // Only 1 counts as success; any other outcome fails the whole condition. The value pushed
        // below is taken from the node, not from the outcome.
        if (outcome != 1)
            return -1;
        // In a condition DATETOCHAR gives its text and CHARTODATE its date
        // number, so both compare like any text or number.
        if (node->kind == DATETOCHAR)
            return Push(STRING, 0.0, node->resultText);
        return Push(NUMBER, check_ ? 0.0 : node->value, nullptr);
    }

    int Set(POSTFIXLINK *node)
    {
        // The cell is only a marker carrying the kind and the list. It is pushed before the
        // members are prepared, and they are worked out on a lease of their own or in their nodes,
        // so it is still on top when SetTest or a comparison with ALL pops it.
        if (Push(node->kind, 0.0, nullptr, node->setList) != kGoOn)
            return -1;
        if (!EvalsetItems(obj_, query_, from_, node->setList, node->kind, mode_))
            return -1;
        return kGoOn;
    }

    int Arithmetic(int64_t op)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &right = cells_[top_--];
        EVALCELL &left = cells_[top_];
        // In arithmetic NULL counts as 0 whatever the other side is, so NULL + 5 gives 5. NullRule
        // is not used here: it would turn NULL beside a text into a text.
        if (left.kind == NULL_)
            SetNumber(left, 0);
        if (right.kind == NULL_)
            SetNumber(right, 0);
        if (!IsNumeric(left.kind) || !IsNumeric(right.kind))
            return Mismatch();
        double a = left.value;
        double b = right.value;
        // When checking, the left value merely passes through. Columns are all 0 then, so testing
        // the divisor would refuse every division by a column with "Divide by Zero".
        double result = a;
        if (!check_) {
            switch (op) {
            case PLUS: result = a + b; break;
            case MINUS: result = a - b; break;
            case STAR: result = a * b; break;
            case SLASH:
                if (b == 0)
                    return Mismatch("EvalPostLink: Divide by Zero");
                result = a / b;
                break;
            default:  // DIV, MOD: a divisor that truncates to 0, or a quotient beyond 64 bits, is refused
                if (!IntegerDivide(a, b, op == MOD, &result))
                    return Mismatch("EvalPostLink: Divide by Zero");
                break;
            }
        }
        SetNumber(left, result);
        return kGoOn;
    }

    int Comparison(POSTFIXLINK *op)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &right = cells_[top_--];
        EVALCELL &left = cells_[top_];
        // This has to come before NullRule and the type test: the right cell is a set marker
        // without a value or type of its own to compare.
        if (right.kind == ALL)
            return EvalAllSet(obj_, query_, op, &left, &right, mode_) ? kGoOn : 0;
        NullRule(left, right);
        // A number needs a numeric right side. A text on the left also accepts a NUMBER_STRING, so
        // name = '13' is compared as two texts.
        if ((IsNumeric(left.kind) && !IsNumeric(right.kind)) ||
            (left.kind == STRING && right.kind != STRING && right.kind != NUMBER_STRING))
            return Mismatch();
        if (check_) {
            SetNumber(left, 0);
            return kGoOn;
        }
        bool holds;
        // The left kind alone picks the comparison; the type test above has already settled what
        // may stand on the right of a number or text.
        if (IsNumeric(left.kind) || left.kind == DATE || left.kind == TIME) {
            holds = NumberRelationHolds(op->kind, left.value, right.value);
        } else if (left.kind == STRING) {
            holds = OrderRelationHolds(op->kind, CompareTrimmed(left.text, right.text));
        } else {
            SetNumber(left, left.value);  // nothing to compare: the value stays
            return kGoOn;
        }
        SetNumber(left, holds ? 1.0 : 0.0);
        return kGoOn;
    }

    int PartialComparison(int64_t kind)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &right = cells_[top_--];
        EVALCELL &left = cells_[top_];
        NullRule(left, right);
        if (!SamePartialKind(left.kind, right.kind))
            return Mismatch();
        bool result = false;
        if (!check_) {
            int64_t n = GetPartialEqualLength(obj_, static_cast<int32_t>(kind));
            TextSpan a = TrimmedSpan(left.text);
            TextSpan b = TrimmedSpan(right.text);
            if (n < 0)
                n = 0;
            // Both trimmed texts must have at least n characters; otherwise the result is false
            // for the negated form as well. With n at 2, '1356' and '13' are compared by "13" and
            // found equal, while '1' is too short to be compared.
            if (static_cast<int64_t>(a.length) >= n && static_cast<int64_t>(b.length) >= n) {
                bool same = QRV_StrNICmp(a.start, b.start, static_cast<size_t>(n)) == 0;
                // Step lets only the two token ranges through, so this one test tells them apart.
                // It relies on the NOT_ range being numbered above PARTIALEQUAL_15.
                result = kind <= PARTIALEQUAL_15 ? same : !same;
            }
        }
        SetNumber(left, result ? 1.0 : 0.0);
        return kGoOn;
    }

    int Like(int64_t kind)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &pattern = cells_[top_--];
        EVALCELL &value = cells_[top_];
        NullRule(value, pattern);
        if (value.kind != pattern.kind)
            return Mismatch();
        if (check_) {
            SetNumber(value, 0);
            return kGoOn;
        }
        bool matched = false;
        // A missing text, such as that of a computed number, matches nothing, so LIKE gives 0 and
        // NOTLIKE gives 1.
        if (value.text != nullptr && pattern.text != nullptr) {
            TextSpan t = TrimmedSpan(value.text);
            TextSpan p = TrimmedSpan(pattern.text);
            matched = MatchLikePattern(t.start, t.length, p.start, p.length) != 0;
        }
        // The equality flips the answer for NOTLIKE: no match under NOTLIKE is false == false and
        // gives 1, and a match is false == true and gives 0.
        SetNumber(value, (kind == LIKE) == matched ? 1.0 : 0.0);
        return kGoOn;
    }

    int SetTest(POSTFIXLINK *op)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &set = cells_[top_--];
        EVALCELL &left = cells_[top_];
        // The right side must be a marker pushed by Set. An ordinary value there is a type
        // mismatch, not a set of one.
        if (!IsSetNodeKind(set.kind))
            return Mismatch();
        int done = (op->kind == IN || op->kind == NOTIN) ? EvalInSet(obj_, query_, op, &left, &set, mode_)
                                                           : EvalRangeSet(obj_, query_, op, &left, &set, mode_);
        // An answer of 0 from the set test ends the whole condition with 0, whatever nodes are
        // still to come.
        return done ? kGoOn : 0;
    }

    int Logical(int64_t op)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &right = cells_[top_--];
        EVALCELL &left = cells_[top_];
        // Both sides have been evaluated by the time the operator is reached. There is no short
        // cut: a division by zero on the right fails the condition even if the left side alone
        // would decide it.
        if (!IsNumeric(left.kind) || !IsNumeric(right.kind))
            return Mismatch(op == AND ? "EvalPostLink: Type mismatch. 'AND' " : "EvalPostLink: Type mismatch. 'OR'");
        // AND takes every non-zero value as true, OR only values above 0.
        bool holds = op == AND ? (left.value != 0 && right.value != 0) : (left.value > 0 || right.value > 0);
        SetNumber(left, holds ? 1.0 : 0.0);
        return kGoOn;
    }

    int Unary(int64_t op)
    {
        if (top_ < 0)
            return -1;
        EVALCELL &cell = cells_[top_];
        // NOTNULL takes 0 and a blank text for null, in line with what NullRule turns NULL into. A
        // NULL cell carries the value 0 and so gives 0 without a branch of its own. A text is not
        // looked at while checking.
        if (op == NOTNULL) {
            double v = cell.value;
            if (IsNumeric(cell.kind) || cell.kind == DATE || cell.kind == TIME)
                v = cell.value != 0 ? 1.0 : 0.0;
            else if (cell.kind == STRING)
                v = check_ || IsBlankString(cell.text) ? 0.0 : 1.0;
            SetNumber(cell, v);
            return kGoOn;
        }
        if (!IsNumeric(cell.kind))
            return Mismatch();
        // NOT turns 0 into 1 and any other number, negative ones included, into 0.
        if (op == NOT)
            SetNumber(cell, cell.value == 0 ? 1.0 : 0.0);
        else if (!check_)  // _U_M_
            cell.value = -cell.value;
        return kGoOn;
    }

    // Runs one node: operands add a cell, operators use up those pushed before them. It answers
    // kGoOn to continue and anything else to stop the walk with that answer.
    int Step(POSTFIXLINK *node)
    {
        switch (node->kind) {
        case IDENTIFIER:
            return Identifier(node);
        case IDENTIFIER_DOT_IDENTIFIER:
        case STRING_DOT_IDENTIFIER:
            return Qualified(node);
        case RECNO:
        case IDENTIFIER_DOT_RECORDNUMBER:
        case STRING_DOT_RECORDNUMBER:
            return RecordNumber(node);
        case NUMBER:
            // The literal's text goes along with its number, since a partial comparison needs the
            // characters.
            return Push(NUMBER, node->value, node->text);
        case STRING:
            return Push(STRING, 0.0, node->text);
        case NUMBER_STRING:
            return Push(NUMBER_STRING, node->value, node->text);
        case NULL_:
            return Push(NULL_, 0.0, nullptr);
        case SELECT:
            return SubSelect(node);
        case LEN:
        case DATETOCHAR:
        case CHARTODATE:
        case MATCH:
        case NOT_MATCH:
            return Function(node);
        case ALL:
        case INSET:
        case NOTINSET:
        case WITHINSET:
        case NOTWITHINSET:
        case BETWEENSET:
        case NOTBETWEENSET:
            return Set(node);
        case _U_M_:
        case NOT:
        case NOTNULL:
            return Unary(node->kind);
        case AND:
        case OR:
            return Logical(node->kind);
        case PLUS:
        case MINUS:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            return Arithmetic(node->kind);
        case EQ:
        case NOTEQUAL:
        case LESSTHAN:
        case GREATERTHAN:
        case LESSTHANEQUAL:
        case GREATERTHANEQUAL:
            return Comparison(node);
        case LIKE:
        case NOTLIKE:
            return Like(node->kind);
        case IN:
        case NOTIN:
        case WITHIN:
        case NOTWITHIN:
        case BETWEEN:
        case NOTBETWEEN:
            return SetTest(node);
        case USERFUNC:
            Report(obj_, "User defined functions are not allowed in this version.", kMsgError);
            return 0;
        case IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER:
        case IDENTIFIER_DOT_STRING_DOT_IDENTIFIER:
        case IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER:
        case IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER:
            return kGoOn;  // three-part names push nothing
        default:
            // The partial operators are recognised by range, so each group of sixteen tokens has
            // to stay numbered without gaps and in order.
            if ((node->kind >= PARTIALEQUAL_0 && node->kind <= PARTIALEQUAL_15) ||
                (node->kind >= NOT_PARTIALEQUAL_0 && node->kind <= NOT_PARTIALEQUAL_15))
                return PartialComparison(node->kind);
            Report(obj_, "EvalPostLink: Invalid Token Type");
            return -1;
        }
    }

    VELQUOR_OBJECT *obj_;
    QUERYRESULT *query_;
    FROMLISTENTRY *from_;
    int mode_;
    // True for every mode other than kEvaluateMode: types are checked and columns are not
    // computed.
    bool check_;
    // Borrowed from the caller's EvalStackLease, which must outlive the walk.
    EVALCELL *cells_;
    int64_t size_;
    int64_t top_ = -1;
};

// One element link of a single node: its value and type for the set tests.
int PrepareOneNodeElement(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *from, POSTFIXLINK *e,
                          int64_t setKind, int mode)
{
    bool check = mode != kEvaluateMode;
    switch (e->kind) {
    case IDENTIFIER:
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER: {
        bool plain = e->kind == IDENTIFIER;
        // The same binding rule as in the evaluator: always when checking, otherwise only while
        // the node is unbound.
        if (check || e->resolvedAs == kLinkUnbound) {
            bool bound = plain ? BindName(obj, e, from) : BindQualified(obj, query, e, from);
            if (!bound)
                return 0;
        }
        Value v = ColumnValue(obj, e, plain ? kPlainElement : kQualifiedElement, check,
                              "EvalsetItems: Invalid data type in the expression.");
        if (v.kind == 0)
            return 0;
        e->elementType = v.kind;
        // The node shows the value without owning it.
        if (e->ownsText)
            FreeLinkString(e);
        // The pointer leads into the current record or system variable. Set prepares its members
        // again at every evaluation, so the node follows the row being tested. The cast only fits
        // the field's type and gives no leave to write through it.
        e->text = const_cast<char *>(v.text);
        e->value = v.number;
        return 1;
    }
    // A literal already has its value and text in the node, so only the type is missing.
    case NUMBER:
        e->elementType = NUMBER;
        return 1;
    case STRING:
        e->elementType = STRING;
        return 1;
    case SELECT: {
        int64_t rows = 0;
        if (!RunSubQuery(obj, query, &e->subQuery, mode, &rows))
            return 0;
        // Each bound of a range must be a single value, while other sets may take many rows. Rows
        // are counted when evaluating, when there are real ones; columns are counted when
        // checking, since the statement fixes their number.
        if (IsRangeSetKind(setKind)) {
            const QueryHooks &hooks = CurrentQueryHooks();
            if (!check && rows > 1) {
                Report(obj, "Sub query retrieved multiple rows", kMsgError);
                return 0;
            }
            if (check && hooks.ItemCount != nullptr && hooks.ItemCount(e->subQuery) > 1) {
                Report(obj, "Sub query retrieved multiple fields", kMsgError);
                return 0;
            }
        }
        return 1;
    }
    default:
        return 1;
    }
}

}  // namespace

bool BindColumnName(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from)
{
    return BindName(obj, node, from);
}

// Set members of several nodes come back here while an outer walk is still under way, so every
// call takes its own lease instead of sharing cells. The answer is -1 when no cells are to be had,
// as for any other failure.
int EvalPostLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from, int mode)
{
    if (link == nullptr || obj == nullptr)
        return -1;
    EvalStackLease stack(obj);
    if (stack.cells() == nullptr)
        return -1;
    return ConditionEvaluator(obj, query, from, mode, stack.cells()).Run(link);
}

// Evaluates the nodes from first to last, both included. The walk starts with an empty stack, so
// the part must contain all the operands its operators use. A NULL last is refused here because
// Run would take it to mean the whole chain.
int EvalConditionPart(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *first, const POSTFIXLINK *last,
                      FROMLISTENTRY *from)
{
    if (first == nullptr || last == nullptr || obj == nullptr)
        return -1;
    EvalStackLease stack(obj);
    if (stack.cells() == nullptr)
        return -1;
    return ConditionEvaluator(obj, query, from, kEvaluateMode, stack.cells()).Run(first, last);
}

// Answers from an existing binding and never makes one: an unbound node or one bound to a system
// variable gives 0. It uses the letter tables of Identifier and Qualified, so the answer agrees
// with the kind they would push.
int64_t BoundColumnKind(const POSTFIXLINK *node)
{
    if (node == nullptr || node->resolvedAs != kLinkBoundField || node->field == nullptr)
        return 0;
    if (node->kind == IDENTIFIER)
        return ClassOf(node->field->type, kPlainField);
    if (node->kind == IDENTIFIER_DOT_IDENTIFIER || node->kind == STRING_DOT_IDENTIFIER)
        return ClassOf(node->field->type, kQualifiedField);
    return 0;
}

int EvalConditionLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from, int mode)
{
    return EvalPostLink(obj, query, link, from, mode);
}

// Always evaluates, so names bound by an earlier check are used as they stand.
int TestWhereCondition(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from)
{
    return EvalConditionLink(obj, query, link, from, kEvaluateMode);
}

int EvalsetItems(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *from, POSTFIXLINK *first,
                 int64_t setKind, int mode)
{
    // Two chains meet here: nextElement leads from member to member, next through the nodes of one
    // member. In (1, a + 2) the first member is a single node and the second a chain of three,
    // which needs a walk of its own.
    for (POSTFIXLINK *e = first; e != nullptr; e = e->nextElement) {
        if (e->next != nullptr) {
            e->storeResult = 1;
            // Only a negative answer is a failure. 0 is an ordinary value, as when a - 2 is worked
            // out with a at 2.
            if (EvalPostLink(obj, query, e, from, mode) < 0)
                return 0;
        } else if (!PrepareOneNodeElement(obj, query, from, e, setKind, mode)) {
            return 0;
        }
    }
    return 1;
}

int MatchLikePattern(const char *text, size_t textLength, const char *pattern, size_t patternLength)
{
    if (text == nullptr || pattern == nullptr)
        return 0;
    // The length test keeps an empty pattern off this road, where it would be the beginning of
    // every text. LikeWalk lets it match an empty text only.
    if (patternLength > 0 && std::memchr(pattern, '%', patternLength) == nullptr &&
        std::memchr(pattern, '_', patternLength) == nullptr) {
        // No wildcard: the text must begin with the pattern.
        if (textLength < patternLength)
            return 0;
        for (size_t i = 0; i < patternLength; ++i)
            if (QRV_ToUpper(static_cast<unsigned char>(text[i])) !=
                QRV_ToUpper(static_cast<unsigned char>(pattern[i])))
                return 0;
        return 1;
    }
    return LikeWalk(text, text + textLength, pattern, pattern + patternLength) ? 1 : 0;
}

// Takes both texts whole up to their terminators. Nothing is trimmed here, unlike in the
// evaluator's Like, so trailing blanks take part in the match.
int MatchLikePattern(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr)
        return 0;
    return MatchLikePattern(text, std::strlen(text), pattern, std::strlen(pattern));
}

// "abc" gives 3 and "ab%" gives 0. An empty or NULL pattern gives 0 as well, so 0 does not prove
// that there is a wildcard.
int64_t GetLikeLiteralLength(const char *pattern)
{
    if (pattern == nullptr || std::strpbrk(pattern, "%_") != nullptr)
        return 0;
    return static_cast<int64_t>(std::strlen(pattern));
}
