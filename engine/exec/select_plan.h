// The plan of a nested-loop scan over several tables: the order of the
// loop's levels and how each level reaches its records. Planning is kept
// apart from the loops that run the plan (select_exec.cpp): it reads only
// the FROM list, the WHERE's conjuncts, table sizes and which indexes exist.
//
// Each table's rows are estimated after its own conditions (a guess per
// kind of test); each order of the levels is costed from the rows that reach
// a level and what the level costs per such row: a plain scan (every image
// tested), the keyed map (made once of the whole table), or a seek of an
// index per outer row, the cheapest of them. A reordered loop yields the
// same combinations as the written one, in another order; the executor puts
// them back into the written order.
#pragma once
#include <vector>

#include "exec/access_path.h"
#include "sql/where_conjuncts.h"

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct FROMLISTENTRY;
struct INDEXOBJECT;

enum class LevelAccess { Scan, Keyed, Seek };

struct PlannedLevel {
    FROMLISTENTRY *entry = nullptr;
    LevelAccess access = LevelAccess::Scan;
    // Keyed and Seek: the column of this table and the outer column whose
    // current value picks its records.
    JoinEquality equality;
    INDEXOBJECT *index = nullptr;  // Seek: the index of equality.inner
};

struct ScanOrder {
    std::vector<PlannedLevel> levels;  // the outermost level first
    bool written = true;               // the written nesting: the last FROM entry outermost
};

// The records of a table of count records expected to pass the tests (its
// own safe conjuncts): a guess by the kind of each comparison.
double EstimateKeptRecords(double count, const std::vector<WhereConjunct> &tests);
// Whether seeking an index once for each of outerRows rows is cheaper than
// a map made of the inner table's innerRecords records.
bool SeekBeatsMap(double outerRows, double innerRecords);

// The plan for the query's FROM list and WHERE (conjuncts and alternatives:
// its split). With plainScans, in DEBUG mode, with a remote table, a table
// named twice or more tables than are worth ordering (above 12), the
// written order with the keyed map wherever an equality allows one (what
// the loop always did).
ScanOrder PlanScanOrder(VELQUOR_OBJECT *obj, QUERYRESULT *query, const std::vector<WhereConjunct> &conjuncts,
                        const std::vector<TableAlternatives> &alternatives, bool plainScans);
