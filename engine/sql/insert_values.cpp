/*
 * Parses and evaluates the value expressions of an INSERT statement. The parsing half reads tokens
 * from obj->locals and appends nodes in postfix order, with InsertValueFactor as the operand level
 * beneath the shared sum and product parsers. A sub-select is run while parsing and leaves a plain
 * string or number node behind. The evaluating half walks the finished node list with a value
 * stack, either checking kinds or computing, and writes a computed result into the select item.
 * Two helpers at the end fit a number's text to the decimals and width of its target field.
 */
#include "sql/insert_values.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/char_class.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/scalar_functions.h"
#include "sql/select_item.h"
#include "sql/select_token.h"
#include "sql/value_stack.h"
#include "sql/where_compiler.h"
#include "store/table_object.h"

namespace {

// Decimals of a computed number's text (the engine's number precision).
constexpr int kNumberPrecision = 12;

TOKENCODE Token(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token;
}

bool In(VELQUOR_OBJECT *obj, std::initializer_list<TOKENCODE> codes)
{
    for (TOKENCODE c : codes)
        if (Token(obj) == c)
            return true;
    return false;
}

// The constant false lets a caller report and fail in one return statement.
bool Fail(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo, const char *title = kTitleSql)
{
    ReportMessage(obj, nullptr, text, title, type);
    return false;
}

// Joins the current token's text to the message, so it must be called before another token is
// read.
bool FailAt(VELQUOR_OBJECT *obj, const char *text)
{
    ReportJoined(obj, kTitleSql, kMsgInfo, {text, obj->locals.TokenText});
    return false;
}

// Checks the token after an operand, so the caller must already have advanced past the operand.
bool Follows(VELQUOR_OBJECT *obj, std::initializer_list<TOKENCODE> codes, const TOKENCODE *set)
{
    if (In(obj, codes) || IsTokenInSet(obj, set))
        return true;
    return FailAt(obj, "Factor: Syntax Error: ");
}

// The entry point of the grammar. It is also handed to the parenthesis parser, which makes nested
// expressions recurse through InsertValueFactor.
bool ValueExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseSumExpression(obj, head, GetInsertValueToken, InsertValueFactor);
}

bool HasLetter(const char *letters, char type)
{
    // strchr also finds the terminating zero, so without the first test a type of '\0' would count
    // as a member of any list.
    return type != '\0' && std::strchr(letters, type) != nullptr;
}

bool IsWordByte(char c)
{
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    uint8_t k = CharClass[static_cast<unsigned char>(c)];
    return k == kClassLetter || k == kClassDigit || k == kClassUnderscore;
}

// The messages of a sub-select of the wrong shape carry no title.
bool FailPlain(VELQUOR_OBJECT *obj, const char *text)
{
    return Fail(obj, text, kMsgInfo, "");
}

bool QueryLayerMissing(VELQUOR_OBJECT *obj)
{
    return Fail(obj, "SELECT: statement not available", kMsgError);
}

// A value of 32 bits as the whole-number text of a date, time, length or
// date number; values beyond the range are held at its ends.
void WriteWholeNumber(char *out, size_t size, double value)
{
    // The value is clamped while still 64 bits wide, because long may have 32 bits and the cast
    // must not lose any. For example, 3000000000 is written as 2147483647.
    int64_t n = TruncateToInt64(value);
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    std::snprintf(out, size, "%ld", static_cast<long>(n));
}

// One pass over a postfix list: operands are pushed and operators replace their operands by the
// result. For 2 + 3 * 4 the nodes 2 3 4 * + leave 2 12 and then 14. In check mode the same walk
// verifies kinds and operand counts, but the values in computed cells are placeholders.
class InsertValueEvaluator {
public:
    InsertValueEvaluator(VELQUOR_OBJECT *obj, int mode, EVALCELL *cells)
        : obj_(obj), mode_(mode), check_(mode != kEvaluateMode),
          stack_(obj, cells, "EvalInsertValue: The value gives no result.")
    {
    }

    // Returns 1 on success and -1 on failure. The result goes to the select item of the first
    // node, and in evaluate mode alone; a link without an item is evaluated just for its outcome.
    int Run(POSTFIXLINK *link)
    {
        for (POSTFIXLINK *node = link; node != nullptr; node = node->next)
            if (!Step(node))
                return -1;
        // A list that pushed nothing, such as a lone DATETOCHAR, fails here.
        if (!stack_.Has(1))
            return -1;
        if (!check_ && link->selectItem != nullptr)
            WriteResult(link, stack_.Top(), link->selectItem);
        return 1;
    }

private:
    bool Mismatch() { return stack_.Fail("EvalPostLink: Type mismatch."); }

    static bool IsOperand(const EVALCELL &cell) { return cell.kind == NUMBER || cell.kind == LEN; }

    // Only numbers and lengths: a number text, NULL, a date or a text is
    // refused.
    bool Arithmetic(int64_t op)
    {
        if (!stack_.Has(2))
            return false;
        // The right operand was pushed last, so it comes off first: 7 - 2 pops 2 and finds 7 on
        // top. The popped cell is still read below, so nothing may be pushed before the result is
        // written over the left cell.
        EVALCELL &right = stack_.Pop();
        EVALCELL &left = stack_.Top();
        if (!IsOperand(left) || !IsOperand(right))
            return Mismatch();
        double result = left.value;
        if (check_) {
            // Only a literal divisor is known before the values are computed.
            bool literal = right.kind == NUMBER && right.text != nullptr;
            if ((op == DIV || op == MOD) && literal && TruncateToInt64(right.value) == 0)
                return stack_.Fail("EvalPostLink: Divide by Zero");
        } else if (!ComputeArithmetic(obj_, op, left.value, right.value, &result)) {
            return false;
        }
        left.kind = NUMBER;
        left.value = result;
        // The old text belongs to the left operand; keeping it would make the result look like a
        // literal to a later DIV or MOD.
        left.text = nullptr;
        return true;
    }

    bool Negate()
    {
        if (!stack_.Has(1))
            return false;
        EVALCELL &cell = stack_.Top();
        // Stricter than Arithmetic: a bare length cannot be negated.
        if (cell.kind != NUMBER)
            return Mismatch();
        if (!check_)
            cell.value = -cell.value;
        cell.text = nullptr;
        return true;
    }

    // The cell's text is the text a number or date was written as: a number
    // literal's, CHARTODATE's digits.
    bool Function(POSTFIXLINK *node)
    {
        // The function evaluators leave their result in the node, in value and resultText, which
        // is why the node is read after the call. An outcome other than 1 stops the whole
        // evaluation.
        int outcome = node->kind == LEN ? EvalLengthFunc(obj_, node->args, nullptr, mode_)
                                        : EvalCharToDateFunc(obj_, node->args, nullptr, mode_);
        if (outcome != 1)
            return false;
        // No value is relied on in check mode, but the kind must still be pushed so the operators
        // after it can be checked.
        if (check_)
            return stack_.Push(node->kind, 0.0, nullptr);
        return stack_.Push(node->kind, node->value, node->kind == CHARTODATE ? node->resultText : nullptr);
    }

    bool Step(POSTFIXLINK *node)
    {
        switch (node->kind) {
        case NUMBER:
        case NUMBER_STRING:
            return stack_.Push(node->kind, node->value, node->text);
        case STRING:
            return stack_.Push(STRING, 0.0, node->text);
        case NULL_:
            return stack_.Push(NULL_, 0.0, nullptr);
        case PLUS:
        case MINUS:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            return Arithmetic(node->kind);
        case _U_M_:
            return Negate();
        case LEN:
        case CHARTODATE:
            return Function(node);
        default:
            return true;  // DATETOCHAR has no value here: a value of it alone gives no result
        }
    }

    static void WriteResult(const POSTFIXLINK *link, const EVALCELL &cell, SELECTITEM *item)
    {
        item->ResultKind = cell.kind;
        item->ResultValue = cell.value;
        CopyText(item->ResultText, sizeof item->ResultText, cell.text);
        // A single literal keeps the text it was written with, so 1.50 stays "1.50". With more
        // than one node a number was computed and has no text, so it is formatted from its value.
        bool several = link->next != nullptr;
        switch (cell.kind) {
        case NUMBER:
            if (several)
                FormatComputedDecimal(item->ResultText, sizeof item->ResultText, cell.value, kNumberPrecision);
            break;
        case DATE:
        case TIME:
        case LEN:
        case CHARTODATE:
            // Replaces the text copied above with one made from the value, so the digits carried
            // by a CHARTODATE cell do not stay in the item.
            WriteWholeNumber(item->ResultText, sizeof item->ResultText, cell.value);
            break;
        default:
            break;  // a text keeps its text; NULL is empty
        }
    }

    VELQUOR_OBJECT *obj_;
    int mode_;
    // True for any mode other than kEvaluateMode.
    bool check_;
    ValueStack stack_;
};

}  // namespace

TOKENCODE GetInsertValueToken(VELQUOR_OBJECT *obj)
{
    return GetSelectItemToken(obj);
}

// Peeks for the word select where a value may start and, if it is there, reads it with the SQL
// lexer; anything else goes to the select-item lexer. The peek itself does not move the token
// position.
TOKENCODE GetInsertValueStartToken(VELQUOR_OBJECT *obj)
{
    const LEXLOCALS &lx = obj->locals;
    const char *p = lx.TokenPos;
    // A zero just before the position means the end of the text was already consumed, so reading
    // from p would run past it. The comparison with TokenStart comes first to keep p[-1] inside
    // the text.
    bool usedUp = p == nullptr || (p > lx.TokenStart && p[-1] == '\0');
    if (!usedUp) {
        while (*p == ' ' || *p == '\t')
            ++p;
        // The seventh character must not continue the word: "select (" matches, "selected" does
        // not. It is read only after six letters matched, so it is at worst the terminator.
        if (QRV_StrNICmp(p, "select", 6) == 0 && !IsWordByte(p[6]))
            return GetSqlToken(obj);
    }
    return GetInsertValueToken(obj);
}

int InsertValueExpression(VELQUOR_OBJECT *obj, SELECTITEM *item)
{
    if (obj == nullptr || item == nullptr)
        return 0;
    return ValueExpression(obj, &item->Link) ? 1 : 0;
}

bool InsertValueTerm(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseProductExpression(obj, head, GetInsertValueToken, InsertValueFactor);
}

// Parses one operand. The literal cases append the node before reading on, because TokenText holds
// the current token's text; they then check that the next token may follow a value.
bool InsertValueFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case NUMBER:
        if (AddNumberNode(obj, head, obj->locals.TokenText) == nullptr)
            return false;
        GetInsertValueToken(obj);
        return Follows(obj, {IDENTIFIER, COMMA, RPAREN, LBRACKET, SEMICOLON}, InfixOperatorSet);
    case STRING:
        if (AddStringNode(obj, head, obj->locals.TokenText) == nullptr)
            return false;
        GetInsertValueToken(obj);
        return Follows(obj, {COMMA, RPAREN, LBRACKET, SEMICOLON}, SelectItemStartSet);
    case NULL_:
        if (AddNullNode(obj, head) == nullptr)
            return false;
        GetInsertValueToken(obj);
        return Follows(obj, {IDENTIFIER, COMMA, RPAREN, LBRACKET, SEMICOLON}, InfixOperatorSet);
    case LPAREN:
        // The opening token is read with GetInsertValueStartToken so that a sub-select directly
        // after the parenthesis is recognised.
        return ParseParenthesised(obj, head, GetInsertValueStartToken, ValueExpression, "Factor: Missing ')' ",
                                  SelectItemStartSet);
    case SELECT:
        return InsertSubSelectValue(obj, head, nullptr);
    case LEN:
        return ParseFunctionFactor(obj, head, ParseLengthFactor);
    case DATETOCHAR:
        return ParseFunctionFactor(obj, head, ParseDateToCharArgs);
    case CHARTODATE:
        return ParseFunctionFactor(obj, head, ParseCharToDateArgs);
    case USERFUNC:
        return Fail(obj, "User defined functions are not allowed in this version.", kMsgError);
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

// Runs the sub-select at once, in evaluate mode, and appends its value as a literal node, so later
// evaluations do not run it again.
bool InsertSubSelectValue(VELQUOR_OBJECT *obj, POSTFIXLINK **head, SELECTITEM * /*item*/)
{
    GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr))
        return false;
    const QueryHooks &hooks = CurrentQueryHooks();
    QUERYRESULT *query = hooks.NewSubQuery != nullptr ? hooks.NewSubQuery(obj, nullptr) : nullptr;
    if (query == nullptr)
        return QueryLayerMissing(obj);
    int64_t rows = 0;
    // The steps depend on each other and stop at the first failure: the query must be parsed
    // before it is run, and run before its row is read.
    bool ok = ParseSubSelect(obj, &query) == 1 && RunSubQuery(obj, nullptr, &query, kEvaluateMode, &rows) &&
              AppendSubSelectValue(obj, head, query);
    // Reached on success and failure alike, so the query is released either way. The parse and run
    // steps receive the pointer's address and may change it, hence the new null test.
    if (query != nullptr && hooks.FreeQuery != nullptr)
        hooks.FreeQuery(obj, &query);
    return ok;
}

// Demands a single row and refuses more than one field. The column's type letter then decides
// between a string node and a number node.
bool AppendSubSelectValue(VELQUOR_OBJECT *obj, POSTFIXLINK **head, QUERYRESULT *query)
{
    const QueryHooks &hooks = CurrentQueryHooks();
    if (hooks.RowCount == nullptr || hooks.ItemCount == nullptr || hooks.ItemType == nullptr ||
        hooks.ItemText == nullptr)
        return QueryLayerMissing(obj);
    int64_t rows = hooks.RowCount(query);
    if (rows > 1)
        return FailPlain(obj, "Select Item statement in the INSERT statement has returned more than 1 row");
    if (rows < 1)
        return FailPlain(obj, "Select Item statement in the INSERT statement has returned 0 record.");
    if (hooks.ItemCount(query) > 1)
        return FailPlain(obj, "Select Item statement in the INSERT statement has returned more than 1 field.");
    // Rows and items are numbered from 1 here. The row is loaded before the item's type and text
    // are read.
    if (hooks.LoadRow != nullptr)
        hooks.LoadRow(query, 1);
    char letter = hooks.ItemType(query, 1);
    const char *text = hooks.ItemText(query, 1);
    // Case matters in both lists, and a letter found in neither is refused at the end.
    if (HasLetter("CERSVWYZcsvLTlt", letter))
        return AddStringNode(obj, head, text) != nullptr;
    if (HasLetter("DFGNQdfgn", letter)) {
        // A number column's value is blank-padded; the value's text is the number.
        TextSpan number = TrimmedSpan(text);
        // The span is not terminated where the number ends, so a temporary string supplies a
        // terminated copy; it lives until the call returns.
        return AddNumberNode(obj, head, std::string(number.start, number.length).c_str()) != nullptr;
    }
    return FailPlain(obj, "Select Item statement in the SELECT statement has returned invalid data type");
}

int EvalInsertValue(VELQUOR_OBJECT *obj, SELECTITEM *item, int mode)
{
    if (obj == nullptr || item == nullptr || item->Link == nullptr)
        return -1;
    // This is how Run finds where to write the result; EvalInsertValueLink called directly sets no
    // item.
    item->Link->selectItem = item;
    return EvalInsertValueLink(obj, item->Link, mode);
}

int EvalInsertValueLink(VELQUOR_OBJECT *obj, POSTFIXLINK *link, int mode)
{
    if (obj == nullptr || link == nullptr)
        return -1;
    // A first node without a kind has nothing to evaluate and counts as success, with no result
    // written.
    if (link->kind == 0)
        return 1;
    // The evaluator works in the leased cells, so the lease must stay in scope until Run returns.
    EvalStackLease stack(obj);
    if (stack.cells() == nullptr)
        return -1;
    return InsertValueEvaluator(obj, mode, stack.cells()).Run(link);
}

// Cuts surplus decimals off the text in place without rounding: with 2 allowed, "3.14159" has 5,
// loses 3 characters and becomes "3.14". The return value is 0 on every path and tells the caller
// nothing.
int TruncateDecimals(recordinfo *field, char *text)
{
    if (field == nullptr || text == nullptr || !HasLetter("FNfn", field->type))
        return 0;
    char *point = std::strchr(text, '.');
    if (point == nullptr)
        return 0;
    size_t decimals = 0;
    for (const char *p = point + 1; *p != '\0'; ++p)
        if (*p != '.')
            ++decimals;
    size_t allowed = field->decimals;
    if (decimals > allowed)
        text[std::strlen(text) - (decimals - allowed)] = '\0';
    return 0;
}

// Returns 1 when the part before the point fits the width, otherwise 0; a null field gives 0
// without a report. A sign takes a place too: "-123.45" counts 4 and does not fit a width of 3.
int CheckNumberFitsField(VELQUOR_OBJECT *obj, const recordinfo *field, const char *text)
{
    if (field == nullptr)
        return 0;
    TextSpan number = TrimmedSpan(text);
    // An empty number is not searched; its length of 0 fits any width that is not negative.
    const void *point = number.length > 0 ? std::memchr(number.start, '.', number.length) : nullptr;
    size_t whole = point != nullptr ? static_cast<size_t>(static_cast<const char *>(point) - number.start)
                                    : number.length;
    // A negative width must be excluded before the cast, which would turn it into a huge unsigned
    // number that everything fits.
    if (field->width >= 0 && whole <= static_cast<size_t>(field->width))
        return 1;
    std::string shown(number.start, number.length);
    ReportFormatted(obj, kTitleSql, kMsgError, "Field:'%s': Number '%s' does not fit the field width %d.",
                    field->name, shown.c_str(), field->width);
    return 0;
}
