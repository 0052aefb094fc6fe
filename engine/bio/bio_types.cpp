/*
 * Small services shared by the biometric engines: releasing a template, naming a status code,
 * hashing bytes and labelling a template. Release goes through the wipe, so template bytes are
 * zero before the allocator gets them back.
 */
#include "bio/bio_types.h"

#include <cstdlib>
#include <cstring>

#include "core/platform/text.h"

void bio_wipe(void *bytes, size_t length)
{
    if (bytes == nullptr)
        return;
    // Volatile writes count as observable, so they survive even when the buffer is freed right
    // after; a plain memset there could be dropped.
    volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
    for (size_t i = 0; i < length; ++i)
        p[i] = 0;
}

void bio_template_free(BioTemplate *tmpl)
{
    if (tmpl == nullptr)
        return;
    if (tmpl->data != nullptr) {
        bio_wipe(tmpl->data, tmpl->size);
        std::free(tmpl->data);
    }
    // This also leaves data null, so a second free of the same record releases nothing.
    std::memset(tmpl, 0, sizeof *tmpl);
}

const char *bio_status_name(int32_t code)
{
    static const char *const kNames[] = {"OK",          "INVALID_ARGUMENT",      "DECODE_FAILED",        "LOW_QUALITY",
                                         "NO_MEMORY",   "INCOMPATIBLE_TEMPLATE", "PROVIDER_UNAVAILABLE", "LIMIT_EXCEEDED"};
    if (code < 0 || code > 7)
        return "UNKNOWN";
    return kNames[code];
}

uint32_t bio_fnv1a(const uint8_t *bytes, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        // The xor comes before the multiplication, as the 1a variant demands, and the product
        // wraps modulo 2^32.
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}

void bio_describe_template(BioTemplate *tmpl, int32_t modality, const char *algorithm, const char *feature_kind)
{
    tmpl->modality = modality;
    CopyText(tmpl->algorithm, sizeof tmpl->algorithm, algorithm);
    CopyText(tmpl->feature_kind, sizeof tmpl->feature_kind, feature_kind);
    CopyText(tmpl->version, sizeof tmpl->version, "1");
}
