// What the collection and record modules of the vector store share: the open
// collection's record and the layout of data pages.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ai/vector_collection.h"

constexpr uint16_t ZVEC_DATA_PAGE_VERSION = 2;
constexpr uint32_t ZVEC_SLOT_SIZE = 24;
constexpr uint32_t ZVEC_RECORD_HEADER_V2 = 20;
constexpr uint32_t ZVEC_RECORD_HEADER_V1 = 16;

// Where a live record sits: page number and slot index.
struct ZVEC_RecordPlace {
    uint64_t page_no;
    uint32_t slot;
};

struct ZVEC_Collection {
    ZVEC_File *file = nullptr;
    ZVEC_CollectionDef def = {};
    ZVEC_CollectionDef saved = {};
    bool dirty = false;
    // Every live record id and where it sits, built by the open's scan and
    // kept by insert and delete, so neither searches the pages for an id.
    std::unordered_map<uint64_t, ZVEC_RecordPlace> ids;
    // Inside a transaction: the changes to ids, undone by a rollback.
    struct IdChange {
        uint64_t id;
        bool was_live;
        ZVEC_RecordPlace place;
    };
    std::vector<IdChange> id_changes;
};

// A slot of a data page, decoded.
struct ZVEC_SlotView {
    uint32_t offset;
    uint32_t length;
    uint64_t id;
    uint32_t deleted;
};
ZVEC_SlotView zvec_slot_read(const uint8_t *page, uint32_t slot);
// Number of slots of a data page.
uint32_t zvec_slot_count(const uint8_t *page);
// True for a page that carries the page magic and the data page type.
bool zvec_is_data_page(const uint8_t *page);
// Checks that a stored record lies whole inside its slot's bytes and holds a
// vector of the given dimension. Gives the offsets of its parts within the
// page.
struct ZVEC_RecordParts {
    uint32_t values;
    uint32_t dimension;
    uint32_t metadata;
    uint32_t metadata_length;
    uint32_t key;
    uint32_t key_length;
};
bool zvec_record_parts(const uint8_t *page, const ZVEC_SlotView &slot, ZVEC_RecordParts &parts);

// The scores the search gives records (dimension at most 2048), computed the
// way the search computes them: with lanes, one record per lane where the
// processor allows; without, one record after another. zero[i] marks a
// cosine of a vector of length zero.
void zvec_score_records(const float *const *records, int count, const float *query, uint32_t dimension,
                        uint32_t metric, double *scores, bool *zero, bool lanes);
