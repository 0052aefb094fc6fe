/*
 * Turns the text of a WHERE or HAVING condition into a postfix list of links by recursive descent.
 * The levels run from OR through AND, comparison, sum and product down to the single operand, and
 * an operator link is appended once both its operands are in the list. The levels share one
 * current token in obj->locals: a parser is entered with the first token of its construct current
 * and, on success, leaves the token that follows it. GetWhereToken supplies these tokens, folding
 * words such as IS NOT NULL or a qualified name into one code. Value lists and function arguments
 * hang from their link as lists of their own, and parse functions return false to stop the whole
 * parse.
 */
#include "sql/where_compiler.h"

#include <initializer_list>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/lexer.h"
#include "sql/match_search.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/select_token.h"

namespace {

// The recursion of the parsers is bounded by the evaluation stack's depth,
// and never deeper than this, whatever the tunable says.
constexpr int64_t kMaxExpressionNesting = 256;
// Counts the ExpressionNesting objects alive on this thread, so parentheses, NOT, list elements
// and BETWEEN draw on one common limit.
thread_local int64_t t_nesting = 0;

TOKENCODE Token(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token;
}

const char *Text(VELQUOR_OBJECT *obj)
{
    return obj->locals.TokenText;
}

bool IsWord(VELQUOR_OBJECT *obj, const char *word)
{
    return IsTokenWord(obj->locals.TokenText, word);
}

// Returns the code it stores, so that a fold can set the current token and return it in one
// statement.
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

bool InSet(VELQUOR_OBJECT *obj, const TOKENCODE *set)
{
    return IsTokenInSet(obj, set) != 0;
}

// Reports a message and fails the parse.
bool Fail(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo)
{
    ReportMessage(obj, nullptr, text, kTitleSql, type);
    return false;
}

// Reports the message followed by the current token's text.
bool FailAt(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo)
{
    ReportJoined(obj, kTitleSql, type, {text, obj->locals.TokenText});
    return false;
}

// Relies on the numbering of TOKENCODE: the sixteen plain codes run from 156 to 171 and the
// sixteen negated ones from 172 to 187. A code inserted into either run would break these tests.
bool IsPartialCompare(TOKENCODE t)
{
    return (t >= PARTIALEQUAL_0 && t <= PARTIALEQUAL_15) || (t >= NOT_PARTIALEQUAL_0 && t <= NOT_PARTIALEQUAL_15);
}

bool IsPlainComparison(TOKENCODE t)
{
    return t == EQ || t == LESSTHAN || t == GREATERTHAN || t == NOTEQUAL || t == LESSTHANEQUAL ||
           t == GREATERTHANEQUAL;
}

// These are the operator codes the reader delivers. The matching list codes (INSET, WITHINSET and
// so on) are made by AddSetOperatorNode and never tested here.
bool IsSetOperator(TOKENCODE t)
{
    return t == IN || t == NOTIN || t == WITHIN || t == NOTWITHIN || t == BETWEEN || t == NOTBETWEEN;
}

bool Append(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind)
{
    return AddTokenNode(obj, head, kind) != nullptr;
}

// After the DOT of a qualified name: the part after it, folded with the
// given codes. NOTOKEN after the report of blanks around the dot; -1 (as
// NOTOKEN is taken) when the part is no word and no star.
constexpr TOKENCODE kNotAName = static_cast<TOKENCODE>(-1);

// Entered with the DOT current and the qualifier already in NamePart1. The first blank test looks
// before the dot, the second before the part behind it. For t.rowid it leaves "rowid" in NamePart2
// and returns rowidCode. When it returns kNotAName the tokens are already consumed, so the caller
// has to go back to its mark.
TOKENCODE AfterQualifierDot(VELQUOR_OBJECT *obj, TOKENCODE wordCode, TOKENCODE rowidCode, TOKENCODE starCode)
{
    LEXLOCALS &lx = obj->locals;
    if (ReportBlankBeforeToken(obj))
        return SetToken(obj, NOTOKEN);
    GetFunctionToken(obj);
    if (ReportBlankBeforeToken(obj))
        return SetToken(obj, NOTOKEN);
    if (lx.Token == IDENTIFIER) {
        CopyText(lx.NamePart2, sizeof lx.NamePart2, lx.TokenText);
        return SetToken(obj, IsWord(obj, "rowid") ? rowidCode : wordCode);
    }
    if (lx.Token == STAR)
        return SetToken(obj, starCode);
    return kNotAName;
}

// Keywords are tested before names, so a bare word such as in, like or between never becomes a
// field name here. wordMark is the position before the word; rereading from it makes the word
// current again after a look ahead that led nowhere.
TOKENCODE FoldWord(VELQUOR_OBJECT *obj, const TokenMark &wordMark)
{
    LEXLOCALS &lx = obj->locals;
    if (IsWord(obj, "in"))
        return SetToken(obj, IN);
    if (IsWord(obj, "rowid")) {
        CopyText(lx.NamePart2, sizeof lx.NamePart2, lx.TokenText);
        return SetToken(obj, RECNO);
    }
    if (IsWord(obj, "between"))
        return SetToken(obj, BETWEEN);
    if (IsWord(obj, "like"))
        return SetToken(obj, LIKE);
    if (IsWord(obj, "and"))
        return SetToken(obj, AND);
    if (IsWord(obj, "or"))
        return SetToken(obj, OR);
    // The look ahead folds only the full IS NOT NULL. For x IS NULL the word NULL is read, found
    // not to be NOT, and given back; IS becomes EQ, and the comparison level then reads NULL as
    // its right operand.
    if (IsWord(obj, "is")) {
        // x IS NULL reads as x = NULL; x IS NOT NULL as x NOTNULL.
        GetFunctionToken(obj);
        if (lx.Token == IDENTIFIER && IsWord(obj, "NOT")) {
            GetFunctionToken(obj);
            if (lx.Token == IDENTIFIER && IsWord(obj, "NULL"))
                return SetToken(obj, NOTNULL);
        }
        RereadFromMark(obj, wordMark);
        return SetToken(obj, EQ);
    }
    if (IsWord(obj, "NULL"))
        return SetToken(obj, NULL_);
    if (IsWord(obj, "NOT")) {
        // FoldNotToken has read the token after NOT even when it fails, hence the reread: the
        // operand behind NOT must still be there for the next read.
        if (FoldNotToken(obj))
            return lx.Token;
        RereadFromMark(obj, wordMark);
        return SetToken(obj, NOT);
    }

    // The word must be saved before the look ahead below, which replaces TokenText; a qualified
    // name needs it as its first part.
    CopyText(lx.NamePart1, sizeof lx.NamePart1, lx.TokenText);
    if (!NextTokenNeedsLook(obj))
        return SetToken(obj, IsWord(obj, "select") ? SELECT : IDENTIFIER);
    // The dots of a WITHIN range do not qualify a name: in low .. high the word low has to stay a
    // plain IDENTIFIER.
    if (GetFunctionToken(obj) == DOT && !IsRangeDot(obj)) {
        TOKENCODE code = AfterQualifierDot(obj, IDENTIFIER_DOT_IDENTIFIER, IDENTIFIER_DOT_RECORDNUMBER,
                                           IDENTIFIER_DOT_STAR);
        if (code != kNotAName)
            return code;
    }
    RereadFromMark(obj, wordMark);
    CopyText(lx.NamePart1, sizeof lx.NamePart1, lx.TokenText);
    return SetToken(obj, IsWord(obj, "select") ? SELECT : IDENTIFIER);
}

// A quoted text directly followed by a dot and a name is a qualifier, so the token after the text
// decides between a STRING constant and one of the STRING_DOT codes. If no name or star follows,
// the mark brings the text back as the current token.
TOKENCODE FoldString(VELQUOR_OBJECT *obj, const TokenMark &stringMark)
{
    LEXLOCALS &lx = obj->locals;
    if (lx.TokenText[0] == '\0')
        return SetToken(obj, NULL_);  // '' is the NULL constant
    CopyText(lx.NamePart1, sizeof lx.NamePart1, lx.TokenText);
    if (!NextTokenNeedsLook(obj))
        return lx.Token;
    if (GetFunctionToken(obj) == DOT && !IsRangeDot(obj)) {
        TOKENCODE code = AfterQualifierDot(obj, STRING_DOT_IDENTIFIER, STRING_DOT_RECORDNUMBER, STRING_DOT_STAR);
        if (code != kNotAName)
            return code;
    }
    RereadFromMark(obj, stringMark);
    return lx.Token;
}

// Handles a word that stands before '(', whose spelling is in FuncName. A built-in function takes
// its '(' along, so the next read yields the first argument. For the words in the table the '('
// stays unread, because ParseInNotInSet and ParseParenthesised expect to meet it themselves.
// Another word stays USERFUNC, which Factor refuses.
TOKENCODE FoldFunctionWord(VELQUOR_OBJECT *obj)
{
    LEXLOCALS &lx = obj->locals;
    if (MatchBuiltinFunction(obj, lx.FuncName)) {
        TOKENCODE code = lx.Token;
        GetFunctionToken(obj);  // the '(' goes with the function word
        CopyText(lx.TokenText, sizeof lx.TokenText, lx.FuncName);
        return SetToken(obj, code);
    }
    // NOT before '(' negates the parenthesised condition: NOT (a = b).
    static const struct {
        const char *word;
        TOKENCODE code;
    } kWords[] = {{"match", MATCH},     {"ALL", ALL}, {"in", IN}, {"within", WITHIN},
                  {"between", BETWEEN}, {"and", AND}, {"or", OR}, {"NOT", NOT}};
    for (const auto &w : kWords)
        if (QRV_StrICmp(lx.FuncName, w.word) == 0)
            return SetToken(obj, w.code);
    return lx.Token;
}

// ---------------------------------------------------------------------------
// The grammar

// operand { op operand }: OR over conjunctions, AND over comparisons.
bool Logical(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE op, bool (*operand)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    return ParseLogicalChain(obj, head, op, GetWhereToken, operand);
}

// AND binds tighter than OR because this level is the operand of the OR chain in WhereStatement.
bool Conjunction(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return Logical(obj, head, AND, ComparisonExpression);
}

// The two arithmetic levels, shared by conditions and aggregate arguments,
// which differ in their token reader and their operands.
struct ArithmeticGrammar {
    // Reads the next token and makes it current. It must be the reader that factor itself uses, or
    // the operators behind an operand would be folded by other rules.
    TOKENCODE (*read)(VELQUOR_OBJECT *);
    bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **);
};

// factor { (* | / | DIV | MOD) factor }
bool Product(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const ArithmeticGrammar &g)
{
    if (!g.factor(obj, head))
        return false;
    // Appending the operator right after its second factor makes the level left associative: a / b
    // * c becomes a b / c *.
    while (In(obj, {STAR, SLASH, DIV, MOD})) {
        TOKENCODE op = Token(obj);
        g.read(obj);
        if (Token(obj) == STRING)
            return Fail(obj, "Term: String constant unexpected");
        if (!g.factor(obj, head) || !Append(obj, head, op))
            return false;
    }
    return true;
}

// [+ | -] product { (+ | -) product }; the sign covers the first product.
bool Sum(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const ArithmeticGrammar &g)
{
    // The sign is remembered here and applied after the product, so -a * b + c becomes a b *,
    // unary minus, c +. A leading plus is read and leaves no link. A MINUS token behind another
    // operator is not handled at this level; both factor functions of this file refuse it.
    TOKENCODE sign = Token(obj);
    if (sign == PLUS || sign == MINUS)
        g.read(obj);
    if (!Product(obj, head, g))
        return false;
    if (sign == MINUS && AddUnaryMinusNode(obj, head) == nullptr)
        return false;
    while (Token(obj) == PLUS || Token(obj) == MINUS) {
        TOKENCODE op = Token(obj);
        g.read(obj);
        if (Token(obj) == STRING)
            return Fail(obj, "SimpleExpression: String constant unexpected");
        if (!Product(obj, head, g) || !Append(obj, head, op))
            return false;
    }
    return true;
}

// Declared early because the grammar constant below names it, while its own parentheses lead back
// through ArgumentExpression to that constant.
bool ArgumentFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

constexpr ArithmeticGrammar kConditionArithmetic{GetWhereToken, Factor};
constexpr ArithmeticGrammar kArgumentArithmetic{GetSelectItemToken, ArgumentFactor};

// The first element of a value list must start an operand.
bool ElementStarts(VELQUOR_OBJECT *obj)
{
    // Called before every element of an IN or ALL list and before both bounds of WITHIN and
    // BETWEEN.
    return InSet(obj, SetElementStartSet);
}

// What may follow the ')' of a value list.
bool ListClosed(VELQUOR_OBJECT *obj)
{
    // BETWEEN uses the same test after its upper bound, though it has no ')'. RPAREN lets the
    // whole test stand in parentheses, as in (a IN (1, 2)). A comparison behind the list, as in a
    // IN (1, 2) = 1, is refused.
    return In(obj, {AND, OR, IDENTIFIER, RPAREN, SEMICOLON});
}

// Hangs the element link behind the set's others.
void ChainElement(POSTFIXLINK *setNode, POSTFIXLINK **last, POSTFIXLINK *element)
{
    // An element is the head of its own postfix list. It is null when its parse failed before
    // adding a link; callers chain first and test the result afterwards, so a partly built element
    // still hangs from the set node.
    if (element == nullptr)
        return;
    if (*last == nullptr)
        setNode->setList = element;
    else
        (*last)->nextElement = element;
    *last = element;
}

// A sub-select, or a field named select, at the word SELECT.
bool SelectFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    // Whether select is a keyword or a field name shows only in the next token, and reading that
    // replaces TokenText, so the word is kept here for the second case.
    char word[kLinkNameSize];
    CopyText(word, sizeof word, Text(obj));
    GetWhereToken(obj);
    // A token that can start an operand is taken as the first item of a sub-select, and
    // ParseSubSelect starts with it current. With any other token, such as an operator, select was
    // a field name.
    if (InSet(obj, OperandStartSet)) {
        POSTFIXLINK *node = AddSubSelectNode(obj, head);
        if (node == nullptr || !ParseSubSelect(obj, &node->subQuery))
            return false;
        if (Token(obj) == SEMICOLON || Token(obj) == RPAREN || Token(obj) == IDENTIFIER ||
            InSet(obj, ConditionOperatorSet))
            return true;
        return FailAt(obj, "Factor: Syntax Error: ");
    }
    // Reading ahead may have put another name into NamePart1, so the saved word goes back before
    // the field link is made.
    CopyText(obj->locals.NamePart1, sizeof obj->locals.NamePart1, word);
    AddFieldRefNode(obj, head, IDENTIFIER);
    if (Token(obj) == SEMICOLON || Token(obj) == RPAREN || InSet(obj, InfixOperatorSet) ||
        InSet(obj, OrderIntoGroupSet))
        return true;
    return FailAt(obj, "Factor: Syntax Error: ");
}

// LEN, DATETOCHAR and CHARTODATE: the node, its arguments and the ')'.
bool FunctionFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head, bool (*arguments)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    // The kind has to be taken before the arguments are read, since they replace the current
    // token. The arguments form a separate list under node->args and do not enter the outer
    // postfix list.
    TOKENCODE kind = Token(obj);
    POSTFIXLINK *node = AddFunctionNode(obj, head, kind);
    if (node == nullptr) {
        if (kind == LEN)
            return false;
        return Fail(obj, "Cant add DateToChar function.", kMsgError);
    }
    // FoldFunctionWord has already consumed the '(', so this reads the first token of the first
    // argument.
    GetSelectItemToken(obj);
    if (!arguments(obj, &node->args))
        return false;
    // Only the head of the argument list gets the link back to the function.
    if (node->args != nullptr)
        node->args->parent = node;
    if (Token(obj) != RPAREN)
        return Fail(obj, "Factor: Missing ')' ");
    GetSelectItemToken(obj);
    return true;
}

// The operand of arithmetic inside an aggregate. Most cases check the token behind the operand at
// once, so that the message names the token that does not fit.
bool ArgumentFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    auto follows = [obj](std::initializer_list<TOKENCODE> codes, const TOKENCODE *set) {
        if (In(obj, codes) || InSet(obj, set))
            return true;
        return FailAt(obj, "Factor: Syntax Error: ");
    };
    switch (Token(obj)) {
    case IDENTIFIER:
        AddFieldRefNode(obj, head, IDENTIFIER);
        GetSelectItemToken(obj);
        return follows({RPAREN, NUMBER}, InfixOperatorSet);
    case NUMBER:
        AddNumberNode(obj, head, Text(obj));
        GetSelectItemToken(obj);
        return follows({SEMICOLON, RPAREN}, InfixOperatorSet);
    case LPAREN: {
        static const TOKENCODE kStarts[] = {NUMBER, IDENTIFIER, LPAREN, LEN, IDENTIFIER_DOT_IDENTIFIER,
                                            STRING_DOT_IDENTIFIER, NOTOKEN};
        // The parentheses lead to ArgumentExpression and not to WhereStatement, so comparisons,
        // AND and OR are not accepted inside them.
        return ParseParenthesised(obj, head, GetSelectItemToken, ArgumentExpression, "Factor: Missing ')' ", kStarts);
    }
    case STRING:
        AddStringNode(obj, head, Text(obj));
        GetSelectItemToken(obj);
        return follows({}, ConditionEndSet);
    case LEN: {
        POSTFIXLINK *node = AddTokenNode(obj, head, LEN);
        if (node == nullptr)
            return false;
        GetSelectItemToken(obj);
        if (!ParseLengthFactor(obj, &node->args))
            return false;
        if (node->args != nullptr)
            node->args->parent = node;
        if (Token(obj) != RPAREN)
            return Fail(obj, "Factor: Missing ')' ");
        GetSelectItemToken(obj);
        return true;
    }
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER: {
        POSTFIXLINK *node = AddFieldRefNode(obj, head, Token(obj));
        GetSelectItemToken(obj);
        if (!ParseHostSuffix(obj, node, GetSelectItemToken))
            return false;
        return follows({RPAREN, NUMBER}, InfixOperatorSet);
    }
    case USERFUNC:
        return Fail(obj, "User defined functions are not allowed in this version.", kMsgError);
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

}  // namespace

// ---------------------------------------------------------------------------

ExpressionNesting::ExpressionNesting(VELQUOR_OBJECT *obj)
{
    // The smaller of the two bounds counts: a stack of 100 cells allows 100 levels, a stack of
    // 1000 allows 256, and level 257 is refused.
    int64_t limit = EvalStackSize() < kMaxExpressionNesting ? EvalStackSize() : kMaxExpressionNesting;
    // Counted before the test and even when the limit is exceeded, because the destructor takes
    // one off in either case. The caller must keep the object in a named local until the nested
    // parse returns, or the level is given back too early.
    ++t_nesting;
    ok_ = t_nesting <= limit;
    if (!ok_)
        ReportMessage(obj, nullptr, "Factor: Expression nested too deeply", kTitleSql, kMsgInfo);
}

ExpressionNesting::~ExpressionNesting()
{
    --t_nesting;
}

// Expects NOT to have been read, and reads one token more. On false that token is consumed and the
// current code is not a folded one, so the caller must reread from a mark taken before NOT.
bool FoldNotToken(VELQUOR_OBJECT *obj)
{
    LEXLOCALS &lx = obj->locals;
    TOKENCODE t = GetFunctionToken(obj);
    // Two tables are needed because the lexer reports a word before '(' as USERFUNC with its
    // spelling in FuncName, and otherwise as IDENTIFIER. So NOT IN (1, 2) is found in the second
    // table and NOT LIKE 'a' in the first; between stands in both, as its lower bound may open
    // with a parenthesis.
    static const struct {
        const char *word;
        TOKENCODE folded;
    } kWords[] = {{"NULL", NOTNULL}, {"between", NOTBETWEEN}, {"like", NOTLIKE}},
      kBeforeParen[] = {{"in", NOTIN}, {"within", NOTWITHIN}, {"between", NOTBETWEEN}};
    if (t == IDENTIFIER) {
        for (const auto &w : kWords) {
            if (IsWord(obj, w.word)) {
                SetToken(obj, w.folded);
                return true;
            }
        }
    } else if (t == USERFUNC) {
        for (const auto &w : kBeforeParen) {
            if (QRV_StrICmp(lx.FuncName, w.word) == 0) {
                SetToken(obj, w.folded);
                return true;
            }
        }
    }
    return false;
}

TOKENCODE GetWhereToken(VELQUOR_OBJECT *obj)
{
    // The mark must be taken before the read, since the folds use it to return to this very token.
    TokenMark mark = MarkToken(obj);
    GetFunctionToken(obj);
    if (FoldOperatorWord(obj))
        return Token(obj);
    switch (Token(obj)) {
    case IDENTIFIER:
        return FoldWord(obj, mark);
    case STRING:
        return FoldString(obj, mark);
    // A condition has no assignment, so '=' in either form reaches the comparison level as EQ.
    case ASSIGN:
        return SetToken(obj, EQ);
    case USERFUNC:
        return FoldFunctionWord(obj);
    default:
        return Token(obj);
    }
}

// The lowest level of the grammar, also entered for each parenthesised condition and list element.
// a = 1 OR b = 2 AND c = 3 becomes a 1 = b 2 = c 3 = AND OR.
bool WhereStatement(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return Logical(obj, head, OR, Conjunction);
}

// Reads the first token of the condition itself, whereas WhereStatement expects that token to be
// current already.
bool ParseHavingClause(VELQUOR_OBJECT *obj, POSTFIXLINK **having)
{
    if (obj == nullptr || having == nullptr)
        return false;
    GetWhereToken(obj);
    return WhereStatement(obj, having);
}

bool ComparisonExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return ParseComparisonExpression(obj, head, GetWhereToken, SimpleExpression, Factor);
}

// The reader and both parse functions come from the caller, so other token rules can share this
// level. The three must fit together: simple has to stop at an operator as the reader delivers it.
bool ParseComparisonExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                               bool (*simple)(VELQUOR_OBJECT *, POSTFIXLINK **),
                               bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    if (!simple(obj, head))
        return false;
    for (;;) {
        TOKENCODE op = Token(obj);
        if (op == ASSIGN)
            op = EQ;
        // NOTNULL is a test without a right operand. It is still the current token, so factor adds
        // its link and reads on; the comparison ends there without another round.
        if (op == NOTNULL)
            return factor(obj, head);
        // The list goes in as one link between operand and operator: a IN (1, 2) becomes a, INSET
        // with the elements 1 and 2, then IN. The operator token is left current because the list
        // parsers start by reading past it.
        if (IsSetOperator(op))
            return AddSetOperatorNode(obj, head, op) && Append(obj, head, op);
        if (!IsPlainComparison(op) && !IsPartialCompare(op) && op != LIKE && op != NOTLIKE)
            return true;
        reader(obj);
        // In a > ALL (1, 2) the list takes the place of the right operand, giving a, the ALL link
        // with its elements, then >.
        if (Token(obj) == ALL && IsPlainComparison(op))
            return AddSetOperatorNode(obj, head, ALL) && Append(obj, head, op);
        // a < b < c compares the 0 or 1 of a < b with c.
        if (!simple(obj, head) || !Append(obj, head, op))
            return false;
    }
}

bool SimpleExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return Sum(obj, head, kConditionArithmetic);
}

// Parses one operand and, in most cases, reads the token behind it. LEN, DATETOCHAR and CHARTODATE
// share ScalarFunctionFactor with other callers of that function.
bool Factor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case IDENTIFIER:
    case RECNO:
        AddFieldRefNode(obj, head, Token(obj));
        GetWhereToken(obj);
        return true;
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER:
    case IDENTIFIER_DOT_RECORDNUMBER:
    case STRING_DOT_RECORDNUMBER: {
        POSTFIXLINK *node = AddFieldRefNode(obj, head, Token(obj));
        GetWhereToken(obj);
        return ParseHostSuffix(obj, node, GetWhereToken);
    }
    case NUMBER:
        AddNumberNode(obj, head, Text(obj));
        GetWhereToken(obj);
        return true;
    case STRING:
        AddStringNode(obj, head, Text(obj));
        GetWhereToken(obj);
        // A text is followed by a stricter check than a number or a name: it must end the
        // condition or the list element, so arithmetic on it is stopped here unless the token is
        // in one of these sets.
        if (Token(obj) == IDENTIFIER || InSet(obj, ConditionEndSet) || InSet(obj, OrderIntoGroupSet))
            return true;
        // A text ends a list element too: IN ('a', 'b'), WITHIN ('a' .. 'k').
        if (Token(obj) == COMMA || IsRangeDot(obj))
            return true;
        return FailAt(obj, "Factor: Syntax Error: ");
    case NULL_:
        AddNullNode(obj, head);
        GetWhereToken(obj);
        return true;
    case NOTNULL:
        AddNotNullNode(obj, head);
        GetWhereToken(obj);
        return true;
    case LPAREN: {
        // What may open a parenthesis in a condition. A text or a sign is not among them, so ('a'
        // = b) and (-a) are syntax errors.
        static const TOKENCODE kStarts[] = {NUMBER, IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER, STRING_DOT_IDENTIFIER,
                                            SELECT, LPAREN, NOT, NOTOKEN};
        return ParseParenthesised(obj, head, GetWhereToken, WhereStatement, "Factor: Missing ')' ", kStarts);
    }
    // NOT covers just the factor behind it. NOT (a = b) negates the comparison, while NOT a = b
    // becomes a NOT b =, which negates a first.
    case NOT: {
        GetWhereToken(obj);
        if (!In(obj, {NUMBER, IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER, STRING_DOT_IDENTIFIER, LPAREN, NOT}))
            return FailAt(obj, "Factor: Syntax Error: ");
        // Repeated NOTs recurse through Factor without any parentheses, so they must count as
        // nesting themselves: NOT NOT NOT a takes three levels.
        ExpressionNesting nesting(obj);
        return nesting.ok() && Factor(obj, head) && AddNotNode(obj, head) != nullptr;
    }
    case SELECT:
        return SelectFactor(obj, head);
    case LEN:
    case DATETOCHAR:
    case CHARTODATE:
        return ScalarFunctionFactor(obj, head);
    case MATCH: {
        POSTFIXLINK *node = AddFunctionNode(obj, head, MATCH);
        return node != nullptr && ParseMatchExpression(obj, &node->args, node);
    }
    case ALL:
        return true;  // the comparison level parses the list
    case USERFUNC:
        return Fail(obj, "User defined functions are not allowed in this version.", kMsgError);
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

// Entered with '(' current. The parentheses leave no link, since the order of the list already
// carries the grouping: (a + b) * c becomes a b + c *. With null starts, the inner parser alone
// judges the first token.
bool ParseParenthesised(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                        bool (*inner)(VELQUOR_OBJECT *, POSTFIXLINK **), const char *missing, const TOKENCODE *starts)
{
    reader(obj);
    if (starts != nullptr && !InSet(obj, starts))
        return FailAt(obj, "Factor: Syntax Error: ");
    ExpressionNesting nesting(obj);
    if (!nesting.ok() || !inner(obj, head))
        return false;
    if (Token(obj) != RPAREN)
        return Fail(obj, missing);
    reader(obj);
    return true;
}

// Accepts name@host after a qualified name and does nothing when no '@' follows. With a null node
// the suffix is still read and checked, but not recorded.
bool ParseHostSuffix(VELQUOR_OBJECT *obj, POSTFIXLINK *node, TOKENCODE (*reader)(VELQUOR_OBJECT *))
{
    if (Token(obj) != ATSIGN)
        return true;
    if (obj->locals.LeadingBlanks[0] != '\0')
        return Fail(obj, "blank space before '@'");
    // The host must be copied before reader is called, since that call replaces the token text.
    ReadRawWord(obj);
    if (obj->locals.LeadingBlanks[0] != '\0')
        return Fail(obj, "blank space after '@'");
    if (node != nullptr) {
        node->remote = 1;
        CopyText(node->host, sizeof node->host, Text(obj));
    }
    reader(obj);
    return true;
}

// A bound may hold comparisons but must stop at AND, which separates the two bounds.
// WhereStatement would take that AND as a conjunction and swallow the upper bound. Inside
// parentheses AND is free again, as Factor goes through WhereStatement there.
bool ParseBetweenBound(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    if (!SimpleExpression(obj, head))
        return false;
    for (;;) {
        TOKENCODE op = Token(obj);
        if (op == ASSIGN)
            op = EQ;
        if (!IsPlainComparison(op) && !IsPartialCompare(op))
            return true;
        GetWhereToken(obj);
        if (Token(obj) == ALL && IsPlainComparison(op))
            return AddSetOperatorNode(obj, head, ALL) && Append(obj, head, op);
        if (!SimpleExpression(obj, head) || !Append(obj, head, op))
            return false;
    }
}

// Entered with the operator token current. It adds the link that carries the list; the caller then
// appends the operator. An operator outside the switch returns false without a message.
bool AddSetOperatorNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t op)
{
    int64_t kind;
    bool (*parse)(VELQUOR_OBJECT *, POSTFIXLINK *);
    switch (op) {
    case ALL: kind = ALL; parse = ParseInNotInSet; break;
    case IN: kind = INSET; parse = ParseInNotInSet; break;
    case NOTIN: kind = NOTINSET; parse = ParseInNotInSet; break;
    case WITHIN: kind = WITHINSET; parse = ParseWithinNotWithinSet; break;
    case NOTWITHIN: kind = NOTWITHINSET; parse = ParseWithinNotWithinSet; break;
    case BETWEEN: kind = BETWEENSET; parse = ParseBetween; break;
    case NOTBETWEEN: kind = NOTBETWEENSET; parse = ParseBetween; break;
    default: return false;
    }
    // The link joins the list before its elements are parsed, so that whatever is parsed hangs
    // from it even after an error.
    POSTFIXLINK *node = AddTokenNode(obj, head, kind);
    return node != nullptr && parse(obj, node);
}

bool ParseSetElement(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    // Lists can hold lists, as in a IN (b IN (1, 2)), and this recursion does not pass through
    // ParseParenthesised, so it is counted here.
    ExpressionNesting nesting(obj);
    if (!nesting.ok())
        return false;
    *head = nullptr;
    // An element is a full condition, so it may contain arithmetic, comparisons or a sub-select,
    // and it ends at the first token that cannot continue it, such as a comma.
    return WhereStatement(obj, head);
}

bool ParseInNotInSet(VELQUOR_OBJECT *obj, POSTFIXLINK *setNode)
{
    GetWhereToken(obj);
    if (Token(obj) != LPAREN)
        return Fail(obj, "ParseInNotInSet: Missing '(' ", kMsgError);
    POSTFIXLINK *last = nullptr;
    do {
        // At least one element is required, and a comma demands another. This reads its first
        // token; the tokens after that come from GetWhereToken through WhereStatement.
        GetSelectItemToken(obj);
        if (!ElementStarts(obj))
            return FailAt(obj, "ParseInNotInSet: Syntax Error: ", kMsgError);
        POSTFIXLINK *element = nullptr;
        bool parsed = ParseSetElement(obj, &element);
        ChainElement(setNode, &last, element);
        if (!parsed)
            return false;
    } while (Token(obj) == COMMA);
    if (Token(obj) != RPAREN)
        return Fail(obj, "ParseInNotInSet: Missing ')' ", kMsgError);
    GetWhereToken(obj);
    if (!ListClosed(obj))
        return FailAt(obj, "ParseInNotInSet: Syntax Error: ", kMsgError);
    return true;
}

// Builds exactly two elements, chained with the lower bound first, so the order in the set is what
// tells the bounds apart.
bool ParseWithinNotWithinSet(VELQUOR_OBJECT *obj, POSTFIXLINK *setNode)
{
    GetWhereToken(obj);
    if (Token(obj) != LPAREN)
        return FailAt(obj, "ParseWithinNotWithinSet: Syntax Error: ", kMsgError);
    POSTFIXLINK *last = nullptr;
    GetSelectItemToken(obj);
    if (!ElementStarts(obj))
        return FailAt(obj, "ParseInNotInSet: Syntax Error: ", kMsgError);
    POSTFIXLINK *lower = nullptr;
    bool parsed = ParseSetElement(obj, &lower);
    ChainElement(setNode, &last, lower);
    if (!parsed)
        return false;
    // The two dots of "low .. high": 1..10 reads as 1 and .10, and fails here.
    if (Token(obj) != DOT)
        return FailAt(obj, "ParseWithinNotWithinSet: Syntax Error: ", kMsgError);
    GetWhereToken(obj);
    // The range sign arrives as two DOT tokens, and both must be there before the upper bound is
    // read.
    if (Token(obj) != DOT)
        return FailAt(obj, "ParseWithinNotWithinSet: Syntax Error: ", kMsgError);
    GetSelectItemToken(obj);
    if (!ElementStarts(obj))
        return FailAt(obj, "ParseWithinNotWithinSet: Syntax Error: ", kMsgError);
    POSTFIXLINK *upper = nullptr;
    parsed = ParseSetElement(obj, &upper);
    ChainElement(setNode, &last, upper);
    if (!parsed)
        return false;
    if (Token(obj) != RPAREN)
        return Fail(obj, "ParseWithinNotWithinSet: Missing ')' ", kMsgError);
    GetWhereToken(obj);
    if (!ListClosed(obj))
        return FailAt(obj, "ParseWithinNotWithinSet: Syntax Error: ", kMsgError);
    return true;
}

bool ParseBetween(VELQUOR_OBJECT *obj, POSTFIXLINK *setNode)
{
    // The bounds do not go through ParseSetElement, so one level is counted here for both of them.
    ExpressionNesting nesting(obj);
    if (!nesting.ok())
        return false;
    POSTFIXLINK *last = nullptr;
    GetWhereToken(obj);
    if (!ElementStarts(obj))
        return FailAt(obj, "ParseBetween: Syntax Error: ", kMsgError);
    POSTFIXLINK *lower = nullptr;
    bool parsed = ParseBetweenBound(obj, &lower);
    ChainElement(setNode, &last, lower);
    if (!parsed)
        return false;
    if (!IsWord(obj, "and"))
        return FailAt(obj, "ParseBetween: Syntax Error: ", kMsgError);
    GetSelectItemToken(obj);
    if (!ElementStarts(obj))
        return FailAt(obj, "ParseBetween: Syntax Error: ", kMsgError);
    POSTFIXLINK *upper = nullptr;
    parsed = ParseBetweenBound(obj, &upper);
    ChainElement(setNode, &last, upper);
    if (!parsed)
        return false;
    // No token of its own closes BETWEEN. In x BETWEEN 1 AND 5 AND y = 2 the second AND ends the
    // upper bound, passes this test and stays current for the Conjunction level.
    if (!ListClosed(obj))
        return FailAt(obj, "ParseInNotInSet: Syntax Error: ", kMsgError);
    return true;
}

// LEN takes one field or one text, in any number of parentheses but without arithmetic. Each pair
// of parentheses re-enters this function, which judges the first token itself, so no start set is
// passed.
bool ParseLengthFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case IDENTIFIER:
        AddFieldRefNode(obj, head, IDENTIFIER);
        GetSelectItemToken(obj);
        return true;
    case LPAREN:
        return ParseParenthesised(obj, head, GetSelectItemToken, ParseLengthFactor, "ParseLengthFactor: Missing ')' ");
    case STRING:
        AddStringNode(obj, head, Text(obj));
        GetSelectItemToken(obj);
        return true;
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER: {
        POSTFIXLINK *node = AddFieldRefNode(obj, head, Token(obj));
        GetSelectItemToken(obj);
        return ParseHostSuffix(obj, node, GetSelectItemToken);
    }
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

// Appends two links to the argument list: the field first, then its format as a text constant. The
// ')' behind the format is left for FunctionFactor to check.
bool ParseDateToCharArgs(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case IDENTIFIER:
        AddFieldRefNode(obj, head, IDENTIFIER);
        GetSelectItemToken(obj);
        break;
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER: {
        POSTFIXLINK *node = AddFieldRefNode(obj, head, Token(obj));
        GetSelectItemToken(obj);
        if (!ParseHostSuffix(obj, node, GetSelectItemToken))
            return false;
        break;
    }
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
    if (Token(obj) != COMMA)
        return Fail(obj, "Parse DateToChar: Missing ',' ");
    GetSelectItemToken(obj);
    if (Token(obj) != STRING)
        return Fail(obj, "Parse DateToChar: Missing date format ");
    AddStringNode(obj, head, Text(obj));
    GetSelectItemToken(obj);
    return true;
}

// Takes an unqualified field or a text constant; qualified names are refused here, unlike in
// ParseDateToCharArgs.
bool ParseCharToDateArgs(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    if (Token(obj) == IDENTIFIER)
        AddFieldRefNode(obj, head, IDENTIFIER);
    else if (Token(obj) == STRING)
        AddStringNode(obj, head, Text(obj));
    else
        return FailAt(obj, "Factor: Invalid Expression: ");
    GetSelectItemToken(obj);
    return true;
}

// Accepts a star, bare or in parentheses, and refuses a field name.
bool ParseCountArgument(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case LPAREN:
        return ParseParenthesised(obj, head, GetSelectItemToken, ParseCountArgument, "ParseLengthFactor: Missing ')' ");
    case STAR:
        if (AddTokenNode(obj, head, STAR) == nullptr)
            return false;
        GetSelectItemToken(obj);
        return true;
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

bool ScalarFunctionFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    switch (Token(obj)) {
    case LEN:
        return FunctionFactor(obj, head, ParseLengthFactor);
    case DATETOCHAR:
        return FunctionFactor(obj, head, ParseDateToCharArgs);
    case CHARTODATE:
        return FunctionFactor(obj, head, ParseCharToDateArgs);
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

bool ArgumentExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return Sum(obj, head, kArgumentArithmetic);
}

// Lets a caller use the same sum rules, including the leading sign, with its own reader and
// operands. The grammar object is a temporary that lives until Sum returns, and Sum does not keep
// it.
bool ParseSumExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                        bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    return Sum(obj, head, ArithmeticGrammar{reader, factor});
}

bool ParseProductExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                            bool (*factor)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    return Product(obj, head, ArithmeticGrammar{reader, factor});
}

bool ParseFunctionFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head, bool (*arguments)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    return FunctionFactor(obj, head, arguments);
}

// Works by a loop, so a long chain costs no nesting: a AND b AND c becomes a b AND c AND. A token
// other than op ends the chain successfully and stays current for the level above.
bool ParseLogicalChain(VELQUOR_OBJECT *obj, POSTFIXLINK **head, TOKENCODE op, TOKENCODE (*reader)(VELQUOR_OBJECT *),
                       bool (*operand)(VELQUOR_OBJECT *, POSTFIXLINK **))
{
    if (!operand(obj, head))
        return false;
    while (Token(obj) == op) {
        reader(obj);
        // A text directly after AND or OR is refused, so a = 1 AND 'x' = b must be written with
        // the field first.
        if (Token(obj) == STRING)
            return Fail(obj, "WhereStatement: String constant unexpected");
        if (!operand(obj, head) || !Append(obj, head, op))
            return false;
    }
    return true;
}
