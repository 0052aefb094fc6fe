// The record-number set: the node layout after the first split, duplicates,
// and a long random run checked against std::set with the B-tree's shape
// rules (ordered keys, 31..63 keys below the root, leaves at one depth).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "exec/recno_tree.h"

namespace {

// Checks the node and its subtree; the depth of its leaves, or -1.
int CheckNode(const RecnoTreeNode *node, bool root, int64_t low, int64_t high, bool bounded_low, bool bounded_high,
              std::set<int64_t> *seen)
{
    // The root may hold as few as one key, while lower nodes need 31, one less than the degree. A
    // root node with no keys fails too, so an empty tree has to be a null pointer.
    int min_keys = root ? 1 : kRecnoTreeDegree - 1;
    if (node->count < min_keys || node->count > kRecnoTreeMaxKeys)
        return -1;
    for (int32_t i = 0; i < node->count; ++i) {
        int64_t k = node->keys[i];
        // The comparisons are strict, so a key repeated within a node, or equal to a separator
        // above it, fails. The flags say whether a bound exists, because INT64_MIN and INT64_MAX
        // are valid keys and cannot stand for "no bound".
        if ((i > 0 && node->keys[i - 1] >= k) || (bounded_low && k <= low) || (bounded_high && k >= high))
            return -1;
        seen->insert(k);
    }
    if (node->leaf)
        return 0;
    // -2 means no child has been measured yet, which keeps it apart from the failure value -1.
    int depth = -2;
    for (int32_t i = 0; i <= node->count; ++i) {
        bool has_low = i > 0 || bounded_low;
        bool has_high = i < node->count || bounded_high;
        // Child i lies between keys i-1 and i; the first and last children inherit the outer
        // bounds.
        int64_t lo = i > 0 ? node->keys[i - 1] : low;
        int64_t hi = i < node->count ? node->keys[i] : high;
        int d = CheckNode(node->children[i], false, lo, hi, has_low, has_high, seen);
        if (d < 0 || (depth != -2 && d != depth))
            return -1;
        depth = d;
    }
    return depth + 1;
}

TEST(RecnoTree, FirstSplitMakesARootWithTheMiddleKey)
{
    RecnoTreeNode *root = nullptr;
    // Ascending keys fill a single leaf to its limit of 63.
    for (int64_t k = 1; k <= 63; ++k)
        ASSERT_EQ(RecnoTreeInsert(&root, k), 1);
    ASSERT_EQ(root->leaf, 1);
    EXPECT_EQ(root->count, 63);

    // The 64th key forces the split: 32 moves up, 1..31 stay left, 33..63 go right, and 64 then
    // joins the right leaf as its 32nd key.
    ASSERT_EQ(RecnoTreeInsert(&root, 64), 1);
    ASSERT_EQ(root->leaf, 0);
    ASSERT_EQ(root->count, 1);
    EXPECT_EQ(root->keys[0], 32);
    const RecnoTreeNode *left = root->children[0];
    const RecnoTreeNode *right = root->children[1];
    ASSERT_EQ(left->count, 31);
    ASSERT_EQ(right->count, 32);
    EXPECT_EQ(left->keys[0], 1);
    EXPECT_EQ(left->keys[30], 31);
    EXPECT_EQ(right->keys[0], 33);
    EXPECT_EQ(right->keys[31], 64);
    for (int64_t k = 1; k <= 64; ++k)
        EXPECT_EQ(RecnoTreeContains(root, k), 1) << k;
    EXPECT_EQ(RecnoTreeContains(root, 0), 0);
    EXPECT_EQ(RecnoTreeContains(root, 65), 0);
    RecnoTreeFree(root);
}

TEST(RecnoTree, EmptySetDuplicatesAndSignedKeys)
{
    RecnoTreeNode *root = nullptr;
    EXPECT_EQ(RecnoTreeContains(root, 0), 0);
    RecnoTreeFree(root);  // nothing to free

    for (int64_t k : {int64_t{5}, int64_t{0}, int64_t{-3}, INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(RecnoTreeInsert(&root, k), 1);
        EXPECT_EQ(RecnoTreeInsert(&root, k), 1);  // a second time: accepted, not stored again
    }
    ASSERT_EQ(root->leaf, 1);
    ASSERT_EQ(root->count, 5);
    const int64_t order[] = {INT64_MIN, -3, 0, 5, INT64_MAX};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(root->keys[i], order[i]);
    EXPECT_EQ(RecnoTreeContains(root, -4), 0);
    RecnoTreeFree(root);
}

TEST(RecnoTree, RandomRunMatchesASetAndKeepsItsShape)
{
    std::mt19937_64 random(1234);
    // The small range has 1001 possible values for 40000 draws, so most inserts are duplicates;
    // the large one gives almost only new keys and a bigger tree.
    for (int64_t range : {int64_t{500}, int64_t{1} << 40}) {
        SCOPED_TRACE(range);
        RecnoTreeNode *root = nullptr;
        std::set<int64_t> expected;
        std::uniform_int_distribution<int64_t> pick(-range, range);
        for (int i = 0; i < 40000; ++i) {
            int64_t k = pick(random);
            ASSERT_EQ(RecnoTreeInsert(&root, k), 1);
            expected.insert(k);
        }
        std::set<int64_t> seen;
        // Both bound flags are false, so the two zeros are ignored.
        ASSERT_GE(CheckNode(root, true, 0, 0, false, false, &seen), 0);
        EXPECT_EQ(seen, expected);
        for (int i = 0; i < 2000; ++i) {
            int64_t k = pick(random);
            EXPECT_EQ(RecnoTreeContains(root, k), expected.count(k) ? 1 : 0) << k;
        }
        RecnoTreeFree(root);
    }
}

} // namespace
