// Provider dispatch: the statements name a provider and a modality, and this
// picks the engine that serves them (the iris code, or the fingerprint
// extractor and matcher behind the fingerprint adapter). The adapter turns an
// encoded image into the extractor's grey matrix and the minutiae into the
// self-checking BFP1 record a template file holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bio/bio_types.h"
#include "bio/fingerprint/fpx_geometry.h"

struct fpx_template;

// BFP1: 16-byte header, then 12 bytes per minutia.
constexpr uint32_t kFingerprintMagic = 0x31504642u;  // "BFP1"
constexpr size_t kFingerprintHeaderSize = 16;
constexpr size_t kFingerprintMinutiaSize = 12;
constexpr int32_t kFingerprintFewestMinutiae = 5;
constexpr double kFingerprintDefaultThreshold = 40.0;
// Largest decoded fingerprint image: the extractor keeps several matrices of
// doubles the size of the image.
constexpr int64_t kFingerprintMaxPixels = 4ll * 1024 * 1024;

BioStatus bio_provider_extract(const char *provider, int32_t modality, const uint8_t *sample, size_t size, double dpi,
                               BioTemplate *out);
BioStatus bio_provider_match(const char *provider, const uint8_t *probe, size_t probe_size, const uint8_t *enrolled,
                             size_t enrolled_size, double threshold, BioMatchResult *out);

BioStatus fp_extract(const uint8_t *sample, size_t size, double dpi, BioTemplate *out);
BioStatus fp_match(const uint8_t *probe, size_t probe_size, const uint8_t *candidate, size_t candidate_size,
                   double threshold, BioMatchResult *out);
// NULL for a record that is malformed or fails its checksum.
fpx_template *fp_parse_template(const uint8_t *bytes, size_t size);
// Grey values / 255; NULL when the data does not decode or a side is below 32.
fpx_double_matrix *fp_load_image(const uint8_t *bytes, size_t size);
