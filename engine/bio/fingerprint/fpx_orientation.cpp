// Orientation field, oriented smoothing, binarisation and masks.
#include "bio/fingerprint/fpx_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// Fixed pseudo-random sequence: the sampling plan is the same in every run.
struct PlanRandom {
    uint64_t state = 536871037ULL;
    double next() {
        // Unsigned multiplication wraps modulo 2^64. Seed and factor are both odd, so the state
        // stays odd and can never get stuck at zero.
        state *= 1610612741ULL;
        // Uses the low 30 bits; the added half keeps the result strictly between 0 and 1.
        return (double(state & 0x3FFFFFFFULL) + 0.5) * (1.0 / 1073741824.0);
    }
};

}  // namespace

// Draws until an offset passes every test. One generator runs through all rows, so an extra or
// missing draw changes the samples after it.
void fpx_orientation_plan_build(fpx_orientation_plan *plan) {
    PlanRandom random;
    for (int32_t row = 0; row < FPX_PLAN_ROWS; ++row)
        for (int32_t e = 0; e < FPX_PLAN_ENTRIES; ++e) {
            fpx_int_point offset;
            for (;;) {
                double angle = random.next() * FPX_PI;
                double distance = fpx_interpolate_exponential(2, 6, random.next());
                offset = fpx_dpoint_round(fpx_dpoint_multiply(fpx_angle_to_vector(angle), distance));
                if (offset.x == 0 && offset.y == 0) continue;
                if (offset.y < 0) continue;
                bool seen = false;
                // Repeats are barred within a row only; one there would count a direction twice
                // for the same pixels.
                for (int32_t k = 0; k < e && !seen; ++k) seen = fpx_point_equals(plan->rows[row][k].offset, offset);
                if (!seen) break;
            }
            // Orientation angles spend a full turn on half a turn of line direction, so both ends
            // of a line give the same vector and sums do not cancel. Adding pi is therefore a
            // quarter turn in the image: offset (3, 0) stands for a vertical ridge.
            double across = fpx_angle_add(fpx_angle_to_orientation(fpx_angle_atan(offset)), FPX_PI);
            plan->rows[row][e] = {offset, fpx_angle_to_vector(across)};
        }
}

// Pixels between the first and last masked block of a block row vote for a ridge orientation: one
// that is greater than both neighbours at a plan offset adds that sample's vector, weighted by the
// difference.
fpx_point_matrix *fpx_pixelwise_orientation(const fpx_double_matrix *image, const fpx_bool_matrix *block_mask,
                                            const fpx_block_map *map) {
    auto plan = std::make_unique<fpx_orientation_plan>();
    fpx_orientation_plan_build(plan.get());
    const fpx_block_grid &p = map->primary;
    fpx_point_matrix *out = fpx_point_matrix_create(image->width, image->height);
    for (int32_t by = 0; by < p.blocks.y; ++by) {
        int32_t first = -1, last = -1;
        for (int32_t bx = 0; bx < p.blocks.x; ++bx)
            if (block_mask->get(bx, by)) {
                if (first < 0) first = bx;
                last = bx;
            }
        if (first < 0) continue;
        int32_t valid_start = fpx_rect_left(p.block(first, by));
        int32_t valid_end = fpx_rect_right(p.block(last, by));
        fpx_int_rect rows = p.block(0, by);
        for (int32_t y = rows.y; y < fpx_rect_bottom(rows); ++y) {
            // All pixels of an image row share 20 samples, and the plan repeats every 50 rows: row
            // 53 uses plan row 3.
            const fpx_orientation_sample *samples = plan->rows[y % FPX_PLAN_ROWS];
            for (int32_t e = 0; e < FPX_PLAN_ENTRIES; ++e) {
                const fpx_orientation_sample &s = samples[e];
                int32_t radius = std::max(std::abs(s.offset.x), std::abs(s.offset.y));
                // Both neighbours must lie inside the image. Offset (-1, 5) has radius 5, so it
                // serves only rows 5 to height - 6.
                if (y - radius < 0 || y + radius >= image->height) continue;
                int32_t x_end = std::min(image->width - radius, valid_end);
                for (int32_t x = std::max(radius, valid_start); x < x_end; ++x) {
                    double before = image->get(x - s.offset.x, y - s.offset.y);
                    double at = image->get(x, y);
                    double after = image->get(x + s.offset.x, y + s.offset.y);
                    double strength = at - std::max(before, after);
                    if (strength > 0) fpx_point_matrix_add(out, x, y, fpx_dpoint_multiply(s.orientation, strength));
                }
            }
        }
    }
    return out;
}

// Sums the votes without averaging: only the angle is used in the end, and the length lets clear
// ridges outweigh faint ones.
fpx_point_matrix *fpx_block_orientations(const fpx_point_matrix *pixelwise, const fpx_block_map *map,
                                         const fpx_bool_matrix *block_mask) {
    const fpx_block_grid &p = map->primary;
    fpx_point_matrix *out = fpx_point_matrix_create(p.blocks);
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx) {
            if (!block_mask->get(bx, by)) continue;
            fpx_rect_each(p.block(bx, by), [&](fpx_int_point q) { fpx_point_matrix_add(out, bx, by, pixelwise->get(q)); });
        }
    return out;
}

// Adds the masked neighbours to each masked block. The sums go to a new matrix, so smoothed blocks
// do not feed into later ones.
fpx_point_matrix *fpx_smooth_orientation(const fpx_point_matrix *block_orientations,
                                         const fpx_bool_matrix *block_mask) {
    const int32_t w = block_orientations->width;
    const int32_t h = block_orientations->height;
    fpx_point_matrix *out = fpx_point_matrix_create(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!block_mask->get(x, y)) continue;
            fpx_int_rect near = fpx_rect_intersect(fpx_rect_around({x, y}, 1), fpx_rect_between(0, 0, w, h));
            fpx_rect_each(near, [&](fpx_int_point q) {
                if (block_mask->get(q)) fpx_point_matrix_add(out, x, y, block_orientations->get(q));
            });
        }
    return out;
}

// The angles stay in orientation form, where pi is a quarter turn. Cells outside the mask are not
// written.
fpx_double_matrix *fpx_orientation_angles(const fpx_point_matrix *smoothed, const fpx_bool_matrix *block_mask) {
    fpx_double_matrix *out = fpx_double_matrix_create(smoothed->width, smoothed->height);
    for (int32_t y = 0; y < smoothed->height; ++y)
        for (int32_t x = 0; x < smoothed->width; ++x)
            if (block_mask->get(x, y)) out->set(x, y, fpx_angle_atan(smoothed->get(x, y)));
    return out;
}

fpx_double_matrix *fpx_orientation_field(const fpx_double_matrix *image, const fpx_bool_matrix *block_mask,
                                         const fpx_block_map *map) {
    fpx_point_matrix *pixelwise = fpx_pixelwise_orientation(image, block_mask, map);
    fpx_point_matrix *blocks = fpx_block_orientations(pixelwise, map, block_mask);
    fpx_point_matrix *smoothed = fpx_smooth_orientation(blocks, block_mask);
    fpx_double_matrix *angles = fpx_orientation_angles(smoothed, block_mask);
    fpx_matrix_free(pixelwise);
    fpx_matrix_free(blocks);
    fpx_matrix_free(smoothed);
    return angles;
}

void fpx_oriented_lines(int32_t resolution, int32_t radius, double step, fpx_oriented_line *lines) {
    for (int32_t i = 0; i < resolution; ++i) {
        fpx_oriented_line &line = lines[i];
        fpx_double_point direction = fpx_angle_to_vector(fpx_angle_from_orientation(fpx_angle_bucket_centre(i, resolution)));
        line.count = 0;
        // The centre comes first, so count is never 0 when fpx_smooth_ridges divides by it.
        line.offsets[line.count++] = {0, 0};
        for (double r = radius; r >= 0.5; r /= step) {
            fpx_int_point sample = fpx_dpoint_round(fpx_dpoint_multiply(direction, r));
            bool held = false;
            // Small radii can round to a pixel already held. Offsets go in as opposite pairs, so
            // testing one covers both.
            for (int32_t k = 0; k < line.count && !held; ++k) held = fpx_point_equals(line.offsets[k], sample);
            if (held || line.count + 2 > FPX_LINE_CAPACITY) continue;
            line.offsets[line.count++] = sample;
            line.offsets[line.count++] = fpx_point_negate(sample);
        }
    }
}

// Averages the image along one line per block, moving the whole block once per offset. Samples
// beyond the image add nothing but still count in the divisor, so values drop towards the edge.
fpx_double_matrix *fpx_smooth_ridges(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                     const fpx_bool_matrix *block_mask, const fpx_block_map *map, double angle_offset,
                                     const fpx_oriented_line *lines, int32_t resolution) {
    const fpx_block_grid &p = map->primary;
    fpx_double_matrix *out = fpx_double_matrix_create(image->width, image->height);
    const fpx_int_rect whole = fpx_rect_from_size(image->size());
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx) {
            if (!block_mask->get(bx, by)) continue;
            const fpx_oriented_line &line =
                lines[fpx_angle_quantize(fpx_angle_add(angles->get(bx, by), angle_offset), resolution)];
            fpx_int_rect block = p.block(bx, by);
            for (int32_t k = 0; k < line.count; ++k) {
                fpx_int_point o = line.offsets[k];
                // Clipping the moved block and moving it back keeps reads inside the image and
                // writes inside the block: at width 100, block columns 90 to 99 and offset 3 read
                // 93 to 99 and write 90 to 96.
                fpx_int_rect source = fpx_rect_intersect(fpx_rect_move(block, o), whole);
                fpx_int_rect target = fpx_rect_move(source, fpx_point_negate(o));
                fpx_rect_each(target, [&](fpx_int_point q) { out->at(q.x, q.y) += image->get(q.x + o.x, q.y + o.y); });
            }
            double factor = 1.0 / line.count;
            fpx_rect_each(block, [&](fpx_int_point q) { out->at(q.x, q.y) *= factor; });
        }
    return out;
}

static fpx_double_matrix *smooth_with(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                      const fpx_bool_matrix *block_mask, const fpx_block_map *map, int32_t resolution,
                                      int32_t radius, double step, double offset) {
    auto lines = std::make_unique<fpx_oriented_line[]>(size_t(resolution));
    fpx_oriented_lines(resolution, radius, step, lines.get());
    return fpx_smooth_ridges(image, angles, block_mask, map, offset, lines.get(), resolution);
}

fpx_double_matrix *fpx_smooth_parallel(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                       const fpx_bool_matrix *block_mask, const fpx_block_map *map) {
    return smooth_with(image, angles, block_mask, map, 32, 7, 1.59, 0);
}

fpx_double_matrix *fpx_smooth_orthogonal(const fpx_double_matrix *image, const fpx_double_matrix *angles,
                                         const fpx_bool_matrix *block_mask, const fpx_block_map *map) {
    // Adding pi to an orientation angle turns the line across the ridge. The step of 1.11 gives 20
    // radii from 4 down, many of which round to the same pixel and are dropped.
    return smooth_with(image, angles, block_mask, map, 11, 4, 1.11, FPX_PI);
}

// A pixel becomes 1 when the average along the ridge beats the one across it; a tie gives 0.
fpx_bool_matrix *fpx_binarize(const fpx_double_matrix *parallel, const fpx_double_matrix *orthogonal,
                              const fpx_bool_matrix *block_mask, const fpx_block_map *map) {
    const fpx_block_grid &p = map->primary;
    fpx_bool_matrix *out = fpx_bool_matrix_create(parallel->width, parallel->height);
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx) {
            if (!block_mask->get(bx, by)) continue;
            fpx_rect_each(p.block(bx, by),
                          [&](fpx_int_point q) { out->set(q, parallel->get(q) - orthogonal->get(q) > 0); });
        }
    return out;
}

fpx_bool_matrix *fpx_fill_blocks(const fpx_bool_matrix *block_mask, const fpx_block_map *map) {
    const fpx_block_grid &p = map->primary;
    fpx_bool_matrix *out = fpx_bool_matrix_create(map->pixels);
    for (int32_t by = 0; by < p.blocks.y; ++by)
        for (int32_t bx = 0; bx < p.blocks.x; ++bx)
            if (block_mask->get(bx, by)) fpx_rect_each(p.block(bx, by), [&](fpx_int_point q) { out->set(q, 1); });
    return out;
}

// Both votes read the binary before it changes, so neither sees the other's result. Holes win over
// islands, and crosses go last because filling and clearing can make new ones.
void fpx_cleanup_binary(fpx_bool_matrix *binary, const fpx_bool_matrix *pixel_mask) {
    fpx_bool_matrix *inverted = fpx_bool_matrix_clone(binary);
    fpx_bool_matrix_invert(inverted);
    fpx_bool_matrix *islands = fpx_vote_filter(inverted, pixel_mask, 2, 0.61, 17);
    fpx_bool_matrix *holes = fpx_vote_filter(binary, pixel_mask, 2, 0.61, 17);
    size_t n = size_t(binary->width) * size_t(binary->height);
    for (size_t i = 0; i < n; ++i)
        binary->cells[i] = ((binary->cells[i] && !islands->cells[i]) || holes->cells[i]) ? 1 : 0;
    fpx_matrix_free(inverted);
    fpx_matrix_free(islands);
    fpx_matrix_free(holes);
    fpx_remove_crosses(binary);
}

// Clears 2 by 2 squares where just two diagonal pixels are set. A clearing can leave a new
// diagonal in a square already visited, hence the repeated passes; they end because pixels are
// only ever cleared.
void fpx_remove_crosses(fpx_bool_matrix *b) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (int32_t y = 0; y + 1 < b->height; ++y)
            for (int32_t x = 0; x + 1 < b->width; ++x) {
                bool tl = b->get(x, y), tr = b->get(x + 1, y), bl = b->get(x, y + 1), br = b->get(x + 1, y + 1);
                if ((tl && br && !tr && !bl) || (tr && bl && !tl && !br)) {
                    b->set(x, y, 0);
                    b->set(x + 1, y, 0);
                    b->set(x, y + 1, 0);
                    b->set(x + 1, y + 1, 0);
                    changed = true;
                }
            }
    }
}

// The mask keeps the background at 0, which a plain inversion would turn into one large set area.
fpx_bool_matrix *fpx_invert_masked(const fpx_bool_matrix *binary, const fpx_bool_matrix *pixel_mask) {
    fpx_bool_matrix *out = fpx_bool_matrix_create(binary->width, binary->height);
    size_t n = size_t(binary->width) * size_t(binary->height);
    for (size_t i = 0; i < n; ++i) out->cells[i] = (!binary->cells[i] && pixel_mask->cells[i]) ? 1 : 0;
    return out;
}

// Tests only the four pixels at distance a, not the pixel itself or those between, and leaves a
// border of width a unset.
fpx_bool_matrix *fpx_shrink_mask(const fpx_bool_matrix *m, int32_t a) {
    fpx_bool_matrix *out = fpx_bool_matrix_create(m->width, m->height);
    for (int32_t y = a; y < m->height - a; ++y)
        for (int32_t x = a; x < m->width - a; ++x)
            out->set(x, y, m->get(x, y - a) && m->get(x, y + a) && m->get(x - a, y) && m->get(x + a, y));
    return out;
}

// Drops the image's outer ring first, so a mask filling 100 columns ends as columns 15 to 84.
fpx_bool_matrix *fpx_inner_mask(const fpx_bool_matrix *pixel_mask) {
    fpx_bool_matrix *inner = fpx_bool_matrix_create(pixel_mask->width, pixel_mask->height);
    for (int32_t y = 1; y < pixel_mask->height - 1; ++y)
        for (int32_t x = 1; x < pixel_mask->width - 1; ++x) inner->set(x, y, pixel_mask->get(x, y));
    // 14 pixels in all: 1, then doubling steps while the total stays within 14, then the rest.
    const int32_t amounts[] = {1, 1, 2, 4, 6};
    // Growing steps matter because fpx_shrink_mask looks at one distance only: a single step of 14
    // would set the middle of a 10 by 10 hole, whose four test pixels all lie outside it.
    for (int32_t a : amounts) {
        fpx_bool_matrix *shrunk = fpx_shrink_mask(inner, a);
        fpx_matrix_free(inner);
        inner = shrunk;
    }
    return inner;
}
