#include "exec/recno_tree.h"

#include <cstdlib>
#include <cstring>

namespace {

// The first index whose key is not below the key. The node's keys are
// fetched together first: a set of many records lies mostly outside the
// processor's caches, and a search that waited for each line it reaches in
// turn would wait several times per node.
int32_t LowerBound(const RecnoTreeNode *node, int64_t key)
{
    const char *keys = reinterpret_cast<const char *>(node->keys);
    const int32_t count = node->count;
    for (int32_t line = 0; line < count * static_cast<int32_t>(sizeof(int64_t)); line += 64)
        __builtin_prefetch(keys + line);
    // Without branches on the keys: the steps do not wait on a guess.
    int32_t lo = 0;
    int32_t n = count;
    while (n > 1) {
        const int32_t half = n / 2;
        lo = node->keys[lo + half - 1] < key ? lo + half : lo;
        n -= half;
    }
    return lo + (n == 1 && node->keys[lo] < key ? 1 : 0);
}

} // namespace

int RecnoTreeContains(const RecnoTreeNode *root, int64_t key)
{
    const RecnoTreeNode *node = root;
    while (node != nullptr) {
        int32_t i = LowerBound(node, key);
        if (i < node->count && node->keys[i] == key)
            return 1;
        if (node->leaf)
            return 0;
        node = node->children[i];
    }
    return 0;
}

RecnoTreeNode *RecnoTreeNewNode(int32_t leaf)
{
    auto *node = static_cast<RecnoTreeNode *>(std::malloc(sizeof(RecnoTreeNode)));
    if (node == nullptr)
        return nullptr;
    node->count = 0;
    node->leaf = leaf;
    return node;
}

int RecnoTreeSplitChild(RecnoTreeNode *node, int32_t i)
{
    RecnoTreeNode *child = node->children[i];
    RecnoTreeNode *right = RecnoTreeNewNode(child->leaf);
    if (right == nullptr)
        return 0;
    constexpr int32_t t = kRecnoTreeDegree;
    right->count = t - 1;
    std::memcpy(right->keys, child->keys + t, sizeof(int64_t) * (t - 1));
    if (!child->leaf)
        std::memcpy(right->children, child->children + t, sizeof(RecnoTreeNode *) * t);
    child->count = t - 1;
    std::memmove(node->children + i + 2, node->children + i + 1, sizeof(RecnoTreeNode *) * (node->count - i));
    node->children[i + 1] = right;
    std::memmove(node->keys + i + 1, node->keys + i, sizeof(int64_t) * (node->count - i));
    node->keys[i] = child->keys[t - 1];
    ++node->count;
    return 1;
}

int RecnoTreeInsertNonFull(RecnoTreeNode *node, int64_t key)
{
    for (;;) {
        if (node->leaf) {
            int32_t i = LowerBound(node, key);
            if (i < node->count && node->keys[i] == key)
                return 1;
            std::memmove(node->keys + i + 1, node->keys + i, sizeof(int64_t) * (node->count - i));
            node->keys[i] = key;
            ++node->count;
            return 1;
        }
        // The number of keys not greater than the key.
        int32_t i = LowerBound(node, key);
        if (i < node->count && node->keys[i] == key)
            return 1;
        if (node->children[i]->count == kRecnoTreeMaxKeys) {
            if (!RecnoTreeSplitChild(node, i))
                return 0;
            if (node->keys[i] == key)
                return 1;
            if (node->keys[i] < key)
                ++i;
        }
        node = node->children[i];
    }
}

int RecnoTreeInsert(RecnoTreeNode **root, int64_t key)
{
    if (root == nullptr)
        return 0;
    if (*root == nullptr) {
        RecnoTreeNode *leaf = RecnoTreeNewNode(1);
        if (leaf == nullptr)
            return 0;
        leaf->keys[0] = key;
        leaf->count = 1;
        *root = leaf;
        return 1;
    }
    // A key already in the set is found on the way down; a full root split
    // for one is still a sound tree.
    if ((*root)->count == kRecnoTreeMaxKeys) {
        RecnoTreeNode *top = RecnoTreeNewNode(0);
        if (top == nullptr)
            return 0;
        top->children[0] = *root;
        if (!RecnoTreeSplitChild(top, 0)) {
            std::free(top);
            return 0;
        }
        *root = top;
    }
    return RecnoTreeInsertNonFull(*root, key);
}

void RecnoTreeFree(RecnoTreeNode *root)
{
    if (root == nullptr)
        return;
    if (!root->leaf)
        for (int32_t i = 0; i <= root->count; ++i)
            RecnoTreeFree(root->children[i]);
    std::free(root);
}
