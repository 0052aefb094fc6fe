// The exact top-k search. Records are scored in blocks: on processors with
// AVX2 each block's vectors are read side by side, one record per lane, and
// every lane adds its own record's terms in index order, so a score is the
// same double, bit for bit, as the plain loop of the distance functions gives.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include "ai/provider_registry.h"
#include "ai/vector_filter.h"
#include "ai/vector_record.h"
#include "ai/vector_store_internal.h"
#include "core/byte_order.h"

namespace {

constexpr int kBlock = 8;
constexpr uint64_t kReadAheadPages = 4;

int32_t Fail(const char *message, int32_t code)
{
    zvec_set_error(message);
    return code;
}

float LoadFloat(const float *p)
{
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// First sums of a block: L2 the sum of squared differences; dot the dot
// product; cosine the dot product (first) and the record's squared norm
// (second).
// Adds the terms of values from .. to of one record to its sums, in index
// order.
template <uint32_t Metric>
inline void AddTerms(const float *record, const double *q, uint32_t from, uint32_t to, double &a, double &b)
{
    for (uint32_t i = from; i < to; ++i) {
        double x = LoadFloat(record + i);
        if constexpr (Metric == ZVEC_METRIC_L2) {
            double t = x - q[i];
            a = a + t * t;
        } else {
            a = a + x * q[i];
            if constexpr (Metric == ZVEC_METRIC_COSINE)
                b = b + x * x;
        }
    }
}

template <uint32_t Metric>
void ScoreBlockPlain(const float *const *records, int count, const double *q, uint32_t d, double *first,
                     double *second)
{
    for (int r = 0; r < count; ++r) {
        first[r] = 0.0;
        second[r] = 0.0;
        AddTerms<Metric>(records[r], q, 0, d, first[r], second[r]);
    }
}

template <uint32_t Metric>
__attribute__((target("avx2"))) inline void Step(__m128 values, __m256d qv, __m256d &a, __m256d &b)
{
    __m256d x = _mm256_cvtps_pd(values);
    if constexpr (Metric == ZVEC_METRIC_L2) {
        __m256d t = _mm256_sub_pd(x, qv);
        a = _mm256_add_pd(a, _mm256_mul_pd(t, t));
    } else {
        a = _mm256_add_pd(a, _mm256_mul_pd(x, qv));
        if constexpr (Metric == ZVEC_METRIC_COSINE)
            b = _mm256_add_pd(b, _mm256_mul_pd(x, x));
    }
}

// Eight records, two groups of four lanes; a block of fewer repeats its first
// record in the empty lanes.
template <uint32_t Metric>
__attribute__((target("avx2"))) void ScoreBlockAvx2(const float *const *in, int count, const double *q, uint32_t d,
                                                    double *first, double *second)
{
    const float *r[kBlock];
    for (int i = 0; i < kBlock; ++i)
        r[i] = in[i < count ? i : 0];
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd();
    uint32_t i = 0;
    for (; i + 4 <= d; i += 4) {
        __m128 x0 = _mm_loadu_ps(r[0] + i), x1 = _mm_loadu_ps(r[1] + i);
        __m128 x2 = _mm_loadu_ps(r[2] + i), x3 = _mm_loadu_ps(r[3] + i);
        __m128 y0 = _mm_loadu_ps(r[4] + i), y1 = _mm_loadu_ps(r[5] + i);
        __m128 y2 = _mm_loadu_ps(r[6] + i), y3 = _mm_loadu_ps(r[7] + i);
        _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
        __m256d q0 = _mm256_broadcast_sd(q + i), q1 = _mm256_broadcast_sd(q + i + 1);
        __m256d q2 = _mm256_broadcast_sd(q + i + 2), q3 = _mm256_broadcast_sd(q + i + 3);
        Step<Metric>(x0, q0, a0, b0);
        Step<Metric>(y0, q0, a1, b1);
        Step<Metric>(x1, q1, a0, b0);
        Step<Metric>(y1, q1, a1, b1);
        Step<Metric>(x2, q2, a0, b0);
        Step<Metric>(y2, q2, a1, b1);
        Step<Metric>(x3, q3, a0, b0);
        Step<Metric>(y3, q3, a1, b1);
    }
    double fa[kBlock], fb[kBlock];
    _mm256_storeu_pd(fa, a0);
    _mm256_storeu_pd(fa + 4, a1);
    _mm256_storeu_pd(fb, b0);
    _mm256_storeu_pd(fb + 4, b1);
    for (int k = 0; k < count; ++k) {
        first[k] = fa[k];
        second[k] = fb[k];
        AddTerms<Metric>(r[k], q, i, d, first[k], second[k]);
    }
}

using BlockFn = void (*)(const float *const *, int, const double *, uint32_t, double *, double *);

BlockFn ChooseKernel(uint32_t metric, bool lanes = true)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (lanes && avx2 && std::endian::native == std::endian::little) {
        if (metric == ZVEC_METRIC_L2)
            return ScoreBlockAvx2<ZVEC_METRIC_L2>;
        if (metric == ZVEC_METRIC_DOT)
            return ScoreBlockAvx2<ZVEC_METRIC_DOT>;
        return ScoreBlockAvx2<ZVEC_METRIC_COSINE>;
    }
    if (metric == ZVEC_METRIC_L2)
        return ScoreBlockPlain<ZVEC_METRIC_L2>;
    if (metric == ZVEC_METRIC_DOT)
        return ScoreBlockPlain<ZVEC_METRIC_DOT>;
    return ScoreBlockPlain<ZVEC_METRIC_COSINE>;
}

// Scores of up to a block of records as the distance functions give them;
// zero[i] marks a cosine that has no value (a vector of length zero).
void FinishScores(BlockFn kernel, uint32_t metric, const float *const *records, int count, const double *q,
                  uint32_t d, double query_norm, double *scores, bool *zero)
{
    double first[kBlock], second[kBlock];
    kernel(records, count, q, d, first, second);
    for (int i = 0; i < count; ++i) {
        zero[i] = false;
        scores[i] = first[i];
        if (metric == ZVEC_METRIC_L2) {
            scores[i] = std::sqrt(first[i]);
        } else if (metric == ZVEC_METRIC_COSINE) {
            double norms = std::sqrt(second[i]) * query_norm;
            zero[i] = norms == 0.0;
            scores[i] = zero[i] ? 0.0 : 1.0 - first[i] / norms;
        }
    }
}

struct Candidate {
    const float *values;
    uint64_t id;
    const uint8_t *metadata;
    uint32_t metadata_length;
    const uint8_t *key;
    uint32_t key_length;
};

struct TopK {
    ZVEC_SearchHit *hits;
    uint32_t k;
    uint32_t count;
    bool higher_better;
    bool include_metadata;
    // The held hits' scores before their rounding to float: a candidate
    // whose score equals a held one must stay behind it, and against the
    // rounded value an equal score can look better.
    double exact[ZVEC_MAX_TOP_K];

    bool Better(double score, uint32_t held) const
    {
        return higher_better ? score > exact[held] : score < exact[held];
    }

    static void FreeHit(ZVEC_SearchHit &h)
    {
        std::free(h.metadata);
        std::free(h.source_key);
        h.metadata = nullptr;
        h.source_key = nullptr;
        h.metadata_length = 0;
        h.source_key_length = 0;
    }

    // 0, or -2 when a copy could not be made.
    int32_t Offer(const Candidate &c, double score)
    {
        uint32_t pos;
        if (count < k) {
            pos = count;
            ++count;
        } else {
            if (!Better(score, k - 1))
                return ZVEC_OK;
            FreeHit(hits[k - 1]);
            pos = k - 1;
        }
        // pos is the free place at the end; walk it up past every worse hit.
        while (pos > 0 && Better(score, pos - 1)) {
            hits[pos] = hits[pos - 1];
            exact[pos] = exact[pos - 1];
            --pos;
        }
        exact[pos] = score;
        ZVEC_SearchHit &h = hits[pos];
        std::memset(&h, 0, sizeof h);
        h.id = c.id;
        h.score = static_cast<float>(score);
        if (include_metadata) {
            h.metadata_length = c.metadata_length;
            if (c.metadata_length > 0) {
                h.metadata = static_cast<uint8_t *>(std::malloc(c.metadata_length));
                if (h.metadata == nullptr)
                    return ZVEC_ERR_NOMEM;
                std::memcpy(h.metadata, c.metadata, c.metadata_length);
            }
        }
        if (c.key_length > 0) {
            h.source_key = static_cast<uint8_t *>(std::malloc(c.key_length));
            if (h.source_key == nullptr)
                return ZVEC_ERR_NOMEM;
            std::memcpy(h.source_key, c.key, c.key_length);
            h.source_key_length = c.key_length;
        }
        return ZVEC_OK;
    }
};

struct Scorer {
    BlockFn kernel;
    uint32_t metric;
    const double *q;
    uint32_t d;
    double query_norm;
    TopK *top;
    Candidate block[kBlock];
    int filled = 0;
    int32_t error = ZVEC_OK;

    void Flush()
    {
        if (filled == 0 || error != ZVEC_OK) {
            filled = 0;
            return;
        }
        const float *records[kBlock];
        for (int i = 0; i < filled; ++i)
            records[i] = block[i].values;
        double scores[kBlock];
        bool zero[kBlock];
        FinishScores(kernel, metric, records, filled, q, d, query_norm, scores, zero);
        for (int i = 0; i < filled && error == ZVEC_OK; ++i) {
            if (zero[i]) {
                error = Fail("cosine distance cannot compare zero-length vectors", ZVEC_ERR_ARGUMENT);
                break;
            }
            error = top->Offer(block[i], scores[i]);
        }
        filled = 0;
    }

    void Add(const Candidate &c)
    {
        if (error != ZVEC_OK)
            return;
        // The distance functions take at most 2048 values.
        if (d > ZVEC_MAX_DISTANCE_DIMENSION) {
            error = Fail("vector dimension is outside the supported range", ZVEC_ERR_ARGUMENT);
            return;
        }
        block[filled++] = c;
        if (filled == kBlock)
            Flush();
    }
};

// Hands every live record of a data page that passes the filter to the
// scorer. The fields are read in place: on this little-endian path a field
// is its bytes. False (with *rc) for a record that does not fit its slot.
bool ScanPage(const uint8_t *page, uint32_t d, const ZVEC_Filter &filter, Scorer &scorer, int32_t *rc)
{
    auto u32 = [](const uint8_t *p) {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        } else {
            return LoadLE32(p);
        }
    };
    bool v2 = LoadLE16(page + ZVEC_PH_VERSION) >= 2;
    uint32_t header = v2 ? ZVEC_RECORD_HEADER_V2 : ZVEC_RECORD_HEADER_V1;
    uint32_t slots = zvec_slot_count(page);
    const uint8_t *slot = page + ZVEC_PAGE_HEADER_SIZE;
    for (uint32_t s = 0; s < slots; ++s, slot += ZVEC_SLOT_SIZE) {
        uint32_t offset = u32(slot);
        uint32_t length = u32(slot + 4);
        if (offset == 0 || u32(slot + 16) != 0)
            continue;
        const uint8_t *r = page + offset;
        uint32_t dimension = offset + uint64_t(length) <= ZVEC_PAGE_SIZE && length >= header ? u32(r + 8) : 0;
        uint32_t meta = dimension != 0 ? u32(r + 12) : 0;
        uint32_t key = dimension != 0 && v2 ? u32(r + 16) : 0;
        if (dimension != d || uint64_t(header) + 4ull * d + meta + key > length) {
            *rc = Fail("zvec recovery: corrupt slot or ID map", ZVEC_ERR_CORRUPT);
            return false;
        }
        const uint8_t *values = r + header;
        const uint8_t *metadata = values + 4 * static_cast<size_t>(d);
        if (filter.form != ZVEC_Filter::Empty && !zvec_filter_test(filter, metadata, meta))
            continue;
        uint64_t id;
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&id, slot + 8, 8);
        else
            id = LoadLE64(slot + 8);
        scorer.Add(Candidate{reinterpret_cast<const float *>(values), id, metadata, meta, metadata + meta, key});
    }
    return true;
}

} // namespace

void zvec_score_records(const float *const *records, int count, const float *query, uint32_t dimension,
                        uint32_t metric, double *scores, bool *zero, bool lanes)
{
    std::vector<double> q(dimension);
    double norm = 0.0;
    for (uint32_t i = 0; i < dimension; ++i) {
        q[i] = query[i];
        norm = norm + q[i] * q[i];
    }
    BlockFn kernel = ChooseKernel(metric, lanes);
    for (int done = 0; done < count; done += kBlock) {
        int n = count - done < kBlock ? count - done : kBlock;
        FinishScores(kernel, metric, records + done, n, q.data(), dimension, std::sqrt(norm), scores + done,
                     zero + done);
    }
}

void zvec_search_results_free(ZVEC_SearchHit *hits, uint32_t count)
{
    if (hits == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
        TopK::FreeHit(hits[i]);
}

int32_t zvec_search(ZVEC_Collection *c, const float *query, uint32_t query_dimension,
                    const ZVEC_SearchOptions *options, ZVEC_SearchHit *hits, uint32_t *hit_count)
{
    if (c == nullptr || query == nullptr || options == nullptr || hits == nullptr || hit_count == nullptr)
        return Fail("zvec_search: bad argument", ZVEC_ERR_ARGUMENT);
    if (query_dimension != c->def.dimension)
        return Fail("zvec_search: dimension mismatch", ZVEC_ERR_DIMENSION);
    if (options->top_k == 0 || options->top_k > ZVEC_MAX_TOP_K)
        return Fail("zvec_search: top_k must be between 1 and 256", ZVEC_ERR_ARGUMENT);
    ZVEC_Filter filter;
    zvec_filter_compile(options->metadata_filter, filter);
    if (filter.text_length > ZVEC_FILTER_MAX_LENGTH)
        return Fail("zvec_search: metadata filter exceeds 511 bytes", ZVEC_ERR_ARGUMENT);
    if (filter.form == ZVEC_Filter::Malformed)
        return Fail("zvec_search: malformed metadata filter", ZVEC_ERR_ARGUMENT);
    uint32_t metric = options->metric != 0 ? options->metric : c->def.metric;
    if (metric < ZVEC_METRIC_L2 || metric > ZVEC_METRIC_DOT)
        return Fail("zvec_search: unknown metric", ZVEC_ERR_ARGUMENT);
    uint32_t d = query_dimension;
    std::vector<double> q;
    try {
        q.resize(d);
    } catch (...) {
        return Fail("zvec_search: out of memory", ZVEC_ERR_NOMEM);
    }
    double query_norm = 0.0;
    for (uint32_t i = 0; i < d; ++i) {
        q[i] = query[i];
        query_norm = query_norm + q[i] * q[i];
    }
    *hit_count = 0;
    TopK top{hits, options->top_k, 0, metric == ZVEC_METRIC_DOT, options->include_metadata != 0, {}};
    Scorer scorer;
    scorer.kernel = ChooseKernel(metric);
    scorer.metric = metric;
    scorer.q = q.data();
    scorer.d = d;
    scorer.query_norm = std::sqrt(query_norm);
    scorer.top = &top;
    uint64_t n = 0;
    int32_t rc = zvec_file_page_count(c->file, &n);
    // With the whole file in view, page images stay put while a block fills
    // across pages; otherwise each page's block is scored before the next read.
    bool stable = rc == ZVEC_OK && zvec_file_view_all(c->file);
    uint8_t scratch[ZVEC_PAGE_SIZE];
    for (uint64_t j = 1; rc == ZVEC_OK && j < n && scorer.error == ZVEC_OK; ++j) {
        // A page's bytes are asked for a few pages ahead: the processor's own
        // read-ahead stops at every page boundary.
        if (const uint8_t *ahead = zvec_file_mapped_page(c->file, j + kReadAheadPages))
            for (uint32_t line = 0; line < ZVEC_PAGE_SIZE; line += 64)
                __builtin_prefetch(ahead + line);
        const uint8_t *page = zvec_file_page_view(c->file, j, scratch, &rc);
        if (page == nullptr)
            break;
        if (!zvec_is_data_page(page))
            continue;
        if (!ScanPage(page, d, filter, scorer, &rc))
            break;
        if (!stable || page == scratch)
            scorer.Flush();
    }
    if (rc == ZVEC_OK)
        scorer.Flush();
    if (rc == ZVEC_OK)
        rc = scorer.error;
    if (rc != ZVEC_OK) {
        zvec_search_results_free(hits, top.count);
        *hit_count = 0;
        return rc;
    }
    *hit_count = top.count;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

int32_t zvec_search_text(ZVEC_Collection *c, const char *text, const ZVEC_SearchOptions *options,
                         ZVEC_SearchHit *hits, uint32_t *hit_count)
{
    if (c == nullptr || options == nullptr || hits == nullptr || hit_count == nullptr || text == nullptr ||
        text[0] == '\0')
        return Fail("zvec_search_text: bad argument", ZVEC_ERR_ARGUMENT);
    std::vector<float> vec;
    try {
        vec.resize(c->def.dimension);
    } catch (...) {
        return Fail("zvec_search_text: out of memory", ZVEC_ERR_NOMEM);
    }
    const char *texts[1] = {text};
    AIP_EmbedRequest request = {1, texts, 1, c->def.dimension, vec.data()};
    AIP_Status status;
    int rc = aip_registry_embed(&request, &status);
    if (rc != 0)
        return Fail(status.message, rc);
    return zvec_search(c, vec.data(), c->def.dimension, options, hits, hit_count);
}
