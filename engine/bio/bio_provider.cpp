/*
 * Routes biometric extraction and matching to the iris or fingerprint code by provider name, and
 * does the fingerprint conversions itself. On extraction an encoded image becomes a grey matrix,
 * then minutiae, then a little-endian record with a checksum. On matching, both records are parsed
 * back, validated and built into templates before a score is taken. Intermediates are freed on
 * failure as well as on success, and the finished record passes to the caller through the
 * BioTemplate.
 */
#include "bio/bio_provider.h"

#include <cstdlib>
#include <cstring>

#include "bio/fingerprint/fpx_matcher.h"
#include "bio/fingerprint/fpx_minutiae.h"
#include "bio/fingerprint/fpx_template.h"
#include "bio/image_decode.h"
#include "bio/iris_code.h"
#include "core/byte_order.h"
#include "core/platform/text.h"

namespace {

// Applies to each side separately: 32 by 32 pixels is accepted, 31 by 400 is refused.
constexpr int kSmallestFingerprintSide = 32;

bool IsIrisProvider(const char *name)
{
    return QRV_StrICmp(name, "iris") == 0 || QRV_StrICmp(name, "zorq_iris") == 0;
}

bool IsFingerprintProvider(const char *name)
{
    return QRV_StrICmp(name, "zorq_finger") == 0 || QRV_StrICmp(name, "zorq_finger_fp") == 0;
}

// The copy keeps the exact bit pattern without breaking aliasing rules, so a direction survives
// storage unchanged: 1.0f is stored as 0x3F800000, and BitsFloat turns it back.
uint32_t FloatBits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

float BitsFloat(uint32_t u)
{
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

} // namespace

// Modality and provider have to agree: "iris" with the fingerprint modality ends in
// BIO_PROVIDER_UNAVAILABLE. The output is zeroed before dispatch, so that refusal leaves no data
// pointer behind.
BioStatus bio_provider_extract(const char *provider, int32_t modality, const uint8_t *sample, size_t size, double dpi,
                               BioTemplate *out)
{
    if (provider == nullptr || sample == nullptr || out == nullptr || size == 0)
        return BIO_INVALID_ARGUMENT;
    std::memset(out, 0, sizeof *out);
    if (modality == kBioIris && IsIrisProvider(provider))
        return iris_extract(sample, size, out);
    if (modality == kBioFingerprint && IsFingerprintProvider(provider))
        return fp_extract(sample, size, dpi, out);
    return BIO_PROVIDER_UNAVAILABLE;
}

// There is no modality here; the provider name alone picks the matcher, and it is the matcher that
// has to reject records of another kind.
BioStatus bio_provider_match(const char *provider, const uint8_t *probe, size_t probe_size, const uint8_t *enrolled,
                             size_t enrolled_size, double threshold, BioMatchResult *out)
{
    if (provider == nullptr || probe == nullptr || enrolled == nullptr || out == nullptr)
        return BIO_INVALID_ARGUMENT;
    std::memset(out, 0, sizeof *out);
    if (IsIrisProvider(provider))
        return iris_match(probe, probe_size, enrolled, enrolled_size, threshold, out);
    if (IsFingerprintProvider(provider))
        return fp_match(probe, probe_size, enrolled, enrolled_size, threshold, out);
    return BIO_PROVIDER_UNAVAILABLE;
}

fpx_double_matrix *fp_load_image(const uint8_t *bytes, size_t size)
{
    BioPixels img;
    if (!bio_decode_image(bytes, size, 1, &img, kFingerprintMaxPixels))
        return nullptr;
    if (img.width < kSmallestFingerprintSide || img.height < kSmallestFingerprintSide) {
        bio_release_image(&img);
        return nullptr;
    }
    fpx_double_matrix *m = fpx_double_matrix_create(img.width, img.height);
    if (m == nullptr || m->cells == nullptr) {
        fpx_matrix_free(m);
        bio_release_image(&img);
        return nullptr;
    }
    // Bytes 0, 51 and 255 become 0.0, 0.2 and 1.0. The row is widened to size_t before the
    // multiplication so the index is not computed in int.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            m->set(x, y, img.pixels[static_cast<size_t>(y) * img.width + x] / 255.0);
    bio_release_image(&img);
    return m;
}

BioStatus fp_extract(const uint8_t *sample, size_t size, double dpi, BioTemplate *out)
{
    fpx_double_matrix *image = fp_load_image(sample, size);
    if (image == nullptr)
        return BIO_DECODE_FAILED;
    if (dpi <= 0)
        dpi = 500.0;
    fpx_features *features = fpx_extract(image, dpi);
    fpx_matrix_free(image);
    if (features == nullptr || features->minutiae == nullptr ||
        features->minutiae->count < kFingerprintFewestMinutiae) {
        fpx_features_free(features);
        return BIO_LOW_QUALITY;
    }
    // The count is written in 16 bits; a list longer than that would not
    // read back as written.
    const int32_t n = features->minutiae->count > 0xFFFF ? 0xFFFF : features->minutiae->count;
    // For example, 40 minutiae take 16 + 12 * 40 = 496 bytes.
    const size_t total = kFingerprintHeaderSize + kFingerprintMinutiaSize * static_cast<size_t>(n);
    // The zero fill matters: bytes 9 to 11 of each minutia entry are never written, yet the
    // checksum covers them, so they need a fixed value.
    uint8_t *t = static_cast<uint8_t *>(std::calloc(total, 1));
    if (t == nullptr) {
        fpx_features_free(features);
        return BIO_NO_MEMORY;
    }
    // Header offsets: magic 0, checksum 4, format number 8, width 10, height 12, minutia count 14.
    // fp_parse_template reads the same offsets, so both have to change together.
    StoreLE32(t, kFingerprintMagic);
    StoreLE16(t + 8, 1);
    StoreLE16(t + 10, static_cast<uint16_t>(features->width));
    StoreLE16(t + 12, static_cast<uint16_t>(features->height));
    StoreLE16(t + 14, static_cast<uint16_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const fpx_minutia &m = features->minutiae->items[i];
        uint8_t *r = t + kFingerprintHeaderSize + kFingerprintMinutiaSize * static_cast<size_t>(i);
        StoreLE16(r, static_cast<uint16_t>(m.x));
        StoreLE16(r + 2, static_cast<uint16_t>(m.y));
        StoreLE32(r + 4, FloatBits(m.direction));
        r[8] = static_cast<uint8_t>(m.type);
    }
    // Covers the bytes after the header, so it can be computed only once the loop has filled them.
    StoreLE32(t + 4, bio_fnv1a(t + kFingerprintHeaderSize, total - kFingerprintHeaderSize));
    // The record now belongs to out; for fingerprints the quality is simply the number of minutiae
    // stored.
    out->data = t;
    out->size = static_cast<uint32_t>(total);
    out->quality = n;
    bio_describe_template(out, kBioFingerprint, "zorq_finger", "minutiae");
    fpx_features_free(features);
    return BIO_OK;
}

fpx_template *fp_parse_template(const uint8_t *bytes, size_t size)
{
    if (bytes == nullptr || size < kFingerprintHeaderSize || LoadLE32(bytes) != kFingerprintMagic ||
        LoadLE16(bytes + 8) != 1)
        return nullptr;
    // The matcher keeps minutia indices in 8 bits and the extractor returns
    // at most 100 minutiae: a record claiming more is not one of ours, and
    // its edge tables would cost time that grows with the square of the count.
    const int32_t n = LoadLE16(bytes + 14);
    // The size has to equal the count's exact length, so 40 minutiae need 496 bytes, no more and
    // no fewer. This keeps the reads in the loop below inside the record.
    if (n < kFingerprintFewestMinutiae || n > FPX_MAX_PROBE_MINUTIAE ||
        size != kFingerprintHeaderSize + kFingerprintMinutiaSize * static_cast<size_t>(n))
        return nullptr;
    if (LoadLE32(bytes + 4) != bio_fnv1a(bytes + kFingerprintHeaderSize, size - kFingerprintHeaderSize))
        return nullptr;
    fpx_minutia *items = static_cast<fpx_minutia *>(std::calloc(static_cast<size_t>(n), sizeof(fpx_minutia)));
    if (items == nullptr)
        return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t *r = bytes + kFingerprintHeaderSize + kFingerprintMinutiaSize * static_cast<size_t>(i);
        // Going through int16_t restores the sign: -3 is stored as 0xFFFD and comes back as -3.
        items[i].x = static_cast<int16_t>(LoadLE16(r));
        items[i].y = static_cast<int16_t>(LoadLE16(r + 2));
        items[i].direction = BitsFloat(LoadLE32(r + 4));
        items[i].type = r[8];
    }
    // The list only borrows items, which is freed right after the build, so the template has to
    // hold its own copy of whatever it keeps.
    fpx_minutia_list list{items, n, n};
    fpx_features input{LoadLE16(bytes + 10), LoadLE16(bytes + 12), &list};
    fpx_template *t = fpx_template_build(&input);
    std::free(items);
    return t;
}

BioStatus fp_match(const uint8_t *probe, size_t probe_size, const uint8_t *candidate, size_t candidate_size,
                   double threshold, BioMatchResult *out)
{
    fpx_template *p = fp_parse_template(probe, probe_size);
    fpx_template *c = fp_parse_template(candidate, candidate_size);
    // One bad record is enough to refuse the pair, and the result does not say which one it was.
    if (p == nullptr || c == nullptr) {
        fpx_template_free(p);
        fpx_template_free(c);
        return BIO_INCOMPATIBLE_TEMPLATE;
    }
    // The probe goes into the matcher and the candidate is scored against it; the probe template
    // stays alive until the matcher is freed.
    fpx_matcher *matcher = fpx_matcher_create(p);
    if (matcher == nullptr) {
        fpx_template_free(p);
        fpx_template_free(c);
        return BIO_NO_MEMORY;
    }
    // The statements pass 0.0, which selects the default of 40; a score of exactly 40.0 then
    // counts as a match.
    if (threshold <= 0)
        threshold = kFingerprintDefaultThreshold;
    double score = fpx_match(matcher, c);
    out->score = score;
    out->threshold = threshold;
    out->matched = score >= threshold ? 1 : 0;
    out->reserved = 0;
    fpx_matcher_free(matcher);
    fpx_template_free(p);
    fpx_template_free(c);
    return BIO_OK;
}
