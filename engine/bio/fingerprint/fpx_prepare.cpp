// Scaling, block map, histograms, segmentation and equalisation of the
// fingerprint image.
#include "bio/fingerprint/fpx_prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// Turns a grey fingerprint image into an equalised one in stages that feed each other. Resizing
// brings it to 500 dpi, a block map cuts it into blocks, and each block gets a 256-bin histogram.
// Those histograms serve two later stages: the segmentation mask, which selects blocks with enough
// contrast, and the corner histograms, which add up the blocks around a corner. Equalisation
// combines image, map, corner histograms and mask, so they must all describe the same image size.
// Matrices, cubes and maps are newly allocated for the caller, except that a resize to the same
// size hands back its input.
int32_t fpx_length_at_500dpi(int32_t length, double dpi) {
    return static_cast<int32_t>(std::floor(500.0 / dpi * length + 0.5));
}

const fpx_double_matrix *fpx_resize_to_500dpi(const fpx_double_matrix *image, double dpi) {
    return fpx_resize(image, fpx_length_at_500dpi(image->width, dpi), fpx_length_at_500dpi(image->height, dpi));
}

// Area averaging: an output pixel is the mean of the source rectangle it covers, with partly
// covered source pixels weighted by the covered share. The caller must compare the result with the
// input before freeing both, since they can be the same matrix.
const fpx_double_matrix *fpx_resize(const fpx_double_matrix *image, int32_t width, int32_t height) {
    if (width == image->width && height == image->height) return image;
    fpx_double_matrix *out = fpx_double_matrix_create(width, height);
    double scale_x = double(width) / image->width;
    double scale_y = double(height) / image->height;
    double inv_x = 1 / scale_x;
    double inv_y = 1 / scale_y;
    for (int32_t y = 0; y < height; ++y) {
        double top = y * inv_y;
        double bottom = top + inv_y;
        int32_t row_from = static_cast<int32_t>(top);
        // Rounding in top + inv_y can push bottom a hair past the last row, and ceil would then
        // name a row that does not exist, so the end is clamped to the image.
        int32_t row_to = std::min(static_cast<int32_t>(std::ceil(bottom)), image->height);
        for (int32_t x = 0; x < width; ++x) {
            double left = x * inv_x;
            double right = left + inv_x;
            int32_t col_from = static_cast<int32_t>(left);
            int32_t col_to = std::min(static_cast<int32_t>(std::ceil(right)), image->width);
            double sum = 0;
            for (int32_t row = row_from; row < row_to; ++row) {
                // Height of the overlap between source row and output pixel. Shrinking 3 rows to 2
                // gives inv_y 1.5, so output row 0 takes row 0 with weight 1 and row 1 with weight
                // 0.5.
                double cover_y = std::min(bottom, double(row + 1)) - std::max(top, double(row));
                for (int32_t col = col_from; col < col_to; ++col) {
                    double cover_x = std::min(right, double(col + 1)) - std::max(left, double(col));
                    sum += cover_x * cover_y * image->get(col, row);
                }
            }
            // The covered area is inv_x * inv_y, so multiplying by both scales divides the
            // weighted sum by that area and keeps the grey range unchanged.
            out->set(x, y, sum * scale_x * scale_y);
        }
    }
    return out;
}

static void grid_init(fpx_block_grid *g, int32_t blocks_x, int32_t blocks_y) {
    g->blocks = {blocks_x, blocks_y};
    g->corners = {blocks_x + 1, blocks_y + 1};
    g->x = static_cast<int32_t *>(std::calloc(size_t(g->corners.x), sizeof(int32_t)));
    g->y = static_cast<int32_t *>(std::calloc(size_t(g->corners.y), sizeof(int32_t)));
}

// Builds two interlocking grids over the same pixels. The primary one has blocks of nearly equal
// size; the secondary one has its lines at the centres of the primary blocks, so that its block
// (i, j) surrounds primary corner (i, j).
fpx_block_map *fpx_block_map_create(int32_t width, int32_t height, int32_t max_block_size) {
    auto *map = static_cast<fpx_block_map *>(std::malloc(sizeof(fpx_block_map)));
    map->pixels = {width, height};
    fpx_block_grid &p = map->primary;
    grid_init(&p, fpx_ceil_div(width, max_block_size), fpx_ceil_div(height, max_block_size));
    // Multiplying before dividing spreads the remainder over the blocks and puts the last corner
    // exactly on the image edge. With width 500 and 34 blocks the corners are 0, 14, 29 and so on
    // up to 500, so blocks are 14 or 15 pixels wide.
    for (int32_t j = 0; j <= p.blocks.y; ++j) p.y[j] = j * height / p.blocks.y;
    for (int32_t i = 0; i <= p.blocks.x; ++i) p.x[i] = i * width / p.blocks.x;
    fpx_block_grid &s = map->secondary;
    grid_init(&s, p.corners.x, p.corners.y);
    s.y[0] = 0;
    for (int32_t j = 0; j < p.blocks.y; ++j) s.y[j + 1] = fpx_rect_centre(p.block(0, j)).y;
    s.y[s.blocks.y] = height;
    s.x[0] = 0;
    for (int32_t i = 0; i < p.blocks.x; ++i) s.x[i + 1] = fpx_rect_centre(p.block(i, 0)).x;
    s.x[s.blocks.x] = width;
    return map;
}

void fpx_block_map_free(fpx_block_map *map) {
    if (!map) return;
    std::free(map->primary.x);
    std::free(map->primary.y);
    std::free(map->secondary.x);
    std::free(map->secondary.y);
    std::free(map);
}

int32_t fpx_grey_bin(double value) {
    // The cast truncates, so 0.5 gives bin 128. A value of 1.0 gives 256 and needs the clamp to
    // land in the last bin, 255.
    int32_t bin = static_cast<int32_t>(value * 256);
    return bin < 0 ? 0 : (bin > 255 ? 255 : bin);
}

// The primary blocks tile the image without overlap, so a pixel is counted once and the sum of a
// block's bins equals its area in pixels.
fpx_histogram_cube *fpx_block_histograms(const fpx_block_map *map, const fpx_double_matrix *image) {
    const fpx_block_grid &p = map->primary;
    fpx_histogram_cube *h = fpx_histogram_cube_create(p.blocks.x, p.blocks.y, 256);
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx)
            fpx_rect_each(p.block(bx, by),
                          [&](fpx_int_point q) { h->increment(bx, by, fpx_grey_bin(image->get(q))); });
    return h;
}

// Gives a corner the summed histogram of the blocks that meet there: four inside the image, two
// along an edge, one at an image corner. Neighbouring corners share blocks, which makes their
// equalisation curves change gradually.
fpx_histogram_cube *fpx_corner_histograms(const fpx_block_map *map, const fpx_histogram_cube *blocks) {
    const fpx_block_grid &p = map->primary;
    fpx_histogram_cube *h = fpx_histogram_cube_create(p.corners.x, p.corners.y, blocks->bins);
    for (int32_t y = 0; y < p.corners.y; ++y)
        for (int32_t x = 0; x < p.corners.x; ++x) {
            const fpx_int_point around[4] = {{x, y}, {x - 1, y}, {x, y - 1}, {x - 1, y - 1}};
            for (const fpx_int_point &b : around) {
                // Corners on the rim have neighbours at index -1 or past the last block; those are
                // skipped, so rim corners have a smaller total and users must divide by the actual
                // sum.
                if (!fpx_point_contains(p.blocks, b)) continue;
                for (int32_t bin = 0; bin < blocks->bins; ++bin) h->add(x, y, bin, blocks->get(b.x, b.y, bin));
            }
        }
    return h;
}

fpx_double_matrix *fpx_clipped_contrast(const fpx_block_map *map, const fpx_histogram_cube *histograms) {
    const fpx_block_grid &p = map->primary;
    fpx_double_matrix *contrast = fpx_double_matrix_create(p.blocks);
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx) {
            int32_t volume = histograms->sum(bx, by);
            // Ignores about 8% of the pixels at either end so that a few specks cannot fake
            // contrast. A block of 225 pixels gives floor(18.5) = 18, so lower is the bin of the
            // 19th darkest pixel and upper that of the 19th brightest.
            int32_t clip = static_cast<int32_t>(std::floor(volume * 0.08 + 0.5));
            int32_t lower = 255;
            int32_t acc = 0;
            for (int32_t bin = 0; bin < 256; ++bin) {
                acc += histograms->get(bx, by, bin);
                if (acc > clip) {
                    lower = bin;
                    break;
                }
            }
            int32_t upper = 0;
            acc = 0;
            for (int32_t bin = 255; bin >= 0; --bin) {
                acc += histograms->get(bx, by, bin);
                if (acc > clip) {
                    upper = bin;
                    break;
                }
            }
            contrast->set(bx, by, (upper - lower) * (1.0 / 255));
        }
    return contrast;
}

// True means too flat: the clipped grey spread is below 17 of 255 levels. A spread of 10 levels is
// marked, one of 30 is not.
fpx_bool_matrix *fpx_absolute_contrast_mask(const fpx_double_matrix *contrast) {
    fpx_bool_matrix *mask = fpx_bool_matrix_create(contrast->width, contrast->height);
    const double limit = 17.0 / 255;
    for (int32_t y = 0; y < contrast->height; ++y)
        for (int32_t x = 0; x < contrast->width; ++x) mask->set(x, y, contrast->get(x, y) < limit);
    return mask;
}

// Marks blocks that are weak compared with the strongest blocks of the same image, so the limit
// adapts to faint and to bold prints. The contrast matrix must have one cell per primary block, as
// that many cells are copied for sorting.
fpx_bool_matrix *fpx_relative_contrast_mask(const fpx_double_matrix *contrast, const fpx_block_map *map) {
    int32_t blocks = fpx_point_area(map->primary.blocks);
    std::vector<double> sorted(contrast->cells, contrast->cells + blocks);
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a > b; });
    int32_t pixels_per_block = fpx_point_area(map->pixels) / blocks;
    // The pixel budget caps how many blocks count as samples in large images. A 300 x 400 image
    // with 540 blocks has 222 pixels per block, so up to 759 blocks would be allowed and all 540
    // count; 49% of them, 265 blocks, then form the reference mean.
    int32_t samples = std::min(blocks, 168568 / pixels_per_block);
    int32_t considered = static_cast<int32_t>(std::floor(samples * 0.49 + 0.5));
    // Keeps the mean below from dividing by zero when very few blocks exist.
    if (considered < 1) considered = 1;
    double sum = 0;
    for (int32_t i = 0; i < considered; ++i) sum += sorted[size_t(i)];
    double limit = 0.34 * (sum / considered);
    fpx_bool_matrix *mask = fpx_bool_matrix_create(contrast->width, contrast->height);
    for (int32_t y = 0; y < contrast->height; ++y)
        for (int32_t x = 0; x < contrast->width; ++x) mask->set(x, y, contrast->get(x, y) < limit);
    return mask;
}

fpx_bool_matrix *fpx_vote_filter(const fpx_bool_matrix *input, const fpx_bool_matrix *mask, int32_t radius,
                                 double majority, int32_t border) {
    const int32_t w = input->width;
    const int32_t h = input->height;
    fpx_bool_matrix *out = fpx_bool_matrix_create(w, h);
    // Window counts come from a summed-area table: the same count as a
    // direct scan of the clipped window, whatever the radius.
    std::vector<int32_t> sat(size_t(w + 1) * size_t(h + 1), 0);
    auto at = [&](int32_t x, int32_t y) -> int32_t & { return sat[size_t(x) + size_t(y) * size_t(w + 1)]; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) + (input->get(x, y) ? 1 : 0);
    const int32_t side = 2 * radius + 1;
    std::vector<int32_t> threshold(size_t(side * side + 1));
    // Smallest vote count that reaches the majority, indexed by window area, because windows
    // clipped at the image edge hold fewer pixels. With majority 0.7 a full 3 x 3 window needs
    // ceil(6.3) = 7 votes.
    for (size_t i = 0; i < threshold.size(); ++i) threshold[i] = static_cast<int32_t>(std::ceil(majority * double(i)));
    // If either dimension is at most twice the border, the loops do not run and the result is all
    // false.
    for (int32_t y = border; y < h - border; ++y)
        for (int32_t x = border; x < w - border; ++x) {
            if (mask && !mask->get(x, y)) continue;
            int32_t x0 = std::max(0, x - radius), x1 = std::min(w, x + radius + 1);
            int32_t y0 = std::max(0, y - radius), y1 = std::min(h, y + radius + 1);
            int32_t area = (x1 - x0) * (y1 - y0);
            // Inclusion and exclusion on the table; x1 and y1 are exclusive ends, matching the
            // one-cell shift of the table.
            int32_t count = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
            if (count >= threshold[size_t(area)]) out->set(x, y, 1);
        }
    return out;
}

fpx_bool_matrix *fpx_block_error_filter(const fpx_bool_matrix *mask) {
    // The matrix cells here are blocks, not pixels, so the frame of 4 is four blocks wide.
    return fpx_vote_filter(mask, nullptr, 1, 0.7, 4);
}

static void merge_and_free(fpx_bool_matrix *mask, fpx_bool_matrix *other) {
    fpx_bool_matrix_merge(mask, other);
    fpx_matrix_free(other);
}

// Until the inversion true means a block of poor contrast; afterwards it means a block to keep,
// which is the sense fpx_equalize expects. The filters before and after it therefore work on
// opposite sets, and their order matters.
fpx_bool_matrix *fpx_segmentation_mask(const fpx_block_map *map, const fpx_histogram_cube *histograms) {
    fpx_double_matrix *contrast = fpx_clipped_contrast(map, histograms);
    fpx_bool_matrix *mask = fpx_absolute_contrast_mask(contrast);
    merge_and_free(mask, fpx_relative_contrast_mask(contrast, map));
    // The filter writes to a matrix of its own, so it sees the complete old mask before the merge
    // changes it.
    merge_and_free(mask, fpx_block_error_filter(mask));
    fpx_bool_matrix_invert(mask);
    merge_and_free(mask, fpx_block_error_filter(mask));
    merge_and_free(mask, fpx_block_error_filter(mask));
    // The last vote looks at 15 x 15 blocks and needs just over half: 115 of 225 in a full window.
    merge_and_free(mask, fpx_vote_filter(mask, nullptr, 7, 0.51, 4));
    fpx_matrix_free(contrast);
    return mask;
}

// Builds a grey curve for each corner that touches a kept block, then blends the four corner
// curves of a block at every pixel. Because adjacent blocks share corners, the result has no steps
// at the borders between kept blocks.
fpx_double_matrix *fpx_equalize(const fpx_block_map *map, const fpx_double_matrix *image,
                                const fpx_histogram_cube *corner_histograms, const fpx_bool_matrix *block_mask) {
    const double range_min = -1;
    const double range_max = 1;
    const double range_size = range_max - range_min;
    const double width_max = range_size / 256 * 3.99;
    const double width_min = range_size / 256 * 0.25;
    double limited_min[256], limited_max[256], dequantized[256];
    for (int32_t i = 0; i < 256; ++i) {
        // Bounds on the curve, measured from both ends of the range, stop it from stretching or
        // squeezing grey levels too far. Bin 0 is pinned to -1 and bin 255 to 1, while bin 128 may
        // lie between -0.75 and about 0.75.
        limited_min[i] = std::max(i * width_min + range_min, range_max - (255 - i) * width_max);
        limited_max[i] = std::min(i * width_max + range_min, range_max - (255 - i) * width_min);
        dequantized[i] = i / 255.0;
    }
    const fpx_block_grid &p = map->primary;
    std::vector<double> mappings(size_t(p.corners.x) * size_t(p.corners.y) * 256, 0.0);
    auto mapping = [&](int32_t x, int32_t y) { return &mappings[(size_t(x) + size_t(y) * size_t(p.corners.x)) * 256]; };
    for (int32_t y = 0; y < p.corners.y; ++y)
        for (int32_t x = 0; x < p.corners.x; ++x) {
            // A kept block reads its four corners and makes all of them pass this test, so the
            // curves left at zero are not read later.
            if (!(fpx_bool_matrix_get_or(block_mask, x, y, false) || fpx_bool_matrix_get_or(block_mask, x - 1, y, false) ||
                  fpx_bool_matrix_get_or(block_mask, x, y - 1, false) ||
                  fpx_bool_matrix_get_or(block_mask, x - 1, y - 1, false)))
                continue;
            // Makes the 256 bands add up to the full range of 2 whatever the number of blocks
            // behind the corner.
            double step = range_size / corner_histograms->sum(x, y);
            double top = range_min;
            double *m = mapping(x, y);
            for (int32_t i = 0; i < 256; ++i) {
                double band = corner_histograms->get(x, y, i) * step;
                // Places the value inside the bin's band in proportion to the bin number: bin 0 at
                // the bottom, bin 255 at the top. Clamping changes the stored value but not top,
                // so later bands keep their positions.
                double value = top + dequantized[i] * band;
                top += band;
                if (value < limited_min[i]) value = limited_min[i];
                if (value > limited_max[i]) value = limited_max[i];
                m[i] = value;
            }
        }
    fpx_double_matrix *out = fpx_double_matrix_create(image->width, image->height);
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx) {
            fpx_int_rect area = p.block(bx, by);
            if (!block_mask->get(bx, by)) {
                fpx_rect_each(area, [&](fpx_int_point q) { out->set(q, -1); });
                continue;
            }
            const double *tl = mapping(bx, by);
            const double *tr = mapping(bx + 1, by);
            const double *bl = mapping(bx, by + 1);
            const double *br = mapping(bx + 1, by + 1);
            fpx_rect_each(area, [&](fpx_int_point q) {
                int32_t bin = fpx_grey_bin(image->get(q));
                // Offset of the pixel centre within the block, strictly between 0 and 1. In a
                // block 15 pixels wide, column 7 gives 0.5 and weighs left and right corners
                // equally.
                double rx = (q.x - area.x + 0.5) / area.width;
                double ry = (q.y - area.y + 0.5) / area.height;
                double left = tl[bin] + ry * (bl[bin] - tl[bin]);
                double right = tr[bin] + ry * (br[bin] - tr[bin]);
                out->set(q, left + rx * (right - left));
            });
        }
    return out;
}
