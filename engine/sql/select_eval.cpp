/*
 * Evaluates the postfix link of a select item on a stack of cells, either to check names and types
 * or to compute. Operands push a cell, operators join the top two, and the cell left on top
 * becomes the item's result. A column function has its argument link evaluated by a second
 * evaluator with its own stack lease, which folds the row's value into the function node. Such a
 * query resets the values, evaluates with accumulate set for each row of a group, and then once
 * without it to compute the result; the totals live in the nodes between these calls.
 */
#include "sql/select_eval.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "sql/condition_eval.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/scalar_functions.h"
#include "sql/select_item.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/table_object.h"

namespace {

// Number of decimals used when g_tunables.decimals is zero or negative.
constexpr int32_t kDefaultPrecision = 12;

// Field type letters by the value they make.
constexpr const char *kTextLetters = "CELRSTVWYZclstv";
// The date letters are among the number letters, so a date field is pushed as its number.
constexpr const char *kNumberLetters = "DFNQdfn";
// A plain field named in the argument of a column function must be one of
// these; a date or a text is refused (a qualified one is read by its class).
constexpr const char *kAggregateLetters = "FNfn";

bool HasLetter(const char *letters, char letter)
{
    // strchr would match the terminating zero of the list, so a field without a type letter must
    // be kept out here.
    return letter != '\0' && std::strchr(letters, letter) != nullptr;
}

bool IsAggregateKind(int64_t kind)
{
    return kind == AVG || kind == SUM || kind == MIN || kind == MAX || kind == COUNT;
}

void Report(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo)
{
    ReportMessage(obj, nullptr, text, kTitleSql, type);
}

// Which operands arithmetic may join: numbers with everything it takes, a
// column function with numbers and column functions, LEN with numbers and LEN.
enum class Operand { Number, Aggregate, Length, Other };

Operand OperandOf(int64_t kind)
{
    if (kind == NUMBER)
        return Operand::Number;
    if (IsAggregateKind(kind))
        return Operand::Aggregate;
    if (kind == LEN)
        return Operand::Length;
    return Operand::Other;
}

// SUM(a) + 1 and LEN(a) + LEN(b) join, while SUM(a) + LEN(b) does not, and a text, a date function
// or a star joins with nothing. The check pass leaves the kind of the left operand in place, so
// LEN(a) + 1 + SUM(b) is refused there as well: the left side still counts as LEN.
bool ItemOperandsJoin(int64_t left, int64_t right)
{
    Operand a = OperandOf(left);
    Operand b = OperandOf(right);
    if (a == Operand::Other || b == Operand::Other)
        return false;
    return a == Operand::Number || b == Operand::Number || a == b;
}

// Inside the argument of a column function the rule is narrower: both operands must be numbers or
// lengths.
bool ArgumentOperand(int64_t kind)
{
    return kind == NUMBER || kind == LEN;
}

// One evaluation of one link. The object starts with an empty stack and is used for a single run;
// the cells and all the pointers are borrowed and must outlive it.
class SelectItemEvaluator {
public:
    SelectItemEvaluator(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *from, int mode, int accumulate,
                        EVALCELL *cells)
        : obj_(obj), query_(query), from_(from), mode_(mode), check_(mode != kEvaluateMode),
          accumulate_(accumulate != 0), cells_(cells), size_(EvalStackSize())
    {
    }

    // Returns 1 when the link is done, otherwise the code of the step that stopped it: -1 for a
    // failure, 0 for a user function.
    int RunItem(POSTFIXLINK *link, int64_t count)
    {
        for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
            int outcome = ItemStep(node, count);
            if (outcome != kGoOn)
                return outcome;
        }
        if (check_)
            return 1;
        // A link of nodes that push nothing (a numeric-looking text alone)
        // leaves nothing to write.
        SELECTITEM *item = link->selectItem;
        if (top_ >= 0 && item != nullptr) {
            const EVALCELL &result = cells_[top_];
            item->ResultKind = result.kind;
            item->ResultValue = result.value;
            if (result.kind == STRING) {
                // Only a text made by DATETOCHAR is handed over in ResultText. For any other text,
                // such as a constant or a text column, the item gets the kind STRING and an empty
                // ResultText.
                bool dateText = top_ == dateTextCell_ && result.text != nullptr;
                CopyText(item->ResultText, sizeof item->ResultText, dateText ? result.text : "");
            }
        }
        return 1;
    }

    // Evaluates the argument of a column function for the current record. Its value is folded in
    // only when accumulating; a check, or an argument that pushed nothing, leaves the function
    // node alone.
    int RunArguments(POSTFIXLINK *args)
    {
        for (POSTFIXLINK *node = args; node != nullptr; node = node->next) {
            int outcome = ArgumentStep(node);
            if (outcome != kGoOn)
                return outcome;
        }
        if (check_ || !accumulate_ || top_ < 0 || args->parent == nullptr)
            return 1;
        // Fold the row's value into the column function. AVG keeps the sum;
        // the computing pass divides it by the row count.
        POSTFIXLINK *function = args->parent;
        double value = cells_[top_].value;
        // ColumnFunction stores the caller's row count here before the argument is evaluated, and
        // the first row of a group must arrive as 1. MIN over 7 and 5 then takes 7 as it stands
        // and later 5; without this test the 0 left by the reset would win.
        bool first = args->rowCount == 1;
        switch (function->kind) {
        case AVG:
        case SUM:
            function->value += value;
            break;
        case MIN:
            if (first || function->value >= value)
                function->value = value;
            break;
        case MAX:
            if (first || value >= function->value)
                function->value = value;
            break;
        default:
            break;
        }
        return 1;
    }

private:
    // Differs from 1, 0 and -1, the codes that a run returns, so any other outcome of a step can
    // be passed straight on.
    static constexpr int kGoOn = 2;

    int Push(int64_t kind, double value, const char *text)
    {
        if (top_ + 1 >= size_)
            return -1;  // overflow: no message
        EVALCELL &cell = cells_[++top_];
        cell.kind = kind;
        cell.value = value;
        // The text is not copied: it stays with the node, the record or the system variable, and
        // must remain valid until the result is taken.
        cell.text = text;
        cell.setList = nullptr;
        // A cell that is used again no longer holds the DATETOCHAR text, so its mark goes. For
        // this reason DateFunction sets the mark after its push.
        if (top_ == dateTextCell_)
            dateTextCell_ = -1;
        return kGoOn;
    }

    int Fail(const char *text)
    {
        Report(obj_, text);
        return -1;
    }

    int InvalidType()
    {
        return Fail("EvalPostLink: Invalid data type in the expression.");
    }

    // A bound field or system variable, pushed by the class of its type.
    // numbersOnly: the plain argument of a column function, which must be a
    // number (F N f n; a system variable N n).
    int PushBound(const POSTFIXLINK *node, bool numbersOnly)
    {
        // Every value is 0 in the check pass, where the kind alone matters; no arithmetic is done
        // then, so "1 / n" does not meet that 0 as its divisor.
        if (node->resolvedAs == kLinkBoundSysVar && node->sysVar != nullptr) {
            const SysVarEntry *var = node->sysVar;
            if (HasLetter("Nn", var->data_class))
                return Push(NUMBER, check_ ? 0.0 : GetSysVarDouble(var), nullptr);
            if (!numbersOnly && HasLetter("CSVcsv", var->data_class))
                return Push(STRING, 0.0, static_cast<const char *>(var->value));
            return InvalidType();
        }
        const recordinfo *field = node->field;
        if (field == nullptr)
            return InvalidType();
        // The value text is read where it stands: the record keeps its
        // blanks, since the same record list gives the plain columns.
        if (HasLetter(numbersOnly ? kAggregateLetters : kNumberLetters, field->type))
            return Push(NUMBER, check_ ? 0.0 : ReadLinkNumber(field->value), field->value);
        if (!numbersOnly && HasLetter(kTextLetters, field->type))
            return Push(STRING, 0.0, field->value);
        return InvalidType();
    }

    int Name(POSTFIXLINK *node, bool numbersOnly)
    {
        // The check pass binds the name anew each time, while the computing pass keeps an existing
        // binding and so avoids a lookup for every row.
        if ((check_ || node->resolvedAs == kLinkUnbound) && !BindColumnName(obj_, node, from_))
            return -1;
        return PushBound(node, numbersOnly);
    }

    int Qualified(POSTFIXLINK *node)
    {
        // Binding also gives the node its field, which PushBound reads next. The query is passed
        // so that the column can be looked up in that query's scope.
        if (BoundColumnField(obj_, node, from_, mode_, query_) == nullptr)
            return -1;
        return PushBound(node, false);
    }

    int QualifiedStar(POSTFIXLINK *node)
    {
        // The table is looked up in the check pass alone. The star is not expanded here: it pushes
        // one cell whose kind tells the caller what the item is.
        if (check_ && FindFromTable(obj_, node->qualifier, node->host, node->remote, from_) == nullptr) {
            ReportFormatted(obj_, kTitleSql, kMsgError, "Can't find table '%s' in from table list.", node->qualifier);
            return -1;
        }
        return Push(STARFIELD, 0.0, nullptr);
    }

    int RecordNumber(POSTFIXLINK *node)
    {
        recordinfo *record = BoundRowIdField(obj_, node, from_, mode_, query_);
        if (record == nullptr)
            return -1;
        return Push(NUMBER, static_cast<double>(record->record_number), nullptr);
    }

    int ColumnFunction(POSTFIXLINK *node, int64_t count)
    {
        // The cell is pushed before the argument is evaluated. The argument runs on an evaluator
        // of its own, so top_ still points at this cell afterwards.
        if (Push(node->kind, 0.0, nullptr) != kGoOn)
            return -1;
        if (node->kind == COUNT) {
            cells_[top_].value = check_ ? 0.0 : static_cast<double>(count);
            return kGoOn;
        }
        if (node->args != nullptr) {
            // RunArguments recognises the first row of the group by this number, so it has to be
            // stored before the call below.
            node->args->rowCount = count;
            // The computing pass takes the folded value: the argument is not
            // read again, since the current record need not be one the query
            // accepted (a WHERE may have refused the divisor 0 it holds).
            if ((check_ || accumulate_) &&
                EvalAggregateArgLink(obj_, query_, node->args, from_, mode_, accumulate_ ? 1 : 0) < 0)
                return -1;
        }
        // The division works on a copy, so the node keeps the sum and later rows can still be
        // added. Rows of 2, 4 and 6 leave 12 in the node, and with a count of 3 the cell gets 4. A
        // count of 0 skips the division.
        double value = node->value;
        if (!check_ && count > 0 && node->kind == AVG)
            value /= static_cast<double>(count);
        cells_[top_].value = value;
        return kGoOn;
    }

    int Length(POSTFIXLINK *node)
    {
        if (Push(LEN, 0.0, nullptr) != kGoOn)
            return -1;
        // EvalLengthFunc answers 0 when an inner DATETOCHAR fails and -1 for its other failures;
        // both end the item here.
        if (EvalLengthFunc(obj_, node->args, from_, mode_, query_) != 1)
            return -1;
        if (!check_)
            cells_[top_].value = node->value;
        return kGoOn;
    }

    int DateFunction(POSTFIXLINK *node)
    {
        if (Push(node->kind, 0.0, nullptr) != kGoOn)
            return -1;
        int outcome = node->kind == DATETOCHAR ? EvalDateToCharFunc(obj_, node->args, from_, mode_, query_)
                                               : EvalCharToDateFunc(obj_, node->args, from_, mode_, query_);
        if (outcome != 1)
            return -1;
        // The check pass leaves the function's own kind in the cell, and CHARTODATE keeps it when
        // computing too. Neither that kind nor STRING can be joined by arithmetic.
        if (check_)
            return kGoOn;
        EVALCELL &cell = cells_[top_];
        cell.value = node->value;
        if (node->kind == DATETOCHAR) {
            // The formatted date is a text; the item takes it as its result.
            cell.kind = STRING;
            cell.text = node->resultText;
            dateTextCell_ = top_;
        }
        return kGoOn;
    }

    // Takes the right operand off the stack and puts the result in the cell of the left one: the
    // cells 7 and 2 with MINUS leave a single cell of 5. Fewer than two cells make the step fail
    // without a message.
    int Arithmetic(int64_t op, bool argument)
    {
        if (top_ < 1)
            return -1;
        EVALCELL &right = cells_[top_--];
        EVALCELL &left = cells_[top_];
        bool join = argument ? ArgumentOperand(left.kind) && ArgumentOperand(right.kind)
                             : ItemOperandsJoin(left.kind, right.kind);
        if (!join)
            return Fail("EvalPostLink: Type mismatch.");
        // An item computes only in the computing pass, an argument in every
        // pass of mode 0; elsewhere the left operand stays as it is.
        bool compute = argument ? !check_ : !check_ && !accumulate_;
        double result = left.value;
        if (compute && !ComputeArithmetic(obj_, op, left.value, right.value, &result))
            return -1;
        // In an argument the result counts as a number even when nothing was computed, so the
        // operators that follow see the same kind in the check as later on.
        if (compute || argument) {
            left.kind = NUMBER;
            left.value = result;
            left.text = nullptr;
        }
        return kGoOn;
    }

    int Negate(bool argument)
    {
        if (top_ < 0)
            return -1;
        EVALCELL &cell = cells_[top_];
        // A sign is accepted for a NUMBER cell alone, so -LEN(a) is a type mismatch.
        if (cell.kind != NUMBER)
            return Fail("EvalPostLink: Type mismatch.");
        // The sign is applied in the same passes in which Arithmetic computes for this sort of
        // link.
        if (argument ? !check_ : !check_ && !accumulate_)
            cell.value = -cell.value;
        return kGoOn;
    }

    // Handles one node of an item's link. STAR is the multiplication sign here, while the star
    // that stands for columns arrives as STARFIELD. The operators rely on their operands having
    // been pushed by earlier nodes.
    int ItemStep(POSTFIXLINK *node, int64_t count)
    {
        switch (node->kind) {
        case IDENTIFIER:
            return Name(node, false);
        case IDENTIFIER_DOT_IDENTIFIER:
        case STRING_DOT_IDENTIFIER:
            return Qualified(node);
        case IDENTIFIER_DOT_STAR:
        case STRING_DOT_STAR:
            return QualifiedStar(node);
        case STARFIELD:
            return Push(STARFIELD, 0.0, nullptr);
        case RECNO:
        case IDENTIFIER_DOT_RECORDNUMBER:
        case STRING_DOT_RECORDNUMBER:
            return RecordNumber(node);
        case NUMBER:
            return Push(NUMBER, node->value, node->text);
        case STRING:
            return Push(STRING, 0.0, node->text);
        case NULL_:
            // NULL takes part in arithmetic as the number 0.
            return Push(NUMBER, 0.0, nullptr);
        case AVG:
        case SUM:
        case MIN:
        case MAX:
        case COUNT:
            return ColumnFunction(node, count);
        case LEN:
            return Length(node);
        case DATETOCHAR:
        case CHARTODATE:
            return DateFunction(node);
        case PLUS:
        case MINUS:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            return Arithmetic(node->kind, false);
        case _U_M_:
            return Negate(false);
        case USERFUNC:
            Report(obj_, "User defined functions are not allowed in this version.", kMsgError);
            return 0;
        default:
            return kGoOn;  // NUMBER_STRING among them: nothing is pushed
        }
    }

    // Handles one node of a column function's argument. Kinds without a case here, such as a text
    // constant, a star or another column function, push nothing.
    int ArgumentStep(POSTFIXLINK *node)
    {
        switch (node->kind) {
        case IDENTIFIER:
            return Name(node, true);
        case IDENTIFIER_DOT_IDENTIFIER:
        case STRING_DOT_IDENTIFIER:
            return Qualified(node);
        case NUMBER:
            return Push(NUMBER, node->value, node->text);
        case NULL_:
            return Push(NUMBER, 0.0, nullptr);
        case LEN:
            return Length(node);
        case PLUS:
        case MINUS:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            return Arithmetic(node->kind, true);
        case _U_M_:
            return Negate(true);
        default:
            return kGoOn;
        }
    }

    VELQUOR_OBJECT *obj_;
    QUERYRESULT *query_;
    FROMLISTENTRY *from_;
    int mode_;
    bool check_;
    bool accumulate_;
    // Borrowed from the caller's stack lease; size_ is the number of cells in it.
    EVALCELL *cells_;
    int64_t size_;
    // Index of the top cell, -1 while the stack is empty.
    int64_t top_ = -1;
    int64_t dateTextCell_ = -1;  // the cell holding a DATETOCHAR text, -1 none
};

// Only the column functions accumulate in their nodes; a number constant
// keeps its value for the next group.
void ClearNodeValues(POSTFIXLINK *link)
{
    for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        if (IsAggregateKind(node->kind))
            node->value = 0;
        // Column functions can also stand below another node, so the argument links are cleared
        // too.
        ClearNodeValues(node->args);
    }
}

}  // namespace

int EvalSelectItemLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *link, FROMLISTENTRY *from, int mode,
                       int accumulate, int64_t count)
{
    if (obj == nullptr || link == nullptr)
        return -1;
    // An empty link counts as evaluated, and its item's result is left untouched.
    if (link->kind == NOTOKEN)
        return 1;
    // The lease is held until the result has been written. EvalAggregateArgLink, reached from
    // inside this run, takes a further lease, because its evaluator starts again at cell 0 and
    // would otherwise overwrite the cells in use here.
    EvalStackLease stack(obj);
    if (stack.cells() == nullptr)
        return -1;
    return SelectItemEvaluator(obj, query, from, mode, accumulate, stack.cells()).RunItem(link, count);
}

int EvalAggregateArgLink(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *args, FROMLISTENTRY *from, int mode,
                         int accumulate)
{
    if (obj == nullptr || args == nullptr)
        return -1;
    EvalStackLease stack(obj);
    if (stack.cells() == nullptr)
        return -1;
    return SelectItemEvaluator(obj, query, from, mode, accumulate, stack.cells()).RunArguments(args) < 0 ? -1 : 1;
}

int CheckSelectItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, SELECTITEM *item, FROMLISTENTRY *from)
{
    if (item == nullptr)
        return -1;
    return EvalSelectItemLink(obj, query, item->Link, from, kCheckMode, 0, 0);
}

// Checks a whole select list and returns 1 or 0, where the single-item check uses -1 for failure.
// A mix of columns and column functions inside one item is tested for each item, with or without
// GROUP BY.
int CheckSelectItemList(VELQUOR_OBJECT *obj, QUERYRESULT *query, SELECTITEM *items, FROMLISTENTRY *from,
                        bool groupBy)
{
    bool aggregates = false;
    bool columns = false;
    for (SELECTITEM *item = items; item != nullptr; item = item->Next) {
        aggregates = aggregates || HasAggregateNode(item->Link);
        columns = columns || HasColumnNode(item->Link);
        if (!CheckAggregateMix(item->Link)) {
            Report(obj, "Incompatible select items !!.", kMsgError);
            return 0;
        }
        if (CheckSelectItem(obj, query, item, from) < 0)
            return 0;
    }
    // The flags cover the whole list, so this test has to wait for the last item. "a, SUM(b)" is
    // refused without GROUP BY and passes with it.
    if (aggregates && columns && !groupBy) {
        Report(obj, "Incompatible select items !!.", kMsgError);
        return 0;
    }
    return 1;
}

// Starts the row counters of the items' nodes afresh; CountAggregateRow then advances them, and is
// meant to be called once for each row taken into the group.
void ResetAggregateCounts(SELECTITEM *items)
{
    for (SELECTITEM *item = items; item != nullptr; item = item->Next)
        ResetNodeCounters(item->Link);
}

void CountAggregateRow(SELECTITEM *items)
{
    for (SELECTITEM *item = items; item != nullptr; item = item->Next)
        CountNodeRows(item->Link);
}

// Must run before each new group: SUM and AVG add to what their nodes hold, so the total of the
// previous group would otherwise be carried over.
void ResetSelectItemValues(SELECTITEM *items)
{
    for (SELECTITEM *item = items; item != nullptr; item = item->Next) {
        item->ResultKind = 0;
        item->ResultValue = 0;
        item->ResultText[0] = '\0';
        ClearNodeValues(item->Link);
    }
}

int32_t NumberPrecision()
{
    return g_tunables.decimals > 0 ? g_tunables.decimals : kDefaultPrecision;
}

// With 2 decimals 3.14159 is written as 3.14; with the default of 12, 2.5 becomes 2.500000000000.
// A text longer than the buffer is cut and still ends in a zero byte.
void FormatComputedNumber(char *out, size_t size, double value)
{
    if (out == nullptr || size == 0)
        return;
    std::snprintf(out, size, "%1.*f", static_cast<int>(NumberPrecision()), value);
}
