/*
 * Fetches records of a table by number and hands them out as a raw image, a filled field list or a
 * single field. The framed readers check the number, take the table entry, get the image from the
 * read window or by a single positioned read, and filter it by its first byte, the state mark. The
 * list readers then copy the image into the record buffer and spread it over the fields. Separate
 * code positions the table and edits records in a reader buffer that belongs to the statement
 * object; those edits reach the file only through WriteBuffered. Returned images lie in reused
 * buffers, so a later read can overwrite them.
 */
#include "store/record_read.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/store_hooks.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;

// Which state marks a reader lets through. Live shuts out both deleted and removed records, while
// NotDeleted shuts out only the deleted ones and so still passes removed records; LiveOrDeleted is
// the reverse case and shuts out only the removed ones.
enum class States { Any, Live, Deleted, LiveOrDeleted, NotDeleted };

bool Accepts(States states, char state)
{
    switch (states) {
    case States::Any:
        return true;
    case States::Live:
        // Live is defined by exclusion: any first byte other than the deleted and removed marks
        // passes, not just the blank that a live record normally carries.
        return state != kRecordDeleted && state != kRecordRemoved;
    case States::Deleted:
        return state == kRecordDeleted;
    case States::LiveOrDeleted:
        return state != kRecordRemoved;
    case States::NotDeleted:
        return state != kRecordDeleted;
    }
    // Reached only by a value outside the enumeration, which is then refused. The switch has no
    // default.
    return false;
}

// Messages of one reader. Bounds messages are shown only with the storage
// message switch on; titles are the file name or "QUORVANE DBMS".
struct ReaderSpec {
    // Shown for a record number of zero or below, although the texts speak of 0 only.
    const char *zero;
    const char *too_big;
    bool bounds_title_file;
    // Used only on the window path, when ReadRec gives no image. null_always picks
    // StoreMessageAlways over StoreMessage for it, and null_title_file picks the title.
    const char *null_ptr;
    bool null_always;
    bool null_title_file;
    const char *refused;  // NULL: refused states fail silently
    States states;
    // Percentage of the read window that should lie before the wanted record: 0 starts the window
    // at the record, 50 puts the record near the middle.
    int placement;
    bool keep_current_on_refusal;  // the refusal still moves the current record to n
};

const char *TitleOf(TABLEOBJECT *table, bool file_title)
{
    return file_title ? table->file_name : kStoreTitle;
}

// True only when the stream lands exactly on offset, so a failed seek and a wrong position count
// alike.
bool Seek(TABLEOBJECT *table, int64_t offset)
{
    return QRV_SeekFile(table->file, offset, 0) == offset;
}

// Undoes a stream move. It relies on resume_position having been stored by the operation now
// failing, so it belongs only on paths that saved the position first.
void ReturnToResume(TABLEOBJECT *table)
{
    QRV_SeekFile(table->file, table->resume_position, 0);
}

// One count for the whole process, across tables and statement objects. Relaxed order is enough
// because no other data is published through it.
std::atomic<uint64_t> g_looked_record_serves{0};

}  // namespace

// The copies behind looked_records, all in one block of the owner's heap:
// this head, then the places (open addressing on the record number, at
// least twice as many as images, so one is always free), then the images,
// `length` bytes each. A place counts only under the current generation:
// dropping every copy is one step however many there are.
struct LookedPlace {
    int64_t number;
    // Index into the images, not a pointer, so it stays valid when GrowLooked copies the images to
    // another block in the same order.
    uint32_t image;
    uint32_t generation;
};
struct LookedSet {
    // Bytes per image, fixed for the life of the block since Image() computes addresses from it. A
    // table whose record length differs needs a new set.
    int64_t length;
    uint32_t images;  // room for so many
    uint32_t used;    // images filled under the current generation
    uint32_t places;  // a power of two
    uint32_t generation;
    // Both accessors compute addresses from the block's layout, so places and length must be set
    // before Image() is called.
    LookedPlace *Places() { return reinterpret_cast<LookedPlace *>(this + 1); }
    char *Image(uint32_t i) { return reinterpret_cast<char *>(Places() + places) + i * length; }
};
// The places start right behind the head, at this + 1; without this property they could be
// misaligned.
static_assert(sizeof(LookedSet) % alignof(LookedPlace) == 0);

namespace {

// Record n's place, or the free place where it would go.
LookedPlace *FindLooked(LookedSet *set, int64_t n)
{
    // The number of places is a power of two, so the mask does the work of a modulo, both for the
    // first slot and for the wrap at the end of the probe. The probe stops at the number itself or
    // at a place of another generation; it ends because at least half the places are free.
    const uint32_t mask = set->places - 1;
    uint32_t i = static_cast<uint32_t>((static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    LookedPlace *places = set->Places();
    while (places[i].generation == set->generation && places[i].number != n)
        i = (i + 1) & mask;
    return &places[i];
}

void DropLooked(LookedSet *set)
{
    // Raising the generation turns every filled place into a free one without touching it. Only
    // when the counter wraps to 0 are the places wiped and numbering restarted at 1; otherwise
    // places left from the earlier generation 1 would seem current again.
    set->used = 0;
    if (++set->generation == 0) {
        std::memset(set->Places(), 0, set->places * sizeof(LookedPlace));
        set->generation = 1;
    }
}

// A set of twice the room of old (a first one when NULL) holding its copies,
// old freed; old itself when it is as large as allowed or no block is had.
LookedSet *GrowLooked(TABLEOBJECT *table, LookedSet *old, int64_t length)
{
    // At least one image is allowed even if a record is larger than kLookedBytes. With room to
    // spare, the first set takes 16 images and later ones 32, 64 and so on, the last step being
    // cut to this limit.
    const int64_t most = std::max<int64_t>(1, kLookedBytes / length);
    const int64_t images = old == nullptr ? std::min<int64_t>(16, most) : std::min<int64_t>(2 * old->images, most);
    if (old != nullptr && images <= old->images)
        return old;
    // Doubles from 4 until there are two places per image: 16 images give 32 places, 32 give 64. A
    // set of one image keeps the 4.
    uint32_t places = 4;
    while (places < 2 * images)
        places *= 2;
    const size_t bytes = sizeof(LookedSet) + places * sizeof(LookedPlace) + static_cast<size_t>(images * length);
    auto *set = static_cast<LookedSet *>(QRV_ObjectMalloc(table->owner, 1, bytes));
    if (set == nullptr)
        return old;
    set->length = length;
    set->images = static_cast<uint32_t>(images);
    set->places = places;
    // Generation 0 is never current, so a place holding 0 reads as free. DropLooked keeps to the
    // same rule when its counter wraps.
    set->generation = 1;
    if (old != nullptr) {
        LookedPlace *from = old->Places();
        for (uint32_t i = 0; i < old->places; ++i) {
            if (from[i].generation != old->generation)
                continue;
            // Each live place is looked up afresh because the larger mask changes where a number
            // belongs. The copied place brings the old set's generation along, which must be
            // replaced by the new one for the entry to count.
            LookedPlace *to = FindLooked(set, from[i].number);
            *to = from[i];
            to->generation = set->generation;
        }
        set->used = old->used;
        // The filled images move as one run in their old order, which keeps the image indexes
        // copied above correct.
        std::memcpy(set->Image(0), old->Image(0), static_cast<size_t>(old->used * length));
        QRV_ObjectFree(table->owner, old);
    }
    return set;
}

// Whether the looked-up copies were read under the header and record length
// the object has now.
bool LookedCopiesFit(const TABLEOBJECT *table)
{
    const LookedRecords &looked = table->looked_records;
    return looked.mark != 0 && looked.set != nullptr && table->file != nullptr &&
           looked.fd == fileno(table->file) && looked.base == table->HeaderLength() &&
           looked.length == table->RecordLength() && looked.set->length == looked.length;
}

// Record n from the looked-up copies into the record buffer, when one holds
// it and nothing at all changed the file since their view.
bool TakeLookedRecord(TABLEOBJECT *table, int64_t n)
{
    LookedRecords &looked = table->looked_records;
    if (!LookedCopiesFit(table))
        return false;
    LookedSet *set = looked.set;
    const LookedPlace *place = FindLooked(set, n);
    // FindLooked returns a free place for a number it does not hold, so a place of another
    // generation means there is no copy.
    if (place->generation != set->generation)
        return false;
    // The view is asked for only after a copy was found, so a plain miss does not pay for it.
    const QRV_ChangeView now = QRV_DescriptorView(looked.fd);
    if (now.mark != looked.mark || now.own != looked.own) {
        // A zero mark makes LookedCopiesFit fail, which retires all the copies at once. The block
        // itself stays allocated, and KeepLookedRecord refills it under a new view.
        looked.mark = 0;
        return false;
    }
    const int64_t length = table->RecordLength();
    std::memcpy(table->record_buffer, set->Image(place->image), static_cast<size_t>(length));
    table->record_buffer[length] = '\0';
    g_looked_record_serves.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Record n, just read into the record buffer after the view was taken, kept
// among the looked-up copies: with the others while their view is the same
// one, else alone under it. When the copies fill all the room allowed, they
// are dropped and start afresh.
void KeepLookedRecord(TABLEOBJECT *table, int64_t n, const QRV_ChangeView &view)
{
    LookedRecords &looked = table->looked_records;
    const int64_t length = table->RecordLength();
    // A view with mark 0 cannot vouch for a copy, since 0 is the value that stands for no valid
    // copies. Records above kLookedRecordMost are not kept either; the read itself has already
    // succeeded in both cases.
    if (view.mark == 0 || length <= 0 || length > kLookedRecordMost)
        return;
    if (looked.set != nullptr && looked.set->length != length) {
        QRV_ObjectFree(table->owner, looked.set);
        looked.set = nullptr;
    }
    if (looked.set == nullptr) {
        // Cleared before the allocation, so that a failure leaves no view that seems valid, and
        // cleared also so that the check below starts the new set under the present view.
        looked.mark = 0;
        looked.set = GrowLooked(table, nullptr, length);
        if (looked.set == nullptr)
            return;
    }
    // Copies of different views must not mix, because one mark vouches for the whole set. On any
    // difference in descriptor, view, header length or record length the old copies are dropped
    // and the new terms recorded.
    if (!LookedCopiesFit(table) || looked.fd != view.fd || looked.mark != view.mark || looked.own != view.own) {
        DropLooked(looked.set);
        looked.fd = view.fd;
        looked.mark = view.mark;
        looked.own = view.own;
        looked.base = table->HeaderLength();
        looked.length = length;
    }
    LookedSet *set = looked.set;
    LookedPlace *place = FindLooked(set, n);
    // A number already present skips this block and has its image overwritten in place, so a
    // record never takes two images.
    if (place->generation != set->generation) {
        if (set->used == set->images) {
            // GrowLooked hands back the same full set when it may not grow or gets no memory; used
            // still equals images then, and the set is emptied instead. With the first set, the
            // 17th distinct record is what leads here.
            set = looked.set = GrowLooked(table, set, length);
            if (set->used == set->images)
                DropLooked(set);
            // The earlier place is useless after growth, when its block has been freed, and after
            // a drop, when the probe may end elsewhere. The lookup has to be repeated before
            // anything is written.
            place = FindLooked(set, n);
        }
        place->number = n;
        place->image = set->used++;
        place->generation = set->generation;
    }
    std::memcpy(set->Image(place->image), table->record_buffer, static_cast<size_t>(length));
}

// One record from the file into the record buffer. positioned: one read of
// just the record at its offset, which leaves the stream (its position and
// what it has read ahead) as it was: records read one by one lie scattered
// (an index's order), where a read-ahead is mostly wasted. Otherwise the
// record is read through the stream, which is left after it (at its old
// position on a failure). messages: the "abs less" reports of the
// single-record path.
bool ReadSingle(TABLEOBJECT *table, int64_t n, bool messages, bool positioned = false)
{
    // Gathered records go to the file first, and a failed flush ends the read before the file or
    // the looked-up copies are consulted.
    if (!FlushGatheredRecords(table))
        return false;
    int64_t offset = table->RecordOffset(n);
    if (!positioned) {
        // Only the stream path saves a position, as a positioned read does not move the stream and
        // has nothing to restore.
        table->resume_position = QRV_TellFile(table->file);
        if (QRV_SeekFile(table->file, offset, 0) < offset) {
            ReturnToResume(table);
            if (messages)
                StoreMessageAlways(table->owner, kStoreTitle, "abs less seek");
            return false;
        }
    }
    if (positioned && TakeLookedRecord(table, n))
        return true;
    // Taken before the read: a change under way or begun after it shows.
    const QRV_ChangeView view = positioned ? QRV_DescriptorView(fileno(table->file)) : QRV_ChangeView{};
    int64_t length = table->RecordLength();
    // Stays 0 when the record and its closing zero byte do not fit the record buffer, or the
    // length exceeds an int32_t. Such a record is then handled as a short read rather than read
    // past the buffer.
    int64_t got = 0;
    if (length + 1 <= table->record_buffer_size && length <= INT32_MAX)
        got = positioned ? QRV_ReadAt(table->file, offset, table->record_buffer, static_cast<int32_t>(length))
                         : QRV_ReadChunked(table->file, table->record_buffer, static_cast<int32_t>(length));
    if (got < 0) {
        if (messages)
            StoreMessageAlways(table->owner, kStoreTitle, "abs less seek");
        return false;
    }
    if (got != length) {
        if (!positioned)
            ReturnToResume(table);
        if (messages) {
            char title[96];
            std::snprintf(title, sizeof title, "reclen %d readlen %d handle=%d", static_cast<int>(length),
                          static_cast<int>(got),
                          static_cast<int>(reinterpret_cast<intptr_t>(table->file) & 0x7FFFFFFF));
            StoreMessageAlways(table->owner, title, "abs less read");
        }
        return false;
    }
    // The buffer holds length + 1 bytes at least, as checked before the read, so the terminator
    // fits and the image can be used as a C string.
    table->record_buffer[length] = '\0';
    if (positioned)
        KeepLookedRecord(table, n, view);
    return true;
}

// Copies an image into the record buffer (the window may already have handed
// out the record buffer itself).
void LoadRecordBuffer(TABLEOBJECT *table, const char *image)
{
    int64_t length = table->RecordLength();
    if (image != table->record_buffer)
        std::memcpy(table->record_buffer, image, static_cast<size_t>(length));
    table->record_buffer[length] = '\0';
}

// The frame every reader shares: bounds, lock, window read or single read,
// state filter. Returns the image (window or record buffer) or NULL.
char *ReadFramed(TABLEOBJECT *table, int64_t n, const ReaderSpec &spec)
{
    // A missing or empty table gives NULL without a message; only a bad number in a table with
    // records is reported.
    if (table == nullptr || table->RecordCount() <= 0)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    if (n <= 0) {
        StoreMessage(obj, TitleOf(table, spec.bounds_title_file), spec.zero);
        return nullptr;
    }
    if (n > table->RecordCount()) {
        StoreMessage(obj, TitleOf(table, spec.bounds_title_file), spec.too_big);
        return nullptr;
    }
    // Tested on each call because FirstLive, FirstAny and OpeningTop turn the window on again
    // without regard to the record length. A window too small for one record could never serve it.
    if (table->RecordLength() > kReadWindowSize)
        table->window_on = 0;
    // Kept because ReadRec moves the current record to n before the state is known, and a refusal
    // normally has to put it back.
    int64_t previous = table->current_record;
    TakeTableEntry(table, kResourceShared);
    if (table->window_on) {
        char *image = ReadRec(table, n, spec.placement);
        // The entry is given back straight after the read and before any return, so no path leaves
        // it held. The image tested below is already in memory.
        GiveTableEntry(table);
        if (image == nullptr) {
            if (spec.null_always)
                StoreMessageAlways(obj, TitleOf(table, spec.null_title_file), spec.null_ptr);
            else
                StoreMessage(obj, TitleOf(table, spec.null_title_file), spec.null_ptr);
            return nullptr;
        }
        if (!Accepts(spec.states, image[0])) {
            if (spec.refused != nullptr)
                StoreMessage(obj, kStoreTitle, spec.refused);
            table->current_record = spec.keep_current_on_refusal ? n : previous;
            return nullptr;
        }
        return image;
    }
    bool ok = ReadSingle(table, n, true, true);
    GiveTableEntry(table);
    if (!ok)
        return nullptr;
    // On this path the current record has not moved yet, so a refusal changes it only when the
    // spec asks for that, while the window path has to restore it. The refused text is not
    // reported here.
    if (!Accepts(spec.states, table->record_buffer[0])) {
        if (spec.keep_current_on_refusal)
            table->current_record = n;
        return nullptr;
    }
    table->current_record = n;
    return table->record_buffer;
}

// The record-list readers: image into the record buffer, then the list.
recordinfo *ReadIntoList(TABLEOBJECT *table, int64_t n, const ReaderSpec &spec)
{
    char *image = ReadFramed(table, n, spec);
    if (image == nullptr)
        return nullptr;
    // The list is filled from the record buffer, not from the window, so the image has to be
    // copied there first. The current record must be set as well, since MakeRecordinfo stamps it
    // on each field.
    LoadRecordBuffer(table, image);
    table->current_record = n;
    MakeRecordinfo(table);
    return table->records;
}

const ReaderSpec kFullBuffer = {"ReadRecordFullBuffer: Record no: 0",
                                "ReadRecordFullBuffer: Record no is too big",
                                false,
                                "ReadRecordFullBuffer:ptr is NULL",
                                false,
                                true,
                                "ReadRecordFullBuffer: Deleted record",
                                States::Live,
                                0,
                                false};
const ReaderSpec kAbs = {"GetAbsRecord:abs recno 0", "GetAbsRecord: recno too big", false, "GetAbsRecord: ptr is NULL",
                         true, false, nullptr, States::Any, 0, false};
const ReaderSpec kDel = {"GetDelRecord: recno 0", "GetDelRecord: recno too big", true, "GetDelRecord: ptr is NULL",
                         true, true, nullptr, States::Deleted, 0, false};
// Placement 50 because index order jumps both ways in the file: a window around the record may
// serve neighbours on either side, where the other specs read forward from the record.
const ReaderSpec kIndexed = {"GetIndexedRecord: recno 0", "GetIndexedRecord: recno too big", true,
                             "GetIndexedRecord: ptr is NULL", true, true, nullptr, States::Live, 50, false};
const ReaderSpec kForIndex = {"ReadForIndex: Record no: 0", "ReadForIndex: Record no is too big", false,
                              "ReadForIndex:ptr is NULL", false, true, "ReadForIndex: Deleted record", States::Live, 0,
                              false};
// Passes deleted records along with live ones and refuses only removed ones, silently. The current
// record still moves to a refused number, so a caller can tell where the read stood.
const ReaderSpec kForIndexBoth = {"ReadForIndexBoth: Record no: 0", "ReadForIndexBoth: Record no is too big", false,
                                  "ReadForIndexBoth:ptr is NULL", false, true, nullptr, States::LiveOrDeleted, 0,
                                  true};
const ReaderSpec kForIndexDeleted = {"ReadForIndexDeleted: Record no: 0", "ReadForIndexDeleted: Record no is too big",
                                     false, "ReadForIndexDeleted:ptr is NULL", false, true,
                                     "ReadForIndexDeleted: Deleted record", States::Deleted, 0, false};
const ReaderSpec kRecordString = {"ReadRecordString: Record no: 0", "ReadRecordString: Record no is too big", false,
                                  "ReadRecordString:ptr is NULL", false, true, nullptr, States::Live, 0, true};

// Copies a field of an image into the statement object's record-reading buffer.
char *CopyField(TABLEOBJECT *table, FIELDINFO *field, const char *image)
{
    VELQUOR_OBJECT *obj = table->owner;
    // Offset 0 is the state mark, so a field starts at 1 or later. A field that would pass the end
    // of the record, or leave no room for the closing zero byte, gives NULL instead of a cut
    // value.
    int64_t offset = field->record_offset;
    int64_t width = field->width;
    if (width < 0 || offset < 1 || offset + width > table->RecordLength() ||
        width >= static_cast<int64_t>(sizeof obj->record_read_buffer))
        return nullptr;
    // The copy lives in one buffer of the statement object, so the next field read, even from
    // another table of that object, replaces it. Callers that need two values must copy the first.
    std::memcpy(obj->record_read_buffer, image + offset, static_cast<size_t>(width));
    obj->record_read_buffer[width] = '\0';
    return obj->record_read_buffer;
}

char *ReadFieldThroughWindow(TABLEOBJECT *table, FIELDINFO *field, int64_t n, States states)
{
    if (table == nullptr || field == nullptr)
        return nullptr;
    // ReadRec moves the current record to n as soon as it has the image, so the old number is kept
    // here for the case that the state is refused.
    int64_t previous = table->current_record;
    char *image = ReadRec(table, n, 0);
    if (image == nullptr)
        return nullptr;
    if (!Accepts(states, image[0])) {
        table->current_record = previous;
        return nullptr;
    }
    return CopyField(table, field, image);
}

} // namespace

uint64_t LookedRecordServes()
{
    return g_looked_record_serves.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// The window reader

char *ReadRec(TABLEOBJECT *table, int64_t n, int placement)
{
    if (table == nullptr || table->file == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    int64_t length = table->RecordLength();
    // Repeated here because ReadRec is also called directly, without ReadFramed's check.
    if (length > kReadWindowSize)
        table->window_on = 0;

    int64_t count = table->RecordCount();
    if (count <= 0) {
        StoreMessage(obj, table->file_name, "ReadRec: 0 Records");
        return nullptr;
    }
    if (n < 1) {
        StoreMessage(obj, table->file_name, "ReadRec: Record no is less than 1");
        return nullptr;
    }
    if (n > count) {
        StoreMessage(obj, table->file_name, "ReadRec: recno is greater than TotalRecord");
        return nullptr;
    }

    // With the window off, the result is the record buffer itself rather than a place in the
    // window. Callers that copy the image allow for this, see LoadRecordBuffer.
    if (!table->window_on) {
        if (!ReadSingle(table, n, true, true))
            return nullptr;
        table->current_record = n;
        return table->record_buffer;
    }

    // A hit involves no flush, header reload or file read, so the image is as old as the window.
    // window_first 0 means the window holds nothing, which is how other code discards it.
    if (table->window_first > 0 && table->window_first <= n && n <= table->window_last) {
        table->current_record = n;
        return table->window + (n - table->window_first) * length;
    }

    if (!FlushGatheredRecords(table))
        return nullptr;
    // A new window is loaded only under a current header, since the record count decides how far
    // it may reach. A negative result ends the read, because the offsets known to this object no
    // longer apply.
    if (ReloadTableHeader(table) < 0) {
        StoreMessageAlways(obj, kStoreTitle,
                           "ReadRec: Table structure has been changed.\nClose the table and reopen it.");
        return nullptr;
    }
    count = table->RecordCount();
    if (length < 1)
        return nullptr;
    // With room for 100 records, placement 50 and n = 500, before is 50 and the window starts at
    // 450. For n = 30 the start would be -20, so it falls back to n itself and the window runs
    // forward from 30.
    int64_t per_window = kReadWindowSize / length;
    int64_t before = per_window * placement / 100;
    int64_t first = n - before;
    if (first < 1)
        first = n;
    // Placement 100 would end the window just before n: with room for 100 and n = 500 it would
    // cover 400 to 499. The start then moves to n so that the wanted record is inside.
    if (first + per_window <= n)
        first = n;
    // Starts from a full window and is cut to the records that exist: with first = 450 and 480
    // records, 31 remain.
    int64_t c = per_window;
    if (count - first + 1 < c)
        c = count - first + 1;
    // window_reach limits reading ahead, but never short of n. With first = 450, n = 500 and a
    // reach of 470, the reach counts as 500 and 51 records are read.
    if (table->window_reach > 0) {
        int64_t reach = table->window_reach > n ? table->window_reach : n;
        if (reach - first + 1 < c)
            c = reach - first + 1;
    }
    // Possible when the reloaded header shows fewer records than the count checked at the start,
    // so that first lies beyond the end.
    if (c < 1) {
        StoreMessageAlways(obj, table->file_name, "ReadRec: Too Few Read Record Requested!!!");
        return nullptr;
    }

    // One positioned read, which leaves the stream where it was: what reads
    // or writes through the stream (the sequential readers, a copy's
    // appends, the region locks) positions it itself first, so a seek after
    // each window would be a system call for nobody.
    int64_t offset = table->RecordOffset(first);
    int32_t wanted = static_cast<int32_t>(c * length);
    if (QRV_ReadAt(table->file, offset, table->window, wanted) != wanted) {
        // The window now holds part of another range: forget what it held.
        table->window_first = 0;
        table->window_last = 0;
        StoreMessageAlways(obj, table->file_name, "ReadRec: Wrong read size");
        return nullptr;
    }
    table->window_first = first;
    table->window_last = first + c - 1;
    table->window_serial = QRV_HeldSerial(table->file);
    table->current_record = n;
    return table->window + (n - first) * length;
}

// ---------------------------------------------------------------------------
// Record-list and raw readers

recordinfo *FetchRemoteRecord(TABLEOBJECT *table, int64_t n)
{
    // Both the field list and the record buffer are needed, as the values are taken from the first
    // and laid out in the second.
    if (table == nullptr || table->records == nullptr || table->record_buffer == nullptr)
        return nullptr;
    // The result doubles as the record's state mark and is stored as the image's first byte; 0
    // means no row was obtained.
    int state = CallHook(g_store_hooks.fetch_remote_row, table, n);
    if (state == 0)
        return nullptr;
    // The record image as the file would hold it, from the values the
    // server sent, so that readers of the buffer see the record too.
    VELQUOR_OBJECT *obj = table->owner;
    int64_t length = table->RecordLength();
    char *image = table->record_buffer;
    // Byte 0 is left for the state mark. Fields follow in list order without gaps: widths 10 and 5
    // land at 1 and 11 and bring the position to 16, which must equal the record length.
    int64_t at = 1;
    for (recordinfo *field = table->records; field != nullptr; field = field->next) {
        if (field->width < 0 || at + field->width > length) {
            StoreMessageAlways(obj, kStoreTitle, "save record: Size exeeds record length");
            return nullptr;
        }
        // The field is blanked over its full width first, so a shorter or missing value ends up
        // padded with spaces. strnlen cuts a longer value at the width.
        std::memset(image + at, ' ', static_cast<size_t>(field->width));
        if (field->value != nullptr)
            std::memcpy(image + at, field->value, strnlen(field->value, static_cast<size_t>(field->width)));
        field->record_number = n;
        field->deleted = state == '*' ? 1 : 0;
        field->removed = state == 'r' ? 1 : 0;
        at += field->width;
    }
    if (at != length) {
        StoreMessageAlways(obj, kStoreTitle, "save record: Size less than record length");
        return nullptr;
    }
    // The mark and the current record are set only after the widths have proved to add up, so a
    // layout error leaves the current record where it was.
    image[0] = static_cast<char>(state);
    image[length] = '\0';
    table->current_record = n;
    return table->records;
}

char *FetchRemoteRecordString(TABLEOBJECT *table, int64_t n)
{
    // Only a row whose state is a blank is handed out. A refused row has still become the current
    // record, as with kRecordString for a table read from its file.
    if (FetchRemoteRecord(table, n) == nullptr || table->record_buffer[0] != ' ')
        return nullptr;
    return table->record_buffer + 1;
}

recordinfo *ReadRecordFullBuffer(TABLEOBJECT *table, int64_t n)
{
    if (table != nullptr && table->remote)
        return FetchRemoteRecord(table, n);
    return ReadIntoList(table, n, kFullBuffer);
}

// Takes a record in any state, so deleted ones can be shown or examined; the deleted and removed
// flags in the list tell them apart.
recordinfo *GetAbsRecord(TABLEOBJECT *table, int64_t n)
{
    if (table != nullptr && table->remote)
        return FetchRemoteRecord(table, n);
    return ReadIntoList(table, n, kAbs);
}

recordinfo *GetDelRecord(TABLEOBJECT *table, int64_t n)
{
    return ReadIntoList(table, n, kDel);
}

recordinfo *GetIndexedRecord(TABLEOBJECT *table, int64_t n)
{
    return ReadIntoList(table, n, kIndexed);
}

char *ReadForIndex(TABLEOBJECT *table, int64_t n)
{
    return ReadFramed(table, n, kForIndex);
}

char *ReadForIndexBoth(TABLEOBJECT *table, int64_t n)
{
    return ReadFramed(table, n, kForIndexBoth);
}

char *ReadForIndexDeleted(TABLEOBJECT *table, int64_t n)
{
    return ReadFramed(table, n, kForIndexDeleted);
}

char *ReadRecordString(TABLEOBJECT *table, int64_t n)
{
    if (table != nullptr && table->remote)
        return FetchRemoteRecordString(table, n);
    char *image = ReadFramed(table, n, kRecordString);
    if (image == nullptr)
        return nullptr;
    // Copying first gives a terminated string that does not move with the window. The result
    // starts behind the state mark and runs over all fields to the end of the record.
    LoadRecordBuffer(table, image);
    return table->record_buffer + 1;
}

// Spreads the record buffer over the field list and stamps each field with the state and
// current_record, which must therefore be set before the call. The result is true in each case,
// also when there is no table or buffer, so it says nothing about success.
bool MakeRecordinfo(TABLEOBJECT *table)
{
    if (table == nullptr || table->record_buffer == nullptr)
        return true;
    char state = table->record_buffer[0];
    int64_t length = table->RecordLength();
    for (recordinfo *r = table->records; r != nullptr; r = r->next) {
        // Each value buffer must have room for width + 1 bytes. A field that does not lie within
        // the record keeps its former value, but still gets the flags and the record number below.
        if (r->value != nullptr && r->width >= 0 && r->record_offset >= 1 && r->record_offset + r->width <= length) {
            std::memcpy(r->value, table->record_buffer + r->record_offset, static_cast<size_t>(r->width));
            r->value[r->width] = '\0';
        }
        r->deleted = state == kRecordDeleted;
        r->removed = state == kRecordRemoved;
        r->record_number = table->current_record;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Field readers

char *ReadRecordFieldLive(TABLEOBJECT *table, FIELDINFO *field, int64_t n)
{
    // Uses NotDeleted, so removed records give a field too; only the deleted mark is refused.
    // ReadLiveRecordField is the stricter one and turns away both.
    return ReadFieldThroughWindow(table, field, n, States::NotDeleted);
}

char *ReadRecordFieldDeleted(TABLEOBJECT *table, FIELDINFO *field, int64_t n)
{
    return ReadFieldThroughWindow(table, field, n, States::Deleted);
}

char *ReadRecordFieldAny(TABLEOBJECT *table, FIELDINFO *field, int64_t n)
{
    return ReadFieldThroughWindow(table, field, n, States::Any);
}

char *ReadLiveRecordField(TABLEOBJECT *table, FIELDINFO *field, int64_t n)
{
    if (table == nullptr || field == nullptr || n < 1 || n > table->RecordCount())
        return nullptr;
    // Reads through the stream and without messages. On success the stream stays behind record n,
    // and when the state is refused it goes back to where it was before the call.
    if (!ReadSingle(table, n, false))
        return nullptr;
    if (!Accepts(States::Live, table->record_buffer[0])) {
        ReturnToResume(table);
        return nullptr;
    }
    table->current_record = n;
    return CopyField(table, field, table->record_buffer);
}

// Applies no state filter, so deleted and removed records give their field as well. A number out
// of range returns NULL without a message.
char *ReadFieldFromFile(TABLEOBJECT *table, FIELDINFO *field, int64_t n)
{
    if (table == nullptr || field == nullptr || n < 1 || n > table->RecordCount())
        return nullptr;
    if (n == table->current_record)
        return CopyField(table, field, table->record_buffer);
    // The whole record is read so that the record buffer always holds the
    // current record; the file is left at the start of record n + 1.
    if (!ReadSingle(table, n, false))
        return nullptr;
    table->current_record = n;
    return CopyField(table, field, table->record_buffer);
}

// ---------------------------------------------------------------------------
// Positioning

bool GotoAbsDataPos(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    if (!Seek(table, table->HeaderLength())) {
        StoreMessage(table->owner, kStoreTitle, "GotoAbsDataPos: Invalid seek size.");
        return false;
    }
    // 0 stands for a position before the first record. Both values change only after the seek has
    // succeeded.
    table->current_record = 0;
    table->sequential_position = 0;
    return true;
}

bool GotoTableEnd(TABLEOBJECT *table)
{
    if (table == nullptr || !FlushGatheredRecords(table))
        return false;
    // Origin 2 counts from the end of the file, so the stream is put on the last byte, not behind
    // it.
    bool ok = QRV_SeekFile(table->file, -1, 2) >= 0;
    table->current_record = table->RecordCount();
    table->sequential_position = table->RecordCount();
    return ok;
}

int64_t GetCurrentRecNo(TABLEOBJECT *table)
{
    return table ? table->current_record : 0;
}

int64_t GotoRecord(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr)
        return -1;
    VELQUOR_OBJECT *obj = table->owner;
    if (table->RecordCount() == 0) {
        StoreMessageAlways(obj, kStoreTitle, "GotoRecord: No Record Found.");
        return -1;
    }
    if (n > table->RecordCount()) {
        StoreMessageAlways(obj, kStoreTitle, "GotoRecord: No that many records");
        return -1;
    }
    if (n == 0) {
        if (!GotoAbsDataPos(table)) {
            StoreMessageAlways(obj, kStoreTitle, "GotoRecord:  Can't go");
            return -1;
        }
        // GotoAbsDataPos has just set the current record to 0, while this call promises record 1.
        // Nothing is read here, so the record buffer and the field list keep their contents.
        table->current_record = 1;
        return 1;
    }
    if (n == -1) {
        table->GoToEx(1);
        table->current_record = 1;
        return 1;
    }
    // The list GoToEx returns is not used; the answer is the current record. If the read fails, or
    // n is below -1, that is still the old number, so a caller compares the result with n to see
    // whether the move worked.
    table->GoToEx(n);
    return table->current_record;
}

// Moves without reading a record. -2 means the last record, 0 and -1 the start of the data: in a
// table of 10 records, -2 gives 10, and 11 or -3 gives -1. For 0 and -1 the result is 1 though the
// current record becomes 0.
int64_t SeekRecord(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr)
        return -1;
    int64_t count = table->RecordCount();
    if (count <= 0 || n > count || n < -2)
        return -1;
    if (n == 0 || n == -1)
        return GotoAbsDataPos(table) ? 1 : -1;
    int64_t target = n == -2 ? count : n;
    int64_t reached = QRV_SeekFile(table->file, table->RecordOffset(target), 0);
    table->current_record = target;
    return reached > 0 ? target : -1;
}

// ---------------------------------------------------------------------------
// Physical-order positioning of a table

namespace {

// Top and TopEx once the header image is the file's.
recordinfo *FirstLive(TABLEOBJECT *table)
{
    table->window_on = 1;
    int64_t count = table->RecordCount();
    // A refused record and a failed read both come back as NULL, and the scan simply goes on to
    // the next number. The limit is the count taken before the loop.
    for (int64_t i = 1; i <= count; ++i) {
        recordinfo *list = ReadRecordFullBuffer(table, i);
        if (list != nullptr)
            return list;
    }
    return nullptr;
}

recordinfo *FirstAny(TABLEOBJECT *table)
{
    // Switching the window off for this one read makes record 1 come from a single read. Its old
    // range is forgotten, so the first window read afterwards loads afresh.
    table->window_on = 0;
    table->window_first = 0;
    table->window_last = 0;
    recordinfo *list = GetAbsRecord(table, 1);
    table->window_on = 1;
    return list;
}

} // namespace

recordinfo *TABLEOBJECT::Top()
{
    // The reload comes before the scan because FirstLive takes its limit from the record count in
    // the header.
    if (ReloadTableHeader(this) < 0) {
        StoreMessageAlways(owner, kStoreTitle, "Top: Table structure has been changed.\nClose the table and reopen it.");
        return nullptr;
    }
    return FirstLive(this);
}

// Unlike Top, this takes record 1 whatever its state, so it does not scan past deleted records at
// the start.
recordinfo *TABLEOBJECT::TopEx()
{
    if (ReloadTableHeader(this) < 0) {
        StoreMessageAlways(owner, kStoreTitle,
                           "TopEx(void): Table structure has been changed.\nClose the table and reopen it.");
        return nullptr;
    }
    return FirstAny(this);
}

// Does what Top and TopEx do but without reloading the header, so the header must already be
// current. first_image, if given, must hold at least one record length of bytes and saves the read
// of record 1; without it, or when the record does not fit the buffer, FirstAny reads as usual.
recordinfo *OpeningTop(TABLEOBJECT *table, bool live_only, const uint8_t *first_image)
{
    if (table == nullptr)
        return nullptr;
    if (live_only)
        return FirstLive(table);
    if (first_image == nullptr || table->RecordCount() <= 0 || table->RecordLength() + 1 > table->record_buffer_size)
        return FirstAny(table);
    // What FirstAny's read of record 1 ends with.
    table->window_first = 0;
    table->window_last = 0;
    LoadRecordBuffer(table, reinterpret_cast<const char *>(first_image));
    table->current_record = 1;
    // Comes after the buffer and the current record are set, because the list takes its values
    // from one and its record number from the other.
    MakeRecordinfo(table);
    table->window_on = 1;
    return table->records;
}

recordinfo *TABLEOBJECT::GoToEx(int64_t n)
{
    return GetAbsRecord(this, n);
}

// ---------------------------------------------------------------------------
// Buffered reader and writer

static bool BufferedHolds(TABLEOBJECT *table, int64_t n)
{
    // The reader buffer belongs to the statement object, so a range in it means something only
    // together with the table that loaded it. A buffered_first of 0 marks it as empty.
    VELQUOR_OBJECT *obj = table ? table->owner : nullptr;
    return obj != nullptr && obj->buffered_owner == table && obj->buffered_first > 0 && obj->buffered_first <= n &&
           n <= obj->buffered_last;
}

// Serves record n from the reader buffer, loading a run that starts at n when it is not there. A
// load, or a call for another table of the same object, discards edits that WriteBuffered has not
// yet put in the file.
char *ReadBuffered(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || table->owner == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    StoreMessage(obj, table->file_name, "ReadBuffered", kMsgInfo);
    // Another table's records are still in the buffer. The range is cleared before ownership
    // changes, so that they cannot be taken for records of this table.
    if (obj->buffered_owner != table) {
        StoreMessage(obj, table->file_name, "OBJECT CHANGE", kMsgInfo);
        obj->buffered_first = 0;
        obj->buffered_last = 0;
        obj->buffered_owner = table;
    }
    int64_t count = table->RecordCount();
    int64_t length = table->RecordLength();
    if (count <= 0) {
        StoreMessage(obj, table->file_name, "ReadBuffered: 0 Records");
        return nullptr;
    }
    if (length > kBufferedReaderSize) {
        StoreMessage(obj, table->file_name, "ReadBuffered: Record is bigger than buffer size");
        return nullptr;
    }
    if (n < 1) {
        StoreMessage(obj, table->file_name, "ReadBuffered: Record no is less than 1");
        return nullptr;
    }
    if (n > count) {
        StoreMessage(obj, table->file_name, "ReadBuffered: recno is greater than TotalRecord");
        return nullptr;
    }
    if (BufferedHolds(table, n)) {
        StoreMessage(obj, table->file_name, "Record found in the buffer", kMsgInfo);
        table->current_record = n;
        return obj->reader_buffer + (n - obj->buffered_first) * length;
    }
    if (!FlushGatheredRecords(table))
        return nullptr;
    if (ReloadTableHeader(table) < 0) {
        StoreMessageAlways(obj, kStoreTitle,
                           "ReadBuffer: Table structure has been changed.\nClose the table and reopen it.");
        return nullptr;
    }
    count = table->RecordCount();
    if (length < 1)
        return nullptr;
    char line[160];
    std::snprintf(line, sizeof line, "ReadBuffered: maxbuffersize=%ld,", static_cast<long>(kBufferedReaderSize));
    StoreMessage(obj, table->file_name, line, kMsgInfo);
    // The run goes forward only. With room for 50 records, 120 in the table and n = 100, 21
    // records are read and the buffer holds 100 to 120.
    int64_t capacity = kBufferedReaderSize / length;
    int64_t c = capacity;
    if (count - n + 1 < c)
        c = count - n + 1;
    std::snprintf(line, sizeof line, "ReadBuffered: maxbuffersize=%ld, caps=%ld, recsize=%ld length of record= %ld",
                  static_cast<long>(kBufferedReaderSize), static_cast<long>(capacity), static_cast<long>(c),
                  static_cast<long>(length));
    StoreMessage(obj, table->file_name, line, kMsgInfo);
    // The count was read again after the header reload, so n may now lie past the last record even
    // though it passed the check above.
    if (c < 1) {
        StoreMessage(obj, table->file_name, "ReadBuffered: recno is greater than TotalRecord");
        return nullptr;
    }
    table->resume_position = QRV_TellFile(table->file);
    int64_t offset = table->RecordOffset(n);
    // A failed seek leaves the buffer untouched, so its range stays valid, unlike after the failed
    // read below.
    if (QRV_SeekFile(table->file, offset, 0) < offset) {
        ReturnToResume(table);
        StoreMessageAlways(obj, table->file_name, "ReadBuffered: Wrong seek size");
        return nullptr;
    }
    int32_t wanted = static_cast<int32_t>(c * length);
    if (QRV_ReadChunked(table->file, obj->reader_buffer, wanted) < wanted) {
        // A short read may have overwritten part of the old run, so the range is cleared to keep
        // mixed contents from being served or written back.
        obj->buffered_first = 0;
        obj->buffered_last = 0;
        ReturnToResume(table);
        StoreMessageAlways(obj, table->file_name, "ReadBuffer: Wrong read size");
        return nullptr;
    }
    obj->buffered_first = n;
    obj->buffered_last = n + c - 1;
    table->current_record = n;
    StoreMessage(obj, "ReadBuffered", "Returning after read", kMsgInfo);
    return obj->reader_buffer;
}

bool WriteBuffered(TABLEOBJECT *table, int64_t first, int64_t last)
{
    if (table == nullptr || table->owner == nullptr)
        return false;
    VELQUOR_OBJECT *obj = table->owner;
    // The buffer holds one unbroken run, so checking both ends covers the records between them.
    // This also bounds the byte count below by the size of the buffer. A range that fails here is
    // refused without a message.
    if (obj->buffered_owner != table || first < 1 || last < 1 || first > last || !BufferedHolds(table, first) ||
        !BufferedHolds(table, last) || first > table->RecordCount() || last > table->RecordCount())
        return false;
    int64_t length = table->RecordLength();
    table->appended_record = 0;
    TakeTableEntry(table, kResourceShared);
    int64_t offset = table->RecordOffset(first);
    if (QRV_SeekFile(table->file, offset, 0) < offset) {
        StoreMessageAlways(obj, table->file_name, "WriteBuffered: Wrong seek size");
        GiveTableEntry(table);
        return false;
    }
    int32_t wanted = static_cast<int32_t>((last - first + 1) * length);
    int32_t written =
        QRV_WriteChunked(table->file, obj->reader_buffer + (first - obj->buffered_first) * length, wanted);
    // Given back before the result is judged, so a short write cannot leave the entry held.
    GiveTableEntry(table);
    // The read window must not go on serving the images these records had.
    if (table->window_first > 0 && table->window_first <= last && first <= table->window_last) {
        // Dropped on any overlap, even a partial one: a window of 40 to 60 goes when 55 to 70 is
        // written. This precedes the size check because a short write may already have changed
        // some of the records.
        table->window_first = 0;
        table->window_last = 0;
    }
    if (written < wanted) {
        StoreMessageAlways(obj, table->file_name, "WriteBuffer: Wrong write size");
        return false;
    }
    return true;
}

// Gives an editable image, or NULL when the record is not in the buffer. It never loads one, so
// ReadBuffered has to come first.
static char *BufferedImage(TABLEOBJECT *table, int64_t n)
{
    if (!BufferedHolds(table, n))
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    return obj->reader_buffer + (n - obj->buffered_first) * table->RecordLength();
}

bool MarkBufferedDeleted(TABLEOBJECT *table, int64_t n)
{
    char *image = BufferedImage(table, n);
    if (image == nullptr)
        return false;
    // A removed record keeps its mark, yet the call still returns true: success means only that
    // the record was in the buffer. The file changes when WriteBuffered writes the range.
    if (image[0] != kRecordRemoved)
        image[0] = kRecordDeleted;
    return true;
}

bool UnmarkBufferedDeleted(TABLEOBJECT *table, int64_t n)
{
    char *image = BufferedImage(table, n);
    if (image == nullptr)
        return false;
    // Removal cannot be undone this way; any other state becomes live.
    if (image[0] != kRecordRemoved)
        image[0] = kRecordLive;
    return true;
}

bool SetBufferedField(TABLEOBJECT *table, int64_t n, recordinfo *field, const char *text)
{
    char *image = BufferedImage(table, n);
    if (image == nullptr || field == nullptr)
        return false;
    int64_t column = field->output_column;
    int64_t width = field->width;
    // A column below 1 would overwrite the state mark, and a field past the record's end would run
    // into the next image in the buffer.
    if (column < 1 || width < 0 || column + width > table->RecordLength())
        return false;
    // A NULL text clears the field to blanks. Otherwise outer spaces are dropped and the rest is
    // set flush left: \"  abc  \" in a width of 5 is stored as abc and two spaces, and in a width
    // of 2 as ab.
    const char *start = text ? text : "";
    while (*start == ' ')
        ++start;
    size_t length = std::strlen(start);
    while (length > 0 && start[length - 1] == ' ')
        --length;
    if (static_cast<int64_t>(length) > width)
        length = static_cast<size_t>(width);
    // The field is blanked before the copy, so text must not point into this same field of the
    // buffer. No zero byte is written, as the next field or record follows directly.
    std::memset(image + column, ' ', static_cast<size_t>(width));
    std::memcpy(image + column, start, length);
    return true;
}
