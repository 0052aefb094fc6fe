// Pruning and repair of a traced skeleton, the minutiae collected from the
// two skeletons, and the filters that thin out the minutia list.
#pragma once
#include <cstdint>
#include <vector>

#include "bio/fingerprint/fpx_minutiae.h"
#include "bio/fingerprint/fpx_skeleton.h"

void fpx_filter_skeleton(fpx_skeleton *s);
void fpx_remove_dots(fpx_skeleton *s);
void fpx_remove_knots(fpx_skeleton *s);
void fpx_remove_pores(fpx_skeleton *s);
void fpx_remove_gaps(fpx_skeleton *s);

// A pair of line ends the gap filter may join.
struct fpx_gap_candidate {
    int32_t distance_sq;
    fpx_skeleton_minutia *first;
    fpx_skeleton_minutia *second;
};
// Whether the gap between two line ends is short enough, and the ends point
// at each other closely enough, for a joining line.
bool fpx_within_gap_limits(const fpx_skeleton_minutia *e1, const fpx_skeleton_minutia *e2);
// The pairs of line ends the gap filter tries, in the order it tries them:
// both ends of degree 1 with ridges of more than 6 points, not the two ends of
// one ridge, within the gap limits; by distance, then by the positions of the
// first and of the second end, then by their places in the node list.
std::vector<fpx_gap_candidate> fpx_gap_candidates(const fpx_skeleton *s);
void fpx_remove_tails(fpx_skeleton *s);
void fpx_remove_fragments(fpx_skeleton *s);

float fpx_ridge_direction(const fpx_ridge *half);
fpx_minutia_list *fpx_collect_minutiae(const fpx_skeleton *ridges, const fpx_skeleton *valleys);
void fpx_inner_minutia_filter(fpx_minutia_list *list, const fpx_bool_matrix *inner_mask);
void fpx_cloud_filter(fpx_minutia_list *list);
void fpx_top_filter(fpx_minutia_list *list);
