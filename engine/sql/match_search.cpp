/*
 * Compiles and runs the substring search behind MATCH conditions. ParseMatchExpression builds a
 * link with the pattern's node first and the text's node behind it, and the first node's parent is
 * the MATCH node; EvalMatchExpression depends on that shape to find its operands and the place for
 * its result. The shift tables hang on the MATCH node and are rebuilt only when the pattern
 * changes. MatchText and BoyerMooreSearch run the same search on plain strings, without a node and
 * with tables built anew on each call.
 */
#include "sql/match_search.h"

#include <cstddef>
#include <cstring>

#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/select_token.h"
#include "sql/where_compiler.h"
#include "store/table_object.h"

// The search tables of one MATCH node, one heap block: this header, then the
// good-suffix and work tables and a copy of the pattern they were built for.
struct MatchTables {
    int64_t capacity;  // the longest pattern the block holds
    int64_t length;    // the pattern built for; -1 before the first
    int32_t delta1[256];

    // The parts are found by arithmetic from capacity, not from length, so they stay in place when
    // a shorter pattern is built into the same block.
    int32_t *Delta2() { return reinterpret_cast<int32_t *>(this + 1); }
    int32_t *Work() { return Delta2() + capacity; }
    char *Pattern() { return reinterpret_cast<char *>(Work() + capacity); }
};
// Delta2 begins right behind the header, so the header's size must leave it aligned.
static_assert(sizeof(MatchTables) % alignof(int32_t) == 0);

namespace {

size_t TablesSize(int64_t capacity)
{
    // For capacity 64 this is the header, 2 * 64 * 4 = 512 bytes of tables and 65 bytes for the
    // pattern.
    return sizeof(MatchTables) + 2 * static_cast<size_t>(capacity) * sizeof(int32_t) +
           static_cast<size_t>(capacity) + 1;
}

MatchTables *NewTables(VELQUOR_OBJECT *obj, int64_t capacity)
{
    auto *t = static_cast<MatchTables *>(QRV_ObjectMalloc(obj, 0, TablesSize(capacity)));
    if (t != nullptr) {
        t->capacity = capacity;
        // No pattern has this length, so TablesFor cannot take the unfilled block for a finished
        // one.
        t->length = -1;
    }
    return t;
}

// Knuth's good-suffix shifts through the suffix lengths of the pattern (the
// work table): delta2[i] is how far the pattern may move when its byte i
// mismatched after the bytes behind it matched.
void BuildGoodSuffix(const unsigned char *x, int64_t m, int32_t *delta2, int32_t *suff)
{
    // suff[i] is the length of the longest piece ending at i that also ends the pattern; "abab"
    // gives 0, 2, 0, 4. The pattern must have at least one byte, since the last entry is written
    // at once.
    suff[m - 1] = static_cast<int32_t>(m);
    int64_t f = m - 1;
    int64_t g = m - 1;
    for (int64_t i = m - 2; i >= 0; --i) {
        // The bytes from g + 1 to f are known to equal the pattern's end, so a value already found
        // there is reused without comparing again when it stays inside that stretch.
        if (i > g && suff[i + m - 1 - f] < i - g) {
            suff[i] = suff[i + m - 1 - f];
        } else {
            if (i < g)
                g = i;
            f = i;
            while (g >= 0 && x[g] == x[g + m - 1 - f])
                --g;
            suff[i] = static_cast<int32_t>(f - g);
        }
    }
    // The shifts are filled from the longest to the shortest: the whole length first, then the
    // beginnings of the pattern that are also its end, then the inner repeats. "abab" ends with 2,
    // 2, 4, 1.
    for (int64_t i = 0; i < m; ++i)
        delta2[i] = static_cast<int32_t>(m);
    int64_t j = 0;
    for (int64_t i = m - 1; i >= 0; --i)
        if (suff[i] == i + 1)
            for (; j < m - 1 - i; ++j)
                if (delta2[j] == m)
                    delta2[j] = static_cast<int32_t>(m - 1 - i);
    // i must rise: a later i means a smaller shift, which has to replace a larger one or the
    // search could jump over a match. For "abab" entry 3 is set to 3 and then to 1. The index is
    // not negative, as suff[i] is at most i + 1.
    for (int64_t i = 0; i <= m - 2; ++i)
        delta2[m - 1 - suff[i]] = static_cast<int32_t>(m - 1 - i);
}

void BuildTables(const char *pattern, int64_t n, int32_t *delta1, int32_t *delta2, int32_t *work)
{
    const auto *x = reinterpret_cast<const unsigned char *>(pattern);
    // A byte that does not occur allows a shift by the whole length; for "abab" the table holds 1
    // for 'a', 0 for 'b' and 4 for the rest.
    for (int c = 0; c < 256; ++c)
        delta1[c] = static_cast<int32_t>(n);
    for (int64_t i = 1; i <= n; ++i)
        delta1[x[i - 1]] = static_cast<int32_t>(n - i);  // the last occurrence wins
    // An empty pattern has no last entry to write; Search answers it without looking at the
    // tables.
    if (n > 0)
        BuildGoodSuffix(x, n, delta2, work);
}

int64_t Search(const char *pattern, int64_t n, const char *text, int64_t length, const int32_t *delta1,
               const int32_t *delta2)
{
    if (n == 0)
        return 0;
    const auto *x = reinterpret_cast<const unsigned char *>(pattern);
    const auto *y = reinterpret_cast<const unsigned char *>(text);
    int64_t j = 0;  // where the pattern starts in the text
    // The lengths are signed, so a text shorter than the pattern gives a negative bound and no
    // round.
    while (j <= length - n) {
        int64_t i = n - 1;
        while (i >= 0 && x[i] == y[i + j])
            --i;
        if (i < 0)
            return j;
        // The byte shift can be zero or negative when the byte occurs further right in the
        // pattern; delta2 is at least 1 and keeps the search moving. "abab" in "abcabab": at 0
        // both shifts are 1; at 1 the 'c' meets pattern byte 1, giving 4 - 2 = 2, and delta2[1] is
        // 2 as well; at 3 all bytes match.
        int64_t bad = delta1[y[i + j]] - (n - 1 - i);
        j += delta2[i] > bad ? delta2[i] : bad;
    }
    return -1;
}

// The node's tables for this pattern, built only when the pattern differs
// from the last one. NULL when memory is short.
MatchTables *TablesFor(POSTFIXLINK *node, const char *pattern, int64_t n)
{
    MatchTables *t = node->matchTables;
    // The lengths are compared first, so memcmp reads only pattern bytes that were really stored.
    if (t != nullptr && t->length == n && std::memcmp(t->Pattern(), pattern, static_cast<size_t>(n)) == 0)
        return t;
    if (t == nullptr || t->capacity < n) {
        if (t != nullptr)
            QRV_ObjectFree(node->owner, t);
        // Cleared before the new allocation: if that fails, the node must not keep a pointer to
        // the freed block.
        node->matchTables = nullptr;
        // At least 64 entries, so that field values of changing short lengths reuse one block.
        t = NewTables(node->owner, n < 64 ? 64 : n);
        if (t == nullptr)
            return nullptr;
        node->matchTables = t;
    }
    BuildTables(pattern, n, t->delta1, t->Delta2(), t->Work());
    std::memcpy(t->Pattern(), pattern, static_cast<size_t>(n));
    t->length = n;
    return t;
}

bool Fail(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgInfo);
    return false;
}

bool IsTextLetter(char type)
{
    // strchr also finds the terminator of its string, so a type of '\0' would pass as text without
    // the first test.
    return type != '\0' && std::strchr("CLSTVclstv", type) != nullptr;
}

// The text of one operand; NULL after a report.
const char *OperandText(VELQUOR_OBJECT *obj, POSTFIXLINK *node, FROMLISTENTRY *from, int mode, QUERYRESULT *query)
{
    // Constants need neither the FROM list nor a row.
    if (node->kind == STRING || node->kind == NUMBER_STRING)
        return node->text != nullptr ? node->text : "";
    bool column = node->kind == IDENTIFIER || node->kind == IDENTIFIER_DOT_IDENTIFIER ||
                  node->kind == STRING_DOT_IDENTIFIER;
    recordinfo *field = BoundColumnField(obj, node, from, mode, query);
    // A column that could not be bound ends here without a second message; other node kinds
    // without a field get the one below.
    if (column && field == nullptr)
        return nullptr;
    if (field == nullptr || !IsTextLetter(field->type)) {
        ReportMessage(obj, nullptr, "EvalMatchExpression: Argument must be a char/varchar/text data type.",
                      kTitleSql, kMsgError);
        return nullptr;
    }
    // As stored: padded to the field's width.
    return field->value != nullptr ? field->value : "";
}

}  // namespace

bool ParseMatchFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    LEXLOCALS &lx = obj->locals;
    switch (lx.Token) {
    case IDENTIFIER:
        // The node is added before the next read, while the identifier is still the current token.
        AddFieldRefNode(obj, head, IDENTIFIER);
        GetSelectItemToken(obj);
        return true;
    case STRING:
        AddStringNode(obj, head, lx.TokenText);
        GetSelectItemToken(obj);
        return true;
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER: {
        POSTFIXLINK *node = AddFieldRefNode(obj, head, lx.Token);
        GetSelectItemToken(obj);
        return ParseHostSuffix(obj, node, GetSelectItemToken);
    }
    case LPAREN:
        // Passes this function on as the parser of the inside, so parentheses may be nested.
        return ParseParenthesised(obj, head, GetSelectItemToken, ParseMatchFactor, "ParseMatchFactor: Missing ')' ");
    default:
        ReportJoined(obj, kTitleSql, kMsgInfo, {"ParseMatchFactor: Invalid Expression: ", lx.TokenText});
        return false;
    }
}

bool ParseMatchExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **args, POSTFIXLINK *matchNode)
{
    LEXLOCALS &lx = obj->locals;
    if (GetSelectItemToken(obj) != LPAREN)
        return Fail(obj, "Missing '(' in match expression");
    GetWhereToken(obj);
    if (!ParseMatchFactor(obj, args))
        return false;
    // Set while the pattern's node is the only one, args being empty at the start;
    // EvalMatchExpression reaches the MATCH node through this pointer.
    if (*args != nullptr)
        (*args)->parent = matchNode;
    if (lx.Token != RPAREN)
        return Fail(obj, "Missing ')' in match expression");
    GetWhereToken(obj);
    // NOT IN must arrive as the single code NOTIN, since one token is read here.
    if (lx.Token != IN && lx.Token != NOTIN)
        return Fail(obj, "Missing keyword 'IN' in match expression");
    if (lx.Token == NOTIN)
        matchNode->kind = NOT_MATCH;
    if (GetWhereToken(obj) != LPAREN)
        return Fail(obj, "Missing '(' in match expression");
    GetSelectItemToken(obj);
    if (!ParseMatchFactor(obj, args))
        return false;
    if (lx.Token != RPAREN)
        return Fail(obj, "Missing ')' in match expression");
    GetWhereToken(obj);
    return true;
}

int EvalMatchExpression(VELQUOR_OBJECT *obj, POSTFIXLINK *first, FROMLISTENTRY *from, int mode, int64_t kind,
                        QUERYRESULT *query)
{
    // An incomplete link fails without a message of its own.
    if (first == nullptr || first->next == nullptr || first->parent == nullptr)
        return 255;
    const char *pattern = OperandText(obj, first, from, mode, query);
    if (pattern == nullptr)
        return 255;
    const char *text = OperandText(obj, first->next, from, mode, query);
    if (text == nullptr)
        return 255;
    // Outside mode 0 the work ends once both operands are resolved and their types tested; their
    // contents are not searched.
    if (mode != 0)
        return 1;

    POSTFIXLINK *match = first->parent;
    int64_t n = static_cast<int64_t>(std::strlen(pattern));
    if (n > kMatchTableSize) {
        ReportMessage(obj, nullptr, "EvalMatchExpression: Pattern longer than 65356 characters.", kTitleSql,
                      kMsgError);
        return 255;
    }
    MatchTables *tables = TablesFor(match, pattern, n);
    if (tables == nullptr)
        return 255;
    bool found = Search(pattern, n, text, static_cast<int64_t>(std::strlen(text)), tables->delta1,
                        tables->Delta2()) >= 0;
    // The inversion follows the caller's kind argument, not the node's own kind.
    if (kind == NOT_MATCH)
        found = !found;
    match->value = found ? 1.0 : 0.0;
    return 1;
}

int MatchText(VELQUOR_OBJECT *obj, const char *pattern, const char *text)
{
    if (pattern == nullptr || text == nullptr)
        return 0;
    int64_t n = static_cast<int64_t>(std::strlen(pattern));
    if (n > kMatchTableSize)
        return 0;
    // The block is sized for exactly this pattern and freed before returning. An empty pattern
    // gets empty tables and is found at 0, so the answer is 1.
    MatchTables *t = NewTables(obj, n);
    if (t == nullptr)
        return 0;
    int64_t at = BoyerMooreSearch(pattern, text, static_cast<int64_t>(std::strlen(text)), t->delta1, t->Delta2(),
                                  t->Work(), n);
    QRV_ObjectFree(obj, t);
    return at >= 0 ? 1 : 0;
}

int64_t BuildBoyerMooreTables(const char *pattern, int32_t *delta1, int32_t *delta2, int32_t *work,
                              int64_t tableSize)
{
    int64_t n = static_cast<int64_t>(std::strlen(pattern));
    // Tested before any table is written, because delta2 and work have just tableSize entries.
    if (n > tableSize)
        return -1;
    BuildTables(pattern, n, delta1, delta2, work);
    return n;
}

int64_t BoyerMooreSearch(const char *pattern, const char *text, int64_t textLength, int32_t *delta1,
                         int32_t *delta2, int32_t *work, int64_t tableSize)
{
    int64_t n = BuildBoyerMooreTables(pattern, delta1, delta2, work, tableSize);
    // -1 stands for a pattern that is too long as well as for one not found; callers who need the
    // difference must compare the length themselves.
    if (n < 0)
        return -1;
    return Search(pattern, n, text, textLength, delta1, delta2);
}
