// Skeleton filters, minutia collection and the minutia list filters.
#include "bio/fingerprint/fpx_skeleton_filters.h"

#include "bio/fingerprint/fpx_point_grid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Detaches first, so the end nodes lose the ridge before its memory goes; the sweeps by
// fpx_remove_dots depend on those lowered counts.
void free_ridge(fpx_ridge *r) {
    fpx_ridge_detach(r);
    fpx_ridge_free(r);
}

// Appends the points of the segment a..b to the ridge.
void add_line(fpx_ridge *r, fpx_int_point a, fpx_int_point b, std::vector<fpx_int_point> &buffer) {
    fpx_int_point d = fpx_point_minus(b, a);
    buffer.resize(size_t(std::max(std::abs(d.x), std::abs(d.y))) + 1);
    int32_t n = fpx_line_to(a, b, buffer.data());
    for (int32_t i = 0; i < n; ++i) fpx_ridge_add_point(r, buffer[size_t(i)]);
}

int32_t sq_distance(fpx_int_point a, fpx_int_point b) { return fpx_point_length_sq(fpx_point_minus(a, b)); }

}  // namespace

// Gaps are joined before tails and fragments are judged, so a broken ridge is measured by its
// joined length instead of being lost piece by piece.
void fpx_filter_skeleton(fpx_skeleton *s) {
    fpx_remove_dots(s);
    fpx_remove_pores(s);
    fpx_remove_gaps(s);
    fpx_remove_tails(s);
    fpx_remove_fragments(s);
}

void fpx_remove_dots(fpx_skeleton *s) {
    // One pass that closes up the list: removing the nodes one at a time
    // would shift the rest of the list for each, which on a noisy image with
    // many dots grows with the square of their number.
    int32_t kept = 0;
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        if (m->count == 0)
            fpx_skeleton_minutia_free(m);
        else
            s->minutiae[kept++] = m;
    }
    s->count = kept;
}

// A node with exactly two ridges is only a point along one line, so they are merged. A half in
// m->ridges leads away from m and its twin leads back to it; appending an outgoing half to an
// incoming twin keeps the points in walking order.
void fpx_remove_knots(fpx_skeleton *s) {
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        if (m->count != 2) continue;
        fpx_ridge *removed = m->ridges[1];
        fpx_ridge *extended = m->ridges[0]->twin;
        if (removed == extended) continue;  // a loop that leaves and returns here
        if (fpx_ridge_point_count(extended) < fpx_ridge_point_count(removed)) {
            extended = m->ridges[1]->twin;
            removed = m->ridges[0];
        }
        // Both sides hold the point at m, so one copy is dropped: 10 and 4 points merge into 13.
        fpx_ridge_remove_last_point(extended);
        for (int32_t k = 0; k < fpx_ridge_point_count(removed); ++k)
            fpx_ridge_add_point(extended, fpx_ridge_point(removed, k));
        // The far end is read before the removed ridge is freed. The node m is then left without
        // ridges for the closing fpx_remove_dots.
        fpx_ridge_set_end(extended, removed->end);
        free_ridge(removed);
    }
    fpx_remove_dots(s);
}

// A pore splits a ridge into two short arms that meet again. One straight line replaces the arms,
// which leaves both nodes with two ridges, and fpx_remove_knots then melts everything into one
// continuous ridge.
void fpx_remove_pores(fpx_skeleton *s) {
    std::vector<fpx_int_point> buffer;
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        if (m->count != 3) continue;
        for (int32_t exit = 0; exit < 3; ++exit) {
            fpx_ridge *exit_ridge = m->ridges[exit];
            fpx_ridge *arm1 = m->ridges[(exit + 1) % 3];
            fpx_ridge *arm2 = m->ridges[(exit + 2) % 3];
            // The arms must share their far node while the exit leads elsewhere, and none of the
            // three may loop back to m.
            if (arm1->end != arm2->end || exit_ridge->end == arm1->end || arm1->end == m || exit_ridge->end == m)
                continue;
            fpx_skeleton_minutia *end = arm1->end;
            if (end->count == 3 && fpx_ridge_point_count(arm1) <= 41 && fpx_ridge_point_count(arm2) <= 41) {
                free_ridge(arm1);
                free_ridge(arm2);
                fpx_ridge *ridge = fpx_ridge_create();
                fpx_ridge_set_start(ridge, m);
                fpx_ridge_set_end(ridge, end);
                add_line(ridge, m->position, end->position, buffer);
            }
            // No other choice of exit can pass the test above, since the exit's far node differs
            // from that of the arms. After a replacement m also no longer has a third ridge to
            // read.
            break;
        }
    }
    fpx_remove_knots(s);
}

namespace {

fpx_int_point angle_sample(const fpx_skeleton_minutia *end) {
    const fpx_ridge *r = end->ridges[0];
    // Index 22 needs at least 23 points; a shorter ridge gives the position of its far node
    // instead.
    if (fpx_ridge_point_count(r) > 22) return fpx_ridge_point(r, 22);
    return r->end->position;
}

// The longest gap that is ever joined, squared.
constexpr int32_t kGapLimitSq = 400;
// The root of kGapLimitSq, used as the grid's cell size. If the squared limit grew alone, the grid
// search could miss pairs that the distance test allows.
constexpr int32_t kGapLimit = 20;

}  // namespace

bool fpx_within_gap_limits(const fpx_skeleton_minutia *e1, const fpx_skeleton_minutia *e2) {
    int32_t d2 = sq_distance(e1->position, e2->position);
    // Ends up to 5 apart pass whatever their directions.
    if (d2 <= 25) return true;
    if (d2 > kGapLimitSq) return false;
    // The ridge at e1 should run away from the gap, so it is compared with the opposite direction;
    // the ridge at e2 should carry on along the gap. With e2 to the right of e1, e1's ridge
    // running left and e2's running right, both differences are 0. Each may reach 45 degrees.
    double gap = fpx_angle_atan(e1->position, e2->position);
    double direction1 = fpx_angle_atan(e1->position, angle_sample(e1));
    if (fpx_angle_distance(direction1, fpx_angle_opposite(gap)) > FPX_PI / 4) return false;
    double direction2 = fpx_angle_atan(e2->position, angle_sample(e2));
    return fpx_angle_distance(direction2, gap) <= FPX_PI / 4;
}

std::vector<fpx_gap_candidate> fpx_gap_candidates(const fpx_skeleton *s) {
    // The line ends that can be joined at all, with their places in the node
    // list. Only ends in the grid cells around an end can lie within the gap
    // limit, so only those pairs are tested; the places then order the pairs
    // as a scan of every pair in list order would have found them.
    std::vector<int32_t> ends;
    std::vector<fpx_int_point> positions;
    for (int32_t i = 0; i < s->count; ++i) {
        const fpx_skeleton_minutia *m = s->minutiae[i];
        if (m->count != 1 || fpx_ridge_point_count(m->ridges[0]) <= 6) continue;
        ends.push_back(i);
        positions.push_back(m->position);
    }
    struct Found {
        fpx_gap_candidate candidate;
        int32_t first_place;
        int32_t second_place;
    };
    std::vector<Found> found;
    const fpx_point_grid grid(positions, kGapLimit);
    for (size_t a = 0; a < ends.size(); ++a) {
        fpx_skeleton_minutia *e1 = s->minutiae[ends[a]];
        // A pair that passes turns up twice, once from either end, as the limits are the same with
        // the ends swapped. Once one is joined, fpx_remove_gaps skips the other.
        grid.each_near(e1->position, [&](int32_t b) {
            fpx_skeleton_minutia *e2 = s->minutiae[ends[size_t(b)]];
            // The cells around e1 hold e1 itself, and joining both ends of one ridge would close
            // it into a ring.
            if (e2 == e1 || e2 == e1->ridges[0]->end || !fpx_within_gap_limits(e1, e2)) return;
            found.push_back({{sq_distance(e1->position, e2->position), e1, e2}, ends[a], ends[size_t(b)]});
        });
    }
    // std::sort may reorder equal items, so the places settle the last ties and make the order
    // fully determined.
    std::sort(found.begin(), found.end(), [](const Found &fa, const Found &fb) {
        const fpx_gap_candidate &a = fa.candidate, &b = fb.candidate;
        if (a.distance_sq != b.distance_sq) return a.distance_sq < b.distance_sq;
        if (a.first->position.y != b.first->position.y) return a.first->position.y < b.first->position.y;
        if (a.first->position.x != b.first->position.x) return a.first->position.x < b.first->position.x;
        if (a.second->position.y != b.second->position.y) return a.second->position.y < b.second->position.y;
        if (a.second->position.x != b.second->position.x) return a.second->position.x < b.second->position.x;
        if (fa.first_place != fb.first_place) return fa.first_place < fb.first_place;
        return fa.second_place < fb.second_place;
    });
    std::vector<fpx_gap_candidate> candidates;
    candidates.reserve(found.size());
    for (const Found &f : found) candidates.push_back(f.candidate);
    return candidates;
}

// Works greedily: the shortest gaps come first, and a line once drawn can rule out later
// candidates by using up an end or by lying in their way.
void fpx_remove_gaps(fpx_skeleton *s) {
    const std::vector<fpx_gap_candidate> candidates = fpx_gap_candidates(s);
    fpx_bool_matrix *shadow = fpx_skeleton_shadow(s);
    std::vector<fpx_int_point> line;
    for (const fpx_gap_candidate &c : candidates) {
        if (c.first->count != 1 || c.second->count != 1) continue;
        fpx_int_point d = fpx_point_minus(c.second->position, c.first->position);
        line.resize(size_t(std::max(std::abs(d.x), std::abs(d.y))) + 1);
        int32_t n = fpx_line_to(c.first->position, c.second->position, line.data());
        bool overlaps = false;
        // Two points at either end go untested, as they may touch the ridges being joined. A
        // horizontal gap of 5 gives 6 points, of which indices 2 and 3 are tested.
        for (int32_t i = 2; i < n - 2 && !overlaps; ++i)
            overlaps = fpx_bool_matrix_get_or(shadow, line[size_t(i)].x, line[size_t(i)].y, false);
        if (overlaps) continue;
        fpx_ridge *ridge = fpx_ridge_create();
        for (int32_t i = 0; i < n; ++i) fpx_ridge_add_point(ridge, line[size_t(i)]);
        fpx_ridge_set_start(ridge, c.first);
        fpx_ridge_set_end(ridge, c.second);
        for (int32_t i = 0; i < n; ++i)
            if (fpx_point_contains(shadow->size(), line[size_t(i)])) shadow->set(line[size_t(i)], 1);
    }
    fpx_matrix_free(shadow);
    fpx_remove_knots(s);
}

// A tail is a ridge of at most 20 points from a free end to a branching node. The count is read
// anew each time: at a three-way node with two short tails, removing the first lowers it to 2, so
// the second stays and is merged with the remaining ridge.
void fpx_remove_tails(fpx_skeleton *s) {
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        if (m->count != 1) continue;
        fpx_ridge *r = m->ridges[0];
        if (r->end && r->end->count > 2 && fpx_ridge_point_count(r) < 21) free_ridge(r);
    }
    fpx_remove_dots(s);
    fpx_remove_knots(s);
}

// A fragment has at most 21 points and two free ends. Freeing it leaves both nodes without ridges,
// so the loop passes over the second one and fpx_remove_dots clears both.
void fpx_remove_fragments(fpx_skeleton *s) {
    for (int32_t i = 0; i < s->count; ++i) {
        fpx_skeleton_minutia *m = s->minutiae[i];
        if (m->count != 1) continue;
        fpx_ridge *r = m->ridges[0];
        if (r->end && r->end->count == 1 && fpx_ridge_point_count(r) < 22) free_ridge(r);
    }
    fpx_remove_dots(s);
}

float fpx_ridge_direction(const fpx_ridge *half) {
    int32_t n = fpx_ridge_point_count(half);
    if (n == 0) {
        if (fpx_diag_enabled()) std::fprintf(stderr, "[fpx] ridge_direction on an EMPTY ridge - returning 0\n");
        return 0;
    }
    // A ridge of 21 points or fewer slides the window back to end at its last point, with the
    // start held at 0. For n = 10 the shift is 12, so 1..21 becomes -11..9 and then 0..9.
    int32_t first = 1, last = 21;
    if (last >= n) {
        int32_t shift = last - n + 1;
        first -= shift;
        last -= shift;
    }
    if (first < 0) first = 0;
    if (last < 0) last = 0;
    return static_cast<float>(fpx_angle_atan(fpx_ridge_point(half, first), fpx_ridge_point(half, last)));
}

// Where a ridge forks, the valley between its branches ends, so line ends of the valley skeleton
// stand for bifurcations and branching nodes are not read.
fpx_minutia_list *fpx_collect_minutiae(const fpx_skeleton *ridges, const fpx_skeleton *valleys) {
    fpx_minutia_list *list = fpx_minutia_list_create();
    const fpx_skeleton *both[2] = {ridges, valleys};
    const int32_t types[2] = {FPX_MINUTIA_ENDING, FPX_MINUTIA_BIFURCATION};
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t i = 0; i < both[k]->count; ++i) {
            const fpx_skeleton_minutia *m = both[k]->minutiae[i];
            if (m->count != 1) continue;
            fpx_minutia_list_append(list, {m->position.x, m->position.y, fpx_ridge_direction(m->ridges[0]), types[k]});
        }
    return list;
}

void fpx_inner_minutia_filter(fpx_minutia_list *list, const fpx_bool_matrix *inner_mask) {
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const fpx_minutia m = list->items[i];
        // The direction points into the ridge, so this step leads about 10 pixels out beyond the
        // line end: direction 0 at (50,40) tests (40,40). A point off the mask's area counts as
        // unset and drops the minutia.
        fpx_int_point back =
            fpx_dpoint_round(fpx_dpoint_multiply(fpx_angle_to_vector(double(m.direction)), -10.06));
        if (fpx_bool_matrix_get_or(inner_mask, m.x + back.x, m.y + back.y, false)) list->items[kept++] = m;
    }
    list->count = kept;
}

namespace {

std::vector<fpx_int_point> positions_of(const fpx_minutia_list *list) {
    std::vector<fpx_int_point> positions(size_t(list->count));
    for (int32_t i = 0; i < list->count; ++i) positions[size_t(i)] = {list->items[i].x, list->items[i].y};
    return positions;
}

int32_t sq_distance(const fpx_minutia &a, const fpx_minutia &b) { return fpx_sq(a.x - b.x) + fpx_sq(a.y - b.y); }

// The sixth smallest squared distance from the point to all points (itself
// included, at 0), searched in growing rings of grid cells around it: once
// the sixth smallest found so far is no farther than any cell outside the
// rings can be, no point left can come nearer.
int32_t sixth_nearest_sq(const fpx_minutia_list *list, const fpx_point_grid &grid, int32_t i) {
    const fpx_minutia &m = list->items[i];
    const fpx_int_point p{m.x, m.y};
    const int32_t c = grid.column_of(p), r = grid.row_of(p);
    const int32_t rings = fpx_max32(grid.columns(), grid.rows());
    int32_t nearest[6] = {};
    int32_t found = 0;
    // Inserts into the sorted six smallest. With 0 4 9 16 25 36 held, 10 pushes out 36 and leaves
    // 0 4 9 10 16 25.
    auto take = [&](int32_t k) {
        int32_t d = sq_distance(m, list->items[k]);
        if (found == 6 && d >= nearest[5]) return;
        int32_t at = found < 6 ? found++ : 5;
        while (at > 0 && nearest[at - 1] > d) {
            nearest[at] = nearest[at - 1];
            --at;
        }
        nearest[at] = d;
    };
    for (int32_t ring = 0; ring < rings; ++ring) {
        if (ring == 0) {
            grid.each_in_cells(c, r, c, r, take);
        } else {
            // The two rows include the corners and the two columns leave them out, so no point is
            // taken twice.
            grid.each_in_cells(c - ring, r - ring, c + ring, r - ring, take);
            grid.each_in_cells(c - ring, r + ring, c + ring, r + ring, take);
            grid.each_in_cells(c - ring, r - ring + 1, c - ring, r + ring - 1, take);
            grid.each_in_cells(c + ring, r - ring + 1, c + ring, r + ring - 1, take);
        }
        // A point outside the rings lies more than ring cells away on one axis.
        const int64_t beyond = int64_t(ring) * grid.cell_size() + 1;
        // With cells of 20, points not seen after ring 1 are at least 21 away, so a sixth distance
        // of at most 441 is final.
        if (found == 6 && int64_t(nearest[5]) <= beyond * beyond) break;
    }
    return nearest[5];
}

}  // namespace

// Marks the crowded minutiae before removing any, so the counts are taken on the full list and a
// dense cluster can go as a whole.
void fpx_cloud_filter(fpx_minutia_list *list) {
    const fpx_point_grid grid(positions_of(list), 20);
    std::vector<uint8_t> marked(size_t(list->count), 0);
    for (int32_t i = 0; i < list->count; ++i) {
        int32_t near = 0;
        grid.each_near({list->items[i].x, list->items[i].y}, [&](int32_t k) {
            if (sq_distance(list->items[i], list->items[k]) <= 400) ++near;
        });
        // The count includes the minutia itself: near = 6 means five others and is marked, near =
        // 5 stays.
        marked[size_t(i)] = near - 1 > 4;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i)
        if (!marked[size_t(i)]) list->items[kept++] = list->items[i];
    list->count = kept;
}

// Keeps the 100 minutiae that stand most alone, judged by the distance to the fifth nearest other.
// A longer list comes out with the largest distance first; one of 100 or fewer keeps its order.
void fpx_top_filter(fpx_minutia_list *list) {
    const int32_t limit = 100;
    if (list->count <= limit) return;
    const int32_t n = list->count;
    const fpx_point_grid grid(positions_of(list), 20);
    std::vector<int32_t> key(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) key[size_t(i)] = sixth_nearest_sq(list, grid, i);
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        if (key[size_t(a)] != key[size_t(b)]) return key[size_t(a)] > key[size_t(b)];
        return a < b;
    });
    // Copied out first, because writing the chosen entries in place could overwrite ones still to
    // be read.
    std::vector<fpx_minutia> kept(static_cast<size_t>(limit));
    for (int32_t i = 0; i < limit; ++i) kept[size_t(i)] = list->items[order[size_t(i)]];
    for (int32_t i = 0; i < limit; ++i) list->items[i] = kept[size_t(i)];
    list->count = limit;
}
