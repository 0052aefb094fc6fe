// GROUP BY / ORDER BY / DISTINCT clause objects, the record sorter (in
// memory or through a work file) and the DISTINCT and ORDER BY stages over a
// query's stored rows.
#include "exec/select_sort.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/output_items.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "index/key_compare.h"
#include "index/sort_file.h"
#include "sql/from_list.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/table_object.h"

namespace {

SORTCLAUSE *NewClause(VELQUOR_OBJECT *obj)
{
    auto *clause = static_cast<SORTCLAUSE *>(QRV_ObjectMalloc(obj, 1, sizeof(SORTCLAUSE)));
    if (clause != nullptr)
        clause->Owner = obj;
    return clause;
}

bool IsNameToken(int64_t token)
{
    return token == IDENTIFIER || token == IDENTIFIER_DOT_IDENTIFIER || token == STRING_DOT_IDENTIFIER;
}

SORTITEM *NewItem(VELQUOR_OBJECT *obj, SORTITEM **list, int64_t token, const char *text)
{
    auto *item = static_cast<SORTITEM *>(QRV_ObjectMalloc(obj, 1, sizeof(SORTITEM)));
    if (item == nullptr)
        return nullptr;
    item->Owner = obj;
    item->Token = token;
    if (token == IDENTIFIER) {
        CopyText(item->FieldName, sizeof item->FieldName, text != nullptr ? text : "");
    } else if (token == IDENTIFIER_DOT_IDENTIFIER || token == STRING_DOT_IDENTIFIER) {
        CopyText(item->TableName, sizeof item->TableName, obj->locals.NamePart1);
        CopyText(item->FieldName, sizeof item->FieldName, obj->locals.NamePart2);
    }
    SORTITEM **at = list;
    SORTITEM *prev = nullptr;
    while (*at != nullptr) {
        prev = *at;
        at = &(*at)->Next;
    }
    item->Prev = prev;
    *at = item;
    return item;
}

bool IsSortableType(char type)
{
    return KeyClassForType(type) != KeyClass::None;
}

// Keys of one clause: every type sortable, and no more fields or bytes than
// the sort takes.
bool CheckKeys(VELQUOR_OBJECT *obj, const std::vector<recordinfo *> &keys)
{
    long total = 0;
    for (const recordinfo *key : keys) {
        if (!IsSortableType(key->type)) {
            ReportMessage(obj, nullptr, "Sort info can't be generated for this field type.", key->name, kMsgError);
            return false;
        }
        total += std::max<int32_t>(key->width, 0);
    }
    const int count = static_cast<int>(keys.size());
    if (total > kSortKeyBytes - count || count > kSortKeyFieldLimit) {
        ReportFormatted(obj, "QUORVANE DBMS", 0,
                        "%s %s %s, Total requested length is %ld, Sum of all field lengths must be less than %d",
                        "GetSortStatistics: Sort order field length too long", "OR",
                        "Too many fields specified for list sort order", total, kSortKeyBytes - count);
        return false;
    }
    return true;
}

bool IsHiddenColumn(const recordinfo *column)
{
    return column->item_flag == 1;
}

// The output column an ORDER BY item names: a field column or the column of
// a column function, LEN or DATETOCHAR, by name or alias.
recordinfo *FindOrderByColumn(QUERYRESULT *query, const SORTITEM *item)
{
    for (recordinfo *column = query->RecList; column != nullptr; column = column->next) {
        if (IsHiddenColumn(column))
            continue;
        bool named = column->item_code == kItemKindField || column->item_value_word == 1 ||
                     column->item_code == kItemKindDateText || column->item_code == kItemKindGroupExpression;
        if (!named)
            continue;
        if (QRV_StrICmp(column->name, item->FieldName) == 0 ||
            (column->item_text[0] != '\0' && QRV_StrICmp(column->item_text, item->FieldName) == 0))
            return column;
    }
    return nullptr;
}

int ResolveGroupBy(VELQUOR_OBJECT *obj, QUERYRESULT *query, SORTCLAUSE *clause)
{
    if (clause->GroupItems == nullptr)
        return 0;
    std::vector<recordinfo *> keys;
    for (SORTITEM *item = clause->GroupItems; item != nullptr; item = item->Next) {
        if (item->Token == IDENTIFIER) {
            int found = 0;
            recordinfo *field = FindFieldInFromTables(item->FieldName, query->FromList, &found);
            if (found > 1) {
                ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' found in more than one table.",
                                item->FieldName);
                return 0;
            }
            if (field == nullptr) {
                ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' not found.", item->FieldName);
                return 0;
            }
            item->Column = field;
        } else if (IsNameToken(item->Token)) {
            TABLEOBJECT *table = FindFromTable(obj, item->TableName, "", 0, query->FromList);
            if (table == nullptr) {
                ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found in groupby statement.",
                                item->TableName);
                return 0;
            }
            item->Column = findfield(table->records, item->FieldName);
            if (item->Column == nullptr) {
                ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' not found.", item->FieldName);
                return 0;
            }
        } else {
            ReportMessage(obj, nullptr, "Invalid group by item.", kTitleSql, kMsgError);
            return 0;
        }
        keys.push_back(item->Column);
    }
    return CheckKeys(obj, keys) ? 1 : 0;
}

int ResolveOrderBy(VELQUOR_OBJECT *obj, QUERYRESULT *query, SORTCLAUSE *clause)
{
    if (clause->OrderItems == nullptr)
        return 0;
    std::vector<recordinfo *> keys;
    for (SORTITEM *item = clause->OrderItems; item != nullptr; item = item->Next) {
        if (!IsNameToken(item->Token)) {
            ReportMessage(obj, nullptr, "Invalid order by item.", kTitleSql, kMsgError);
            return 0;
        }
        if (item->Token != IDENTIFIER && FindFromTable(obj, item->TableName, "", 0, query->FromList) == nullptr) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found in orderby statement.",
                            item->TableName);
            return 0;
        }
        item->Column = FindOrderByColumn(query, item);
        if (item->Column == nullptr) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' must be in the select list", item->FieldName);
            return 0;
        }
        keys.push_back(item->Column);
    }
    return CheckKeys(obj, keys) ? 1 : 0;
}

// Text between leading and trailing blanks.
void TrimmedSpan(const char *text, size_t length, const char **start, size_t *size)
{
    size_t from = 0;
    while (from < length && text[from] == ' ')
        ++from;
    size_t to = length;
    while (to > from && text[to - 1] == ' ')
        --to;
    *start = text + from;
    *size = to - from;
}

int CompareSpans(char type, const char *a, size_t a_size, const char *b, size_t b_size)
{
    const char *sa;
    const char *sb;
    size_t na;
    size_t nb;
    TrimmedSpan(a, strnlen(a, a_size), &sa, &na);
    TrimmedSpan(b, strnlen(b, b_size), &sb, &nb);
    if (KeyClassForType(type) == KeyClass::Numeric) {
        char ta[kSortKeyBytes + 1];
        char tb[kSortKeyBytes + 1];
        CopyText(ta, std::min(sizeof ta, na + 1), sa);
        CopyText(tb, std::min(sizeof tb, nb + 1), sb);
        double va = KeyTextToNumber(ta);
        double vb = KeyTextToNumber(tb);
        return va < vb ? -1 : va > vb ? 1 : 0;
    }
    size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        int ca = QRV_ToLower(static_cast<unsigned char>(sa[i]));
        int cb = QRV_ToLower(static_cast<unsigned char>(sb[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
}

// One key of the stored rows: its place in the row image and its type.
struct RowKey {
    size_t offset;
    size_t width;
    char type;
};

// The image of every stored row: state byte, then each column's text.
// Row n as its image: state byte, then each column blank-padded to its width.
bool ReadRowImage(QUERYRESULT *query, int64_t n, std::string *image)
{
    const size_t bytes = static_cast<size_t>(query->RowWidth) + 1;
    if (!query->DumpMode) {
        const char *row = GetRowAddress(query, n);
        if (row == nullptr)
            return false;
        image->assign(row, bytes);
        return true;
    }
    recordinfo *record = ReadResultRecord(query->Result, n);
    if (record == nullptr)
        return false;
    image->assign(1, record->deleted ? 'd' : ' ');
    for (const recordinfo *field = record; field != nullptr && image->size() < bytes; field = field->next) {
        size_t width = static_cast<size_t>(std::max<int32_t>(field->width, 0));
        std::string text(field->value != nullptr ? field->value : "");
        text.resize(width, ' ');
        *image += text;
    }
    image->resize(bytes, ' ');
    return true;
}

// The rows again: those next gives, in its order, until it gives NULL.
bool WriteRowImages(VELQUOR_OBJECT *obj, QUERYRESULT *query, const std::function<const char *()> &next)
{
    const size_t bytes = static_cast<size_t>(query->RowWidth) + 1;
    int64_t kept = 0;
    if (query->DumpMode) {
        CloseAndRemoveResultTable(query->Result);
        query->Result = CreateResultTable(obj, query->RecList, query->ResultPath);
        if (query->Result == nullptr) {
            ReportMessage(obj, nullptr, "Can't create dump table", kTitleSql, kMsgError);
            return false;
        }
        for (const char *image = next(); image != nullptr; image = next(), ++kept)
            if (!AppendRowImageToResultTable(query->Result, image, query->RowWidth))
                return false;
        query->RowCount = kept;
        return true;
    }
    for (const char *image = next(); image != nullptr; image = next()) {
        char *row = GetRowAddress(query, ++kept);
        if (row == nullptr)
            return false;
        std::memcpy(row, image, bytes);
    }
    for (int64_t n = kept + 1; n <= query->RowCount; ++n)
        MarkRowDeleted(query, n);
    if (kept < query->RowCount)
        return CompactRows(query) != 0;
    return true;
}

std::vector<RowKey> KeysOfColumns(QUERYRESULT *query, const std::vector<const recordinfo *> &columns)
{
    std::vector<RowKey> keys;
    for (const recordinfo *wanted : columns) {
        size_t offset = 1;
        for (const recordinfo *column = query->RecList; column != nullptr; column = column->next) {
            size_t width = static_cast<size_t>(std::max<int32_t>(column->width, 0));
            if (column == wanted) {
                keys.push_back({offset, width, column->type});
                break;
            }
            offset += width;
        }
    }
    return keys;
}

// Two row images of size bytes each, by the keys.
int CompareRows(const std::vector<RowKey> &keys, const char *a, const char *b, size_t size)
{
    for (const RowKey &key : keys) {
        if (key.offset + key.width > size)
            continue;
        int c = CompareSpans(key.type, a + key.offset, key.width, b + key.offset, key.width);
        if (c != 0)
            return c;
    }
    return 0;
}

// DISTINCT decides by the plain field columns; a list without one (only
// expressions, constants or column functions) decides by all its columns.
std::vector<const recordinfo *> DistinctColumns(QUERYRESULT *query)
{
    std::vector<const recordinfo *> fields;
    std::vector<const recordinfo *> all;
    for (const recordinfo *column = query->RecList; column != nullptr; column = column->next) {
        if (IsHiddenColumn(column))
            continue;
        all.push_back(column);
        if (column->item_code == kItemKindField)
            fields.push_back(column);
    }
    return fields.empty() ? all : fields;
}

std::vector<const recordinfo *> OrderColumns(const SORTCLAUSE *clause)
{
    std::vector<const recordinfo *> columns;
    for (const SORTITEM *item = clause->OrderItems; item != nullptr; item = item->Next)
        columns.push_back(item->Column);
    return columns;
}

bool LoadRow(QUERYRESULT *query, int64_t n)
{
    if (!query->DumpMode)
        return LoadChunkRow(query, n) != nullptr;
    recordinfo *record = ReadResultRecord(query->Result, n);
    if (record == nullptr)
        return false;
    // Result fields and output columns correspond by position.
    recordinfo *column = query->RecList;
    for (const recordinfo *field = record; field != nullptr && column != nullptr; field = field->next) {
        if (column->value != nullptr && column->width > 0)
            CopyText(column->value, static_cast<size_t>(column->width) + 1, field->value != nullptr ? field->value : "");
        column = column->next;
    }
    query->CurrentRow = n;
    return true;
}

// DISTINCT (sorted by its keys, the first row of each run of equal keys
// stays), then ORDER BY (stable, one direction), each through a record
// sorter, and the rows written back in the final order.
bool SortStoredRows(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    const size_t bytes = static_cast<size_t>(query->RowWidth) + 1;
    std::unique_ptr<RecordSorter> distinct;
    std::unique_ptr<RecordSorter> ordered;
    std::vector<RowKey> distinctKeys;
    if (query->Distinct) {
        distinctKeys = KeysOfColumns(query, DistinctColumns(query));
        distinct = std::make_unique<RecordSorter>(obj, bytes, [&distinctKeys, bytes](const char *a, const char *b) {
            return CompareRows(distinctKeys, a, b, bytes);
        });
    }
    if (query->OrderBy != nullptr) {
        std::vector<RowKey> keys = KeysOfColumns(query, OrderColumns(query->OrderBy));
        const bool descending = query->OrderBy->Descending != 0;
        ordered = std::make_unique<RecordSorter>(obj, bytes, [keys, descending, bytes](const char *a, const char *b) {
            int c = CompareRows(keys, a, b, bytes);
            return descending ? -c : c;
        });
    }
    RecordSorter *first = distinct != nullptr ? distinct.get() : ordered.get();
    std::string image;
    for (int64_t n = 1; n <= query->RowCount; ++n) {
        if (!ReadRowImage(query, n, &image)) {
            ReportMessage(obj, nullptr, "Can't read the rows to sort.", kTitleSql, kMsgError);
            return false;
        }
        if (!first->Add(image.data()))
            return false;
    }
    if (!first->Finish())
        return false;
    // The rows DISTINCT keeps, in its key order.
    std::string last;
    auto nextDistinct = [&]() -> const char * {
        for (const char *row = distinct->Next(); row != nullptr; row = distinct->Next()) {
            if (!last.empty() && CompareRows(distinctKeys, last.data(), row, bytes) == 0)
                continue;
            last.assign(row, bytes);
            return last.data();
        }
        return nullptr;
    };
    if (distinct != nullptr && ordered != nullptr) {
        for (const char *row = nextDistinct(); row != nullptr; row = nextDistinct())
            if (!ordered->Add(row))
                return false;
        if (distinct->Failed() || !ordered->Finish())
            return false;
    }
    bool written;
    if (ordered != nullptr)
        written = WriteRowImages(obj, query, [&]() { return ordered->Next(); });
    else
        written = WriteRowImages(obj, query, nextDistinct);
    return written && !first->Failed() && (ordered == nullptr || !ordered->Failed());
}

}  // namespace

RecordSorter::RecordSorter(VELQUOR_OBJECT *obj, size_t width, Compare compare)
    : obj_(obj), width_(std::max<size_t>(width, 1)), compare_(std::move(compare)), budget_(SortMemory())
{
}

RecordSorter::~RecordSorter()
{
    if (file_ != nullptr) {
        QRV_CloseFile(file_);
        QRV_RemoveFile(path_);
    }
}

bool RecordSorter::Fail(const char *message)
{
    if (!failed_)
        ReportMessage(obj_, nullptr, message, kTitleSql, kMsgError);
    failed_ = true;
    return false;
}

void RecordSorter::SortBuffer()
{
    const size_t count = buffer_.size() / width_;
    order_.resize(count);
    for (size_t i = 0; i < count; ++i)
        order_[i] = i;
    const char *base = buffer_.data();
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        return compare_(base + a * width_, base + b * width_) < 0;
    });
}

// The buffer sorted, appended to the work file as one run, then emptied.
bool RecordSorter::WriteRun()
{
    if (buffer_.empty())
        return true;
    if (file_ == nullptr) {
        if (!MakeDumpFilePath(obj_, path_, sizeof path_, "srt"))
            return Fail("Can't create the sort work file.");
        file_ = QRV_OpenDataFile(path_, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, 0600);
        if (file_ == nullptr)
            return Fail("Can't create the sort work file.");
    }
    SortBuffer();
    Run run{written_, static_cast<int64_t>(order_.size()), 0, {}, 0, 0};
    // Written in pieces of whole records, each within one positioned write.
    const size_t per_piece = std::max<size_t>(1, static_cast<size_t>(kChunkSize) / width_);
    std::vector<char> piece;
    for (size_t i = 0; i < order_.size();) {
        piece.clear();
        for (size_t k = 0; k < per_piece && i < order_.size(); ++k, ++i)
            piece.insert(piece.end(), buffer_.data() + order_[i] * width_, buffer_.data() + (order_[i] + 1) * width_);
        int64_t done = 0;
        while (done < static_cast<int64_t>(piece.size())) {
            int32_t step = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(piece.size()) - done, INT32_MAX));
            int32_t n = QRV_WriteAt(file_, written_, piece.data() + done, step);
            if (n <= 0)
                return Fail("Can't write the sort work file.");
            done += n;
            written_ += n;
        }
    }
    runs_.push_back(std::move(run));
    buffer_.clear();
    order_.clear();
    return true;
}

bool RecordSorter::Add(const char *record)
{
    if (failed_ || finished_)
        return false;
    const int64_t held = static_cast<int64_t>(buffer_.size() / width_);
    if (!buffer_.empty() &&
        (static_cast<int64_t>(buffer_.size() + width_) > budget_ || held >= kSortEntryLimit) && !WriteRun())
        return false;
    try {
        buffer_.insert(buffer_.end(), record, record + width_);
    } catch (const std::bad_alloc &) {
        return Fail("Sort: out of memory.");
    }
    return true;
}

bool RecordSorter::Refill(Run &run)
{
    run.at = 0;
    run.held = 0;
    const int64_t left = run.count - run.taken;
    if (left <= 0)
        return true;
    // The merge shares the budget among the runs' read blocks.
    int64_t per_run = std::max<int64_t>(1, budget_ / static_cast<int64_t>(runs_.size()) / static_cast<int64_t>(width_));
    per_run = std::min<int64_t>({per_run, left, std::max<int64_t>(1, INT32_MAX / static_cast<int64_t>(width_))});
    run.block.resize(static_cast<size_t>(per_run) * width_);
    int64_t offset = run.offset + run.taken * static_cast<int64_t>(width_);
    int32_t want = static_cast<int32_t>(run.block.size());
    if (QRV_ReadAt(file_, offset, run.block.data(), want) != want)
        return Fail("Can't read the sort work file.");
    run.held = static_cast<size_t>(per_run);
    run.taken += per_run;
    return true;
}

bool RecordSorter::Finish()
{
    if (failed_ || finished_)
        return !failed_;
    finished_ = true;
    if (runs_.empty()) {
        SortBuffer();
        return true;
    }
    if (!WriteRun())
        return false;
    for (Run &run : runs_)
        if (!Refill(run))
            return false;
    return true;
}

const char *RecordSorter::Next()
{
    if (failed_ || !finished_)
        return nullptr;
    if (runs_.empty())
        return next_ < order_.size() ? buffer_.data() + order_[next_++] * width_ : nullptr;
    // The smallest head; on equal keys the earlier run, whose records came first.
    Run *best = nullptr;
    for (Run &run : runs_) {
        if (run.at >= run.held)
            continue;
        if (best == nullptr ||
            compare_(run.block.data() + run.at * width_, best->block.data() + best->at * width_) < 0)
            best = &run;
    }
    if (best == nullptr)
        return nullptr;
    buffer_.assign(best->block.data() + best->at * width_, best->block.data() + (best->at + 1) * width_);
    if (++best->at >= best->held && !Refill(*best))
        return nullptr;
    return buffer_.data();
}

SORTCLAUSE *CreateGroupByClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (obj == nullptr || IsEmptyResult(query))
        return nullptr;
    if (query->GroupBy == nullptr)
        query->GroupBy = NewClause(obj);
    return query->GroupBy;
}

SORTCLAUSE *CreateOrderByClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (obj == nullptr || IsEmptyResult(query))
        return nullptr;
    if (query->OrderBy == nullptr)
        query->OrderBy = NewClause(obj);
    return query->OrderBy;
}

int AddGroupByItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t token, const char *text)
{
    if (IsEmptyResult(query) || query->GroupBy == nullptr)
        return 0;
    if (!IsNameToken(token)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid group by item: '%s'", text != nullptr ? text : "");
        return 0;
    }
    return NewItem(obj, &query->GroupBy->GroupItems, token, text) != nullptr ? 1 : 0;
}

int AddOrderByItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t token, const char *text)
{
    if (IsEmptyResult(query) || query->OrderBy == nullptr)
        return 0;
    return NewItem(obj, &query->OrderBy->OrderItems, token, text) != nullptr ? 1 : 0;
}

int ResolveSortClauses(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return 0;
    if (query->GroupBy != nullptr && !ResolveGroupBy(obj, query, query->GroupBy))
        return 0;
    if (query->OrderBy != nullptr && !ResolveOrderBy(obj, query, query->OrderBy))
        return 0;
    if (query->Distinct) {
        std::vector<const recordinfo *> columns = DistinctColumns(query);
        std::vector<recordinfo *> keys;
        for (const recordinfo *column : columns)
            keys.push_back(const_cast<recordinfo *>(column));
        if (!CheckKeys(obj, keys))
            return 0;
    }
    return 1;
}

int CompareSortValues(char type, const char *a, size_t a_size, const char *b, size_t b_size)
{
    return CompareSpans(type, a, a_size, b, b_size);
}

bool HasSortStage(const QUERYRESULT *query)
{
    return !IsEmptyResult(query) && (query->GroupBy != nullptr || query->OrderBy != nullptr || query->Distinct);
}

int FinishSortedRows(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool deliver)
{
    if (IsEmptyResult(query))
        return 0;
    if (query->RowCount > 1 && (query->Distinct || query->OrderBy != nullptr) && !SortStoredRows(obj, query))
        return 0;
    if (!deliver || query->RowFunc == nullptr)
        return 1;
    for (int64_t n = 1; n <= query->RowCount; ++n) {
        if (!LoadRow(query, n))
            return 0;
        if (query->RowFunc(obj) < 1) {
            ReportMessage(obj, nullptr, "Retrieve function return 0.", kTitleSql, kMsgError);
            obj->CancelRequested = 1;
            return 0;
        }
    }
    return 1;
}
