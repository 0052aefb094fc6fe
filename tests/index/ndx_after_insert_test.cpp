// Key-order navigation over an index whose leaves were split and unlinked by
// the record writers: Top..Next, Bottom..Previous and GoTo(n) follow an
// ordered model of the keys, before any change (bulk layout) and after a
// random run of recalls and deletes.
#include <algorithm>
#include <numeric>
#include <random>

#include "index/key_compare.h"
#include "index/navigation.h"
#include "index_fixture.h"
#include "store/record_change.h"
#include "store/record_read.h"

namespace {

class NdxAfterInsertTest : public IndexTest {
protected:
    // Three text fields of 255: 20 keys a leaf. Distinct NAME values fix
    // the key order.
    void MakeWide(int records, int active)
    {
        std::mt19937 random(7321);
        std::vector<int> values(static_cast<size_t>(records));
        std::iota(values.begin(), values.end(), 0);
        std::shuffle(values.begin(), values.end(), random);
        std::vector<std::vector<std::string>> rows;
        std::string states;
        for (int i = 0; i < records; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "k%04d", values[static_cast<size_t>(i)]);
            keys.push_back(text);
            rows.push_back({text, "pad", "more"});
            states.push_back(i < active ? ' ' : '*');
        }
        table = MakeTable("wide.dbf", {{"NAME", 'C', 255}, {"PAD", 'C', 255}, {"MORE", 'C', 255}}, rows, states);
        ASSERT_NE(table, nullptr);
        live.assign(static_cast<size_t>(records) + 1, false);
        for (int n = 1; n <= active; ++n)
            live[static_cast<size_t>(n)] = true;
        ASSERT_EQ(Build(table, {"NAME", "PAD", "MORE"}, "wide.ndx"), active);
        index = OpenIndex(table, "wide.ndx");
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(index->KeysPerNode(), 20);
    }

    // Live records in key order.
    std::vector<int64_t> Model() const
    {
        std::vector<int64_t> out;
        for (size_t n = 1; n < live.size(); ++n)
            if (live[n])
                out.push_back(static_cast<int64_t>(n));
        std::sort(out.begin(), out.end(), [&](int64_t a, int64_t b) {
            return keys[static_cast<size_t>(a - 1)] < keys[static_cast<size_t>(b - 1)];
        });
        return out;
    }

    void CheckOrder(const std::string &when)
    {
        std::vector<int64_t> model = Model();
        ASSERT_EQ(index->KeyCount(), static_cast<int64_t>(model.size())) << when;

        std::vector<int64_t> forward;
        for (recordinfo *r = table->Top(index); r != nullptr; r = table->Next(index))
            forward.push_back(table->current_record);
        EXPECT_EQ(forward, model) << when << ": Top..Next";

        std::vector<int64_t> backward;
        for (recordinfo *r = table->Bottom(index); r != nullptr; r = table->Previous(index))
            backward.push_back(table->current_record);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, model) << when << ": Bottom..Previous";

        std::mt19937 random(static_cast<uint32_t>(model.size()));
        for (int i = 0; i < 60 && !model.empty(); ++i) {
            int64_t n = 1 + static_cast<int64_t>(random() % model.size());
            ASSERT_EQ(NDX::GoTo(index, n), model[static_cast<size_t>(n - 1)]) << when << ": key " << n;
            EXPECT_EQ(index->current_key, n);
            ASSERT_NE(table->GoTo(index, n), nullptr) << when << ": key " << n;
            EXPECT_EQ(table->current_record, model[static_cast<size_t>(n - 1)]) << when << ": key " << n;
        }
    }

    void Recall(int64_t n)
    {
        ASSERT_NE(table->GoToEx(n), nullptr);
        ASSERT_EQ(RecallRecord(table), 1);
        live[static_cast<size_t>(n)] = true;
    }

    void Remove(int64_t n)
    {
        ASSERT_NE(table->GoToEx(n), nullptr);
        ASSERT_EQ(DeleteRecord(table), 1);
        live[static_cast<size_t>(n)] = false;
    }

    TABLEOBJECT *table = nullptr;
    INDEXOBJECT *index = nullptr;
    std::vector<std::string> keys;
    std::vector<bool> live;
};

TEST_F(NdxAfterInsertTest, NavigationFollowsKeyOrderBeforeAndAfterRandomChanges)
{
    MakeWide(320, 150);
    CheckOrder("bulk layout");
    EXPECT_EQ(index->key_layout, kKeyLayoutBulk);

    std::mt19937 random(99);
    for (int step = 1; step <= 500; ++step) {
        int64_t n = 1 + static_cast<int64_t>(random() % 320);
        if (live[static_cast<size_t>(n)]) {
            if (random() % 3 == 0)
                Remove(n);
        } else {
            Recall(n);
        }
        if (step % 100 == 0)
            CheckOrder("after step " + std::to_string(step));
    }
    EXPECT_EQ(index->key_layout, kKeyLayoutChanged);
    EXPECT_GT(index->LeafCount(), (index->KeyCount() - 1) / 20 + 1) << "leaves split part full";

    // A later open of the changed file numbers the keys the same way.
    ASSERT_TRUE(CloseIndex(table, &index));
    index = OpenIndex(table, "wide.ndx");
    ASSERT_NE(index, nullptr);
    CheckOrder("reopened");
}

// Unlinked leaves and leaves emptied from the front: deleting every key of
// the first leaves, then keys beyond all others added at the end.
TEST_F(NdxAfterInsertTest, FirstLeavesEmptiedAndKeysAddedBeyondTheLast)
{
    MakeWide(200, 100);
    std::vector<int64_t> model = Model();
    for (size_t i = 0; i < 45; ++i)
        Remove(model[i]);
    CheckOrder("front removed");
    for (int64_t n = 101; n <= 200; n += 3)
        Recall(n);
    CheckOrder("recalled");
    // Stepping across leaf edges both ways from a position keeps the order.
    model = Model();
    ASSERT_GT(model.size(), 40u);
    ASSERT_EQ(NDX::GoTo(index, 30), model[29]);
    for (int64_t k = 31; k <= 40; ++k)
        ASSERT_EQ(GoToNextKey(index), model[static_cast<size_t>(k - 1)]) << k;
    for (int64_t k = 39; k >= 1; --k)
        ASSERT_EQ(GoToPreviousKey(index), model[static_cast<size_t>(k - 1)]) << k;
    EXPECT_EQ(GoToPreviousKey(index), 0);
}

}  // namespace
