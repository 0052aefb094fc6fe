// The index pages a process keeps between statements: a session that looks
// up keys all over an index, or a later session of the process, finds the
// pages read before without reading them again (and so without the index
// file's lock), within one memory bound of the process; whatever another
// process changes in the file meanwhile (keys added that split leaves and
// the root, keys removed) is found by the next lookup exactly as the file
// has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/kept_index_object.h"
#include "index/page_cache.h"
#include "other_process.h"
#include "select_fixture.h"

namespace {

constexpr int32_t kTypeCommit = 21;
constexpr int kKeys = 2500;

class KeptIndexPagesTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ForgetKeptIndexFiles();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        // Wide keys in an order of their own: some thirty leaves under the root.
        ASSERT_NO_FATAL_FAILURE(MakeTable("w"));
        // The pages the inserts wrote are the file's and stay kept: the
        // lookups start from the file.
        ReleaseKeptIndexObjects(obj_);
        ForgetKeptIndexFiles();
    }

    void TearDown() override
    {
        SetKeptIndexMemory(0);
        SelectFixture::TearDown();
    }

    static std::string Key(int n) { return "k" + std::to_string(100000 + n * 7919 % 9973 * 10); }

    void MakeTable(const std::string &name)
    {
        ASSERT_NE(Exec("create table " + name + " (name char(200) primary key, n long);"), 0) << Status();
        for (int n = 0; n < kKeys; ++n) {
            ASSERT_NE(Exec("insert into " + name + " values ('" + Key(n) + "', " + std::to_string(n) + ");"), 0)
                << Status();
            model_[Key(n)] = n;
        }
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    // One lookup of each key, in an order that jumps all over the index;
    // each finds what the model holds (nothing for a key it lacks).
    void LookUpAll(VELQUOR_OBJECT *o, const std::string &table, const std::string &what)
    {
        std::vector<std::string> keys;
        for (const auto &[key, n] : model_)
            keys.push_back(key);
        for (const std::string &key : gone_)
            keys.push_back(key);
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string &key = keys[i * 389 % keys.size()];
            std::string text = "select n from " + table + " where name = '" + key + "';";
            ASSERT_EQ(Exec(o, text), kTypeSelect) << what << ": " << text << ": " << Status(o);
            // A lookup that finds nothing leaves no query.
            int64_t rows = o->CurrentQuery != nullptr ? o->CurrentQuery->RowCount : 0;
            ASSERT_EQ(rows, model_.count(key)) << what << ": " << text;
            if (rows > 0) {
                ASSERT_NE(std::string(o->CurrentQuery->IndexName), "") << what << ": the lookup did not use the index";
            }
        }
    }

    // Node pages read by a pass over every key.
    uint64_t PagesReadLookingUpAll(VELQUOR_OBJECT *o, const std::string &table, const std::string &what)
    {
        uint64_t reads = IndexPageReads();
        LookUpAll(o, table, what);
        return IndexPageReads() - reads;
    }

    // Every key in order, through the index and by a full scan.
    void CompareRangeWithScan(const std::string &what)
    {
        const std::string text = "select name, n from w where name >= 'k1';";
        Rows found = Select(text);
        obj_->slot->plain_scans = 1;
        Rows scanned = Select(text);
        obj_->slot->plain_scans = 0;
        std::sort(found.begin(), found.end());
        std::sort(scanned.begin(), scanned.end());
        EXPECT_EQ(found, scanned) << what;
        EXPECT_EQ(found.size(), model_.size()) << what;
    }

    std::map<std::string, int> model_;
    std::vector<std::string> gone_;
};

TEST_F(KeptIndexPagesTest, LookupsOfVariedKeysAfterAFirstPassReadNoIndexPage)
{
    EXPECT_GT(PagesReadLookingUpAll(obj_, "w", "first pass"), 0u);
    ASSERT_GT(KeptIndexPages(), kKeptPagesAtLeast) << "the index is too small to show anything";
    uint64_t headers = IndexHeaderReads();
    EXPECT_EQ(PagesReadLookingUpAll(obj_, "w", "second pass"), 0u);
    EXPECT_EQ(IndexHeaderReads(), headers);

    // The session lets go of its objects: the process keeps the tree, and
    // another session takes it over.
    ReleaseKeptIndexObjects(obj_);
    VELQUOR_OBJECT *other = Session();
    EXPECT_EQ(PagesReadLookingUpAll(other, "w", "another session"), 0u);
}

// Another process adds keys next to one another (splitting a leaf and the
// root above it), removes a run of keys, and adds keys all over the index,
// each between two passes of lookups by this session; every pass finds the
// file's keys, and the pass after it reads nothing again.
TEST_F(KeptIndexPagesTest, AnotherProcessesChangesAreFoundThroughTheKeptPages)
{
    struct Step {
        const char *what;
        std::vector<std::string> statements;
        std::vector<std::pair<std::string, int>> added;
        std::vector<std::string> removed;
    };
    std::vector<Step> steps(3);
    steps[0].what = "keys crowded into one leaf";
    for (int i = 0; i < 300; ++i)
        steps[0].added.emplace_back("k150000x" + std::to_string(1000 + i), 20000 + i);
    steps[1].what = "a run of keys removed";
    steps[1].statements.push_back("delete from w where name between 'k120000' and 'k140000';");
    for (const auto &[key, n] : model_)
        if (key >= "k120000" && key <= "k140000")
            steps[1].removed.push_back(key);
    steps[2].what = "keys added all over the index";
    for (int i = 0; i < 300; ++i)
        steps[2].added.emplace_back(Key(i * 5) + "y", 30000 + i);
    for (Step &step : steps) {
        for (const auto &[key, n] : step.added)
            step.statements.push_back("insert into w values ('" + key + "', " + std::to_string(n) + ");");
        step.statements.push_back("commit;");
    }
    ASSERT_FALSE(steps[1].removed.empty());

    std::vector<std::vector<std::string>> batches;
    for (const Step &step : steps)
        batches.push_back(step.statements);
    VELQUOR_OBJECT *elsewhere = Session();
    OtherProcess other(batches, [this, elsewhere](const std::string &text) { return Exec(elsewhere, text) != 0; });

    EXPECT_GT(PagesReadLookingUpAll(obj_, "w", "first pass"), 0u);
    EXPECT_EQ(PagesReadLookingUpAll(obj_, "w", "kept"), 0u);
    for (const Step &step : steps) {
        ASSERT_TRUE(other.Next()) << step.what;
        for (const auto &[key, n] : step.added)
            model_[key] = n;
        for (const std::string &key : step.removed) {
            model_.erase(key);
            gone_.push_back(key);
        }
        ASSERT_NO_FATAL_FAILURE(LookUpAll(obj_, "w", step.what));
        CompareRangeWithScan(step.what);
        EXPECT_EQ(PagesReadLookingUpAll(obj_, "w", std::string("kept after ") + step.what), 0u) << step.what;
    }
    EXPECT_TRUE(other.End());
    EXPECT_EQ(Select("select n from w where name = 'k150000x1299';"), (Rows{{"20299"}}));
}

// Past the bound, the older kept indexes give back their pages down to a
// few; kept trees give back theirs when the bound is lowered; and the bound
// restored, the whole index is kept again.
TEST_F(KeptIndexPagesTest, KeptPagesStayWithinTheProcesssBound)
{
    ASSERT_NO_FATAL_FAILURE(MakeTable("w2"));
    ReleaseKeptIndexObjects(obj_);
    ForgetKeptIndexFiles();
    ASSERT_EQ(KeptIndexPages(), 0);
    LookUpAll(obj_, "w", "whole");
    const int32_t bound = 24;
    ASSERT_GT(KeptIndexPages(), bound) << "the index is too small to show anything";
    ReleaseKeptIndexObjects(obj_);
    ForgetKeptIndexFiles();
    SetKeptIndexMemory(int64_t{bound} * kIndexPageSize);

    LookUpAll(obj_, "w", "within the bound");
    EXPECT_LE(KeptIndexPages(), bound);
    EXPECT_GT(KeptIndexPages(), kKeptPagesAtLeast);
    LookUpAll(obj_, "w2", "a second index");
    EXPECT_LE(KeptIndexPages(), std::max(bound, 2 * kKeptPagesAtLeast)) << "the older index kept its pages";

    // Let go by the session, the trees pass to the process; a lower bound
    // takes their pages back.
    ReleaseKeptIndexObjects(obj_);
    EXPECT_GT(KeptIndexPages(), 0);
    SetKeptIndexMemory(1);
    EXPECT_LE(KeptIndexPages(), kKeptPagesAtLeast);

    SetKeptIndexMemory(0);
    LookUpAll(obj_, "w", "bound restored");
    EXPECT_EQ(PagesReadLookingUpAll(obj_, "w", "kept whole again"), 0u);
}

} // namespace
