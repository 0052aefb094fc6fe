// Value types of the fingerprint code: matrices, points, ranges, rectangles,
// and angle arithmetic in double and in float. The results of the extractor
// and the matcher depend on the exact rounding and wrap-around written here.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>

// ---- points, ranges, rectangles ----

struct fpx_int_point {
    int32_t x;
    int32_t y;
};

struct fpx_double_point {
    double x;
    double y;
};

struct fpx_int_range {
    int32_t start;
    int32_t end;  // excluded
};

struct fpx_int_rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Reads the point as a width and a height. The product is int32, so two sides of 46341 already
// overflow.
inline int32_t fpx_point_area(fpx_int_point p) { return p.x * p.y; }
// Squared to avoid the root; compare it with a squared radius, as (3,4) gives 25.
inline int32_t fpx_point_length_sq(fpx_int_point p) { return p.x * p.x + p.y * p.y; }
// Reads size as exclusive limits, so a point that passes is a valid index into a matrix of that
// size.
inline bool fpx_point_contains(fpx_int_point size, fpx_int_point p) {
    return p.x >= 0 && p.x < size.x && p.y >= 0 && p.y < size.y;
}
inline fpx_int_point fpx_point_plus(fpx_int_point a, fpx_int_point b) { return {a.x + b.x, a.y + b.y}; }
inline fpx_int_point fpx_point_minus(fpx_int_point a, fpx_int_point b) { return {a.x - b.x, a.y - b.y}; }
inline fpx_int_point fpx_point_negate(fpx_int_point a) { return {-a.x, -a.y}; }
inline bool fpx_point_equals(fpx_int_point a, fpx_int_point b) { return a.x == b.x && a.y == b.y; }
inline fpx_double_point fpx_dpoint_plus(fpx_double_point a, fpx_double_point b) { return {a.x + b.x, a.y + b.y}; }
inline fpx_double_point fpx_dpoint_negate(fpx_double_point a) { return {-a.x, -a.y}; }
inline fpx_double_point fpx_dpoint_multiply(fpx_double_point a, double f) { return {a.x * f, a.y * f}; }
// Halves round upwards for negative values too: 2.5 becomes 3 and -2.5 becomes -2, where
// std::round would give -3.
inline fpx_int_point fpx_dpoint_round(fpx_double_point a) {
    return {static_cast<int32_t>(std::floor(a.x + 0.5)), static_cast<int32_t>(std::floor(a.y + 0.5))};
}
inline fpx_double_point fpx_point_to_double(fpx_int_point p) { return {double(p.x), double(p.y)}; }

// No correction by one, as end is excluded: 3..7 has length 4 and 3..3 is empty.
inline int32_t fpx_range_length(fpx_int_range r) { return r.end - r.start; }

inline fpx_int_rect fpx_rect_from_size(fpx_int_point size) { return {0, 0, size.x, size.y}; }
inline int32_t fpx_rect_left(fpx_int_rect r) { return r.x; }
inline int32_t fpx_rect_top(fpx_int_rect r) { return r.y; }
// The first column past the rectangle: x 2 and width 3 give 5, while the last column inside is 4.
// The bottom edge follows the same rule.
inline int32_t fpx_rect_right(fpx_int_rect r) { return r.x + r.width; }
inline int32_t fpx_rect_bottom(fpx_int_rect r) { return r.y + r.height; }
inline int32_t fpx_rect_area(fpx_int_rect r) { return r.width * r.height; }
// The second corner is excluded, so equal corners give an empty rectangle.
inline fpx_int_rect fpx_rect_between(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return {x1, y1, x2 - x1, y2 - y1};
}
// A square of side 2r + 1 with c in the middle; the extra 1 makes up for the excluded edge. Centre
// 5 and radius 2 cover 3 to 7, a width of 5.
inline fpx_int_rect fpx_rect_around(fpx_int_point c, int32_t r) {
    return fpx_rect_between(c.x - r, c.y - r, c.x + r + 1, c.y + r + 1);
}
// Integer division gives the middle pixel for an odd side, 7 for 0..15, and the later of the two
// middle ones for an even side, 2 for 0..4. Negative sums truncate towards zero.
inline fpx_int_point fpx_rect_centre(fpx_int_rect r) {
    return {(fpx_rect_left(r) + fpx_rect_right(r)) / 2, (fpx_rect_top(r) + fpx_rect_bottom(r)) / 2};
}
inline int32_t fpx_max32(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t fpx_min32(int32_t a, int32_t b) { return a < b ? a : b; }
// May have zero or negative width or height; such a rectangle iterates over nothing.
inline fpx_int_rect fpx_rect_intersect(fpx_int_rect a, fpx_int_rect b) {
    // For spans that don't touch, the larger start exceeds the smaller end: 0..5 and 8..10 give
    // start 8 and width -3. Test the sign before using the area, because two negative sides
    // multiply to a positive number.
    return fpx_rect_between(fpx_max32(a.x, b.x), fpx_max32(a.y, b.y), fpx_min32(fpx_rect_right(a), fpx_rect_right(b)),
                            fpx_min32(fpx_rect_bottom(a), fpx_rect_bottom(b)));
}
inline fpx_int_rect fpx_rect_move(fpx_int_rect r, fpx_int_point p) { return {r.x + p.x, r.y + p.y, r.width, r.height}; }
inline bool fpx_rect_equals(fpx_int_rect a, fpx_int_rect b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
// Visits every point of the rectangle row by row from the top, left to right.
template <typename Fn>
inline void fpx_rect_each(fpx_int_rect r, Fn &&fn) {
    if (r.width <= 0 || r.height <= 0) return;
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        for (int32_t x = r.x; x < r.x + r.width; ++x) fn(fpx_int_point{x, y});
}

// Writes the integer points of the segment a..b (both included) into out,
// which holds at least max(|dx|, |dy|) + 1 points; returns their number.
int32_t fpx_line_to(fpx_int_point a, fpx_int_point b, fpx_int_point *out);

// ---- matrices ----

// One layout for every kind: int32 width, int32 height, cells row-major,
// zero-filled at creation. Only the bool matrix's fallback getter checks bounds.
template <typename Cell>
struct fpx_matrix {
    int32_t width;
    int32_t height;
    Cell *cells;

    // In a matrix of width 10, (2,3) is cell 32. An x equal to width reads the first cell of the
    // next row without any sign of error, so callers keep coordinates in range.
    Cell get(int32_t x, int32_t y) const { return cells[x + y * width]; }
    Cell get(fpx_int_point p) const { return get(p.x, p.y); }
    void set(int32_t x, int32_t y, Cell v) { cells[x + y * width] = v; }
    void set(fpx_int_point p, Cell v) { set(p.x, p.y, v); }
    // Gives a reference into the cells, which is valid only as long as the matrix is.
    Cell &at(int32_t x, int32_t y) { return cells[x + y * width]; }
    fpx_int_point size() const { return {width, height}; }
};

using fpx_int_matrix = fpx_matrix<int32_t>;
using fpx_double_matrix = fpx_matrix<double>;
using fpx_bool_matrix = fpx_matrix<uint8_t>;
using fpx_point_matrix = fpx_matrix<fpx_double_point>;

template <typename Cell>
inline fpx_matrix<Cell> *fpx_matrix_create(int32_t width, int32_t height) {
    auto *m = static_cast<fpx_matrix<Cell> *>(std::malloc(sizeof(fpx_matrix<Cell>)));
    m->width = width;
    m->height = height;
    // The sides are widened before they are multiplied, so a product beyond int32 still comes out
    // right. Zero or negative sides count as no cells, and one cell is then allocated anyway.
    size_t n = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    m->cells = static_cast<Cell *>(std::calloc(n ? n : 1, sizeof(Cell)));
    return m;
}
template <typename Cell>
inline void fpx_matrix_free(fpx_matrix<Cell> *m) {
    // Accepts null as std::free does, which lets cleanup code call it without a test.
    if (!m) return;
    std::free(m->cells);
    std::free(m);
}

inline fpx_int_matrix *fpx_int_matrix_create(int32_t w, int32_t h) { return fpx_matrix_create<int32_t>(w, h); }
inline fpx_double_matrix *fpx_double_matrix_create(int32_t w, int32_t h) { return fpx_matrix_create<double>(w, h); }
inline fpx_bool_matrix *fpx_bool_matrix_create(int32_t w, int32_t h) { return fpx_matrix_create<uint8_t>(w, h); }
inline fpx_point_matrix *fpx_point_matrix_create(int32_t w, int32_t h) {
    return fpx_matrix_create<fpx_double_point>(w, h);
}
inline fpx_int_matrix *fpx_int_matrix_create(fpx_int_point s) { return fpx_int_matrix_create(s.x, s.y); }
inline fpx_double_matrix *fpx_double_matrix_create(fpx_int_point s) { return fpx_double_matrix_create(s.x, s.y); }
inline fpx_bool_matrix *fpx_bool_matrix_create(fpx_int_point s) { return fpx_bool_matrix_create(s.x, s.y); }
inline fpx_point_matrix *fpx_point_matrix_create(fpx_int_point s) { return fpx_point_matrix_create(s.x, s.y); }

inline void fpx_double_matrix_add(fpx_double_matrix *m, int32_t x, int32_t y, double v) { m->at(x, y) += v; }
inline void fpx_double_matrix_multiply(fpx_double_matrix *m, int32_t x, int32_t y, double v) { m->at(x, y) *= v; }

fpx_bool_matrix *fpx_bool_matrix_clone(const fpx_bool_matrix *m);
inline bool fpx_bool_matrix_get_or(const fpx_bool_matrix *m, int32_t x, int32_t y, bool fallback) {
    // Lets callers ask for neighbours of border pixels; the fallback decides whether the outside
    // counts as set.
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) return fallback;
    return m->get(x, y) != 0;
}
void fpx_bool_matrix_invert(fpx_bool_matrix *m);
// Both matrices have the same size; anything else is a programming error.
void fpx_bool_matrix_merge(fpx_bool_matrix *m, const fpx_bool_matrix *other);

inline void fpx_point_matrix_add(fpx_point_matrix *m, int32_t x, int32_t y, fpx_double_point p) {
    // Taken by reference, so both components are updated in the matrix and not in a copy.
    fpx_double_point &c = m->at(x, y);
    c.x += p.x;
    c.y += p.y;
}
inline void fpx_point_matrix_add(fpx_point_matrix *m, int32_t x, int32_t y, double px, double py) {
    fpx_point_matrix_add(m, x, y, fpx_double_point{px, py});
}
inline void fpx_point_matrix_set(fpx_point_matrix *m, int32_t x, int32_t y, double px, double py) {
    m->set(x, y, fpx_double_point{px, py});
}

// Histogram cube: bins int32 counters per cell.
struct fpx_histogram_cube {
    int32_t width;
    int32_t height;
    int32_t bins;
    int32_t *cells;

    // Values outside go to the nearest end bin: with 256 bins, 300 becomes 255 and -4 becomes 0.
    // The accessors below don't clamp, so a bin that may be out of range must pass through here
    // first.
    int32_t constrain(int32_t bin) const { return bin < 0 ? 0 : (bin > bins - 1 ? bins - 1 : bin); }
    // The bins of one cell lie next to each other: with width 4 and 8 bins, cell (1,2) starts at
    // (1 + 2 * 4) * 8 = 72.
    int32_t get(int32_t x, int32_t y, int32_t bin) const { return cells[(x + y * width) * bins + bin]; }
    void set(int32_t x, int32_t y, int32_t bin, int32_t v) { cells[(x + y * width) * bins + bin] = v; }
    void add(int32_t x, int32_t y, int32_t bin, int32_t v) { cells[(x + y * width) * bins + bin] += v; }
    void increment(int32_t x, int32_t y, int32_t bin) { add(x, y, bin, 1); }
    // Added up afresh on each call, so keep the result when it is needed more than once in a loop.
    int32_t sum(int32_t x, int32_t y) const {
        int32_t s = 0;
        for (int32_t b = 0; b < bins; ++b) s += get(x, y, b);
        return s;
    }
};
fpx_histogram_cube *fpx_histogram_cube_create(int32_t width, int32_t height, int32_t bins);
void fpx_histogram_cube_free(fpx_histogram_cube *c);

// ---- angles in double precision ----

constexpr double FPX_PI = 3.14159265358979323846;
constexpr double FPX_PI2 = 2.0 * FPX_PI;

inline fpx_double_point fpx_angle_to_vector(double a) { return {std::cos(a), std::sin(a)}; }
inline double fpx_angle_atan(fpx_double_point p) {
    // atan2 answers between -pi and pi, and negative results are moved up by a full turn: (0,-1)
    // gives -pi/2, returned as 3pi/2.
    double a = std::atan2(p.y, p.x);
    return a < 0 ? a + FPX_PI2 : a;
}
inline double fpx_angle_atan(fpx_int_point p) { return fpx_angle_atan(fpx_point_to_double(p)); }
// The direction leads from the first point to the second; swapping them turns it by half a circle.
inline double fpx_angle_atan(fpx_int_point from, fpx_int_point to) { return fpx_angle_atan(fpx_point_minus(to, from)); }
// Doubling gives a direction and its opposite the same value: pi/4 and 5pi/4 both become pi/2.
// Vectors built from such angles add up for lines running either way, where plain directions would
// cancel out.
inline double fpx_angle_to_orientation(double a) { return a < FPX_PI ? 2 * a : 2 * (a - FPX_PI); }
// Undoes the doubling, but which of the two opposite directions was meant is lost; the answer lies
// in the lower half circle.
inline double fpx_angle_from_orientation(double a) { return a / 2; }
// A single subtraction is enough only while both angles are below a full turn.
inline double fpx_angle_add(double a, double b) {
    double s = a + b;
    return s >= FPX_PI2 ? s - FPX_PI2 : s;
}
// With n = 4 the first centre is pi/4, half a bucket above zero.
inline double fpx_angle_bucket_centre(int32_t i, int32_t n) { return FPX_PI2 * (2 * i + 1) / (2.0 * n); }
// With n = 8, pi falls into bucket 4. The clamp catches an angle at or just under a full turn
// whose product comes out as n.
inline int32_t fpx_angle_quantize(double a, int32_t n) {
    int32_t q = static_cast<int32_t>(a * (1.0 / FPX_PI2) * n);
    return q < 0 ? 0 : (q > n - 1 ? n - 1 : q);
}
inline double fpx_angle_opposite(double a) { return a < FPX_PI ? a + FPX_PI : a - FPX_PI; }
// Measures the shorter way round, so the order doesn't matter: 0.1 and 6.2 are 6.1 apart directly
// but about 0.18 across zero.
inline double fpx_angle_distance(double a, double b) {
    double d = std::fabs(a - b);
    return d <= FPX_PI ? d : FPX_PI2 - d;
}
// Directed, unlike the distance: 0.1 against 6.2 gives about 0.18, but 6.2 against 0.1 gives 6.1.
inline double fpx_angle_difference(double a, double b) {
    double d = a - b;
    return d < 0 ? d + FPX_PI2 : d;
}
// Mirrors the angle about zero. Zero itself would give a full turn, which the second line brings
// back to 0.
inline double fpx_angle_complementary(double a) {
    double c = FPX_PI2 - a;
    return c >= FPX_PI2 ? c - FPX_PI2 : c;
}
inline bool fpx_angle_normalised(double a) { return a >= 0 && a < FPX_PI2; }

// ---- angles in single precision (template, edge shapes, matcher) ----

constexpr float FPX_PIF = 3.1415927f;
constexpr float FPX_PI2F = 6.2831855f;

inline float fpx_anglef_add(float a, float b) {
    float s = a + b;
    return s >= FPX_PI2F ? s - FPX_PI2F : s;
}
inline float fpx_anglef_difference(float a, float b) {
    float d = a - b;
    return d < 0 ? d + FPX_PI2F : d;
}
inline float fpx_anglef_distance(float a, float b) {
    float d = std::fabs(a - b);
    return d <= FPX_PIF ? d : FPX_PI2F - d;
}
inline float fpx_anglef_opposite(float a) { return a < FPX_PIF ? a + FPX_PIF : a - FPX_PIF; }
inline float fpx_anglef_complementary(float a) {
    float c = FPX_PI2F - a;
    return c >= FPX_PI2F ? c - FPX_PI2F : c;
}
inline bool fpx_anglef_normalised(float a) { return a >= 0 && a < FPX_PI2F; }

// ---- numbers ----

inline int32_t fpx_sq(int32_t v) { return v * v; }
inline double fpx_sq(double v) { return v * v; }
// For positive a and b.
inline int32_t fpx_ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }
inline double fpx_interpolate(double a, double b, double t) { return a + t * (b - a); }
inline double fpx_bilinear(double bottom_left, double bottom_right, double top_left, double top_right, double x,
                           double y) {
    // y runs from the top row at 0 to the bottom row at 1, and x from left to right: x 0 with y 1
    // returns bottom_left.
    return fpx_interpolate(fpx_interpolate(top_left, bottom_left, y), fpx_interpolate(top_right, bottom_right, y), x);
}
// Moves by equal ratios: halfway between 1 and 100 is 10. Needs a nonzero a, and a b of the same
// sign.
inline double fpx_interpolate_exponential(double a, double b, double t) { return std::pow(b / a, t) * a; }
// A length measured at dpi, as it would be at 500 dpi.
inline int32_t fpx_to_500dpi(double v, double dpi) { return static_cast<int32_t>(std::floor(v / dpi * 500 + 0.5)); }
