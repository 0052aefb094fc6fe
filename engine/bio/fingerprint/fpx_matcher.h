// Fingerprint matching: every edge between two probe minutiae is entered in a
// hash by its quantised shape; candidate edges found in it give root pairs
// (a probe and a candidate minutia whose surroundings agree), from each root a
// pairing is grown along both templates' edge stars, and the best pairing's
// score is the similarity.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_template.h"

struct fpx_edge_hash;

struct fpx_matcher {
    const fpx_template *probe;  // borrowed: the caller frees it after the matcher
    fpx_edge_hash *hash;
};

// Largest minutia count a probe may have: edge entries keep indices in 8 bits.
constexpr int32_t FPX_MAX_PROBE_MINUTIAE = 256;

// NULL when memory runs out or the probe has more minutiae than fit.
fpx_matcher *fpx_matcher_create(const fpx_template *probe);
void fpx_matcher_free(fpx_matcher *matcher);
// Similarity, 0 or more; one matcher serves any number of candidates.
double fpx_match(fpx_matcher *matcher, const fpx_template *candidate);
// The piecewise-linear shaping of a raw pairing score.
double fpx_shape_score(double raw);
