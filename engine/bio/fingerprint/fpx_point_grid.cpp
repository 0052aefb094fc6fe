// Bucket grid over points: a counting sort of the point indices by cell.
#include "bio/fingerprint/fpx_point_grid.h"

#include <algorithm>

// Sorts point indices by grid cell: it measures the bounding box, picks a cell size, then counts
// the points per cell and places them. The box is measured in 64 bits, since its width could
// overflow 32.
fpx_point_grid::fpx_point_grid(const std::vector<fpx_int_point> &points, int32_t min_cell) {
    const int64_t n = int64_t(points.size());
    if (n == 0) {
        // Two zeros describe one empty cell, so queries on an empty grid find nothing.
        start_.assign(2, 0);
        return;
    }
    int64_t right = points[0].x, bottom = points[0].y;
    left_ = right;
    top_ = bottom;
    for (const fpx_int_point &p : points) {
        left_ = std::min<int64_t>(left_, p.x);
        top_ = std::min<int64_t>(top_, p.y);
        right = std::max<int64_t>(right, p.x);
        bottom = std::max<int64_t>(bottom, p.y);
    }
    const int64_t width = right - left_ + 1, height = bottom - top_ + 1;
    int64_t cell = std::max<int64_t>(min_cell, 1);
    // Two points 1000 apart in a row with min_cell 1 allow 12 cells, so the size doubles to 128,
    // giving 8 columns.
    const int64_t most = 4 * n + 4;
    auto too_many = [&](int64_t size) {
        int64_t columns = width / size + 1, rows = height / size + 1;
        // Dividing avoids the overflow that columns * rows could bring.
        return columns > most || rows > most || columns > most / rows;
    };
    while (too_many(cell)) cell *= 2;
    cell_ = int32_t(std::min<int64_t>(cell, INT32_MAX));
    columns_ = int32_t((width - 1) / cell_ + 1);
    rows_ = int32_t((height - 1) / cell_ + 1);

    const size_t cells = size_t(columns_) * size_t(rows_);
    start_.assign(cells + 1, 0);
    std::vector<int32_t> cell_of(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        cell_of[i] = int32_t(size_t(row_of(points[i])) * size_t(columns_) + size_t(column_of(points[i])));
        ++start_[size_t(cell_of[i]) + 1];
    }
    // Turns counts into start positions: counts 2, 0, 3 become starts 0, 2, 2 and the end 5.
    for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    std::vector<int32_t> next(start_.begin(), start_.end() - 1);
    order_.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) order_[size_t(next[size_t(cell_of[i])]++)] = int32_t(i);
}
