// The set of record numbers that already have a row in a table's journal: an
// in-memory B-tree of 64-bit signed keys with minimum degree 32, insert-only.
// Its nodes come from the C allocator, not from a statement's heap, so a set
// may outlive the statement that built it.
#pragma once
#include <cstdint>

constexpr int32_t kRecnoTreeDegree = 32;
constexpr int32_t kRecnoTreeMaxKeys = 2 * kRecnoTreeDegree - 1;  // 63

struct RecnoTreeNode {
    int32_t count;  // keys in use: 1..63 (0 only for a root being split)
    int32_t leaf;   // 1 leaf, 0 inner node
    int64_t keys[kRecnoTreeMaxKeys];
    RecnoTreeNode *children[kRecnoTreeMaxKeys + 1];
};

// 1 when the key is in the set (0 for an empty set).
int RecnoTreeContains(const RecnoTreeNode *root, int64_t key);
// 1 when the key is in the set afterwards (also when it was there before); 0
// when no node could be allocated, the set then unchanged.
int RecnoTreeInsert(RecnoTreeNode **root, int64_t key);
// Frees every node; NULL allowed.
void RecnoTreeFree(RecnoTreeNode *root);

// The steps of an insert.
RecnoTreeNode *RecnoTreeNewNode(int32_t leaf);
// Splits the full child i of a node that is not full; 1, or 0 when no node
// could be allocated.
int RecnoTreeSplitChild(RecnoTreeNode *node, int32_t i);
// Inserts into a node that is not full (nothing for a key already there); 1,
// or 0 when a split failed.
int RecnoTreeInsertNonFull(RecnoTreeNode *node, int64_t key);
