// Pruning and repair of a traced skeleton, the minutiae collected from the
// two skeletons, and the filters that thin out the minutia list.
#pragma once
#include <cstdint>

#include "bio/fingerprint/fpx_minutiae.h"
#include "bio/fingerprint/fpx_skeleton.h"

void fpx_filter_skeleton(fpx_skeleton *s);
void fpx_remove_dots(fpx_skeleton *s);
void fpx_remove_knots(fpx_skeleton *s);
void fpx_remove_pores(fpx_skeleton *s);
void fpx_remove_gaps(fpx_skeleton *s);
void fpx_remove_tails(fpx_skeleton *s);
void fpx_remove_fragments(fpx_skeleton *s);

float fpx_ridge_direction(const fpx_ridge *half);
fpx_minutia_list *fpx_collect_minutiae(const fpx_skeleton *ridges, const fpx_skeleton *valleys);
void fpx_inner_minutia_filter(fpx_minutia_list *list, const fpx_bool_matrix *inner_mask);
void fpx_cloud_filter(fpx_minutia_list *list);
void fpx_top_filter(fpx_minutia_list *list);
