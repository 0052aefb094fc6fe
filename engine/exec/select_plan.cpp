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

// Orders of up to this many tables are all costed; a longer FROM list runs
// as written.
constexpr size_t kMostPlannedTables = 7;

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
    Planner(VELQUOR_OBJECT *obj, const std::vector<WhereConjunct> &conjuncts) : obj_(obj), conjuncts_(conjuncts) {}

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

    // What the order (indexes into tables_, outermost first) costs, and the
    // access of each level.
    double Cost(const std::vector<size_t> &order, std::vector<PlannedLevel> *levels)
    {
        double rows = 1;
        double cost = 0;
        std::vector<bool> placed(tables_.size(), false);
        if (levels != nullptr)
            levels->clear();
        for (size_t depth = 0; depth < order.size(); ++depth) {
            const size_t t = order[depth];
            const TableFacts &facts = tables_[t];
            PlannedLevel level;
            level.entry = facts.entry;
            // Plain scan: every record's image (or the record) for each row
            // that reaches the level.
            const double perRecord = facts.imageTests ? kImageTest : 1.0;
            double best = rows * (facts.records * perRecord + facts.kept);
            double out = rows * facts.kept;
            // The strongest equality with each outer table narrows the rows;
            // the strongest of all picks the records.
            Pairing *strongest = nullptr;
            for (size_t o = 0; o < tables_.size(); ++o) {
                if (!placed[o])
                    continue;
                Pairing *p = Strongest(t, o);
                if (p == nullptr)
                    continue;
                out /= p->distinct;
                if (strongest == nullptr || p->distinct > strongest->distinct)
                    strongest = p;
            }
            if (depth > 0 && strongest != nullptr) {
                const double candidates = facts.records / strongest->distinct;
                const double passing = facts.kept / strongest->distinct;
                const double keyed = facts.records * kMapEntry + rows * (kMapLookup + candidates * kImageTest + passing);
                if (keyed < best) {
                    best = keyed;
                    level.access = LevelAccess::Keyed;
                    level.equality = strongest->equality;
                }
                // The seek only for a level that few rows reach: its cost
                // grows with them, and opening the indexes is not free.
                if (rows * kIndexSeek < best) {
                    INDEXOBJECT *index = IndexFor(strongest);
                    const double seek = rows * (kIndexSeek + candidates * kSeekedRecord);
                    if (index != nullptr && seek < best) {
                        best = seek;
                        level.access = LevelAccess::Seek;
                        level.equality = strongest->equality;
                        level.index = index;
                    }
                }
            }
            placed[t] = true;
            for (const std::vector<const TABLEOBJECT *> &read : others_)
                if (CompletedAt(read, t, placed))
                    out *= 0.5;
            cost += best;
            rows = out;
            if (levels != nullptr)
                levels->push_back(level);
        }
        return cost + rows * kRowOut;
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
    // table t is placed.
    bool CompletedAt(const std::vector<const TABLEOBJECT *> &read, size_t t, const std::vector<bool> &placed) const
    {
        bool hasT = false;
        for (const TABLEOBJECT *table : read) {
            const size_t i = IndexOf(table);
            if (i == kNone || !placed[i])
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
                        bool plainScans)
{
    if (plainScans || StatementDebugMode(obj))
        return WrittenOrder(query, conjuncts, plainScans);
    Planner planner(obj, conjuncts);
    if (!planner.Start(query))
        return WrittenOrder(query, conjuncts, false);
    std::vector<size_t> written(planner.Count());
    std::iota(written.begin(), written.end(), 0);
    ScanOrder plan;
    const double writtenCost = planner.Cost(written, &plan.levels);
    double bestCost = writtenCost;
    std::vector<size_t> best = written;
    std::vector<size_t> order = written;
    while (std::next_permutation(order.begin(), order.end())) {
        const double cost = planner.Cost(order, nullptr) + planner.ReorderCost(planner.RowsOut(order));
        if (cost < bestCost) {
            bestCost = cost;
            best = order;
        }
    }
    if (best != written && bestCost < writtenCost * kClearlyCheaper) {
        planner.Cost(best, &plan.levels);
        plan.written = false;
    }
    return plan;
}
