// A bucket grid over a fixed set of points, so that the filters that compare
// points by distance look only at nearby cells instead of at every pair.
// Within a cell the points keep their input order.
#pragma once
#include <cstdint>
#include <vector>

#include "bio/fingerprint/fpx_geometry.h"

class fpx_point_grid {
public:
    // Cells are squares of at least min_cell pixels, larger when the points
    // are few and far apart, so that the grid never has many more cells than
    // points.
    fpx_point_grid(const std::vector<fpx_int_point> &points, int32_t min_cell);

    int32_t cell_size() const { return cell_; }
    int32_t columns() const { return columns_; }
    int32_t rows() const { return rows_; }
    int32_t column_of(fpx_int_point p) const { return int32_t((int64_t(p.x) - left_) / cell_); }
    int32_t row_of(fpx_int_point p) const { return int32_t((int64_t(p.y) - top_) / cell_); }

    // Calls fn(index) for every point in the cells of columns c0..c1 and rows
    // r0..r1 (inclusive, clipped to the grid), cell by cell.
    template <typename Fn>
    void each_in_cells(int32_t c0, int32_t r0, int32_t c1, int32_t r1, Fn &&fn) const {
        c0 = fpx_max32(c0, 0);
        r0 = fpx_max32(r0, 0);
        c1 = fpx_min32(c1, columns_ - 1);
        r1 = fpx_min32(r1, rows_ - 1);
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c) {
                size_t cell = size_t(r) * size_t(columns_) + size_t(c);
                for (int32_t k = start_[cell]; k < start_[cell + 1]; ++k) fn(order_[size_t(k)]);
            }
    }

    // Calls fn(index) for every point in the cell of p and the eight around
    // it: every point within cell_size() of p on both axes.
    template <typename Fn>
    void each_near(fpx_int_point p, Fn &&fn) const {
        int32_t c = column_of(p), r = row_of(p);
        each_in_cells(c - 1, r - 1, c + 1, r + 1, fn);
    }

private:
    int64_t left_ = 0;
    int64_t top_ = 0;
    int32_t cell_ = 1;
    int32_t columns_ = 1;
    int32_t rows_ = 1;
    std::vector<int32_t> start_;  // per cell, its first entry in order_; one more entry at the end
    std::vector<int32_t> order_;  // point indices by cell, ascending within a cell
};
