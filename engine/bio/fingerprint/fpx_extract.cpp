// The extractor driver: the stages in their fixed order, each intermediate
// freed as soon as its last consumer has run.
#include <cstdio>
#include <cstdlib>

#include "bio/fingerprint/fpx_minutiae.h"
#include "bio/fingerprint/fpx_orientation.h"
#include "bio/fingerprint/fpx_prepare.h"
#include "bio/fingerprint/fpx_skeleton.h"
#include "bio/fingerprint/fpx_skeleton_filters.h"

namespace {

void stage(const char *name) {
    if (!fpx_diag_enabled()) return;
    std::printf("[fpx] stage: %s\n", name);
    // Flushed at once, so that if a later stage aborts the process, the last line seen still names
    // the stage it was in.
    std::fflush(stdout);
}

// The result's size comes from the input, as the resize stage computes it.
fpx_features *new_result(const fpx_double_matrix *image, double dpi) {
    auto *features = static_cast<fpx_features *>(std::malloc(sizeof(fpx_features)));
    features->minutiae = nullptr;
    if (dpi == 500) {
        features->width = image->width;
        features->height = image->height;
    } else {
        // Adding 0.5 before the truncation rounds to the nearest pixel: 301 pixels at 1000 dpi
        // give 150.5 + 0.5, so 151.
        features->width = static_cast<int32_t>(500 / dpi * image->width + 0.5);
        features->height = static_cast<int32_t>(500 / dpi * image->height + 0.5);
    }
    return features;
}

}  // namespace

fpx_features *fpx_extract(const fpx_double_matrix *image, double dpi) {
    stage("resize");
    // The result may be the input image itself, which belongs to the caller. That is why each
    // release of it below first tests resized != image.
    const fpx_double_matrix *resized = fpx_resize_to_500dpi(image, dpi);
    if (resized->width < 1 || resized->height < 1) {
        // A resolution so high that the image shrinks below one pixel leaves
        // no block to divide by: nothing can be found in it.
        if (resized != image) fpx_matrix_free(const_cast<fpx_double_matrix *>(resized));
        fpx_features *empty = new_result(image, dpi);
        // The caller gets a result with an empty list here, not a null pointer, so this case needs
        // no special handling.
        empty->minutiae = fpx_minutia_list_create();
        return empty;
    }
    stage("blockmap");
    fpx_block_map *map = fpx_block_map_create(resized->width, resized->height, 15);
    stage("histograms");
    fpx_histogram_cube *block_histograms = fpx_block_histograms(map, resized);
    // Built from the block histograms, not from the pixels, so those must exist first. They live
    // on until the segmentation has read them too.
    fpx_histogram_cube *corner_histograms = fpx_corner_histograms(map, block_histograms);
    stage("segmentation");
    fpx_bool_matrix *block_mask = fpx_segmentation_mask(map, block_histograms);
    fpx_histogram_cube_free(block_histograms);
    stage("equalize");
    fpx_double_matrix *equalized = fpx_equalize(map, resized, corner_histograms, block_mask);
    fpx_histogram_cube_free(corner_histograms);
    if (resized != image) fpx_matrix_free(const_cast<fpx_double_matrix *>(resized));
    stage("orientations");
    fpx_double_matrix *angles = fpx_orientation_field(equalized, block_mask, map);
    stage("smoothing-parallel");
    fpx_double_matrix *parallel = fpx_smooth_parallel(equalized, angles, block_mask, map);
    fpx_matrix_free(equalized);
    stage("smoothing-orthogonal");
    // Takes the output of the parallel smoothing as its input. The parallel image must also
    // outlast this call, since the binarization reads the two side by side.
    fpx_double_matrix *orthogonal = fpx_smooth_orthogonal(parallel, angles, block_mask, map);
    fpx_matrix_free(angles);
    stage("binarize");
    fpx_bool_matrix *binary = fpx_binarize(parallel, orthogonal, block_mask, map);
    fpx_matrix_free(parallel);
    fpx_matrix_free(orthogonal);
    stage("pixelwise-mask");
    // The remaining stages work from this mask, so the block mask and the block map end here.
    fpx_bool_matrix *pixel_mask = fpx_fill_blocks(block_mask, map);
    fpx_matrix_free(block_mask);
    fpx_block_map_free(map);
    stage("cleanup");
    fpx_cleanup_binary(binary, pixel_mask);
    // Has to follow the cleanup: both skeletons then come from the same cleaned ridges, one from
    // the image and one from its inverse within the mask.
    fpx_bool_matrix *valleys = fpx_invert_masked(binary, pixel_mask);
    fpx_bool_matrix *inner_mask = fpx_inner_mask(pixel_mask);
    fpx_matrix_free(pixel_mask);
    stage("ridge-skeleton");
    fpx_skeleton *ridge_skeleton = fpx_build_skeleton(binary, 0);
    fpx_matrix_free(binary);
    stage("valley-skeleton");
    fpx_skeleton *valley_skeleton = fpx_build_skeleton(valleys, 1);
    fpx_matrix_free(valleys);

    stage("minutiae+filters");
    // Sized from the original image and dpi, because the resized image may already have been freed
    // at this point.
    fpx_features *features = new_result(image, dpi);
    stage("  collect_both");
    features->minutiae = fpx_collect_minutiae(ridge_skeleton, valley_skeleton);
    stage("  free ridges");
    fpx_skeleton_free(ridge_skeleton);
    stage("  free valleys");
    fpx_skeleton_free(valley_skeleton);
    stage("  inner filter");
    // The filters share one list, so each works on what the one before it left, and changing their
    // order can change the result. Both skeletons are already gone, so the filters have only the
    // list and this mask to go by.
    fpx_inner_minutia_filter(features->minutiae, inner_mask);
    fpx_matrix_free(inner_mask);
    stage("  cloud filter");
    fpx_cloud_filter(features->minutiae);
    stage("  top filter");
    fpx_top_filter(features->minutiae);
    stage("  extract done");
    return features;
}
