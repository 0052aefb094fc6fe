#include "exec/access_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/select_scan.h"
#include "security/lock_table.h"
#include "sql/condition_eval.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// Images of a keyed table are kept up to this size; a larger table is read
// record by record through its own window.
constexpr int64_t kMostKeptBytes = int64_t{256} << 20;

bool IsColumnNode(const POSTFIXLINK *node)
{
    return node != nullptr &&
           (node->kind == IDENTIFIER || node->kind == IDENTIFIER_DOT_IDENTIFIER || node->kind == STRING_DOT_IDENTIFIER);
}

// A number as the evaluator's == sees it: equal values, equal folds (-0 is 0).
uint64_t FoldNumberKey(double value)
{
    if (value == 0)
        value = 0;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A text as CompareTrimmed sees it: up to a NUL, blanks cut on both sides,
// letters in one case.
void FoldTextKey(const char *text, size_t width, std::string *out)
{
    const char *end = static_cast<const char *>(std::memchr(text, '\0', width));
    TextSpan span = TrimSpan({text, end != nullptr ? static_cast<size_t>(end - text) : width});
    out->resize(span.length);
    for (size_t i = 0; i < span.length; ++i)
        (*out)[i] = static_cast<char>(QRV_ToLower(static_cast<unsigned char>(span.start[i])));
}

bool FieldFits(const recordinfo *field, int64_t recordLength)
{
    return field != nullptr && field->width >= 0 && field->record_offset >= 1 &&
           field->record_offset + field->width <= recordLength;
}

}  // namespace

bool IsLaterEntryTable(const FROMLISTENTRY *inner, const TABLEOBJECT *table)
{
    for (const FROMLISTENTRY *e = inner != nullptr ? inner->next : nullptr; e != nullptr; e = e->next)
        if (e->table == table)
            return true;
    return false;
}

bool IsOtherEntryTable(const FROMLISTENTRY *inner, const TABLEOBJECT *table)
{
    if (inner == nullptr || table == inner->table)
        return false;
    const FROMLISTENTRY *e = inner;
    while (e->prev != nullptr)
        e = e->prev;
    for (; e != nullptr; e = e->next)
        if (e->table == table)
            return true;
    return false;
}

bool FindJoinEquality(const std::vector<WhereConjunct> &conjuncts, const FROMLISTENTRY *inner,
                      bool (*isOuter)(const FROMLISTENTRY *inner, const TABLEOBJECT *table), JoinEquality *found)
{
    if (inner == nullptr || inner->table == nullptr || inner->remote)
        return false;
    for (const WhereConjunct &c : conjuncts) {
        POSTFIXLINK *a = c.first;
        POSTFIXLINK *b = a != nullptr ? a->next : nullptr;
        POSTFIXLINK *op = b != nullptr ? b->next : nullptr;
        if (op == nullptr || op != c.last || op->kind != EQ || !IsColumnNode(a) || !IsColumnNode(b))
            continue;
        int64_t kindA = BoundColumnKind(a);
        int64_t kindB = BoundColumnKind(b);
        if (kindA == 0 || kindA != kindB || a->table == nullptr || b->table == nullptr)
            continue;
        POSTFIXLINK *mine = nullptr;
        POSTFIXLINK *theirs = nullptr;
        if (a->table == inner->table && b->table != inner->table && isOuter(inner, b->table)) {
            mine = a;
            theirs = b;
        } else if (b->table == inner->table && a->table != inner->table && isOuter(inner, a->table)) {
            mine = b;
            theirs = a;
        } else {
            continue;
        }
        if (!FieldFits(mine->field, inner->table->RecordLength()))
            continue;
        found->inner = mine;
        found->outer = theirs;
        found->numeric = kindA == NUMBER;
        return true;
    }
    return false;
}

KeyedTable::KeyedTable(FROMLISTENTRY *entry, JoinEquality equality) : entry_(entry), equality_(equality) {}

KeyedTable::~KeyedTable() = default;

bool KeyedTable::Build()
{
    built_ = true;
    TABLEOBJECT *table = entry_->table;
    if (table == nullptr || entry_->remote)
        return false;
    length_ = table->RecordLength();
    const recordinfo *field = equality_.inner->field;
    if (!FieldFits(field, length_))
        return false;
    const int64_t count = table->RecordCount();
    const size_t offset = static_cast<size_t>(field->record_offset);
    const size_t width = static_cast<size_t>(field->width);
    if (count > 0 && length_ > 0 && count <= kMostKeptBytes / length_) {
        // The image tests of a level read up to eight bytes from a field's
        // start: the last record keeps that much after it too.
        images_.reset(new (std::nothrow) char[static_cast<size_t>(count * length_ + 8)]());
        if (images_ == nullptr)
            return false;
    }
    ScanWindow window(table);
    std::vector<std::pair<uint64_t, int64_t>> numbers;
    std::vector<std::pair<std::string, int64_t>> texts;
    (equality_.numeric ? numbers.reserve(static_cast<size_t>(count)) : texts.reserve(static_cast<size_t>(count)));
    std::string text;
    for (int64_t n = 1; n <= count; ++n) {
        const char *image = window.Image(n);
        if (image == nullptr)
            return false;  // the plain loop reads and reports
        if (images_ != nullptr)
            std::memcpy(images_.get() + (n - 1) * length_, image, static_cast<size_t>(length_));
        if (equality_.numeric) {
            numbers.emplace_back(FoldNumberKey(ReadFieldNumber(image + offset, width)), n);
        } else {
            FoldTextKey(image + offset, width, &text);
            texts.emplace_back(text, n);
        }
    }
    if (images_ != nullptr)
        kept_ = count;
    // Sorted by key, then record: the records of one key stay ascending.
    if (equality_.numeric) {
        std::sort(numbers.begin(), numbers.end());
        numbers_.reserve(numbers.size());
        records_.reserve(numbers.size());
        for (auto &[key, n] : numbers) {
            numbers_.push_back(key);
            records_.push_back(n);
        }
    } else {
        std::sort(texts.begin(), texts.end());
        texts_.reserve(texts.size());
        records_.reserve(texts.size());
        for (auto &[key, n] : texts) {
            texts_.push_back(std::move(key));
            records_.push_back(n);
        }
    }
    return true;
}

bool KeyedTable::Candidates(const int64_t **first, size_t *count)
{
    if (!built_)
        usable_ = Build();
    if (!usable_)
        return false;
    const recordinfo *outer = equality_.outer->field;
    const char *value = outer != nullptr && outer->value != nullptr ? outer->value : "";
    const size_t length = std::strlen(value);
    size_t low = 0;
    size_t high = 0;
    if (equality_.numeric) {
        const uint64_t key = FoldNumberKey(ReadFieldNumber(value, length));
        auto range = std::equal_range(numbers_.begin(), numbers_.end(), key);
        low = static_cast<size_t>(range.first - numbers_.begin());
        high = static_cast<size_t>(range.second - numbers_.begin());
    } else {
        std::string key;
        FoldTextKey(value, length, &key);
        auto range = std::equal_range(texts_.begin(), texts_.end(), key);
        low = static_cast<size_t>(range.first - texts_.begin());
        high = static_cast<size_t>(range.second - texts_.begin());
    }
    *first = records_.data() + low;
    *count = high - low;
    return true;
}

const char *KeyedTable::Image(int64_t n) const
{
    if (n < 1 || n > kept_)
        return nullptr;
    return images_.get() + (n - 1) * length_;
}

ScanRecord KeyedTable::Read(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t n)
{
    if (obj->CancelRequested)
        return ScanRecord::Abort;
    TABLEOBJECT *table = entry_->table;
    // A record beyond the table as the scan finds it is none of its records.
    if (n > table->RecordCount())
        return ScanRecord::Skip;
    const char *image = Image(n);
    if (image == nullptr || table->RecordLength() != length_ || IsFromTableLocked(entry_->locks))
        return ReadScanRecord(obj, query, entry_, n);
    if (IsFromRecordLocked(entry_->locks, n))
        return ScanRecord::Skip;
    const char state = image[0];
    if (!obj->slot->DebugMode && (state == kRecordDeleted || state == kRecordRemoved))
        return ScanRecord::Skip;
    if (!ScanWindow::Load(table, n, image))
        return ReadScanRecord(obj, query, entry_, n);
    query->RowState = state == kRecordRemoved ? 'r' : state == kRecordDeleted ? 'd' : ' ';
    return ScanRecord::Visible;
}
