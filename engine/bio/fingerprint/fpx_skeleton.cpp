// Thinning, skeleton graph records and tracing.
#include "bio/fingerprint/fpx_skeleton.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bio/fingerprint/fpx_skeleton_filters.h"

// Reduces a binary image to one-pixel lines and turns them into a graph of nodes and ridges.
// Thinning feeds tracing, which groups end and branch pixels into nodes, follows the lines between
// them and attaches a ridge pair per line; the skeleton filters then edit the graph. A ridge is
// two halves over one shared ring buffer, so growing one half at its end grows its twin at the
// start. Node lists and ridge ends refer to each other and must be changed through the set, attach
// and detach functions, which update both sides.
const fpx_int_point FPX_NEIGHBOURS[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// ---- deque ----

void fpx_deque_reserve(fpx_point_deque *d, int32_t n) {
    if (d->capacity >= n) return;
    // Doubling keeps repeated pushes cheap; the loop covers a request larger than one doubling.
    int32_t cap = d->capacity == 0 ? 8 : d->capacity * 2;
    while (cap < n) cap *= 2;
    auto *points = static_cast<fpx_int_point *>(std::malloc(size_t(cap) * sizeof(fpx_int_point)));
    // Copies in logical order, because the contents may wrap round the end of the old buffer: with
    // capacity 8 and head 6, slots 6, 7, 0, 1 become 0, 1, 2, 3. The old points, head and capacity
    // must stay in place until this loop is done, since fpx_deque_get uses them.
    for (int32_t i = 0; i < d->count; ++i) points[i] = fpx_deque_get(d, i);
    std::free(d->points);
    d->points = points;
    d->capacity = cap;
    d->head = 0;
}

// Does not check the range: i must lie in 0 .. count - 1, and an unallocated deque has capacity 0,
// which would make the remainder a division by zero.
fpx_int_point fpx_deque_get(const fpx_point_deque *d, int32_t i) { return d->points[(d->head + i) % d->capacity]; }

void fpx_deque_push_back(fpx_point_deque *d, fpx_int_point p) {
    // Must come first, as it guarantees a free slot and a capacity above zero for the remainder
    // below.
    fpx_deque_reserve(d, d->count + 1);
    d->points[(d->head + d->count) % d->capacity] = p;
    ++d->count;
}

void fpx_deque_push_front(fpx_point_deque *d, fpx_int_point p) {
    fpx_deque_reserve(d, d->count + 1);
    // Adding capacity - 1 steps back one slot without a negative operand: with capacity 8, head 0
    // becomes 7.
    d->head = (d->head + d->capacity - 1) % d->capacity;
    d->points[d->head] = p;
    ++d->count;
}

// Popping an empty deque does nothing; otherwise the slot is simply given up for reuse and the
// buffer never shrinks.
void fpx_deque_pop_back(fpx_point_deque *d) {
    if (d->count > 0) --d->count;
}

void fpx_deque_pop_front(fpx_point_deque *d) {
    if (d->count == 0) return;
    d->head = (d->head + 1) % d->capacity;
    --d->count;
}

// ---- ridges ----

fpx_ridge *fpx_ridge_create() {
    // The zeroed memory is a valid empty state: no buffer, count 0, and no start or end node on
    // either half.
    auto *deque = static_cast<fpx_point_deque *>(std::calloc(1, sizeof(fpx_point_deque)));
    auto *forward = static_cast<fpx_ridge *>(std::calloc(1, sizeof(fpx_ridge)));
    auto *reversed = static_cast<fpx_ridge *>(std::calloc(1, sizeof(fpx_ridge)));
    forward->points = reversed->points = deque;
    forward->reversed = 0;
    reversed->reversed = 1;
    forward->twin = reversed;
    reversed->twin = forward;
    return forward;
}

// Does not touch the node lists, so call fpx_ridge_detach first if the nodes live on; otherwise
// they keep pointers to freed halves.
void fpx_ridge_free(fpx_ridge *half) {
    if (!half) return;
    std::free(half->points->points);
    std::free(half->points);
    std::free(half->twin);
    std::free(half);
}

int32_t fpx_ridge_point_count(const fpx_ridge *r) { return r->points->count; }

fpx_int_point fpx_ridge_point(const fpx_ridge *r, int32_t i) {
    // Point 0 is the start of the given half. In a line of 5 points the reversed half maps 0 to
    // element 4 and 4 to element 0.
    return fpx_deque_get(r->points, r->reversed ? r->points->count - 1 - i : i);
}

// Appends at the end of this half, which is the front of its twin. For the reversed half that end
// is the front of the deque.
void fpx_ridge_add_point(fpx_ridge *r, fpx_int_point p) {
    if (r->reversed)
        fpx_deque_push_front(r->points, p);
    else
        fpx_deque_push_back(r->points, p);
}

void fpx_ridge_remove_last_point(fpx_ridge *r) {
    if (r->reversed)
        fpx_deque_pop_front(r->points);
    else
        fpx_deque_pop_back(r->points);
}

// Keeps two rules together: a half is listed by exactly the node it starts at, and r->start equals
// r->twin->end. It calls attach and detach, which call back here; the equality test at the top
// ends that recursion.
void fpx_ridge_set_start(fpx_ridge *r, fpx_skeleton_minutia *m) {
    if (r->start == m) return;
    if (r->start) {
        fpx_skeleton_minutia *old = r->start;
        // Cleared before the detach call, so that fpx_minutia_detach_ridge finds the start already
        // changed and does not call back.
        r->start = nullptr;
        fpx_minutia_detach_ridge(old, r);
    }
    r->start = m;
    if (m) fpx_minutia_attach_ridge(m, r);
    r->twin->end = m;
}

void fpx_ridge_set_end(fpx_ridge *r, fpx_skeleton_minutia *m) {
    if (r->end == m) return;
    r->end = m;
    // The end of one half is the start of the other, so the twin is the half listed at m.
    fpx_ridge_set_start(r->twin, m);
}

// Takes both halves off their nodes. The skeleton reaches ridges through node lists alone, so from
// here on the caller has to free the pair or attach it again.
void fpx_ridge_detach(fpx_ridge *r) {
    fpx_ridge_set_start(r, nullptr);
    fpx_ridge_set_end(r, nullptr);
}

// ---- nodes ----

fpx_skeleton_minutia *fpx_skeleton_minutia_create(fpx_int_point position) {
    auto *m = static_cast<fpx_skeleton_minutia *>(std::calloc(1, sizeof(fpx_skeleton_minutia)));
    m->position = position;
    return m;
}

// Frees the list but not the ridges in it; those are freed as pairs elsewhere.
void fpx_skeleton_minutia_free(fpx_skeleton_minutia *m) {
    if (!m) return;
    std::free(m->ridges);
    std::free(m);
}

// Can be called directly or from fpx_ridge_set_start. Called directly, it lists the half first,
// and set_start then comes back here, finds it listed and stops. A ridge that loops back to its
// own node appears twice, once for each half.
void fpx_minutia_attach_ridge(fpx_skeleton_minutia *m, fpx_ridge *r) {
    for (int32_t i = 0; i < m->count; ++i)
        if (m->ridges[i] == r) return;
    if (m->count == m->capacity) {
        int32_t cap = m->capacity == 0 ? 4 : m->capacity * 2;
        m->ridges = static_cast<fpx_ridge **>(std::realloc(m->ridges, size_t(cap) * sizeof(fpx_ridge *)));
        m->capacity = cap;
    }
    m->ridges[m->count++] = r;
    fpx_ridge_set_start(r, m);
}

void fpx_minutia_detach_ridge(fpx_skeleton_minutia *m, fpx_ridge *r) {
    int32_t at = -1;
    for (int32_t i = 0; i < m->count && at < 0; ++i)
        if (m->ridges[i] == r) at = i;
    if (at < 0) return;
    // Shifts the tail down rather than swapping in the last entry, so the attachment order is
    // preserved. A loop over the list that detaches as it goes must allow for this shift.
    for (int32_t i = at; i + 1 < m->count; ++i) m->ridges[i] = m->ridges[i + 1];
    --m->count;
    if (r->start == m) fpx_ridge_set_start(r, nullptr);
}

// ---- skeleton ----

fpx_skeleton *fpx_skeleton_create(int32_t kind, fpx_int_point size) {
    auto *s = static_cast<fpx_skeleton *>(std::calloc(1, sizeof(fpx_skeleton)));
    s->kind = kind;
    s->size = size;
    return s;
}

// Frees everything reachable from the listed nodes. A node taken out with
// fpx_skeleton_remove_minutia is no longer reached and remains the caller's to free.
void fpx_skeleton_free(fpx_skeleton *s) {
    if (!s) return;
    // Collect first: freeing a ridge frees the reversed half another node lists.
    std::vector<fpx_ridge *> forward;
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        for (int32_t k = 0; k < m->count; ++k)
            if (!m->ridges[k]->reversed) forward.push_back(m->ridges[k]);
    }
    for (fpx_ridge *r : forward) fpx_ridge_free(r);
    for (int32_t i = 0; i < s->count; ++i) fpx_skeleton_minutia_free(s->minutiae[i]);
    std::free(s->minutiae);
    std::free(s);
}

// The skeleton takes over the node and frees it later. Duplicates are not checked, and a node
// added twice would be freed twice.
void fpx_skeleton_add_minutia(fpx_skeleton *s, fpx_skeleton_minutia *m) {
    if (s->count == s->capacity) {
        int32_t cap = s->capacity == 0 ? 8 : s->capacity * 2;
        s->minutiae =
            static_cast<fpx_skeleton_minutia **>(std::realloc(s->minutiae, size_t(cap) * sizeof(fpx_skeleton_minutia *)));
        s->capacity = cap;
    }
    s->minutiae[s->count++] = m;
}

void fpx_skeleton_remove_minutia(fpx_skeleton *s, fpx_skeleton_minutia *m) {
    for (int32_t i = 0; i < s->count; ++i)
        if (s->minutiae[i] == m) {
            for (int32_t k = i; k + 1 < s->count; ++k) s->minutiae[k] = s->minutiae[k + 1];
            --s->count;
            return;
        }
}

// Draws the graph back into an image: the node positions and the points of ridges that have both
// ends attached.
fpx_bool_matrix *fpx_skeleton_shadow(const fpx_skeleton *s) {
    fpx_bool_matrix *shadow = fpx_bool_matrix_create(s->size);
    auto mark = [&](fpx_int_point p) {
        if (fpx_point_contains(s->size, p)) shadow->set(p, 1);
    };
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        mark(m->position);
        for (int32_t k = 0; k < m->count; ++k) {
            fpx_ridge *r = m->ridges[k];
            // Both halves of a line come up in this loop; the one running from larger to smaller y
            // is skipped. When both ends have the same y the line is drawn twice, with the same
            // result.
            if (!r->start || !r->end || r->start->position.y > r->end->position.y) continue;
            for (int32_t j = 0; j < fpx_ridge_point_count(r); ++j) mark(fpx_ridge_point(r, j));
        }
    }
    return shadow;
}

// ---- thinning ----

namespace {

enum NeighbourhoodClass : uint8_t { kRemovable, kEnding, kSkeleton };

// Classifies the 256 possible neighbourhoods of a set pixel by whether the pixel links neighbours
// that would otherwise come apart. A pixel without neighbours matches no linking pattern and is
// removable.
void build_class_table(uint8_t table[256]) {
    for (int32_t i = 0; i < 256; ++i) {
        // The bit order must match FPX_NEIGHBOURS, because fpx_thin builds its index from that
        // array.
        bool tl = i & 1, t = i & 2, tr = i & 4, l = i & 8, r = i & 16, bl = i & 32, b = i & 64, br = i & 128;
        int32_t bits = 0;
        for (int32_t k = 0; k < 8; ++k) bits += (i >> k) & 1;
        if (bits == 1) {
            table[i] = kEnding;
            continue;
        }
        // A diagonal neighbour with neither adjacent side set hangs on the centre pixel alone. The
        // next two tests find set pixels on opposite sides with an empty gap between them. Left
        // and right alone (24) give kSkeleton; right and below (80) give kRemovable, as those two
        // already touch diagonally.
        bool diagonal = (!t && !l && tl) || (!l && !b && bl) || (!b && !r && br) || (!r && !t && tr);
        bool horizontal = !t && !b && (tr || r || br) && (tl || l || bl);
        bool vertical = !l && !r && (tl || t || tr) && (bl || b || br);
        table[i] = (diagonal || horizontal || vertical) ? kSkeleton : kRemovable;
    }
}

int32_t set_neighbours(const fpx_bool_matrix *m, fpx_int_point p) {
    int32_t n = 0;
    for (const fpx_int_point &o : FPX_NEIGHBOURS) n += fpx_bool_matrix_get_or(m, p.x + o.x, p.y + o.y, false) ? 1 : 0;
    return n;
}

}  // namespace

// Peels border pixels pass by pass. partial holds what is left of the shape, thinned the pixels
// settled as skeleton; a settled pixel stays in both and is not tested again.
fpx_bool_matrix *fpx_thin(const fpx_bool_matrix *binary) {
    uint8_t table[256];
    build_class_table(table);
    const int32_t w = binary->width;
    const int32_t h = binary->height;
    fpx_bool_matrix *partial = fpx_bool_matrix_create(w, h);
    // Leaves a one-pixel frame empty, so the neighbour reads below stay inside the matrix without
    // bounds checks.
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) partial->set(x, y, binary->get(x, y));
    fpx_bool_matrix *thinned = fpx_bool_matrix_create(w, h);
    bool removed = true;
    // Stops once a pass removes nothing, or after 26 passes; pixels not settled by then are
    // missing from the result.
    for (int32_t pass = 0; pass < 26 && removed; ++pass) {
        removed = false;
        // Splits the image into four interleaved grids. Pixels of one grid are never neighbours,
        // so removals within a grid do not affect each other, while the next grid sees them.
        for (int32_t ey = 0; ey < 2; ++ey)
            for (int32_t ex = 0; ex < 2; ++ex)
                for (int32_t y = 1 + ey; y < h - 1; y += 2)
                    for (int32_t x = 1 + ex; x < w - 1; x += 2) {
                        if (!partial->get(x, y) || thinned->get(x, y)) continue;
                        // Interior pixels, with all four direct neighbours set, are left undecided
                        // until peeling reaches them.
                        if (partial->get(x, y - 1) && partial->get(x, y + 1) && partial->get(x - 1, y) &&
                            partial->get(x + 1, y))
                            continue;
                        int32_t index = 0;
                        for (int32_t k = 0; k < 8; ++k)
                            if (partial->get(x + FPX_NEIGHBOURS[k].x, y + FPX_NEIGHBOURS[k].y)) index |= 1 << k;
                        bool clear = table[index] == kRemovable;
                        if (table[index] == kEnding) {
                            for (const fpx_int_point &o : FPX_NEIGHBOURS) {
                                fpx_int_point n{x + o.x, y + o.y};
                                if (!partial->get(n)) continue;
                                // The single neighbour's count includes this pixel. More than 2
                                // means a one-pixel spur on a thicker part, which is cleared; 2 or
                                // fewer means the true end of a line, which is kept so that lines
                                // do not shrink from their ends.
                                clear = set_neighbours(partial, n) > 2;
                                break;
                            }
                        }
                        if (clear) {
                            partial->set(x, y, 0);
                            removed = true;
                        } else {
                            thinned->set(x, y, 1);
                        }
                    }
    }
    fpx_matrix_free(partial);
    return thinned;
}

// ---- tracing ----

namespace {

int32_t find_root(std::vector<int32_t> &parent, int32_t n) {
    while (parent[size_t(n)] != n) {
        // Path halving: points the entry at its grandparent, which shortens later searches.
        parent[size_t(n)] = parent[size_t(parent[size_t(n)])];
        n = parent[size_t(n)];
    }
    return n;
}

}  // namespace

// Builds the graph in four steps: find the end and branch pixels, join touching ones into nodes,
// follow the lines between them, and extend the lines to the node centres. A closed ring of pixels
// with two neighbours each contains no starting point and yields no ridge.
fpx_skeleton *fpx_trace_skeleton(const fpx_bool_matrix *thinned, int32_t kind) {
    const int32_t w = thinned->width;
    const int32_t h = thinned->height;
    fpx_skeleton *skeleton = fpx_skeleton_create(kind, {w, h});
    auto set = [&](fpx_int_point p) { return fpx_bool_matrix_get_or(thinned, p.x, p.y, false); };

    // Minutia points in row scan order; index + 1 per pixel, 0 elsewhere.
    std::vector<fpx_int_point> points;
    fpx_int_matrix *index_of = fpx_int_matrix_create(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!thinned->get(x, y)) continue;
            int32_t n = set_neighbours(thinned, {x, y});
            // One neighbour is a line end and three or more a branch. Two is the inside of a line,
            // and none an isolated pixel, which gets no node.
            if (n == 1 || n > 2) {
                points.push_back({x, y});
                index_of->set(x, y, int32_t(points.size()));
            }
        }
    auto point_index = [&](fpx_int_point p) -> int32_t {
        if (!fpx_point_contains({w, h}, p)) return -1;
        return index_of->get(p) - 1;
    };

    const int32_t count = int32_t(points.size());
    std::vector<int32_t> parent(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) parent[size_t(i)] = i;
    for (int32_t i = 0; i < count; ++i)
        for (const fpx_int_point &o : FPX_NEIGHBOURS) {
            int32_t k = point_index(fpx_point_plus(points[size_t(i)], o));
            if (k < 0) continue;
            int32_t ri = find_root(parent, i);
            int32_t rk = find_root(parent, k);
            if (ri != rk) parent[size_t(ri)] = rk;
        }

    // A group of touching minutia points becomes one node at their integer
    // centroid; nodes are created in the order of each group's first point.
    std::vector<int32_t> root(static_cast<size_t>(count));
    std::vector<int64_t> sum_x(static_cast<size_t>(count), 0), sum_y(size_t(count), 0), members(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        int32_t r = root[size_t(i)] = find_root(parent, i);
        sum_x[size_t(r)] += points[size_t(i)].x;
        sum_y[size_t(r)] += points[size_t(i)].y;
        ++members[size_t(r)];
    }
    std::vector<fpx_skeleton_minutia *> node_of_root(static_cast<size_t>(count), nullptr);
    std::vector<fpx_skeleton_minutia *> node_of(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        size_t r = size_t(root[size_t(i)]);
        if (!node_of_root[r]) {
            // Integer division rounds the centroid down. Points (10, 10), (11, 10) and (11, 11)
            // sum to 32 and 31, giving node (10, 10). The centre need not be a pixel of the group.
            node_of_root[r] = fpx_skeleton_minutia_create(
                {int32_t(sum_x[r] / members[r]), int32_t(sum_y[r] / members[r])});
            fpx_skeleton_add_minutia(skeleton, node_of_root[r]);
        }
        node_of[size_t(i)] = node_of_root[r];
    }

    // Leads: the second point of each traced half, so that a line is traced
    // once and not again from its other end.
    fpx_bool_matrix *lead = fpx_bool_matrix_create(w, h);
    const int64_t step_limit = int64_t(w) * int64_t(h) + 8;
    for (int32_t i = 0; i < count; ++i) {
        fpx_int_point a = points[size_t(i)];
        for (const fpx_int_point &o : FPX_NEIGHBOURS) {
            fpx_int_point b = fpx_point_plus(a, o);
            // Steps onto line pixels only. Neighbours that are themselves minutia points are not
            // followed, and a pixel in lead belongs to a line already traced from its other end.
            if (!set(b) || point_index(b) >= 0 || lead->get(b)) continue;
            fpx_ridge *ridge = fpx_ridge_create();
            fpx_ridge_add_point(ridge, a);
            fpx_ridge_add_point(ridge, b);
            fpx_int_point previous = a, current = b;
            int64_t steps = 0;
            do {
                fpx_int_point next = fpx_point_plus(current, {1, 1});
                for (const fpx_int_point &d : FPX_NEIGHBOURS) {
                    fpx_int_point c = fpx_point_plus(current, d);
                    // A pixel inside a line has exactly two neighbours, so excluding the one just
                    // left determines the way forward.
                    if (set(c) && !fpx_point_equals(c, previous)) {
                        next = c;
                        break;
                    }
                }
                fpx_ridge_add_point(ridge, next);
                previous = current;
                current = next;
            } while (point_index(current) < 0 && ++steps < step_limit);
            if (point_index(current) < 0) {
                // Only a malformed image walks off without meeting a node.
                fpx_ridge_free(ridge);
                continue;
            }
            fpx_ridge_set_start(ridge, node_of[size_t(i)]);
            // Attaches the reversed half to the node at the far end, so that both nodes list the
            // line in their own outgoing direction.
            fpx_ridge_set_end(ridge, node_of[size_t(point_index(current))]);
            lead->set(fpx_ridge_point(ridge, 1), 1);
            lead->set(fpx_ridge_point(ridge->twin, 1), 1);
        }
    }

    // Each half then begins at its node's centre.
    std::vector<fpx_int_point> line;
    for (int32_t n = 0; n < skeleton->count; ++n) {
        fpx_skeleton_minutia *node = skeleton->minutiae[n];
        for (int32_t k = 0; k < node->count; ++k) {
            fpx_ridge *half = node->ridges[k];
            fpx_int_point first = fpx_ridge_point(half, 0);
            if (fpx_point_equals(first, node->position)) continue;
            fpx_int_point d = fpx_point_minus(node->position, first);
            // Room for one point per step along the longer axis plus the starting point: an offset
            // of (3, -1) needs 4 entries.
            line.resize(size_t(std::abs(d.x) > std::abs(d.y) ? std::abs(d.x) : std::abs(d.y)) + 1);
            int32_t len = fpx_line_to(first, node->position, line.data());
            // Appending to the twin puts the points in front of this half. Entry 0 is skipped
            // because the half already has that point. Both halves are listed at their own start
            // nodes, so both ends of a line get extended.
            for (int32_t j = 1; j < len; ++j) fpx_ridge_add_point(half->twin, line[size_t(j)]);
        }
    }
    fpx_matrix_free(index_of);
    fpx_matrix_free(lead);
    return skeleton;
}

fpx_skeleton *fpx_build_skeleton(const fpx_bool_matrix *binary, int32_t kind) {
    fpx_bool_matrix *thinned = fpx_thin(binary);
    fpx_skeleton *skeleton = fpx_trace_skeleton(thinned, kind);
    // The graph has its own copy of the points, so the thinned image can go before the filters
    // run. The caller releases the result with fpx_skeleton_free.
    fpx_matrix_free(thinned);
    fpx_filter_skeleton(skeleton);
    return skeleton;
}
