// Ridge orientation, oriented smoothing, binarisation and the masks that the
// skeleton stages and the minutia filters use.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_geometry.h"
#include "bio/fingerprint/fpx_prepare.h"

// Turns an image into a binary ridge picture and the masks that go with it. The orientation stages
// lead from pixel votes to block sums, smoothed blocks and angles. The angles steer averaging
// along and across the ridges, and comparing the two averages gives the binary image, which the
// cleanup calls edit in place. Functions that return a matrix create it, and the caller frees it.
constexpr int32_t FPX_PLAN_ROWS = 50;
// The plan build loops until a row has this many distinct offsets, so at least that many must be
// reachable or it never ends.
constexpr int32_t FPX_PLAN_ENTRIES = 20;
constexpr int32_t FPX_LINE_CAPACITY = 256;

struct fpx_orientation_sample {
    fpx_int_point offset;
    fpx_double_point orientation;
};

struct fpx_orientation_plan {
    fpx_orientation_sample rows[FPX_PLAN_ROWS][FPX_PLAN_ENTRIES];
};

struct fpx_oriented_line {
    // The centre, then pairs of opposite offsets; the count is therefore odd, and at most 255.
    fpx_int_point offsets[FPX_LINE_CAPACITY];
    int32_t count;
};

fpx_double_matrix *fpx_orientation_field(const fpx_double_matrix *image, const fpx_bool_matrix *block_mask,
                                         const fpx_block_map *map);
void fpx_orientation_plan_build(fpx_orientation_plan *plan);
fpx_point_matrix *fpx_pixelwise_orientation(const fpx_double_matrix *image, const fpx_bool_matrix *block_mask,
                                            const fpx_block_map *map);
fpx_point_matrix *fpx_block_orientations(const fpx_point_matrix *pixelwise, const fpx_block_map *map,
                                         const fpx_bool_matrix *block_mask);
fpx_point_matrix *fpx_smooth_orientation(const fpx_point_matrix *block_orientations, const fpx_bool_matrix *block_mask);
fpx_double_matrix *fpx_orientation_angles(const fpx_point_matrix *smoothed, const fpx_bool_matrix *block_mask);

// Writes one entry per direction, so lines must have room for resolution of them;
// fpx_smooth_ridges needs the same resolution to pick the right one.
void fpx_oriented_lines(int32_t resolution, int32_t radius, double step, fpx_oriented_line *lines);
fpx_double_matrix *fpx_smooth_ridges(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                     const fpx_bool_matrix *block_mask, const fpx_block_map *map, double angle_offset,
                                     const fpx_oriented_line *lines, int32_t resolution);
fpx_double_matrix *fpx_smooth_parallel(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                       const fpx_bool_matrix *block_mask, const fpx_block_map *map);
fpx_double_matrix *fpx_smooth_orthogonal(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                         const fpx_bool_matrix *block_mask, const fpx_block_map *map);

fpx_bool_matrix *fpx_binarize(const fpx_double_matrix *parallel, const fpx_double_matrix *orthogonal,
                              const fpx_bool_matrix *block_mask, const fpx_block_map *map);
fpx_bool_matrix *fpx_fill_blocks(const fpx_bool_matrix *block_mask, const fpx_block_map *map);
void fpx_cleanup_binary(fpx_bool_matrix *binary, const fpx_bool_matrix *pixel_mask);
void fpx_remove_crosses(fpx_bool_matrix *binary);
fpx_bool_matrix *fpx_invert_masked(const fpx_bool_matrix *binary, const fpx_bool_matrix *pixel_mask);
fpx_bool_matrix *fpx_inner_mask(const fpx_bool_matrix *pixel_mask);
fpx_bool_matrix *fpx_shrink_mask(const fpx_bool_matrix *mask, int32_t amount);
