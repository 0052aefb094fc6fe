// Vector collections: one page file per AI table, page 0 holding the
// collection's definition, created through a temporary name and an atomic
// rename, opened with a scan that repairs the record counters, dropped
// through a rename to a doomed name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ai/vector_page_file.h"

constexpr uint32_t ZVEC_METRIC_L2 = 1;
constexpr uint32_t ZVEC_METRIC_COSINE = 2;
constexpr uint32_t ZVEC_METRIC_DOT = 3;
constexpr uint32_t ZVEC_INDEX_FLAT = 1;
constexpr uint32_t ZVEC_MAX_DIMENSION = 4096;
constexpr size_t ZVEC_DEFINITION_SIZE = 560;
constexpr int ZVEC_CATALOG_CRASH_EXIT = 198;

// The definition as it is held in memory; encoded field by field at offset 32
// of page 0.
struct ZVEC_CollectionDef {
    char name[64];
    uint32_t dimension;
    uint32_t metric;
    uint32_t index_kind;
    uint32_t reserved;
    uint64_t next_record_id;
    uint64_t record_count;
    char source_table[64];
    char source_key_field[64];
    char source_text_fields[256];
    uint32_t binding_flags;
    char provider_name[64];
    uint32_t chunk_tokens;
    uint32_t chunk_overlap;
    uint32_t provider_flag;
};

struct ZVEC_Collection;

void zvec_definition_encode(const ZVEC_CollectionDef &def, uint8_t *out);
void zvec_definition_decode(const uint8_t *in, ZVEC_CollectionDef &def);

// Directory in which collections live. Each thread keeps its own, set by the
// statement it runs, so sessions of two databases never meet in one directory.
int32_t zvec_init(const char *directory);
void zvec_reset();
// The collection's path into out (size bytes); false (out empty) when it does
// not fit 256 bytes.
bool zvec_collection_path(char *out, size_t size, const char *name);

int32_t zvec_collection_create(const char *name, uint32_t dimension, uint32_t metric, const char *source_table,
                               const char *key_field, const char *text_fields, const char *provider,
                               uint32_t chunk_tokens, uint32_t overlap);
int32_t zvec_collection_create_simple(const char *name, uint32_t dimension, uint32_t metric);
int32_t zvec_collection_create_related(const char *name, uint32_t dimension, uint32_t metric,
                                       const char *source_table, const char *key_field, const char *text_fields);
// Codes: -8 not initialised, -6 bad argument, -4 no such collection, -1 its
// lock timed out, -9 a damaged log or catalog, -3 recovery could not write.
int32_t zvec_collection_open(const char *name, ZVEC_Collection **out);
int32_t zvec_collection_close(ZVEC_Collection *collection);
int32_t zvec_collection_begin(ZVEC_Collection *collection);
int32_t zvec_collection_commit(ZVEC_Collection *collection);
int32_t zvec_collection_rollback(ZVEC_Collection *collection);
int32_t zvec_collection_drop(const char *name);
int32_t zvec_collection_get_definition(const ZVEC_Collection *collection, ZVEC_CollectionDef *out);

int32_t zvec_catalog_page_write(ZVEC_File *file, const ZVEC_CollectionDef &def);
int32_t zvec_catalog_page_read(ZVEC_File *file, ZVEC_CollectionDef &def);
