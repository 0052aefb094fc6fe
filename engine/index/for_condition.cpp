/*
 * Compiles a FOR condition into a linked list of nodes in postfix order and runs that list on a
 * small stack. ParseFor drives ForParser, which shares the session's lexer, appends operands as
 * they are read and puts an operator behind its operands. EvalpostLink hands the list to
 * Evaluator, either to test operand types or to judge the record now in the field buffers, so that
 * record must be read first. MakeForString flattens a list into text and CreatePostfixLink
 * rebuilds one from such text, with the lexer state saved around it. Lists belong to the caller; a
 * failed parse or rebuild frees its own partial list.
 */
#include "index/for_condition.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/expr_support.h"
#include "sql/postfix_link.h"
#include "sql/lexer.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

// Parentheses nest by recursion; a text of nothing but '(' must not run the
// thread out of stack.
constexpr int kMaxNesting = 256;

// The sets are handed on as bare pointers without a length, so NOTOKEN must stay the last entry.
constexpr TOKENCODE kRelationalSet[] = {EQ, LESSTHAN, GREATERTHAN, NOTEQUAL, LESSTHANEQUAL,
                                        GREATERTHANEQUAL, NOTOKEN};
// What may come right after '(' or NOT. A sign, a string or a second NOT is refused there, so
// "(-a" is a syntax error.
constexpr TOKENCODE kOperandStartSet[] = {NUMBER, IDENTIFIER, LPAREN, NOTOKEN};

// ---------------------------------------------------------------------------
// Reports

void Report(VELQUOR_OBJECT *obj, const char *text, const char *title = kTitleStore,
            int type = kMsgError)
{
    // ParseFor gets here without a session when both of its arguments are null; the message is
    // then dropped.
    if (obj != nullptr)
        ReportMessage(obj, nullptr, text, title, type);
}

// Reports the concatenation of parts with the store's title.
void ReportParts(VELQUOR_OBJECT *obj, std::initializer_list<const char *> parts)
{
    ReportJoined(obj, kTitleStore, kMsgError, parts);
}

// ---------------------------------------------------------------------------
// Type letters

bool IsTextField(char t)
{
    // strchr also finds the terminating zero of its string, so without the first test an unset
    // type would pass as text.
    return t != '\0' && std::strchr("CELRVWYZclv", t) != nullptr;
}

// Fields and variables have letter sets of their own: 'D' is a number as a field type, but a
// variable of class 'D' stops the evaluation with a type error.
bool IsNumberField(char t)
{
    return t != '\0' && std::strchr("DFNQdfn", t) != nullptr;
}

bool IsTextVariable(char t)
{
    return t != '\0' && std::strchr("CSVcsv", t) != nullptr;
}

bool IsNumberVariable(char t)
{
    return t == 'N' || t == 'n';
}

// The letters of variables that MakeForString writes as text or as number.
bool IsWrittenAsText(char t)
{
    return t != '\0' && std::strchr("CERVWYZcv", t) != nullptr;
}

// Wider than IsNumberVariable: classes 'D' and 'Q' can be written as numbers although the
// evaluator takes only 'N'.
bool IsWrittenAsNumber(char t)
{
    return t != '\0' && std::strchr("DNQdn", t) != nullptr;
}

// ---------------------------------------------------------------------------
// The FOR grammar

class ForParser {
public:
    // Both pointers are borrowed. There is no destructor that frees the link, so ParseFor must
    // free head when parsing fails.
    ForParser(VELQUOR_OBJECT *obj, recordinfo *list) : obj_(obj), list_(list) {}

    // Stays on the first node: only the first append goes through head, later ones go through
    // tail_.
    POSTFIXLINK *head = nullptr;

    // Entry point for the whole condition, and entered again for the inside of each parenthesis.
    bool LogicalExpression() { return Level(OR, &ForParser::AndExpression); }

private:
    // Read from the session each time, not cached, so every Next changes what Token and TokenText
    // return. An operator or name needed later must be taken before Next.
    TOKENCODE Token() const { return obj_->locals.Token; }
    const char *TokenText() const { return obj_->locals.TokenText; }
    void Next() { GetListToken(obj_); }
    bool TokenIs(const TOKENCODE *set) const { return IsTokenInSet(obj_, set) != 0; }

    // Where the next node goes: behind the last one, so appending does not
    // walk the whole link each time.
    POSTFIXLINK **Anchor() { return tail_ != nullptr ? &tail_ : &head; }
    // A null node means the append failed. The false travels up through all grammar levels and
    // ends the parse, with tail_ still on the last good node.
    bool Took(POSTFIXLINK *node)
    {
        if (node == nullptr)
            return false;
        tail_ = node;
        return true;
    }
    // Called once both operands are in the link, which is what gives postfix order: a + 2 > b
    // becomes a, 2, +, b, >.
    bool Operator(int64_t token) { return Took(AppendOperatorNode(obj_, Anchor(), token)); }

    bool SyntaxError()
    {
        ReportParts(obj_, {"Factor: Syntax Error: ", TokenText()});
        return false;
    }

    // OR over AND expressions, AND over relations: the same shape, and the
    // same message prefix on both levels.
    bool Level(TOKENCODE op, bool (ForParser::*operand)())
    {
        if (!(this->*operand)())
            return false;
        while (Token() == op) {
            Next();
            // Caught before the operand is parsed, so a string can be the left side of a
            // comparison only where no AND or OR stands directly before it.
            if (Token() == STRING) {
                Report(obj_, "LogicalExpression: String constant unexpected");
                return false;
            }
            if (!(this->*operand)() || !Operator(op))
                return false;
            // Made only after an AND or OR has been joined; a condition without them is checked
            // for its end by ParseFor.
            if (!ExpectToken(obj_, CondListEndSet, nullptr, nullptr))
                return false;
        }
        return true;
    }

    // AND binds tighter because its expressions are the operands of OR: a OR b AND c becomes a, b,
    // c, AND, OR.
    bool AndExpression() { return Level(AND, &ForParser::Relation); }

    // Relations chain to the left: a < b < c compares the 0 or 1 of a < b.
    bool Relation()
    {
        if (!IndexSimpleExpression())
            return false;
        while (TokenIs(kRelationalSet)) {
            // Kept here because Next overwrites the token, while the node is due only after the
            // right operand. For 5 > 3 > 2 the first comparison gives 1, then 1 > 2 gives 0.
            TOKENCODE op = Token();
            Next();
            if (!IndexSimpleExpression() || !Operator(op))
                return false;
        }
        return true;
    }

    // A leading sign covers the whole first term, not just its first factor: -a * b + c becomes a,
    // b, *, _U_M_, c, +, so 2, 3 and 4 give 6, -6, -2. A plus sign leaves no node. A sign is
    // accepted nowhere else, so a * -b fails in IndexFactor.
    bool IndexSimpleExpression()
    {
        TOKENCODE sign = Token();
        if (sign == PLUS || sign == MINUS)
            Next();
        if (!IndexTerm())
            return false;
        if (sign == MINUS && !Took(AppendUnaryMinusNode(obj_, Anchor())))
            return false;
        while (Token() == PLUS || Token() == MINUS) {
            TOKENCODE op = Token();
            Next();
            if (Token() == STRING) {
                Report(obj_, "SimpleExpression: String constant unexpected");
                return false;
            }
            if (!IndexTerm() || !Operator(op))
                return false;
        }
        return true;
    }

    // Each operator is appended before the next factor is read, so equal ranks group to the left:
    // 12 / 3 * 2 runs as 4 * 2 and gives 8.
    bool IndexTerm()
    {
        if (!IndexFactor())
            return false;
        while (Token() == STAR || Token() == SLASH || Token() == DIV || Token() == MOD) {
            TOKENCODE op = Token();
            Next();
            if (Token() == STRING) {
                Report(obj_, "Term: String constant unexpected");
                return false;
            }
            if (!IndexFactor() || !Operator(op))
                return false;
        }
        return true;
    }

    // What may follow a field, a variable or a number.
    bool OperandFollows()
    {
        // Moves the look-ahead, so the caller must have built its node from TokenText already. Two
        // operands side by side, as in "a b", are stopped here, and the report names the second
        // one.
        Next();
        if (Token() == ENDOFSTRING || Token() == RPAREN || TokenIs(InfixOperatorSet))
            return true;
        return SyntaxError();
    }

    // Parses one operand and leaves the look-ahead on the token behind it, which the loops in the
    // levels above rely on.
    bool IndexFactor()
    {
        switch (Token()) {
        case IDENTIFIER: {
            // Both lookups are made even when the first succeeds, so a name that is both a field
            // and a variable is reported instead of one silently hiding the other. Past the two
            // tests exactly one pointer is set.
            recordinfo *field = findfield(list_, TokenText());
            SysVarEntry *var = FindSysVar(obj_, TokenText());
            if (field != nullptr && var != nullptr) {
                const char *table = field->table != nullptr ? field->table->file_name : "";
                ReportParts(obj_, {"Factor: Symbol ", TokenText(), " is also used as a field in: ", table});
                return false;
            }
            if (field == nullptr && var == nullptr) {
                ReportParts(obj_, {"Factor: Undefined symbol or Field name: ", TokenText()});
                return false;
            }
            if (!Took(AppendIdentifierNode(obj_, Anchor(), field, var)))
                return false;
            return OperandFollows();
        }
        case NUMBER:
            if (!Took(AppendNumberNode(obj_, Anchor(), TokenText())))
                return false;
            return OperandFollows();
        case LPAREN: {
            Next();
            if (!TokenIs(kOperandStartSet))
                return SyntaxError();
            // Tested before going down, so 256 open parentheses are accepted and the next one is
            // reported.
            if (depth_ >= kMaxNesting) {
                Report(obj_, "Factor: Expression nested too deeply");
                return false;
            }
            ++depth_;
            // The inner nodes go into the same link through the shared tail_. Parentheses leave no
            // node; the order of the nodes carries the grouping.
            bool inner = LogicalExpression();
            --depth_;
            if (!inner)
                return false;
            // The inner expression stops at the first token it cannot use, which must be the
            // matching parenthesis.
            if (Token() != RPAREN) {
                Report(obj_, "Factor: Missing ')' ");
                return false;
            }
            Next();
            return true;
        }
        case NOT:
            Next();
            if (!TokenIs(kOperandStartSet))
                return SyntaxError();
            // NOT takes a single factor, so NOT a == 0 means (NOT a) == 0: with a = 5 that is 0 ==
            // 0, hence 1. The recursion needs no depth count, as NOT cannot follow NOT and a
            // parenthesis is counted in its own case.
            return IndexFactor() && Took(AppendNotNode(obj_, Anchor()));
        case STRING:
            if (!Took(AppendStringNode(obj_, Anchor(), TokenText())))
                return false;
            Next();
            // A string has a narrower set of followers than the other operands, so it does not go
            // through OperandFollows.
            if (TokenIs(RelationEndSet))
                return true;
            return SyntaxError();
        default:
            ReportParts(obj_, {"Factor: Invalid Expression: ", TokenText()});
            return false;
        }
    }

    VELQUOR_OBJECT *obj_;
    recordinfo *list_;
    // Last node of the link, null while the link is empty. It owns nothing.
    POSTFIXLINK *tail_ = nullptr;
    // Parentheses open at this moment, counted over the recursion.
    int depth_ = 0;
};

// ---------------------------------------------------------------------------
// The evaluator

class Evaluator {
public:
    // The stack is borrowed from EvalpostLink, which also frees it. With check set, field and
    // variable values are not read, so a link can be tested before any record is loaded.
    Evaluator(VELQUOR_OBJECT *obj, EVALCELL *stack, int64_t cells, bool check)
        : obj_(obj), stack_(stack), cells_(cells), check_(check)
    {
    }

    // Walks the nodes once and stops at the first step that returns anything but kGoOn; that value
    // becomes the result of the whole condition.
    int Run(POSTFIXLINK *link)
    {
        for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
            int failed = Step(node);
            if (failed != kGoOn)
                return failed;
        }
        // Reached when no node pushed a value.
        if (top_ < 0)
            return Fail("EvalpostLink: EvalStack underflow", -1);
        // Only the top cell decides, and any nonzero number holds, negative ones too. A string
        // cell carries 0.0, so a condition that is just a text field gives 0 for every record,
        // while check mode answers 1.
        int result = stack_[top_].value != 0 ? 1 : 0;
        return check_ ? 1 : result;
    }

private:
    // Must differ from 0, 1 and -1, the values EvalpostLink returns, or a finished step could not
    // be told from a final result.
    static constexpr int kGoOn = 2;

    int Fail(const char *text, int result, const char *title = kTitleStore)
    {
        Report(obj_, text, title);
        return result;
    }

    // The cell takes a value; whatever an earlier value left there goes.
    static void Set(EVALCELL &cell, int64_t type, double number, const char *text)
    {
        // All three members must be written: the stack is not cleared, so a skipped one would keep
        // a value from an earlier step or record.
        cell.kind = type;
        cell.value = number;
        cell.text = text;
    }

    // The caller passes its own overflow text, so the report tells which kind of operand ran out
    // of room. With 4 cells and top_ at 3, the test 4 >= 4 refuses a fifth value.
    int Push(int64_t type, double number, const char *text, const char *overflow)
    {
        if (top_ + 1 >= cells_)
            return Fail(overflow, -1);
        ++top_;
        Set(stack_[top_], type, number, text);
        return kGoOn;
    }

    int PushIdentifier(const POSTFIXLINK *node)
    {
        const char *overflow = "EvalpostLink: EvalStack overflow 3";
        // The mark and the pointer must agree before the field is used. The cell then points into
        // the field's own buffer without copying the text, so it holds only as long as that record
        // stays loaded.
        if (node->resolvedAs == kLinkBoundField && node->field != nullptr) {
            recordinfo *field = node->field;
            if (IsTextField(field->type))
                return Push(STRING, 0.0, check_ ? nullptr : field->value, overflow);
            if (IsNumberField(field->type))
                return Push(NUMBER, check_ ? 0.0 : ReadLinkNumber(field->value), nullptr, overflow);
            return Fail("EvalPostLink: Invalid data type in the expression.", -1);
        }
        if (node->resolvedAs == kLinkBoundSysVar && node->sysVar != nullptr) {
            SysVarEntry *var = node->sysVar;
            if (IsTextVariable(var->data_class))
                return Push(STRING, 0.0, check_ ? nullptr : static_cast<char *>(var->value), overflow);
            if (IsNumberVariable(var->data_class))
                return Push(NUMBER, check_ ? 0.0 : GetSysVarDouble(var), nullptr, overflow);
            return Fail("EvalPostLink: Invalid data type in the expression.", -1);
        }
        // Unbound: a value of no type, which the next operator refuses.
        return Push(NOTOKEN, 0.0, nullptr, overflow);
    }

    // Takes two cells and leaves the result in the lower one: 7, 2, MINUS turns [7, 2] into [5].
    int Arithmetic(int64_t op)
    {
        if (top_ < 1)
            return Fail("EvalpostLink: EvalStack underflow 4", -1);
        // The references stay good after top_ drops, since popping neither moves nor clears a
        // cell.
        EVALCELL &right = stack_[top_];
        EVALCELL &left = stack_[top_ - 1];
        --top_;
        // Gives 0 where the other operators give -1, so a caller sees a record that does not
        // match, not an error.
        if (left.kind != NUMBER || right.kind != NUMBER)
            return Fail("EvalPostLink: Type mismatch.", 0);
        double a = left.value;
        double b = right.value;
        double result = a;
        switch (op) {
        case PLUS:
            if (!check_)
                result = a + b;
            break;
        case MINUS:
            if (!check_)
                result = a - b;
            break;
        case STAR:
            if (!check_)
                result = a * b;
            break;
        case SLASH:
            if (!check_) {
                if (b == 0)
                    return Fail("EvalPostLink: Divide by Zero", -1, kTitleSql);
                result = a / b;
            }
            break;
        default: {  // DIV, MOD
            // The divisor is tested as the integer it becomes, so 0.5 is a
            // zero divisor too rather than an integer division by zero.
            int64_t divisor = TruncateToInt64(b);
            if (divisor == 0)
                return Fail("EvalPostLink: Divide by Zero", -1);
            if (!check_) {
                // Both sides are cut to integers first and C++ division rounds toward zero: 7.9
                // DIV 2 is 3 and MOD 1; -7 DIV 2 is -3 and MOD -1.
                int64_t dividend = TruncateToInt64(a);
                if (divisor == -1)  // INT64_MIN / -1 does not fit
                    result = op == DIV ? -static_cast<double>(dividend) : 0.0;
                else
                    result = static_cast<double>(op == DIV ? dividend / divisor : dividend % divisor);
            }
            break;
        }
        }
        Set(left, NUMBER, result, nullptr);
        return kGoOn;
    }

    // Both operands must be of the same kind; a number is never converted to text or back.
    int Relation(int64_t op)
    {
        if (top_ < 1)
            return Fail("EvalpostLink: EvalStack underflow 7", -1);
        EVALCELL &right = stack_[top_];
        EVALCELL &left = stack_[top_ - 1];
        --top_;
        bool numeric = left.kind == NUMBER || left.kind == DATE || left.kind == TIME;
        bool text = left.kind == STRING;
        // Two values of no type (unbound identifiers) have equal types but
        // nothing to compare.
        if (left.kind != right.kind || (!numeric && !text))
            return Fail("EvalPostLink: Type mismatch.", -1);
        // In check mode fields and variables carry no values, so nothing is compared and 0 stands
        // in as the result.
        bool holds = false;
        if (!check_)
            holds = numeric ? NumberRelationHolds(op, left.value, right.value)
                            : OrderRelationHolds(op, CompareTrimmed(left.text, right.text));
        // The outcome is an ordinary number, which lets AND, OR, NOT, arithmetic or a further
        // comparison take it.
        Set(left, NUMBER, holds ? 1.0 : 0.0, nullptr);
        return kGoOn;
    }

    // There is no short cut: both sides have been computed by the time the operator runs. With a =
    // 0, a == 0 OR 5 / a > 1 ends in a division by zero and -1, although its left side holds.
    int Logical(int64_t op)
    {
        bool is_and = op == AND;
        if (top_ < 1)
            return Fail(is_and ? "EvalpostLink: EvalStack underflow 9" : "EvalpostLink: EvalStack underflow", -1);
        EVALCELL &right = stack_[top_];
        EVALCELL &left = stack_[top_ - 1];
        --top_;
        if (left.kind != NUMBER || right.kind != NUMBER)
            return Fail(is_and ? "EvalPostLink: Type mismatch. 'AND' " : "EvalPostLink: Type mismatch. 'OR'", -1);
        // A negative value is true for AND but false for OR.
        bool holds = is_and ? (left.value != 0 && right.value != 0) : (left.value > 0 || right.value > 0);
        Set(left, NUMBER, holds ? 1.0 : 0.0, nullptr);
        return kGoOn;
    }

    int Step(POSTFIXLINK *node)
    {
        switch (node->kind) {
        case NUMBER:
            return Push(NUMBER, node->value, nullptr, "EvalpostLink: EvalStack overflow 1");
        case STRING:
            return Push(STRING, 0.0, node->text, "EvalpostLink: EvalStack overflow 2");
        case IDENTIFIER:
            return PushIdentifier(node);
        case PLUS:
        case MINUS:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            return Arithmetic(node->kind);
        case NOT:
            if (top_ < 0)
                return Fail("EvalpostLink: EvalStack underflow 6", -1);
            if (stack_[top_].kind != NUMBER)
                return Fail("EvalPostLink: Type mismatch.", -1);
            // Changes the value in place; the cell is known to be a number, so its kind stays
            // right.
            if (!check_)
                stack_[top_].value = stack_[top_].value == 0 ? 1.0 : 0.0;
            return kGoOn;
        case EQ:
        case LESSTHAN:
        case GREATERTHAN:
        case NOTEQUAL:
        case LESSTHANEQUAL:
        case GREATERTHANEQUAL:
            return Relation(node->kind);
        case AND:
        case OR:
            return Logical(node->kind);
        case _U_M_:
            // An empty stack has no top value of type NUMBER either.
            if (top_ < 0 || stack_[top_].kind != NUMBER)
                return Fail("EvalPostLink: Type mismatch.", -1);
            if (!check_)
                stack_[top_].value = -stack_[top_].value;
            return kGoOn;
        // Kinds with no meaning here are passed over without touching the stack.
        default:
            return kGoOn;
        }
    }

    VELQUOR_OBJECT *obj_;
    EVALCELL *stack_;
    int64_t cells_;
    bool check_;
    // Index of the top cell, -1 when empty, so an operator with two operands needs at least 1.
    int64_t top_ = -1;
};

// ---------------------------------------------------------------------------
// Text form

// The text of an operator node, or NULL for a node of no text form.
const char *OperatorText(int64_t kind)
{
    // These spellings end up in the stored text and are read back by the lexer, so each must still
    // give the same token there.
    switch (kind) {
    case AND: return "and";
    case OR: return "or";
    case EQ: return "==";
    case NOTEQUAL: return "!=";
    case LESSTHAN: return "<";
    case GREATERTHAN: return ">";
    case LESSTHANEQUAL: return "<=";
    case GREATERTHANEQUAL: return ">=";
    case PLUS: return "+";
    case MINUS: return "-";
    case STAR: return "*";
    case SLASH: return "/";
    case DIV: return "div";
    case MOD: return "mod";
    case NOT: return "NOT";
    // Kept apart from "-", because postfix text has no other way to tell negation from
    // subtraction.
    case _U_M_: return "_U_M_";
    default: return nullptr;
    }
}

// The title a dump shows for a node or a stack cell; NULL for an identifier
// bound to nothing, which is not shown.
const char *DumpTitle(const POSTFIXLINK *node, char *number, size_t size)
{
    // The result may point into the caller's number buffer, so it must be used before that buffer
    // goes out of scope.
    switch (node->kind) {
    case IDENTIFIER:
        if (node->resolvedAs == kLinkBoundField && node->field != nullptr)
            return node->field->name;
        if (node->resolvedAs == kLinkBoundSysVar && node->sysVar != nullptr)
            return node->sysVar->name;
        return nullptr;
    case NUMBER:
        // Shows the whole part only: 2.75 appears as 2.
        std::snprintf(number, size, "%" PRId64, TruncateToInt64(node->value));
        return number;
    case STRING:
        return node->text != nullptr ? node->text : "";
    default:
        return kTitleStore;
    }
}

void DumpNode(VELQUOR_OBJECT *session, const POSTFIXLINK *node)
{
    char number[32];
    const char *title = DumpTitle(node, number, sizeof number);
    if (title != nullptr)
        ReportMessage(session, nullptr, TokenName(static_cast<int32_t>(node->kind)), title, kMsgInfo);
}

// A stack cell shows its value the way a constant node of its type shows.
void DumpCell(VELQUOR_OBJECT *session, const EVALCELL &cell)
{
    char number[32];
    const char *title = kTitleStore;
    if (cell.kind == NUMBER) {
        std::snprintf(number, sizeof number, "%" PRId64, TruncateToInt64(cell.value));
        title = number;
    } else if (cell.kind == STRING) {
        title = cell.text != nullptr ? cell.text : "";
    }
    ReportMessage(session, nullptr, TokenName(static_cast<int32_t>(cell.kind)), title, kMsgInfo);
}

}  // namespace

// On success the lexer has read the text to its end; on failure it stays at the token that was
// refused.
POSTFIXLINK *ParseFor(recordinfo *recordList, VELQUOR_OBJECT *session)
{
    // Comes before the null checks so that a list with an owner needs no explicit session.
    if (session == nullptr && recordList != nullptr)
        session = recordList->owner;
    if (recordList == nullptr) {
        Report(session, "ParseFor: Record list NULL ");
        return nullptr;
    }
    if (session == nullptr)
        return nullptr;
    if (session->locals.Token != FOR) {
        Report(session, "ParseFor: Missing Key Word 'FOR'  ");
        return nullptr;
    }
    ForParser parser(session, recordList);
    // Steps over FOR, as the grammar expects the look-ahead on the first operand.
    GetListToken(session);
    // The end of the text is part of the condition. Nothing inside the parser checks what follows
    // a closing parenthesis, so (a > 1) b is refused only here.
    if (!parser.LogicalExpression() || !ExpectToken(session, EndOfTextSet, nullptr, nullptr)) {
        // Nodes appended before the failure are still chained from head and would leak otherwise.
        FreePostfixLink(&parser.head);
        return nullptr;
    }
    return parser.head;
}

// Any mode other than kEvaluateMode counts as a check.
int EvalpostLink(VELQUOR_OBJECT *session, POSTFIXLINK *link, int mode)
{
    // The stack comes from the thread's pool and is not cleared: a cell is
    // written whole by each push, so a record costs nothing for the stack.
    const int64_t cells = EvalStackSize();
    EVALCELL *stack = AllocEvalStack(session, cells);
    if (stack == nullptr)
        return 0;
    // All outcomes meet in this variable so that the one FreeEvalStack below serves every path
    // once the stack exists.
    int result;
    if (link == nullptr)
        result = -1;
    else if (link->kind == NOTOKEN)
        result = 1;
    else
        result = Evaluator(session, stack, cells, mode != kEvaluateMode).Run(link);
    FreeEvalStack(stack);
    return result;
}

char *MakeForString(VELQUOR_OBJECT *session, char *buffer, POSTFIXLINK *link, size_t size)
{
    // Done before the other tests, so a usable buffer holds an empty string whenever NULL is
    // returned.
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    if (link == nullptr || link->kind == NOTOKEN || buffer == nullptr || size == 0)
        return nullptr;

    // Characters in the buffer so far, blanks included. AMOUNT > 5 is written as "AMOUNT 5.000000
    // > ", which adds 7, 9 and 2 and ends at 18.
    size_t length = 0;
    for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        // Wide enough for any double printed with %f: the largest takes 309 digits, a point and 6
        // decimals, 317 characters with a sign.
        char number[400];
        const char *item = nullptr;
        // What the item adds against kForStringLimit. It leaves out the blank and is kept apart
        // from written, the real growth of the text.
        size_t counted = 0;
        bool quoted = false;
        switch (node->kind) {
        case IDENTIFIER:
            if (node->resolvedAs == kLinkBoundField && node->field != nullptr) {
                item = node->field->name;
            } else if (node->resolvedAs == kLinkBoundSysVar && node->sysVar != nullptr) {
                // A field goes out by name but a variable by its present value, because
                // CreatePostfixLink binds names to fields alone. A numeric variable holding 5
                // becomes the constant 5.000000, and later changes to it no longer reach the
                // stored condition.
                SysVarEntry *var = node->sysVar;
                if (IsWrittenAsText(var->data_class)) {
                    item = var->value != nullptr ? static_cast<const char *>(var->value) : "";
                } else if (IsWrittenAsNumber(var->data_class)) {
                    std::snprintf(number, sizeof number, "%f", GetSysVarDouble(var));
                    item = number;
                } else {
                    item = "";
                }
            }
            if (item != nullptr)
                counted = std::strlen(item);
            break;
        case NUMBER:
            // Six decimals are kept, so 0.1234567 comes back as 0.123457.
            std::snprintf(number, sizeof number, "%f", node->value);
            item = number;
            counted = std::strlen(item);
            break;
        case STRING:
            item = node->text != nullptr ? node->text : "";
            quoted = true;
            counted = std::strlen(item) + 2;
            break;
        default:
            item = OperatorText(node->kind);
            // Operators count at a flat rate whatever their length: "+" counts 3, so it still fits
            // behind 194 characters (197) but not behind 195.
            counted = node->kind == _U_M_ ? 5 : 3;
            break;
        }
        // An identifier bound to nothing, or a node kind OperatorText does not know. The
        // half-built text is wiped, so a caller never sees part of a condition.
        if (item == nullptr) {
            Report(session, "MakeForString: Undefined symbol", TokenName(static_cast<int32_t>(node->kind)));
            buffer[0] = '\0';
            return nullptr;
        }
        size_t written = std::strlen(item) + (quoted ? 2 : 0) + 1;
        // Tested before anything is appended. The >= leaves room for the terminating zero, as
        // written already covers the quotes and the blank.
        if (length + counted > static_cast<size_t>(kForStringLimit) || length + written >= size) {
            Report(session, "MakeForString: For string too QINT64");
            buffer[0] = '\0';
            return nullptr;
        }
        if (quoted)
            AppendText(buffer, size, "'");
        AppendText(buffer, size, item);
        AppendText(buffer, size, quoted ? "' " : " ");
        length += written;
    }
    return buffer;
}

namespace {

// The text is read with the session's own lexer, which may be in the middle
// of the statement that opened the index (an INSERT between its table name
// and its VALUES): its state is put back afterwards.
class LexerStateKeeper {
public:
    explicit LexerStateKeeper(VELQUOR_OBJECT *session)
        : session_(session), saved_(std::make_unique<LEXLOCALS>(session->locals))
    {
    }
    // Runs on every way out of the scope, early error returns included. The session must outlive
    // the keeper.
    ~LexerStateKeeper() { session_->locals = *saved_; }
    // A second copy would put the old state back twice, perhaps over newer lexer work.
    LexerStateKeeper(const LexerStateKeeper &) = delete;
    LexerStateKeeper &operator=(const LexerStateKeeper &) = delete;

private:
    VELQUOR_OBJECT *session_;
    // A full copy of the lexer state, held on the heap and not in the caller's stack frame.
    std::unique_ptr<LEXLOCALS> saved_;
};

} // namespace

// The text is already in postfix order, so tokens become nodes one by one with no grammar behind
// it. A missing operand is not noticed here but shows up as a stack underflow in the evaluator.
POSTFIXLINK *CreatePostfixLink(VELQUOR_OBJECT *session, recordinfo *recordList, const char *text)
{
    if (session == nullptr || text == nullptr)
        return nullptr;
    // Must stand before SetTokenInput, which redirects the lexer. Error messages can still use
    // TokenText, since the state returns only when the function is left.
    LexerStateKeeper keeper(session);
    SetTokenInput(session, text);
    POSTFIXLINK *head = nullptr;
    POSTFIXLINK *tail = nullptr;
    for (;;) {
        TOKENCODE token = GetListToken(session);
        if (token == ENDOFSTRING)
            break;
        // Same scheme as in ForParser: the first node sets head, later ones hang behind tail.
        POSTFIXLINK **anchor = tail != nullptr ? &tail : &head;
        POSTFIXLINK *node = nullptr;
        switch (token) {
        case IDENTIFIER: {
            recordinfo *field = findfield(recordList, session->locals.TokenText);
            if (field == nullptr) {
                ReportParts(session, {"CreatePostfixLink: Identifier  ", session->locals.TokenText, " not found."});
                FreePostfixLink(&head);
                return nullptr;
            }
            node = AppendIdentifierNode(session, anchor, field, nullptr);
            break;
        }
        case NUMBER:
            node = AppendNumberNode(session, anchor, session->locals.TokenText);
            break;
        case STRING:
            node = AppendStringNode(session, anchor, session->locals.TokenText);
            break;
        case AND:
        case OR:
        case EQ:
        case PLUS:
        case MINUS:
        case LESSTHAN:
        case GREATERTHAN:
        case NOTEQUAL:
        case LESSTHANEQUAL:
        case GREATERTHANEQUAL:
        case STAR:
        case SLASH:
        case DIV:
        case MOD:
            node = AppendOperatorNode(session, anchor, token);
            break;
        case NOT:
            node = AppendNotNode(session, anchor);
            break;
        case _U_M_:
            node = AppendUnaryMinusNode(session, anchor);
            break;
        default:
            // Goes straight to the next token; falling out of the switch with node still null
            // would be taken for a failed append.
            continue;  // no node for any other token
        }
        if (node == nullptr) {
            Report(session, "CreatePostfixLink: Can't create link");
            FreePostfixLink(&head);
            return nullptr;
        }
        tail = node;
    }
    return head;
}

int ShowPostfixLink(VELQUOR_OBJECT *session, POSTFIXLINK *link)
{
    if (session == nullptr)
        return 1;
    for (POSTFIXLINK *node = link; node != nullptr; node = node->next)
        DumpNode(session, node);
    return 1;
}

// top is the index of the last cell in use, not a count, so -1 prints just the two framing
// messages.
int ShowEvalStack(VELQUOR_OBJECT *session, const EVALCELL *stack, int64_t top)
{
    if (session == nullptr)
        return 1;
    ReportMessage(session, nullptr, "SHOWING STACK", "STACK", kMsgInfo);
    if (stack != nullptr) {
        // Holds the loop inside a stack of EvalStackSize() cells when top is larger. The cells
        // themselves are read as they are, so those up to top must have been written.
        int64_t last = top < EvalStackSize() ? top : EvalStackSize() - 1;
        for (int64_t i = 0; i <= last; ++i)
            DumpCell(session, stack[i]);
    }
    ReportMessage(session, nullptr, "STACK SHOWN", "STACK", kMsgInfo);
    return 1;
}
