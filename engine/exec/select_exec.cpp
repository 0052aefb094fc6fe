// The SELECT executor and its nested-loop scan.
#include "exec/select_exec.h"
#include "exec/access_path.h"
#include "exec/select_into.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "catalog/index_catalog.h"
#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/output_items.h"
#include "exec/query_result.h"
#include "exec/query_rights.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/select_group.h"
#include "exec/select_sort.h"
#include "exec/select_join.h"
#include "exec/select_plan.h"
#include "exec/select_scan.h"
#include "exec/select_setops.h"
#include "exec/select_view.h"
#include "index/page_check.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/select_eval.h"
#include "sql/select_item.h"
#include "sql/tokens.h"
#include "sql/where_conjuncts.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

bool HasColumnFunctions(const QUERYRESULT *query)
{
    return query->AggregateOnly != 0;
}

bool IsNested(const QUERYRESULT *query)
{
    return query->IsSubQuery || query->IsInsertSubQuery;
}

// Whether an accepted row is stored in the query. A server without cursor
// mode hands ordinary rows to the client through the callback alone; a
// nested query is read by its enclosing statement, so its rows are kept
// wherever it runs.
// Whether the rows go into a stored table once the query has run.
bool WritesInto(const QUERYRESULT *query)
{
    return query->IntoName[0] != '\0' && !query->IsCursorQuery;
}

bool KeepsRows(VELQUOR_OBJECT *obj, const QUERYRESULT *query)
{
    const UserSlot *inst = obj->slot;
    return StatementCursorMode(obj) || !inst->server_mode || query->IsCursorQuery ||
           query->QueryKind == QUERY_KIND_VIEW || IsNested(query) || WritesInto(query) || HasSortStage(query) ||
           query->SetOperation != 0 || query->IsSetOperand || query->IsVirtualTable;
}

// Whether rows go to the per-row callback as they are made: not for the
// rows of INTO, of nested queries, of views and of virtual tables, which
// their statement reads from the query.
bool DeliversRows(const QUERYRESULT *query)
{
    return !WritesInto(query) && !IsNested(query) && query->QueryKind != QUERY_KIND_VIEW && !query->IsVirtualTable;
}

// Rows of a query with GROUP BY, DISTINCT or ORDER BY go out only once they
// are in their final order.
bool DeliversRowsNow(const QUERYRESULT *query)
{
    return DeliversRows(query) && !HasSortStage(query);
}

void CopyFieldValue(recordinfo *column)
{
    const recordinfo *source = column->source;
    if (column->value == nullptr || column->width <= 0)
        return;
    std::memset(column->value, ' ', static_cast<size_t>(column->width));
    column->value[column->width] = '\0';
    if (source == nullptr || source->value == nullptr)
        return;
    size_t length = std::min(std::strlen(source->value), static_cast<size_t>(column->width));
    std::memcpy(column->value, source->value, length);
}

}  // namespace

bool FillRowColumns(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool accumulate, int64_t count)
{
    for (recordinfo *column = query->RecList; column != nullptr; column = column->next) {
        switch (column->item_code) {
        case kItemKindField:
            if (!accumulate)
                CopyFieldValue(column);
            break;
        case kItemKindExpression:
        case kItemKindRowId:
        case kItemKindDateText: {
            SELECTITEM *item = FindColumnItem(query, column);
            if (item == nullptr)
                break;
            if (EvalSelectItemLink(obj, query, item->Link, query->FromList, kEvaluateMode, accumulate ? 1 : 0,
                                   count) < 0)
                return false;
            if (accumulate)
                break;
            if (column->item_code == kItemKindExpression)
                PutColumnNumber(column, item->ResultValue);
            else if (column->item_code == kItemKindRowId)
                PutColumnWhole(column, item->ResultValue);
            else
                PutColumnText(column, item->ResultText);
            break;
        }
        default:
            break;  // constants are set once
        }
    }
    return true;
}

namespace {

int Abort(QUERYRESULT *query)
{
    query->Aborted = 1;
    return 0;
}

// One accepted combination of the current records.
int EmitRow(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool whereTested)
{
    if (query->GroupBy != nullptr) {
        // HAVING filters the rows before they are grouped.
        if (query->GroupBy->Having != nullptr) {
            int holds = TestWhereCondition(obj, query, query->GroupBy->Having, query->FromList);
            if (holds < 0)
                return Abort(query);
            if (holds == 0)
                return 1;
        }
        return CollectGroupRow(obj, query) ? 1 : Abort(query);
    }
    bool aggregate = HasColumnFunctions(query);
    if (!whereTested || aggregate)
        ++query->RowCount;
    if (!FillRowColumns(obj, query, aggregate, query->RowCount))
        return Abort(query);
    if (aggregate)
        return 1;
    if (whereTested)
        ++query->RowCount;
    CountAggregateRow(query->SelectItems);

    if (DeliversRowsNow(query) && query->RowFunc != nullptr && query->RowFunc(obj) < 1) {
        --query->RowCount;
        ReportMessage(obj, nullptr, "Retrieve function return 0.", kTitleSql, kMsgError);
        obj->CancelRequested = 1;
        return Abort(query);
    }
    if (query->RowSink != nullptr)
        return query->RowSink(obj, query) ? 1 : Abort(query);
    if (KeepsRows(obj, query) && !AddResultRow(query))
        return Abort(query);
    return 1;
}

// COUNT(*) alone over one table without WHERE: counted from the state bytes.
bool IsFastCount(const QUERYRESULT *query, const FROMLISTENTRY *entry, const POSTFIXLINK *where)
{
    const recordinfo *column = query->RecList;
    return where == nullptr && query->GroupBy == nullptr && entry->prev == nullptr && entry->next == nullptr && column != nullptr &&
           column->next == nullptr && column->item_code == kItemKindExpression && column->item_word == COUNT &&
           !entry->remote;
}

// The last, aggregate-only row: the computing pass over what the scan folded.
int AggregateRow(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    for (recordinfo *column = query->RecList; column != nullptr; column = column->next) {
        if (column->item_code == kItemKindField) {
            CopyFieldValue(column);
        } else if (column->item_code == kItemKindExpression) {
            SELECTITEM *item = FindColumnItem(query, column);
            if (item == nullptr)
                continue;
            if (EvalSelectItemLink(obj, query, item->Link, query->FromList, kEvaluateMode, 0, query->RowCount) < 0)
                return 0;
            PutColumnNumber(column, item->ResultValue);
        }
    }
    query->RowCount = 1;
    query->RowState = ' ';
    if (KeepsRows(obj, query) && !AddResultRow(query))
        return 0;
    if (DeliversRowsNow(query) && query->RowFunc != nullptr && query->RowFunc(obj) < 1)
        return 0;
    return 1;
}

// A cancelled scan leaves the rows it had reached: a count, a sum or the
// first groups of them would be taken for the answer. The statement ends
// with no result instead.
bool StopsCancelled(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (__atomic_load_n(&obj->CancelRequested, __ATOMIC_ACQUIRE) == 0)
        return false;
    CloseResultTable(query);
    ReportMessage(obj, nullptr, kStatementCancelled, kTitleSql, kMsgError);
    return true;
}

// Steps before the scan: output columns, rights, row geometry, locks.
int PrepareSelect(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    obj->CancelRequested = 0;
    ResetAggregateCounts(query->SelectItems);
    if (!AddSelectItemColumns(obj, query, nullptr) || query->RecList == nullptr)
        return 0;
    if (query->QueryKind == QUERY_KIND_VIEW_CHECK)
        return 1;
    UserSlot *inst = obj->slot;
    if (inst->item_callback != nullptr && AnnouncesColumns(obj, query) && query->QueryKind != QUERY_KIND_VIEW &&
        query->QueryKind != QUERY_KIND_CURSOR && !query->IsVirtualTable && !query->SetOperation &&
        inst->item_callback(obj) < 1)
        return 0;
    if (IsSelectRevoked(obj, query)) {
        ReportMessage(obj, nullptr, "Select permision of the item(s) denied", kTitleSql, kMsgError);
        return 0;
    }
    // The rows stay in memory, and the result table is made only when they
    // outgrow it or a reader needs them as a file (result_rows.h). A
    // cursor's file is its very point: made now, so that a name that cannot
    // be one fails before any row is read.
    if (query->IsCursorQuery) {
        if (!SetResultTablePaths(obj, query)) {
            ReportMessage(obj, nullptr, "cannot create dump tables", kTitleSql, kMsgError);
            return 0;
        }
        query->Result = CreateResultTable(obj, query->RecList, query->ResultPath);
        if (query->Result == nullptr) {
            ReportMessage(obj, nullptr, "Can't create dump table", kTitleSql, kMsgError);
            return 0;
        }
    }
    SetRowGeometry(query);
    if (HasSortStage(query) && !ResolveSortClauses(obj, query))
        return 0;
    for (FROMLISTENTRY *entry = query->FromList; entry != nullptr; entry = entry->next) {
        ++query->FromCount;
        if (!entry->remote)
            ReadOtherReadLocks(obj, entry->tableName, &entry->locks);
    }
    return 1;
}

}  // namespace

ScanRecord ReadScanRecord(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, int64_t n)
{
    // A cancel stops every level at its next record, so that a long scan of
    // one table ends as soon as it is asked to.
    if (obj->CancelRequested)
        return ScanRecord::Abort;
    if (!entry->remote) {
        // Another session's table lock hides the whole table, its range locks
        // the records in them.
        if (IsFromTableLocked(entry->locks))
            return ScanRecord::EndLevel;
        if (IsFromRecordLocked(entry->locks, n))
            return ScanRecord::Skip;
    }
    TABLEOBJECT *table = entry->table;
    recordinfo *record = table->GoToEx(n);
    if (record == nullptr) {
        if (table->remote_failed) {
            obj->CancelRequested = 1;
            Abort(query);
            return ScanRecord::Abort;
        }
        return ScanRecord::Skip;
    }
    if (!StatementDebugMode(obj) && (record->deleted || record->removed))
        return ScanRecord::Skip;
    query->RowState = record->removed ? 'r' : record->deleted ? 'd' : ' ';
    return ScanRecord::Visible;
}

int EmitScanRow(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool whereTested)
{
    return EmitRow(obj, query, whereTested);
}

namespace {

enum class Visit { Next, EndLevel, Abort };

// Up to this many records named by an index are read singly.
constexpr size_t kFewIndexedRecords = 4;

// What one level of the nested loop tests on its own record, taken from the
// WHERE's conjuncts that read that level's table alone and cannot fail:
// column-op-constant tests on the record image before the record is loaded,
// and the other such conjuncts on the loaded record before the deeper levels
// run. The whole WHERE is still tested at the innermost level. The level's
// records come through its scan window (a local table's), kept across the
// passes the outer levels make over it.
struct LevelTests {
    FROMLISTENTRY *entry = nullptr;
    std::vector<RecordImageTest> image;
    std::vector<WhereConjunct> loaded;
    // What the top-level ORs imply of this table alone: on the image where
    // every term has an image test, else on the loaded record.
    std::vector<ImageAlternatives> imageAlternatives;
    std::vector<TableAlternatives> loadedAlternatives;
    std::unique_ptr<ScanWindow> window;
    // Set when a conjunct pairs this table with an outer level's column by
    // equality: the level then visits only the records of the outer value.
    std::unique_ptr<KeyedTable> keyed;
    // Set in a sub-select's run when an index names the records whose field
    // may equal the enclosing record's value (ascending): no other record of
    // the table can make a row of this run.
    bool fixed = false;
    std::vector<int64_t> fixedRecords;
    int64_t current = 0;  // the record the level stands on
};

// The levels in the loop's order, the outermost first (select_plan.h). When
// that order is not the written one, the accepted combinations are kept as
// record numbers and made into rows, in the written order, once the loop ends.
struct ScanPlan {
    std::vector<LevelTests> levels;
    bool reordered = false;
    std::vector<size_t> written;           // the levels in the written nesting, the last FROM entry's first
    std::vector<int64_t> combinations;     // reordered: each accepted combination's records, in that nesting

    bool Innermost(size_t depth) const { return depth + 1 == levels.size(); }
};

// The deepest level that reads one of the conjunct's tables, when every
// table it reads has a level; levels.size() otherwise.
size_t DeepestLevelOf(const ScanPlan &plan, const WhereConjunct &conjunct)
{
    size_t deepest = 0;
    for (const POSTFIXLINK *n = conjunct.first; n != nullptr; n = n->next) {
        if (n->table != nullptr) {
            size_t depth = 0;
            while (depth < plan.levels.size() && plan.levels[depth].entry->table != n->table)
                ++depth;
            if (depth == plan.levels.size())
                return depth;
            deepest = std::max(deepest, depth);
        }
        if (n == conjunct.last)
            break;
    }
    return deepest;
}

ScanPlan MakeScanPlan(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *where, bool plainScans)
{
    ScanPlan plan;
    // The alternatives are early tests like the conjuncts' image tests, and
    // like them serve the plain scans too: a record they reject is never
    // tested whole, in either run.
    std::vector<TableAlternatives> alternatives;
    std::vector<WhereConjunct> conjuncts =
        where != nullptr ? SplitWhereConjuncts(where, &alternatives) : std::vector<WhereConjunct>{};
    // A sub-select's equalities with the enclosing record are constants for
    // this run: its tables are planned and passed over as narrowed by them.
    CurrentValueNodes currentValues;
    if (!plainScans && query->IsSubQuery)
        conjuncts = WithCurrentValues(conjuncts, query, &currentValues);
    const ScanOrder order = PlanScanOrder(obj, query, conjuncts, alternatives, plainScans);
    for (const PlannedLevel &planned : order.levels) {
        LevelTests level;
        level.entry = planned.entry;
        if (level.entry->table != nullptr && !level.entry->remote)
            level.window = std::make_unique<ScanWindow>(level.entry->table);
        if (planned.access != LevelAccess::Scan)
            level.keyed = std::make_unique<KeyedTable>(planned.entry, planned.equality,
                                                       planned.access == LevelAccess::Seek ? planned.index : nullptr);
        plan.levels.push_back(std::move(level));
    }
    for (const auto &[entry, equality] : currentValues.equalities)
        for (LevelTests &level : plan.levels)
            if (level.entry == entry && !level.fixed)
                level.fixed = CurrentValueRecords(obj, entry, equality, &level.fixedRecords);
    plan.reordered = !order.written;
    for (FROMLISTENTRY *entry = query->FromList; entry != nullptr; entry = entry->next)
        for (size_t depth = 0; depth < plan.levels.size(); ++depth)
            if (plan.levels[depth].entry == entry)
                plan.written.insert(plan.written.begin(), depth);
    for (const WhereConjunct &conjunct : conjuncts) {
        if (!conjunct.safe)
            continue;
        if (conjunct.table == nullptr) {
            // A test of several tables, at the level that completes them.
            const size_t depth = plainScans ? plan.levels.size() : DeepestLevelOf(plan, conjunct);
            if (depth + 1 < plan.levels.size())
                plan.levels[depth].loaded.push_back(conjunct);
            continue;
        }
        for (size_t depth = 0; depth < plan.levels.size(); ++depth) {
            LevelTests &level = plan.levels[depth];
            FROMLISTENTRY *entry = level.entry;
            if (entry->table != conjunct.table)
                continue;
            RecordImageTest test;
            if (level.window != nullptr && MakeRecordImageTest(conjunct, entry->table->RecordLength(), &test))
                level.image.push_back(std::move(test));
            else if (!plan.Innermost(depth) && !currentValues.Holds(conjunct.first))
                level.loaded.push_back(conjunct);
            break;
        }
    }
    for (TableAlternatives &implied : alternatives) {
        for (size_t depth = 0; depth < plan.levels.size(); ++depth) {
            LevelTests &level = plan.levels[depth];
            if (level.entry->table != implied.table)
                continue;
            ImageAlternatives test;
            if (level.window != nullptr && test.Make(implied, implied.table->RecordLength()))
                level.imageAlternatives.push_back(std::move(test));
            else if (!plan.Innermost(depth))
                level.loadedAlternatives.push_back(std::move(implied));
            break;
        }
    }
    return plan;
}

// Whether the image passes the level's image tests and image alternatives.
bool PassesImageTests(LevelTests &level, const char *image)
{
    for (RecordImageTest &test : level.image)
        if (!test.Holds(image))
            return false;
    for (ImageAlternatives &test : level.imageAlternatives)
        if (!test.Holds(image))
            return false;
    return true;
}

// 1 when the current record passes every branch's terms of some
// alternative of each, 0 when not, -1 after an error.
int LoadedAlternativesHold(VELQUOR_OBJECT *obj, QUERYRESULT *query, const LevelTests &level)
{
    for (const TableAlternatives &implied : level.loadedAlternatives) {
        bool some = false;
        for (const std::vector<WhereConjunct> &branch : implied.branches) {
            bool all = true;
            for (const WhereConjunct &term : branch) {
                const int holds = EvalConditionPart(obj, query, term.first, term.last, query->FromList);
                if (holds < 0)
                    return -1;
                if (holds == 0) {
                    all = false;
                    break;
                }
            }
            if (all) {
                some = true;
                break;
            }
        }
        if (!some)
            return 0;
    }
    return 1;
}

bool IsVisibleState(VELQUOR_OBJECT *obj, char state)
{
    return StatementDebugMode(obj) || (state != kRecordDeleted && state != kRecordRemoved);
}

// Record n through the level's window: Loaded (visible, passed the image
// tests, now the current record, RowState set), Rejected (read, but not
// visible or failing a test), Unread (locked by another session) or Plain
// (left to the ordinary read, which ends the level, aborts or reports).
enum class Early { Loaded, Rejected, Unread, Plain };

Early ReadThroughWindow(VELQUOR_OBJECT *obj, QUERYRESULT *query, LevelTests *level, int64_t n)
{
    FROMLISTENTRY *entry = level->entry;
    if (level->window == nullptr || obj->CancelRequested)
        return Early::Plain;
    // Another session's locks, read once before the scan: a locked table
    // ends the level (the plain read says so), a locked range hides its records.
    if (entry->locks != nullptr) {
        if (IsFromTableLocked(entry->locks))
            return Early::Plain;
        if (IsFromRecordLocked(entry->locks, n))
            return Early::Unread;
    }
    const char *image = level->window->Image(n);
    if (image == nullptr)
        return Early::Plain;
    const char state = image[0];
    if (!IsVisibleState(obj, state))
        return Early::Rejected;
    if (!PassesImageTests(*level, image))
        return Early::Rejected;
    if (!ScanWindow::Load(entry->table, n, image))
        return Early::Plain;
    query->RowState = state == kRecordRemoved ? 'r' : state == kRecordDeleted ? 'd' : ' ';
    return Early::Loaded;
}


// COUNT(*) alone: the records the plain scan would count, told by their state
// bytes without loading a record. The header's counts cannot stand in: they
// know nothing of the records a ROLLBACK removed, of DEBUG mode showing the
// deleted ones, or of other sessions' locks.
int FastCount(VELQUOR_OBJECT *obj, QUERYRESULT *query, LevelTests *level, FROMLISTENTRY *entry)
{
    const int64_t count = entry->table->RecordCount();
    int64_t rows = 0;
    for (int64_t n = 1; n <= count; ++n) {
        if (obj->CancelRequested)
            return 0;
        if (entry->locks != nullptr) {
            if (IsFromTableLocked(entry->locks))
                break;
            if (IsFromRecordLocked(entry->locks, n))
                continue;
        }
        const char *image = level != nullptr && level->window != nullptr ? level->window->Image(n) : nullptr;
        if (image != nullptr) {
            if (IsVisibleState(obj, image[0]))
                ++rows;
            continue;
        }
        ScanRecord read = ReadScanRecord(obj, query, entry, n);
        if (read == ScanRecord::Visible)
            ++rows;
        else if (read == ScanRecord::EndLevel)
            break;
        else if (read == ScanRecord::Abort)
            return 0;
    }
    query->RowCount = rows;
    return 1;
}

int ScanLevel(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, size_t depth, POSTFIXLINK *where);

// Record n of the level: locks, read, state (unless loaded already), the
// level's own tests, then the deeper levels or, at the innermost level, the
// WHERE test and the row (or, in a reordered loop, the combination kept).
Visit VisitRecord(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, size_t depth, POSTFIXLINK *where,
                  int64_t n, bool loaded)
{
    LevelTests &level = plan.levels[depth];
    if (!loaded) {
        ScanRecord read = ReadScanRecord(obj, query, level.entry, n);
        if (read != ScanRecord::Visible)
            return read == ScanRecord::Skip       ? Visit::Next
                   : read == ScanRecord::EndLevel ? Visit::EndLevel
                                                  : Visit::Abort;
    }
    level.current = n;
    if (!plan.Innermost(depth)) {
        for (const WhereConjunct &conjunct : level.loaded) {
            int holds = EvalConditionPart(obj, query, conjunct.first, conjunct.last, query->FromList);
            if (holds < 0) {
                Abort(query);
                return Visit::Abort;
            }
            if (holds == 0)
                return Visit::Next;
        }
        if (!level.loadedAlternatives.empty()) {
            const int holds = LoadedAlternativesHold(obj, query, level);
            if (holds < 0) {
                Abort(query);
                return Visit::Abort;
            }
            if (holds == 0)
                return Visit::Next;
        }
        ScanLevel(obj, query, plan, depth + 1, where);
        // After an abort or a cancel no deeper level yields a row again.
        return query->Aborted || obj->CancelRequested ? Visit::Abort : Visit::Next;
    }
    if (where != nullptr) {
        int holds = TestWhereCondition(obj, query, where, query->FromList);
        if (holds < 0) {
            Abort(query);
            return Visit::Abort;
        }
        if (holds == 0)
            return Visit::Next;
    }
    if (plan.reordered) {
        for (size_t written : plan.written)
            plan.combinations.push_back(plan.levels[written].current);
        return Visit::Next;
    }
    return EmitRow(obj, query, where != nullptr) ? Visit::Next : Visit::Abort;
}

// The combinations a reordered loop kept, as rows in the order the written
// nesting yields them: sorted by their records, the outermost written level's
// first, each table brought back to its record and the row made as the
// innermost level would have made it.
int EmitCombinations(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, POSTFIXLINK *where)
{
    const size_t width = plan.written.size();
    const size_t count = width > 0 ? plan.combinations.size() / width : 0;
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<uint32_t>(i);
    const int64_t *records = plan.combinations.data();
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::lexicographical_compare(records + a * width, records + (a + 1) * width, records + b * width,
                                            records + (b + 1) * width);
    });
    // The outermost written level's records come in ascending order and
    // read well through the table's window; the others' jump about, and a
    // window filled for each of them would read many records to use one.
    std::vector<int64_t> standing(width, 0);
    std::vector<bool> windowed(width, false);
    for (size_t w = 1; w < width; ++w) {
        TABLEOBJECT *table = plan.levels[plan.written[w]].entry->table;
        windowed[w] = table->window_on != 0;
        if (windowed[w])
            DisableReadWindow(table);
    }
    int done = 1;
    for (uint32_t i : order) {
        if (obj->CancelRequested) {
            done = 0;
            break;
        }
        bool placed = true;
        for (size_t w = 0; w < width && placed; ++w) {
            const int64_t n = records[i * width + w];
            if (standing[w] == n)
                continue;  // the table stands on it already
            LevelTests &level = plan.levels[plan.written[w]];
            TABLEOBJECT *table = level.entry->table;
            const char *image = level.keyed != nullptr ? level.keyed->Image(n) : nullptr;
            if (image == nullptr || !ScanWindow::Load(table, n, image))
                placed = table->GoToEx(n) != nullptr;
            standing[w] = placed ? n : 0;
            if (!placed && table->remote_failed)
                obj->CancelRequested = 1;
        }
        if (!placed) {
            done = Abort(query);
            break;
        }
        // Only visible records reach a row outside DEBUG mode, the one mode
        // where the loop keeps the written order.
        query->RowState = ' ';
        if (!EmitRow(obj, query, where != nullptr)) {
            done = 0;
            break;
        }
    }
    for (size_t w = 1; w < width; ++w)
        if (windowed[w])
            EnableReadWindow(plan.levels[plan.written[w]].entry->table);
    return done;
}

bool IsWholeNumberNode(const POSTFIXLINK *node)
{
    return node != nullptr && node->next == nullptr && node->kind == NUMBER && node->text != nullptr;
}

int64_t WholeNumber(const POSTFIXLINK *node)
{
    return static_cast<int64_t>(std::strtod(node->text, nullptr));
}

// The record numbers a WHERE of one table names outright: rowid = n,
// rowid BETWEEN a AND b, rowid WITHIN (a .. b), rowid IN (n, ...), each a
// whole condition with number constants. Only then is every other record
// certain to fail it; a rowid term beside OR or other terms is left to the
// plain loop. false when the condition is of no such form.
bool RecordNumbersOf(const POSTFIXLINK *where, int64_t count, std::vector<int64_t> *numbers)
{
    if (where == nullptr || where->kind != RECNO)
        return false;
    const POSTFIXLINK *value = where->next;
    const POSTFIXLINK *op = value != nullptr ? value->next : nullptr;
    if (op == nullptr || op->next != nullptr)
        return false;
    if (op->kind == EQ && value->kind == NUMBER && value->text != nullptr) {
        numbers->push_back(WholeNumber(value));
        return true;
    }
    if (op->kind == BETWEEN || op->kind == WITHIN) {
        const POSTFIXLINK *low = value->setList;
        const POSTFIXLINK *high = low != nullptr ? low->nextElement : nullptr;
        if (!IsWholeNumberNode(low) || !IsWholeNumberNode(high) || high->nextElement != nullptr)
            return false;
        int64_t from = WholeNumber(low);
        int64_t to = WholeNumber(high);
        if (from > to)
            std::swap(from, to);  // the range test takes its bounds either way round
        for (int64_t n = std::max<int64_t>(from, 1); n <= std::min(to, count); ++n)
            numbers->push_back(n);
        return true;
    }
    if (op->kind == IN) {
        for (const POSTFIXLINK *e = value->setList; e != nullptr; e = e->nextElement) {
            if (!IsWholeNumberNode(e))
                return false;
            const int64_t n = WholeNumber(e);
            // A number named twice names its record once.
            if (std::find(numbers->begin(), numbers->end(), n) == numbers->end())
                numbers->push_back(n);
        }
        return true;
    }
    return false;
}

// Whether the records (ascending) lie close enough that each window the
// table's read window fetches serves several of them: the records per
// window at least kRecordsPerWindow on average over the windows their span
// covers.
constexpr size_t kRecordsPerWindow = 8;

bool FillsWindows(const TABLEOBJECT *table, const std::vector<int64_t> &numbers)
{
    const int64_t length = table->RecordLength();
    if (numbers.empty() || length < 1 || length > kReadWindowSize)
        return false;
    const int64_t perWindow = kReadWindowSize / length;
    const int64_t span = numbers.back() - numbers.front() + 1;
    const size_t windows = static_cast<size_t>(std::min<int64_t>(span / perWindow + 1,
                                                                  static_cast<int64_t>(numbers.size())));
    return numbers.size() >= windows * kRecordsPerWindow;
}

// The records an index named, in record-number order: each read, tested
// against the whole WHERE and emitted as in the plain loop.
int ExecIndexScan(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, FROMLISTENTRY *entry, POSTFIXLINK *where,
                  const std::vector<int64_t> &numbers, int64_t count)
{
    // Records that lie far apart are read one by one, each in one read of
    // its own length: the table's read window would fetch a whole window of
    // neighbours for each of them (a correlated sub-select seeks a few dozen
    // records of one key across the whole table, once per outer row).
    TABLEOBJECT *table = entry->table;
    const bool windowed = table->window_on != 0;
    if (numbers.size() <= kFewIndexedRecords || !FillsWindows(table, numbers))
        DisableReadWindow(table);
    int done = 1;
    for (int64_t n : numbers) {
        if (n < 1 || n > count)
            continue;
        Visit v = VisitRecord(obj, query, plan, 0, where, n, false);
        if (v != Visit::Next) {
            done = v == Visit::EndLevel ? 1 : 0;
            break;
        }
    }
    if (windowed)
        EnableReadWindow(table);
    return done;
}

// A keyed level: only the records whose key may equal the outer value, in
// record-number order, each read and visited as the plain loop would.
int ScanCandidates(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, size_t depth, POSTFIXLINK *where,
                   const int64_t *candidates, size_t count)
{
    LevelTests &level = plan.levels[depth];
    for (size_t i = 0; i < count; ++i) {
        const int64_t n = candidates[i];
        const char *image = level.keyed->Image(n);
        if (image != nullptr && !PassesImageTests(level, image))
            continue;
        ScanRecord read = level.keyed->Read(obj, query, n);
        if (read == ScanRecord::Skip)
            continue;
        if (read == ScanRecord::EndLevel)
            return 1;
        if (read == ScanRecord::Abort)
            return 0;
        // A record an index named is read alone: its image is the one just
        // read, and a record that fails a test of its own goes no deeper.
        if (image == nullptr && !PassesImageTests(level, level.entry->table->record_buffer))
            continue;
        Visit v = VisitRecord(obj, query, plan, depth, where, n, true);
        if (v == Visit::Abort)
            return 0;
        if (v == Visit::EndLevel)
            return 1;
    }
    return 1;
}

// A level whose records an index named for the enclosing record's value
// (LevelTests::fixed): those records alone, each read singly, tested on its
// image and visited. A keyed level visits those of them its key also names;
// the innermost level leaves its key to the whole condition, which every row
// is tested against, and spares the seek of each outer row.
int ScanFixed(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, size_t depth, POSTFIXLINK *where,
              int64_t count)
{
    LevelTests &level = plan.levels[depth];
    TABLEOBJECT *table = level.entry->table;
    const int64_t *candidates = nullptr;
    size_t candidateCount = 0;
    const bool keyed = level.keyed != nullptr && !plan.Innermost(depth) &&
                       level.keyed->Candidates(&candidates, &candidateCount);
    const bool windowed = table->window_on != 0;
    if (windowed && !FillsWindows(table, level.fixedRecords))
        DisableReadWindow(table);
    int done = 1;
    for (int64_t n : level.fixedRecords) {
        if (n < 1 || n > count || (keyed && !std::binary_search(candidates, candidates + candidateCount, n)))
            continue;
        ScanRecord read = ReadScanRecord(obj, query, level.entry, n);
        if (read == ScanRecord::Skip)
            continue;
        if (read != ScanRecord::Visible) {
            done = read == ScanRecord::EndLevel ? 1 : 0;
            break;
        }
        if (!PassesImageTests(level, table->record_buffer))
            continue;
        Visit v = VisitRecord(obj, query, plan, depth, where, n, true);
        if (v != Visit::Next) {
            done = v == Visit::EndLevel ? 1 : 0;
            break;
        }
    }
    if (windowed)
        EnableReadWindow(table);
    return done;
}

// The plain loop of a level that no other session's locks touch, run over its
// window's images in place: the state byte and the image tests cost a few
// instructions a record, and only the records that pass them are loaded and
// visited. A record the window cannot give goes the ordinary way. A cancel
// is seen at the next record loaded or the next refill: the records passed
// over in between yield nothing.
int ScanWindowed(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, size_t depth, POSTFIXLINK *where,
                 int64_t count)
{
    LevelTests &level = plan.levels[depth];
    FROMLISTENTRY *entry = level.entry;
    ScanWindow &window = *level.window;
    const bool showAll = StatementDebugMode(obj);
    RecordImageTest *const tests = level.image.data();
    const size_t testCount = level.image.size();
    std::vector<ImageAlternatives> &alternatives = level.imageAlternatives;
    int64_t n = 1;
    while (n <= count) {
        if (obj->CancelRequested)
            return 0;
        const char *image = window.Image(n);
        if (image == nullptr) {
            Visit v = VisitRecord(obj, query, plan, depth, where, n, false);
            if (v == Visit::Abort)
                return 0;
            if (v == Visit::EndLevel)
                return 1;
            ++n;
            continue;
        }
        const int64_t last = std::min(window.Last(), count);
        const int64_t length = window.Length();
        for (; n <= last; ++n, image += length) {
            const char state = image[0];
            if (!showAll && (state == kRecordDeleted || state == kRecordRemoved))
                continue;
            size_t t = 0;
            while (t < testCount && tests[t].Holds(image))
                ++t;
            if (t < testCount)
                continue;
            if (!alternatives.empty()) {
                size_t a = 0;
                while (a < alternatives.size() && alternatives[a].Holds(image))
                    ++a;
                if (a < alternatives.size())
                    continue;
            }
            bool loaded = ScanWindow::Load(entry->table, n, image);
            if (loaded)
                query->RowState = state == kRecordRemoved ? 'r' : state == kRecordDeleted ? 'd' : ' ';
            Visit v = VisitRecord(obj, query, plan, depth, where, n, loaded);
            if (v == Visit::Abort)
                return 0;
            if (v == Visit::EndLevel)
                return 1;
            if (obj->CancelRequested)
                return 0;
            // The visit may have refilled nothing of this window (each level
            // reads through its own), so image stays valid.
        }
    }
    return 1;
}

int ScanLevel(VELQUOR_OBJECT *obj, QUERYRESULT *query, ScanPlan &plan, size_t depth, POSTFIXLINK *where)
{
    if (obj->CancelRequested)
        return 0;
    LevelTests *level = &plan.levels[depth];
    FROMLISTENTRY *entry = level->entry;
    const bool alone = plan.levels.size() == 1;
    TABLEOBJECT *table = entry->table;
    if (table == nullptr)
        return 1;
    if (IsFastCount(query, entry, where))
        return FastCount(obj, query, level, entry);
    const int64_t count = table->RecordCount();
    std::vector<int64_t> numbers;
    if (alone && RecordNumbersOf(where, count, &numbers)) {
        for (int64_t n : numbers) {
            if (n < 1 || n > count)
                continue;
            Visit v = VisitRecord(obj, query, plan, depth, where, n, false);
            if (v != Visit::Next)
                return v == Visit::EndLevel ? 1 : 0;
        }
        return 1;
    }
    // A one-table query whose WHERE an index narrows: the records it names,
    // in record-number order, each read and tested as in the plain loop.
    if (alone) {
        IndexTerm term;
        INDEXOBJECT *index = ChooseIndexForSelect(obj, query, entry, where, &term);
        const bool seeked = index != nullptr && IndexSeekRecords(table, index, term, &numbers);
        if (ReportIndexDamage(obj)) {
            query->Aborted = 1;
            return 0;
        }
        if (seeked) {
            query->IndexScan = 1;
            return ExecIndexScan(obj, query, plan, entry, where, numbers, count);
        }
    }
    if (level->fixed)
        return ScanFixed(obj, query, plan, depth, where, count);
    const int64_t *candidates = nullptr;
    size_t candidateCount = 0;
    if (level->keyed != nullptr && level->keyed->Candidates(&candidates, &candidateCount))
        return ScanCandidates(obj, query, plan, depth, where, candidates, candidateCount);
    if (level->window != nullptr && entry->locks == nullptr)
        return ScanWindowed(obj, query, plan, depth, where, count);
    for (int64_t n = 1; n <= count; ++n) {
        Early early = ReadThroughWindow(obj, query, level, n);
        if (early == Early::Rejected || early == Early::Unread)
            continue;
        Visit v = VisitRecord(obj, query, plan, depth, where, n, early == Early::Loaded);
        if (v == Visit::Abort)
            return 0;
        if (v == Visit::EndLevel)
            return 1;
    }
    return 1;
}

}  // namespace

int NestedLoopScan(VELQUOR_OBJECT *obj, QUERYRESULT *query, POSTFIXLINK *where)
{
    ScanPlan plan = MakeScanPlan(obj, query, where, obj->slot->plain_scans != 0);
    if (plan.levels.empty())
        return 1;
    const int done = ScanLevel(obj, query, plan, 0, where);
    // A damaged index a level sought in has named too few records.
    if (ReportIndexDamage(obj)) {
        query->Aborted = 1;
        return 0;
    }
    if (!plan.reordered || done == 0 || query->Aborted || obj->CancelRequested)
        return done;
    return EmitCombinations(obj, query, plan, where);
}

int ExecSelect(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (obj == nullptr || IsEmptyResult(query))
        return 0;
    if (!query->IsSubQuery || (query->PrepareOnly && !query->Prepared)) {
        if (!PrepareSelect(obj, query))
            return 0;
        if (query->QueryKind == QUERY_KIND_VIEW_CHECK)
            return 1;
    }
    if (query->IsSubQuery) {
        query->Prepared = 1;
        if (query->PrepareOnly || query->SubQueryScanned)
            return 1;
        // Scanned once per statement; later runs read these rows.
        query->SubQueryScanned = 1;
        ++query->ScanRound;
        obj->CancelRequested = 0;
    }
    if (query->GroupBy != nullptr) {
        // A sub-select scanned again starts its groups afresh.
        FreeGroupRows(query->GroupBy->Work);
        query->GroupBy->Work = nullptr;
        query->GroupBy->EntryCount = 0;
    }
    if (query->JoinType != 0)
        ExecJoinScan(obj, query);
    else if (query->FromList != nullptr)
        NestedLoopScan(obj, query, query->WhereLink);
    if (query->Aborted) {
        CloseResultTable(query);
        return 0;
    }
    if (StopsCancelled(obj, query))
        return 0;
    if (query->GroupBy != nullptr) {
        if (!ExecGroupBy(obj, query))
            return 0;
    } else if (HasColumnFunctions(query) && !AggregateRow(obj, query)) {
        return 0;
    }
    if (!HasSortStage(query))
        return 1;
    if (StopsCancelled(obj, query))
        return 0;
    return FinishSortedRows(obj, query, DeliversRows(query));
}

int ExecuteQuery(VELQUOR_OBJECT *obj, QUERYRESULT **slot)
{
    QUERYRESULT *query = slot != nullptr ? *slot : nullptr;
    if (obj == nullptr || IsEmptyResult(query))
        return 0;
    // The FROM parser expands views as it reads them; a list built another
    // way has its views expanded here.
    if (!ExpandViews(obj, query)) {
        obj->RowsProcessed = 0;
        obj->ResultRowCount = 0;
        return 0;
    }
    // The rows of a set operation go to the callback only once the merge
    // has decided on them; the rows of INTO go to their table alone, and the
    // rows of a view or a nested query to the statement that reads them.
    // (CREATE TABLE ... AS SELECT names its target too but writes it itself.)
    bool into = WritesInto(query) && query->IsInto;
    QueryRowCallback deliver = DeliversRows(query) ? HostRowCallback(obj->slot) : nullptr;
    query->RowFunc = query->SetOperand == nullptr ? deliver : nullptr;
    // The executor's result table stays a work table that is removed with the
    // query; the INTO table is written from the finished rows, so GROUP BY,
    // ORDER BY and DISTINCT never read and write one file at once.
    query->IsInto = 0;
    bool ran = ExecSelect(obj, query) != 0;
    if (ran && query->SetOperand != nullptr) {
        query->RowFunc = deliver;
        ran = RunSetOperation(obj, query) != 0;
    }
    if (ran && into) {
        // The table's name is made as CREATE TABLE makes it: another session
        // making the same name at once finds it taken, instead of taking away
        // the file this one writes.
        NewNameHold hold("table");
        if (!hold.held()) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Can't create table '%s'. This name is in use!! ",
                            query->IntoName);
            ran = false;
        } else {
            ran = WriteQueryIntoTable(obj, query, query->IntoName, false) != 0;
        }
    }
    if (!ran) {
        obj->RowsProcessed = 0;
        obj->ResultRowCount = 0;
        return 0;
    }
    // Whatever row the merge, the sort or a callback loaded last, a host's
    // Next loop starts before the first; and it can ask whether the rows
    // went into a table.
    query->CurrentRow = 0;
    query->IsInto = into ? 1 : 0;
    if (query->IsSubQuery)
        return 1;
    obj->RowsProcessed = query->RowCount;
    obj->ResultRowCount = query->RowCount;
    return 1;
}

namespace {

bool InFromList(const FROMLISTENTRY *from, const TABLEOBJECT *table)
{
    for (; from != nullptr; from = from->next)
        if (from->table == table)
            return true;
    return false;
}

// The FROM lists a column may read without reaching out of a query: its own
// and those of the sub-selects it passes through on the way to the column.
struct Scope {
    const FROMLISTENTRY *from;
    const Scope *outer;
};

bool InScope(const Scope *scope, const TABLEOBJECT *table)
{
    for (; scope != nullptr; scope = scope->outer)
        if (InFromList(scope->from, table))
            return true;
    return false;
}

bool QueryReadsOutside(const QUERYRESULT *query, const Scope *outer, int depth);

// Column nodes of the link, its function arguments, its set elements and its
// sub-selects (at any depth) that were bound to a table outside the scope.
bool ReadsOtherTables(const POSTFIXLINK *link, const Scope *scope, int depth)
{
    if (depth > 256)
        return true;  // deeper than any condition compiles: rescan to be safe
    for (const POSTFIXLINK *n = link; n != nullptr; n = n->next) {
        if (n->table != nullptr && !InScope(scope, n->table))
            return true;
        if (ReadsOtherTables(n->args, scope, depth + 1))
            return true;
        for (const POSTFIXLINK *e = n->setList; e != nullptr; e = e->nextElement)
            if (ReadsOtherTables(e, scope, depth + 1))
                return true;
        if (n->subQuery != nullptr && QueryReadsOutside(n->subQuery, scope, depth + 1))
            return true;
    }
    return false;
}

// Whether a condition or item of the query, or of a sub-select within them,
// reads a table that is neither the query's nor in the scope around it.
bool QueryReadsOutside(const QUERYRESULT *query, const Scope *outer, int depth)
{
    if (IsEmptyResult(query))
        return false;
    const Scope scope{query->FromList, outer};
    if (ReadsOtherTables(query->WhereLink, &scope, depth) || ReadsOtherTables(query->OnLink, &scope, depth))
        return true;
    if (query->GroupBy != nullptr && ReadsOtherTables(query->GroupBy->Having, &scope, depth))
        return true;
    for (const SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
        if (ReadsOtherTables(item->Link, &scope, depth))
            return true;
    return false;
}

}  // namespace

bool AnnouncesColumns(const VELQUOR_OBJECT *obj, const QUERYRESULT *query)
{
    return query == obj->CurrentQuery && !IsNested(query);
}

bool IsCorrelatedSubQuery(const QUERYRESULT *query)
{
    // Its ON condition, HAVING and nested sub-selects may read the enclosing
    // record as well as its WHERE and items: a sub-select two deep that reads
    // the outermost query makes the one between answer per outer record too.
    return QueryReadsOutside(query, nullptr, 0);
}

void ResetSubQueryRows(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return;
    FreeRowChunks(query);
    if (query->DumpMode) {
        // The rows went to the result table; the next scan starts a new one.
        CloseResultTable(query);
        query->DumpMode = 0;
    }
    query->RowCount = 0;
    query->CurrentRow = 0;
    query->Aborted = 0;
    query->SubQueryScanned = 0;
    ++query->ScanRound;
    ResetAggregateCounts(query->SelectItems);
    ResetSelectItemValues(query->SelectItems);
}
