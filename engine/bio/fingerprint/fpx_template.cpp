/*
 * Turns a list of minutiae into a template that does not depend on the order of the input. The
 * build narrows the coordinates, sorts the minutiae by a key made from their position, and then
 * links each one to its nearest neighbours by index into that sorted array, so the sort must come
 * first. Edge lengths and angles come from two lookup tables shared by the whole process, which
 * are filled on first use and only read afterwards.
 */
#include "bio/fingerprint/fpx_template.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bio/fingerprint/fpx_geometry.h"

namespace {

constexpr int kTableSide = 256;
int32_t g_distance_table[kTableSide * kTableSide];
float g_angle_table[kTableSide * kTableSide];
std::once_flag g_tables_once;

void BuildTables()
{
    for (int y = 0; y < kTableSide; ++y)
        for (int x = 0; x < kTableSide; ++x) {
            g_distance_table[y * kTableSide + x] = static_cast<int32_t>(std::floor(std::sqrt(double(x * x + y * y)) + 0.5));
            // The origin has no direction and is given 0, so two minutiae at the same position
            // still yield an edge.
            g_angle_table[y * kTableSide + x] =
                x == 0 && y == 0 ? 0.0f : static_cast<float>(fpx_angle_atan(fpx_int_point{x, y}));
        }
}

// Scatters positions instead of sorting them left to right. The arithmetic is unsigned so that it
// wraps: (0,1) gives 1610612741, while (0,2) wraps to -1073741814 and sorts before it.
int32_t CanonicalKey(int16_t x, int16_t y)
{
    uint32_t k = (static_cast<uint32_t>(static_cast<int32_t>(x)) * 1610612741u + static_cast<uint32_t>(static_cast<int32_t>(y))) *
                 1610612741u;
    return static_cast<int32_t>(k);
}

struct Keyed {
    int32_t key;
    fpx_template_minutia m;
};

// Compares every field after the key, so two entries tie only when they are equal and the input
// order cannot show through.
bool CanonicalLess(const Keyed &a, const Keyed &b)
{
    if (a.key != b.key)
        return a.key < b.key;
    if (a.m.x != b.m.x)
        return a.m.x < b.m.x;
    if (a.m.y != b.m.y)
        return a.m.y < b.m.y;
    if (a.m.direction != b.m.direction)
        return a.m.direction < b.m.direction;
    return a.m.type < b.m.type;
}

int32_t SquaredDistance(const fpx_template_minutia &a, const fpx_template_minutia &b)
{
    int32_t dx = int32_t(a.x) - b.x, dy = int32_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

} // namespace

void fpx_edge_tables_init() { std::call_once(g_tables_once, BuildTables); }

fpx_edge fpx_edge_shape(const fpx_template_minutia &reference, const fpx_template_minutia &neighbour)
{
    fpx_edge_tables_init();
    int32_t dx = int32_t(neighbour.x) - reference.x;
    int32_t dy = int32_t(neighbour.y) - reference.y;
    float quadrant = 0.0f;
    // Turns the vector into the first quadrant, which is all the tables cover, and adds the turn
    // back as an angle. For (3,-4) the half turn gives (-3,4), then the quarter turn gives (4,3)
    // with three quarter turns to add; the length stays 5.
    if (dy < 0) {
        dx = -dx;
        dy = -dy;
        quadrant = FPX_PIF;
    }
    int32_t tx, ty;
    if (dx < 0) {
        tx = dy;
        ty = -dx;
        quadrant += 1.5707964f;
    } else {
        tx = dx;
        ty = dy;
    }
    // Halves both sides until they fit the table, then scales the length back up. For (300,400)
    // the shift is 1, so (150,200) gives 250 and the length is 500. Zero is handled apart because
    // __builtin_clz is undefined for it.
    uint32_t high = static_cast<uint32_t>(tx | ty) >> 8;
    int shift = high == 0 ? 0 : 32 - __builtin_clz(high);
    int32_t index = (ty >> shift) * kTableSide + (tx >> shift);
    fpx_edge e;
    e.length = static_cast<int16_t>(static_cast<uint32_t>(g_distance_table[index]) << shift);
    float edge_angle = g_angle_table[index] + quadrant;
    e.reference_angle = fpx_anglef_difference(reference.direction, edge_angle);
    e.neighbour_angle = fpx_anglef_difference(neighbour.direction, fpx_anglef_opposite(edge_angle));
    return e;
}

fpx_template *fpx_template_build(const fpx_features *input)
{
    fpx_template *t = static_cast<fpx_template *>(std::calloc(1, sizeof(fpx_template)));
    if (t == nullptr)
        return nullptr;
    t->width = static_cast<int16_t>(input->width);
    t->height = static_cast<int16_t>(input->height);
    const int32_t n = input->minutiae != nullptr ? input->minutiae->count : 0;
    // At least one entry, since calloc may return null for a size of zero and that would look like
    // a failure.
    const size_t room = n > 0 ? static_cast<size_t>(n) : 1;
    t->minutiae = static_cast<fpx_template_minutia *>(std::calloc(room, sizeof(fpx_template_minutia)));
    t->edges = static_cast<fpx_neighbour_edge **>(std::calloc(room, sizeof(fpx_neighbour_edge *)));
    t->edge_counts = static_cast<int32_t *>(std::calloc(room, sizeof(int32_t)));
    if (t->minutiae == nullptr || t->edges == nullptr || t->edge_counts == nullptr) {
        fpx_template_free(t);
        return nullptr;
    }
    t->count = n;

    std::vector<Keyed> keyed(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const fpx_minutia &m = input->minutiae->items[i];
        fpx_template_minutia tm{static_cast<int16_t>(m.x), static_cast<int16_t>(m.y), m.direction, m.type};
        keyed[i] = Keyed{CanonicalKey(tm.x, tm.y), tm};
    }
    std::sort(keyed.begin(), keyed.end(), CanonicalLess);
    for (int32_t i = 0; i < n; ++i)
        t->minutiae[i] = keyed[i].m;

    std::vector<int32_t> distances;
    std::vector<fpx_neighbour_edge> star;
    for (int32_t r = 0; r < n; ++r) {
        // With 10 minutiae or fewer there are at most 9 neighbours and all qualify. Otherwise the
        // sorted distances start with the minutia's own 0, so index 9 is the ninth nearest other
        // one.
        int32_t bound = INT32_MAX;
        if (n > 10) {
            distances.clear();
            for (int32_t k = 0; k < n; ++k)
                distances.push_back(SquaredDistance(t->minutiae[r], t->minutiae[k]));
            std::sort(distances.begin(), distances.end());
            bound = distances[9];
        }
        star.clear();
        for (int32_t k = 0; k < n; ++k)
            if (k != r && SquaredDistance(t->minutiae[r], t->minutiae[k]) <= bound)
                star.push_back(
                    fpx_neighbour_edge{fpx_edge_shape(t->minutiae[r], t->minutiae[k]), static_cast<int16_t>(k)});
        // Ties at the bound can let in more than nine, so the order by length and then index
        // decides which ones the cut keeps.
        std::sort(star.begin(), star.end(), [](const fpx_neighbour_edge &a, const fpx_neighbour_edge &b) {
            return a.edge.length != b.edge.length ? a.edge.length < b.edge.length : a.neighbour < b.neighbour;
        });
        int32_t kept = std::min<int32_t>(FPX_MAX_STAR, static_cast<int32_t>(star.size()));
        t->edges[r] = static_cast<fpx_neighbour_edge *>(
            std::calloc(kept > 0 ? static_cast<size_t>(kept) : 1, sizeof(fpx_neighbour_edge)));
        // Stars not yet built are still null from calloc, so the partly built template can be
        // freed as it is.
        if (t->edges[r] == nullptr) {
            fpx_template_free(t);
            return nullptr;
        }
        std::copy(star.begin(), star.begin() + kept, t->edges[r]);
        t->edge_counts[r] = kept;
    }
    return t;
}

void fpx_template_free(fpx_template *tmpl)
{
    if (tmpl == nullptr)
        return;
    if (tmpl->edges != nullptr)
        for (int32_t i = 0; i < tmpl->count; ++i)
            std::free(tmpl->edges[i]);
    std::free(tmpl->edges);
    std::free(tmpl->edge_counts);
    std::free(tmpl->minutiae);
    std::free(tmpl);
}
