// The one place the engine decodes images (stb_image from the system
// package). Every decode first reads the header and refuses images whose
// pixel count would not fit the budget, so a small hostile file cannot ask
// for gigabytes.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest encoded image the engine decodes, and largest decoded image.
constexpr size_t kBioMaxEncodedBytes = 16u * 1024u * 1024u;
constexpr int64_t kBioMaxPixels = 16ll * 1024 * 1024;

struct BioPixels {
    uint8_t *pixels;  // rows top to bottom, channels bytes per pixel
    int width;
    int height;
    int channels;     // channels per pixel in pixels
};

// Decodes bytes; requested_channels 0 keeps the file's own channel count, 1
// gives grey. False for missing or empty bytes, data over the byte budget, a
// header that does not parse or announces more than max_pixels pixels, a
// binary PGM or PPM shorter than its header says, or data that does not
// decode.
bool bio_decode_image(const uint8_t *bytes, size_t size, int requested_channels, BioPixels *out,
                      int64_t max_pixels = kBioMaxPixels);
void bio_release_image(BioPixels *image);
