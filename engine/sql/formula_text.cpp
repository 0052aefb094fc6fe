// The text of a compiled formula: the postfix link is read back into a tree
// and written in infix form, with parentheses only where an operand binds
// looser than its place needs.
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "core/statement.h"
#include "sql/formula.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"

namespace {

// Binding levels, loosest first; an operand is put in parentheses when its
// level is below the one its place asks for.
constexpr int kLevelOr = 1;
constexpr int kLevelAnd = 2;
constexpr int kLevelRelation = 3;
constexpr int kLevelSum = 4;
constexpr int kLevelProduct = 5;
// The levels must stay consecutive: Write asks for own + 1 on the right of an operator, and for a
// product that has to be this level.
constexpr int kLevelFactor = 6;

// Relies on the sixteen codes of each group being numbered without gaps.
bool IsPartialCompare(int64_t k)
{
    return (k >= PARTIALEQUAL_0 && k <= PARTIALEQUAL_15) || (k >= NOT_PARTIALEQUAL_0 && k <= NOT_PARTIALEQUAL_15);
}

// The infix text of a two-operand operator, NULL for other kinds.
const char *BinaryText(int64_t kind)
{
    switch (kind) {
    case OR: return "OR";
    case AND: return "AND";
    case EQ: return "=";
    case NOTEQUAL: return "<>";
    case LESSTHAN: return "<";
    case GREATERTHAN: return ">";
    case LESSTHANEQUAL: return "<=";
    case GREATERTHANEQUAL: return ">=";
    case LIKE: return "LIKE";
    case NOTLIKE: return "NOT LIKE";
    case IN: return "IN";
    case NOTIN: return "NOT IN";
    case WITHIN: return "WITHIN";
    case NOTWITHIN: return "NOT WITHIN";
    case BETWEEN: return "BETWEEN";
    case NOTBETWEEN: return "NOT BETWEEN";
    case PLUS: return "+";
    case MINUS: return "-";
    case STAR: return "*";
    case SLASH: return "/";
    case DIV: return "DIV";
    case MOD: return "%";  // every reader knows '%'; the word MOD not every one
    // The empty text is not NULL on purpose: it tells Expression that the operator can be written,
    // while Write builds the "=[n]" form itself.
    default: return IsPartialCompare(kind) ? "" : nullptr;
    }
}

int BinaryLevel(int64_t kind)
{
    switch (kind) {
    case OR: return kLevelOr;
    case AND: return kLevelAnd;
    case PLUS:
    case MINUS: return kLevelSum;
    case STAR:
    case SLASH:
    case DIV:
    case MOD: return kLevelProduct;
    // Takes in the comparisons, LIKE, the set operators and the partial compares. Kinds without a
    // text form do not get here, as Expression has refused them before Write runs.
    default: return kLevelRelation;
    }
}

// These take a single operand from the stack; NOTNULL belongs here although its text is written
// behind the operand.
bool IsUnary(int64_t kind)
{
    return kind == NOT || kind == _U_M_ || kind == NOTNULL;
}

bool IsLeaf(int64_t kind)
{
    switch (kind) {
    case IDENTIFIER:
    case RECNO:
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER:
    case IDENTIFIER_DOT_RECORDNUMBER:
    case STRING_DOT_RECORDNUMBER:
    case NUMBER:
    case STRING:
    case NUMBER_STRING:
    case NULL_:
    case LEN:
    case DATETOCHAR:
    case CHARTODATE:
        return true;
    default:
        // A set node takes nothing from the stack: its values hang on the node itself, as do the
        // arguments of the functions above.
        return IsSetNodeKind(kind);
    }
}

// Doubles each quote inside the text, so it's becomes 'it''s'; NULL gives ''.
std::string Quoted(const char *text)
{
    std::string out = "'";
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\'')
            out += '\'';
        out += *p;
    }
    return out + "'";
}

// Expression rebuilds the tree from the postfix order, Write walks it and adds the parentheses,
// and SetList goes back to Expression for each value of a set.
class FormulaWriter {
public:
    explicit FormulaWriter(VELQUOR_OBJECT *obj) : obj_(obj) {}

    // The nodes from first up to (not including) end as one expression.
    bool Expression(const POSTFIXLINK *first, const POSTFIXLINK *end, int level, std::string *out)
    {
        // items keeps the nodes in link order and stack the indexes of subtrees still without a
        // parent. For price, qty, STAR the third item gets left 0 and right 1, and only index 2
        // remains on the stack.
        std::vector<Item> items;
        std::vector<int> stack;
        for (const POSTFIXLINK *n = first; n != end; n = n->next) {
            // The chain ended before the expected end node. With a NULL end the loop condition
            // stops first.
            if (n == nullptr)
                return false;
            Item item{n, -1, -1};
            if (IsUnary(n->kind)) {
                if (stack.empty())
                    return false;
                item.left = stack.back();
                stack.pop_back();
            } else if (!IsLeaf(n->kind)) {
                if (BinaryText(n->kind) == nullptr || stack.size() < 2)
                    return false;  // no text form (sub-select, MATCH, aggregate, ...)
                // The right operand was pushed last, so it comes off first; swapping the two would
                // turn a - b into b - a.
                item.right = stack.back();
                stack.pop_back();
                item.left = stack.back();
                stack.pop_back();
            }
            items.push_back(item);
            stack.push_back(static_cast<int>(items.size()) - 1);
        }
        // An empty range leaves nothing on the stack, and operands without an operator leave
        // several entries; neither is one expression.
        if (stack.size() != 1)
            return false;
        // A nested expression (a set element) has a tree of its own.
        items_.swap(items);
        bool ok = Write(stack.back(), level, out);
        // Puts the outer tree back even when writing failed, because the outer Write still uses
        // its indexes.
        items_.swap(items);
        return ok;
    }

private:
    struct Item {
        const POSTFIXLINK *node;
        int left;
        int right;
    };

    static int LevelOf(const POSTFIXLINK *n)
    {
        // A sign may open a sum but not stand inside a product, so it ranks with the sums: -a + b
        // stays bare, while (-a) * b gets parentheses.
        if (n->kind == _U_M_)
            return kLevelSum;
        if (n->kind == NOTNULL)
            return kLevelRelation;
        if (IsLeaf(n->kind) || n->kind == NOT)
            return kLevelFactor;
        return BinaryLevel(n->kind);
    }

    bool Write(int index, int level, std::string *out)
    {
        const Item item = items_[static_cast<size_t>(index)];
        const POSTFIXLINK *n = item.node;
        if (LevelOf(n) < level) {
            *out += '(';
            // The same node is written again at the loosest level, which no node ranks below, so
            // the recursion adds one pair of parentheses and ends.
            if (!Write(index, kLevelOr, out))
                return false;
            *out += ')';
            return true;
        }
        if (IsLeaf(n->kind))
            return Leaf(n, out);
        switch (n->kind) {
        case NOT:
            *out += "NOT ";
            return Write(item.left, kLevelFactor, out);
        case _U_M_:
            *out += '-';
            // The operand may be a whole product, since a leading sign covers the term behind it;
            // a sum gets parentheses, as in -(a + b).
            return Write(item.left, kLevelProduct, out);
        case NOTNULL:
            if (!Write(item.left, kLevelRelation, out))
                return false;
            *out += " IS NOT NULL";
            return true;
        default:
            break;
        }
        int own = BinaryLevel(n->kind);
        if (!Write(item.left, own, out))
            return false;
        *out += ' ';
        if (IsPartialCompare(n->kind)) {
            // Holds only while the negated codes are numbered above the plain ones.
            bool negated = n->kind >= NOT_PARTIALEQUAL_0;
            *out += negated ? "!=[" : "=[";
            *out += std::to_string(GetPartialEqualLength(obj_, static_cast<int32_t>(n->kind)));
            *out += ']';
        } else {
            *out += BinaryText(n->kind);
        }
        *out += ' ';
        const POSTFIXLINK *right = items_[static_cast<size_t>(item.right)].node;
        // Must come before the general case: Leaf refuses a set node, which has a text only behind
        // its operator.
        if (IsSetNodeKind(right->kind))
            return SetList(right, out);
        // One level tighter than on the left, because operators of the same level group from the
        // left: (a - b) - c is written a - b - c, but a - (b - c) keeps its parentheses.
        return Write(item.right, own + 1, out);
    }

    // The value list of a set operator: (a, b) for IN and ALL, (a .. b) for
    // WITHIN, a AND b for BETWEEN.
    bool SetList(const POSTFIXLINK *set, std::string *out)
    {
        bool between = set->kind == BETWEENSET || set->kind == NOTBETWEENSET;
        bool within = set->kind == WITHINSET || set->kind == NOTWITHINSET;
        if (set->kind == ALL)
            *out += "ALL ";
        if (!between)
            *out += '(';
        const char *separator = between ? " AND " : within ? " .. " : ", ";
        // nextElement leads from value to value, while next links the nodes inside one value; each
        // value's chain ends in NULL.
        for (const POSTFIXLINK *e = set->setList; e != nullptr; e = e->nextElement) {
            if (e != set->setList)
                *out += separator;
            // A BETWEEN bound that contains AND or OR needs parentheses, or its AND would be read
            // as the separator. Inside a parenthesised list any expression can stand bare.
            if (!Expression(e, nullptr, between ? kLevelRelation : kLevelOr, out))
                return false;
        }
        if (!between)
            *out += ')';
        return true;
    }

    bool Leaf(const POSTFIXLINK *n, std::string *out)
    {
        switch (n->kind) {
        case IDENTIFIER:
            *out += n->fieldName;
            return true;
        case RECNO:
            *out += "rowid";
            return true;
        case IDENTIFIER_DOT_IDENTIFIER:
        case IDENTIFIER_DOT_RECORDNUMBER:
        case STRING_DOT_IDENTIFIER:
        case STRING_DOT_RECORDNUMBER: {
            bool quoted = n->kind == STRING_DOT_IDENTIFIER || n->kind == STRING_DOT_RECORDNUMBER;
            *out += quoted ? Quoted(n->qualifier) : std::string(n->qualifier);
            *out += '.';
            *out += n->fieldName;
            if (n->remote)
                *out += std::string("@") + n->host;
            return true;
        }
        // The number's own text is used rather than its double, so no digit changes on the way.
        case NUMBER:
            *out += n->text != nullptr ? n->text : "0";
            return true;
        case STRING:
        case NUMBER_STRING:
            *out += Quoted(n->text);
            return true;
        case NULL_:
            *out += "NULL";
            return true;
        case LEN:
        case DATETOCHAR:
        case CHARTODATE: {
            *out += TokenName(static_cast<int32_t>(n->kind));
            *out += '(';
            for (const POSTFIXLINK *a = n->args; a != nullptr; a = a->next) {
                if (a != n->args)
                    *out += ", ";
                // Only single operands can be written as arguments. For LEN(a + b) the chain holds
                // a PLUS node, which is no leaf, and the whole text is refused.
                if (!IsLeaf(a->kind) || !Leaf(a, out))
                    return false;
            }
            *out += ')';
            return true;
        }
        default:
            return false;  // a set node stands only behind its operator
        }
    }

    VELQUOR_OBJECT *obj_;
    std::vector<Item> items_;
};

}  // namespace

// The target's reference and ASSIGN only frame the expression and are not written: total, price,
// qty, STAR, ASSIGN gives "=price * qty".
bool MakeFormulaText(VELQUOR_OBJECT *obj, POSTFIXLINK *link, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    // Emptied first, so that each refusal below leaves an empty text.
    buffer[0] = '\0';
    // A compiled formula: the target's reference, the expression, ASSIGN.
    if (obj == nullptr || link == nullptr || link->kind != IDENTIFIER || link->next == nullptr)
        return false;
    const POSTFIXLINK *last = link->next;
    while (last->next != nullptr)
        last = last->next;
    // The second test catches a link in which ASSIGN directly follows the target, with no
    // expression between them.
    if (last->kind != ASSIGN || last == link->next)
        return false;
    std::string text = "=";
    FormulaWriter writer(obj);
    // The text is built in a string of its own and copied only when complete. A length equal to
    // size is refused too, since the terminator needs a byte: 9 characters need a buffer of 10.
    if (!writer.Expression(link->next, last, kLevelOr, &text) || text.size() >= size)
        return false;
    CopyText(buffer, size, text.c_str());
    return true;
}
