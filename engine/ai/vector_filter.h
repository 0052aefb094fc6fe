// The metadata filter of vector searches: a plain substring that must occur
// in a record's metadata, or up to 16 key comparisons joined by AND over the
// metadata's "key=value" items.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int ZVEC_FILTER_MAX_TERMS = 16;
constexpr size_t ZVEC_FILTER_MAX_LENGTH = 511;

enum ZVEC_FilterOp : uint32_t {
    ZVEC_FILTER_EQ = 1,
    ZVEC_FILTER_NE = 2,
    ZVEC_FILTER_LT = 3,
    ZVEC_FILTER_LE = 4,
    ZVEC_FILTER_GT = 5,
    ZVEC_FILTER_GE = 6,
    ZVEC_FILTER_IS_NULL = 7,
    ZVEC_FILTER_IS_NOT_NULL = 8,
};

struct ZVEC_FilterTerm {
    char key[64];
    char value[256];
    uint32_t op;
};

// A filter read once, tested against many records.
struct ZVEC_Filter {
    enum Form { Empty, Substring, Terms, Malformed } form;
    const char *text;
    size_t text_length;
    ZVEC_FilterTerm terms[ZVEC_FILTER_MAX_TERMS];
    int count;
};

bool zvec_filter_valid(const char *filter);
bool zvec_filter_match(const char *filter, const uint8_t *metadata, uint32_t metadata_length);

bool zvec_filter_is_substring(const char *filter);
bool zvec_filter_parse(const char *filter, ZVEC_FilterTerm *terms, int *count);
// Reads the filter (which must outlive the result).
void zvec_filter_compile(const char *filter, ZVEC_Filter &out);
bool zvec_filter_test(const ZVEC_Filter &filter, const uint8_t *metadata, uint32_t metadata_length);
