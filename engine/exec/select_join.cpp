// The join scan: two nested levels, the preserved (or, for INNER, the right)
// table outside, each read in record-number order.
#include "exec/select_join.h"

#include <memory>
#include <vector>

#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/access_path.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/select_exec.h"
#include "exec/select_plan.h"
#include "exec/select_view.h"
#include "index/page_check.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr uint8_t kRight = 1;
constexpr uint8_t kLeft = 2;
constexpr uint8_t kFull = 3;

enum class Outcome { Done, Abort };

// The records of the outer table a pass visits: the WHERE's safe tests of
// that table alone, and the records an index names for one of them (all
// records, in order, when none does), with the count the pass expects.
struct OuterRecords {
    std::vector<WhereConjunct> tests;
    bool indexed = false;
    std::vector<int64_t> numbers;
    double expected = 0;
};

OuterRecords PlanOuterRecords(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *outer)
{
    OuterRecords records;
    const double count = static_cast<double>(outer->table->RecordCount());
    records.expected = count;
    POSTFIXLINK *where = query->WhereLink;
    if (where == nullptr || obj->slot->plain_scans || StatementDebugMode(obj))
        return records;
    for (const WhereConjunct &c : SplitWhereConjuncts(where))
        if (c.safe && c.table == outer->table)
            records.tests.push_back(c);
    records.expected = EstimateKeptRecords(count, records.tests);
    IndexTerm term;
    INDEXOBJECT *index = ChooseIndexForSelect(obj, query, outer, where, &term);
    if (index != nullptr && IndexSeekRecords(outer->table, index, term, &records.numbers)) {
        records.indexed = true;
        records.expected = static_cast<double>(records.numbers.size());
    }
    return records;
}

// The WHERE test and the row of the current combination.
bool EmitJoined(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    POSTFIXLINK *where = query->WhereLink;
    if (where != nullptr) {
        int holds = TestWhereCondition(obj, query, where, query->FromList);
        if (holds < 0) {
            query->Aborted = 1;
            return false;
        }
        if (holds == 0)
            return true;
    }
    return EmitScanRow(obj, query, where != nullptr) == 1;
}

// One pass: for each record of outer, the records of inner whose combination
// the ON condition accepts. emitMatches gives those rows; keepUnmatched adds
// a row with inner blank for an outer record that found no partner.
Outcome JoinPass(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *outer, FROMLISTENTRY *inner,
                 bool emitMatches, bool keepUnmatched)
{
    const OuterRecords outerRecords = PlanOuterRecords(obj, query, outer);
    // With ON pairing a column of inner with one of outer by equality, each
    // outer record visits only the inner records of its value: sought in an
    // index of inner when few outer records come, else from a map of inner.
    std::unique_ptr<KeyedTable> keyed;
    JoinEquality equality;
    if (!obj->slot->plain_scans && FindJoinEquality(SplitWhereConjuncts(query->OnLink), inner, IsOtherEntryTable, &equality)) {
        INDEXOBJECT *index = nullptr;
        if (SeekBeatsMap(outerRecords.expected, static_cast<double>(inner->table->RecordCount())))
            index = JoinSeekIndex(obj, inner, equality.inner);
        keyed = std::make_unique<KeyedTable>(inner, equality, index);
    }
    const int64_t outerCount = outer->table->RecordCount();
    const size_t outerSteps = outerRecords.indexed ? outerRecords.numbers.size() : static_cast<size_t>(outerCount);
    for (size_t step = 0; step < outerSteps; ++step) {
        const int64_t o = outerRecords.indexed ? outerRecords.numbers[step] : static_cast<int64_t>(step) + 1;
        if (o < 1 || o > outerCount)
            continue;
        ScanRecord read = ReadScanRecord(obj, query, outer, o);
        if (read == ScanRecord::Skip)
            continue;
        if (read == ScanRecord::EndLevel)
            return Outcome::Done;
        if (read == ScanRecord::Abort)
            return Outcome::Abort;
        const char outerState = query->RowState;
        // A record that fails a test of the WHERE on its own table fails
        // every row made with it, matched or not.
        bool kept = true;
        for (const WhereConjunct &test : outerRecords.tests) {
            const int holds = EvalConditionPart(obj, query, test.first, test.last, query->FromList);
            if (holds < 0) {
                query->Aborted = 1;
                return Outcome::Abort;
            }
            if (holds == 0) {
                kept = false;
                break;
            }
        }
        if (!kept)
            continue;
        bool matched = false;
        bool innerEnded = false;
        const int64_t *candidates = nullptr;
        size_t candidateCount = 0;
        const bool byKey = keyed != nullptr && keyed->Candidates(&candidates, &candidateCount);
        const int64_t innerCount = byKey ? static_cast<int64_t>(candidateCount) : inner->table->RecordCount();
        for (int64_t i = 1; i <= innerCount && !innerEnded; ++i) {
            read = byKey ? keyed->Read(obj, query, candidates[i - 1]) : ReadScanRecord(obj, query, inner, i);
            if (read == ScanRecord::Skip)
                continue;
            if (read == ScanRecord::EndLevel) {
                innerEnded = true;
                continue;
            }
            if (read == ScanRecord::Abort)
                return Outcome::Abort;
            int on = TestWhereCondition(obj, query, query->OnLink, query->FromList);
            if (on < 0) {
                query->Aborted = 1;
                return Outcome::Abort;
            }
            if (on == 0)
                continue;
            matched = true;
            if (!emitMatches)
                break;
            if (!EmitJoined(obj, query))
                return Outcome::Abort;
        }
        if (matched || !keepUnmatched)
            continue;
        // The inner table's fields stay blank for this row; the next read of
        // a record fills them again.
        ResetRecordList(GetTableRecordList(inner->table));
        query->RowState = outerState;
        if (!EmitJoined(obj, query))
            return Outcome::Abort;
    }
    return Outcome::Done;
}

}  // namespace

int ExecJoinScan(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    FROMLISTENTRY *left = query->FromList;
    FROMLISTENTRY *right = left != nullptr ? left->next : nullptr;
    if (right == nullptr || left->table == nullptr || right->table == nullptr || query->OnLink == nullptr)
        return 0;
    Outcome done;
    switch (query->JoinType) {
    case kLeft:
        done = JoinPass(obj, query, left, right, true, true);
        break;
    case kRight:
        done = JoinPass(obj, query, right, left, true, true);
        break;
    case kFull:
        // Each match once and each unmatched left record, in left order; then
        // the right records that no left record matched.
        done = JoinPass(obj, query, left, right, true, true);
        if (done == Outcome::Done)
            done = JoinPass(obj, query, right, left, false, true);
        break;
    default:
        done = JoinPass(obj, query, right, left, true, false);
        break;
    }
    // A damaged index the pass sought in has named too few records.
    if (ReportIndexDamage(obj)) {
        query->Aborted = 1;
        return 0;
    }
    return done == Outcome::Done ? 1 : 0;
}

FROMLISTENTRY *AddVirtualTable(VELQUOR_OBJECT *obj, QUERYRESULT *enclosing, QUERYRESULT *inner)
{
    // The enclosing query reads the rows as records of the result table.
    if (!ExecSelect(obj, inner) || !StoreRowsInResultTable(obj, inner))
        return nullptr;
    FROMLISTENTRY *entry = NewFromTableEntry(obj);
    if (entry == nullptr) {
        ReportMessage(obj, nullptr, "Virtual Table could not be created. Lack of memory.", kTitleSql, kMsgError);
        return nullptr;
    }
    entry->viewMark = kFromVirtualTable;
    entry->table = inner->Result;
    entry->virtualQuery = inner;
    FROMLISTENTRY **tail = &enclosing->FromList;
    while (*tail != nullptr) {
        entry->prev = *tail;
        tail = &(*tail)->next;
    }
    *tail = entry;
    return entry;
}
