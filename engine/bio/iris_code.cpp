/*
 * Turns an eye image into a fixed-size record and compares two such records. Extraction decodes to
 * grey, finds the dark centre, samples rings around it and fills header, code bits and mask bits
 * in one zeroed block. Matching checks both records first, then turns one against the other sector
 * by sector and keeps the smallest share of differing bits. Both sides number a position as ring
 * times 256 plus sector, so a change to that layout, the offsets or the bit order breaks records
 * already stored.
 */
#include "bio/iris_code.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bio/image_decode.h"
#include "core/byte_order.h"

namespace {

constexpr int kBits = kIrisRings * kIrisSectors;
constexpr int kMinWidth = 96;
constexpr int kMinHeight = 72;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kAngularStep = 0.012;
// About a fifth of the 8192 positions; kFewestComparedBits is about a tenth.
constexpr int kFewestValidBits = 1638;
constexpr double kSmallestVariance = 0.002;
constexpr int kMaxShift = 12;
constexpr int kFewestComparedBits = 819;

void StoreFloat(uint8_t *p, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    StoreLE32(p, u);
}

// The size test stands before the loads, so a null or short record is never read. The checksum
// covers code and mask, not the header fields in front of them.
bool WellFormed(const uint8_t *t, size_t size)
{
    return t != nullptr && size == kIrisTemplateSize && LoadLE32(t) == kIrisMagic &&
           LoadLE32(t + kIrisChecksumOffset) ==
               bio_fnv1a(t + kIrisCodeOffset, kIrisTemplateSize - kIrisCodeOffset);
}

} // namespace

double iris_sample(const uint8_t *pixels, int width, int height, double x, double y)
{
    int x0 = static_cast<int>(x);
    int y0 = static_cast<int>(y);
    if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height)
        return 0.0;
    // With x = 2.25 and y = 3, fx is 0.25 and fy is 0: three quarters of pixel (2, 3) plus one
    // quarter of pixel (3, 3).
    double fx = x - x0, fy = y - y0;
    auto p = [&](int px, int py) { return static_cast<double>(pixels[static_cast<size_t>(py) * width + px]); };
    return ((1 - fx) * (1 - fy) * p(x0, y0) + fx * (1 - fy) * p(x0 + 1, y0) + (1 - fx) * fy * p(x0, y0 + 1) +
            fx * fy * p(x0 + 1, y0 + 1)) /
           255.0;
}

// A false flag leaves the bit as it is, so the buffer must start zeroed, as calloc does in
// iris_extract.
void iris_set_bit(uint8_t *bits, int n, bool flag)
{
    if (flag)
        bits[n / 8] = static_cast<uint8_t>(bits[n / 8] | (1u << (n % 8)));
}

int iris_get_bit(const uint8_t *bits, int n) { return (bits[n / 8] >> (n % 8)) & 1; }

BioStatus iris_extract(const uint8_t *sample, size_t size, BioTemplate *out)
{
    BioPixels img;
    if (!bio_decode_image(sample, size, 1, &img))
        return BIO_DECODE_FAILED;
    if (img.width < kMinWidth || img.height < kMinHeight) {
        bio_release_image(&img);
        return BIO_DECODE_FAILED;
    }
    const int w = img.width, h = img.height;
    const uint8_t *px = img.pixels;

    double sw = 0, sx = 0, sy = 0;
    for (int y = h / 4; y < 3 * h / 4; ++y)
        for (int x = w / 4; x < 3 * w / 4; ++x) {
            // Squaring lets dark pixels dominate: black weighs 65536, white 1. Starting from 256
            // instead of 255 keeps sw above zero even for an all-white image, which the division
            // below needs.
            double d = 256.0 - px[static_cast<size_t>(y) * w + x];
            double weight = d * d;
            sw += weight;
            sx += x * weight;
            sy += y * weight;
        }
    double cx = sx / sw, cy = sy / sw;
    double m = w < h ? w : h;
    double ri = 0.075 * m, ro = 0.23 * m;
    // Keeps the outer circle inside the image by a pixel, so the samples below always have their
    // four neighbours.
    if (cx - ro < 1 || cy - ro < 1 || cx + ro >= w - 1 || cy + ro >= h - 1) {
        bio_release_image(&img);
        return BIO_LOW_QUALITY;
    }

    uint8_t *t = static_cast<uint8_t *>(std::calloc(kIrisTemplateSize, 1));
    if (t == nullptr) {
        bio_release_image(&img);
        return BIO_NO_MEMORY;
    }
    StoreLE32(t, kIrisMagic);
    StoreLE16(t + 4, 1);
    StoreLE16(t + 6, kIrisRings);
    StoreLE16(t + 8, kIrisSectors);
    StoreFloat(t + 10, static_cast<float>(cx));
    StoreFloat(t + 14, static_cast<float>(cy));
    StoreFloat(t + 18, static_cast<float>(ri));
    StoreFloat(t + 22, static_cast<float>(ro));

    uint8_t *code = t + kIrisCodeOffset;
    uint8_t *mask = t + kIrisMaskOffset;
    double sum = 0, sum_sq = 0;
    int valid = 0;
    for (int r = 0; r < kIrisRings; ++r) {
        double rho = ri + (ro - ri) * (r + 0.5) / kIrisRings;
        for (int s = 0; s < kIrisSectors; ++s) {
            double a = kTwoPi * (s + 0.5) / kIrisSectors;
            double v = iris_sample(px, w, h, cx + rho * std::cos(a), cy + rho * std::sin(a));
            double vb = iris_sample(px, w, h, cx + rho * std::cos(a - kAngularStep), cy + rho * std::sin(a - kAngularStep));
            double va = iris_sample(px, w, h, cx + rho * std::cos(a + kAngularStep), cy + rho * std::sin(a + kAngularStep));
            sum += v;
            sum_sq += v * v;
            // kAngularStep is both the angle offset in radians and the least brightness
            // difference, so changing it moves both. A position that fails keeps mask bit 0 and
            // iris_match passes over it.
            if (v > 0.04 && v < 0.96 && std::fabs(va - vb) > kAngularStep) {
                int n = r * kIrisSectors + s;
                iris_set_bit(mask, n, true);
                iris_set_bit(code, n, va > vb);
                ++valid;
            }
        }
    }
    bio_release_image(&img);
    double mean = sum / kBits;
    double variance = sum_sq / kBits - mean * mean;
    if (valid < kFewestValidBits || variance < kSmallestVariance) {
        BioTemplate doomed{};
        doomed.data = t;
        doomed.size = kIrisTemplateSize;
        bio_template_free(&doomed);
        return BIO_LOW_QUALITY;
    }
    float quality = static_cast<float>(100.0 * valid / kBits);
    StoreFloat(t + 26, quality);
    StoreLE32(t + 30, static_cast<uint32_t>(valid));
    // Comes after the last bit is set, since WellFormed recomputes it over the same range.
    StoreLE32(t + kIrisChecksumOffset, bio_fnv1a(t + kIrisCodeOffset, kIrisTemplateSize - kIrisCodeOffset));

    out->data = t;
    out->size = kIrisTemplateSize;
    out->quality = quality;
    bio_describe_template(out, kBioIris, "zorq_iris", "polar-gradient-mask");
    return BIO_OK;
}

BioStatus iris_match(const uint8_t *probe, size_t probe_size, const uint8_t *enrolled, size_t enrolled_size,
                     double threshold, BioMatchResult *out)
{
    if (!WellFormed(probe, probe_size) || !WellFormed(enrolled, enrolled_size))
        return BIO_INCOMPATIBLE_TEMPLATE;
    const uint8_t *pc = probe + kIrisCodeOffset, *pm = probe + kIrisMaskOffset;
    const uint8_t *ec = enrolled + kIrisCodeOffset, *em = enrolled + kIrisMaskOffset;
    // Above any possible fraction, so the first shift with an overlap is taken; on a tie the
    // earlier shift stays.
    double best = 2.0;
    int best_compared = 0, best_shift = 0;
    for (int d = -kMaxShift; d <= kMaxShift; ++d) {
        int compared = 0, differ = 0;
        for (int r = 0; r < kIrisRings; ++r)
            for (int s = 0; s < kIrisSectors; ++s) {
                int n = r * kIrisSectors + s;
                // Adding 256 keeps the remainder from going negative: s = 0 with d = -12 gives
                // 244, and s = 250 with d = 12 wraps to 6.
                int e = r * kIrisSectors + (s + d + kIrisSectors) % kIrisSectors;
                if (!iris_get_bit(pm, n) || !iris_get_bit(em, e))
                    continue;
                ++compared;
                if (iris_get_bit(pc, n) != iris_get_bit(ec, e))
                    ++differ;
            }
        if (compared == 0)
            continue;
        double dist = static_cast<double>(differ) / compared;
        if (dist < best) {
            best = dist;
            best_compared = compared;
            best_shift = d;
        }
    }
    // Also catches codes whose masks never overlap, where best_compared is still 0.
    if (best_compared < kFewestComparedBits)
        return BIO_LOW_QUALITY;
    if (threshold <= 0)
        threshold = kIrisDefaultThreshold;
    out->score = best;
    out->threshold = threshold;
    out->matched = best <= threshold ? 1 : 0;
    out->compared_bits = static_cast<uint32_t>(best_compared);
    out->best_shift = best_shift;
    out->reserved = 0;
    return BIO_OK;
}
