// Matrix operations and the line raster of the fingerprint code.
#include "bio/fingerprint/fpx_geometry.h"

#include <cstdio>
#include <cstring>

int32_t fpx_line_to(fpx_int_point a, fpx_int_point b, fpx_int_point *out) {
    int32_t dx = b.x - a.x;
    int32_t dy = b.y - a.y;
    int32_t adx = dx < 0 ? -dx : dx;
    int32_t ady = dy < 0 ? -dy : dy;
    // Steep segments advance one row per step and shallow ones one column, so no gap appears along
    // the longer axis. From (0,0) to (2,4) the slope is 0.5 and the offsets are 0, 1, 1, 2, 2.
    if (adx < ady) {
        double slope = double(dx) / double(dy);
        for (int32_t i = 0; i <= ady; ++i) {
            int32_t off = static_cast<int32_t>(std::floor(slope * i + 0.5));
            // The slope is the same in both directions, so a walk upwards subtracts both parts.
            // Halves then round the other way, and the segment b..a can pass through other points
            // than a..b.
            out[i] = dy > 0 ? fpx_int_point{a.x + off, a.y + i} : fpx_int_point{a.x - off, a.y - i};
        }
        return ady + 1;
    }
    // Exact diagonals come here too, since the test above is strict.
    if (dx != 0) {
        double slope = double(dy) / double(dx);
        for (int32_t i = 0; i <= adx; ++i) {
            int32_t off = static_cast<int32_t>(std::floor(slope * i + 0.5));
            out[i] = dx > 0 ? fpx_int_point{a.x + i, a.y + off} : fpx_int_point{a.x - i, a.y - off};
        }
        return adx + 1;
    }
    // Only two equal points get this far; the division by dx or dy is never reached for them.
    out[0] = a;
    return 1;
}

fpx_bool_matrix *fpx_bool_matrix_clone(const fpx_bool_matrix *m) {
    fpx_bool_matrix *c = fpx_bool_matrix_create(m->width, m->height);
    // A negative side would turn into a huge size_t, so empty matrices skip the copy.
    if (m->width > 0 && m->height > 0) std::memcpy(c->cells, m->cells, size_t(m->width) * size_t(m->height));
    return c;
}

void fpx_bool_matrix_invert(fpx_bool_matrix *m) {
    size_t n = m->width > 0 && m->height > 0 ? size_t(m->width) * size_t(m->height) : 0;
    // Any nonzero cell counts as set, and afterwards every cell is exactly 0 or 1.
    for (size_t i = 0; i < n; ++i) m->cells[i] = m->cells[i] ? 0 : 1;
}

void fpx_bool_matrix_merge(fpx_bool_matrix *m, const fpx_bool_matrix *other) {
    if (!(other->width == m->width && other->height == m->height)) {
        std::fprintf(stderr, "fpx_matrices: assertion failed: other->width == m->width && other->height == m->height\n");
        std::abort();
    }
    size_t n = m->width > 0 && m->height > 0 ? size_t(m->width) * size_t(m->height) : 0;
    for (size_t i = 0; i < n; ++i) m->cells[i] = (m->cells[i] | other->cells[i]) ? 1 : 0;
}

fpx_histogram_cube *fpx_histogram_cube_create(int32_t width, int32_t height, int32_t bins) {
    auto *c = static_cast<fpx_histogram_cube *>(std::malloc(sizeof(fpx_histogram_cube)));
    c->width = width;
    c->height = height;
    c->bins = bins;
    size_t n = width > 0 && height > 0 && bins > 0 ? size_t(width) * size_t(height) * size_t(bins) : 0;
    // An empty cube still asks for one counter, so its allocation is never of size zero.
    c->cells = static_cast<int32_t *>(std::calloc(n ? n : 1, sizeof(int32_t)));
    return c;
}

void fpx_histogram_cube_free(fpx_histogram_cube *c) {
    if (!c) return;
    std::free(c->cells);
    std::free(c);
}
