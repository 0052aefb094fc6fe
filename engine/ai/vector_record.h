// Vector records in the data pages of a collection: insert, read, delete,
// visit, the three distances and the exact top-k search over every live
// record, with the metadata filter.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ai/vector_collection.h"

constexpr uint32_t ZVEC_MAX_TOP_K = 256;
constexpr uint32_t ZVEC_MAX_METADATA = 2048;
constexpr uint32_t ZVEC_MAX_DISTANCE_DIMENSION = 2048;

struct ZVEC_Record {
    uint64_t id;
    uint32_t dimension;
    float *values;
    uint32_t metadata_length;
    uint8_t *metadata;
    uint32_t source_key_length;
    uint8_t *source_key;
};

struct ZVEC_SearchOptions {
    uint32_t top_k;
    uint32_t metric;
    uint32_t include_metadata;
    const char *metadata_filter;
};

struct ZVEC_SearchHit {
    uint64_t id;
    float score;
    uint8_t *metadata;
    uint32_t metadata_length;
    uint8_t *source_key;
    uint32_t source_key_length;
};

// 20 + 4 x dimension + metadata + key bytes.
uint32_t zvec_record_size(uint32_t dimension, uint32_t metadata_length, uint32_t key_length);

// *stored_id, when given, is set to the id the record was stored under (the
// next id of the collection for a record id of 0).
int32_t zvec_insert(ZVEC_Collection *collection, const ZVEC_Record *record, uint64_t *stored_id = nullptr);
int32_t zvec_get(ZVEC_Collection *collection, uint64_t id, ZVEC_Record *out);
void zvec_record_free(ZVEC_Record *record);
int32_t zvec_delete(ZVEC_Collection *collection, uint64_t id);
// The callback sees records whose buffers point into the page being scanned.
using ZVEC_VisitFn = int (*)(const ZVEC_Record *record, void *user);
int32_t zvec_collection_visit(ZVEC_Collection *collection, ZVEC_VisitFn callback, void *user);

int32_t zvec_search(ZVEC_Collection *collection, const float *query, uint32_t query_dimension,
                    const ZVEC_SearchOptions *options, ZVEC_SearchHit *hits, uint32_t *hit_count);
int32_t zvec_search_text(ZVEC_Collection *collection, const char *text, const ZVEC_SearchOptions *options,
                         ZVEC_SearchHit *hits, uint32_t *hit_count);
void zvec_search_results_free(ZVEC_SearchHit *hits, uint32_t count);

int32_t zvec_distance_cosine(const float *a, const float *b, uint32_t dimension, double *out);
int32_t zvec_distance_l2(const float *a, const float *b, uint32_t dimension, double *out);
int32_t zvec_score_dot(const float *a, const float *b, uint32_t dimension, double *out);

int32_t zvec_index_build(ZVEC_Collection *collection, uint32_t kind);
int32_t zvec_index_save(ZVEC_Collection *collection);
int32_t zvec_index_load(ZVEC_Collection *collection);

int32_t zvec_embedding_configure(const char *provider_name);
int32_t zvec_embedding_text_to_vector(const char *text, float *out, uint32_t dimension, uint32_t *out_dimension);
int32_t zvec_embedding_reset();
