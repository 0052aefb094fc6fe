// The set operations. Rows are matched through a hash set of normalised row
// keys built on the engine's equality rule, so that a merge costs one pass
// over each query instead of a comparison of every pair of rows.
#include "exec/select_setops.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "exec/select_exec.h"
#include "exec/query_parts.h"
#include "store/field_list.h"
#include "store/record_change.h"
#include "store/record_transfer.h"
#include "store/table_structure.h"

namespace {

constexpr uint8_t kUnion = 1;
constexpr uint8_t kIntersect = 2;

std::string TrimmedText(const recordinfo *column)
{
    const char *text = column->value != nullptr ? column->value : "";
    size_t begin = 0;
    size_t end = std::strlen(text);
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text + begin, end - begin);
}

// One column's value as the equality rule sees it, by the type letter of the
// first query's column: whole numbers by the integer the text begins with,
// other numbers by their value, everything else as trimmed text without
// regard to case.
void AppendKeyPart(std::string *key, char type, const recordinfo *column)
{
    std::string text = TrimmedText(column);
    char buffer[64];
    switch (type) {
    case 'D': case 'd': case 'E': case 'Q':
        std::snprintf(buffer, sizeof buffer, "%lld", std::strtoll(text.c_str(), nullptr, 10));
        key->append(buffer);
        break;
    case 'F': case 'N': case 'f': case 'n': {
        double value = std::strtod(text.c_str(), nullptr);
        if (value == 0.0)
            value = 0.0;  // -0 equals 0
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        key->append(buffer);
        break;
    }
    default:
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key->append(text);
        break;
    }
    key->push_back('\0');  // no value can run into the next one
}

// The columns of `other` in the order of the first query's columns, found by
// the name each goes by; the structure check has made sure every one exists.
std::vector<recordinfo *> MatchColumns(recordinfo *first, recordinfo *other)
{
    std::vector<recordinfo *> columns;
    for (recordinfo *c = first; c != nullptr; c = c->next)
        columns.push_back(findfield(other, RecordColumnName(c)));
    return columns;
}

std::string RowKey(recordinfo *first, const std::vector<recordinfo *> &columns)
{
    std::string key;
    size_t i = 0;
    for (recordinfo *c = first; c != nullptr; c = c->next, ++i)
        if (columns[i] != nullptr)
            AppendKeyPart(&key, c->type, columns[i]);
    return key;
}

// Row n of the query loaded into its item list, from memory or its table.
bool LoadRow(QUERYRESULT *query, int64_t n)
{
    return GetQueryResultRow(query, n) != nullptr;
}

// The keys of every row of the query, its columns taken in the order of the
// first query's list.
bool CollectKeys(QUERYRESULT *query, recordinfo *firstList, std::unordered_set<std::string> *keys)
{
    std::vector<recordinfo *> columns = MatchColumns(firstList, query->RecList);
    for (int64_t n = 1; n <= query->RowCount; ++n) {
        if (!LoadRow(query, n))
            return false;
        keys->insert(RowKey(firstList, columns));
    }
    return true;
}

// The first query's row n, loaded, to the per-row callback.
bool Deliver(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (query->IsSubQuery || query->RowFunc == nullptr || query->RowFunc(obj) >= 1)
        return true;
    query->Aborted = 1;
    obj->CancelRequested = 1;
    ReportMessage(obj, nullptr, "Retrieve function return 0.", kTitleSql, kMsgError);
    return false;
}

bool MergeUnion(VELQUOR_OBJECT *obj, QUERYRESULT *first, QUERYRESULT *second)
{
    const int64_t n = first->RowCount;
    std::unordered_set<std::string> keys;
    std::vector<recordinfo *> own = MatchColumns(first->RecList, first->RecList);
    for (int64_t r = 1; r <= n; ++r) {
        if (!LoadRow(first, r))
            return false;
        keys.insert(RowKey(first->RecList, own));
        if (!Deliver(obj, first))
            return false;
    }
    // Only rows equal to one of the first query's are dropped: duplicates
    // among the appended rows stay, so the set is not extended below.
    std::vector<recordinfo *> columns = MatchColumns(first->RecList, second->RecList);
    for (int64_t r = 1; r <= second->RowCount; ++r) {
        if (!LoadRow(second, r))
            return false;
        if (keys.count(RowKey(first->RecList, columns)) != 0)
            continue;
        if (!CopySqlQryRecordListData(second->RecList, first->RecList))
            return false;
        ++first->RowCount;
        first->RowState = ' ';
        if (!AddResultRow(first)) {
            --first->RowCount;
            return false;
        }
        if (!Deliver(obj, first))
            return false;
    }
    return true;
}

// Marks row r of the first query for removal, wherever it is kept.
bool DropRow(QUERYRESULT *query, int64_t r)
{
    if (!query->DumpMode)
        return MarkRowDeleted(query, r) == 1;
    return ReadResultRecord(query->Result, r) != nullptr && DeleteRecord(query->Result) == 1;
}

bool MergeFilter(VELQUOR_OBJECT *obj, QUERYRESULT *first, QUERYRESULT *second, bool keepEqual)
{
    std::unordered_set<std::string> keys;
    if (!CollectKeys(second, first->RecList, &keys))
        return false;
    std::vector<recordinfo *> own = MatchColumns(first->RecList, first->RecList);
    for (int64_t r = 1; r <= first->RowCount; ++r) {
        if (!LoadRow(first, r))
            return false;
        bool equal = keys.count(RowKey(first->RecList, own)) != 0;
        if (equal == keepEqual) {
            if (!Deliver(obj, first))
                return false;
        } else if (!DropRow(first, r)) {
            return false;
        }
    }
    return CompactRows(first) == 1;
}

}  // namespace

int RunSetOperation(VELQUOR_OBJECT *obj, QUERYRESULT *first)
{
    QUERYRESULT *second = first->SetOperand;
    second->PrepareOnly = first->PrepareOnly;
    second->IsSetOperand = 1;
    second->RowFunc = nullptr;
    int ran = ExecSelect(obj, second);
    if (first->PrepareOnly)
        return 1;
    FreeFromTableList(second);
    if (!ran)
        return 0;
    if (SameRecordListStructure(first->RecList, second->RecList) != 1) {
        ReportMessage(obj, nullptr,
                      "Performing UNION/INTERSECT/MINUS on dissimilar fields or field counts donot match.",
                      kTitleSql, kMsgError);
        return 0;
    }
    UserSlot *inst = obj->slot;
    QueryItemCallback item_callback = HostItemCallback(inst);
    if (item_callback != nullptr && AnnouncesColumns(obj, first) && item_callback(obj) < 1)
        return 0;
    bool merged = first->SetOperation == kUnion ? MergeUnion(obj, first, second)
                                                : MergeFilter(obj, first, second, first->SetOperation == kIntersect);
    FreeQueryObject(obj, &first->SetOperand);
    return merged ? 1 : 0;
}
