/*
 * Builds and frees doubly linked chains of expression nodes (strings, numbers, identifiers,
 * operators), and allocates the array of the same node type that serves as evaluation stack. The
 * typed append functions go through AppendLinkNode, which puts a zero-initialised node at the
 * tail, and then fill in kind and payload. Each node records the object whose heap it came from,
 * and later frees go back to that heap. The ownsText flag decides whether a node's text is freed
 * with it or merely let go.
 */
#include "index/postfix_link.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "sql/tokens.h"

namespace {

// Takes a node that was just appended back out of its chain (it is the last
// one) and frees it, so a failed constructor leaves the link as it was.
void DropLastNode(POSTFIXLINK **head, POSTFIXLINK *node)
{
    if (node->prev != nullptr)
        node->prev->next = nullptr;
    else if (head != nullptr && *head == node)
        *head = nullptr;
    // Comes last because the unlinking above still reads the node's prev.
    FreeLinkNode(node);
}

}  // namespace

POSTFIXLINK *NewLinkNode(VELQUOR_OBJECT *session)
{
    if (session == nullptr)
        return nullptr;
    auto *node = static_cast<POSTFIXLINK *>(QRV_ObjectMalloc(session, 1, sizeof(POSTFIXLINK)));
    if (node == nullptr)
        return nullptr;
    node->owner = session;
    return node;
}

// Empties a node for reuse. The links are cleared too, so a node still in a chain would cut off
// whatever follows it.
void ResetLinkNode(POSTFIXLINK *node)
{
    if (node == nullptr)
        return;
    // An owned text would otherwise stay in the heap until the statement ends
    // (or for good, when the node outlives the statement).
    if (node->ownsText)
        FreeLinkString(node);
    // The owner has to survive the wipe: later text allocations and frees take their heap from it.
    VELQUOR_OBJECT *owner = node->owner;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    node->owner = owner;
}

POSTFIXLINK *AppendLinkNode(VELQUOR_OBJECT *session, POSTFIXLINK **head)
{
    if (head == nullptr)
        return nullptr;
    POSTFIXLINK *node = NewLinkNode(session);
    if (node == nullptr)
        return nullptr;
    if (*head == nullptr) {
        *head = node;
        return node;
    }
    POSTFIXLINK *last = *head;
    // The walk starts at the head on every append, so building a chain of n nodes takes time
    // quadratic in n.
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    node->prev = last;
    return node;
}

// Gives the node a fresh text buffer and returns 1, or 0 on failure. The former text is gone
// either way, and the new buffer's content is the caller's to fill.
int AllocLinkString(POSTFIXLINK *node, int64_t length)
{
    if (node == nullptr)
        return 0;
    if (node->ownsText)
        FreeLinkString(node);
    node->text = nullptr;
    node->ownsText = 0;
    if (length > std::numeric_limits<int64_t>::max() - 2)
        return 0;
    // Room for the text and two more bytes, at least 17 in all: length 3 gives 17, length 16 gives
    // 18. The check above keeps the addition from overflowing.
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

// Leaves the neighbours' links alone, so the caller unlinks the node first or is freeing the whole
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
        // Read before the node is freed, since the link lies inside it.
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

// A null text is stored as an empty string, not as a null pointer.
POSTFIXLINK *AppendStringNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, const char *text)
{
    POSTFIXLINK *node = AppendLinkNode(session, head);
    if (node == nullptr)
        return nullptr;
    node->kind = STRING;
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (!AllocLinkString(node, static_cast<int64_t>(length))) {
        DropLastNode(head, node);
        return nullptr;
    }
    if (length > 0)
        std::memcpy(node->text, text, length);
    node->text[length] = '\0';
    return node;
}

POSTFIXLINK *AppendNumberNode(VELQUOR_OBJECT *session, POSTFIXLINK **head, const char *text)
{
    POSTFIXLINK *node = AppendLinkNode(session, head);
    if (node == nullptr)
        return nullptr;
    node->kind = NUMBER;
    // The value comes from the full text, so the size of literalText does not limit it.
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
    // A field wins when both are given; with neither, the node stays unbound.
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

int64_t EvalStackSize()
{
    return g_tunables.eval_stack_size > 0 ? g_tunables.eval_stack_size : kEvalStackCells;
}

POSTFIXLINK *AllocEvalStack(VELQUOR_OBJECT *session, int64_t n)
{
    if (session == nullptr || n < 1 ||
        static_cast<uint64_t>(n) > std::numeric_limits<size_t>::max() / sizeof(POSTFIXLINK))
        return nullptr;
    auto *stack = static_cast<POSTFIXLINK *>(
        QRV_ObjectMalloc(session, 1, static_cast<size_t>(n) * sizeof(POSTFIXLINK)));
    // Only the first cell gets the owner; FreeEvalStack reads it there to find the heap.
    if (stack != nullptr)
        stack[0].owner = session;
    return stack;
}

// Frees the block alone: texts still owned by cells must be released before. The result is 255
// even for a null stack.
int FreeEvalStack(POSTFIXLINK *stack)
{
    if (stack != nullptr)
        QRV_ObjectFree(stack[0].owner, stack);
    return 255;
}

// Tests against the configured size, so it fits only stacks allocated with EvalStackSize() cells.
bool IsStackIndexValid(int64_t index)
{
    return index >= 0 && index < EvalStackSize();
}

double ReadLinkNumber(const char *text)
{
    return ReadDecimalNumber(text);
}
