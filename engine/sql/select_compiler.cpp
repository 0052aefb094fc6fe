/*
 * Turns the tokens of one select item into a postfix link by recursive descent. Expression calls
 * SelectItemTerm, which calls SelectItemFactor, which comes back to Expression for a parenthesis;
 * operands are appended as they are read and an operator after both of its operands. The routines
 * share the lexer state in obj->locals: each is entered with its first token current and, on
 * success, leaves the token after its text current. A sub-select is parsed and run during
 * compilation through the query hooks, and its values enter the link as constants.
 */
#include "sql/select_compiler.h"

#include <cstring>
#include <initializer_list>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/query_hooks.h"
#include "sql/select_item.h"
#include "sql/select_token.h"
#include "sql/tokens.h"
#include "sql/where_compiler.h"

namespace {

// The "Factor: ..." messages that carry the token text are built in a buffer
// of this size: the text is cut so that the message keeps to it.
constexpr size_t kFactorMessageSize = 300;

TOKENCODE Token(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token;
}

TOKENCODE Next(VELQUOR_OBJECT *obj)
{
    return GetSelectItemToken(obj);
}

// True when the current token is one of the codes or belongs to the set; a null set leaves the
// codes alone to decide.
bool In(VELQUOR_OBJECT *obj, std::initializer_list<TOKENCODE> codes, const TOKENCODE *set = nullptr)
{
    for (TOKENCODE c : codes)
        if (Token(obj) == c)
            return true;
    return set != nullptr && IsTokenInSet(obj, set) != 0;
}

int Fail(VELQUOR_OBJECT *obj, const char *text, int type = kMsgInfo)
{
    ReportMessage(obj, nullptr, text, kTitleSql, type);
    return 0;
}

// The message followed by the current token's text, cut to the buffer.
int FailAt(VELQUOR_OBJECT *obj, const char *text)
{
    char message[kFactorMessageSize];
    CopyText(message, sizeof message, text);
    AppendText(message, sizeof message, obj->locals.TokenText);
    return Fail(obj, message);
}

// Without a DmlToken hook the statement is unknown and counts as no UPDATE, so column functions
// and star forms are then let through.
bool IsUpdateValue(QUERYRESULT *query)
{
    const QueryHooks &hooks = CurrentQueryHooks();
    return hooks.DmlToken != nullptr && hooks.DmlToken(query) == UPDATE;
}

// What may follow an operand, a text constant and a star.
int OperandFollows(VELQUOR_OBJECT *obj)
{
    // IDENTIFIER is accepted because AS and FROM reach this parser as plain identifiers; the
    // caller tells them apart from an alias.
    if (In(obj, {IDENTIFIER, COMMA, LBRACKET, RPAREN, SEMICOLON}, InfixOperatorSet))
        return 1;
    return FailAt(obj, "Factor: Syntax Error: ");
}

int StringFollows(VELQUOR_OBJECT *obj)
{
    if (In(obj, {COMMA, RPAREN, LBRACKET, SEMICOLON}, SelectItemStartSet))
        return 1;
    return FailAt(obj, "Factor: Syntax Error: ");
}

// No operator may follow a star, so "* + 1" is refused here, before SelectItemTerm or Expression
// can see the plus.
int StarFollows(VELQUOR_OBJECT *obj)
{
    if (In(obj, {IDENTIFIER, COMMA, RPAREN}))
        return 1;
    return FailAt(obj, "Factor: Syntax Error: ");
}

// Adds the terms of a sum from left to right. A leading minus is appended after the whole first
// term: "-a * b + c" becomes a, b, *, unary minus, c, +. A leading plus is read past and leaves no
// node.
int Expression(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item)
{
    TOKENCODE sign = Token(obj);
    if (sign == PLUS || sign == MINUS)
        Next(obj);
    if (!SelectItemTerm(obj, query, head, item))
        return 0;
    if (sign == MINUS && AddUnaryMinusNode(obj, head) == nullptr)
        return 0;
    while (Token(obj) == PLUS || Token(obj) == MINUS) {
        TOKENCODE op = Token(obj);
        Next(obj);
        // A text constant on the right of an operator is refused before it gets a node. One on the
        // left is not tested here; the evaluator answers it with a type mismatch.
        if (Token(obj) == STRING)
            return Fail(obj, "SimpleExpression: String constant unexpected");
        if (!SelectItemTerm(obj, query, head, item) || AddTokenNode(obj, head, op) == nullptr)
            return 0;
    }
    return 1;
}

// The ')' that closes a function's arguments, read past.
int CloseArguments(VELQUOR_OBJECT *obj, POSTFIXLINK *function)
{
    // The parent is set on the first argument node alone. The evaluators start from that node and
    // find the function to store their result in through it, so the link must be in place before
    // the item is evaluated.
    if (function->args != nullptr)
        function->args->parent = function;
    if (Token(obj) != RPAREN)
        return Fail(obj, "Factor: Missing ')' ");
    Next(obj);
    return 1;
}

// AVG, SUM, MIN, MAX and COUNT: the function node, its argument, the ')'.
int ColumnFunction(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head)
{
    if (IsUpdateValue(query))
        return Fail(obj, "Factor: Column functions are not allowed.");
    const QueryHooks &hooks = CurrentQueryHooks();
    if (hooks.MarkAggregateQuery != nullptr)
        hooks.MarkAggregateQuery(query);
    // The kind is saved before the next token is read, since it decides below how the argument is
    // parsed. The argument goes into the function node's own args link and not into the item's
    // link, so the item's evaluator meets the function as a single operand.
    TOKENCODE kind = Token(obj);
    POSTFIXLINK *node = AddFunctionNode(obj, head, kind);
    if (node == nullptr)
        return 0;
    Next(obj);
    bool parsed = kind == COUNT ? ParseCountArgument(obj, &node->args) : ArgumentExpression(obj, &node->args);
    if (!parsed)
        return 0;
    return CloseArguments(obj, node);
}

// The word select: a field of that name when a comma, AS or FROM follows it,
// else a sub-select. The lexer is put back behind the word either way.
int SelectWord(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item)
{
    LEXLOCALS &lx = obj->locals;
    // Reading ahead overwrites TokenText, so the word is kept here to be put back as the field
    // name.
    char word[kLinkNameSize];
    CopyText(word, sizeof word, lx.TokenText);
    TokenMark before = MarkToken(obj);
    // Moving the mark back by the length of the word makes the reread take in the word itself
    // again, not just what follows it.
    before.pos -= std::strlen(lx.TokenText);
    Next(obj);
    // "select, a" and "select from t" name a field called select, while "select max(n) from t" is
    // a sub-select. Whatever else follows the word, an operator included, also leads to the
    // sub-select.
    bool field = Token(obj) == COMMA || QRV_StrICmp(lx.TokenText, "as") == 0 ||
                 QRV_StrICmp(lx.TokenText, "from") == 0;
    RereadFromMark(obj, before);
    // Both ways on from here expect the word as the current token: the field reference is built
    // from it, and ExecSubSelectItem begins by reading past it.
    lx.Token = IDENTIFIER;
    CopyText(lx.NamePart1, sizeof lx.NamePart1, word);
    if (!field)
        return ExecSubSelectItem(obj, query, head, item);
    if (AddFieldRefNode(obj, head, IDENTIFIER) == nullptr)
        return 0;
    Next(obj);
    return OperandFollows(obj);
}

bool IsNumberLetter(char letter)
{
    // strchr would find the terminating zero of the list, so an unset letter is excluded first.
    // The number and text lists share no letter, so the order in which they are tried does not
    // matter.
    return letter != '\0' && std::strchr("DFGNQdfgn", letter) != nullptr;
}

bool IsTextLetter(char letter)
{
    return letter != '\0' && std::strchr("CERSVWYZcsvLTlt", letter) != nullptr;
}

// Releases the query of a sub-select item, after reporting the refusal
// (empty title) when there is one; 0.
int ReleaseSubSelect(VELQUOR_OBJECT *obj, QUERYRESULT **sub, const char *text)
{
    // The message goes out before the query is released. A null text means that the failure was
    // already reported, or that there was none, as on the successful way out of ExecSubSelectItem,
    // which ignores the 0.
    if (text != nullptr)
        ReportMessage(obj, nullptr, text, "", kMsgInfo);
    const QueryHooks &hooks = CurrentQueryHooks();
    if (hooks.FreeQuery != nullptr)
        hooks.FreeQuery(obj, sub);
    return 0;
}

}  // namespace

int SelectItemExpression(VELQUOR_OBJECT *obj, QUERYRESULT *query, SELECTITEM *item)
{
    if (obj == nullptr || item == nullptr)
        return 0;
    if (!Expression(obj, query, &item->Link, item))
        return 0;
    // The evaluator receives just the link and finds the item to write its result to through this
    // first node. It is set after parsing, when the first node is known.
    if (item->Link != nullptr)
        item->Link->selectItem = item;
    return 1;
}

// Multiplicative operators bind from left to right: "a / b * c" becomes a, b, /, c, *, so the
// division is done first.
int SelectItemTerm(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item)
{
    if (!SelectItemFactor(obj, query, head, item))
        return 0;
    while (In(obj, {STAR, SLASH, DIV, MOD})) {
        TOKENCODE op = Token(obj);
        Next(obj);
        if (Token(obj) == STRING)
            return Fail(obj, "Term: String constant unexpected");
        if (!SelectItemFactor(obj, query, head, item) || AddTokenNode(obj, head, op) == nullptr)
            return 0;
    }
    return 1;
}

int SelectItemFactor(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item)
{
    LEXLOCALS &lx = obj->locals;
    switch (Token(obj)) {
    case IDENTIFIER:
        // The word select can arrive as an identifier or as the SELECT token. Only the identifier
        // may turn out to be a field name, so it alone goes through the read-ahead in SelectWord.
        if (QRV_StrICmp(lx.TokenText, "select") == 0)
            return SelectWord(obj, query, head, item);
        if (AddFieldRefNode(obj, head, IDENTIFIER) == nullptr)
            return 0;
        Next(obj);
        return OperandFollows(obj);
    case NUMBER:
        if (AddNumberNode(obj, head, lx.TokenText) == nullptr)
            return 0;
        Next(obj);
        return OperandFollows(obj);
    case SELECT:
        return ExecSubSelectItem(obj, query, head, item);
    // Parentheses leave no node, since the order of the link carries the grouping: "(a + b) * 2"
    // becomes a, b, +, 2, *. The nesting object lives until this block is left and so spans the
    // recursion into Expression. After the ')' no follower is tested, and the operator loops of
    // the callers look at the next token.
    case LPAREN: {
        Next(obj);
        if (!In(obj, {}, SelectItemStartSet))
            return FailAt(obj, "Factor: Syntax Error: ");
        ExpressionNesting nesting(obj);
        if (!nesting.ok() || !Expression(obj, query, head, item))
            return 0;
        if (Token(obj) != RPAREN)
            return Fail(obj, "Factor: Missing ')' ");
        Next(obj);
        return 1;
    }
    // A star in operand position stands for columns and gets a star field node. The multiplication
    // sign is taken by the loop in SelectItemTerm before it can get here.
    case STAR: {
        if (IsUpdateValue(query))
            return Fail(obj, "Factor: Invalid Syntax");
        POSTFIXLINK *node = AddStarFieldNode(obj, head);
        if (node == nullptr)
            return 0;
        Next(obj);
        if (!ParseHostSuffix(obj, node, GetSelectItemToken))
            return 0;
        return StarFollows(obj);
    }
    case STRING:
        if (AddStringNode(obj, head, lx.TokenText) == nullptr)
            return 0;
        Next(obj);
        return StringFollows(obj);
    case AVG:
    case SUM:
    case MIN:
    case MAX:
    case COUNT:
        return ColumnFunction(obj, query, head);
    case LEN:
    case DATETOCHAR:
    case CHARTODATE:
        return ScalarFunctionFactor(obj, head) ? 1 : 0;
    case IDENTIFIER_DOT_STAR:
    case STRING_DOT_STAR:
        if (IsUpdateValue(query))
            return Fail(obj, "Factor: Invalid Syntax");
        [[fallthrough]];
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER: {
        // The node takes its kind from the current token, so it must be added before the next
        // token is read. The host suffix is then read with this parser's own token reader.
        POSTFIXLINK *node = AddFieldRefNode(obj, head, Token(obj));
        if (node == nullptr)
            return 0;
        Next(obj);
        if (!ParseHostSuffix(obj, node, GetSelectItemToken))
            return 0;
        return OperandFollows(obj);
    }
    case NULL_:
        if (AddNullNode(obj, head) == nullptr)
            return 0;
        Next(obj);
        return OperandFollows(obj);
    case USERFUNC:
        return Fail(obj, "User defined functions are not allowed in this version.", kMsgError);
    case RECNO:
        if (AddFieldRefNode(obj, head, RECNO) == nullptr)
            return 0;
        Next(obj);
        return 1;
    case IDENTIFIER_DOT_RECORDNUMBER:
    case STRING_DOT_RECORDNUMBER: {
        POSTFIXLINK *node = AddFieldRefNode(obj, head, Token(obj));
        if (node == nullptr)
            return 0;
        Next(obj);
        return ParseHostSuffix(obj, node, GetSelectItemToken) ? 1 : 0;
    }
    case IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER:
    case IDENTIFIER_DOT_IDENTIFIER_DOT_STAR:
    case IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER:
    case IDENTIFIER_DOT_STRING_DOT_IDENTIFIER:
    case IDENTIFIER_DOT_STRING_DOT_STAR:
    case IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER:
        // Left current: the select-list parser refuses it where it expects a
        // comma or FROM.
        return 1;
    default:
        return FailAt(obj, "Factor: Invalid Expression: ");
    }
}

// The ')' behind the sub-select is not read here: the parenthesis case of SelectItemFactor called
// for the operand and expects that token to be current on return.
int ExecSubSelectItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK **head, SELECTITEM *item)
{
    Next(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr))
        return 0;
    const QueryHooks &hooks = CurrentQueryHooks();
    // The sub-select is made, prepared and run as the sub-select of a
    // condition is, but at once and once only: its values become constants.
    QUERYRESULT *sub = hooks.NewSubQuery != nullptr ? hooks.NewSubQuery(obj, nullptr) : nullptr;
    if (sub == nullptr)
        return 0;
    int64_t rows = 0;
    // The failing call has reported already, so the query is released without a second message.
    if (!ParseSubSelect(obj, &sub) || !RunSubQuery(obj, query, &sub, kEvaluateMode, &rows))
        return ReleaseSubSelect(obj, &sub, nullptr);
    if (rows < 1)
        return ReleaseSubSelect(obj, &sub, "Select Item statement in the SELECT statement has returned 0 record.");
    // These hooks are needed to read the result, and without them the item fails after the query
    // has run.
    if (hooks.ItemCount == nullptr || hooks.ItemType == nullptr || hooks.ItemText == nullptr ||
        hooks.LoadRow == nullptr)
        return ReleaseSubSelect(obj, &sub, nullptr);
    if (hooks.ItemCount(sub) > 1)
        return ReleaseSubSelect(obj, &sub,
                               "Select Item statement in the SELECT statement has returned more than 1 field.");
    // One constant is appended for each row, so three rows give three nodes. The type letter is
    // asked again after each load, because it belongs to the loaded row.
    for (int64_t row = 1; row <= rows && hooks.LoadRow(sub, row); ++row) {
        char letter = hooks.ItemType(sub, 1);
        const char *text = hooks.ItemText(sub, 1);
        POSTFIXLINK *node;
        if (IsNumberLetter(letter))
            node = AddNumberNode(obj, head, text);
        else if (IsTextLetter(letter))
            node = AddStringNode(obj, head, text);
        else
            return ReleaseSubSelect(obj, &sub,
                                   "Select Item statement in the SELECT statement has returned invalid data type");
        if (node == nullptr)
            return ReleaseSubSelect(obj, &sub, nullptr);
    }
    ReleaseSubSelect(obj, &sub, nullptr);
    return 1;
}
