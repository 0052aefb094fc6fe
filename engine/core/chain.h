// The engine's intrusive lists: nodes linked through a next pointer, and a
// prev pointer where the node has one.
#pragma once

// Links node (whose own links are already clear) after the last node of the
// list at head; an empty list gets it as its head.
template <typename Node>
void AppendToChain(Node *&head, Node *node)
{
    if (head == nullptr) {
        head = node;
        return;
    }
    Node *last = head;
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    if constexpr (requires { node->prev; })
        node->prev = last;
}
