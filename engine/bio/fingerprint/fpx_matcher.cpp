/*
 * Compares two fingerprint templates by growing trees of paired minutiae and scoring each tree.
 * Creating a matcher enters the edges between probe minutiae into a hash, under each key their
 * tolerance reaches, so a candidate edge later needs one lookup. A match collects root pairs
 * through that hash, then grows a pairing from each root along neighbour edges, shortest first,
 * and keeps the best score. Pair records circulate between pool, queue and tree, and the tree is
 * cleared before the next root. The matcher only points to the probe, which must outlive it.
 */
#include "bio/fingerprint/fpx_matcher.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "bio/fingerprint/fpx_geometry.h"

namespace {

// Ten degrees in radians, serving both as the width of an angle bin and as the angle tolerance.
constexpr float kAngleStep = 0.17453292f;
constexpr int32_t kLengthTolerance = 13;
// Thirty-six steps of kAngleStep end at about 6.2831851, slightly short of the float full turn, so
// an angle just under the full turn can land in bin 36.
constexpr int32_t kAngleBins = 37;
constexpr int32_t kLongEdge = 58;
constexpr int32_t kMaxRoots = 70;
constexpr int32_t kMaxLookups = 1633;

// The one-byte indices hold values up to 255, so the probe limit tested in fpx_matcher_create must
// not exceed 256 minutiae.
struct fpx_indexed_edge {
    fpx_edge edge;
    uint8_t reference;
    uint8_t neighbour;
};

// The edges entered under one key. The hash owns the bucket as well as its items.
struct fpx_edge_bucket {
    fpx_indexed_edge *items;
    int32_t count;
    int32_t capacity;
};

uint32_t HomeIndex(int32_t key, int32_t capacity)
{
    // The mask replaces a modulo only because the capacity is a power of two: it starts at 16 and
    // is only ever doubled.
    return (static_cast<uint32_t>(key) * 2654435761u) & static_cast<uint32_t>(capacity - 1);
}

// Truncation is right only for non-negative angles: 0.5 gives bin 2.
int32_t AngleBin(float a) { return static_cast<int32_t>(a / kAngleStep); }

int32_t EdgeKey(int32_t length_bin, int32_t r_bin, int32_t n_bin)
{
    // The length bin sits in the low bits, the neighbour bin starts at bit 16 and the reference
    // bin at bit 24: bins 4, 2 and 3 (length, reference, neighbour) give 0x02030004.
    return static_cast<int32_t>(static_cast<uint32_t>(length_bin) + (static_cast<uint32_t>(r_bin) << 24) +
                                (static_cast<uint32_t>(n_bin) << 16));
}

// Uses the exact bins without any tolerance. InsertCoverage has already spread the probe edges
// over the surrounding cells, so widening here as well would only add lookups.
int32_t KeyOf(const fpx_edge &e)
{
    return EdgeKey(e.length / kLengthTolerance, AngleBin(e.reference_angle), AngleBin(e.neighbour_angle));
}

bool AngleClose(float probe, float candidate)
{
    float d = fpx_anglef_difference(probe, candidate);
    // The difference is directed, so a candidate slightly ahead of the probe shows up close to a
    // full turn: 0.1 against 0.2 gives about 6.18, which the second test accepts.
    return d <= kAngleStep || d >= FPX_PI2F - kAngleStep;
}

bool AnglesMatch(const fpx_edge &probe, const fpx_edge &candidate)
{
    return AngleClose(probe.reference_angle, candidate.reference_angle) &&
           AngleClose(probe.neighbour_angle, candidate.neighbour_angle);
}

// Sharing a key isn't enough, as the cells are coarser than the tolerance: an edge of length 40 is
// also stored in bin 4, which reaches up to 64, while only lengths up to 53 match.
bool EdgesMatch(const fpx_edge &probe, const fpx_edge &candidate)
{
    int32_t d = int32_t(probe.length) - candidate.length;
    return d >= -kLengthTolerance && d <= kLengthTolerance && AnglesMatch(probe, candidate);
}

} // namespace

// Open addressing with linear probing. A slot is empty when its bucket is null; the key can't
// tell, since 0 is a valid key. used counts filled slots and never passes half the capacity.
struct fpx_edge_hash {
    int32_t *keys;
    fpx_edge_bucket **buckets;
    int32_t capacity;
    int32_t used;
};

namespace {

void HashFree(fpx_edge_hash *h)
{
    if (h == nullptr)
        return;
    // HashCreate calls this for a table with one array missing, so the bucket array may be null
    // here.
    if (h->buckets != nullptr)
        for (int32_t i = 0; i < h->capacity; ++i)
            if (h->buckets[i] != nullptr) {
                std::free(h->buckets[i]->items);
                std::free(h->buckets[i]);
            }
    std::free(h->buckets);
    std::free(h->keys);
    std::free(h);
}

fpx_edge_hash *HashCreate(int32_t capacity)
{
    fpx_edge_hash *h = static_cast<fpx_edge_hash *>(std::calloc(1, sizeof(fpx_edge_hash)));
    if (h == nullptr)
        return nullptr;
    h->capacity = capacity;
    h->keys = static_cast<int32_t *>(std::calloc(static_cast<size_t>(capacity), sizeof(int32_t)));
    h->buckets = static_cast<fpx_edge_bucket **>(std::calloc(static_cast<size_t>(capacity), sizeof(fpx_edge_bucket *)));
    if (h->keys == nullptr || h->buckets == nullptr) {
        HashFree(h);
        return nullptr;
    }
    return h;
}

const fpx_edge_bucket *HashLookup(const fpx_edge_hash *h, int32_t key)
{
    // Has no step limit: the walk ends because at least half of the slots are empty. Entries are
    // never removed one by one, so an empty slot proves that the key is absent.
    for (uint32_t i = HomeIndex(key, h->capacity);; i = (i + 1) & static_cast<uint32_t>(h->capacity - 1)) {
        if (h->buckets[i] == nullptr)
            return nullptr;
        if (h->keys[i] == key)
            return h->buckets[i];
    }
}

// The slot of key, or the first empty slot on its walk.
uint32_t HashSlot(const fpx_edge_hash *h, int32_t key)
{
    uint32_t i = HomeIndex(key, h->capacity);
    while (h->buckets[i] != nullptr && h->keys[i] != key)
        i = (i + 1) & static_cast<uint32_t>(h->capacity - 1);
    return i;
}

bool HashGrow(fpx_edge_hash *h)
{
    int32_t old_capacity = h->capacity;
    int32_t *old_keys = h->keys;
    fpx_edge_bucket **old_buckets = h->buckets;
    int32_t *keys = static_cast<int32_t *>(std::calloc(static_cast<size_t>(old_capacity) * 2, sizeof(int32_t)));
    fpx_edge_bucket **buckets =
        static_cast<fpx_edge_bucket **>(std::calloc(static_cast<size_t>(old_capacity) * 2, sizeof(fpx_edge_bucket *)));
    // On failure the old arrays are still in place, and the caller can go on to free the table
    // normally.
    if (keys == nullptr || buckets == nullptr) {
        std::free(keys);
        std::free(buckets);
        return false;
    }
    // The new arrays must be installed before the loop, because HashSlot walks whatever h holds.
    h->keys = keys;
    h->buckets = buckets;
    h->capacity = old_capacity * 2;
    for (int32_t i = 0; i < old_capacity; ++i)
        if (old_buckets[i] != nullptr) {
            uint32_t s = HashSlot(h, old_keys[i]);
            h->keys[s] = old_keys[i];
            // Only the pointer moves, so the bucket and its edges stay where they are.
            h->buckets[s] = old_buckets[i];
        }
    std::free(old_keys);
    std::free(old_buckets);
    return true;
}

bool HashInsert(fpx_edge_hash *h, int32_t key, const fpx_indexed_edge &entry)
{
    // Growing has to come before the slot is chosen, since it changes the positions of the keys.
    if (2 * h->used >= h->capacity && !HashGrow(h))
        return false;
    uint32_t s = HashSlot(h, key);
    fpx_edge_bucket *b = h->buckets[s];
    if (b == nullptr) {
        b = static_cast<fpx_edge_bucket *>(std::calloc(1, sizeof(fpx_edge_bucket)));
        if (b == nullptr)
            return false;
        b->capacity = 4;
        b->items = static_cast<fpx_indexed_edge *>(std::calloc(4, sizeof(fpx_indexed_edge)));
        if (b->items == nullptr) {
            std::free(b);
            return false;
        }
        // The slot is filled only after both allocations have succeeded, so a failure never leaves
        // a bucket without items in the table.
        h->keys[s] = key;
        h->buckets[s] = b;
        ++h->used;
    }
    if (b->count == b->capacity) {
        // Kept in a separate variable: when realloc fails, the old items are still allocated and
        // HashFree must be able to find them.
        void *grown = std::realloc(b->items, sizeof(fpx_indexed_edge) * static_cast<size_t>(b->capacity) * 2);
        if (grown == nullptr)
            return false;
        b->items = static_cast<fpx_indexed_edge *>(grown);
        b->capacity *= 2;
    }
    b->items[b->count++] = entry;
    return true;
}

// Enters the edge under every key whose cell its tolerance reaches.
bool InsertCoverage(fpx_edge_hash *h, const fpx_indexed_edge &entry)
{
    const fpx_edge &e = entry.edge;
    // Length 40 covers 27 to 53 and so bins 2 to 4. For lengths 1 to 12 the negative numerator
    // truncates to bin 0.
    int32_t first_len = (e.length - kLengthTolerance) / kLengthTolerance;
    int32_t last_len = (e.length + kLengthTolerance) / kLengthTolerance;
    // One step to either side, wrapping at zero: an angle of 0.1 starts at bin 35 and ends before
    // bin 2, covering 35, 36, 0 and 1. Away from the wrap it is normally three bins.
    int32_t first_r = AngleBin(fpx_anglef_difference(e.reference_angle, kAngleStep));
    int32_t end_r = (AngleBin(fpx_anglef_add(e.reference_angle, kAngleStep)) + 1) % kAngleBins;
    int32_t first_n = AngleBin(fpx_anglef_difference(e.neighbour_angle, kAngleStep));
    int32_t end_n = (AngleBin(fpx_anglef_add(e.neighbour_angle, kAngleStep)) + 1) % kAngleBins;
    // The angle loops stop on equality, because a range across zero starts at a higher bin than it
    // ends. Three bins in each dimension mean 27 entries for a typical edge.
    for (int32_t l = first_len; l <= last_len; ++l)
        for (int32_t r = first_r; r != end_r; r = (r + 1) % kAngleBins)
            for (int32_t n = first_n; n != end_n; n = (n + 1) % kAngleBins)
                if (!HashInsert(h, EdgeKey(l, r, n), entry))
                    return false;
    return true;
}

// Links a probe minutia to a candidate minutia. The two ref fields name the pair it was reached
// from, and distance is the candidate edge length that orders the queue. Roots leave all three at
// zero.
struct fpx_minutia_pair {
    int32_t probe;
    int32_t candidate;
    int32_t probe_ref;
    int32_t candidate_ref;
    int32_t distance;
    int32_t supporting_edges;
};

// Pair records for reuse within one match.
class PairPool {
public:
    // Deletes only the records that were handed back, so each one taken must be returned before
    // the pool goes.
    ~PairPool()
    {
        for (fpx_minutia_pair *p : free_)
            delete p;
    }
    fpx_minutia_pair *Take()
    {
        if (free_.empty())
            return new fpx_minutia_pair{};
        fpx_minutia_pair *p = free_.back();
        free_.pop_back();
        return p;
    }
    // Cleared on return, so Take hands out zeroed records either way. EnumerateRoots relies on
    // this, as it sets only the two minutia indices.
    void Give(fpx_minutia_pair *p)
    {
        *p = fpx_minutia_pair{};
        free_.push_back(p);
    }

private:
    std::vector<fpx_minutia_pair *> free_;
};

// Min-heap by distance; only a strictly smaller pair moves past another.
class PairQueue {
public:
    bool Empty() const { return heap_.empty(); }
    fpx_minutia_pair *Top() const { return heap_.front(); }
    void Push(fpx_minutia_pair *p)
    {
        heap_.push_back(p);
        size_t i = heap_.size() - 1;
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            // The handling of ties decides which of two conflicting pairs at equal distance is
            // accepted, so changing it can change scores.
            if (!(heap_[i]->distance < heap_[parent]->distance))
                break;
            std::swap(heap_[i], heap_[parent]);
            i = parent;
        }
    }
    fpx_minutia_pair *Pop()
    {
        fpx_minutia_pair *top = heap_.front();
        // The last element takes the top place and sinks. With a single element the heap is now
        // empty, both child tests fail and the loop ends at once. The queue must not be empty on
        // entry.
        heap_.front() = heap_.back();
        heap_.pop_back();
        size_t i = 0;
        for (;;) {
            size_t left = 2 * i + 1, right = left + 1, best = i;
            if (left < heap_.size() && heap_[left]->distance < heap_[best]->distance)
                best = left;
            if (right < heap_.size() && heap_[right]->distance < heap_[best]->distance)
                best = right;
            if (best == i)
                break;
            std::swap(heap_[i], heap_[best]);
            i = best;
        }
        return top;
    }

private:
    std::vector<fpx_minutia_pair *> heap_;
};

// Three views of the same records: tree holds them in order of acceptance, root first, and the
// other two find them by minutia. A minutia is in at most one accepted pair.
struct Pairing {
    std::vector<fpx_minutia_pair *> tree;
    std::vector<fpx_minutia_pair *> by_probe;
    std::vector<fpx_minutia_pair *> by_candidate;
};

struct MatchRun {
    const fpx_template *probe;
    const fpx_template *candidate;
    PairPool pool;
    PairQueue queue;
    Pairing pairing;

    void Support(fpx_minutia_pair *pair)
    {
        fpx_minutia_pair *known = pairing.by_probe[pair->probe];
        // An edge leading to a pair that is already accepted confirms it, and both ends of the
        // edge get credit. If the minutia is paired with a different partner, the proposal is a
        // conflict and is dropped without credit.
        if (known != nullptr && known->candidate == pair->candidate) {
            ++known->supporting_edges;
            ++pairing.by_probe[pair->probe_ref]->supporting_edges;
        }
        pool.Give(pair);
    }

    void Add(fpx_minutia_pair *pair)
    {
        // Both minutiae must still be free: the assignments below would overwrite an earlier pair
        // that remains in the tree.
        pairing.tree.push_back(pair);
        pairing.by_probe[pair->probe] = pair;
        pairing.by_candidate[pair->candidate] = pair;
    }

    void CollectEdges()
    {
        // Only the pair accepted last is expanded; the edges of earlier ones have already been
        // collected.
        const fpx_minutia_pair *ref = pairing.tree.back();
        const fpx_neighbour_edge *ps = probe->edges[ref->probe];
        const int32_t pn = probe->edge_counts[ref->probe];
        const fpx_neighbour_edge *cs = candidate->edges[ref->candidate];
        const int32_t cn = candidate->edge_counts[ref->candidate];
        int32_t start = 0, end = 0;
        for (int32_t ci = 0; ci < cn; ++ci) {
            const fpx_neighbour_edge &e = cs[ci];
            // Slides a window over the probe edges, which works only if both lists are sorted by
            // rising length. A candidate edge of length 50 sees probe edges from 37 to 63, and
            // neither bound ever moves back.
            while (start < pn && ps[start].edge.length < e.edge.length - kLengthTolerance)
                ++start;
            // When start has jumped over the whole previous window, end has to catch up, or it
            // would count from edges already ruled out.
            if (end < start)
                end = start;
            while (end < pn && ps[end].edge.length <= e.edge.length + kLengthTolerance)
                ++end;
            for (int32_t k = start; k < end; ++k) {
                const fpx_neighbour_edge &p = ps[k];
                // The window has settled the lengths, so only the angles are left to test.
                if (!AnglesMatch(p.edge, e.edge))
                    continue;
                fpx_minutia_pair *pair = pool.Take();
                pair->probe = p.neighbour;
                pair->candidate = e.neighbour;
                pair->distance = e.edge.length;
                pair->probe_ref = ref->probe;
                pair->candidate_ref = ref->candidate;
                // One taken minutia is enough to rule out a new pair; Support then tells
                // confirmation from conflict.
                if (pairing.by_candidate[pair->candidate] != nullptr || pairing.by_probe[pair->probe] != nullptr)
                    Support(pair);
                else
                    queue.Push(pair);
            }
        }
    }

    void SkipPaired()
    {
        // A queued pair can go stale when one of its minutiae is accepted through another edge.
        // Clearing those from the top guarantees that the next Pop in TryRoot yields a pair Add
        // may accept.
        while (!queue.Empty() && (pairing.by_probe[queue.Top()->probe] != nullptr ||
                                  pairing.by_candidate[queue.Top()->candidate] != nullptr))
            Support(queue.Pop());
    }

    void TryRoot(fpx_minutia_pair *root)
    {
        // The queue is empty at this point and again when the loop ends, so no record is left
        // behind in it when Clear runs.
        queue.Push(root);
        do {
            Add(queue.Pop());
            CollectEdges();
            SkipPaired();
        } while (!queue.Empty());
    }

    void Clear()
    {
        for (size_t i = 0; i < pairing.tree.size(); ++i) {
            fpx_minutia_pair *p = pairing.tree[i];
            // Resets just the entries the tree touched, which is cheaper than wiping both arrays
            // for every root.
            pairing.by_probe[p->probe] = nullptr;
            pairing.by_candidate[p->candidate] = nullptr;
            // The root is still held in the roots list of fpx_match, which returns it to the pool
            // later. Giving it back here would return it twice.
            if (i == 0)
                p->supporting_edges = 0;
            else
                pool.Give(p);
        }
        pairing.tree.clear();
    }

    double Score() const
    {
        const int32_t count = static_cast<int32_t>(pairing.tree.size());
        double minutia_score = 0.032 * count;
        // The mean share of paired minutiae: 20 pairs out of 40 and 50 give 0.5 * (0.5 + 0.4) =
        // 0.45. fpx_match turns away empty templates, so neither count is zero.
        double fraction = 0.5 * (double(count) / probe->count + double(count) / candidate->count);
        double fraction_score = 8.98 * fraction;
        int32_t supporting_sum = 0, supported = 0, type_hits = 0;
        for (const fpx_minutia_pair *p : pairing.tree) {
            supporting_sum += p->supporting_edges;
            if (p->supporting_edges >= 1)
                ++supported;
            if (probe->minutiae[p->probe].type == candidate->minutiae[p->candidate].type)
                ++type_hits;
        }
        // Each pair counts once for itself, plus the credits handed out by Support, which gives
        // two per confirming edge.
        double edge_score = 0.265 * (count + supporting_sum);
        double supported_score = 0.193 * supported;
        double type_score = 0.629 * type_hits;

        const int32_t kInnerDistance = 9;
        const float kInnerAngle = 0.047123887f;
        int32_t distance_error = 0;
        float angle_error = 0.0f;
        // Starts at 1 because the root was not reached over an edge and has none to compare.
        for (size_t i = 1; i < pairing.tree.size(); ++i) {
            const fpx_minutia_pair *p = pairing.tree[i];
            fpx_edge pe = fpx_edge_shape(probe->minutiae[p->probe_ref], probe->minutiae[p->probe]);
            fpx_edge ce = fpx_edge_shape(candidate->minutiae[p->candidate_ref], candidate->minutiae[p->candidate]);
            // Errors below 9 count as 9, so tiny differences bring no advantage. Two steps with
            // errors 5 and 12 add up to 21 of a possible 26, and the distance score is 9.9 * 5 /
            // 26, about 1.9.
            distance_error += fpx_max32(kInnerDistance, std::abs(int32_t(pe.length) - ce.length));
            float ra = fpx_anglef_distance(pe.reference_angle, ce.reference_angle);
            float na = fpx_anglef_distance(pe.neighbour_angle, ce.neighbour_angle);
            angle_error += ra > kInnerAngle ? ra : kInnerAngle;
            angle_error += na > kInnerAngle ? na : kInnerAngle;
        }
        // A root alone has no steps; both potentials are then zero, and the tests below give 0 in
        // place of a division by zero.
        const int32_t steps = count - 1 > 0 ? count - 1 : 0;
        int32_t distance_potential = kLengthTolerance * steps;
        double distance_score =
            distance_potential < 1 ? 0.0 : 9.9 * (double(distance_potential - distance_error) / distance_potential);
        // Doubled because each step adds two angle errors, one at either end of the edge.
        float angle_potential = kAngleStep * static_cast<float>(steps) * 2.0f;
        float angle_accuracy = angle_potential - angle_error;
        double angle_score = angle_potential > 0 ? 2.79 * (angle_accuracy / angle_potential) : 0.0;
        double total = minutia_score;
        // Floating-point sums depend on their order, so rearranging these additions may change the
        // last digits of the score.
        total += fraction_score;
        total += supported_score;
        total += edge_score;
        total += type_score;
        total += distance_score;
        total += angle_score;
        return fpx_shape_score(total);
    }
};

// The root pairs: candidate edges, long ones first, looked up in the probe
// hash, at most kMaxRoots tries and kMaxLookups lookups.
void EnumerateRoots(const fpx_edge_hash *hash, const fpx_template *candidate, PairPool *pool,
                    std::vector<fpx_minutia_pair *> *roots)
{
    // With a single candidate minutia the period loop never runs, no root is found and the match
    // scores 0.
    const int32_t m = candidate->count;
    int32_t lookups = 0, tried = 0;
    std::unordered_set<int32_t> taken;
    // Within a round each ordered pair of minutiae comes up once, but scattered: with m = 5 and
    // period 1, c runs 0, 2, 4 and then 1, 3. The early returns thus don't confine the search to
    // edges around the first few minutiae.
    for (int round = 0; round < 2; ++round)
        for (int32_t period = 1; period < m; ++period)
            for (int32_t phase = 0; phase <= period; ++phase)
                for (int32_t c = phase; c < m; c += period + 1) {
                    int32_t nb = (c + period) % m;
                    fpx_edge e = fpx_edge_shape(candidate->minutiae[c], candidate->minutiae[nb]);
                    // The first round takes edges of at least kLongEdge and the second the rest.
                    // Edges skipped here don't use up a lookup.
                    if ((round == 0) != (e.length >= kLongEdge))
                        continue;
                    if (const fpx_edge_bucket *b = HashLookup(hash, KeyOf(e))) {
                        for (int32_t k = 0; k < b->count; ++k) {
                            const fpx_indexed_edge &entry = b->items[k];
                            if (!EdgesMatch(entry.edge, e))
                                continue;
                            // The probe index goes into the upper half and the candidate index
                            // into the lower, so (3,7) becomes 196615. Several edges can suggest
                            // the same root, which is stored only once.
                            if (taken.insert(static_cast<int32_t>((uint32_t(entry.reference) << 16) | uint32_t(c))).second) {
                                fpx_minutia_pair *pair = pool->Take();
                                pair->probe = entry.reference;
                                pair->candidate = c;
                                roots->push_back(pair);
                            }
                            // Repeated roots count as tries as well, whereas entries that fail
                            // EdgesMatch don't.
                            if (++tried >= kMaxRoots)
                                return;
                        }
                    }
                    if (++lookups >= kMaxLookups)
                        return;
                }
}

} // namespace

fpx_matcher *fpx_matcher_create(const fpx_template *probe)
{
    if (probe == nullptr || probe->count > FPX_MAX_PROBE_MINUTIAE)
        return nullptr;
    // Widened to 64 bits so that the product in the loop condition can't overflow.
    const int64_t n = probe->count;
    int32_t capacity = 16;
    // For 50 minutiae the bound is 40000 and the capacity becomes 65536. This is a starting size
    // only; HashInsert still doubles the table when it gets half full.
    while (capacity < 2 * 8 * n * n)
        capacity *= 2;
    fpx_edge_hash *hash = HashCreate(capacity);
    if (hash == nullptr)
        return nullptr;
    // Both directions of each edge are entered, so a candidate edge can be found from either of
    // its ends.
    for (int32_t i = 0; i < probe->count; ++i)
        for (int32_t j = 0; j < probe->count; ++j) {
            if (i == j)
                continue;
            fpx_indexed_edge entry{fpx_edge_shape(probe->minutiae[i], probe->minutiae[j]), static_cast<uint8_t>(i),
                                   static_cast<uint8_t>(j)};
            if (!InsertCoverage(hash, entry)) {
                HashFree(hash);
                return nullptr;
            }
        }
    fpx_matcher *matcher = static_cast<fpx_matcher *>(std::calloc(1, sizeof(fpx_matcher)));
    if (matcher == nullptr) {
        HashFree(hash);
        return nullptr;
    }
    matcher->probe = probe;
    matcher->hash = hash;
    return matcher;
}

void fpx_matcher_free(fpx_matcher *matcher)
{
    if (matcher == nullptr)
        return;
    // The probe was only borrowed and stays with the caller.
    HashFree(matcher->hash);
    std::free(matcher);
}

double fpx_match(fpx_matcher *matcher, const fpx_template *candidate)
{
    if (matcher == nullptr || candidate == nullptr || matcher->probe->count < 1 || candidate->count < 1)
        return 0.0;
    MatchRun run;
    // Everything that changes during a match lives in run; the matcher and its hash are only read.
    run.probe = matcher->probe;
    run.candidate = candidate;
    run.pairing.by_probe.assign(static_cast<size_t>(run.probe->count), nullptr);
    run.pairing.by_candidate.assign(static_cast<size_t>(candidate->count), nullptr);
    std::vector<fpx_minutia_pair *> roots;
    // The roots come from the pool of this run and have to go back to the same one.
    EnumerateRoots(matcher->hash, candidate, &run.pool, &roots);
    double best = 0.0;
    int32_t best_index = -1;
    for (size_t i = 0; i < roots.size(); ++i) {
        run.TryRoot(roots[i]);
        double score = run.Score();
        // The index test lets the first root set the result whatever its score; after that only a
        // strictly better one replaces it.
        if (best_index < 0 || score > best) {
            best = score;
            best_index = static_cast<int32_t>(i);
        }
        run.Clear();
    }
    // Clear leaves the roots out, so they are returned here; the destructor of the pool would
    // otherwise not delete them.
    for (fpx_minutia_pair *root : roots)
        run.pool.Give(root);
    return best;
}

double fpx_shape_score(double x)
{
    struct Segment {
        double from, to, start, span;
    };
    // Each row starts at the score where the one before it ends, 0 + 3 = 3 and then 3 + 7 = 10, so
    // the curve has no jumps. Keep that when changing a row. A total of 20 falls into the fourth
    // row and gives 20 + 1.78 / 4.17 * 10, about 24.3.
    static const Segment kSegments[] = {
        {8.48, 11.12, 0, 3},    {11.12, 14.15, 3, 7},   {14.15, 18.22, 10, 10},
        {18.22, 22.39, 20, 10}, {22.39, 27.24, 30, 10}, {27.24, 32.01, 40, 10},
    };
    if (x < 8.48)
        return 0.0;
    // Tests upper bounds only, so the rows must stay in rising order.
    for (const Segment &s : kSegments)
        if (x < s.to)
            return s.start + (x - s.from) / (s.to - s.from) * s.span;
    // Continues from 50 in a straight line without a ceiling: a total of 45.8 gives 80, and larger
    // totals go beyond that.
    return 50 + (x - 32.01) / 13.79 * 30;
}
