// Average hash of an image: an 8 x 8 grid of mean brightness, one bit per
// cell set when the cell is at least as bright as the mean of all cells. Bit
// 63 is the top-left cell, bit 0 the bottom-right; exchanged as 16 upper-case
// hexadecimal digits.
#pragma once
#include <cstddef>
#include <cstdint>

// out holds at least 17 characters. 1, or 0 for missing pixels or a width
// or height below 1.
int image_ahash(const uint8_t *pixels, int width, int height, int channels, char *out);
// Decodes (budget-checked) and hashes. 1 or 0.
int image_ahash_memory(const uint8_t *bytes, int64_t count, char *out);
// 0..100, the share of equal bits rounded; 0 when a text is missing or
// shorter than 16 characters.
int image_ahash_similarity(const char *a, const char *b);
