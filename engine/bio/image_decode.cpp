#include "bio/image_decode.h"

#include <stb/stb_image.h>

#include <climits>

bool bio_decode_image(const uint8_t *bytes, size_t size, int requested_channels, BioPixels *out, int64_t max_pixels)
{
    if (out == nullptr)
        return false;
    *out = BioPixels{nullptr, 0, 0, 0};
    if (bytes == nullptr || size == 0 || size > kBioMaxEncodedBytes || size > static_cast<size_t>(INT_MAX))
        return false;
    int w = 0, h = 0, n = 0;
    int len = static_cast<int>(size);
    if (stbi_info_from_memory(bytes, len, &w, &h, &n) == 0)
        return false;
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h > max_pixels)
        return false;
    stbi_uc *px = stbi_load_from_memory(bytes, len, &w, &h, &n, requested_channels);
    if (px == nullptr)
        return false;
    // The header was checked, but the decoder's own answer is what the
    // caller indexes with.
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h > max_pixels) {
        stbi_image_free(px);
        return false;
    }
    out->pixels = px;
    out->width = w;
    out->height = h;
    out->channels = requested_channels != 0 ? requested_channels : n;
    return true;
}

void bio_release_image(BioPixels *image)
{
    if (image == nullptr)
        return;
    if (image->pixels != nullptr)
        stbi_image_free(image->pixels);
    *image = BioPixels{nullptr, 0, 0, 0};
}
