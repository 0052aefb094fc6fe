/*
 * Reduces an image to a 64-bit brightness pattern and compares two such patterns. Encoded bytes
 * are decoded first and then take the same path as raw pixels. The comparison works on the
 * hexadecimal text alone, so stored hashes can be compared without their images.
 */
#include "bio/image_ahash.h"

#include <cstdio>
#include <cstring>

#include "bio/image_decode.h"

int image_ahash(const uint8_t *pixels, int width, int height, int channels, char *out)
{
    if (pixels == nullptr || out == nullptr || width < 1 || height < 1 || channels < 1)
        return 0;
    double cell[64];
    double total = 0;
    for (int i = 0; i < 8; ++i) {
        // Below 8 rows some bands come out empty and are widened to one row: with height 4, bands
        // 0 and 1 both read row 0. Columns work alike.
        int y0 = height * i / 8, y1 = height * (i + 1) / 8;
        if (y1 <= y0)
            y1 = y0 + 1;
        if (y1 > height)
            y1 = height;
        for (int j = 0; j < 8; ++j) {
            int x0 = width * j / 8, x1 = width * (j + 1) / 8;
            if (x1 <= x0)
                x1 = x0 + 1;
            if (x1 > width)
                x1 = width;
            double sum = 0;
            long count = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t *p = pixels + (static_cast<size_t>(y) * width + x) * channels;
                    // One or two channels use the first as brightness; a fourth is ignored.
                    sum += channels < 3 ? p[0] : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                    ++count;
                }
            cell[i * 8 + j] = count > 0 ? sum / count : 0.0;
            total += cell[i * 8 + j];
        }
    }
    double mean = total / 64.0;
    unsigned long long hash = 0;
    // Equality sets the bit, so an even one-channel image gives sixteen F digits.
    for (int k = 0; k < 64; ++k)
        if (cell[k] >= mean)
            hash |= 1ull << (63 - k);
    std::snprintf(out, 17, "%016llX", hash);
    return 1;
}

int image_ahash_memory(const uint8_t *bytes, int64_t count, char *out)
{
    if (bytes == nullptr || count <= 0 || out == nullptr)
        return 0;
    BioPixels img;
    if (!bio_decode_image(bytes, static_cast<size_t>(count), 0, &img))
        return 0;
    int ok = image_ahash(img.pixels, img.width, img.height, img.channels, out);
    bio_release_image(&img);
    return ok;
}

namespace {

// Reads exactly 16 characters, so the caller checks the length first; text after them is ignored.
bool ParseHash(const char *text, unsigned long long *value)
{
    unsigned long long v = 0;
    for (int i = 0; i < 16; ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = (v << 4) | static_cast<unsigned>(d);
    }
    *value = v;
    return true;
}

} // namespace

int image_ahash_similarity(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr || std::strlen(a) < 16 || std::strlen(b) < 16)
        return 0;
    unsigned long long va, vb;
    if (!ParseHash(a, &va) || !ParseHash(b, &vb))
        return 0;
    // Counts the differing bits: 8 of 64 leave 87.5, which rounds to 88.
    int d = __builtin_popcountll(va ^ vb);
    return static_cast<int>(100.0 * (64 - d) / 64 + 0.5);
}
