// Skeleton graph of a binary ridge or valley image: thinning to one-pixel
// lines, nodes at line ends and branches, ridges between them.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_geometry.h"

// Neighbour offsets, always visited in this order.
extern const fpx_int_point FPX_NEIGHBOURS[8];

// Ring buffer; element i is points[(head + i) mod capacity].
struct fpx_point_deque {
    fpx_int_point *points;
    int32_t capacity;
    int32_t head;
    int32_t count;
};

struct fpx_skeleton_minutia;

// One traversal direction of a line; the two halves share the deque. The
// forward half reads it front to back, the reversed half back to front.
struct fpx_ridge {
    fpx_point_deque *points;
    int32_t reversed;
    fpx_ridge *twin;
    fpx_skeleton_minutia *start;
    fpx_skeleton_minutia *end;
};

struct fpx_skeleton_minutia {
    fpx_int_point position;
    fpx_ridge **ridges;  // halves that start here, in attachment order
    int32_t count;
    int32_t capacity;
};

struct fpx_skeleton {
    int32_t kind;  // 0 ridge image, 1 valley image
    fpx_int_point size;
    fpx_skeleton_minutia **minutiae;
    int32_t count;
    int32_t capacity;
};

void fpx_deque_reserve(fpx_point_deque *d, int32_t n);
void fpx_deque_push_back(fpx_point_deque *d, fpx_int_point p);
void fpx_deque_push_front(fpx_point_deque *d, fpx_int_point p);
void fpx_deque_pop_back(fpx_point_deque *d);
void fpx_deque_pop_front(fpx_point_deque *d);
fpx_int_point fpx_deque_get(const fpx_point_deque *d, int32_t i);

// Returns the forward half of a new pair with an empty shared deque.
fpx_ridge *fpx_ridge_create();
// Frees the deque and both halves, whichever half is given.
void fpx_ridge_free(fpx_ridge *half);
int32_t fpx_ridge_point_count(const fpx_ridge *r);
fpx_int_point fpx_ridge_point(const fpx_ridge *r, int32_t i);
void fpx_ridge_add_point(fpx_ridge *r, fpx_int_point p);
void fpx_ridge_remove_last_point(fpx_ridge *r);
void fpx_ridge_set_start(fpx_ridge *r, fpx_skeleton_minutia *m);
void fpx_ridge_set_end(fpx_ridge *r, fpx_skeleton_minutia *m);
void fpx_ridge_detach(fpx_ridge *r);

fpx_skeleton_minutia *fpx_skeleton_minutia_create(fpx_int_point position);
void fpx_skeleton_minutia_free(fpx_skeleton_minutia *m);
void fpx_minutia_attach_ridge(fpx_skeleton_minutia *m, fpx_ridge *r);
void fpx_minutia_detach_ridge(fpx_skeleton_minutia *m, fpx_ridge *r);

fpx_skeleton *fpx_skeleton_create(int32_t kind, fpx_int_point size);
void fpx_skeleton_free(fpx_skeleton *s);
void fpx_skeleton_add_minutia(fpx_skeleton *s, fpx_skeleton_minutia *m);
// Removes the first occurrence, keeping the order; the node is not freed.
void fpx_skeleton_remove_minutia(fpx_skeleton *s, fpx_skeleton_minutia *m);
fpx_bool_matrix *fpx_skeleton_shadow(const fpx_skeleton *s);

fpx_bool_matrix *fpx_thin(const fpx_bool_matrix *binary);
fpx_skeleton *fpx_trace_skeleton(const fpx_bool_matrix *thinned, int32_t kind);
// Thin, trace, then the skeleton filters.
fpx_skeleton *fpx_build_skeleton(const fpx_bool_matrix *binary, int32_t kind);
