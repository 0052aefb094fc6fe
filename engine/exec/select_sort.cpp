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
#include "core/platform/large_memory.h"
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
#include "sql/where_conjuncts.h"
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

// Appended after the clause's last item: a list of many items is not walked
// again from its head for each.
SORTITEM *NewItem(VELQUOR_OBJECT *obj, SORTCLAUSE *clause, SORTITEM **list, int64_t token, const char *text)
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
    SORTITEM **at = clause->LastItem != nullptr ? &clause->LastItem->Next : list;
    SORTITEM *prev = clause->LastItem;
    while (*at != nullptr) {
        prev = *at;
        at = &(*at)->Next;
    }
    item->Prev = prev;
    *at = item;
    clause->LastItem = item;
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

// The number of a trimmed key text, as the key comparison reads it. A text
// that starts as a number does goes through the column tests' reader, which
// reads short numbers without the general one and otherwise hands the same
// text to it; anything else (a control byte first, say) goes there directly.
double SortKeyNumber(const char *start, size_t length)
{
    const char first = length > 0 ? start[0] : '\0';
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.')
        return ReadFieldNumber(start, length);
    char number[kSortKeyBytes + 1];
    CopyText(number, std::min(sizeof number, length + 1), start);
    return KeyTextToNumber(number);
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
        double va = SortKeyNumber(sa, na);
        double vb = SortKeyNumber(sb, nb);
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

// Row n of table as a stored row's image: state byte, then each column
// blank-padded to its width, bytes long in all.
bool ReadTableRowImage(TABLEOBJECT *table, int64_t n, size_t bytes, std::string *image)
{
    recordinfo *record = ReadResultRecord(table, n);
    if (record == nullptr)
        return false;
    image->assign(1, record->deleted ? 'd' : ' ');
    for (const recordinfo *field = record; field != nullptr && image->size() < bytes; field = field->next) {
        size_t width = static_cast<size_t>(std::max<int32_t>(field->width, 0));
        size_t at = image->size();
        image->append(width, ' ');
        if (field->value != nullptr)
            std::memcpy(image->data() + at, field->value, strnlen(field->value, width));
    }
    image->resize(bytes, ' ');
    return true;
}

// The stored rows by number, wherever they are: the memory rows through a
// table of their addresses, the result table's records read into an image.
class StoredRows {
public:
    explicit StoredRows(QUERYRESULT *query) : query_(query), bytes_(static_cast<size_t>(query->RowWidth) + 1)
    {
        if (query->DumpMode || query->RowOrder != nullptr)
            return;
        // Where each chunk's rows start: a row is found from its number
        // without a table of every row's address.
        int64_t next = 1;
        for (ROWCHUNK *chunk = query->FirstChunk; chunk != nullptr && next <= query->RowCount;
             chunk = chunk->NextChunk) {
            if (chunk->RowsUsed <= 0)
                continue;
            const int64_t used = std::min(chunk->RowsUsed, query->RowCount - next + 1);
            spans_.push_back({next, used, chunk->RowData});
            next += used;
        }
    }

    bool InMemory() const { return !query_->DumpMode; }
    size_t Bytes() const { return bytes_; }
    // Row n (1-based), valid until the next call; NULL when it cannot be read.
    const char *Row(int64_t n)
    {
        if (InMemory())
            return MemoryRow(n);
        return ReadTableRowImage(query_->Result, n, bytes_, &image_) ? image_.data() : nullptr;
    }
    char *MemoryRow(int64_t n)
    {
        if (query_->RowOrder != nullptr)
            return n >= 1 && n <= query_->RowOrderCount ? query_->RowOrder[n - 1] : nullptr;
        // Rows are mostly asked for in order: the span of the last one first.
        if (hint_ >= spans_.size() || n < spans_[hint_].first || n >= spans_[hint_].first + spans_[hint_].count) {
            auto after = std::upper_bound(spans_.begin(), spans_.end(), n,
                                          [](int64_t k, const Span &span) { return k < span.first; });
            if (after == spans_.begin())
                return nullptr;
            hint_ = static_cast<size_t>(after - spans_.begin()) - 1;
            if (n >= spans_[hint_].first + spans_[hint_].count)
                return nullptr;
        }
        return spans_[hint_].data + static_cast<size_t>(n - spans_[hint_].first) * bytes_;
    }

private:
    struct Span {
        int64_t first;  // number of the span's first row
        int64_t count;
        char *data;
    };
    QUERYRESULT *query_;
    size_t bytes_;
    std::vector<Span> spans_;
    size_t hint_ = 0;
    std::string image_;
};

// The keys of one sort over stored rows, each row's keys as one entry of
// encoded bytes followed by an 8-byte sequence number: entries then order by
// their bytes alone, the number keeping equal keys in their input order
// whatever the direction.
class KeyEntries {
public:
    KeyEntries(std::vector<RowKey> keys, size_t rowBytes, bool descending)
        : keys_(std::move(keys)), rowBytes_(rowBytes), descending_(descending)
    {
        for (const RowKey &key : keys_)
            if (key.offset + key.width <= rowBytes_)
                keyBytes_ += SortKeyBytes(key.type, key.width);
    }
    size_t KeyBytes() const { return keyBytes_; }
    size_t EntryBytes() const { return keyBytes_ + sizeof(uint64_t); }

    // The KeyBytes() bytes of row's keys.
    void EncodeKeys(const char *row, char *out) const
    {
        char *at = out;
        for (const RowKey &key : keys_) {
            if (key.offset + key.width > rowBytes_)
                continue;
            EncodeSortKey(key.type, row + key.offset, key.width, at);
            at += SortKeyBytes(key.type, key.width);
        }
        if (descending_)
            for (char *p = out; p < at; ++p)
                *p = static_cast<char>(~static_cast<unsigned char>(*p));
    }
    void Encode(const char *row, uint64_t sequence, char *out) const
    {
        EncodeKeys(row, out);
        char *at = out + keyBytes_;
        for (int i = 7; i >= 0; --i, sequence >>= 8)
            at[i] = static_cast<char>(sequence & 0xff);
    }
    static uint64_t Sequence(const char *entry, size_t keyBytes)
    {
        uint64_t n = 0;
        for (size_t i = 0; i < 8; ++i)
            n = (n << 8) | static_cast<unsigned char>(entry[keyBytes + i]);
        return n;
    }

private:
    std::vector<RowKey> keys_;
    size_t rowBytes_;
    bool descending_;
    size_t keyBytes_ = 0;
};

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

// The memory rows in the order of numbers (each once; the rows not named are
// dropped), given as their addresses: the rows stay where they are stored,
// and are read in that order from there.
bool OrderMemoryRows(VELQUOR_OBJECT *obj, QUERYRESULT *query, StoredRows &rows, std::vector<int64_t> numbers)
{
    const int64_t count = static_cast<int64_t>(numbers.size());
    char **order = AllocRowOrder(query, count);
    if (order == nullptr) {
        ReportMessage(obj, nullptr, "Sort: out of memory.", kTitleSql, kMsgError);
        return false;
    }
    for (int64_t i = 0; i < count; ++i)
        order[i] = rows.MemoryRow(numbers[static_cast<size_t>(i)]);
    SetRowOrder(query, order, count);
    return true;
}

// The result table's rows in the order of numbers: written in that order to
// a work table, then back to a new result table at the result path (a
// cursor's rows stay where its readers find them).
bool ReorderTableRows(VELQUOR_OBJECT *obj, QUERYRESULT *query, const std::vector<int64_t> &numbers)
{
    const size_t bytes = static_cast<size_t>(query->RowWidth) + 1;
    char path[kSortNameSize];
    if (!MakeDumpFilePath(obj, path, sizeof path, "srw")) {
        ReportMessage(obj, nullptr, "Can't create dump table", kTitleSql, kMsgError);
        return false;
    }
    TABLEOBJECT *sorted = CreateResultTable(obj, query->RecList, path);
    if (sorted == nullptr) {
        ReportMessage(obj, nullptr, "Can't create dump table", kTitleSql, kMsgError);
        return false;
    }
    std::string image;
    bool ok = BeginResultTableBatch(sorted);
    for (size_t i = 0; ok && i < numbers.size(); ++i)
        ok = ReadTableRowImage(query->Result, numbers[i], bytes, &image) &&
             AppendRowImageToResultTable(sorted, image.data(), query->RowWidth);
    ok = EndResultTableBatch(sorted) && ok;
    if (ok) {
        CloseAndRemoveResultTable(query->Result);
        query->Result = CreateResultTable(obj, query->RecList, query->ResultPath);
        ok = query->Result != nullptr && BeginResultTableBatch(query->Result);
        for (int64_t n = 1; ok && n <= static_cast<int64_t>(numbers.size()); ++n)
            ok = ReadTableRowImage(sorted, n, bytes, &image) &&
                 AppendRowImageToResultTable(query->Result, image.data(), query->RowWidth);
        ok = query->Result != nullptr && EndResultTableBatch(query->Result) && ok;
    }
    CloseAndRemoveResultTable(sorted);
    if (!ok) {
        ReportMessage(obj, nullptr, "Can't create dump table", kTitleSql, kMsgError);
        return false;
    }
    query->RowCount = static_cast<int64_t>(numbers.size());
    return true;
}

// A row's keys of at most Words words beside its sequence number, as one
// slot of a sort held in memory: the words are the key bytes read big-endian
// (zeros past the last), so slots order as the entries of the general sort
// do, by their bytes and then by their sequence, while every comparison stays
// within the two slots.
template <size_t Words>
struct KeySlot {
    uint64_t word[Words];
    uint64_t sequence;

    bool SameKey(const KeySlot &other) const
    {
        for (size_t i = 0; i < Words; ++i)
            if (word[i] != other.word[i])
                return false;
        return true;
    }
    bool operator<(const KeySlot &other) const
    {
        for (size_t i = 0; i < Words; ++i)
            if (word[i] != other.word[i])
                return word[i] < other.word[i];
        return sequence < other.sequence;
    }
};

constexpr size_t kMostSlotWords = 3;

uint64_t BigEndianWord(const char *bytes)
{
    uint64_t u = 0;
    std::memcpy(&u, bytes, sizeof u);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    u = __builtin_bswap64(u);
#endif
    return u;
}

// The sort of SortRowNumbers as slots in a block of their own: the rows'
// keys are short and all of them fit the sort memory. The block is fresh
// memory written once, in huge pages where the system offers them (the
// first touch of each small page cost more than the sort itself).
template <size_t Words>
bool SortRowSlots(VELQUOR_OBJECT *obj, StoredRows &rows, const KeyEntries &keys, const std::vector<int64_t> *numbers,
                  int64_t count, bool distinct, std::vector<int64_t> *out)
{
    using Slot = KeySlot<Words>;
    LargeMemory block;
    if (!QRV_ReserveLarge(&block, static_cast<size_t>(count) * sizeof(Slot))) {
        ReportMessage(obj, nullptr, "Sort: out of memory.", kTitleSql, kMsgError);
        return false;
    }
    auto *slots = static_cast<Slot *>(block.data);
    char key[Words * sizeof(uint64_t)] = {};
    for (int64_t i = 0; i < count; ++i) {
        const int64_t n = numbers != nullptr ? (*numbers)[static_cast<size_t>(i)] : i + 1;
        const char *row = rows.Row(n);
        if (row == nullptr) {
            QRV_ReleaseLarge(&block);
            ReportMessage(obj, nullptr, "Can't read the rows to sort.", kTitleSql, kMsgError);
            return false;
        }
        keys.EncodeKeys(row, key);
        Slot &slot = slots[i];
        for (size_t w = 0; w < Words; ++w)
            slot.word[w] = BigEndianWord(key + w * sizeof(uint64_t));
        slot.sequence = static_cast<uint64_t>(i);
    }
    std::sort(slots, slots + count);
    out->clear();
    out->reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        if (distinct && i > 0 && slots[i].SameKey(slots[i - 1]))
            continue;
        const uint64_t k = slots[i].sequence;
        out->push_back(numbers != nullptr ? (*numbers)[k] : static_cast<int64_t>(k) + 1);
    }
    QRV_ReleaseLarge(&block);
    return true;
}

// Sorts entries of the rows named by numbers (sequence i stands for
// numbers[i], or for row i + 1 when numbers is empty) and gives the named
// rows in entry order; with distinct set only the first of each run of
// equal keys.
bool SortRowNumbers(VELQUOR_OBJECT *obj, QUERYRESULT *query, StoredRows &rows, const KeyEntries &keys,
                    const std::vector<int64_t> *numbers, bool distinct, std::vector<int64_t> *out)
{
    const int64_t count = numbers != nullptr ? static_cast<int64_t>(numbers->size()) : query->RowCount;
    // Short keys that the sort memory holds whole sort as slots; the others
    // (and those that would go to the work file) as entries.
    const size_t words = std::max<size_t>((keys.KeyBytes() + sizeof(uint64_t) - 1) / sizeof(uint64_t), 1);
    const size_t slotBytes = (words + 1) * sizeof(uint64_t);
    if (words <= kMostSlotWords && count <= kSortEntryLimit &&
        count <= SortMemory() / static_cast<int64_t>(slotBytes)) {
        switch (words) {
        case 1:
            return SortRowSlots<1>(obj, rows, keys, numbers, count, distinct, out);
        case 2:
            return SortRowSlots<2>(obj, rows, keys, numbers, count, distinct, out);
        default:
            return SortRowSlots<3>(obj, rows, keys, numbers, count, distinct, out);
        }
    }
    RecordSorter sorter(obj, keys.EntryBytes());
    std::vector<char> entry(keys.EntryBytes());
    sorter.Reserve(count);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t n = numbers != nullptr ? (*numbers)[static_cast<size_t>(i)] : i + 1;
        const char *row = rows.Row(n);
        if (row == nullptr) {
            ReportMessage(obj, nullptr, "Can't read the rows to sort.", kTitleSql, kMsgError);
            return false;
        }
        keys.Encode(row, static_cast<uint64_t>(i), entry.data());
        if (!sorter.Add(entry.data()))
            return false;
    }
    if (!sorter.Finish())
        return false;
    out->clear();
    out->reserve(static_cast<size_t>(count));
    std::vector<char> last;
    bool started = false;
    const size_t keyBytes = keys.KeyBytes();
    for (const char *e = sorter.Next(); e != nullptr; e = sorter.Next()) {
        if (distinct) {
            if (started && std::memcmp(last.data(), e, keyBytes) == 0)
                continue;
            last.assign(e, e + keyBytes);
            started = true;
        }
        const uint64_t i = KeyEntries::Sequence(e, keyBytes);
        out->push_back(numbers != nullptr ? (*numbers)[i] : static_cast<int64_t>(i) + 1);
    }
    return !sorter.Failed();
}

// DISTINCT (sorted by its keys, the first row of each run of equal keys
// stays), then ORDER BY (stable, one direction), both sorting the rows' keys
// and numbers, and the rows then put in the final order.
bool SortStoredRows(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    StoredRows rows(query);
    const size_t bytes = rows.Bytes();
    std::vector<int64_t> numbers;
    if (query->Distinct) {
        KeyEntries keys(KeysOfColumns(query, DistinctColumns(query)), bytes, false);
        if (!SortRowNumbers(obj, query, rows, keys, nullptr, true, &numbers))
            return false;
    }
    if (query->OrderBy != nullptr) {
        KeyEntries keys(KeysOfColumns(query, OrderColumns(query->OrderBy)), bytes, query->OrderBy->Descending != 0);
        std::vector<int64_t> ordered;
        if (!SortRowNumbers(obj, query, rows, keys, query->Distinct ? &numbers : nullptr, false, &ordered))
            return false;
        numbers.swap(ordered);
    }
    if (rows.InMemory())
        return OrderMemoryRows(obj, query, rows, std::move(numbers));
    return ReorderTableRows(obj, query, numbers);
}

}  // namespace

RecordSorter::RecordSorter(VELQUOR_OBJECT *obj, size_t width, Compare compare)
    : obj_(obj), width_(std::max<size_t>(width, 1)), compare_(std::move(compare)), budget_(SortMemory())
{
}

RecordSorter::RecordSorter(VELQUOR_OBJECT *obj, size_t width)
    : obj_(obj), width_(std::max<size_t>(width, 1)), budget_(SortMemory())
{
}

int RecordSorter::Order(const char *a, const char *b) const
{
    return compare_ ? compare_(a, b) : std::memcmp(a, b, width_);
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
    const char *base = buffer_.data();
    order_.clear();
    order_.reserve(count);
    if (compare_) {
        for (size_t i = 0; i < count; ++i)
            order_.push_back({0, i});
        std::stable_sort(order_.begin(), order_.end(), [&](const Slot &a, const Slot &b) {
            return compare_(base + a.at * width_, base + b.at * width_) < 0;
        });
        return;
    }
    // By bytes alone the records' order is that of whole words, read
    // big-endian; equal records keep their input order. Each record stands
    // in the sort as its first word beside its place, so that most
    // comparisons end on the words without reaching into the records.
    auto word = [](const char *p, size_t n) {
        uint64_t u = 0;
        std::memcpy(&u, p, n);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        u = __builtin_bswap64(u);
#endif
        return u;
    };
    const size_t headBytes = std::min<size_t>(width_, 8);
    const size_t words = (width_ - headBytes) / 8;
    const size_t rest = (width_ - headBytes) % 8;
    for (size_t i = 0; i < count; ++i)
        order_.push_back({word(base + i * width_, headBytes), i});
    std::sort(order_.begin(), order_.end(), [&](const Slot &a, const Slot &b) {
        if (a.head != b.head)
            return a.head < b.head;
        const char *x = base + a.at * width_ + headBytes;
        const char *y = base + b.at * width_ + headBytes;
        for (size_t i = 0; i < words; ++i, x += 8, y += 8) {
            const uint64_t u = word(x, 8);
            const uint64_t v = word(y, 8);
            if (u != v)
                return u < v;
        }
        int c = rest != 0 ? std::memcmp(x, y, rest) : 0;
        return c != 0 ? c < 0 : a.at < b.at;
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
            piece.insert(piece.end(), buffer_.data() + order_[i].at * width_,
                         buffer_.data() + (order_[i].at + 1) * width_);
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

void RecordSorter::Reserve(int64_t count)
{
    const int64_t bytes = std::min<int64_t>(std::max<int64_t>(count, 0) * static_cast<int64_t>(width_), budget_);
    try {
        buffer_.reserve(static_cast<size_t>(std::max<int64_t>(bytes, 0)));
    } catch (const std::bad_alloc &) {
        // The buffer grows as records come instead.
    }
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
        return next_ < order_.size() ? buffer_.data() + order_[next_++].at * width_ : nullptr;
    // The smallest head; on equal keys the earlier run, whose records came first.
    Run *best = nullptr;
    for (Run &run : runs_) {
        if (run.at >= run.held)
            continue;
        if (best == nullptr ||
            Order(run.block.data() + run.at * width_, best->block.data() + best->at * width_) < 0)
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
    return NewItem(obj, query->GroupBy, &query->GroupBy->GroupItems, token, text) != nullptr ? 1 : 0;
}

int AddOrderByItem(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t token, const char *text)
{
    if (IsEmptyResult(query) || query->OrderBy == nullptr)
        return 0;
    return NewItem(obj, query->OrderBy, &query->OrderBy->OrderItems, token, text) != nullptr ? 1 : 0;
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

size_t SortKeyBytes(char type, size_t size)
{
    return KeyClassForType(type) == KeyClass::Numeric ? sizeof(uint64_t) : size;
}

void EncodeSortKey(char type, const char *text, size_t size, char *out)
{
    const char *start;
    size_t length;
    TrimmedSpan(text, strnlen(text, size), &start, &length);
    if (KeyClassForType(type) == KeyClass::Numeric) {
        double value = SortKeyNumber(start, length);
        if (value == 0)
            value = 0;  // -0 and 0 are one key
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Negative values order by their magnitude backwards, and all of
        // them before the positive ones.
        bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
        for (int i = 7; i >= 0; --i, bits >>= 8)
            out[i] = static_cast<char>(bits & 0xff);
        return;
    }
    // Trailing blanks are gone, so a shorter text sorts first by its NULs.
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(QRV_ToLower(static_cast<unsigned char>(start[i])));
    std::memset(out + length, 0, size - length);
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
