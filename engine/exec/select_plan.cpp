#include "exec/select_plan.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "core/instance.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/table_object.h"

namespace {

// Orders of up to kMostTriedTables tables are all costed; up to
// kMostPlannedTables the cheapest is built set by set (CheapestOrder); a
// longer FROM list runs as written.
constexpr size_t kMostTriedTables = 7;
constexpr size_t kMostPlannedTables = 12;

// The relative costs the plans are weighed by, in units of one record loaded
// and handed to the next level.
constexpr double kImageTest = 0.05;      // a record passed over on its image in a scan
constexpr double kMapEntry = 0.3;        // a record put into the keyed map
constexpr double kMapLookup = 0.2;       // a lookup in the keyed map
constexpr double kIndexSeek = 4.0;       // a seek of an index, from its root
constexpr double kSeekedRecord = 1.2;    // a record read alone, where the index names it
constexpr double kRowOut = 2.0;          // a row tested against the whole WHERE and made
// Another order than the written one costs the rows' sort back into the
// written order, and is taken only when it is clearly cheaper.
constexpr double kReorderedRow = 0.5;
constexpr double kClearlyCheaper = 0.75;

// The share of a table's records a test of its own keeps: a guess by the
// kind of comparison.
double Selectivity(const WhereConjunct &c)
{
    switch (c.last != nullptr ? c.last->kind : 0) {
    case EQ: return 0.05;
    case IN: return 0.1;
    case BETWEEN:
    case WITHIN: return 0.15;
    case LIKE: return 0.2;
    case LESSTHAN:
    case LESSTHANEQUAL:
    case GREATERTHAN:
    case GREATERTHANEQUAL: return 0.3;
    default: return 0.5;
    }
}

// The share a table's alternatives keep: each branch's share, added up.
double AlternativesSelectivity(const TableAlternatives &a)
{
    double share = 0;
    for (const std::vector<WhereConjunct> &branch : a.branches) {
        double kept = 1;
        for (const WhereConjunct &c : branch)
            kept *= Selectivity(c);
        share += kept;
    }
    return std::min(share, 1.0);
}

// The tables the conjunct's column nodes read.
std::vector<const TABLEOBJECT *> TablesOf(const WhereConjunct &c)
{
    std::vector<const TABLEOBJECT *> tables;
    for (const POSTFIXLINK *n = c.first; n != nullptr; n = n->next) {
        if (n->table != nullptr && std::find(tables.begin(), tables.end(), n->table) == tables.end())
            tables.push_back(n->table);
        if (n == c.last)
            break;
    }
    return tables;
}

bool IsColumnEquality(const WhereConjunct &c)
{
    const POSTFIXLINK *a = c.first;
    const POSTFIXLINK *b = a != nullptr ? a->next : nullptr;
    return b != nullptr && b->next == c.last && c.last->kind == EQ && a->table != nullptr && b->table != nullptr;
}

struct TableFacts {
    FROMLISTENTRY *entry = nullptr;
    double records = 0;   // in the table
    double kept = 0;      // after its own tests
    bool imageTests = false;
};

// An equality between the columns of two tables, as the estimates see it:
// each value of the smaller side meets about records/distinct of the other.
struct Pairing {
    size_t inner = 0;
    size_t outer = 0;
    double distinct = 1;
    JoinEquality equality;
    bool indexChecked = false;
    INDEXOBJECT *index = nullptr;
};

class Planner {
public:
    Planner(VELQUOR_OBJECT *obj, const std::vector<WhereConjunct> &conjuncts,
            const std::vector<TableAlternatives> &alternatives)
        : obj_(obj), conjuncts_(conjuncts), alternatives_(alternatives)
    {
    }

    bool Start(QUERYRESULT *query)
    {
        for (FROMLISTENTRY *e = query->FromList; e != nullptr; e = e->next) {
            if (e->table == nullptr || e->remote)
                return false;
            for (const TableFacts &t : tables_)
                if (t.entry->table == e->table)
                    return false;
            TableFacts facts;
            facts.entry = e;
            facts.records = std::max<double>(static_cast<double>(e->table->RecordCount()), 1);
            facts.kept = facts.records;
            tables_.push_back(facts);
        }
        // The written nesting: the last entry outermost.
        std::reverse(tables_.begin(), tables_.end());
        if (tables_.size() < 2 || tables_.size() > kMostPlannedTables)
            return false;
        for (const WhereConjunct &c : conjuncts_) {
            std::vector<const TABLEOBJECT *> read = TablesOf(c);
            if (c.safe && c.table != nullptr) {
                const size_t t = IndexOf(c.table);
                if (t == kNone)
                    continue;
                tables_[t].kept *= Selectivity(c);
                RecordImageTest test;
                if (MakeRecordImageTest(c, tables_[t].entry->table->RecordLength(), &test))
                    tables_[t].imageTests = true;
                continue;
            }
            // Equalities of two columns are weighed as pairings below.
            if (c.safe && read.size() > 1 && !IsColumnEquality(c))
                others_.push_back(read);
        }
        for (const TableAlternatives &a : alternatives_) {
            const size_t t = IndexOf(a.table);
            if (t == kNone)
                continue;
            tables_[t].kept *= AlternativesSelectivity(a);
            ImageAlternatives test;
            if (test.Make(a, tables_[t].entry->table->RecordLength()))
                tables_[t].imageTests = true;
        }
        for (TableFacts &t : tables_)
            t.kept = std::max(t.kept, 1.0);
        // The equalities that may pick an inner level's records.
        for (size_t inner = 0; inner < tables_.size(); ++inner) {
            for (size_t outer = 0; outer < tables_.size(); ++outer) {
                if (outer == inner)
                    continue;
                std::vector<JoinEquality> found =
                    FindJoinEqualities(conjuncts_, tables_[inner].entry, {tables_[outer].entry->table});
                if (found.empty())
                    continue;
                Pairing p;
                p.inner = inner;
                p.outer = outer;
                p.distinct = std::min(tables_[inner].records, tables_[outer].records);
                p.equality = found.front();
                // Of several equalities between two tables (a key of two
                // columns), one whose column has an index: most often the
                // one of many values.
                if (found.size() > 1)
                    for (const JoinEquality &equality : found)
                        if (INDEXOBJECT *index = JoinSeekIndex(obj_, tables_[inner].entry, equality.inner)) {
                            p.equality = equality;
                            p.indexChecked = true;
                            p.index = index;
                            break;
                        }
                pairings_.push_back(p);
            }
        }
        return true;
    }

    size_t Count() const { return tables_.size(); }

    // What table t costs as the next level once the tables placed stand
    // outside it and rows rows reach it; *out: the rows it hands on; level
    // (when not NULL): its access.
    double LevelCost(size_t t, const std::vector<bool> &placed, double rows, double *out, PlannedLevel *level)
    {
        const TableFacts &facts = tables_[t];
        PlannedLevel chosen;
        chosen.entry = facts.entry;
        // Plain scan: every record's image (or the record) for each row
        // that reaches the level.
        const double perRecord = facts.imageTests ? kImageTest : 1.0;
        double best = rows * (facts.records * perRecord + facts.kept);
        *out = rows * facts.kept;
        // The strongest equality with each outer table narrows the rows;
        // the strongest of all picks the records.
        Pairing *strongest = nullptr;
        for (size_t o = 0; o < tables_.size(); ++o) {
            if (!placed[o] || o == t)
                continue;
            Pairing *p = Strongest(t, o);
            if (p == nullptr)
                continue;
            *out /= p->distinct;
            if (strongest == nullptr || p->distinct > strongest->distinct)
                strongest = p;
        }
        if (strongest != nullptr) {
            const double candidates = facts.records / strongest->distinct;
            const double passing = facts.kept / strongest->distinct;
            const double keyed = facts.records * kMapEntry + rows * (kMapLookup + candidates * kImageTest + passing);
            if (keyed < best) {
                best = keyed;
                chosen.access = LevelAccess::Keyed;
                chosen.equality = strongest->equality;
            }
            // The seek only for a level that few rows reach: its cost
            // grows with them, and opening the indexes is not free.
            if (rows * kIndexSeek < best) {
                INDEXOBJECT *index = IndexFor(strongest);
                const double seek = rows * (kIndexSeek + candidates * kSeekedRecord);
                if (index != nullptr && seek < best) {
                    best = seek;
                    chosen.access = LevelAccess::Seek;
                    chosen.equality = strongest->equality;
                    chosen.index = index;
                }
            }
        }
        for (const std::vector<const TABLEOBJECT *> &read : others_)
            if (CompletedAt(read, t, placed))
                *out *= 0.5;
        if (level != nullptr)
            *level = chosen;
        return best;
    }

    // What the order (indexes into tables_, outermost first) costs, and the
    // access of each level.
    double Cost(const std::vector<size_t> &order, std::vector<PlannedLevel> *levels)
    {
        double rows = 1;
        double cost = 0;
        std::vector<bool> placed(tables_.size(), false);
        if (levels != nullptr)
            levels->clear();
        for (size_t t : order) {
            PlannedLevel level;
            double out = 0;
            cost += LevelCost(t, placed, rows, &out, levels != nullptr ? &level : nullptr);
            placed[t] = true;
            rows = out;
            if (levels != nullptr)
                levels->push_back(level);
        }
        return cost + rows * kRowOut;
    }

    // The cheapest order by the costs above, built table by table: the
    // rows that reach a level depend only on which tables stand outside it,
    // so the cheapest order of each set of tables extends to the cheapest
    // order of the sets one table larger. For lists too long to try every
    // order of.
    std::vector<size_t> CheapestOrder()
    {
        const size_t n = tables_.size();
        const size_t sets = size_t{1} << n;
        std::vector<double> cost(sets, -1);
        std::vector<double> rows(sets, 1);
        std::vector<size_t> last(sets, 0);
        cost[0] = 0;
        std::vector<bool> placed(n, false);
        for (size_t set = 0; set < sets; ++set) {
            if (cost[set] < 0)
                continue;
            for (size_t i = 0; i < n; ++i)
                placed[i] = (set >> i & 1) != 0;
            for (size_t t = 0; t < n; ++t) {
                if (placed[t])
                    continue;
                double out = 0;
                const double c = cost[set] + LevelCost(t, placed, rows[set], &out, nullptr);
                const size_t next = set | size_t{1} << t;
                if (cost[next] < 0 || c < cost[next]) {
                    cost[next] = c;
                    rows[next] = out;
                    last[next] = t;
                }
            }
        }
        std::vector<size_t> order;
        for (size_t set = sets - 1; set != 0; set &= ~(size_t{1} << last[set]))
            order.push_back(last[set]);
        std::reverse(order.begin(), order.end());
        return order;
    }

    double ReorderCost(double rows) const { return rows * kReorderedRow * static_cast<double>(tables_.size()); }

    // The rows the whole loop yields (for the cost of their sort).
    double RowsOut(const std::vector<size_t> &order)
    {
        double rows = 1;
        std::vector<bool> placed(tables_.size(), false);
        for (size_t t : order) {
            double out = rows * tables_[t].kept;
            for (size_t o = 0; o < tables_.size(); ++o)
                if (placed[o])
                    if (Pairing *p = Strongest(t, o))
                        out /= p->distinct;
            placed[t] = true;
            for (const std::vector<const TABLEOBJECT *> &read : others_)
                if (CompletedAt(read, t, placed))
                    out *= 0.5;
            rows = out;
        }
        return rows;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    size_t IndexOf(const TABLEOBJECT *table) const
    {
        for (size_t i = 0; i < tables_.size(); ++i)
            if (tables_[i].entry->table == table)
                return i;
        return kNone;
    }

    Pairing *Strongest(size_t inner, size_t outer)
    {
        for (Pairing &p : pairings_)
            if (p.inner == inner && p.outer == outer)
                return &p;
        return nullptr;
    }

    // Whether the conjunct reading these tables can first be tested once
    // table t is placed (whether or not placed says so already).
    bool CompletedAt(const std::vector<const TABLEOBJECT *> &read, size_t t, const std::vector<bool> &placed) const
    {
        bool hasT = false;
        for (const TABLEOBJECT *table : read) {
            const size_t i = IndexOf(table);
            if (i == kNone || (!placed[i] && i != t))
                return false;
            hasT = hasT || i == t;
        }
        return hasT;
    }

    INDEXOBJECT *IndexFor(Pairing *p)
    {
        if (!p->indexChecked) {
            p->indexChecked = true;
            p->index = JoinSeekIndex(obj_, tables_[p->inner].entry, p->equality.inner);
        }
        return p->index;
    }

    VELQUOR_OBJECT *obj_;
    const std::vector<WhereConjunct> &conjuncts_;
    const std::vector<TableAlternatives> &alternatives_;
    std::vector<TableFacts> tables_;  // the written nesting: outermost first
    std::vector<Pairing> pairings_;
    std::vector<std::vector<const TABLEOBJECT *>> others_;  // safe conjuncts of several tables
};

// The written order, each inner level keyed by its first equality with an
// outer level where there is one.
ScanOrder WrittenOrder(QUERYRESULT *query, const std::vector<WhereConjunct> &conjuncts, bool plainScans)
{
    ScanOrder order;
    std::vector<FROMLISTENTRY *> entries;
    for (FROMLISTENTRY *e = query->FromList; e != nullptr; e = e->next)
        entries.push_back(e);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        PlannedLevel level;
        level.entry = *it;
        if (!plainScans && (*it)->next != nullptr &&
            FindJoinEquality(conjuncts, *it, IsLaterEntryTable, &level.equality))
            level.access = LevelAccess::Keyed;
        order.levels.push_back(level);
    }
    return order;
}

}  // namespace

double EstimateKeptRecords(double count, const std::vector<WhereConjunct> &tests)
{
    for (const WhereConjunct &c : tests)
        count *= Selectivity(c);
    return count;
}

bool SeekBeatsMap(double outerRows, double innerRecords)
{
    return outerRows * kIndexSeek < innerRecords * kMapEntry;
}

ScanOrder PlanScanOrder(VELQUOR_OBJECT *obj, QUERYRESULT *query, const std::vector<WhereConjunct> &conjuncts,
                        const std::vector<TableAlternatives> &alternatives, bool plainScans)
{
    if (plainScans || StatementDebugMode(obj))
        return WrittenOrder(query, conjuncts, plainScans);
    Planner planner(obj, conjuncts, alternatives);
    if (!planner.Start(query))
        return WrittenOrder(query, conjuncts, false);
    std::vector<size_t> written(planner.Count());
    std::iota(written.begin(), written.end(), 0);
    ScanOrder plan;
    const double writtenCost = planner.Cost(written, &plan.levels);
    double bestCost = writtenCost;
    std::vector<size_t> best = written;
    auto consider = [&](const std::vector<size_t> &order) {
        const double cost = planner.Cost(order, nullptr) + planner.ReorderCost(planner.RowsOut(order));
        if (cost < bestCost) {
            bestCost = cost;
            best = order;
        }
    };
    if (planner.Count() > kMostTriedTables) {
        consider(planner.CheapestOrder());
    } else {
        std::vector<size_t> order = written;
        while (std::next_permutation(order.begin(), order.end()))
            consider(order);
    }
    if (best != written && bestCost < writtenCost * kClearlyCheaper) {
        planner.Cost(best, &plan.levels);
        plan.written = false;
    }
    return plan;
}
