/*
 * Compiles a field's formula text into a postfix link and runs that link on a value stack.
 * CompileFormula puts the target's reference first, lets the descent from Disjunction down to
 * FormulaFactor append the expression, and closes with ASSIGN. The levels of the descent share the
 * lexer state in obj->locals, which CompileFormula saves before it starts and puts back
 * afterwards. FormulaEvaluator walks the link in order, so the target's cell lies under the
 * expression's until Assign overwrites it with the result. EvalFormula joins both steps for one
 * field; EvalComputedFields uses it to store values, ValidateFormulaDefaults only to test names
 * and kinds.
 */
#include "sql/formula.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/char_class.h"
#include "core/dates.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/insert_values.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/value_stack.h"
#include "sql/where_compiler.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

TOKENCODE Token(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token;
}

// The code must be stored as well as returned, because the parse levels read the current token
// from obj->locals and not from the reader's return value.
TOKENCODE SetToken(VELQUOR_OBJECT *obj, TOKENCODE code)
{
    obj->locals.Token = code;
    return code;
}

bool In(VELQUOR_OBJECT *obj, std::initializer_list<TOKENCODE> codes)
{
    for (TOKENCODE c : codes)
        if (Token(obj) == c)
            return true;
    return false;
}

// Gives false so that a parse level can report and give up in one return statement.
bool Fail(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo)
{
    ReportMessage(obj, nullptr, text, kTitleSql, type);
    return false;
}

// The message ends with the current token's text, so this must be called before another token is
// read.
bool FailAt(VELQUOR_OBJECT *obj, const char *text)
{
    ReportJoined(obj, kTitleSql, kMsgInfo, {text, obj->locals.TokenText});
    return false;
}

// The token that must follow an operand: one of codes, or of set when given.
bool Follows(VELQUOR_OBJECT *obj, std::initializer_list<TOKENCODE> codes, const TOKENCODE *set = nullptr)
{
    if (In(obj, codes) || (set != nullptr && IsTokenInSet(obj, set)))
        return true;
    return FailAt(obj, "Factor: Syntax Error: ");
}

bool Append(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind)
{
    return AddTokenNode(obj, head, kind) != nullptr;
}

// condition [ OR condition ]: after the OR operand the formula must end, so a
// second OR is refused.
bool Disjunction(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const char *stringAfterOr)
{
    if (!FormulaCondition(obj, head))
        return false;
    while (Token(obj) == OR) {
        GetFormulaToken(obj);
        if (Token(obj) == STRING)
            return Fail(obj, stringAfterOr);
        // The second condition's nodes go into the link before the operator, which keeps the
        // postfix order: a OR b becomes a, b, OR.
        if (!FormulaCondition(obj, head) || !Append(obj, head, OR))
            return false;
        if (!ExpectToken(obj, EndOfTextSet, nullptr, nullptr))
            return false;
    }
    return true;
}

// The lexer state a formula compile borrows and gives back.
struct LexerPlace {
    // These point into the outer statement's text, which is not copied and so must stay in place
    // while the formula compiles.
    const char *start;
    const char *pos;
    TOKENCODE token;
    char curChar;
    int32_t partial;
    int32_t notPartial;
};

// The values must stand in the field order of LexerPlace: the two pointers share a type, as do the
// two counts, so a swapped pair would still compile.
LexerPlace SaveLexer(const LEXLOCALS &lx)
{
    return {lx.TokenStart, lx.TokenPos, lx.Token, lx.CurChar, lx.PartialEqualCount, lx.NotPartialEqualCount};
}

// TokenText and NamePart1 are not part of the saved place; a caller that needs them after a
// formula compile must copy them first.
void RestoreLexer(LEXLOCALS &lx, const LexerPlace &place)
{
    lx.TokenStart = place.start;
    lx.TokenPos = place.pos;
    lx.Token = place.token;
    lx.CurChar = place.curChar;
    lx.PartialEqualCount = place.partial;
    lx.NotPartialEqualCount = place.notPartial;
}

// ---------------------------------------------------------------------------
// The evaluator

constexpr const char *kTextLetters = "CELRSTVWYZclstv";
// The lookup is case-sensitive, and a type letter found in neither list makes Field refuse the
// name.
constexpr const char *kNumberLetters = "DFNQdfn";
// A number result's decimals; the field's own cut follows.
constexpr int kFormulaDecimals = 6;

// strchr also finds the terminating NUL, so without the first test an unset type would count as a
// member of both lists.
bool HasLetter(const char *letters, char type)
{
    return type != '\0' && std::strchr(letters, type) != nullptr;
}

// A NUMBER_STRING cell is computed through its value, not its text; Unary and Arithmetic leave a
// plain NUMBER behind.
bool IsNumeric(int64_t kind)
{
    return kind == NUMBER || kind == NUMBER_STRING;
}

// Runs one link over cells the caller lends it; they must stay leased until Run returns.
class FormulaEvaluator {
public:
    FormulaEvaluator(VELQUOR_OBJECT *obj, recordinfo *list, int mode, EVALCELL *cells)
        : obj_(obj), list_(list), check_(mode != kEvaluateMode),
          stack_(obj, cells, "EvalFormula: The formula gives no value to assign.")
    {
    }

    int Run(POSTFIXLINK *link, char *result)
    {
        for (POSTFIXLINK *node = link; node != nullptr; node = node->next)
            if (!Step(node))
                return -1;
        // Nothing was pushed, or the assignment took the only value: no
        // result to write, and no cell below the stack to read it from.
        if (!stack_.Has(1))
            return -1;
        // A check ends before anything is written, which is why result may be NULL in that mode.
        if (check_ || result == nullptr)
            return 1;
        const EVALCELL &cell = stack_.Top();
        if (IsNumeric(cell.kind)) {
            // One byte more than a result may take: a number of 256 or more characters is cut to
            // 256 here, still fails the length test below, and is refused rather than stored with
            // digits missing.
            char text[kFormulaResultSize + 1];
            FormatComputedDecimal(text, sizeof text, cell.value, kFormulaDecimals);
            if (std::strlen(text) >= kFormulaResultSize)
                return TooLong(result);
            CopyText(result, kFormulaResultSize, text);
        } else if (cell.kind == STRING) {
            const char *text = cell.text != nullptr ? cell.text : "";
            if (std::strlen(text) >= kFormulaResultSize)
                return TooLong(result);
            CopyText(result, kFormulaResultSize, text);
        }
        return 1;
    }

private:
    // Empties the result so that the caller finds no partial text after the failure.
    int TooLong(char *result)
    {
        result[0] = '\0';
        stack_.Fail("EvalFormula: The result is longer than 255 characters.");
        return -1;
    }

    bool Mismatch() { return stack_.Fail("EvalPostLink: Type mismatch."); }

    bool Field(POSTFIXLINK *node)
    {
        // RECNO nodes come here too, and are looked up by the name in the node just as ordinary
        // fields are.
        recordinfo *field = findfield(list_, node->fieldName);
        if (field == nullptr) {
            ReportFormatted(obj_, kTitleSql, kMsgError, "Identifier '%s' not found in the field names ",
                            node->fieldName);
            return false;
        }
        const char *value = field->value != nullptr ? field->value : "";
        if (HasLetter(kTextLetters, field->type))
            return stack_.Push(STRING, 0.0, value);
        // In check mode the stored text is not read and 0 stands in for it, since only the kind
        // matters there.
        if (HasLetter(kNumberLetters, field->type))
            return stack_.Push(NUMBER, check_ ? 0.0 : ReadLinkNumber(value), nullptr);
        return stack_.Fail("EvalPostLink: Invalid data type in the expression.");
    }

    // Works in place on the top cell. NOT gives 1 for 0 and 0 for any other number, so NOT 5 is 0.
    bool Unary(int64_t op)
    {
        if (!stack_.Has(1))
            return false;
        EVALCELL &cell = stack_.Top();
        if (!IsNumeric(cell.kind))
            return Mismatch();
        if (op == NOT)
            cell.value = cell.value == 0 ? 1.0 : 0.0;
        else if (!check_)  // _U_M_
            cell.value = -cell.value;
        cell.kind = NUMBER;
        cell.text = nullptr;
        return true;
    }

    // A NULL operand counts as 0.
    bool Arithmetic(int64_t op)
    {
        if (!stack_.Has(2))
            return false;
        // The right operand was pushed last and comes off first: for 7 - 2 the 7 lies beneath the
        // 2. The left cell stays on the stack and receives the result.
        EVALCELL &right = stack_.Pop();
        EVALCELL &left = stack_.Top();
        for (EVALCELL *cell : {&left, &right}) {
            if (cell->kind == NULL_) {
                cell->kind = NUMBER;
                cell->value = 0;
            }
        }
        if (!IsNumeric(left.kind) || !IsNumeric(right.kind))
            return Mismatch();
        // In check mode the left value simply stands for the result. Fields count as 0 there, so
        // computing price / qty would report a division by zero for a valid formula.
        double result = left.value;
        if (!check_ && !ComputeArithmetic(obj_, op, left.value, right.value, &result))
            return false;
        left.kind = NUMBER;
        left.value = result;
        left.text = nullptr;
        return true;
    }

    // The value goes over the target field's cell beneath it, which must be
    // of the same kind; that cell is then the top.
    bool Assign()
    {
        if (!stack_.Has(2))
            return false;
        EVALCELL &value = stack_.Pop();
        EVALCELL &target = stack_.Top();
        // The kinds must be identical, so a bare NULL can not be assigned to a number field, while
        // NULL + 1 can: Arithmetic has made it the number 1 by then.
        if (value.kind != target.kind)
            return Mismatch();
        target = value;
        return true;
    }

    // Handles one node; operands are pushed and operators work on the cells pushed before them, so
    // the link's order is the order of evaluation.
    bool Step(POSTFIXLINK *node)
    {
        switch (node->kind) {
        case IDENTIFIER:
        case RECNO:
            return Field(node);
        case NUMBER:
        case NUMBER_STRING:
            return stack_.Push(node->kind, node->value, node->text);
        case STRING:
            return stack_.Push(STRING, 0.0, node->text);
        case NULL_:
            return stack_.Push(NULL_, 0.0, nullptr);
        case NOT:
        case _U_M_:
            return Unary(node->kind);
        case PLUS:
        case MINUS:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            return Arithmetic(node->kind);
        case ASSIGN:
            return Assign();
        default:
            // Comparisons, AND, OR, LIKE, sets, IS NOT NULL and the functions
            // have no value here; passing over them would assign one of their
            // operands instead.
            ReportFormatted(obj_, kTitleSql, kMsgInfo, "EvalFormula: '%s' can not be computed in a formula.",
                            TokenName(static_cast<int32_t>(node->kind)));
            return false;
        }
    }

    VELQUOR_OBJECT *obj_;
    recordinfo *list_;
    bool check_;
    ValueStack stack_;
};

bool IsAutoIncrement(const recordinfo *field)
{
    char flag = field->autoinc;
    return flag != '\0' && flag != ' ' && flag != 'n' && flag != 'N';
}

}  // namespace

// The descent hands this reader to the shared parse helpers, so that tokens read inside them get
// the same two changes.
TOKENCODE GetFormulaToken(VELQUOR_OBJECT *obj)
{
    LEXLOCALS &lx = obj->locals;
    TOKENCODE t = GetWhereToken(obj);
    // '' is an empty text here, not the NULL constant of a condition.
    if (t == NULL_ && lx.TokenText[0] == '\0')
        return SetToken(obj, STRING);
    // match( is a function call like any other, and refused as one.
    if (t == MATCH)
        return SetToken(obj, USERFUNC);
    return t;
}

// The entry for a formula in parentheses, reached again from FormulaFactor; CompileFormula calls
// Disjunction itself to give its own message.
bool FormulaStatement(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return Disjunction(obj, head, "FormulaStatement: String constant unexpected");
}

// The shared chain parser gets the operator, the token reader and the next level down as
// arguments; the levels below are built the same way.
bool FormulaCondition(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseLogicalChain(obj, head, AND, GetFormulaToken, FormulaRelation);
}

bool FormulaRelation(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseComparisonExpression(obj, head, GetFormulaToken, FormulaSimpleExpression, FormulaFactor);
}

bool FormulaSimpleExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseSumExpression(obj, head, GetFormulaToken, FormulaFactor);
}

bool FormulaTerm(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseProductExpression(obj, head, GetFormulaToken, FormulaFactor);
}

// Each operand adds its node before the next token is read, because the node is filled from the
// lexer's current text and name, which the next read replaces.
bool FormulaFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case IDENTIFIER:
        if (AddFieldRefNode(obj, head, IDENTIFIER) == nullptr)
            return false;
        GetFormulaToken(obj);
        return Follows(obj, {ENDOFSTRING, RPAREN, NOTNULL}, ConditionOperatorSet);
    case NUMBER:
        if (AddNumberNode(obj, head, obj->locals.TokenText) == nullptr)
            return false;
        GetFormulaToken(obj);
        return Follows(obj, {ENDOFSTRING, RPAREN}, ConditionOperatorSet);
    case STRING:
        if (AddStringNode(obj, head, obj->locals.TokenText) == nullptr)
            return false;
        GetFormulaToken(obj);
        return Follows(obj, {IDENTIFIER}, ConditionEndSet);
    case NULL_:
        if (AddNullNode(obj, head) == nullptr)
            return false;
        GetFormulaToken(obj);
        return Follows(obj, {ENDOFSTRING, RPAREN}, InfixOperatorSet);
    case LPAREN: {
        // NOTOKEN ends the list.
        static const TOKENCODE kStarts[] = {NUMBER, IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER, STRING_DOT_IDENTIFIER,
                                            SELECT, LPAREN, NOTOKEN};
        return ParseParenthesised(obj, head, GetFormulaToken, FormulaStatement, "Factor: Missing ')' ", kStarts);
    }
    case NOT: {
        GetFormulaToken(obj);
        // NOT itself is not in this list, so NOT NOT a is refused, while NOT (NOT a) is not
        // stopped by this test.
        if (!In(obj, {NUMBER, IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER, STRING_DOT_IDENTIFIER, LPAREN}))
            return FailAt(obj, "Factor: Syntax Error: ");
        // Counts the recursion for as long as it is in scope. The operand is one factor and goes
        // before the NOT node: NOT a + b becomes a, NOT, b, PLUS.
        ExpressionNesting nesting(obj);
        return nesting.ok() && FormulaFactor(obj, head) && AddNotNode(obj, head) != nullptr;
    }
    case LEN:
        return ParseFunctionFactor(obj, head, ParseLengthFactor);
    case DATETOCHAR:
        return ParseFunctionFactor(obj, head, ParseDateToCharArgs);
    case CHARTODATE:
        return ParseFunctionFactor(obj, head, ParseCharToDateArgs);
    case NOTNULL:
        if (AddNotNullNode(obj, head) == nullptr)
            return false;
        GetFormulaToken(obj);
        return Follows(obj, {AND, OR, RPAREN, IDENTIFIER, SEMICOLON});
    case RECNO:
        if (AddFieldRefNode(obj, head, RECNO) == nullptr)
            return false;
        GetFormulaToken(obj);
        return true;
    // A match( call arrives here as well, since GetFormulaToken turns it into USERFUNC.
    case USERFUNC:
        return Fail(obj, "User defined functions are not allowed in this version.", kMsgError);
    case ALL:
        return true;  // the relation level parses the list
    // Qualified names end here: NOT lets them through as a start, but they have no case of their
    // own.
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

// For a field total, the text "price * qty" gives the link total, price, qty, STAR, ASSIGN.
bool CompileFormula(VELQUOR_OBJECT *obj, const char *target, const char *formula, POSTFIXLINK **link)
{
    if (obj == nullptr || link == nullptr)
        return false;
    *link = nullptr;
    LEXLOCALS &lx = obj->locals;
    LexerPlace place = SaveLexer(lx);
    // AddFieldRefNode takes the name from the lexer's slot, so the target is placed there as if it
    // had just been read.
    CopyText(lx.NamePart1, sizeof lx.NamePart1, target);
    bool ok = AddFieldRefNode(obj, link, IDENTIFIER) != nullptr;
    if (ok) {
        InitCharClass();
        SetTokenInput(obj, formula != nullptr ? formula : "");
        GetFormulaToken(obj);
        ok = Disjunction(obj, link, "EvalFormula: String constant unexpected") && Append(obj, link, ASSIGN);
    }
    // Runs on success and failure alike, so a refused formula also gives the outer parse its place
    // back.
    RestoreLexer(lx, place);
    // Nodes appended before the failure, the target's reference among them, are released here.
    if (!ok)
        FreeExpressionLink(link);
    return ok;
}

// The link stays the caller's and is not freed here.
int EvalFormulaLink(VELQUOR_OBJECT *obj, recordinfo *list, POSTFIXLINK *link, char *result, int mode)
{
    if (obj == nullptr || link == nullptr)
        return -1;
    // The lease must outlive the evaluator, which works directly in its cells.
    EvalStackLease stack(obj);
    if (stack.cells() == nullptr)
        return -1;
    return FormulaEvaluator(obj, list, mode, stack.cells()).Run(link, result);
}

int EvalFormula(VELQUOR_OBJECT *obj, recordinfo *target, recordinfo *list, char *result, int mode)
{
    if (obj == nullptr || target == nullptr)
        return 0;
    // The '=' is skipped only when present; a default without it is compiled as it stands.
    const char *formula = target->defaultvalue[0] == '=' ? target->defaultvalue + 1 : target->defaultvalue;
    POSTFIXLINK *link = nullptr;
    if (!CompileFormula(obj, target->name, formula, &link))
        return 0;
    int outcome = EvalFormulaLink(obj, list, link, result, mode);
    FreeExpressionLink(&link);
    // Turns the evaluator's 1 or -1 into the 1 or 0 that the callers here test for.
    return outcome >= 1 ? 1 : 0;
}

int EvalComputedFields(VELQUOR_OBJECT *obj, recordinfo *list)
{
    char result[kFormulaResultSize];
    for (recordinfo *field = list; field != nullptr; field = field->next) {
        if (IsAutoIncrement(field) || field->defaultvalue[0] != '=')
            continue;
        // The value buffer must hold width + 1 bytes, since the terminator is written at
        // value[width].
        if (field->value == nullptr || field->width < 0)
            return 0;
        // The blanks also pad the result, as the copy at the end writes only the result's own
        // characters: "abc" in a field of width 8 is followed by five blanks.
        std::memset(field->value, ' ', static_cast<size_t>(field->width));
        field->value[field->width] = '\0';
        result[0] = '\0';
        // On failure this field stays blank and the fields before it keep their new values;
        // nothing is rolled back.
        if (EvalFormula(obj, field, list, result, kEvaluateMode) != 1)
            return 0;
        // Decimals beyond the width may go; digits before the point may not.
        if (HasLetter(kNumberLetters, field->type) && !CheckNumberFitsField(obj, field, result))
            return 0;
        size_t length = std::strlen(result);
        size_t width = static_cast<size_t>(field->width);
        // Copies at most width characters and leaves the terminator alone: "12.500000" in a field
        // of width 5 is stored as "12.50".
        std::memcpy(field->value, result, length < width ? length : width);
    }
    return 1;
}

int ValidateFormulaDefaults(VELQUOR_OBJECT *obj, FIELDINFO *fields)
{
    if (fields == nullptr)
        return 1;
    // The names are resolved against a temporary record list, so a formula may also refer to
    // fields defined after its own.
    recordinfo *list = CreateRecordListFromFieldList(fields);
    if (list == nullptr)
        return 0;
    int outcome = 1;
    for (recordinfo *field = list; field != nullptr; field = field->next) {
        if (field->defaultvalue[0] != '=')
            continue;
        if (EvalFormula(obj, field, list, nullptr, kCheckMode) != 1) {
            outcome = 0;
            // Leaves the loop rather than the function, so that the temporary list is still freed.
            break;
        }
    }
    FreeRecordList(&list);
    return outcome;
}

// The whole default text must match one of the names; otherwise the buffer is not touched.
int GetDefaultFunctionValue(const char *defaultText, char *buffer)
{
    if (defaultText == nullptr || buffer == nullptr)
        return 0;
    if (QRV_StrICmp(defaultText, "GetSystemDate") == 0) {
        GetSystemDateText(buffer);
        return 1;
    }
    if (QRV_StrICmp(defaultText, "GetSystemTime") == 0) {
        GetSystemTimeText(buffer);
        return 1;
    }
    return 0;
}
