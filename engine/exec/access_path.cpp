#include "exec/access_path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/field_rules.h"
#include "exec/query_result.h"
#include "exec/select_scan.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "security/lock_table.h"
#include "sql/condition_eval.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

bool NumberKeyText(double v, std::string *out);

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

namespace {

// The conjunct as "inner column = column of a table isOuter accepts", or false.
template <typename IsOuter>
bool EqualityOf(const WhereConjunct &c, const FROMLISTENTRY *inner, IsOuter isOuter, JoinEquality *found)
{
    POSTFIXLINK *a = c.first;
    POSTFIXLINK *b = a != nullptr ? a->next : nullptr;
    POSTFIXLINK *op = b != nullptr ? b->next : nullptr;
    if (op == nullptr || op != c.last || op->kind != EQ || !IsColumnNode(a) || !IsColumnNode(b))
        return false;
    int64_t kindA = BoundColumnKind(a);
    int64_t kindB = BoundColumnKind(b);
    if (kindA == 0 || kindA != kindB || a->table == nullptr || b->table == nullptr)
        return false;
    POSTFIXLINK *mine = nullptr;
    POSTFIXLINK *theirs = nullptr;
    if (a->table == inner->table && b->table != inner->table && isOuter(b->table)) {
        mine = a;
        theirs = b;
    } else if (b->table == inner->table && a->table != inner->table && isOuter(a->table)) {
        mine = b;
        theirs = a;
    } else {
        return false;
    }
    if (!FieldFits(mine->field, inner->table->RecordLength()))
        return false;
    found->inner = mine;
    found->outer = theirs;
    found->numeric = kindA == NUMBER;
    return true;
}

}  // namespace

bool FindJoinEquality(const std::vector<WhereConjunct> &conjuncts, const FROMLISTENTRY *inner,
                      bool (*isOuter)(const FROMLISTENTRY *inner, const TABLEOBJECT *table), JoinEquality *found)
{
    if (inner == nullptr || inner->table == nullptr || inner->remote)
        return false;
    for (const WhereConjunct &c : conjuncts)
        if (EqualityOf(c, inner, [&](const TABLEOBJECT *table) { return isOuter(inner, table); }, found))
            return true;
    return false;
}

std::vector<JoinEquality> FindJoinEqualities(const std::vector<WhereConjunct> &conjuncts, const FROMLISTENTRY *inner,
                                             const std::vector<const TABLEOBJECT *> &outer)
{
    std::vector<JoinEquality> found;
    if (inner == nullptr || inner->table == nullptr || inner->remote)
        return found;
    auto isOuter = [&](const TABLEOBJECT *table) {
        return std::find(outer.begin(), outer.end(), table) != outer.end();
    };
    for (const WhereConjunct &c : conjuncts) {
        JoinEquality equality;
        if (EqualityOf(c, inner, isOuter, &equality))
            found.push_back(equality);
    }
    return found;
}

KeyedTable::KeyedTable(FROMLISTENTRY *entry, JoinEquality equality, INDEXOBJECT *seekIndex)
    : entry_(entry), equality_(equality), seekIndex_(seekIndex)
{
    // The records an index names lie all over the table: the table's read
    // window would fetch a whole window of neighbours for each of them.
    if (seekIndex_ != nullptr && entry_->table != nullptr && entry_->table->window_on != 0)
        windowOff_ = DisableReadWindow(entry_->table);
}

KeyedTable::~KeyedTable()
{
    if (windowOff_)
        EnableReadWindow(entry_->table);
}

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
    if (equality_.numeric)
        numbers.reserve(static_cast<size_t>(count));
    else
        texts.reserve(static_cast<size_t>(count));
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
    if (seekIndex_ != nullptr)
        return Seek(first, count);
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

bool KeyedTable::Seek(const int64_t **first, size_t *count)
{
    const recordinfo *outer = equality_.outer->field;
    const char *value = outer != nullptr && outer->value != nullptr ? outer->value : "";
    IndexTerm term;
    term.column = equality_.inner;
    term.op = EQ;
    std::string key;
    if (equality_.numeric) {
        if (!NumberKeyText(ReadFieldNumber(value, std::strlen(value)), &key))
            return false;
    } else {
        // A blank value meets blank fields, which the index may hold under
        // other forms: the caller visits every record then.
        TextSpan span = TrimmedSpan(value);
        if (span.length == 0)
            return false;
        key.assign(span.start, span.length);
    }
    term.values.push_back(std::move(key));
    if (!IndexSeekRecords(entry_->table, seekIndex_, term, &seeked_))
        return false;
    *first = seeked_.data();
    *count = seeked_.size();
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
    if (!StatementDebugMode(obj) && (state == kRecordDeleted || state == kRecordRemoved))
        return ScanRecord::Skip;
    if (!ScanWindow::Load(table, n, image))
        return ReadScanRecord(obj, query, entry_, n);
    query->RowState = state == kRecordRemoved ? 'r' : state == kRecordDeleted ? 'd' : ' ';
    return ScanRecord::Visible;
}

namespace {

int64_t Mirrored(int64_t op)
{
    switch (op) {
    case LESSTHAN: return GREATERTHAN;
    case GREATERTHAN: return LESSTHAN;
    case LESSTHANEQUAL: return GREATERTHANEQUAL;
    case GREATERTHANEQUAL: return LESSTHANEQUAL;
    default: return op;
    }
}

// A number constant: one NUMBER node, or a NUMBER node and the unary minus
// that follows it (a negative number as written: "-5" compiles so). next
// receives the node after the constant. false for anything else.
bool NumberConstant(const POSTFIXLINK *node, double *value, const POSTFIXLINK **next)
{
    if (node == nullptr || node->kind != NUMBER)
        return false;
    *value = node->value;
    *next = node->next;
    if (*next != nullptr && (*next)->kind == _U_M_) {
        // The evaluator negates the value as it stands, -0 included.
        *value = -*value;
        *next = (*next)->next;
    }
    return true;
}

// A number as a key text the index reads back to the same value: digits, a
// sign and a point only (the index's number texts take no exponent). false
// for anything else.
bool NumberKeyText(double v, std::string *out)
{
    char text[64];
    // A whole number well inside the double's exact range prints as its
    // digits under %.17g; written directly, as nearly every key constant is.
    // Those digits and sign read back as the very value: nothing to check.
    if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
        out->assign(text, std::to_chars(text, text + sizeof text - 1, static_cast<long long>(v)).ptr);
        return true;
    }
    std::snprintf(text, sizeof text, "%.17g", v);
    for (const char *p = text; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.'))
            return false;
    if (ReadDecimalNumber(text) != v)
        return false;
    *out = text;
    return true;
}

// A text constant that is not blank (a blank one meets blank fields, which
// the index may hold under other forms).
bool TextKeyText(const POSTFIXLINK *node, std::string *out)
{
    if (node == nullptr || node->kind != STRING || node->text == nullptr)
        return false;
    TextSpan span = TrimmedSpan(node->text);
    if (span.length == 0 || std::memchr(span.start, '\0', span.length) != nullptr)
        return false;
    out->assign(span.start, span.length);
    return true;
}

// The key text of the constant that starts at node and ends just before
// end: one node, or a number and its unary minus.
bool ConstantKeyText(const POSTFIXLINK *node, const POSTFIXLINK *end, bool numeric, std::string *out)
{
    if (!numeric)
        return node != nullptr && node->next == end && TextKeyText(node, out);
    double value = 0;
    const POSTFIXLINK *after = nullptr;
    return NumberConstant(node, &value, &after) && after == end && NumberKeyText(value, out);
}

// The fixed start of a LIKE pattern: the whole trimmed pattern when it has
// no wildcard, or what stands before a closing run of '%'.
bool LikePrefix(const POSTFIXLINK *node, std::string *out)
{
    std::string text;
    if (!TextKeyText(node, &text))
        return false;
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '%')
        --end;
    if (end == 0 || text.find_first_of("%_") < end)
        return false;
    out->assign(text, 0, end);
    return true;
}

// The term of a conjunct, or false: a column of the table, a constant and
// the operator, in either order (the constant a single node, or a number
// with its minus).
bool TermOf(const WhereConjunct &c, const TABLEOBJECT *table, IndexTerm *term)
{
    POSTFIXLINK *nodes[4];
    int count = 0;
    for (POSTFIXLINK *n = c.first; n != nullptr && count < 4; n = n->next) {
        nodes[count++] = n;
        if (n == c.last)
            break;
    }
    if (count < 3 || nodes[count - 1] != c.last)
        return false;
    POSTFIXLINK *op = c.last;
    const bool columnLeft = IsColumnNode(nodes[0]) && nodes[0]->table == table;
    // The constant runs from other to just before otherEnd.
    POSTFIXLINK *column = columnLeft ? nodes[0] : nodes[count - 2];
    POSTFIXLINK *other = columnLeft ? nodes[1] : nodes[0];
    POSTFIXLINK *otherEnd = columnLeft ? op : column;
    if (!IsColumnNode(column) || column->table != table)
        return false;
    const int64_t kind = BoundColumnKind(column);
    if (kind != NUMBER && kind != STRING)
        return false;
    const bool numeric = kind == NUMBER;
    term->column = column;
    term->values.clear();
    std::string value;
    switch (op->kind) {
    case EQ:
    case LESSTHAN:
    case LESSTHANEQUAL:
    case GREATERTHAN:
    case GREATERTHANEQUAL:
        if (op->kind != EQ && !numeric)
            return false;  // text order is left to the scan
        if (!ConstantKeyText(other, otherEnd, numeric, &value))
            return false;
        term->op = columnLeft ? op->kind : Mirrored(op->kind);
        term->values.push_back(value);
        return true;
    case IN:
    case BETWEEN:
    case WITHIN: {
        if (!columnLeft || count != 3 ||
            other->kind != (op->kind == IN ? INSET : op->kind == BETWEEN ? BETWEENSET : WITHINSET))
            return false;
        if (op->kind != IN && !numeric)
            return false;
        for (const POSTFIXLINK *e = other->setList; e != nullptr; e = e->nextElement) {
            // An element of one constant (a number may have its minus); an
            // expression is the scan's.
            if (!ConstantKeyText(e, nullptr, numeric, &value))
                return false;
            term->values.push_back(value);
        }
        if (op->kind == IN) {
            term->op = IN;
            return !term->values.empty();
        }
        if (term->values.size() != 2)
            return false;
        // The range test takes its bounds either way round.
        if (ReadDecimalNumber(term->values[0].c_str()) > ReadDecimalNumber(term->values[1].c_str()))
            std::swap(term->values[0], term->values[1]);
        term->op = BETWEEN;
        return true;
    }
    case LIKE:
        if (!columnLeft || numeric || count != 3 || !LikePrefix(other, &value))
            return false;
        term->op = LIKE;
        term->values.push_back(value);
        return true;
    default:
        return false;
    }
}

// An open index of the table on the column's field that keys every live
// record by that field alone as its first key; with deleted, one that keys
// the deleted records as well.
INDEXOBJECT *UsableIndex(TABLEOBJECT *table, const POSTFIXLINK *column, bool deleted)
{
    const recordinfo *field = column->field;
    if (field == nullptr)
        return nullptr;
    const int32_t wanted = BoundColumnKind(column) == NUMBER ? kCompareNumeric : kCompareText;
    for (INDEXOBJECT *index = table->indexes; index != nullptr; index = index->next) {
        if (QRV_StrICmp(FirstKeyFieldName(index), field->name) != 0)
            continue;
        const uint8_t *h = index->header;
        const uint8_t filter = IdxFilter(h);
        if (index->for_condition != nullptr || IdxForFlag(h) != 0 || IdxForText(h)[0] != '\0' || IdxUnique(h) != 0 ||
            (filter != kFilterAll && (deleted || filter != kFilterActive)) || index->compare_kind != wanted)
            continue;
        return index;
    }
    return nullptr;
}

// Every record number the seek yields, from a fresh search.
template <typename Seek>
bool Collect(TABLEOBJECT *table, INDEXOBJECT *index, Seek seek, std::vector<int64_t> *records)
{
    if (!RewindIndex(table, index))
        return false;
    for (int64_t n = seek(); n > 0; n = seek())
        records->push_back(n);
    return true;
}

bool IsLowerBound(int64_t op)
{
    return op == GREATERTHAN || op == GREATERTHANEQUAL;
}

bool IsUpperBound(int64_t op)
{
    return op == LESSTHAN || op == LESSTHANEQUAL;
}

// A range open on one side, and among the other conjuncts a bound on the
// same field from the other side: the records between the two bounds (both
// taken as included) hold every record the two terms accept, often far fewer
// than the one side alone names. Bounds that leave no room are left alone.
void CloseRange(const std::vector<WhereConjunct> &conjuncts, const TABLEOBJECT *table, IndexTerm *term)
{
    const bool lower = IsLowerBound(term->op);
    if ((!lower && !IsUpperBound(term->op)) || term->values.size() != 1)
        return;
    for (const WhereConjunct &c : conjuncts) {
        IndexTerm other;
        if (!TermOf(c, table, &other) || other.column->field != term->column->field || other.values.size() != 1 ||
            !(lower ? IsUpperBound(other.op) : IsLowerBound(other.op)))
            continue;
        std::string low = lower ? term->values[0] : other.values[0];
        std::string high = lower ? other.values[0] : term->values[0];
        if (ReadDecimalNumber(low.c_str()) > ReadDecimalNumber(high.c_str()))
            continue;
        term->op = BETWEEN;
        term->values = {std::move(low), std::move(high)};
        return;
    }
}

bool MayChooseIndex(VELQUOR_OBJECT *obj, const FROMLISTENTRY *entry, const POSTFIXLINK *where)
{
    return !obj->slot->plain_scans && !StatementDebugMode(obj) && where != nullptr && entry != nullptr &&
           entry->table != nullptr && !entry->remote && entry->viewMark == kFromPlainTable;
}

// The table's indexes, opened for the statement's query unless they are.
bool OpenIndexesOf(VELQUOR_OBJECT *obj, FROMLISTENTRY *entry)
{
    // A change statement opened the table's indexes before its visit; a
    // table object of its own (a fresh one each statement) still has them.
    TABLEOBJECT *table = entry->table;
    const bool listed = table->private_flag && table->indexes_listed && table->indexes != nullptr;
    return listed || OpenTableIndexes(obj, table, entry->tableName) >= 1;
}

INDEXOBJECT *ChooseIndex(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, POSTFIXLINK *where,
                         bool deleted, IndexTerm *chosen)
{
    if (!MayChooseIndex(obj, entry, where))
        return nullptr;
    TABLEOBJECT *table = entry->table;
    // The terms in the conjuncts' order; the indexes are opened once, at the
    // first term, and a term is taken as soon as an index serves it: no term
    // after it could change the choice.
    bool indexes_open = false;
    auto serve = [&](const WhereConjunct &c, bool *stop) -> INDEXOBJECT * {
        IndexTerm term;
        if (!TermOf(c, table, &term))
            return nullptr;
        if (!indexes_open) {
            if (!OpenIndexesOf(obj, entry)) {
                *stop = true;
                return nullptr;
            }
            indexes_open = true;
        }
        INDEXOBJECT *index = UsableIndex(table, term.column, deleted);
        if (index == nullptr)
            return nullptr;
        entry->scanIndex = index;
        CopyText(query->IndexName, sizeof query->IndexName, index->file_name);
        *chosen = std::move(term);
        *stop = true;
        return index;
    };
    bool stop = false;
    // A link of three nodes is the one conjunct "a b op" (a term when op
    // compares), or "a b AND", whose conjuncts of one node each are no
    // terms: what the split would give, without its lists.
    const POSTFIXLINK *second = where->next;
    POSTFIXLINK *third = second != nullptr ? second->next : nullptr;
    if (third != nullptr && third->next == nullptr) {
        if (third->kind == AND)
            return nullptr;
        return serve(WhereConjunct{where, third, nullptr, false}, &stop);
    }
    const std::vector<WhereConjunct> conjuncts = SplitWhereConjuncts(where);
    for (const WhereConjunct &c : conjuncts) {
        INDEXOBJECT *index = serve(c, &stop);
        if (stop) {
            if (index != nullptr)
                CloseRange(conjuncts, table, chosen);
            return index;
        }
    }
    return nullptr;
}

// A table that none of the entries of inner's FROM list reads: a column
// bound to it is an enclosing query's, whose current record stands still
// while the sub-select runs.
bool IsEnclosingTable(const FROMLISTENTRY *inner, const TABLEOBJECT *table)
{
    if (inner == nullptr || table == nullptr)
        return false;
    const FROMLISTENTRY *e = inner;
    while (e->prev != nullptr)
        e = e->prev;
    for (; e != nullptr; e = e->next)
        if (e->table == table)
            return false;
    return true;
}

// The key text of the outer column's current value, as a constant of that
// value would give it; false where a constant would not serve either (a
// blank text, a number the index cannot say).
bool CurrentValueKeyText(const JoinEquality &equality, std::string *out)
{
    const recordinfo *field = equality.outer->field;
    if (field == nullptr || field->value == nullptr)
        return false;
    const char *value = field->value;
    const size_t length = std::strlen(value);
    if (!equality.numeric) {
        TextSpan span = TrimmedSpan(value);
        if (span.length == 0)
            return false;
        out->assign(span.start, span.length);
        return true;
    }
    // A blank number is left to the scan, as the index may key blank
    // fields under a form of their own.
    if (TrimmedSpan(value).length == 0)
        return false;
    return NumberKeyText(ReadFieldNumber(value, length), out);
}

// A sub-select of one table run once per record of an enclosing query: a
// term "field = outer column" is, for one run, a term with a constant, the
// outer column's current value. The first such term whose field an index
// serves is chosen.
INDEXOBJECT *ChooseCorrelatedIndex(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, POSTFIXLINK *where,
                                   IndexTerm *chosen)
{
    if (!query->IsSubQuery || !MayChooseIndex(obj, entry, where))
        return nullptr;
    bool indexes_open = false;
    for (const WhereConjunct &c : SplitWhereConjuncts(where)) {
        JoinEquality equality;
        if (!FindJoinEquality({c}, entry, IsEnclosingTable, &equality))
            continue;
        if (!indexes_open) {
            if (!OpenIndexesOf(obj, entry))
                return nullptr;
            indexes_open = true;
        }
        INDEXOBJECT *index = UsableIndex(entry->table, equality.inner, false);
        if (index == nullptr)
            continue;
        IndexTerm term;
        term.column = equality.inner;
        term.op = EQ;
        term.values.resize(1);
        // The current value decides this run only: with no key text for it
        // the run scans, and the next run chooses afresh.
        if (!CurrentValueKeyText(equality, &term.values[0]))
            return nullptr;
        entry->scanIndex = index;
        CopyText(query->IndexName, sizeof query->IndexName, index->file_name);
        *chosen = std::move(term);
        return index;
    }
    return nullptr;
}

}  // namespace

bool CurrentValueNodes::Holds(const POSTFIXLINK *first) const
{
    for (const std::unique_ptr<POSTFIXLINK[]> &made : nodes)
        if (made.get() == first)
            return true;
    return false;
}

std::vector<WhereConjunct> WithCurrentValues(const std::vector<WhereConjunct> &conjuncts, QUERYRESULT *query,
                                             CurrentValueNodes *keep)
{
    std::vector<WhereConjunct> planned = conjuncts;
    if (query == nullptr || !query->IsSubQuery)
        return planned;
    for (WhereConjunct &c : planned) {
        if (!c.safe || c.table != nullptr)
            continue;
        for (FROMLISTENTRY *entry = query->FromList; entry != nullptr; entry = entry->next) {
            JoinEquality equality;
            if (entry->remote || !FindJoinEquality({c}, entry, IsEnclosingTable, &equality))
                continue;
            const recordinfo *field = equality.outer->field;
            const char *value = field != nullptr && field->value != nullptr ? field->value : "";
            const TextSpan span = TrimmedSpan(value);
            if (span.length == 0)
                break;
            // column, constant, =: the shape a test of a constant has.
            std::unique_ptr<POSTFIXLINK[]> nodes(new POSTFIXLINK[3]);
            nodes[0] = *equality.inner;
            nodes[2] = *c.last;
            std::memset(&nodes[1], 0, sizeof nodes[1]);
            nodes[0].next = &nodes[1];
            nodes[1].next = &nodes[2];
            nodes[2].next = nullptr;
            auto text = std::make_unique<std::string>(span.start, span.length);
            nodes[1].text = text->data();
            if (equality.numeric) {
                nodes[1].kind = NUMBER;
                nodes[1].value = ReadFieldNumber(value, std::strlen(value));
            } else {
                nodes[1].kind = STRING;
            }
            c = WhereConjunct{&nodes[0], &nodes[2], entry->table, true};
            keep->equalities.emplace_back(entry, equality);
            keep->nodes.push_back(std::move(nodes));
            keep->texts.push_back(std::move(text));
            break;
        }
    }
    return planned;
}

bool CurrentValueRecords(VELQUOR_OBJECT *obj, FROMLISTENTRY *entry, const JoinEquality &equality,
                         std::vector<int64_t> *records)
{
    INDEXOBJECT *index = JoinSeekIndex(obj, entry, equality.inner);
    if (index == nullptr)
        return false;
    IndexTerm term;
    term.column = equality.inner;
    term.op = EQ;
    term.values.resize(1);
    return CurrentValueKeyText(equality, &term.values[0]) && IndexSeekRecords(entry->table, index, term, records);
}

INDEXOBJECT *ChooseIndexForSelect(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, POSTFIXLINK *where,
                                  IndexTerm *chosen)
{
    // A sub-select's equality with the enclosing record narrows each run to
    // the records of one key, far fewer than a range on a constant names.
    if (INDEXOBJECT *index = ChooseCorrelatedIndex(obj, query, entry, where, chosen))
        return index;
    return ChooseIndex(obj, query, entry, where, false, chosen);
}

INDEXOBJECT *JoinSeekIndex(VELQUOR_OBJECT *obj, FROMLISTENTRY *entry, const POSTFIXLINK *column)
{
    if (obj->slot->plain_scans || StatementDebugMode(obj) || entry == nullptr || entry->table == nullptr ||
        entry->remote || entry->viewMark != kFromPlainTable || column == nullptr || column->table != entry->table)
        return nullptr;
    const int64_t kind = BoundColumnKind(column);
    if (kind != NUMBER && kind != STRING)
        return nullptr;
    TABLEOBJECT *table = entry->table;
    const bool listed = table->private_flag && table->indexes_listed && table->indexes != nullptr;
    if (!listed && OpenTableIndexes(obj, table, entry->tableName) < 1)
        return nullptr;
    return UsableIndex(table, column, false);
}

bool IndexCandidatesForChange(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, POSTFIXLINK *where,
                              bool deleted, std::vector<int64_t> *records)
{
    IndexTerm term;
    INDEXOBJECT *index = ChooseIndex(obj, query, entry, where, deleted, &term);
    if (index == nullptr || !IndexSeekRecords(entry->table, index, term, records))
        return false;
    // The keys' upkeep of a DELETE moves the table to where the index
    // stands: the seeks leave it where a fresh search starts.
    return RewindIndex(entry->table, index);
}

bool IndexSeekRecords(TABLEOBJECT *table, INDEXOBJECT *index, const IndexTerm &term, std::vector<int64_t> *records)
{
    records->clear();
    if (term.values.empty())
        return false;
    const char *v = term.values[0].c_str();
    bool done = true;
    switch (term.op) {
    case EQ:
    case IN:
        for (const std::string &value : term.values) {
            done = done && RewindIndex(table, index);
            if (done)
                SeekEveryKeyEqual(index, value.c_str(), records);
        }
        break;
    case LESSTHAN: done = Collect(table, index, [&] { return SeekKeyLess(index, v); }, records); break;
    case LESSTHANEQUAL: done = Collect(table, index, [&] { return SeekKeyLessEqual(index, v); }, records); break;
    case GREATERTHAN: done = Collect(table, index, [&] { return SeekKeyGreater(index, v); }, records); break;
    case GREATERTHANEQUAL: done = Collect(table, index, [&] { return SeekKeyGreaterEqual(index, v); }, records); break;
    case BETWEEN: {
        if (term.values.size() != 2)
            return false;
        const char *high = term.values[1].c_str();
        done = Collect(table, index, [&] { return SeekKeyBetween(index, v, high); }, records);
        break;
    }
    case LIKE: {
        const int64_t length = static_cast<int64_t>(term.values[0].size());
        done = Collect(table, index, [&] { return SeekKeyPrefix(index, v, length); }, records);
        break;
    }
    default:
        done = false;
    }
    if (!done)
        return false;
    // The scan's order: record numbers ascending, each once.
    std::sort(records->begin(), records->end());
    records->erase(std::unique(records->begin(), records->end()), records->end());
    return true;
}
