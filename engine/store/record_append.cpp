#include "store/record_append.h"

#include <cstring>
#include <vector>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/store_hooks.h"
#include "store/table_lock.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;

void Report(TABLEOBJECT *table, const char *text)
{
    StoreMessageAlways(table->owner, kStoreTitle, text);
}

// Length of the text after cutting blanks on both sides.
int64_t TrimmedLength(const char *text, int64_t length)
{
    int64_t start = 0;
    while (start < length && text[start] == ' ')
        ++start;
    int64_t end = length;
    // Blank padding is passed a word at a time.
    while (end - start >= 8 && std::memcmp(text + end - 8, "        ", 8) == 0)
        end -= 8;
    while (end > start && text[end - 1] == ' ')
        --end;
    return end - start;
}

// Raises each field's longest value from the field's text in a record image.
void RaiseLongestFromImage(TABLEOBJECT *table, const char *image)
{
    int64_t length = table->RecordLength();
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        if (f->width < 0 || f->record_offset < 1 || static_cast<int64_t>(f->record_offset) + f->width > length)
            continue;
        int64_t n = TrimmedLength(image + f->record_offset, f->width);
        if (n > f->longest_value)
            f->longest_value = static_cast<int32_t>(n);
    }
}

// A table that can take a write: buffers in order, and its hold on the table
// lock kept, so the write cannot go into a file a rewrite is replacing.
bool UsableForWrite(TABLEOBJECT *table)
{
    // A write may change the record kept as appended last.
    if (table != nullptr)
        table->appended_record = 0;
    return table != nullptr && table->file != nullptr && table->record_buffer != nullptr &&
           table->RecordLength() >= 2 && table->RecordLength() + 1 <= table->record_buffer_size &&
           KeepTableHold(table, "Write");
}

// How an image is built from a record list.
struct BuildRules {
    bool check_owner;
    const char *owner_message;
    bool short_ok;              // a list shorter than a record leaves the rest blank
    const char *short_message;  // NULL: a short list fails silently
    bool keep_list_text;        // trim copies, not the list's own values
};

// The record buffer from a list, by position: each node's value trimmed on
// both sides, left-aligned in its width.
bool BuildImage(TABLEOBJECT *table, recordinfo *list, const BuildRules &rules)
{
    if (list == nullptr)
        return false;
    if (rules.check_owner && list->table != table) {
        Report(table, rules.owner_message);
        return false;
    }
    int64_t length = table->RecordLength();
    VELQUOR_OBJECT *obj = table->owner;
    std::memset(table->record_buffer, ' ', static_cast<size_t>(length));
    int64_t position = 1;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (r->width < 0 || length < r->width + position) {
            Report(table, "AddRecord: Record Too Big");
            return false;
        }
        if (r->value != nullptr) {
            const char *text;
            if (rules.keep_list_text) {
                size_t n = strnlen(r->value, static_cast<size_t>(r->width));
                std::memcpy(obj->work_message, r->value, n);
                obj->work_message[n] = '\0';
                text = AllTrim(obj->work_message);
            } else {
                text = AllTrim(r->value);
            }
            size_t n = strnlen(text, static_cast<size_t>(r->width));
            std::memcpy(table->record_buffer + position, text, n);
        }
        position += r->width;
    }
    if (position < length && !rules.short_ok) {
        if (rules.short_message != nullptr)
            Report(table, rules.short_message);
        return false;
    }
    table->record_buffer[0] = kRecordLive;
    table->record_buffer[length] = '\0';
    return true;
}

// The record buffer from any list by field name: a field receives the value of
// the same-named node only when type letter, decimals and width are equal.
void BuildImageByName(TABLEOBJECT *table, recordinfo *list)
{
    int64_t length = table->RecordLength();
    std::memset(table->record_buffer, ' ', static_cast<size_t>(length));
    for (recordinfo *own = table->records; own != nullptr; own = own->next) {
        recordinfo *source = findfield(list, own->name);
        if (source == nullptr || source->value == nullptr || source->type != own->type ||
            source->decimals != own->decimals || source->width != own->width)
            continue;
        if (own->width < 0 || own->record_offset < 1 || static_cast<int64_t>(own->record_offset) + own->width > length)
            continue;
        const char *text = AllTrim(source->value);
        size_t n = strnlen(text, static_cast<size_t>(own->width));
        std::memcpy(table->record_buffer + own->record_offset, text, n);
    }
    table->record_buffer[0] = kRecordLive;
    table->record_buffer[length] = '\0';
}

// The record buffer from any list by position into the table's fields, each
// value cut to its field's width.
bool BuildImageByPosition(TABLEOBJECT *table, recordinfo *list)
{
    int64_t length = table->RecordLength();
    std::memset(table->record_buffer, ' ', static_cast<size_t>(length));
    recordinfo *r = list;
    for (FIELDINFO *f = table->fields; f != nullptr && r != nullptr; f = f->next, r = r->next) {
        if (f->width < 0 || f->width > length - 1 || f->record_offset < 1 ||
            static_cast<int64_t>(f->record_offset) + f->width > length) {
            Report(table, "AddRecord: Record Too Big");
            return false;
        }
        if (r->value == nullptr)
            continue;
        const char *text = AllTrim(r->value);
        size_t n = strnlen(text, static_cast<size_t>(f->width));
        std::memcpy(table->record_buffer + f->record_offset, text, n);
    }
    table->record_buffer[0] = kRecordLive;
    table->record_buffer[length] = '\0';
    return true;
}

enum class LockResult { Held, NoLock, Changed };

// A batch gathers records up to this many bytes before it writes them.
constexpr int64_t kGatherBytes = 256 * 1024;

// A view kept in a table object's fields.
QRV_ChangeView ViewOf(int32_t fd, uint64_t mark, uint64_t own)
{
    QRV_ChangeView view;
    view.fd = fd;
    view.mark = mark;
    view.own = own;
    return view;
}

QRV_ChangeView KnownView(const TABLEOBJECT *table)
{
    return ViewOf(table->known_fd, table->known_mark, table->known_own);
}

void SetKnown(TABLEOBJECT *table, const QRV_ChangeView &view, int64_t records)
{
    table->known_fd = view.fd;
    table->known_mark = view.mark;
    table->known_own = view.own;
    table->known_records = view.mark != 0 ? records : -1;
}

// Whether the change page vouches that stored_header is still the disk's:
// every change of the file's slot since the object's view was its own,
// through its own stream (each header write of its own went to
// stored_header as well).
bool HeaderStillKnown(TABLEOBJECT *table)
{
    if (table->known_mark == 0 || table->file == nullptr || table->header_known_of != table->file ||
        table->known_fd != fileno(table->file))
        return false;
    if (QRV_ViewHolds(KnownView(table)))
        return true;
    table->known_mark = 0;
    return false;
}

// Under the file lock: the header as the disk holds it now, when its geometry
// is still the table object's.
bool RefreshHeaderLocked(TABLEOBJECT *table)
{
    uint8_t image[kExtendedHeaderSize];
    int32_t size = table->HeaderSize();
    const bool known = HeaderStillKnown(table);
    // A header still known is the stored image itself: nothing to read or
    // copy into it.
    const uint8_t *disk = table->stored_header;
    QRV_ChangeView view;
    if (!known) {
        // Taken before the read: a change that lands during it breaks the view.
        view = QRV_DescriptorView(fileno(table->file));
        if (QRV_ReadAt(table->file, 0, image, size) != size)
            return false;
        disk = image;
    }
    if (disk[kHdrType] != table->Type() || HeaderRecordLength(disk) != table->RecordLength() ||
        HeaderHeaderLength(disk) != table->HeaderLength())
        return false;
    // The larger count holds, as in every header write.
    int64_t own = table->RecordCount();
    if (!known)
        std::memcpy(table->stored_header, image, static_cast<size_t>(size));
    table->header_known_of = table->file;
    table->header_serial = QRV_HeldSerial(table->file);
    std::memcpy(table->header, table->stored_header, static_cast<size_t>(size));
    if (own > table->RecordCount())
        table->SetRecordCount(own);
    if (!known)
        SetKnown(table, view, -1);
    return true;
}

// The table this thread's statement holds (EndStatementHold), or NULL.
thread_local TABLEOBJECT *t_statement_table = nullptr;

// The file lock, keyed by the file's identity learnt once per stream: a lock
// then asks the system nothing but the lock itself. A thread whose statement
// holds another table gives that hold back first: it never waits for one
// table while holding another, so two statements cannot wait for each other.
// A file whose lock this stream kept (a session's journal) is had without
// waiting for any other process: the hold stays. A table written through
// this object keeps its lock between statements while nobody else wants it.
bool LockFile(TABLEOBJECT *table)
{
    QRV_FileIdentity id;
    if (!TableFileIdentity(table, &id)) {
        EndOtherStatementHold(table);
        return false;
    }
    // Asked only when there is another hold to give back.
    if (t_statement_table != nullptr && t_statement_table != table && !QRV_HoldsKeptFileLock(table->file, id))
        EndOtherStatementHold(table);
    return QRV_LockFileExclusiveLingering(table->file, id) == 0;
}

void UnlockFile(TABLEOBJECT *table)
{
    UnlockTableFile(table);
}

LockResult LockForWrite(TABLEOBJECT *table)
{
    if (!LockFile(table))
        return LockResult::NoLock;
    if (!RefreshHeaderLocked(table)) {
        UnlockFile(table);
        return LockResult::Changed;
    }
    return LockResult::Held;
}

bool ReportLock(TABLEOBJECT *table, LockResult result, const char *prefix)
{
    if (result == LockResult::Held)
        return true;
    VELQUOR_OBJECT *obj = table->owner;
    if (obj == nullptr)
        return false;
    if (result == LockResult::Changed)
        std::snprintf(obj->work_message, sizeof obj->work_message,
                      "%s: Table structure has been changed.\nClose the table and reopen it.", prefix);
    else
        std::snprintf(obj->work_message, sizeof obj->work_message, "%s: Can't lock table file", prefix);
    StoreMessageAlways(obj, table->file_name, obj->work_message);
    return false;
}

// Under the file lock: brings the count to the records the file holds now.
// The file's size tells whether another table object (of this or another
// process) appended since this one last looked; only then is the header read
// again (its structure checked, its counts merged). A record written by
// another object whose header write has not happened still occupies its slot.
LockResult LearnEnd(TABLEOBJECT *table)
{
    if (table->end_known)
        return LockResult::Held;
    // Records this object appended since its view are counted already.
    bool header_known = HeaderStillKnown(table);
    if (header_known && table->known_records >= 0 && table->known_records <= table->RecordCount())
        return LockResult::Held;
    QRV_ChangeView view = QRV_DescriptorView(fileno(table->file));
    int64_t size = QRV_StreamSize(table->file);
    if (size < 0)
        return LockResult::NoLock;
    int64_t whole = table->WholeRecordsIn(size);
    if (whole > table->RecordCount()) {
        if (!RefreshHeaderLocked(table))
            return LockResult::Changed;
        header_known = true;
        if (whole > table->RecordCount())
            table->SetRecordCount(whole);
    }
    // The header read just now, or the one the old view still vouched for,
    // with the size read under the new view.
    if (header_known && table->header_known_of == table->file)
        SetKnown(table, view, whole);
    else
        table->known_mark = 0;
    return LockResult::Held;
}

// Writes length bytes of images (whole records from record first on) and an
// end mark after them in one positioned write; image[length] is the end
// mark's room. 0 written, 1 a record is short, 2 the end mark is missing.
int WriteImagesAndEndMark(TABLEOBJECT *table, char *images, int64_t length, int64_t first)
{
    char saved = images[length];
    images[length] = static_cast<char>(kEndMark);
    const int64_t at = table->RecordOffset(first);
    int64_t written = WriteOwnAt(table, at, images, length + 1);
    images[length] = saved;
    if (written == length + 1)
        return 0;
    // The write failed (a full disk): what it left goes, and the file ends
    // as before it, with its end mark in the byte that held it. Cutting back
    // needs no room; left torn, the next opening would have to copy the
    // whole file aside to mend it, which a full disk refuses, and the table
    // would not open at all.
    if (written > 0 && QRV_ChangeSize(QRV_FileDescriptor(table->file), at + 1) == 0) {
        const char end_mark = static_cast<char>(kEndMark);
        WriteOwnAt(table, at, &end_mark, 1);
    }
    return written < length ? 1 : 2;
}

// Record n as this object just wrote it, with the file's end after it,
// under the hold it holds the file by now.
void KeepAppendedImage(TABLEOBJECT *table, int64_t n, const char *image)
{
    table->appended_record = 0;
    uint64_t serial = QRV_HeldSerial(table->file);
    if (serial == 0 || table->appended_image == nullptr)
        return;
    std::memcpy(table->appended_image, image, static_cast<size_t>(table->RecordLength()));
    table->appended_record = n;
    table->appended_serial = serial;
}

// Lets the room go for good: once a record follows it, or another changed
// the file, a record put into it would lie before rows written after it
// (a journal's rows must lie in the order they were written). A room that
// another's change took away before any of it served makes the object make
// no more (unused, each would only lengthen the file).
void ForgetRoom(TABLEOBJECT *table, bool taken_away)
{
    if (taken_away && table->room_first > 0 && table->room_first == table->room_made)
        table->room_rows = 0;
    table->room_first = table->room_last = table->room_made = 0;
}

// The counts after a record went in as record n.
void CountAppended(TABLEOBJECT *table, int64_t n, const char *image)
{
    RaiseLongestFromImage(table, image);
    table->SetRecordCount(n);
    table->current_record = n;
    table->dirty = 1;
    table->header_pending = 1;
    ForgetRoom(table, false);
}

// The view of the file taken right after the room was made.
QRV_ChangeView RoomView(const TABLEOBJECT *table)
{
    return ViewOf(table->room_fd, table->room_mark, table->room_own);
}

// Puts the record buffer over the first free record of the room, in place,
// while the room still serves: the file ends with the room, and nothing but
// this object changed the file since the room was made (so nobody shortened
// it, and no row lies after the free ones). The state byte is stored last:
// until it is, a reader (or the recovery after a kill) finds the record
// removed. False when it did not go in; *failed then when the write failed.
bool FillRoom(TABLEOBJECT *table, bool *failed)
{
    *failed = false;
    if (table->room_first <= 0)
        return false;
    // Still in place, it can only have gone by another's change.
    const bool placed = table->room_first <= table->room_last && table->room_last == table->RecordCount() &&
                        table->gathered_size == 0 && !table->changes_open;
    if (!placed || !RoomStillFree(table)) {
        ForgetRoom(table, placed);
        return false;
    }
    const int64_t n = table->room_first;
    const int64_t length = table->RecordLength();
    const int64_t offset = table->RecordOffset(n);
    // The rest of the room takes the next rows: its pages are readied now.
    const int64_t room_end = table->RecordOffset(table->room_last) + length;
    if (WriteOwnInPlace(table, offset, table->record_buffer, length, room_end) != length) {
        // Whatever of it went in is a removed record again.
        const char removed = kRecordRemoved;
        WriteOwnAt(table, offset, &removed, 1);
        ForgetRoom(table, true);
        *failed = true;
        return false;
    }
    ++table->room_first;
    table->current_record = n;
    table->appended_record = 0;
    table->dirty = 1;
    RaiseLongestFromImage(table, table->record_buffer);
    if (table->window_on && table->window_first > 0 && table->window_first <= n && n <= table->window_last)
        std::memcpy(table->window + (n - table->window_first) * length, table->record_buffer,
                    static_cast<size_t>(length));
    return true;
}

// Appends the record buffer as the next record with the object's room of
// removed records after it, and the end mark, in one write, under the lock
// the caller holds; the records are counted, the room with them.
// WriteImagesAndEndMark's answer.
int AppendWithRoom(TABLEOBJECT *table)
{
    const int64_t n = table->RecordCount() + 1;
    const int64_t length = table->RecordLength();
    const int64_t room = table->room_rows;
    std::vector<char> images(static_cast<size_t>((1 + room) * length + 1), ' ');
    std::memcpy(images.data(), table->record_buffer, static_cast<size_t>(length));
    for (int64_t r = 1; r <= room; ++r)
        images[static_cast<size_t>(r * length)] = kRecordRemoved;
    const int failure = WriteImagesAndEndMark(table, images.data(), (1 + room) * length, n);
    if (failure != 0)
        return failure;
    // Taken right after the write: the room serves while nothing but this
    // object's own writes follow it.
    const QRV_ChangeView view = QRV_DescriptorView(fileno(table->file));
    CountAppended(table, n, table->record_buffer);
    table->appended_record = 0;
    table->SetRecordCount(n + room);
    if (view.mark == 0) {
        // Without the change page's word no room can serve.
        table->room_rows = 0;
        return 0;
    }
    table->room_first = table->room_made = n + 1;
    table->room_last = n + room;
    table->room_fd = view.fd;
    table->room_mark = view.mark;
    table->room_own = view.own;
    return 0;
}

// What an appender says when it fails: the prefix of its lock messages and
// its texts for a short record and a missing end mark.
struct AppendTexts {
    const char *prefix;
    const char *short_write;
    const char *no_end_mark;
    bool loud_lock;   // lock failures reported
    bool loud_write;  // write failures reported
};

const AppendTexts kListTexts = {"AddRecord", "AddRecord: Insufficient Write Length",
                                "AddRecord: Can't Mark End of File", true, true};
const AppendTexts kQuietTexts = {"AddRecord", nullptr, nullptr, false, false};

const char *WriteFailureText(const AppendTexts &texts, int failure)
{
    return failure == 1 ? texts.short_write : texts.no_end_mark;
}

// Writes the gathered records. On a failure the records that did not reach
// the file are no longer counted.
bool WriteGathered(TABLEOBJECT *table)
{
    if (table->gathered_size == 0)
        return true;
    if (table->pending_first == 0)
        QRV_SetLockedFileFlush(table->file, nullptr, nullptr);
    int64_t size = table->gathered_size;
    int64_t first = table->gathered_first;
    table->gathered_size = 0;
    int failure = WriteImagesAndEndMark(table, table->gathered, size, first);
    if (failure == 0)
        return true;
    // What is on the disk now is learnt again before the next record.
    table->SetRecordCount(first - 1);
    table->current_record = first - 1;
    table->end_known = 0;
    Report(table, WriteFailureText(kListTexts, failure));
    return false;
}

// The window's copy of record n while a run of changes may hold changes
// back in it: the run is open, the object holds the file for writing, and
// the window was filled under the hold this thread keeps now (through this
// stream, entered last), so the window's other records are the file's bytes.
// NULL otherwise.
char *HeldWindowCopy(TABLEOBJECT *table, int64_t n)
{
    if (!table->changes_open || table->write_depth == 0 || !table->window_on || table->window_first < 1 ||
        n < table->window_first || n > table->window_last || table->window_serial == 0 ||
        (table->pending_first != 0 && table->pending_base != table->window_first) ||
        QRV_HeldSerial(table->file) != table->window_serial)
        return nullptr;
    return table->window + (n - table->window_first) * table->RecordLength();
}

// Writes the records whose changes the window holds back, in one positioned
// write. On a failure the held-back marks are no longer counted and the
// window is forgotten, so that what is read next is what the file holds.
bool WritePendingChanges(TABLEOBJECT *table)
{
    if (table->pending_first == 0)
        return true;
    int64_t length = table->RecordLength();
    int64_t first = table->pending_first;
    int64_t size = (table->pending_last - first + 1) * length;
    const char *bytes = table->window + (first - table->pending_base) * length;
    int32_t deleted = table->pending_deleted;
    table->pending_first = 0;
    table->pending_last = 0;
    table->pending_deleted = 0;
    if (table->gathered_size == 0)
        QRV_SetLockedFileFlush(table->file, nullptr, nullptr);
    if (WriteOwnAt(table, table->RecordOffset(first), bytes, size) == size)
        return true;
    int64_t count = static_cast<int64_t>(table->DeletedCount()) - deleted;
    table->SetDeletedCount(static_cast<int32_t>(count < 0 ? 0 : (count > table->RecordCount() ? table->RecordCount() : count)));
    table->window_first = 0;
    table->window_last = 0;
    return false;
}

// Called by the file lock when this thread reaches the file through another
// stream while this object holds records or changes back.
void FlushGatheredForOther(void *context)
{
    auto *table = static_cast<TABLEOBJECT *>(context);
    WriteGathered(table);
    WritePendingChanges(table);
    // The other stream may append: the end is learnt again.
    table->end_known = 0;
}

void ReleaseGathered(TABLEOBJECT *table)
{
    if (table->gathered != nullptr)
        QRV_ObjectFree(table->owner, table->gathered);
    table->gathered = nullptr;
    table->gathered_size = 0;
    table->gathered_room = 0;
}

// Inside a batch (the object holds the file): the record buffer joins the
// gathered records; they reach the file when the room is full, before the
// object reads or changes the file otherwise, and at the batch's end. A
// record its caller would write out at once anyway (at_once: an INSERT's
// one record) goes to the file now when nothing is gathered before it, with
// no room taken for it, and stays the record AppendedImage vouches for.
bool GatherImage(TABLEOBJECT *table, const AppendTexts &texts, bool at_once)
{
    if (!table->end_known) {
        // Another stream of this thread may hold records back in a batch of
        // its own: a lock taken through this stream has them written first.
        // (The lock is this object's already: taking it again asks nothing
        // of the system.)
        LockResult known = LockFile(table) ? LearnEnd(table) : LockResult::NoLock;
        if (known != LockResult::NoLock)
            UnlockFile(table);
        if (known != LockResult::Held) {
            if (texts.loud_lock)
                ReportLock(table, known, texts.prefix);
            return false;
        }
        table->end_known = 1;
    }
    // An object with room (a journal's) takes a run's rows into it in place
    // while it lasts, each on the file at once; the run's first row makes it
    // when there is none. Once it is spent the rows are gathered: a long run
    // writes many rows at a time.
    if (!at_once && table->gathered_size == 0 && (table->room_first > 0 || table->room_rows > 0)) {
        bool failed = false;
        if (FillRoom(table, &failed) || failed) {
            if (failed && texts.loud_write)
                Report(table, texts.short_write);
            return !failed;
        }
        const uint64_t hold = QRV_HeldSerial(table->file);
        if (table->room_rows > 0 && (hold == 0 || hold != table->room_hold)) {
            table->room_hold = hold;
            const int failure = AppendWithRoom(table);
            if (failure != 0 && texts.loud_write)
                Report(table, WriteFailureText(texts, failure));
            return failure == 0;
        }
    }
    int64_t length = table->RecordLength();
    if (at_once && table->gathered_size == 0) {
        int64_t n = table->RecordCount() + 1;
        int failure = WriteImagesAndEndMark(table, table->record_buffer, length, n);
        if (failure != 0) {
            if (texts.loud_write)
                Report(table, WriteFailureText(texts, failure));
            return false;
        }
        // As the gathered record written by FlushGatheredAppendsKeepingLast.
        if (table->pending_first == 0)
            KeepAppendedImage(table, n, table->record_buffer);
        CountAppended(table, n, table->record_buffer);
        return true;
    }
    if (table->gathered == nullptr) {
        int64_t room = length > kGatherBytes ? length : kGatherBytes - kGatherBytes % length;
        table->gathered = static_cast<char *>(QRV_ObjectMalloc(table->owner, 0, static_cast<size_t>(room + 1)));
        table->gathered_room = table->gathered != nullptr ? room : 0;
        table->gathered_size = 0;
    }
    if (table->gathered_size + length > table->gathered_room && !WriteGathered(table))
        return false;
    int64_t n = table->RecordCount() + 1;
    if (table->gathered == nullptr) {
        // No room to gather in: the record goes to the file at once.
        int failure = WriteImagesAndEndMark(table, table->record_buffer, length, n);
        if (failure != 0) {
            if (texts.loud_write)
                Report(table, WriteFailureText(texts, failure));
            return false;
        }
    } else {
        if (table->gathered_size == 0) {
            table->gathered_first = n;
            QRV_SetLockedFileFlush(table->file, FlushGatheredForOther, table);
        }
        std::memcpy(table->gathered + table->gathered_size, table->record_buffer, static_cast<size_t>(length));
        table->gathered_size += length;
    }
    CountAppended(table, n, table->record_buffer);
    return true;
}

// Writes the record buffer as the next record with the end mark after it, in
// one positioned write under the file lock. The header is not written here
// (header_pending): readers take the file's whole records, and the header
// follows at the end of the statement, of the batch, or at close. Messages
// only when loud.
bool AppendImage(TABLEOBJECT *table, const AppendTexts &texts, bool at_once = false)
{
    if (table->write_depth > 0)
        return GatherImage(table, texts, at_once);
    if (!LockFile(table)) {
        if (texts.loud_lock)
            ReportLock(table, LockResult::NoLock, texts.prefix);
        return false;
    }
    bool fill_failed = false;
    if (FillRoom(table, &fill_failed) || fill_failed) {
        UnlockFile(table);
        if (fill_failed && texts.loud_write)
            Report(table, texts.short_write);
        return !fill_failed;
    }
    LockResult known = LearnEnd(table);
    if (known != LockResult::Held) {
        UnlockFile(table);
        if (texts.loud_lock)
            ReportLock(table, known, texts.prefix);
        return false;
    }
    if (table->room_rows > 0) {
        const int failure = AppendWithRoom(table);
        UnlockFile(table);
        if (failure != 0 && texts.loud_write)
            Report(table, WriteFailureText(texts, failure));
        return failure == 0;
    }
    int64_t n = table->RecordCount() + 1;
    int failure = WriteImagesAndEndMark(table, table->record_buffer, table->RecordLength(), n);
    if (failure == 0)
        KeepAppendedImage(table, n, table->record_buffer);
    UnlockFile(table);
    if (failure != 0) {
        if (texts.loud_write)
            Report(table, WriteFailureText(texts, failure));
        return false;
    }
    CountAppended(table, n, table->record_buffer);
    return true;
}

enum class AppendKind { Full, NoIndex, NoHeader };

// How an announced append goes on: its caller holds the file's lock around
// it, and its one record is written at once (GatherImage).
struct Announced {
    bool locked = false;
    bool at_once = false;
};

// The steps after the image is built, shared by the list-based appenders.
int AppendBuilt(TABLEOBJECT *table, AppendKind kind, Announced announced = {})
{
    TakeTableEntry(table, kResourceExclusive);
    // A record and its keys go in under one hold of the file: a rebuild of an
    // index (which holds the file too) then never reads the record before
    // its keys are added, which would add them twice. A caller's hold is
    // that hold already.
    bool keyed = kind == AppendKind::Full && table->index_upkeep && table->indexes != nullptr;
    bool lock_here = keyed && !announced.locked;
    if (lock_here && !LockFile(table)) {
        ReportLock(table, LockResult::NoLock, kListTexts.prefix);
        GiveTableEntry(table);
        return 0;
    }
    auto done = [&](int result) {
        if (lock_here)
            UnlockFile(table);
        GiveTableEntry(table);
        return result;
    };
    if (!AppendImage(table, kind != AppendKind::NoHeader ? kListTexts : kQuietTexts, announced.at_once))
        return done(0);
    // The instance-wide mark is only touched around real key work: a table
    // without open indexes has none.
    if (keyed) {
        UserSlot *inst = table->owner != nullptr ? table->owner->slot : nullptr;
        if (inst != nullptr)
            inst->index_change_mark = 1;
        // Inside a batch the index files are held from its first keyed append
        // to its end, so their changed pages are written once, at the unlock.
        if (table->write_depth > 0 && !table->batch_keys_held &&
            CallKeyUpkeep(g_store_hooks.hold_indexes_for_batch, table))
            table->batch_keys_held = 1;
        bool keys = CallKeyUpkeep(g_store_hooks.add_appended_key, table);
        if (inst != nullptr)
            inst->index_change_mark = 0;
        // A record whose keys did not all go in must not stay: no journal
        // holds it yet, so nothing would ever take it away again. Its keys
        // that did go in leave with it.
        if (!keys) {
            RemoveRecord(table, table->current_record);
            return done(0);
        }
    }
    return done(1);
}

const BuildRules kAddRules = {true, "AddRecord: Record list does not belong to this table", false,
                              "AddRecord: Invalid Record Length", false};
const BuildRules kNoIndexRules = {true, "AddRecord: Record list does not belong to this table", false,
                                  "AddRecord: Invalid Record Length", true};
const BuildRules kNoHeaderRules = {true, "AddRecordNoUpdateheader: Record list does not belong to this table",
                                   false, nullptr, false};
const BuildRules kForeignNoHeaderRules = {false, nullptr, false, nullptr, false};
const BuildRules kByPositionRules = {false, nullptr, true, nullptr, false};

int AppendNoTranslation(TABLEOBJECT *table, const char *text, bool loud_lock)
{
    if (!UsableForWrite(table))
        return 0;
    int64_t width = table->RecordLength() - 1;
    if (text == nullptr) {
        Report(table, "No Translation Input string null");
        return 0;
    }
    if (static_cast<int64_t>(strnlen(text, static_cast<size_t>(width))) < width) {
        Report(table, "No Translation Invalid string length");
        return 0;
    }
    table->record_buffer[0] = kRecordLive;
    std::memcpy(table->record_buffer + 1, text, static_cast<size_t>(width));
    table->record_buffer[width + 1] = '\0';

    const AppendTexts texts = {"AddRecordNoTranslation", "No Translation write size mismatch",
                               "No Translation write size end marker mismatch", loud_lock, true};
    TakeTableEntry(table, kResourceExclusive);
    bool appended = AppendImage(table, texts);
    GiveTableEntry(table);
    return appended ? 1 : 0;
}

// Puts the image of the current record into the read window's copy of it.
bool PatchWindowCopy(TABLEOBJECT *table, const char *image)
{
    if (!table->window_on)
        return true;
    char *copy = ReadRec(table, table->current_record, 0);
    if (copy == nullptr) {
        Report(table, "SaveRecord Ptr ==NULL");
        return false;
    }
    if (copy != image)
        std::memmove(copy, image, static_cast<size_t>(table->RecordLength()));
    return true;
}

// Writes the record buffer over the current record in one positioned write;
// the stream's position stays where the caller's reading left it (after the
// record, for a sequential reader that read it).
bool WriteCurrent(TABLEOBJECT *table, bool loud_write)
{
    int64_t length = table->RecordLength();
    if (DeferWindowChange(table, table->current_record, table->record_buffer, length, 0))
        return true;
    if (!FlushGatheredRecords(table))
        return false;
    int64_t offset = table->RecordOffset(table->current_record);
    if (offset < 0) {
        Report(table, "save record: lseek error");
        return false;
    }
    if (WriteOwnAt(table, offset, table->record_buffer, length) != length) {
        if (loud_write)
            Report(table, "save record: Write error");
        return false;
    }
    return true;
}

bool KeepsIndexes(TABLEOBJECT *table)
{
    return table->index_upkeep && table->indexes != nullptr;
}

// The current record as the file holds it before a rewrite, so that the key
// upkeep finds its old entries by their key; NULL (the upkeep then scans)
// when it cannot be read. The caller frees it.
char *OldImage(TABLEOBJECT *table)
{
    int64_t length = table->RecordLength();
    // Inside a run of changes the window shows the record as the file
    // holds it, with what the run holds back.
    const char *held = HeldWindowCopy(table, table->current_record);
    if (held == nullptr && !FlushGatheredRecords(table))
        return nullptr;
    auto *image = static_cast<char *>(QRV_ObjectMalloc(table->owner, 0, static_cast<size_t>(length + 1)));
    if (image != nullptr && held != nullptr) {
        std::memcpy(image, held, static_cast<size_t>(length));
        image[length] = '\0';
        return image;
    }
    if (image != nullptr &&
        QRV_ReadAt(table->file, table->RecordOffset(table->current_record), image, static_cast<int32_t>(length)) !=
            length) {
        QRV_ObjectFree(table->owner, image);
        image = nullptr;
    }
    return image;
}

void UpdateIndexes(TABLEOBJECT *table, const char *old_image)
{
    if (!KeepsIndexes(table))
        return;
    UserSlot *inst = table->owner != nullptr ? table->owner->slot : nullptr;
    if (inst != nullptr)
        __atomic_store_n(&inst->index_change_mark, 1, __ATOMIC_RELAXED);
    CallKeyUpkeep(g_store_hooks.update_key, table, table->current_record, old_image);
    if (inst != nullptr)
        __atomic_store_n(&inst->index_change_mark, 0, __ATOMIC_RELAXED);
}

int SaveImage(TABLEOBJECT *table, char *image, bool keep_indexes)
{
    if (!UsableForWrite(table) || image == nullptr)
        return 0;
    if (table->current_record == 0) {
        Report(table, "save record: Empty table");
        return 0;
    }
    int64_t length = table->RecordLength();
    image[length] = '\0';
    if (image != table->record_buffer) {
        std::memset(table->record_buffer, ' ', static_cast<size_t>(length));
        std::memcpy(table->record_buffer, image, static_cast<size_t>(length));
    }
    table->record_buffer[length] = '\0';
    TakeTableEntry(table, kResourceExclusive);
    char *old_image = keep_indexes && KeepsIndexes(table) ? OldImage(table) : nullptr;
    bool ok = WriteCurrent(table, false);
    if (ok) {
        RaiseLongestFromImage(table, table->record_buffer);
        ok = PatchWindowCopy(table, table->record_buffer);
    }
    if (ok && keep_indexes)
        UpdateIndexes(table, old_image);
    if (old_image != nullptr)
        QRV_ObjectFree(table->owner, old_image);
    GiveTableEntry(table);
    return ok ? 1 : 0;
}

} // namespace

bool RoomStillFree(const TABLEOBJECT *table)
{
    return table != nullptr && table->file != nullptr && table->room_first > 0 &&
           table->room_first <= table->room_last && table->room_last == table->RecordCount() &&
           table->room_fd == fileno(table->file) && QRV_ViewHolds(RoomView(table));
}

// ---------------------------------------------------------------------------
// The write lock

bool TableFileIdentity(TABLEOBJECT *table, QRV_FileIdentity *identity)
{
    if (table == nullptr || table->file == nullptr || identity == nullptr)
        return false;
    if (table->identity_of != table->file) {
        QRV_FileIdentity id;
        if (QRV_StreamIdentity(table->file, &id) != 0)
            return false;
        table->identity_device = id.device;
        table->identity_inode = id.inode;
        table->identity_of = table->file;
    }
    *identity = QRV_FileIdentity{table->identity_device, table->identity_inode};
    return true;
}

bool LockTableFile(TABLEOBJECT *table)
{
    QRV_FileIdentity id;
    return TableFileIdentity(table, &id) && QRV_LockFileExclusiveKnown(table->file, id) == 0;
}

void UnlockTableFile(TABLEOBJECT *table)
{
    if (table != nullptr)
        QRV_LockFileExclusive(table->file, false);
}

bool LockTableWrite(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr)
        return false;
    if (table->write_depth > 0) {
        // Held already: what the batch gathered goes to the file before the
        // caller reads or changes it; the header image is this object's.
        if (!LockFile(table))
            return false;
        WriteGathered(table);
        ++table->write_depth;
        return true;
    }
    if (LockForWrite(table) != LockResult::Held)
        return false;
    table->write_depth = 1;
    table->end_known = 0;
    return true;
}

void NoteTableFileKnown(TABLEOBJECT *table, const QRV_ChangeView &view, int64_t records)
{
    if (table == nullptr || table->file == nullptr || view.mark == 0 || view.fd != fileno(table->file) ||
        table->header_known_of != table->file) {
        if (table != nullptr)
            table->known_mark = 0;
        return;
    }
    QRV_ChangeView now = QRV_DescriptorView(view.fd);
    if (now.mark == view.mark && now.own == view.own)
        SetKnown(table, view, records);
    else
        table->known_mark = 0;
}

bool LearnWrittenTableFile(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || table->header_known_of != table->file)
        return false;
    const QRV_ChangeView view = QRV_DescriptorView(fileno(table->file));
    uint8_t image[kExtendedHeaderSize];
    const int32_t size = table->HeaderSize();
    if (view.mark == 0 || QRV_ReadAt(table->file, 0, image, size) != size ||
        std::memcmp(image, table->stored_header, static_cast<size_t>(size)) != 0)
        return false;
    NoteTableFileKnown(table, view, table->RecordCount());
    return table->known_mark != 0;
}

int64_t KnownWholeRecords(TABLEOBJECT *table)
{
    // Appends since the view went to record count + 1 on: the file ends
    // with the last one counted once nothing is gathered or held back.
    if (table == nullptr || table->gathered_size != 0 || table->pending_first != 0 || !HeaderStillKnown(table) ||
        table->known_records < 0 || table->known_records > table->RecordCount())
        return -1;
    return table->RecordCount();
}

bool WriteHeaderKeepingIndexes(TABLEOBJECT *table)
{
    const bool writes = table != nullptr && table->file != nullptr && !TableHeaderWriteIsEmpty(table);
    if (writes)
        CallHook(g_store_hooks.keep_indexes_not_older, table, true);
    const bool ok = WriteTableHeader(table);
    if (writes)
        CallHook(g_store_hooks.keep_indexes_not_older, table, false);
    return ok;
}

bool UnlockTableWrite(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr)
        return false;
    bool ok = true;
    if (table->write_depth <= 1) {
        ok = WriteGathered(table);
        if (!WritePendingChanges(table))
            ok = false;
        ReleaseGathered(table);
        table->end_known = 0;
        if (table->header_pending && !HeaderLagsByAppends(table) && !WriteHeaderKeepingIndexes(table))
            ok = false;
        if (table->batch_keys_held) {
            table->batch_keys_held = 0;
            if (!CallKeyUpkeep(g_store_hooks.release_indexes_after_batch, table))
                ok = false;
        }
        // A statement's hold ends with its last level (a close ends it so).
        table->statement_held = 0;
        if (t_statement_table == table)
            t_statement_table = nullptr;
    }
    if (table->write_depth > 0)
        --table->write_depth;
    UnlockFile(table);
    return ok;
}

void NoteStatementHold(TABLEOBJECT *table)
{
    table->statement_held = 1;
    t_statement_table = table;
}

bool EndStatementHold(TABLEOBJECT *table)
{
    if (table == nullptr || !table->statement_held || table->write_depth != 1)
        return true;
    table->statement_held = 0;
    if (t_statement_table == table)
        t_statement_table = nullptr;
    return UnlockTableWrite(table);
}

void EndOtherStatementHold(TABLEOBJECT *table)
{
    if (t_statement_table != nullptr && t_statement_table != table)
        EndStatementHold(t_statement_table);
}

const char *AppendedImage(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || table->file == nullptr || n < 1 || table->appended_record != n ||
        table->appended_image == nullptr || table->gathered_size != 0 || table->pending_first != 0 ||
        QRV_HeldSerial(table->file) != table->appended_serial)
        return nullptr;
    return table->appended_image;
}

bool AppendedEndKnown(TABLEOBJECT *table)
{
    return table != nullptr && table->appended_record == table->RecordCount() &&
           AppendedImage(table, table->appended_record) != nullptr;
}

bool FlushGatheredAppends(TABLEOBJECT *table)
{
    return table == nullptr || table->gathered_size == 0 || WriteGathered(table);
}

bool FlushGatheredAppendsKeepingLast(TABLEOBJECT *table)
{
    if (table == nullptr || table->gathered_size == 0)
        return true;
    int64_t length = table->RecordLength();
    if (table->pending_first != 0 || length < 1 || table->gathered_size % length != 0)
        return WriteGathered(table);
    int64_t last = table->gathered_first + table->gathered_size / length - 1;
    const char *image = table->gathered + table->gathered_size - length;
    if (!WriteGathered(table))
        return false;
    // image is still the gathered room's last record: the write leaves the
    // room as it was.
    KeepAppendedImage(table, last, image);
    return true;
}

bool FlushGatheredRecords(TABLEOBJECT *table)
{
    if (table == nullptr)
        return true;
    bool gathered = table->gathered_size == 0 || WriteGathered(table);
    return WritePendingChanges(table) && gathered;
}

void BeginWindowChanges(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->changes_open = 1;
}

bool EndWindowChanges(TABLEOBJECT *table)
{
    if (table == nullptr)
        return true;
    table->changes_open = 0;
    return WritePendingChanges(table);
}

bool DeferWindowChange(TABLEOBJECT *table, int64_t n, const char *image, int64_t bytes, int32_t deleted)
{
    if (table == nullptr || image == nullptr || bytes < 1 || bytes > table->RecordLength())
        return false;
    char *copy = HeldWindowCopy(table, n);
    if (copy == nullptr)
        return false;
    if (copy != image)
        std::memmove(copy, image, static_cast<size_t>(bytes));
    if (table->pending_first == 0) {
        table->pending_first = n;
        table->pending_last = n;
        table->pending_base = table->window_first;
        if (table->gathered_size == 0)
            QRV_SetLockedFileFlush(table->file, FlushGatheredForOther, table);
    } else if (n < table->pending_first) {
        table->pending_first = n;
    } else if (n > table->pending_last) {
        table->pending_last = n;
    }
    table->pending_deleted += deleted;
    return true;
}

bool HeaderImageLagsByCount(const TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || !table->header_may_lag || table->header_known_of != table->file)
        return false;
    const uint8_t *disk = table->stored_header;
    const size_t size = static_cast<size_t>(table->HeaderSize());
    return disk[kHdrType] == table->Type() && HeaderRecordCount(disk) < table->RecordCount() &&
           std::memcmp(table->header, disk, kHdrRecordCount) == 0 &&
           std::memcmp(table->header + kHdrHeaderLength, disk + kHdrHeaderLength, size - kHdrHeaderLength) == 0;
}

bool HeaderLagsByAppends(TABLEOBJECT *table)
{
    return HeaderImageLagsByCount(table) && KnownWholeRecords(table) == table->RecordCount();
}

bool FlushTableHeader(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || !table->header_pending || table->write_depth > 0 ||
        HeaderLagsByAppends(table))
        return true;
    return WriteTableHeader(table);
}

// ---------------------------------------------------------------------------
// Appending

int AddRecord(TABLEOBJECT *table, recordinfo *list)
{
    if (!UsableForWrite(table) || !BuildImage(table, list, kAddRules))
        return 0;
    return AppendBuilt(table, AppendKind::Full);
}

int AppendRecordList(TABLEOBJECT *table, recordinfo *list)
{
    return AddRecord(table, list);
}

int AddRecordAnnounced(TABLEOBJECT *table, recordinfo *list, bool (*before)(void *, int64_t, const char *),
                       void *context, int64_t *recno)
{
    if (recno != nullptr)
        *recno = 0;
    if (!UsableForWrite(table) || !BuildImage(table, list, kAddRules))
        return 0;
    // The number is learnt as the append learns it, under the lock the
    // append nests in: nobody else appends in between.
    if (!LockFile(table)) {
        ReportLock(table, LockResult::NoLock, kListTexts.prefix);
        return 0;
    }
    LockResult known = LearnEnd(table);
    if (known != LockResult::Held) {
        UnlockFile(table);
        ReportLock(table, known, kListTexts.prefix);
        return 0;
    }
    // Inside a batch the end learnt here stays known under its hold, as
    // the batch's own append would learn it again.
    if (table->write_depth > 0)
        table->end_known = 1;
    const int64_t n = table->RecordCount() + 1;
    if (recno != nullptr)
        *recno = n;
    // The one record goes to the file at once, as its caller would write it
    // right after: nothing is gathered for it.
    int result = before(context, n, table->record_buffer)
                     ? AppendBuilt(table, AppendKind::Full, Announced{true, true})
                     : 0;
    UnlockFile(table);
    return result;
}

int AddCurrentRecord(TABLEOBJECT *table)
{
    return table != nullptr ? AddRecord(table, table->records) : 0;
}

int AddBlankRecord(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 0;
    BlankRecordList(table->records);
    return AddCurrentRecord(table);
}

int AddRecordNoIndexUpdate(TABLEOBJECT *table, recordinfo *list)
{
    if (!UsableForWrite(table) || !BuildImage(table, list, kNoIndexRules))
        return 0;
    return AppendBuilt(table, AppendKind::NoIndex);
}

int AddRecordNoUpdateheader(TABLEOBJECT *table, recordinfo *list)
{
    if (!UsableForWrite(table) || !BuildImage(table, list, kNoHeaderRules))
        return 0;
    return AppendBuilt(table, AppendKind::NoHeader);
}

int AddRecordListNoUpdateheader(TABLEOBJECT *table, recordinfo *list, int accept_foreign)
{
    if (!UsableForWrite(table) || !BuildImage(table, list, accept_foreign == 1 ? kForeignNoHeaderRules : kNoHeaderRules))
        return 0;
    return AppendBuilt(table, AppendKind::NoHeader);
}

int AddRecordByName(TABLEOBJECT *table, recordinfo *list, int by_name)
{
    if (!UsableForWrite(table) || list == nullptr)
        return 0;
    if (by_name == 1)
        BuildImageByName(table, list);
    else if (!BuildImage(table, list, kByPositionRules))
        return 0;
    return AppendBuilt(table, AppendKind::NoIndex);
}

int AddRecordNoTranslation(TABLEOBJECT *table, const char *text)
{
    return AppendNoTranslation(table, text, true);
}

int AddRecordNoTranslationNoUpdateheader(TABLEOBJECT *table, const char *text)
{
    return AppendNoTranslation(table, text, false);
}

namespace {

int AppendImageAs(TABLEOBJECT *table, char *image, bool deleted)
{
    if (!UsableForWrite(table) || image == nullptr)
        return 0;
    image[0] = deleted ? kRecordDeleted : kRecordLive;
    int64_t length = table->RecordLength();
    TakeTableEntry(table, kResourceExclusive);
    if (!FlushGatheredRecords(table) || QRV_WriteChunked(table->file, image, static_cast<int32_t>(length)) != length) {
        GiveTableEntry(table);
        return 0;
    }
    if (deleted)
        table->SetDeletedCount(table->DeletedCount() + 1);
    table->SetRecordCount(table->RecordCount() + 1);
    table->current_record = table->RecordCount();
    RaiseLongestFromImage(table, image);
    table->dirty = 1;
    GiveTableEntry(table);
    return 1;
}

} // namespace

int AppendRecordImage(TABLEOBJECT *table, char *image)
{
    return AppendImageAs(table, image, false);
}

int AppendRecordImageMarked(TABLEOBJECT *table, char *image, bool deleted)
{
    return AppendImageAs(table, image, deleted);
}

int AppendRecordBuffer(TABLEOBJECT *table)
{
    return table != nullptr ? AppendRecordImage(table, table->record_buffer) : 0;
}

// ---------------------------------------------------------------------------
// Saving

int SaveRecord(TABLEOBJECT *table, recordinfo *list)
{
    if (!UsableForWrite(table) || list == nullptr)
        return 0;
    if (list->table != table) {
        Report(table, "SaveRecord: Record list does not belong to this table");
        return 0;
    }
    if (table->current_record == 0) {
        Report(table, "save record: Empty table");
        return 0;
    }
    int64_t length = table->RecordLength();
    std::memset(table->record_buffer, ' ', static_cast<size_t>(length));
    int64_t position = 1;
    FIELDINFO *field = table->fields;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (r->width < 0 || length < r->width + position) {
            Report(table, "save record: Size exeeds record length");
            return 0;
        }
        if (r->value != nullptr) {
            size_t n = strnlen(r->value, static_cast<size_t>(r->width));
            std::memcpy(table->record_buffer + position, r->value, n);
            AllTrim(r->value);
            int64_t trimmed = TrimmedLength(r->value, static_cast<int64_t>(strnlen(r->value, static_cast<size_t>(r->width))));
            if (field != nullptr && trimmed > field->longest_value)
                field->longest_value = static_cast<int32_t>(trimmed);
        }
        position += r->width;
        if (field != nullptr)
            field = field->next;
    }
    if (position != length) {
        Report(table, "save record: Size less than record length");
        return 0;
    }
    table->record_buffer[0] = list->deleted ? kRecordDeleted : (list->removed ? kRecordRemoved : kRecordLive);
    table->record_buffer[length] = '\0';
    TakeTableEntry(table, kResourceExclusive);
    char *old_image = KeepsIndexes(table) ? OldImage(table) : nullptr;
    bool ok = WriteCurrent(table, true) && PatchWindowCopy(table, table->record_buffer);
    if (ok) {
        table->dirty = 1;
        UpdateIndexes(table, old_image);
    }
    if (old_image != nullptr)
        QRV_ObjectFree(table->owner, old_image);
    GiveTableEntry(table);
    return ok ? 1 : 0;
}

int SaveCurrentRecord(TABLEOBJECT *table)
{
    return table != nullptr ? SaveRecord(table, table->records) : 0;
}

int SaveRecordString(TABLEOBJECT *table, char *image)
{
    return SaveImage(table, image, true);
}

int SaveRecordImage(TABLEOBJECT *table, char *image)
{
    return SaveImage(table, image, false);
}

int SaveRecordByName(TABLEOBJECT *table, recordinfo *list, int by_name)
{
    if (!UsableForWrite(table) || list == nullptr)
        return 0;
    if (by_name == 1)
        BuildImageByName(table, list);
    else if (!BuildImageByPosition(table, list))
        return 0;
    table->record_buffer[0] = kRecordLive;
    if (table->current_record == 0) {
        Report(table, "save record: Empty table");
        return 0;
    }
    TakeTableEntry(table, kResourceExclusive);
    if (!WriteCurrent(table, true) || !PatchWindowCopy(table, table->record_buffer)) {
        GiveTableEntry(table);
        return 0;
    }
    table->dirty = 1;
    GiveTableEntry(table);
    return 1;
}

// ---------------------------------------------------------------------------
// End mark, longest values, window modes, counts

int MarkEndOfFile(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || !KeepTableHold(table, "Write"))
        return 0;
    TakeTableEntry(table, kResourceExclusive);
    FlushGatheredRecords(table);
    QRV_SeekFile(table->file, 0, 2);
    uint8_t end_mark = kEndMark;
    bool written = QRV_WriteChunked(table->file, &end_mark, 1) == 1;
    if (written)
        table->dirty = 1;
    GiveTableEntry(table);
    return written ? 1 : 0;
}

void UpdateLongestValues(FIELDINFO *fields, recordinfo *list)
{
    VELQUOR_OBJECT *obj = list != nullptr ? list->owner : nullptr;
    if (obj == nullptr)
        return;
    recordinfo *r = list;
    for (FIELDINFO *f = fields; f != nullptr && r != nullptr; f = f->next, r = r->next) {
        if (r->value == nullptr || r->width < 0)
            continue;
        size_t n = strnlen(r->value, static_cast<size_t>(r->width));
        std::memcpy(obj->work_message, r->value, n);
        obj->work_message[n] = '\0';
        size_t trimmed = std::strlen(AllTrim(obj->work_message));
        if (static_cast<int64_t>(trimmed) > f->longest_value)
            f->longest_value = static_cast<int32_t>(trimmed);
    }
}

int SetSingleBufferMode(TABLEOBJECT *table)
{
    if (table != nullptr) {
        table->window_on = 0;
        table->window_first = 0;
        table->window_last = 0;
    }
    return 1;
}

int SetFullBufferMode(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->window_on = 1;
    return 1;
}

recordinfo *GetTableRecordList(TABLEOBJECT *table)
{
    return table != nullptr ? table->records : nullptr;
}

int64_t GetRecordCount(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr)
        return 0;
    if (ReloadTableHeader(table) < 0) {
        StoreMessageAlways(table->owner, kStoreTitle,
                           "GetRecordCount(void): Table structure has been changed.\nClose the table and reopen it.");
        return 0;
    }
    return table->RecordCount();
}

bool CutTableToHeader(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || table->write_depth != 0 || table->gathered_size != 0)
        return false;
    table->SetRecordCount(0);
    table->SetDeletedCount(0);
    // A journal's appends leave its header behind them: the disk's header
    // mostly counts nothing already, and while the change page vouches for
    // that it is not written again.
    const bool counts_none = HeaderStillKnown(table) && HeaderRecordCount(table->stored_header) == 0 &&
                             HeaderDeletedCount(table->stored_header) == 0;
    if ((!counts_none && !WriteTableHeaderExact(table)) ||
        QRV_ChangeSize(fileno(table->file), table->HeaderLength()) != 0)
        return false;
    table->header_pending = 0;
    table->dirty = 0;
    table->end_known = 0;
    table->room_first = 0;
    table->room_last = 0;
    table->room_made = 0;
    table->room_mark = 0;
    table->appended_record = 0;
    table->window_on = 0;
    table->first_mark = 0;
    table->looked_records.mark = 0;
    table->current_record = 0;
    // The cut was the file's last change: its header is the one this object
    // knows, and it holds no record.
    table->known_mark = 0;
    if (table->header_known_of == table->file)
        NoteTableFileKnown(table, QRV_DescriptorView(fileno(table->file)), 0);
    return true;
}
