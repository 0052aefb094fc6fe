#include "bio/image_decode.h"

#include <stb/stb_image.h>

#include <climits>

namespace {

bool IsPnmSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One number of a binary PNM header, after white space and '#' comments.
bool ReadPnmNumber(const uint8_t *bytes, size_t size, size_t *at, int64_t *value)
{
    size_t i = *at;
    for (;;) {
        while (i < size && IsPnmSpace(bytes[i]))
            ++i;
        if (i >= size || bytes[i] != '#')
            break;
        while (i < size && bytes[i] != '\n' && bytes[i] != '\r')
            ++i;
    }
    if (i >= size || bytes[i] < '0' || bytes[i] > '9')
        return false;
    int64_t v = 0;
    while (i < size && bytes[i] >= '0' && bytes[i] <= '9') {
        v = v * 10 + (bytes[i] - '0');
        if (v > INT_MAX)
            return false;
        ++i;
    }
    *at = i;
    *value = v;
    return true;
}

// A binary PGM or PPM holds its raster raw after the header: the decoder
// fills the rows a short file lacks from memory nobody wrote, so the file
// must hold every byte its header announces. Other formats pass.
bool PnmRasterComplete(const uint8_t *bytes, size_t size)
{
    if (size < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        return true;
    size_t at = 2;
    int64_t width = 0, height = 0, maxval = 0;
    if (!ReadPnmNumber(bytes, size, &at, &width) || !ReadPnmNumber(bytes, size, &at, &height) ||
        !ReadPnmNumber(bytes, size, &at, &maxval))
        return false;
    // One white-space byte ends the header.
    if (at >= size || !IsPnmSpace(bytes[at]))
        return false;
    ++at;
    int64_t channels = bytes[1] == '6' ? 3 : 1;
    int64_t sample_bytes = maxval > 255 ? 2 : 1;
    // Both sides fit 64 bits: the dimensions are below 2^31 each.
    uint64_t raster = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (raster > UINT64_MAX / static_cast<uint64_t>(channels * sample_bytes))
        return false;
    raster *= static_cast<uint64_t>(channels * sample_bytes);
    return raster <= size - at;
}

} // namespace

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
    if (!PnmRasterComplete(bytes, size))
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
