/*
 * Builds, frees and inspects the node chains that hold expressions in reverse Polish order, and
 * lends out the stacks on which they are evaluated. The constructors all go through
 * AppendLinkNode, which takes a cleared node from the statement object's heap and hangs it behind
 * the last node recorded in the chain's first one; a constructor that then cannot get its text or
 * sub-query takes the node out again. A node's text is either a block it owns, marked by ownsText,
 * or memory it merely points at, and the freeing code goes by that mark. FreeExpressionLink also
 * releases what hangs below the nodes, while FreePostfixLink stops at the nodes and their texts.
 * The stacks are independent of the chains and belong to a pool of the calling thread.
 */
#include "sql/postfix_link.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "sql/query_hooks.h"
#include "sql/set_eval.h"
#include "sql/tokens.h"

namespace {

// Takes a node that was just appended back out of its chain (it is the last
// one) and frees it, so a failed constructor leaves the link as it was.
void DropLastNode(POSTFIXLINK **head, POSTFIXLINK *node)
{
    // The first node's tail has to move back along with the unlinking, or the next append would
    // start its walk at the freed node.
    if (node->prev != nullptr) {
        node->prev->next = nullptr;
        if (head != nullptr && *head != nullptr && (*head)->tail == node)
            (*head)->tail = node->prev;
    } else if (head != nullptr && *head == node) {
        *head = nullptr;
    }
    FreeLinkNode(node);
}

// The node gets an own copy of the text.
bool CopyNodeText(POSTFIXLINK *node, const char *text)
{
    // The length is taken before AllocLinkString gives back the node's old buffer, so text must
    // not point into that buffer.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (!AllocLinkString(node, static_cast<int64_t>(length)))
        return false;
    if (length > 0)
        std::memcpy(node->text, text, length);
    // The terminator fits in every case: a length of 20 gets 22 bytes, and the NUL goes to index
    // 20.
    node->text[length] = '\0';
    return true;
}

// Blocks of one owner gathered while a link is taken apart and freed together:
// one hold of the heap lock for a chain instead of one for each node and text.
class FreeBatch {
public:
    FreeBatch() = default;
    // A copy would hold the same block pointers, and both destructors would free them.
    FreeBatch(const FreeBatch &) = delete;
    FreeBatch &operator=(const FreeBatch &) = delete;
    ~FreeBatch() { Flush(); }

    void Add(VELQUOR_OBJECT *owner, void *block)
    {
        if (block == nullptr)
            return;
        // One call frees blocks of a single owner, so a change of owner flushes as a full array
        // does. A chain of 20 nodes with own texts makes 40 blocks, which go out as 32 and then 8.
        if (owner != owner_ || count_ == kBlocks)
            Flush();
        owner_ = owner;
        blocks_[count_++] = block;
    }
    // The node's own text, then the node.
    void AddNode(POSTFIXLINK *node)
    {
        // A text that is not owned may lie inside the node itself, as a short number's does, and
        // must not reach the heap as a block of its own.
        if (node->ownsText)
            Add(node->owner, node->text);
        Add(node->owner, node);
    }
    void Flush()
    {
        // The count returns to 0 afterwards, so the destructor's flush does not free the same
        // blocks again.
        if (count_ > 0)
            QRV_ObjectFreeBlocks(owner_, blocks_, count_);
        count_ = 0;
    }

private:
    static constexpr size_t kBlocks = 32;
    VELQUOR_OBJECT *owner_ = nullptr;
    void *blocks_[kBlocks];
    size_t count_ = 0;
};

}  // namespace

// Returns a node that is in no chain yet, or NULL without a session or memory. Constructors rely
// on the clearing: whatever they don't set is 0 or NULL, such as ownsText, resolvedAs and the
// chain pointers.
POSTFIXLINK *NewLinkNode(VELQUOR_OBJECT *session)
{
    if (session == nullptr)
        return nullptr;
    auto *node = static_cast<POSTFIXLINK *>(QRV_ObjectMalloc(session, 0, sizeof(POSTFIXLINK)));
    if (node == nullptr)
        return nullptr;
    // Zero but for the eight texts (four texts and the four parts of a
    // column reference, which lie together), which are written whole
    // (terminated) before any use and read only up to their NUL: over four
    // fifths of the node, and every statement makes several. Each of them
    // starts empty.
    static_assert(std::is_standard_layout_v<POSTFIXLINK> &&
                      offsetof(POSTFIXLINK, literalText) + kLinkTextSize == offsetof(POSTFIXLINK, storedText) &&
                      offsetof(POSTFIXLINK, storedText) + kLinkTextSize == offsetof(POSTFIXLINK, funcName) &&
                      offsetof(POSTFIXLINK, funcName) + kLinkTextSize == offsetof(POSTFIXLINK, resultText) &&
                      offsetof(POSTFIXLINK, resultText) + kLinkTextSize == offsetof(POSTFIXLINK, fieldName) &&
                      offsetof(POSTFIXLINK, fieldName) + kLinkNameSize == offsetof(POSTFIXLINK, qualifier) &&
                      offsetof(POSTFIXLINK, qualifier) + kLinkNameSize == offsetof(POSTFIXLINK, host) &&
                      offsetof(POSTFIXLINK, host) + kLinkNameSize == offsetof(POSTFIXLINK, database),
                  "the texts lie together in this order");
    // The two bounds enclose just the eight texts, 4 * 260 + 4 * 256 = 2064 bytes that the clears
    // below skip. A member placed among the texts would keep whatever the heap block held, which
    // is what the assertion above guards against.
    constexpr size_t kTexts = offsetof(POSTFIXLINK, literalText);
    constexpr size_t kAfterTexts = offsetof(POSTFIXLINK, database) + kLinkNameSize;
    auto *bytes = reinterpret_cast<unsigned char *>(node);
    std::memset(bytes, 0, kTexts);
    std::memset(bytes + kAfterTexts, 0, sizeof(POSTFIXLINK) - kAfterTexts);
    node->literalText[0] = '\0';
    node->storedText[0] = '\0';
    node->funcName[0] = '\0';
    node->resultText[0] = '\0';
    node->fieldName[0] = '\0';
    node->qualifier[0] = '\0';
    node->host[0] = '\0';
    node->database[0] = '\0';
    node->owner = session;
    return node;
}

// Brings a used node back to the cleared state in place. The chain pointers go too, as do args,
// setList and subQuery, which are not released here, so whoever still needs them must take them
// out first.
void ResetLinkNode(POSTFIXLINK *node)
{
    if (node == nullptr)
        return;
    // An owned text would otherwise stay in the heap until the statement ends
    // (or for good, when the node outlives the statement).
    if (node->ownsText)
        FreeLinkString(node);
    // The owner is saved over the clear because later text allocations and the freeing of the node
    // need its heap.
    VELQUOR_OBJECT *owner = node->owner;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    node->owner = owner;
}

// Works in constant time as long as the first node's tail is current. Only the first node's tail
// is maintained; in later nodes it stays NULL.
POSTFIXLINK *AppendLinkNode(VELQUOR_OBJECT *session, POSTFIXLINK **head)
{
    if (head == nullptr)
        return nullptr;
    POSTFIXLINK *node = NewLinkNode(session);
    if (node == nullptr)
        return nullptr;
    if (*head == nullptr) {
        *head = node;
        node->tail = node;
        return node;
    }
    // The kept tail is where the walk starts; a chain that was extended some
    // other way is still followed to its real end.
    POSTFIXLINK *last = (*head)->tail != nullptr ? (*head)->tail : *head;
    // Normally this loop does not run at all, since the kept tail has no next node.
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    node->prev = last;
    (*head)->tail = node;
    return node;
}

// Replaces the node's text with a fresh block. The old text is gone even when the allocation
// fails, and the node then has no text and ownsText 0, so it can still be freed normally.
int AllocLinkString(POSTFIXLINK *node, int64_t length)
{
    if (node == nullptr)
        return 0;
    if (node->ownsText)
        FreeLinkString(node);
    node->text = nullptr;
    node->ownsText = 0;
    // Keeps the + 2 below from overflowing.
    if (length > std::numeric_limits<int64_t>::max() - 2)
        return 0;
    // Lengths 0 to 15 get 17 bytes, 16 gets 18 and 100 gets 102, so there is room for the text and
    // its terminator. A negative length falls into the 17-byte case.
    size_t size = length < 16 ? 17 : static_cast<size_t>(length) + 2;
    auto *buffer = static_cast<char *>(QRV_ObjectMalloc(node->owner, 1, size));
    if (buffer == nullptr)
        return 0;
    node->text = buffer;
    node->ownsText = 1;
    return 1;
}

int FreeLinkString(POSTFIXLINK *node)
{
    if (node == nullptr)
        return 1;
    // A text the node does not own (a stack cell's view of a field value)
    // belongs to someone else and is only let go.
    if (node->ownsText && node->text != nullptr)
        QRV_ObjectFree(node->owner, node->text);
    node->text = nullptr;
    node->ownsText = 0;
    return 1;
}

// Frees the text before the node, since the text pointer and the owner are read from the node.
// Neighbours are not relinked: the caller has to unlink the node first or be freeing the whole
// chain.
void FreeLinkNode(POSTFIXLINK *node)
{
    if (node == nullptr)
        return;
    if (node->ownsText)
        FreeLinkString(node);
    QRV_ObjectFree(node->owner, node);
}

void FreePostfixLink(POSTFIXLINK **head)
{
    if (head == nullptr)
        return;
    POSTFIXLINK *node = *head;
    while (node != nullptr) {
        // The successor must be read before the node is freed.
        POSTFIXLINK *next = node->next;
        FreeLinkNode(node);
        node = next;
    }
    *head = nullptr;
}

void CopyStringBounded(char *buffer, size_t size, const char *text)
{
    CopyText(buffer, size, text);
}

// The copy is owned by the node, so the caller may reuse text afterwards. If the copy fails, the
// chain is put back as it was, including an empty head.
POSTFIXLINK *AppendStringNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, const char *text)
{
    POSTFIXLINK *node = AppendLinkNode(session, head);
    if (node == nullptr)
        return nullptr;
    node->kind = STRING;
    if (!CopyNodeText(node, text)) {
        DropLastNode(head, node);
        return nullptr;
    }
    return node;
}

// Unlike AddNumberNode this leaves the node's text pointer NULL: the written form is only in
// literalText, cut to 259 characters, while value is read from the whole text.
POSTFIXLINK *AppendNumberNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, const char *text)
{
    POSTFIXLINK *node = AppendLinkNode(session, head);
    if (node == nullptr)
        return nullptr;
    node->kind = NUMBER;
    node->value = ReadLinkNumber(text);
    CopyStringBounded(node->literalText, sizeof node->literalText, text);
    return node;
}

POSTFIXLINK *AppendIdentifierNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, recordinfo *field,
                                  SysVarEntry *sysvar)
{
    POSTFIXLINK *node = AppendLinkNode(session, head);
    if (node == nullptr)
        return nullptr;
    node->kind = IDENTIFIER;
    // A field wins when both are given. With neither, resolvedAs keeps the 0 of a cleared node,
    // which is kLinkUnbound.
    if (field != nullptr) {
        node->field = field;
        node->resolvedAs = kLinkBoundField;
    } else if (sysvar != nullptr) {
        node->sysVar = sysvar;
        node->resolvedAs = kLinkBoundSysVar;
    }
    return node;
}

POSTFIXLINK *AppendOperatorNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, int64_t token)
{
    POSTFIXLINK *node = AppendLinkNode(session, head);
    if (node != nullptr)
        node->kind = token;
    return node;
}

POSTFIXLINK *AppendNotNode(VELQUOR_OBJECT *session, POSTFIXLINK **head)
{
    return AppendOperatorNode(session, head, NOT);
}

POSTFIXLINK *AppendUnaryMinusNode(VELQUOR_OBJECT *session, POSTFIXLINK **head)
{
    return AppendOperatorNode(session, head, _U_M_);
}

// A tunable of 0 or less means not set and gives 128 cells. It is read at each call, not fixed at
// the first one.
int64_t EvalStackSize()
{
    return g_tunables.eval_stack_size > 0 ? g_tunables.eval_stack_size : kEvalStackCells;
}

namespace {

// The evaluation stacks of one thread. A stack is handed out again once it
// was given back, so the evaluations of a scan allocate nothing after the
// first; nested evaluations (a set element, a sub-select's condition) hold
// distinct stacks at the same time.
struct StackFrame {
    // The cells are a separate heap array, so pointers handed out stay valid when the vector grows
    // and moves its frames.
    std::unique_ptr<EVALCELL[]> cells;
    int64_t size = 0;
    bool inUse = false;
};

// Frames are marked free but not removed, so the pool keeps its size until the thread ends. A
// stack has to be given back on the thread that took it, because another thread's pool does not
// know it.
thread_local std::vector<StackFrame> t_stacks;

}  // namespace

EVALCELL *AllocEvalStack(VELQUOR_OBJECT *session, int64_t n)
{
    // The last test keeps n * sizeof(EVALCELL) within size_t.
    if (session == nullptr || n < 1 ||
        static_cast<uint64_t>(n) > std::numeric_limits<size_t>::max() / sizeof(EVALCELL))
        return nullptr;
    for (StackFrame &frame : t_stacks) {
        // The first free frame that is large enough is taken and keeps its real size: with free
        // frames of 128 and 256 cells, a request for 100 gets the 128 and one for 200 gets the
        // 256.
        if (!frame.inUse && frame.size >= n) {
            frame.inUse = true;
            return frame.cells.get();
        }
    }
    StackFrame frame;
    // The cells are left uninitialised, and reused ones still hold old values, so an evaluator
    // must write a cell before reading it.
    frame.cells.reset(new (std::nothrow) EVALCELL[static_cast<size_t>(n)]);
    if (frame.cells == nullptr)
        return nullptr;
    frame.size = n;
    frame.inUse = true;
    // The address is taken before the move, which leaves frame.cells empty.
    EVALCELL *cells = frame.cells.get();
    try {
        t_stacks.push_back(std::move(frame));
    } catch (const std::bad_alloc &) {
        // The cells are released by their unique_ptr here, so a failed push leaks nothing.
        return nullptr;
    }
    return cells;
}

// A NULL or unknown pointer changes nothing and still gives 255, so a caller can return the result
// directly even when it never got a stack.
int FreeEvalStack(EVALCELL *stack)
{
    if (stack != nullptr) {
        for (StackFrame &frame : t_stacks) {
            if (frame.cells.get() == stack) {
                frame.inUse = false;
                break;
            }
        }
    }
    return 255;
}

// Checks against the current setting, not against the size of a particular stack, so it only fits
// stacks taken with EvalStackSize() cells.
bool IsStackIndexValid(int64_t index)
{
    return index >= 0 && index < EvalStackSize();
}

double ReadLinkNumber(const char *text)
{
    return ReadDecimalNumber(text);
}

// ---------------------------------------------------------------------------
// SQL node constructors

namespace {

// A quoted text that a number field would take: "NULL", the empty text, or
// an optional sign, digits and at most one '.'.
bool ReadsAsNumberLiteral(const char *text)
{
    // A NULL pointer counts as the empty text. The comparison is exact, so "null" in small letters
    // is no number literal.
    if (text == nullptr || text[0] == '\0' || std::strcmp(text, "NULL") == 0)
        return true;
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    bool digits = false;
    bool point = false;
    for (; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9')
            digits = true;
        else if (*p == '.' && !point)
            point = true;
        else
            return false;
    }
    // At least one digit is required: "-12.5" and "5." pass, while "-", ".", "1.2.3", "1e5" and "
    // 1" do not.
    return digits;
}

// FreeExpressionLink releases a node's args only for these kinds, so a new kind that carries
// arguments has to be added here or its argument link stays allocated.
bool IsFunctionKind(int64_t kind)
{
    switch (kind) {
    case AVG:
    case SUM:
    case MIN:
    case MAX:
    case COUNT:
    case LEN:
    case USERFUNC:
    case DATETOCHAR:
    case CHARTODATE:
    case MATCH:
    case NOT_MATCH:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Decides whether FreeExpressionLink walks setList, so a new kind with set elements belongs in
// this list as well.
bool IsSetNodeKind(int64_t kind)
{
    switch (kind) {
    case ALL:
    case INSET:
    case NOTINSET:
    case WITHINSET:
    case NOTWITHINSET:
    case BETWEENSET:
    case NOTBETWEENSET:
        return true;
    default:
        return false;
    }
}

namespace {

bool IsAggregateKind(int64_t kind)
{
    return kind == AVG || kind == SUM || kind == MIN || kind == MAX || kind == COUNT;
}

}  // namespace

POSTFIXLINK *AddFieldRefNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind)
{
    POSTFIXLINK *node = AppendLinkNode(obj, head);
    if (node == nullptr)
        return nullptr;
    node->kind = kind;
    // obj cannot be NULL at this point, because AppendLinkNode returns NULL for a missing session.
    const LEXLOCALS &lx = obj->locals;
    switch (kind) {
    case IDENTIFIER:
        CopyText(node->fieldName, sizeof node->fieldName, lx.NamePart1);
        break;
    case IDENTIFIER_DOT_IDENTIFIER:
    case STRING_DOT_IDENTIFIER:
    case IDENTIFIER_DOT_RECORDNUMBER:
    case STRING_DOT_RECORDNUMBER:
        CopyText(node->fieldName, sizeof node->fieldName, lx.NamePart2);
        CopyText(node->qualifier, sizeof node->qualifier, lx.NamePart1);
        break;
    case IDENTIFIER_DOT_STAR:
    case STRING_DOT_STAR:
        CopyText(node->qualifier, sizeof node->qualifier, lx.NamePart1);
        break;
    // The column name is fixed here; the parsed name parts are not used.
    case RECNO:
        CopyText(node->fieldName, sizeof node->fieldName, "rowid");
        break;
    default:
        break;
    }
    return node;
}

POSTFIXLINK *AddNumberNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const char *text)
{
    POSTFIXLINK *node = AppendLinkNode(obj, head);
    if (node == nullptr)
        return nullptr;
    node->kind = NUMBER;
    node->value = ReadLinkNumber(text);
    // A number as written fits the node's own literal text (every statement
    // has some, and a text block of their own would be allocated and freed
    // with each): the node shows it without owning a block, and it lives as
    // long as the node. Only a longer one gets a block.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    // The comparison leaves room for the terminator: 259 characters stay in the node, 260 get a
    // block.
    if (length < sizeof node->literalText) {
        std::memcpy(node->literalText, text != nullptr ? text : "", length);
        node->literalText[length] = '\0';
        // ownsText stays 0 since the text is part of the node. A bytewise copy of the node would
        // still point into this one, so its text pointer would have to be set anew.
        node->text = node->literalText;
        return node;
    }
    if (!CopyNodeText(node, text)) {
        DropLastNode(head, node);
        return nullptr;
    }
    return node;
}

// '42' becomes NUMBER_STRING with value 42 and text "42", while 'abc' becomes STRING with value 0.
// 'NULL' and '' are NUMBER_STRING too, with value 0, as there is no number to read.
POSTFIXLINK *AddStringNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, const char *text)
{
    POSTFIXLINK *node = AppendLinkNode(obj, head);
    if (node == nullptr)
        return nullptr;
    if (ReadsAsNumberLiteral(text)) {
        node->kind = NUMBER_STRING;
        node->value = ReadLinkNumber(text);
    } else {
        node->kind = STRING;
    }
    if (!CopyNodeText(node, text)) {
        DropLastNode(head, node);
        return nullptr;
    }
    return node;
}

POSTFIXLINK *AddNullNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    POSTFIXLINK *node = AppendLinkNode(obj, head);
    if (node == nullptr)
        return nullptr;
    node->kind = NULL_;
    // A length of 16 gives an 18-byte block that comes zeroed, so text is an empty string instead
    // of a NULL pointer without anything being copied.
    if (!AllocLinkString(node, 16)) {
        DropLastNode(head, node);
        return nullptr;
    }
    return node;
}

POSTFIXLINK *AddTokenNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind)
{
    return AppendOperatorNode(obj, head, kind);
}

POSTFIXLINK *AddNotNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return AppendOperatorNode(obj, head, NOT);
}

POSTFIXLINK *AddNotNullNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return AppendOperatorNode(obj, head, NOTNULL);
}

POSTFIXLINK *AddUnaryMinusNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return AppendOperatorNode(obj, head, _U_M_);
}

POSTFIXLINK *AddStarFieldNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    return AppendOperatorNode(obj, head, STARFIELD);
}

// Only the node and its function word are made here; args is still NULL and is filled by the
// caller.
POSTFIXLINK *AddFunctionNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head, int64_t kind)
{
    POSTFIXLINK *node = AppendOperatorNode(obj, head, kind);
    if (node != nullptr)
        CopyText(node->funcName, sizeof node->funcName, obj->locals.FuncName);
    return node;
}

// The query layer supplies the constructor through a hook, and a hook that is not set counts as a
// failure. The new query is given this node, so the node must stay at its address while the query
// refers to it.
POSTFIXLINK *AddSubSelectNode(VELQUOR_OBJECT *obj, POSTFIXLINK **head)
{
    POSTFIXLINK *node = AppendOperatorNode(obj, head, SELECT);
    if (node == nullptr)
        return nullptr;
    const QueryHooks &hooks = CurrentQueryHooks();
    node->subQuery = hooks.NewSubQuery != nullptr ? hooks.NewSubQuery(obj, node) : nullptr;
    if (node->subQuery == nullptr) {
        DropLastNode(head, node);
        return nullptr;
    }
    return node;
}

void FreeExpressionLink(POSTFIXLINK **head)
{
    if (head == nullptr)
        return;
    POSTFIXLINK *node = *head;
    *head = nullptr;
    // Each recursive call has its own batch, which is flushed when that call returns, so blocks
    // below a node go back to the heap before the node itself.
    FreeBatch batch;
    while (node != nullptr) {
        POSTFIXLINK *next = node->next;
        // The query is released while its node is still whole, because the hook gets the node's
        // owner and the address of its subQuery.
        if (node->kind == SELECT && node->subQuery != nullptr) {
            const QueryHooks &hooks = CurrentQueryHooks();
            if (hooks.FreeQuery != nullptr)
                hooks.FreeQuery(node->owner, &node->subQuery);
            node->subQuery = nullptr;
        }
        FreeKeptSetValues(node);
        if (IsFunctionKind(node->kind))
            FreeExpressionLink(&node->args);
        // Each element is a link of its own, joined to the next through its first node: for IN (1,
        // 2, 3), setList leads to the link of 1, whose nextElement leads to that of 2. That
        // pointer has to be read before the element is freed, which also sets element to NULL.
        if (IsSetNodeKind(node->kind)) {
            POSTFIXLINK *element = node->setList;
            node->setList = nullptr;
            while (element != nullptr) {
                POSTFIXLINK *following = element->nextElement;
                FreeExpressionLink(&element);
                element = following;
            }
        }
        if (node->matchTables != nullptr) {
            batch.Add(node->owner, node->matchTables);
            node->matchTables = nullptr;
        }
        // The node goes in last, after everything reached through its members; from here on only
        // the saved next is used.
        batch.AddNode(node);
        node = next;
    }
}

// Goes down into the argument links but not into set elements or sub-selects. CountNodeRows takes
// the same path, and the two must keep matching or some counters would run on across a reset.
void ResetNodeCounters(POSTFIXLINK *link)
{
    for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        node->rowCount = 0;
        ResetNodeCounters(node->args);
    }
}

// Raises the counter in every node it reaches, whatever its kind, so it is to be called once for
// each row counted.
void CountNodeRows(POSTFIXLINK *link)
{
    for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        ++node->rowCount;
        CountNodeRows(node->args);
    }
}

// Looks at this chain only, so an aggregate inside a function's arguments is not found.
bool HasAggregateNode(const POSTFIXLINK *link)
{
    for (; link != nullptr; link = link->next)
        if (IsAggregateKind(link->kind))
            return true;
    return false;
}

// LEN counts as a column by itself, since its argument lies in args and is not looked at.
bool HasColumnNode(const POSTFIXLINK *link)
{
    for (; link != nullptr; link = link->next) {
        switch (link->kind) {
        case IDENTIFIER:
        case LEN:
        case IDENTIFIER_DOT_IDENTIFIER:
        case IDENTIFIER_DOT_STAR:
        case STARFIELD:
        case STRING_DOT_IDENTIFIER:
        case STRING_DOT_STAR:
        case RECNO:
            return true;
        default:
            break;
        }
    }
    return false;
}

// SUM(price) alone passes, as price is in the argument link and not in this chain. price +
// SUM(qty) has a column and an aggregate side by side and gives false.
bool CheckAggregateMix(const POSTFIXLINK *link)
{
    return !(HasAggregateNode(link) && HasColumnNode(link));
}

// The running count is kept in the parent's value, where a number constant has its number. A
// non-zero flag, a NULL node or a node without a parent leaves everything unchanged, and the
// result is true all the same.
bool IncrementParentCount(POSTFIXLINK *node, int flag)
{
    if (flag == 0 && node != nullptr && node->parent != nullptr)
        node->parent->value += 1.0;
    return true;
}
