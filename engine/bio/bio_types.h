// What every biometric engine shares: status codes, the extracted template
// handed to the statements, the result of a match, and the checksum that
// guards the template formats.
#pragma once
#include <cstddef>
#include <cstdint>

enum BioStatus : int32_t {
    BIO_OK = 0,
    BIO_INVALID_ARGUMENT = 1,
    BIO_DECODE_FAILED = 2,
    BIO_LOW_QUALITY = 3,
    BIO_NO_MEMORY = 4,
    BIO_INCOMPATIBLE_TEMPLATE = 5,
    BIO_PROVIDER_UNAVAILABLE = 6,
    BIO_LIMIT_EXCEEDED = 7,
};

constexpr int32_t kBioFingerprint = 1;
constexpr int32_t kBioIris = 2;

// The caller owns data (allocated zero-filled with calloc) until
// bio_template_free.
struct BioTemplate {
    uint8_t *data;
    uint32_t size;
    double quality;
    int32_t modality;
    char algorithm[32];
    char feature_kind[32];
    char version[20];
};

struct BioMatchResult {
    int32_t matched;
    double score;
    double threshold;
    uint32_t compared_bits;
    int32_t best_shift;
    int32_t reserved;
};

// Zeroes and releases the bytes, then clears the record. NULL is ignored.
void bio_template_free(BioTemplate *tmpl);
// "OK", "INVALID_ARGUMENT" ... ; "UNKNOWN" outside 0..7.
const char *bio_status_name(int32_t code);
// 32-bit FNV-1a.
uint32_t bio_fnv1a(const uint8_t *bytes, size_t length);
// Overwrites length bytes with zeros in a way the compiler keeps: buffers
// that held samples or templates are wiped before they are released.
void bio_wipe(void *bytes, size_t length);
// Fills the descriptive fields of an extracted template.
void bio_describe_template(BioTemplate *tmpl, int32_t modality, const char *algorithm, const char *feature_kind);
