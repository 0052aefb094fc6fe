// GROUP BY over the rows the scan accepted, sorted by the record sorter
// (in memory, or through its work file when they do not fit).
#include "exec/select_group.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/select_exec.h"
#include "exec/select_sort.h"
#include "sql/from_list.h"
#include "sql/select_eval.h"
#include "store/table_object.h"

class GroupRows {
public:
    // Every field of every FROM table in FROM order, with its place in a row
    // copy; the record list heads, whose record numbers are kept as well.
    struct Slot {
        recordinfo *field;
        size_t offset;
        size_t width;
    };
    std::vector<Slot> slots;
    std::vector<recordinfo *> heads;
    std::vector<size_t> keySlots;
    std::vector<char> keyTypes;
    size_t rowBytes = 0;
    std::vector<char> scratch;
    std::unique_ptr<RecordSorter> sorter;

    bool Layout(QUERYRESULT *query, SORTCLAUSE *clause)
    {
        for (FROMLISTENTRY *entry = query->FromList; entry != nullptr; entry = entry->next) {
            if (entry->table == nullptr)
                continue;
            heads.push_back(entry->table->records);
            for (recordinfo *field = entry->table->records; field != nullptr; field = field->next) {
                size_t width = field->value != nullptr ? static_cast<size_t>(std::max<int32_t>(field->width, 0)) : 0;
                slots.push_back({field, rowBytes, width});
                rowBytes += width;
            }
        }
        rowBytes += heads.size() * sizeof(int64_t);
        for (SORTITEM *item = clause->GroupItems; item != nullptr; item = item->Next) {
            size_t found = slots.size();
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i].field == item->Column)
                    found = i;
            if (found == slots.size())
                return false;
            keySlots.push_back(found);
            keyTypes.push_back(item->Column->type);
        }
        return true;
    }

    bool Start(VELQUOR_OBJECT *obj)
    {
        scratch.assign(std::max<size_t>(rowBytes, 1), '\0');
        sorter = std::make_unique<RecordSorter>(obj, scratch.size(),
                                                [this](const char *a, const char *b) { return Compare(a, b); });
        return true;
    }

    bool Take()
    {
        char *row = scratch.data();
        for (const Slot &slot : slots)
            std::memcpy(row + slot.offset, slot.field->value, slot.width);
        char *numbers = row + rowBytes - heads.size() * sizeof(int64_t);
        for (size_t i = 0; i < heads.size(); ++i) {
            int64_t n = heads[i] != nullptr ? heads[i]->record_number : 0;
            std::memcpy(numbers + i * sizeof n, &n, sizeof n);
        }
        return sorter->Add(row);
    }

    void Restore(const char *row)
    {
        for (const Slot &slot : slots) {
            std::memcpy(slot.field->value, row + slot.offset, slot.width);
            slot.field->value[slot.width] = '\0';
        }
        const char *numbers = row + rowBytes - heads.size() * sizeof(int64_t);
        for (size_t i = 0; i < heads.size(); ++i)
            if (heads[i] != nullptr)
                std::memcpy(&heads[i]->record_number, numbers + i * sizeof(int64_t), sizeof(int64_t));
    }

    int Compare(const char *ra, const char *rb) const
    {
        for (size_t k = 0; k < keySlots.size(); ++k) {
            const Slot &slot = slots[keySlots[k]];
            int c = CompareSortValues(keyTypes[k], ra + slot.offset, slot.width, rb + slot.offset, slot.width);
            if (c != 0)
                return c;
        }
        return 0;
    }
};

int CollectGroupRow(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    SORTCLAUSE *clause = query->GroupBy;
    if (clause == nullptr)
        return 0;
    if (clause->Work == nullptr) {
        clause->Work = new (std::nothrow) GroupRows;
        if (clause->Work == nullptr || !clause->Work->Layout(query, clause) || !clause->Work->Start(obj)) {
            ReportMessage(obj, nullptr, "Can't prepare the group by rows.", kTitleSql, kMsgError);
            return 0;
        }
    }
    try {
        if (!clause->Work->Take())
            return 0;
    } catch (const std::bad_alloc &) {
        ReportMessage(obj, nullptr, "Group by: out of memory.", kTitleSql, kMsgError);
        return 0;
    }
    ++clause->EntryCount;
    return 1;
}

int ExecGroupBy(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    SORTCLAUSE *clause = query->GroupBy;
    query->RowCount = 0;
    if (clause == nullptr || clause->Work == nullptr)
        return 1;  // no rows: no groups
    GroupRows *work = clause->Work;
    int ok = work->sorter->Finish() ? 1 : 0;
    // Rows come in key order; a group ends where the next row's keys differ,
    // its last row still current for the plain columns.
    std::vector<char> first;
    int64_t inGroup = 0;
    auto closeGroup = [&]() {
        if (!FillRowColumns(obj, query, false, inGroup))
            return false;
        ++query->RowCount;
        query->RowState = ' ';
        return AddResultRow(query) != 0;
    };
    for (const char *row = ok ? work->sorter->Next() : nullptr; ok && row != nullptr; row = work->sorter->Next()) {
        if (inGroup > 0 && work->Compare(first.data(), row) != 0) {
            if (!closeGroup())
                ok = 0;
            inGroup = 0;
        }
        if (!ok)
            break;
        if (inGroup == 0) {
            first.assign(row, row + work->scratch.size());
            ResetSelectItemValues(query->SelectItems);
            ResetAggregateCounts(query->SelectItems);
        }
        work->Restore(row);
        if (!FillRowColumns(obj, query, true, ++inGroup))
            ok = 0;
    }
    if (ok && work->sorter->Failed())
        ok = 0;
    if (ok && inGroup > 0 && !closeGroup())
        ok = 0;
    FreeGroupRows(work);
    clause->Work = nullptr;
    ResetSelectItemValues(query->SelectItems);
    return ok;
}

void FreeGroupRows(GroupRows *rows)
{
    delete rows;
}
