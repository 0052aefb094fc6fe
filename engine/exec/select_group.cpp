// GROUP BY over the rows the scan accepted, in memory.
#include "exec/select_group.h"

#include <algorithm>
#include <cstring>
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
    std::vector<char> data;
    int64_t rows = 0;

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

    void Take()
    {
        size_t at = data.size();
        data.resize(at + rowBytes);
        char *row = data.data() + at;
        for (const Slot &slot : slots)
            std::memcpy(row + slot.offset, slot.field->value, slot.width);
        char *numbers = row + rowBytes - heads.size() * sizeof(int64_t);
        for (size_t i = 0; i < heads.size(); ++i) {
            int64_t n = heads[i] != nullptr ? heads[i]->record_number : 0;
            std::memcpy(numbers + i * sizeof n, &n, sizeof n);
        }
        ++rows;
    }

    void Restore(int64_t r)
    {
        const char *row = data.data() + static_cast<size_t>(r) * rowBytes;
        for (const Slot &slot : slots) {
            std::memcpy(slot.field->value, row + slot.offset, slot.width);
            slot.field->value[slot.width] = '\0';
        }
        const char *numbers = row + rowBytes - heads.size() * sizeof(int64_t);
        for (size_t i = 0; i < heads.size(); ++i)
            if (heads[i] != nullptr)
                std::memcpy(&heads[i]->record_number, numbers + i * sizeof(int64_t), sizeof(int64_t));
    }

    int Compare(int64_t a, int64_t b) const
    {
        const char *ra = data.data() + static_cast<size_t>(a) * rowBytes;
        const char *rb = data.data() + static_cast<size_t>(b) * rowBytes;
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
        if (clause->Work == nullptr || !clause->Work->Layout(query, clause)) {
            ReportMessage(obj, nullptr, "Can't prepare the group by rows.", kTitleSql, kMsgError);
            return 0;
        }
    }
    if (clause->Work->rows >= kSortEntryLimit) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Too many rows to sort: %ld (at most %ld)",
                        static_cast<long>(clause->Work->rows + 1), static_cast<long>(kSortEntryLimit));
        return 0;
    }
    try {
        clause->Work->Take();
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
    std::vector<int64_t> order(static_cast<size_t>(work->rows));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int64_t>(i);
    std::stable_sort(order.begin(), order.end(), [work](int64_t a, int64_t b) { return work->Compare(a, b) < 0; });

    int ok = 1;
    size_t i = 0;
    while (ok && i < order.size()) {
        size_t end = i + 1;
        while (end < order.size() && work->Compare(order[i], order[end]) == 0)
            ++end;
        ResetSelectItemValues(query->SelectItems);
        ResetAggregateCounts(query->SelectItems);
        for (size_t r = i; r < end && ok; ++r) {
            work->Restore(order[r]);
            if (!FillRowColumns(obj, query, true, static_cast<int64_t>(r - i + 1)))
                ok = 0;
        }
        // The last row of the group is current for the plain columns.
        if (ok && !FillRowColumns(obj, query, false, static_cast<int64_t>(end - i)))
            ok = 0;
        if (ok) {
            ++query->RowCount;
            query->RowState = ' ';
            if (!AddResultRow(query))
                ok = 0;
        }
        i = end;
    }
    FreeGroupRows(work);
    clause->Work = nullptr;
    ResetSelectItemValues(query->SelectItems);
    return ok;
}

void FreeGroupRows(GroupRows *rows)
{
    delete rows;
}
