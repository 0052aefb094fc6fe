// Fingerprint templates: the extractor's minutiae in a canonical order with
// 16-bit coordinates, and for each minutia the edges to its nearest
// neighbours. An edge holds the distance between two minutiae and their
// directions relative to the line that joins them, so it does not change when
// the finger moves or turns in the image.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_minutiae.h"

struct fpx_template_minutia {
    int16_t x;
    int16_t y;
    float direction;  // radians, 0 .. 2pi
    int32_t type;     // FPX_MINUTIA_ENDING or FPX_MINUTIA_BIFURCATION
};

struct fpx_edge {
    int16_t length;         // distance, rounded
    float reference_angle;  // reference direction minus the edge direction, 0 .. 2pi
    float neighbour_angle;  // neighbour direction minus the opposite edge direction, 0 .. 2pi
};

struct fpx_neighbour_edge {
    fpx_edge edge;
    int16_t neighbour;  // index into the template's minutiae
};

// Largest number of edges kept per minutia.
constexpr int32_t FPX_MAX_STAR = 9;

struct fpx_template {
    int16_t width;
    int16_t height;
    fpx_template_minutia *minutiae;  // count entries, canonical order
    int32_t count;
    fpx_neighbour_edge **edges;      // per minutia, its star sorted by length then neighbour
    int32_t *edge_counts;            // per minutia, at most FPX_MAX_STAR
};

// NULL when memory runs out.
fpx_template *fpx_template_build(const fpx_features *input);
// NULL does nothing.
void fpx_template_free(fpx_template *tmpl);
fpx_edge fpx_edge_shape(const fpx_template_minutia &reference, const fpx_template_minutia &neighbour);
// Builds the polar lookup tables once per process; concurrent first calls
// wait for the one that builds them.
void fpx_edge_tables_init();
