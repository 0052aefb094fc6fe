// Vector records and the exact top-k search, checked against a plain
// double-precision scan of the same data.
#include <cmath>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/vector_store_internal.h"
#include "vector_fixture.h"

namespace {

using RecordTest = VectorStoreTest;

// A record that owns the bytes it points at.
struct Rec {
    std::vector<float> values;
    std::string meta, key;
    ZVEC_Record rec;
    // The pointers are set in the body, once the strings and the vector sit in their final
    // members. Taken from the parameters they could dangle, because moving a short string may copy
    // its characters into the new object's own buffer.
    Rec(uint64_t id, std::vector<float> v, std::string m = "", std::string k = "")
        : values(std::move(v)), meta(std::move(m)), key(std::move(k))
    {
        // Clearing the whole struct first means that a field the lines below do not set reads as
        // zero rather than as leftover memory.
        rec = {};
        rec.id = id;
        rec.dimension = static_cast<uint32_t>(values.size());
        rec.values = values.data();
        // An empty metadata or key string still gives a non-null pointer, so absence is expressed
        // by the length of 0 and not by the pointer.
        rec.metadata_length = static_cast<uint32_t>(meta.size());
        rec.metadata = reinterpret_cast<uint8_t *>(meta.data());
        rec.source_key_length = static_cast<uint32_t>(key.size());
        rec.source_key = reinterpret_cast<uint8_t *>(key.data());
    }
    // A copy would carry pointers into the other object's buffers. Deleting the copy constructor
    // also suppresses the implicit move, so a Rec inside an array has to be built in place, as the
    // case table in InsertRefusesWhatDoesNotFit does.
    Rec(const Rec &) = delete;
    Rec &operator=(const Rec &) = delete;
};

TEST_F(RecordTest, InsertAssignsIdsAndKeepsThemUnique)
{
    // An id of 0 asks the collection to choose the next one, and any other value is taken as
    // given. The test mixes both kinds, then checks duplicates, deletion and reuse. By the end the
    // collection holds ids 1, 2, 3, 10 and 11.
    ASSERT_EQ(zvec_collection_create_simple("v", 3, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    std::vector<float> v = {1, 2, 3};
    // The counter names the id that the next insert will get, so after the inserts that receive 1,
    // 2 and 3 it must stand at 2, 3 and 4.
    for (uint64_t want : {1u, 2u, 3u}) {
        Rec r(0, v);
        ASSERT_EQ(zvec_insert(c, &r.rec), 0);
        ZVEC_CollectionDef def;
        zvec_collection_get_definition(c, &def);
        EXPECT_EQ(def.next_record_id, want + 1);
    }
    // The explicit id jumps ahead of the counter, which stood at 4. The next insert with id 0 is
    // then found under 11, so the counter moves past the highest id given and does not go back to
    // fill the gap from 4 to 9.
    Rec r10(10, v, "m=1", "key-10");
    ASSERT_EQ(zvec_insert(c, &r10.rec), 0);
    Rec r0(0, v);
    ASSERT_EQ(zvec_insert(c, &r0.rec), 0);
    ZVEC_Record got = {};
    ASSERT_EQ(zvec_get(c, 11, &got), 0);
    zvec_record_free(&got);
    // The refused duplicate must not disturb the stored record, which is why its metadata, key and
    // values are read back straight afterwards.
    EXPECT_EQ(zvec_insert(c, &r10.rec), ZVEC_ERR_EXISTS);
    EXPECT_STREQ(zvec_last_error(), "zvec_insert: record id already exists");
    ASSERT_EQ(zvec_get(c, 10, &got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got.metadata), got.metadata_length), "m=1");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got.source_key), got.source_key_length), "key-10");
    // Three floats of 4 bytes each make the 12 bytes compared, so the values have to come back bit
    // for bit.
    EXPECT_EQ(std::memcmp(got.values, v.data(), 12), 0);
    // Freeing also resets the values pointer, which the next line checks. The same struct is
    // handed to zvec_get again further down.
    zvec_record_free(&got);
    EXPECT_EQ(got.values, nullptr);
    ASSERT_EQ(zvec_delete(c, 10), 0);
    EXPECT_EQ(zvec_delete(c, 10), ZVEC_ERR_NOT_FOUND);
    EXPECT_STREQ(zvec_last_error(), "zvec_delete: record not found");
    EXPECT_EQ(zvec_get(c, 10, &got), ZVEC_ERR_NOT_FOUND);
    EXPECT_STREQ(zvec_last_error(), "zvec_get: record not found");
    // A deleted id is free again. This insert brings the count back to five, and the duplicate
    // check after the reopen needs id 10 to be present.
    ASSERT_EQ(zvec_insert(c, &r10.rec), 0);
    EXPECT_EQ(Count(c), 5u);
    zvec_collection_close(c);
    // The ids survive a reopen, which rebuilds them from the pages.
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    EXPECT_EQ(zvec_insert(c, &r10.rec), ZVEC_ERR_EXISTS);
    EXPECT_EQ(Count(c), 5u);
    zvec_collection_close(c);
}

TEST_F(RecordTest, InsertRefusesWhatDoesNotFit)
{
    // The two dimensions straddle the page limit: 1005 floats take 4020 bytes and fit when there
    // is no metadata or key, while 1006 floats take 4024 and do not. Creating a collection of 1006
    // dimensions still succeeds, and the limit shows at the first insert.
    ASSERT_EQ(zvec_collection_create_simple("a", 1005, 1), 0);
    ASSERT_EQ(zvec_collection_create_simple("b", 1006, 1), 0);
    ASSERT_EQ(zvec_collection_create_related("r", 4, 1, "t", "k", nullptr), 0);
    ZVEC_Collection *a = nullptr, *b = nullptr, *r = nullptr;
    ASSERT_EQ(zvec_collection_open("a", &a), 0);
    ASSERT_EQ(zvec_collection_open("b", &b), 0);
    ASSERT_EQ(zvec_collection_open("r", &r), 0);
    std::vector<float> v1005(1005, 0.5f), v1006(1006, 0.5f), v4(4, 1.0f), v3(3, 1.0f);
    // Each string is one byte over its limit, 2048 for metadata and 255 for the source key. The
    // vector beside them has only 4 floats, so the page limit cannot be what refuses them.
    std::string big_meta(2049, 'm'), big_key(256, 'k');
    // The table holds its records by value. Each Rec is constructed directly in its array element,
    // so the pointers inside it stay valid for the whole loop.
    struct Case {
        ZVEC_Collection *c;
        Rec rec;
        int32_t code;
        const char *message;
    } cases[] = {
        {a, Rec(0, v1005), 0, ""},
        {a, Rec(0, v1005, "x"), -1, "zvec_insert: record too large for one page"},
        {b, Rec(0, v1006), -1, "zvec_insert: record too large for one page"},
        {r, Rec(0, v3), -7, "zvec_insert: dimension mismatch"},
        {r, Rec(0, v4, big_meta), -6, "zvec_insert: metadata exceeds 2048 bytes"},
        {r, Rec(0, v4, "", big_key), -6, "zvec_insert: source_key exceeds 255 bytes"},
        {r, Rec(0, v4), -6, "zvec_insert: related collection requires SOURCE_KEY"},
        {r, Rec(0, v4, "", "k1"), 0, ""},
    };
    // The first two rows show how tight the page is: the 1005 floats are accepted alone and
    // refused once a single byte of metadata is added.
    for (Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(zvec_insert(c.c, &c.rec.rec), c.code);
        // The last row succeeds after six refusals and expects an empty message, so a successful
        // insert must clear the error text left by the one before.
        EXPECT_STREQ(zvec_last_error(), c.message);
    }
    // Dimension and key are both valid for the related collection, which leaves the null values
    // pointer as the one reason to refuse. It is cleared after construction because the
    // constructor always fills it in.
    Rec no_values(0, v4, "", "k");
    no_values.rec.values = nullptr;
    EXPECT_EQ(zvec_insert(r, &no_values.rec), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "zvec_insert: values is NULL");
    for (ZVEC_Collection *c : {a, b, r})
        zvec_collection_close(c);
}

TEST_F(RecordTest, DistancesAndTheirRefusals)
{
    // The numbers are easy to follow by hand. The differences of a and b are 1, 2 and 1, whose
    // squares add up to 6. The dot product is 2 and the lengths are 3 and 1, so the cosine
    // distance is 1 - 2/3.
    float a[3] = {1, 2, 2}, b[3] = {0, 0, 1}, z[3] = {0, 0, 0};
    double out = 0;
    ASSERT_EQ(zvec_distance_l2(a, b, 3, &out), 0);
    EXPECT_DOUBLE_EQ(out, std::sqrt(6.0));
    ASSERT_EQ(zvec_score_dot(a, b, 3, &out), 0);
    EXPECT_DOUBLE_EQ(out, 2.0);
    ASSERT_EQ(zvec_distance_cosine(a, b, 3, &out), 0);
    EXPECT_DOUBLE_EQ(out, 1.0 - 2.0 / 3.0);
    // The vector z has length 0, which would make the cosine's divisor zero, so the function
    // reports an argument error instead of a number.
    EXPECT_EQ(zvec_distance_cosine(a, z, 3, &out), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "cosine distance cannot compare zero-length vectors");
    EXPECT_EQ(zvec_distance_l2(nullptr, b, 3, &out), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "vector pointer is null");
    // Both pointers are valid and the buffer really holds 2049 floats, so the dimension alone is
    // at fault.
    std::vector<float> big(2049, 1.0f);
    EXPECT_EQ(zvec_distance_l2(big.data(), big.data(), 2049, &out), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "vector dimension is outside the supported range");
    EXPECT_EQ(zvec_score_dot(a, b, 3, nullptr), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "score output pointer is null");
}

// The oracle: every score in double precision, added in index order, one
// record after another in insertion order, placed by the same rule of
// strictly-better that keeps earlier records ahead among equals.
struct OracleHit {
    uint64_t id;
    // The score narrowed to float, which is the form a search hit carries and the test compares.
    float score;
    double exact;  // what later records are compared with
};

std::vector<OracleHit> Oracle(const std::vector<std::vector<float>> &vectors, const std::vector<bool> &passes,
                              const std::vector<float> &q, uint32_t metric, uint32_t k)
{
    // The list stays ordered from best to worst and never grows beyond k. Metric 1 is the L2
    // distance, 3 the dot product and any other value the cosine distance. k must be at least 1,
    // because the last hit is read as soon as the size equals k.
    std::vector<OracleHit> hits;
    for (size_t r = 0; r < vectors.size(); ++r) {
        // A filtered record is dropped before it is scored, so it can neither take a place nor
        // push another record out.
        if (!passes[r])
            continue;
        // All four sums are built for every metric although one score is used. The order of the
        // additions is part of the result, since floating-point sums change in their last bits
        // when terms are regrouped.
        double dot = 0, na = 0, nq = 0, l2 = 0;
        for (size_t i = 0; i < q.size(); ++i) {
            double x = vectors[r][i], y = q[i];
            dot = dot + x * y;
            na = na + x * x;
            nq = nq + y * y;
            l2 = l2 + (x - y) * (x - y);
        }
        // The two roots are taken separately and then multiplied. The root of na * nq could round
        // differently and break the exact comparison with the search.
        double score = metric == 1 ? std::sqrt(l2) : metric == 3 ? dot : 1.0 - dot / (std::sqrt(na) * std::sqrt(nq));
        // A larger dot product is better, while for the two distances the smaller value wins. Both
        // comparisons are strict, so an equal score never counts as better.
        auto better = [&](double held) { return metric == 3 ? score > held : score < held; };
        // With a full list, a record that only equals the worst hit is left out, and the earlier
        // record keeps its place.
        if (hits.size() == k && !better(hits.back().exact))
            continue;
        // The worst hit goes before the new one is placed, so the insert below brings the size
        // back to exactly k.
        if (hits.size() == k)
            hits.pop_back();
        size_t pos = hits.size();
        // The walk starts at the worst end and stops at the first hit that is not beaten. With L2
        // scores 0.1, 0.3 and 0.5 held, a new 0.3 passes 0.5, stops at the equal 0.3 and lands at
        // index 2, behind the earlier record.
        while (pos > 0 && better(hits[pos - 1].exact))
            --pos;
        // The test stores vector r under id r + 1, so the index is converted here to make the ids
        // comparable.
        hits.insert(hits.begin() + static_cast<long>(pos), OracleHit{r + 1, static_cast<float>(score), score});
    }
    return hits;
}

TEST_F(RecordTest, SearchMatchesADoublePrecisionScanForEveryMetricAndFilter)
{
    constexpr uint32_t kDim = 37;  // not a multiple of the lane width
    // The fixed seed makes the vectors, groups and query the same on each run with a given
    // standard library, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> vectors;
    std::vector<int> groups;
    for (int r = 0; r < 700; ++r) {
        std::vector<float> v(kDim);
        // Indexes 5, 14, 23 and so on up to 698 reuse an older vector, 78 in all. Index 14, for
        // example, copies vector 7. Since r / 2 is smaller than r, the source is already in the
        // list.
        if (r % 9 == 5) {
            v = vectors[static_cast<size_t>(r) / 2];  // exact ties with an earlier record
        } else {
            for (float &x : v)
                x = value(rng);
        }
        vectors.push_back(v);
        // Groups run from 0 to 3 and come from the same generator as the vectors, so moving this
        // draw would change the vectors that follow.
        groups.push_back(static_cast<int>(rng() % 4));
    }
    ASSERT_EQ(zvec_collection_create_simple("v", kDim, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    // Most go in one transaction, the last ones one by one.
    ASSERT_EQ(zvec_collection_begin(c), 0);
    for (size_t r = 0; r < vectors.size(); ++r) {
        // The commit happens when r reaches 660. Ids 1 to 660 belong to the transaction, and the
        // last 40 records are inserted outside it.
        if (r == vectors.size() - 40) {
            ASSERT_EQ(zvec_collection_commit(c), 0);
        }
        // The metadata reads like "grp=2; n=17". The number n is the zero-based index, so the
        // record with n=1 has id 2.
        std::string meta = std::string("grp=").append(std::to_string(groups[r])) + std::string("; n=").append(std::to_string(r));
        Rec rec(r + 1, vectors[r], meta, std::string("k").append(std::to_string(r + 1)));
        ASSERT_EQ(zvec_insert(c, &rec.rec), 0);
    }
    std::vector<float> q(kDim);
    for (float &x : q)
        x = value(rng);
    // Each filter is written twice, as text for the search and as a predicate for the oracle. The
    // two must agree, or the comparison fails for a reason that lies in the test. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Filter {
        const char *text;
        bool (*passes)(int group, size_t r);
    } filters[] = {
        {nullptr, [](int, size_t) { return true; }},
        {"grp=2", [](int g, size_t) { return g == 2; }},
        {"n=1", [](int, size_t r) { return r == 1; }},
        {"grp!=1 AND n>=350", [](int g, size_t r) { return g != 1 && r >= 350; }},
    };
    for (uint32_t metric : {1u, 2u, 3u}) {
        for (const Filter &f : filters) {
            // The sizes cover the smallest and largest top_k the search accepts. With the filter
            // n=1 a single record passes, so k of 10 and 256 also check a result shorter than the
            // room given.
            for (uint32_t k : {1u, 10u, 256u}) {
                SCOPED_TRACE(std::string("metric ").append(std::to_string(metric)) + " filter " + (f.text ? f.text : "none") + " k " +
                             std::to_string(k));
                std::vector<bool> passes;
                for (size_t r = 0; r < vectors.size(); ++r)
                    passes.push_back(f.passes(groups[r], r));
                std::vector<OracleHit> want = Oracle(vectors, passes, q, metric, k);
                // The third field asks for metadata in the hits. It is 1 here because the metadata
                // is read below, and the edge test uses 0 and gets a null pointer.
                ZVEC_SearchOptions options = {k, metric, 1, f.text};
                std::vector<ZVEC_SearchHit> hits(k);
                uint32_t count = 0;
                ASSERT_EQ(zvec_search(c, q.data(), kDim, &options, hits.data(), &count), 0) << zvec_last_error();
                // This has to stop the test on a mismatch, because the loop below indexes both
                // lists with the count the search returned.
                ASSERT_EQ(count, want.size());
                for (uint32_t i = 0; i < count; ++i) {
                    ASSERT_EQ(hits[i].id, want[i].id) << "place " << i;
                    // The floats are compared for equality with no tolerance. That works because
                    // the search must reach the same double as the oracle before narrowing it.
                    ASSERT_EQ(hits[i].score, want[i].score) << "place " << i;
                    std::string key(reinterpret_cast<char *>(hits[i].source_key), hits[i].source_key_length);
                    // The key was made from the id at insertion, so this catches a hit that pairs
                    // one record's id with another record's bytes.
                    EXPECT_EQ(key, std::string("k").append(std::to_string(hits[i].id)));
                    std::string meta(reinterpret_cast<char *>(hits[i].metadata), hits[i].metadata_length);
                    EXPECT_EQ(meta.rfind("grp=", 0), 0u);
                }
                zvec_search_results_free(hits.data(), count);
            }
        }
    }
    zvec_collection_close(c);
}

TEST_F(RecordTest, SearchEdgesTiesZeroVectorsAndOptions)
{
    // The collection is created with metric 2, cosine. The searches that leave the metric at 0 use
    // the collection's own, which shows when the zero vector is refused with the cosine message.
    ASSERT_EQ(zvec_collection_create_simple("v", 2, 2), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    std::vector<float> same = {1, 1}, zero = {0, 0}, other = {1, 0};
    Rec r1(1, same, "keep=1"), r2(2, same, "keep=1"), r3(3, zero, "keep=0");
    ASSERT_EQ(zvec_insert(c, &r1.rec), 0);
    ASSERT_EQ(zvec_insert(c, &r2.rec), 0);
    std::vector<float> q = {1, 1};
    ZVEC_SearchHit hits[3] = {};
    uint32_t count = 0;
    // Three hits are asked for while two records exist, so the count must come back as 2.
    ZVEC_SearchOptions options = {3, 0, 0, nullptr};
    ASSERT_EQ(zvec_search(c, q.data(), 2, &options, hits, &count), 0);
    ASSERT_EQ(count, 2u);
    // Both records hold the same vector and tie exactly, so the order of insertion decides and id
    // 1 comes first.
    EXPECT_EQ(hits[0].id, 1u);
    EXPECT_EQ(hits[1].id, 2u);
    EXPECT_EQ(hits[0].metadata, nullptr);
    EXPECT_EQ(hits[0].metadata_length, 0u);
    zvec_search_results_free(hits, count);

    // One zero vector among the candidates fails the whole cosine search, and the count is set to
    // 0 rather than left at its old value.
    ASSERT_EQ(zvec_insert(c, &r3.rec), 0);
    EXPECT_EQ(zvec_search(c, q.data(), 2, &options, hits, &count), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "cosine distance cannot compare zero-length vectors");
    EXPECT_EQ(count, 0u);
    // The filter removes record 3 before its distance is taken, so the search that just failed now
    // succeeds with the other two.
    options.metadata_filter = "keep=1";
    EXPECT_EQ(zvec_search(c, q.data(), 2, &options, hits, &count), 0);
    EXPECT_EQ(count, 2u);
    zvec_search_results_free(hits, count);

    // Inside a transaction the search sees the staged records.
    ASSERT_EQ(zvec_collection_begin(c), 0);
    Rec r4(4, other, "keep=1");
    ASSERT_EQ(zvec_insert(c, &r4.rec), 0);
    options.metric = 3;
    // With the dot product and the query {1, 0}, records 1, 2 and 4 all score 1. The filter still
    // applies and keeps record 3 out, so three hits tie and id 1 leads again.
    ASSERT_EQ(zvec_search(c, other.data(), 2, &options, hits, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(hits[0].id, 1u);
    zvec_search_results_free(hits, count);
    ASSERT_EQ(zvec_collection_rollback(c), 0);

    struct Case {
        uint32_t top_k, metric;
        const char *filter;
        uint32_t dimension;
        int32_t code;
        const char *message;
    } cases[] = {
        {0, 0, nullptr, 2, -6, "zvec_search: top_k must be between 1 and 256"},
        {257, 0, nullptr, 2, -6, "zvec_search: top_k must be between 1 and 256"},
        {3, 4, nullptr, 2, -6, "zvec_search: unknown metric"},
        {3, 1, "this is it", 2, -6, "zvec_search: malformed metadata filter"},
        {3, 1, nullptr, 3, -7, "zvec_search: dimension mismatch"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.message);
        // The filter and dimension cases use metric 1, so the zero vector still in the collection
        // cannot cause their refusal.
        ZVEC_SearchOptions o = {cs.top_k, cs.metric, 0, cs.filter};
        // The query has as many values as the dimension passed, so even the mismatched call with 3
        // describes a real buffer.
        std::vector<float> qq(cs.dimension, 1.0f);
        EXPECT_EQ(zvec_search(c, qq.data(), cs.dimension, &o, hits, &count), cs.code);
        EXPECT_STREQ(zvec_last_error(), cs.message);
    }
    // The text is 512 bytes long, one more than the filter may have.
    std::string long_filter(512, 'a');
    ZVEC_SearchOptions o = {3, 1, 0, long_filter.c_str()};
    EXPECT_EQ(zvec_search(c, q.data(), 2, &o, hits, &count), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "zvec_search: metadata filter exceeds 511 bytes");
    zvec_collection_close(c);
}

TEST_F(RecordTest, VisitStopsWhenTheCallbackSaysSo)
{
    ASSERT_EQ(zvec_collection_create_simple("v", 4, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    for (uint64_t id = 1; id <= 5; ++id)
        ASSERT_EQ(InsertId(c, id, 4), 0);
    ASSERT_EQ(zvec_delete(c, 3), 0);
    std::vector<uint64_t> seen;
    // The callback takes the list through the user pointer because a lambda with captures could
    // not be passed as a plain function pointer.
    auto collect = [](const ZVEC_Record *r, void *user) {
        static_cast<std::vector<uint64_t> *>(user)->push_back(r->id);
        // A non-zero return ends the visit. Id 4 is added before the return, so it is in the list
        // while 5 is never reached.
        return r->id == 4 ? 1 : 0;
    };
    // Stopping early is reported as a failure with its own message, so a caller can tell it from a
    // complete visit.
    EXPECT_EQ(zvec_collection_visit(c, collect, &seen), ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "zvec_collection_visit: callback aborted");
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 4}));
    zvec_collection_close(c);
}

} // namespace

namespace {

// The search's block scoring must give the very doubles of the plain
// distance functions (each record's terms added in index order), whatever the
// dimension's remainder after the lanes and however full the block is, and
// with vectors that start at any byte of a page.
TEST(VectorScoring, BlockScoresEqualThePlainDistancesBitForBit)
{
    // For each dimension and record count, the same data is scored by both paths of
    // zvec_score_records and compared with the one-pair functions.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    for (uint32_t d : {1u, 3u, 4u, 7u, 37u, 384u}) {
        for (int count : {1, 5, 8, 19}) {
            // Records at odd byte offsets of one buffer, as they sit in pages.
            std::vector<uint8_t> buffer(static_cast<size_t>(count) * (4 * d + 3) + 16);
            std::vector<const float *> records;
            std::vector<std::vector<float>> copies;
            for (int r = 0; r < count; ++r) {
                std::vector<float> v(d);
                for (float &x : v)
                    x = value(rng);
                // The stride of 4 * d + 3 bytes shifts the alignment from record to record. With d
                // = 1 it is 7, so the first four records start at offsets 1, 8, 15 and 22 and meet
                // all four remainders of 4.
                uint8_t *at = buffer.data() + 1 + static_cast<size_t>(r) * (4 * d + 3);
                std::memcpy(at, v.data(), 4 * d);
                records.push_back(reinterpret_cast<const float *>(at));
                // The aligned copy feeds the plain distance functions, so the expected value does
                // not depend on the odd offsets being tested.
                copies.push_back(v);
            }
            std::vector<float> q(d);
            for (float &x : q)
                x = value(rng);
            for (uint32_t metric : {1u, 2u, 3u})
                for (bool lanes : {true, false}) {
                    SCOPED_TRACE(std::string("d ").append(std::to_string(d)) + std::string(" count ").append(std::to_string(count)) + " metric " +
                                 std::to_string(metric) + (lanes ? " in lanes" : " one by one"));
                    std::vector<double> scores(static_cast<size_t>(count));
                    // A vector of bool packs its elements into bits and cannot hand out a bool
                    // pointer, hence the plain array.
                    std::unique_ptr<bool[]> zero(new bool[static_cast<size_t>(count)]);
                    zvec_score_records(records.data(), count, q.data(), d, metric, scores.data(), zero.get(), lanes);
                    for (int r = 0; r < count; ++r) {
                        double want = 0;
                        const float *v = copies[static_cast<size_t>(r)].data();
                        if (metric == 1)
                            zvec_distance_l2(v, q.data(), d, &want);
                        else if (metric == 2)
                            zvec_distance_cosine(v, q.data(), d, &want);
                        else
                            zvec_score_dot(v, q.data(), d, &want);
                        // The flag marks a record of zero length. No such vector is put in, so it
                        // must stay clear for all three metrics.
                        EXPECT_FALSE(zero[r]);
                        // Comparing the bytes is stricter than comparing the numbers: it tells 0.0
                        // from -0.0 and shows a difference in the last bit.
                        EXPECT_EQ(std::memcmp(&scores[static_cast<size_t>(r)], &want, sizeof want), 0)
                            << "record " << r << ": " << scores[static_cast<size_t>(r)] << " against " << want;
                    }
                }
        }
    }
}

} // namespace
