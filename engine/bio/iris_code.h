// Iris codes: a ring-shaped band around the dark centre of an eye image,
// sampled in polar coordinates (32 rings x 256 sectors), gives one code bit
// per position from the angular brightness gradient and a mask bit where that
// bit is reliable. Two codes are compared by the masked fractional Hamming
// distance over rotations of up to 12 sectors either way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bio/bio_types.h"

// BIR1 record: always this many bytes.
constexpr size_t kIrisTemplateSize = 2086;
constexpr uint32_t kIrisMagic = 0x31524942u;  // "BIR1"
constexpr int kIrisRings = 32;
constexpr int kIrisSectors = 256;
constexpr double kIrisDefaultThreshold = 0.32;

// Offsets inside a BIR1 record.
constexpr size_t kIrisCentreXOffset = 10;
constexpr size_t kIrisChecksumOffset = 34;
constexpr size_t kIrisCodeOffset = 38;
constexpr size_t kIrisMaskOffset = 1062;

BioStatus iris_extract(const uint8_t *sample, size_t size, BioTemplate *out);
BioStatus iris_match(const uint8_t *probe, size_t probe_size, const uint8_t *enrolled, size_t enrolled_size,
                     double threshold, BioMatchResult *out);

// Bilinear brightness 0..1 at (x, y) of grey pixels; 0.0 where the four
// neighbours are not all inside the image.
double iris_sample(const uint8_t *pixels, int width, int height, double x, double y);
void iris_set_bit(uint8_t *bits, int n, bool flag);
int iris_get_bit(const uint8_t *bits, int n);
