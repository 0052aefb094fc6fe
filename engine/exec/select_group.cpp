// GROUP BY over the rows the scan accepted: each row folded into its group
// as it comes (the groups held in memory by their keys), and the rows of
// groups beyond the sort memory sorted by the record sorter (in memory, or
// through its work file when they do not fit) and folded after the scan.
#include "exec/select_group.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/reporter.h"
#include "core/statement.h"
#include "exec/output_items.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/select_exec.h"
#include "exec/select_sort.h"
#include "index/sort_file.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/select_eval.h"
#include "sql/select_item.h"
#include "sql/tokens.h"
#include "store/table_object.h"

namespace {

bool IsFoldKind(int64_t kind)
{
    return kind == AVG || kind == SUM || kind == MIN || kind == MAX || kind == COUNT;
}

// The nodes whose values a group's column functions fold into: the ones
// ResetSelectItemValues clears.
void CollectFoldNodes(POSTFIXLINK *link, std::vector<POSTFIXLINK *> *nodes)
{
    for (POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        if (IsFoldKind(node->kind))
            nodes->push_back(node);
        CollectFoldNodes(node->args, nodes);
    }
}

}  // namespace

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
    size_t keyBytes = 0;
    std::vector<POSTFIXLINK *> folds;
    // The accumulating pass of a row: SUM, AVG, MIN or MAX of one number
    // field folded here as the evaluator would fold it, the other computed
    // items through the evaluator. COUNT folds nothing.
    struct QuickFold {
        POSTFIXLINK *node;
        const recordinfo *field;
    };
    std::vector<QuickFold> quick;
    std::vector<SELECTITEM *> evaluated;

    // The groups held in memory, by their encoded keys: each one's key, the
    // copy of its last row, its folded values and its row count.
    std::unordered_map<std::string, size_t> index;
    std::vector<char> groupKeys;
    std::vector<char> lastRows;
    std::vector<double> folded;
    std::vector<int64_t> counts;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t loaded = kNone;  // the group whose values the fold nodes hold
    int64_t budget = 0;
    int64_t used = 0;

    std::string key;
    std::vector<char> scratch;  // a spilled row: its key, then its copy
    std::unique_ptr<RecordSorter> spilled;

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
            keyBytes += SortKeyBytes(item->Column->type, slots[found].width);
        }
        for (SELECTITEM *item = query->SelectItems; item != nullptr; item = item->Next)
            CollectFoldNodes(item->Link, &folds);
        PlanAccumulation(query);
        return true;
    }

    void PlanAccumulation(QUERYRESULT *query)
    {
        for (recordinfo *column = query->RecList; column != nullptr; column = column->next) {
            if (column->item_code != kItemKindExpression && column->item_code != kItemKindRowId &&
                column->item_code != kItemKindDateText)
                continue;
            SELECTITEM *item = FindColumnItem(query, column);
            if (item == nullptr)
                continue;
            POSTFIXLINK *link = item->Link;
            if (column->item_code == kItemKindExpression && link != nullptr && link->next == nullptr) {
                if (link->kind == COUNT)
                    continue;
                POSTFIXLINK *arg = link->args;
                bool folds = link->kind == SUM || link->kind == AVG || link->kind == MIN || link->kind == MAX;
                // A number field (the only kind a column function takes) bound already.
                if (folds && arg != nullptr && arg->next == nullptr && arg->kind == IDENTIFIER &&
                    arg->resolvedAs == kLinkBoundField && arg->field != nullptr && arg->field->type != '\0' &&
                    std::strchr("FNfn", arg->field->type) != nullptr) {
                    quick.push_back({link, arg->field});
                    continue;
                }
            }
            evaluated.push_back(item);
        }
    }

    // The current records folded into the column functions, the row being
    // the count-th of its group.
    bool Accumulate(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t count)
    {
        const bool first = count == 1;
        for (const QuickFold &fold : quick) {
            const double value = ReadLinkNumber(fold.field->value);
            POSTFIXLINK *node = fold.node;
            switch (node->kind) {
            case AVG:
            case SUM:
                node->value += value;
                break;
            case MIN:
                if (first || node->value >= value)
                    node->value = value;
                break;
            default:  // MAX
                if (first || value >= node->value)
                    node->value = value;
                break;
            }
        }
        for (SELECTITEM *item : evaluated)
            if (EvalSelectItemLink(obj, query, item->Link, query->FromList, kEvaluateMode, 1, count) < 0)
                return false;
        return true;
    }

    void Start(VELQUOR_OBJECT *obj)
    {
        budget = SortMemory();
        key.resize(keyBytes);
        scratch.assign(std::max<size_t>(keyBytes + rowBytes, 1), '\0');
        const size_t bytes = keyBytes;
        // Equal keys keep their input order: a group's rows fold in scan order.
        spilled = std::make_unique<RecordSorter>(
            obj, scratch.size(), [bytes](const char *a, const char *b) { return std::memcmp(a, b, bytes); });
    }

    // The current records' group key.
    void EncodeKey(char *out) const
    {
        for (size_t k = 0; k < keySlots.size(); ++k) {
            const Slot &slot = slots[keySlots[k]];
            const char *value = slot.field->value != nullptr ? slot.field->value : "";
            EncodeSortKey(keyTypes[k], value, slot.width, out);
            out += SortKeyBytes(keyTypes[k], slot.width);
        }
    }

    // The current records as a row copy.
    void Copy(char *row) const
    {
        for (const Slot &slot : slots)
            std::memcpy(row + slot.offset, slot.field->value, slot.width);
        char *numbers = row + rowBytes - heads.size() * sizeof(int64_t);
        for (size_t i = 0; i < heads.size(); ++i) {
            int64_t n = heads[i] != nullptr ? heads[i]->record_number : 0;
            std::memcpy(numbers + i * sizeof n, &n, sizeof n);
        }
    }

    // A row copy back into the records, as the current records.
    void Restore(const char *row) const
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

    void Save()
    {
        if (loaded == kNone)
            return;
        double *values = folded.data() + loaded * folds.size();
        for (size_t i = 0; i < folds.size(); ++i)
            values[i] = folds[i]->value;
    }

    void Load(size_t group)
    {
        if (group == loaded)
            return;
        Save();
        const double *values = folded.data() + group * folds.size();
        for (size_t i = 0; i < folds.size(); ++i)
            folds[i]->value = values[i];
        loaded = group;
    }

    size_t GroupCost() const
    {
        return 2 * keyBytes + rowBytes + folds.size() * sizeof(double) + sizeof(int64_t) + 64;
    }

    // A new group for the key, its values at 0; kNone when the memory for
    // groups is spent (the first group always has room).
    size_t NewGroup(QUERYRESULT *query)
    {
        if (!counts.empty() && used + static_cast<int64_t>(GroupCost()) > budget)
            return kNone;
        Save();
        const size_t group = counts.size();
        groupKeys.insert(groupKeys.end(), key.begin(), key.end());
        lastRows.resize(lastRows.size() + rowBytes);
        folded.resize(folded.size() + folds.size(), 0.0);
        counts.push_back(0);
        index.emplace(key, group);
        used += static_cast<int64_t>(GroupCost());
        ResetSelectItemValues(query->SelectItems);
        ResetAggregateCounts(query->SelectItems);
        loaded = group;
        return group;
    }

    // The accepted row: folded into its group, or kept for the sort when
    // its group has no room.
    bool Take(VELQUOR_OBJECT *obj, QUERYRESULT *query)
    {
        EncodeKey(key.data());
        size_t group = kNone;
        // Rows of one group often come together.
        if (loaded != kNone && std::memcmp(groupKeys.data() + loaded * keyBytes, key.data(), keyBytes) == 0) {
            group = loaded;
        } else {
            auto found = index.find(key);
            group = found != index.end() ? found->second : NewGroup(query);
        }
        if (group == kNone) {
            std::memcpy(scratch.data(), key.data(), keyBytes);
            Copy(scratch.data() + keyBytes);
            return spilled->Add(scratch.data());
        }
        Load(group);
        if (!Accumulate(obj, query, ++counts[group]))
            return false;
        Copy(lastRows.data() + group * rowBytes);
        return true;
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
        clause->Work->Start(obj);
    }
    try {
        if (!clause->Work->Take(obj, query))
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
    work->Save();
    int ok = work->spilled->Finish() ? 1 : 0;
    // The groups in key order: those held in memory and those whose rows
    // were sorted have no key in common, so the two streams merge.
    std::vector<size_t> order(work->counts.size());
    for (size_t g = 0; g < order.size(); ++g)
        order[g] = g;
    const size_t keyBytes = work->keyBytes;
    const char *keys = work->groupKeys.data();
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::memcmp(keys + a * keyBytes, keys + b * keyBytes, keyBytes) < 0;
    });
    // A group ends with its last row current for the plain columns.
    auto closeGroup = [&](int64_t rows) {
        if (!FillRowColumns(obj, query, false, rows))
            return false;
        ++query->RowCount;
        query->RowState = ' ';
        return AddResultRow(query) != 0;
    };
    size_t next = 0;
    const char *row = ok ? work->spilled->Next() : nullptr;
    std::vector<char> first;
    while (ok && (next < order.size() || row != nullptr)) {
        if (next < order.size() &&
            (row == nullptr || std::memcmp(keys + order[next] * keyBytes, row, keyBytes) < 0)) {
            const size_t group = order[next++];
            work->Load(group);
            work->Restore(work->lastRows.data() + group * work->rowBytes);
            if (!closeGroup(work->counts[group]))
                ok = 0;
            continue;
        }
        // A group beyond the memory: its rows in scan order, folded now.
        work->Save();
        work->loaded = GroupRows::kNone;
        ResetSelectItemValues(query->SelectItems);
        ResetAggregateCounts(query->SelectItems);
        first.assign(row, row + keyBytes);
        int64_t inGroup = 0;
        for (; ok && row != nullptr && std::memcmp(first.data(), row, keyBytes) == 0; row = work->spilled->Next()) {
            work->Restore(row + keyBytes);
            if (!work->Accumulate(obj, query, ++inGroup))
                ok = 0;
        }
        if (ok && work->spilled->Failed())
            ok = 0;
        if (ok && !closeGroup(inGroup))
            ok = 0;
    }
    if (ok && work->spilled->Failed())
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
