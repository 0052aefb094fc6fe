#include "index/key_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/key_fold.h"
#include "index/page_cache.h"
#include "store/field_list.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/table_object.h"

namespace {

constexpr int kValueSize = 256;
// A corrupt file could link nodes into a cycle; no real tree is this deep.
constexpr int kMaxDescent = 64;

enum ScanAction { kSkip, kYield, kStop };

int Fold(int c)
{
    return QRV_ToLower(static_cast<unsigned char>(c));
}

// The value without the blanks around it in out (kValueSize bytes); false
// when it does not fit.
bool TakeValue(const char *value, char *out)
{
    if (value == nullptr)
        return false;
    while (*value == ' ')
        ++value;
    size_t length = std::strlen(value);
    while (length > 0 && value[length - 1] == ' ')
        --length;
    if (length >= static_cast<size_t>(kValueSize))
        return false;
    std::memcpy(out, value, length);
    out[length] = '\0';
    return true;
}

// The first m characters of a prefix value after its leading blanks, in out
// (kValueSize bytes); false when they do not fit. A blank among them is a
// character the key must have there, as in the LIKE pattern 'ab %': cut,
// the compare of m characters would ask the key for an end of text where
// the blank stands, and no key that matches has one there.
bool TakePrefixValue(const char *value, int64_t m, char *out)
{
    if (value == nullptr)
        return false;
    while (*value == ' ')
        ++value;
    size_t length = std::strlen(value);
    if (length > static_cast<size_t>(m))
        length = static_cast<size_t>(m);
    if (length >= static_cast<size_t>(kValueSize))
        return false;
    std::memcpy(out, value, length);
    out[length] = '\0';
    return true;
}

bool IsLeaf(INDEXOBJECT *index)
{
    return NodeKind(CurrentNodePage(index)) == kLeafNode;
}

int64_t CountOf(INDEXOBJECT *index)
{
    return NodeEntryCount(index, CurrentNodePage(index));
}

// The key text of entry i of the current node, trimmed on both sides, in buf
// (at least key length + 1 bytes).
const char *TrimmedKey(INDEXOBJECT *index, int64_t i)
{
    return AllTrim(EntryKeyTextAt(index, i));
}

int CompareTrimmed(INDEXOBJECT *index, const char *key, const char *value)
{
    if (index->compare_kind == kCompareNumeric) {
        double a = KeyTextToNumber(key);
        double b = KeyTextToNumber(value);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return QRV_StrICmp(key, value);
}

int ComparePrefix(const char *key, const char *value, int64_t m)
{
    return QRV_StrNICmp(key, value, static_cast<size_t>(m));
}

// The key text of entry i of a page, trimmed on both sides, in buffer (at
// least key length + 1 bytes).
const char *TrimmedKeyOf(INDEXOBJECT *index, const uint8_t *page, int64_t i, char *buffer)
{
    const uint8_t *entry = NodeEntry(page, index->EntryLength(), i);
    buffer[0] = '\0';
    if (entry == nullptr)
        return buffer;
    int64_t key_length = index->KeyLength();
    std::memcpy(buffer, entry, static_cast<size_t>(key_length));
    buffer[key_length] = '\0';
    return AllTrim(buffer);
}

// Descends from the current node to a leaf: at each directory node the first
// entry that qualifies, or the last entry when none does (its child bounds
// every key above the others, and the leaf scan goes on through the siblings).
// Entries are in key order and pick is monotone over them, so each node is
// searched by halving; directory nodes are read where they are held and only
// the leaf is copied into the current node, whose slot is then the first
// entry that pick accepts (the scan would skip those before it).
template <class PickAt>
bool DescendAt(INDEXOBJECT *index, PickAt pick_at)
{
    const uint8_t *page = CurrentNodePage(index);
    int64_t offset = index->current_node_offset;
    for (int depth = 0; NodeKind(page) != kLeafNode; ++depth) {
        int64_t count = NodeEntryCount(index, page);
        if (count < 1 || depth >= kMaxDescent)
            return false;
        int64_t chosen =
            FirstPickedInPage(page, index->EntryLength(), count, [&](int64_t i) { return pick_at(page, i); });
        if (chosen >= count)
            chosen = count - 1;
        const uint8_t *entry = NodeEntry(page, index->EntryLength(), chosen);
        offset = entry != nullptr ? EntryPointer(entry, index->KeyLength()) : 0;
        if (offset < kIndexPageSize || offset % kIndexPageSize != 0)
            return false;
        page = PeekIndexPage(index, offset);
        if (page == nullptr)
            return false;
        ReadAheadNode(index, page);
    }
    if (!LoadNodeAt(index, offset))
        return false;
    const uint8_t *leaf = CurrentNodePage(index);
    index->current_slot =
        FirstPickedInPage(leaf, index->EntryLength(), CountOf(index), [&](int64_t i) { return pick_at(leaf, i); });
    return true;
}

// A pick over trimmed key texts, for the descent.
template <class Pick>
auto ByText(INDEXOBJECT *index, Pick pick)
{
    return [index, pick](const uint8_t *page, int64_t i) {
        char key[kIndexKeyTextSize];
        return pick(TrimmedKeyOf(index, page, i, key));
    };
}

// Picks of the first entry at or above (strict: above) a probe, compared in
// place.
auto AtLeast(INDEXOBJECT *index, const KEYPROBE *probe, bool strict)
{
    // The entry length is the file's for good: read from the header once.
    const int64_t length = index->EntryLength();
    return [index, probe, strict, length](const uint8_t *page, int64_t i) {
        const uint8_t *entry = NodeEntry(page, length, i);
        if (entry == nullptr)
            return true;
        int c = CompareEntryToProbe(index, entry, probe);
        return strict ? c > 0 : c >= 0;
    };
}

template <class Pick>
bool Descend(INDEXOBJECT *index, Pick pick)
{
    return DescendAt(index, ByText(index, pick));
}

// The frame of every seek. Root check and descent apply while the current
// node is not a leaf; afterwards the scan goes on from the current slot.
// beyond and scan are asked about an entry of the current node by its slot.
// descended: the probe of a pick of the first key not below it, whose
// descent is noted (NoteProbeDescent); NULL for any other.
template <class Beyond, class PickAt, class Scan>
int64_t RunSeekAt(INDEXOBJECT *index, bool descend, Beyond beyond, PickAt pick_at, Scan scan,
                  const KEYPROBE *descended = nullptr)
{
    if (!IsLeaf(index)) {
        if (descend) {
            int64_t count = CountOf(index);
            if (NodeKind(CurrentNodePage(index)) == kRootNode && count > 0 && beyond(count - 1)) {
                index->beyond_last = 1;
                return 0;
            }
            const bool from_root = index->current_node_offset == index->RootOffset();
            if (!DescendAt(index, pick_at))
                return 0;
            if (descended != nullptr && from_root)
                NoteProbeDescent(index, descended);
        } else if (!GoToFirstLeaf(index)) {
            return 0;
        }
    } else if (descend && index->current_slot == 0 && index->current_node_offset == index->RootOffset()) {
        // A tree of one leaf starts where a descent would start in its leaf,
        // not at its first entry.
        const uint8_t *leaf = CurrentNodePage(index);
        index->current_slot =
            FirstPickedInPage(leaf, index->EntryLength(), CountOf(index), [&](int64_t i) { return pick_at(leaf, i); });
    }
    for (;;) {
        int64_t count = CountOf(index);
        while (index->current_slot < count) {
            int64_t slot = index->current_slot;
            NoteKeyFromSlot(index, slot);
            ScanAction action = scan(slot);
            if (action == kStop)
                return 0;
            index->current_slot = slot + 1;
            if (action == kYield)
                return EntryPointerAt(index, slot);
        }
        if (!GoToNextLeaf(index))
            return 0;
    }
}

template <class Beyond, class Pick, class Scan>
int64_t RunSeek(INDEXOBJECT *index, bool descend, Beyond beyond, Pick pick, Scan scan)
{
    return RunSeekAt(
        index, descend, [&](int64_t last) { return beyond(TrimmedKey(index, last)); }, ByText(index, pick),
        [&](int64_t slot) { return scan(EntryKeyTextAt(index, slot)); });
}

bool Ready(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    index->beyond_last = 0;
    return index->KeyCount() > 0;
}

bool NumericRefused(INDEXOBJECT *index, const char *value)
{
    return index->compare_kind == kCompareNumeric && !IsNumberText(value);
}

void InvalidNumber(INDEXOBJECT *index)
{
    StoreMessageAlways(index->owner, kTitleStore, "invalid number");
}

bool HasWildcard(const char *pattern)
{
    return std::strchr(pattern, '%') != nullptr || std::strchr(pattern, '_') != nullptr;
}

// The key text for LIKE: leading blanks kept, trailing blanks cut.
char *LikeKey(char *key)
{
    return RTrim(key);
}

// Every seek runs in a search frame (page_cache.h). A seek that the frame
// finds to have run over a tree changed meanwhile runs once more: from the
// new root when it began at the root, from where it stood otherwise.
template <class Run>
int64_t Searched(INDEXOBJECT *index, Run run)
{
    if (index == nullptr || index->file == nullptr)
        return run();
    bool from_root = index->current_slot == 0 &&
                     (!IsLeaf(index) || index->current_node_offset == index->RootOffset());
    IndexSearchFrame frame(index);
    // A descent noted before the tree was found changed is of no use.
    if (frame.TakeMoved()) {
        index->descent_leaf = 0;
        if (from_root && !GoToIndexRoot(index))
            return 0;
    }
    int64_t found = run();
    if (!frame.TakeMoved())
        return found;
    index->descent_leaf = 0;
    if (from_root && !GoToIndexRoot(index))
        return 0;
    return run();
}

}  // namespace

bool LikeMatches(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    if (!HasWildcard(pattern)) {
        size_t n = std::strlen(pattern);
        if (std::strlen(text) < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (QRV_ToUpper(static_cast<unsigned char>(text[i])) != QRV_ToUpper(static_cast<unsigned char>(pattern[i])))
                return false;
        return true;
    }
    const char *t = text;
    const char *p = pattern;
    const char *restart_p = nullptr;
    const char *restart_t = nullptr;
    while (*t != '\0') {
        if (*p == '%') {
            if (p[1] == '\0')
                return true;
            restart_p = ++p;
            restart_t = t;
        } else if (*p != '\0' && (*p == '_' || QRV_ToUpper(static_cast<unsigned char>(*p)) ==
                                                   QRV_ToUpper(static_cast<unsigned char>(*t)))) {
            ++p;
            ++t;
        } else if (restart_p == nullptr) {
            return false;
        } else {
            t = ++restart_t;
            p = restart_p;
        }
    }
    while (*p == '%')
        ++p;
    return *p == '\0';
}

bool IsNumberText(const char *text)
{
    if (text == nullptr)
        return false;
    for (const char *c = text; *c != '\0'; ++c)
        if (*c != ' ' && *c != '-' && *c != '.' && (*c < '0' || *c > '9'))
            return false;
    return true;
}

int CompareKeyToValue(INDEXOBJECT *index, const char *key_text, const char *value)
{
    char key[kIndexKeyTextSize];
    CopyText(key, sizeof key, key_text);
    char val[kIndexKeyTextSize];
    CopyText(val, sizeof val, value);
    return CompareTrimmed(index, AllTrim(key), AllTrim(val));
}

bool MakeKeyProbe(INDEXOBJECT *index, const char *value, KEYPROBE *probe)
{
    if (index == nullptr || value == nullptr || probe == nullptr)
        return false;
    probe->compare_kind = index->compare_kind;
    int64_t n = FoldKeyValue(value, probe->compare_kind, probe->folded, sizeof probe->folded);
    if (n < 0)
        return false;
    probe->length = static_cast<int32_t>(probe->compare_kind == kCompareNumeric ? n : n - 1);
    probe->number = probe->compare_kind == kCompareNumeric ? UnfoldNumber(probe->folded) : 0.0;
    probe->key_length = index->KeyLength();
    return true;
}

namespace {

// The count of leading digits among the eight bytes at p of which the first
// available are the text's, and in *value the number they spell. Eight bytes
// must be readable at p: a key is followed by its entry's tail.
int LeadingDigitsOfWord(const uint8_t *p, int64_t available, uint64_t *value)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Digits become 0..9; any other byte has a high nibble either now or
    // after adding 6. A carry out of a byte only reaches bytes after the
    // first non-digit, which are not used.
    const uint64_t t = word ^ 0x3030303030303030u;
    uint64_t other = (t | (t + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    if (available < 8)
        other |= ~uint64_t{0} << (8 * available);
    const int n = other == 0 ? 8 : __builtin_ctzll(other) / 8;
    if (n == 0) {
        *value = 0;
        return 0;
    }
    // The digits moved to the top bytes behind leading zeros, then summed in
    // pairs, fours and eights.
    uint64_t v = t << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >>
        32;
    *value = static_cast<uint32_t>(v);
    return n;
}

// The number a whole-number key text of an entry holds, read in place as
// KeyTextToNumber reads the text CompareEntryToProbe would copy out (blanks
// skipped, the rest cut to the probe's text size, ended by the entry's NUL);
// false for any other text, which takes the general path. entry is a whole
// entry, its tail after the key.
bool WholeNumberInPlace(const uint8_t *entry, int64_t key_length, double *number)
{
    const uint8_t *p = entry;
    const uint8_t *limit = entry + key_length;
    // Numbers stand right-aligned in their field: the blanks before them
    // are passed eight at a time.
    constexpr uint64_t kEightBlanks = 0x2020202020202020u;
    for (uint64_t word = 0; limit - p >= 8; p += 8) {
        std::memcpy(&word, p, sizeof word);
        if (word != kEightBlanks)
            break;
    }
    while (p < limit && *p == ' ')
        ++p;
    if (p == limit)
        return false;
    if (limit - p > kKeyProbeTextSize - 1)
        limit = p + (kKeyProbeTextSize - 1);
    // Other white space before the number is rare: the general path reads it.
    if (*p >= '\t' && *p <= '\r')
        return false;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Sixteen digits at most are read: one more than a whole number the
    // double holds exactly, which sends the text to the general path.
    const uint8_t *first = p;
    const uint8_t *stop = limit - p > 16 ? p + 16 : limit;
    uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (p < limit) {
            const int n = LeadingDigitsOfWord(p, limit - p, &value);
            p += n;
            if (n < 8)
                stop = p;
        }
    }
    for (unsigned digit = 0; p < stop && (digit = static_cast<unsigned>(*p - '0')) <= 9; ++p)
        value = value * 10 + digit;
    const int64_t digits = p - first;
    if (digits == 0 || digits > 15 || (p < limit && (*p == '.' || *p == 'e' || *p == 'E')))
        return false;
    *number = negative ? -static_cast<double>(value) : static_cast<double>(value);
    return true;
}

} // namespace

namespace {

// CompareEntryToProbe for every entry the in-place whole-number reading does
// not take: numbers through their text, texts folded as they are read. Kept
// apart so that the common case needs none of its work buffers.
[[gnu::noinline]] int CompareEntryToProbeByText(const uint8_t *entry, const KEYPROBE *probe)
{
    const int64_t key_length = probe->key_length;
    // The first key field ends at its NUL, or with the key.
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(entry, 0, static_cast<size_t>(key_length)));
    if (end == nullptr)
        end = entry + key_length;
    const uint8_t *key = entry;
    while (key < end && *key == ' ')
        ++key;
    if (probe->compare_kind == kCompareNumeric) {
        char number[kKeyProbeTextSize];
        size_t length = static_cast<size_t>(end - key);
        if (length >= sizeof number)
            length = sizeof number - 1;
        std::memcpy(number, key, length);
        number[length] = '\0';
        uint8_t folded[kFoldedNumberSize];
        FoldNumber(KeyTextToNumber(number), folded);
        return CompareFolded(folded, kFoldedNumberSize, probe->folded, kFoldedNumberSize);
    }
    // The entry's text is folded as it is read, compared in place.
    while (end > key && end[-1] == ' ')
        --end;
    size_t length = static_cast<size_t>(end - key);
    size_t common = length < static_cast<size_t>(probe->length) ? length : static_cast<size_t>(probe->length);
    for (size_t i = 0; i < common; ++i) {
        int a = QRV_ToLower(key[i]);
        int b = probe->folded[i];
        if (a != b)
            return a - b;
    }
    if (length == static_cast<size_t>(probe->length))
        return 0;
    return length < static_cast<size_t>(probe->length) ? -1 : 1;
}

} // namespace

int CompareEntryToProbe(INDEXOBJECT *, const uint8_t *entry, const KEYPROBE *probe)
{
    // A search compares a numeric probe with a dozen entries or more: the
    // plain whole numbers they mostly hold are read where they lie.
    double whole = 0.0;
    if (probe->compare_kind == kCompareNumeric && WholeNumberInPlace(entry, probe->key_length, &whole))
        return whole < probe->number ? -1 : (whole > probe->number ? 1 : 0);
    return CompareEntryToProbeByText(entry, probe);
}

bool NodeKeysInOrder(const INDEXOBJECT *index, const uint8_t *page, int64_t count)
{
    const int64_t key_length = index->KeyLength();
    const int64_t entry_length = index->EntryLength();
    if (count < 2 || key_length < 1 || entry_length < 1)
        return true;
    // The first key field of each entry as the node searches read it (up to
    // its NUL, blanks cut), each against the one before: no probe is folded.
    auto field = [&](const uint8_t *entry, const uint8_t **from) {
        const uint8_t *end = static_cast<const uint8_t *>(std::memchr(entry, 0, static_cast<size_t>(key_length)));
        if (end == nullptr)
            end = entry + key_length;
        while (entry < end && *entry == ' ')
            ++entry;
        *from = entry;
        return end;
    };
    if (index->compare_kind == kCompareNumeric) {
        double before = 0.0;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t *entry = NodeEntry(page, entry_length, i);
            if (entry == nullptr)
                return false;
            double value = 0.0;
            if (!WholeNumberInPlace(entry, key_length, &value)) {
                const uint8_t *from = nullptr;
                const uint8_t *end = field(entry, &from);
                char number[kKeyProbeTextSize];
                size_t length = std::min(static_cast<size_t>(end - from), sizeof number - 1);
                std::memcpy(number, from, length);
                number[length] = '\0';
                value = KeyTextToNumber(number);
            }
            if (i > 0 && value < before)
                return false;
            before = value;
        }
        return true;
    }
    const uint8_t *before = nullptr;
    const uint8_t *before_end = nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t *entry = NodeEntry(page, entry_length, i);
        if (entry == nullptr)
            return false;
        const uint8_t *from = nullptr;
        const uint8_t *end = field(entry, &from);
        while (end > from && end[-1] == ' ')
            --end;
        if (before != nullptr) {
            const size_t a = static_cast<size_t>(before_end - before);
            const size_t b = static_cast<size_t>(end - from);
            const size_t common = std::min(a, b);
            // Neighbouring keys mostly share a long start: only bytes that
            // differ are folded.
            int order = 0;
            for (size_t k = 0; k < common && order == 0; ++k) {
                if (before[k] != from[k])
                    order = QRV_ToLower(before[k]) - QRV_ToLower(from[k]);
            }
            if (order > 0 || (order == 0 && a > b))
                return false;
        }
        before = from;
        before_end = end;
    }
    return true;
}

static_assert(sizeof(INDEXOBJECT::descent_header) == kHeaderChangingBytes &&
                  sizeof(INDEXOBJECT::descent_folded) == sizeof(KEYPROBE::folded),
              "a descent's note holds the header's changing bytes and a whole fold");

void NoteProbeDescent(INDEXOBJECT *index, const KEYPROBE *probe)
{
    if (probe->length < 0 || static_cast<size_t>(probe->length) > sizeof index->descent_folded) {
        index->descent_leaf = 0;
        return;
    }
    index->descent_leaf = index->current_node_offset;
    index->descent_slot = index->current_slot;
    index->descent_page_changes = index->page_changes;
    std::memcpy(index->descent_header, index->header, sizeof index->descent_header);
    index->descent_kind = probe->compare_kind;
    index->descent_length = probe->length;
    index->descent_key_length = probe->key_length;
    std::memcpy(index->descent_folded, probe->folded, static_cast<size_t>(probe->length));
}

bool ProbeDescentHolds(const INDEXOBJECT *index, const KEYPROBE *probe, int64_t *leaf, int64_t *slot)
{
    // Another writer's change shows in the header (a refresh takes it over
    // and drops the held pages), this object's own in the held pages' count.
    if (index->descent_leaf == 0 || index->descent_page_changes != index->page_changes ||
        index->descent_kind != probe->compare_kind || index->descent_length != probe->length ||
        index->descent_key_length != probe->key_length ||
        std::memcmp(index->descent_header, index->header, sizeof index->descent_header) != 0 ||
        std::memcmp(index->descent_folded, probe->folded, static_cast<size_t>(probe->length)) != 0)
        return false;
    *leaf = index->descent_leaf;
    *slot = index->descent_slot;
    return true;
}

void ReadAheadNode(const INDEXOBJECT *index, const uint8_t *page)
{
    const int64_t length = index->EntryLength();
    const int64_t middle = index->NodeCapacity() / 2;
    const uint8_t *entries = page + kNodeHeaderSize;
    __builtin_prefetch(page + kNhCount);
    __builtin_prefetch(entries + middle * length);
    __builtin_prefetch(entries + middle / 2 * length);
    __builtin_prefetch(entries + (middle + middle / 2) * length);
}

bool LoadNodeAt(INDEXOBJECT *index, int64_t offset)
{
    if (index == nullptr || index->file == nullptr || offset < kIndexPageSize || offset % kIndexPageSize != 0)
        return false;
    index->current_node_offset = offset;
    return LoadCurrentNode(index);
}

bool GoToNextLeaf(INDEXOBJECT *index)
{
    int64_t next = NodeNext(CurrentNodePage(index));
    if (next == kNoLink || next == NodeOwn(CurrentNodePage(index)))
        return false;
    return LoadNodeAt(index, next) && IsLeaf(index);
}

bool GoToFirstLeaf(INDEXOBJECT *index)
{
    if (index == nullptr || index->file == nullptr)
        return false;
    if (IsLeaf(index))
        return true;
    // Along the first entries from the current node: after inserts and
    // deletes the first leaf in key order need not lie at page 2.
    if (NodeKind(CurrentNodePage(index)) != kRootNode && !GoToIndexRoot(index))
        return false;
    return Descend(index, [](const char *) { return true; });
}

namespace {

// The value a seek compares with. False, and the seek finds nothing, when the
// index is not ready or the value is no number on a numeric index (which the
// ordering seeks report).
bool SeekValue(INDEXOBJECT *index, const char *value, char *v, bool report_number)
{
    if (!Ready(index) || !TakeValue(value, v))
        return false;
    if (!NumericRefused(index, v))
        return true;
    if (report_number)
        InvalidNumber(index);
    return false;
}

// The value a run of seeks compares with, trimmed and folded once: what
// SeekValue and MakeKeyProbe make of it at every seek, but for the index's
// readiness, which each seek asks. usable false: every seek finds nothing.
struct SeekKey {
    char v[kValueSize];
    KEYPROBE probe;
    bool usable;
    SeekKey(INDEXOBJECT *index, const char *value)
        : usable(TakeValue(value, v) && !NumericRefused(index, v) && MakeKeyProbe(index, v, &probe))
    {
    }
};

// A seek that starts at the first key not below the value; pick decides from
// each key's comparison with the value. Runs inside a search frame.
template <class Pick>
int64_t SeekNotBelowInFrame(INDEXOBJECT *index, const SeekKey &key, Pick pick)
{
    if (!Ready(index) || !key.usable)
        return 0;
    const char *v = key.v;
    // The probe stands for the key length it was folded for.
    KEYPROBE remade;
    const KEYPROBE &probe = key.probe.key_length == index->KeyLength() ? key.probe : remade;
    if (&probe == &remade && !MakeKeyProbe(index, v, &remade))
        return 0;
    // Every entry is compared with the probe where it lies, as the
    // descent compares them.
    const int64_t length = index->EntryLength();
    auto order = [&](int64_t slot) {
        const uint8_t *entry = NodeEntry(CurrentNodePage(index), length, slot);
        return entry != nullptr ? CompareEntryToProbe(index, entry, &probe)
                                : CompareTrimmed(index, TrimmedKey(index, slot), v);
    };
    return RunSeekAt(
        index, true, [&](int64_t last) { return order(last) < 0; }, AtLeast(index, &probe, false),
        [&](int64_t slot) { return pick(order(slot)); }, &probe);
}

template <class Pick>
int64_t SeekNotBelow(INDEXOBJECT *index, const SeekKey &key, Pick pick)
{
    return Searched(index, [&]() -> int64_t { return SeekNotBelowInFrame(index, key, pick); });
}

}  // namespace

namespace {

constexpr auto PickEqual = [](int c) { return c < 0 ? kSkip : (c == 0 ? kYield : kStop); };

}  // namespace

int64_t SeekKeyEqual(INDEXOBJECT *index, const char *value)
{
    return SeekNotBelow(index, SeekKey(index, value), PickEqual);
}

void SeekEveryKeyEqual(INDEXOBJECT *index, const char *value, std::vector<int64_t> *records)
{
    const SeekKey key(index, value);
    // One frame for the whole run: the matches come from one reading of the
    // tree, and a run that found the tree changed under it gives up what it
    // had found and starts again.
    const size_t had = records->size();
    Searched(index, [&]() -> int64_t {
        records->resize(had);
        for (int64_t n = SeekNotBelowInFrame(index, key, PickEqual); n > 0;
             n = SeekNotBelowInFrame(index, key, PickEqual))
            records->push_back(n);
        return 0;
    });
}

int64_t SeekKeyEqualForInsert(INDEXOBJECT *index, const char *value)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!SeekValue(index, value, v, false))
            return 0;
        // Past every separator not above the value: the children before the one
        // taken hold no key above it, those after it none below or equal to it.
        // In the leaf the scan stops on the first greater key or at the end of
        // the leaf, which is where a new entry goes.
        if (!IsLeaf(index)) {
            int64_t count = CountOf(index);
            if (NodeKind(CurrentNodePage(index)) == kRootNode && count > 0 &&
                CompareTrimmed(index, TrimmedKey(index, count - 1), v) < 0)
                index->beyond_last = 1;
            KEYPROBE probe;
            if (!MakeKeyProbe(index, v, &probe) || !DescendAt(index, AtLeast(index, &probe, true)))
                return 0;
            // The leaf's equal keys come first: the scan starts at the first key
            // not below the value.
            const uint8_t *leaf = CurrentNodePage(index);
            auto at_least = AtLeast(index, &probe, false);
            index->current_slot = FirstPickedInPage(leaf, index->EntryLength(), CountOf(index),
                                                    [&](int64_t i) { return at_least(leaf, i); });
        }
        int64_t count = CountOf(index);
        while (index->current_slot < count) {
            int64_t slot = index->current_slot;
            NoteKeyFromSlot(index, slot);
            int c = CompareTrimmed(index, TrimmedKey(index, slot), v);
            if (c > 0)
                return 0;
            index->current_slot = slot + 1;
            if (c == 0)
                return EntryPointerAt(index, slot);
        }
        return 0;
    });
}

int64_t SeekKeyNotEqual(INDEXOBJECT *index, const char *value)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!SeekValue(index, value, v, false))
            return 0;
        return RunSeek(
            index, false, [](const char *) { return false; }, [](const char *) { return true; },
            [&](char *key) { return CompareTrimmed(index, AllTrim(key), v) != 0 ? kYield : kSkip; });
    });
}

int64_t SeekKeyLess(INDEXOBJECT *index, const char *value)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!SeekValue(index, value, v, true))
            return 0;
        return RunSeek(
            index, false, [](const char *) { return false; }, [](const char *) { return true; },
            [&](char *key) { return CompareTrimmed(index, AllTrim(key), v) < 0 ? kYield : kStop; });
    });
}

int64_t SeekKeyLessEqual(INDEXOBJECT *index, const char *value)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!SeekValue(index, value, v, true))
            return 0;
        return RunSeek(
            index, false, [](const char *) { return false; }, [](const char *) { return true; },
            [&](char *key) { return CompareTrimmed(index, AllTrim(key), v) <= 0 ? kYield : kStop; });
    });
}

int64_t SeekKeyGreater(INDEXOBJECT *index, const char *value)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!SeekValue(index, value, v, true))
            return 0;
        return RunSeek(
            index, true, [&](const char *last) { return CompareTrimmed(index, last, v) <= 0; },
            [&](const char *key) { return CompareTrimmed(index, key, v) > 0; },
            [&](char *key) {
                char untrimmed[kIndexKeyTextSize];
                CopyText(untrimmed, sizeof untrimmed, key);
                if (CompareTrimmed(index, AllTrim(key), v) <= 0)
                    return kSkip;
                CopyText(index->last_found_key, sizeof index->last_found_key, untrimmed);
                return kYield;
            });
    });
}

int64_t SeekKeyGreaterEqual(INDEXOBJECT *index, const char *value)
{
    return SeekNotBelow(index, SeekKey(index, value), [](int c) { return c >= 0 ? kYield : kSkip; });
}

int64_t SeekKeyBetween(INDEXOBJECT *index, const char *low, const char *high)
{
    return Searched(index, [&]() -> int64_t {
        char lo[kValueSize];
        char hi[kValueSize];
        if (!SeekValue(index, low, lo, false) || !SeekValue(index, high, hi, false))
            return 0;
        return RunSeek(
            index, true,
            [&](const char *last) { return CompareTrimmed(index, last, lo) < 0 && CompareTrimmed(index, last, hi) < 0; },
            [&](const char *key) { return CompareTrimmed(index, key, lo) >= 0; },
            [&](char *key) {
                const char *k = AllTrim(key);
                if (CompareTrimmed(index, k, lo) < 0)
                    return kSkip;
                return CompareTrimmed(index, k, hi) <= 0 ? kYield : kStop;
            });
    });
}

int64_t SeekKeyNotBetween(INDEXOBJECT *index, const char *low, const char *high)
{
    return Searched(index, [&]() -> int64_t {
        char lo[kValueSize];
        char hi[kValueSize];
        if (!SeekValue(index, low, lo, false) || !SeekValue(index, high, hi, false))
            return 0;
        return RunSeek(
            index, false, [](const char *) { return false; }, [](const char *) { return true; },
            [&](char *key) {
                const char *k = AllTrim(key);
                return CompareTrimmed(index, k, lo) < 0 || CompareTrimmed(index, k, hi) > 0 ? kYield : kSkip;
            });
    });
}

int64_t SeekKeyPrefix(INDEXOBJECT *index, const char *value, int64_t n)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!Ready(index) || index->compare_kind != kCompareText || n < 1)
            return 0;
        const int64_t m = n < index->KeyLength() ? n : index->KeyLength();
        if (!TakePrefixValue(value, m, v))
            return 0;
        return RunSeek(
            index, true, [&](const char *last) { return QRV_StrICmp(last, v) < 0; },
            [&](const char *key) { return ComparePrefix(key, v, m) >= 0; },
            [&](char *key) {
                int c = ComparePrefix(AllTrim(key), v, m);
                return c < 0 ? kSkip : (c == 0 ? kYield : kStop);
            });
    });
}

int64_t SeekKeyNotPrefix(INDEXOBJECT *index, const char *value, int64_t n)
{
    return Searched(index, [&]() -> int64_t {
        char v[kValueSize];
        if (!Ready(index) || index->compare_kind != kCompareText || n < 1)
            return 0;
        const int64_t m = n < index->KeyLength() ? n : index->KeyLength();
        if (!TakePrefixValue(value, m, v))
            return 0;
        return RunSeek(
            index, false, [](const char *) { return false; }, [](const char *) { return true; },
            [&](char *key) { return ComparePrefix(AllTrim(key), v, m) != 0 ? kYield : kSkip; });
    });
}

int64_t SeekKeyLike(INDEXOBJECT *index, const char *pattern)
{
    return Searched(index, [&]() -> int64_t {
        if (!Ready(index) || pattern == nullptr || index->compare_kind != kCompareText)
            return 0;
        if (*pattern != '\0' && !HasWildcard(pattern))
            return 0;
        int first = Fold(*pattern);
        if (*pattern == '\0' || *pattern == '%' || *pattern == '_')
            return RunSeek(
                index, false, [](const char *) { return false; }, [](const char *) { return true; },
                [&](char *key) { return LikeMatches(LikeKey(key), pattern) ? kYield : kSkip; });
        // Keys are ordered without regard to case; a key whose first character
        // comes after the pattern's cannot match, nor can any key after it.
        return RunSeek(
            index, true, [&](const char *last) { return Fold(*last) < first; },
            [&](const char *key) { return Fold(*key) >= first; },
            [&](char *key) {
                char *k = LikeKey(key);
                if (LikeMatches(k, pattern))
                    return kYield;
                return Fold(*LTrim(k)) > first ? kStop : kSkip;
            });
    });
}

int64_t SeekKeyNotLike(INDEXOBJECT *index, const char *pattern)
{
    return Searched(index, [&]() -> int64_t {
        if (!Ready(index) || pattern == nullptr || index->compare_kind != kCompareText)
            return 0;
        if (*pattern != '\0' && !HasWildcard(pattern))
            return 0;
        return RunSeek(
            index, false, [](const char *) { return false; }, [](const char *) { return true; },
            [&](char *key) { return LikeMatches(LikeKey(key), pattern) ? kSkip : kYield; });
    });
}

int64_t FindUnique(INDEXOBJECT *index, const char *key_name)
{
    if (index == nullptr)
        return 0;
    if (!SameTrimmedName(key_name, FirstKeyFieldName(index))) {
        StoreMessage(index->owner, kTitleStore, "FindUnique: Key name not found.");
        return 0;
    }
    if (!GoToIndexRootInFrame(index))
        return 0;
    char last[kIndexKeyTextSize];
    CopyText(last, sizeof last, index->last_found_key);
    return SeekKeyGreater(index, last);
}

bool GoToIndexRootInFrame(INDEXOBJECT *index)
{
    IndexSearchFrame frame(index);
    bool rooted = GoToIndexRoot(index);
    if (frame.TakeMoved())
        rooted = GoToIndexRoot(index);
    return rooted;
}

int64_t CountEqualKeys(INDEXOBJECT *index, const char *value)
{
    if (!GoToIndexRootInFrame(index))
        return 0;
    int64_t count = 0;
    while (SeekKeyEqual(index, value) != 0)
        ++count;
    return count;
}

bool FindInsertSlot(INDEXOBJECT *index, NODEPAGE *node, const char *value, int32_t *beyond, int32_t *slot)
{
    if (index == nullptr || node == nullptr || value == nullptr)
        return false;
    char v[kValueSize];
    if (!TakeValue(value, v) || NumericRefused(index, v))
        return false;
    int64_t count = NodeCount(node->page);
    int64_t capacity = index->NodeCapacity();
    if (count < 0)
        count = 0;
    if (count > capacity)
        count = capacity;
    char key[kIndexKeyTextSize];
    int32_t at = static_cast<int32_t>(count);
    if (count > 0 && CompareTrimmed(index, AllTrim(NodeEntryKeyText(index, node, key, count - 1)), v) < 0) {
        if (beyond != nullptr)
            *beyond = 1;
    } else {
        for (int64_t i = 0; i < count; ++i) {
            if (CompareTrimmed(index, AllTrim(NodeEntryKeyText(index, node, key, i)), v) > 0) {
                at = static_cast<int32_t>(i);
                break;
            }
        }
    }
    if (slot != nullptr)
        *slot = at;
    return true;
}

int64_t ResetAndSearchField(TABLEOBJECT *table, const char *field_name, const char *value)
{
    if (table == nullptr)
        return 0;
    recordinfo *field = findfield(table->records, field_name);
    if (field == nullptr)
        return 0;
    if (value == nullptr) {
        StoreMessage(table->owner, kTitleStore, "ResetAndSearchField: Field value is NULL");
        return 0;
    }
    char v[kValueSize];
    if (!TakeValue(value, v))
        return 0;
    double number = KeyTextToNumber(v);
    int64_t count = GetRecordCount(table);
    for (int64_t i = 1; i <= count; ++i) {
        recordinfo *list = ReadRecordFullBuffer(table, i);
        if (list == nullptr)
            continue;
        recordinfo *f = findfield(list, field_name);
        if (f == nullptr || f->value == nullptr)
            continue;
        char text[kIndexKeyTextSize];
        CopyText(text, sizeof text, f->value);
        const char *trimmed = AllTrim(text);
        if (std::strchr("NnFfQDd", f->type) != nullptr && f->type != '\0') {
            if (KeyTextToNumber(trimmed) == number)
                return i;
        } else if (QRV_StrICmp(trimmed, v) == 0) {
            return i;
        }
    }
    return 0;
}
