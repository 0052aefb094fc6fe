/*
 * Makes, clears and frees the memory behind an open table: the table object, its field
 * descriptors, its record nodes and the buffers they point into. Blocks come from the heap of the
 * owning object, so each structure carries its owner, and a reset has to save that pointer before
 * wiping the rest. The table object also keeps copies of file content, such as the header, the
 * descriptor images and record 1, with marks that say whether a copy still counts; the WriteOwn
 * functions and the Forget functions keep those marks honest. The remaining functions read field
 * attributes by position and lay the fields out within a record.
 */
#include "store/table_object.h"

#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/head_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"

// ---------------------------------------------------------------------------
// Reports

bool StorageMessagesEnabled(VELQUOR_OBJECT *obj)
{
    // The relaxed load reads the flag whole even while another thread changes it, but orders no
    // other memory: nothing else may be concluded from seeing it set.
    return obj != nullptr && obj->slot != nullptr && __atomic_load_n(&obj->slot->storage_messages, __ATOMIC_RELAXED) != 0;
}

void StoreMessage(VELQUOR_OBJECT *obj, const char *title, const char *text, int type)
{
    if (StorageMessagesEnabled(obj))
        ReportMessage(obj, nullptr, text, title, type);
}

// Passes over the storage_messages switch, so it reports even for an object that has no slot; only
// a null object keeps it silent.
void StoreMessageAlways(VELQUOR_OBJECT *obj, const char *title, const char *text, int type)
{
    if (obj != nullptr)
        ReportMessage(obj, nullptr, text, title, type);
}

// ---------------------------------------------------------------------------
// Table object

TABLEOBJECT *AllocTableObject(VELQUOR_OBJECT *obj)
{
    // Not zeroed here: ResetTableObject sets every field.
    auto *table = static_cast<TABLEOBJECT *>(QRV_ObjectMalloc(obj, 0, sizeof(TABLEOBJECT)));
    if (table == nullptr)
        return nullptr;
    // The owner has to be stored before the reset: the block is still uninitialised, and
    // ResetTableObject reads the owner from it in order to put it back after zeroing.
    table->owner = obj;
    ResetTableObject(table);
    return table;
}

namespace {

// Every field is a scalar, pointer or byte array: zero is a valid start.
// The read window's bytes are not: they mean nothing until a read fills
// them (window_first and window_last are zero).
constexpr size_t kWindowAt = offsetof(TABLEOBJECT, window);
constexpr size_t kAfterWindow = kWindowAt + sizeof(TABLEOBJECT::window);
constexpr size_t kStoredHeaderAt = offsetof(TABLEOBJECT, stored_header);
constexpr size_t kAfterStoredHeader = kStoredHeaderAt + sizeof(TABLEOBJECT::stored_header);
// ResetTableObjectButStoredHeader hands both kept ranges to QRV_ZeroAllBut in ascending order; if
// the fields changed places in the structure, that list would be out of order.
static_assert(kAfterStoredHeader <= kWindowAt, "the stored header lies before the read window");

// The rest of a fresh object, once its bytes are zero.
void StartTableObject(TABLEOBJECT *table, VELQUOR_OBJECT *owner)
{
    table->owner = owner;
    // These three pointers lead into the object's own header bytes, so a bytewise copy of a table
    // object would still point into the one it was copied from.
    table->header_ptr = table->header;
    table->type_ptr = table->header + kHdrType;
    table->date_ptr = table->header + kHdrYear;
    table->terminator = kDescriptorTerminator;
    table->index_upkeep = 1;
    table->index_rebuild = 1;
    table->file = nullptr;
}

} // namespace

// Nothing is freed here. The pointers to the record buffer, the field list and the descriptor
// images are simply zeroed, so whatever the object still owns has to be released first.
void ResetTableObject(TABLEOBJECT *table)
{
    if (table == nullptr)
        return;
    VELQUOR_OBJECT *owner = table->owner;
    QRV_ZeroAllBut(table, sizeof(TABLEOBJECT), {{kWindowAt, kAfterWindow}});
    StartTableObject(table, owner);
}

// Keeps the stored header's bytes but not the belief in them: header_known_of and header_serial
// are zeroed with the rest, so DiskHeaderKnown answers false until they are set again.
void ResetTableObjectButStoredHeader(TABLEOBJECT *table)
{
    if (table == nullptr)
        return;
    VELQUOR_OBJECT *owner = table->owner;
    QRV_ZeroAllBut(table, sizeof(TABLEOBJECT), {{kStoredHeaderAt, kAfterStoredHeader}, {kWindowAt, kAfterWindow}});
    StartTableObject(table, owner);
}

// Takes only the descriptor images and the decoded lists along. The record buffer, the field list
// and the record nodes are not released here and have to go before, while the object can still
// lead to them.
int FreeTableObject(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 0;
    ForgetDescriptorImages(table);
    return QRV_ObjectFree(table->owner, table);
}

// ---------------------------------------------------------------------------
// Field descriptors and record nodes

FIELDINFO *AllocFieldInfo(VELQUOR_OBJECT *obj)
{
    auto *field = static_cast<FIELDINFO *>(QRV_ObjectMalloc(obj, 1, sizeof(FIELDINFO)));
    if (field != nullptr)
        field->owner = obj;
    return field;
}

// Clears only the start of the name and the selection. Type, width, list link and owner stay, so a
// descriptor can be reset while it remains in its list.
void ResetFieldInfo(FIELDINFO *field)
{
    if (field == nullptr)
        return;
    std::memset(field->name, 0, 16);
    field->selection = 0;
}

int FreeFieldInfo(FIELDINFO *field)
{
    if (field == nullptr)
        return 0;
    return QRV_ObjectFree(field->owner, field);
}

recordinfo *AllocRecordinfo(VELQUOR_OBJECT *obj)
{
    auto *node = static_cast<recordinfo *>(QRV_ObjectMalloc(obj, 1, sizeof(recordinfo)));
    if (node == nullptr)
        return nullptr;
    node->owner = obj;
    node->node_kind = kNodeKindField;
    return node;
}

namespace {

// The value room behind a node made with one: enough for a number or a
// short text, the columns most results have.
constexpr size_t kValueRoom = 64;

// Node and room are one heap block, which saves an allocation per column and means that freeing
// the node frees the room as well.
struct RoomyRecordinfo {
    recordinfo node;
    char room[kValueRoom];
};
// ValueRoom finds the room as the address one node further on; padding between the two members
// would make it point at the wrong bytes.
static_assert(offsetof(RoomyRecordinfo, room) == sizeof(recordinfo), "the room lies right behind the node");

// Where the room of a node made with one lies. A value block of its own
// starts past its heap header, never right behind the node, and no node
// copied elsewhere has its value there.
char *ValueRoom(recordinfo *node)
{
    // For a node made without a room this address lies past its block. FreeData may compare
    // against it, but nothing may read or write there.
    return reinterpret_cast<char *>(node + 1);
}

}  // namespace

recordinfo *AllocRecordinfoWithValueRoom(VELQUOR_OBJECT *obj)
{
    auto *made = static_cast<RoomyRecordinfo *>(QRV_ObjectMalloc(obj, 0, sizeof(RoomyRecordinfo)));
    if (made == nullptr)
        return nullptr;
    recordinfo *node = &made->node;
    // Every result column of every statement is one: its name texts are read
    // only up to their NUL and written whole (terminated) before, so they get
    // a leading NUL only. The room is cleared when it is taken.
    using R = recordinfo;
    // The zeroing below skips byte ranges computed from these offsets. Were a field moved in
    // between, it would be skipped too and start with whatever the heap block held before.
    static_assert(std::is_standard_layout_v<R> && offsetof(R, item_text) + kItemTextSize <= offsetof(R, qualifier) &&
                      offsetof(R, qualifier) + kNameSize == offsetof(R, name) &&
                      offsetof(R, name) + kNameSize <= offsetof(R, defaultvalue) &&
                      offsetof(R, defaultvalue) + kAttributeTextSize <= offsetof(R, parent) &&
                      offsetof(R, parent) + kAttributeTextSize == offsetof(R, reference_tablename),
                  "the ranges below follow the node's order");
    constexpr size_t kItem = offsetof(R, item_text);
    constexpr size_t kQualifier = offsetof(R, qualifier);
    constexpr size_t kName = offsetof(R, name);
    constexpr size_t kDefault = offsetof(R, defaultvalue);
    constexpr size_t kParent = offsetof(R, parent);
    constexpr size_t kReference = offsetof(R, reference_tablename);
    // Each range begins one byte into a text, so the first byte is zeroed and the text reads as
    // empty, while links, numbers and the value pointer are zeroed whole. The bytes behind each
    // leading NUL are undefined: comparing or hashing the full arrays would give random results.
    QRV_ZeroAllBut(node, sizeof(R),
                   {{kItem + 1, kItem + kItemTextSize},
                    {kQualifier + 1, kName},
                    {kName + 1, kName + kNameSize},
                    {kDefault + 1, kDefault + kAttributeTextSize},
                    {kParent + 1, kReference},
                    {kReference + 1, kReference + kAttributeTextSize}});
    node->owner = obj;
    node->node_kind = kNodeKindField;
    return node;
}

size_t RecordinfoWithValueRoomSize() { return sizeof(RoomyRecordinfo); }

// Only for nodes from AllocRecordinfoWithValueRoom: a plain node passes the same tests, but the 64
// bytes cleared here would then lie beyond its block.
bool PutValueInRoom(recordinfo *node)
{
    // Width 63 needs 63 - 3 + 4 = 64 bytes and just fits; width 64 needs 68 and is refused. A
    // refusal leaves the node and its present value as they were.
    if (node == nullptr || node->width < 0 || static_cast<size_t>(ValueBufferSize(node->width)) > kValueRoom)
        return false;
    // A value in a block of its own is given back here; when the value already is the room, only
    // the pointer is cleared and then set again.
    node->FreeData();
    node->value = ValueRoom(node);
    std::memset(node->value, 0, kValueRoom);
    return true;
}

// Wipes the list link and the value pointer without following them, so the node has to be out of
// its list and its value freed before.
void ResetRecordinfo(recordinfo *node)
{
    if (node == nullptr)
        return;
    VELQUOR_OBJECT *owner = node->owner;
    std::memset(static_cast<void *>(node), 0, sizeof(recordinfo));
    node->owner = owner;
    node->node_kind = kNodeKindField;
}

// Gives back the node's own block, with the room if it has one. A value made by AllocData is a
// separate block and is not followed from here.
int FreeRecordinfo(recordinfo *node)
{
    if (node == nullptr)
        return 0;
    return QRV_ObjectFree(node->owner, node);
}

// Rounds down to a multiple of 4 and adds 4, so there are always one to four bytes beyond the
// width for the closing NUL: 16 and 19 give 20, while 20 gives 24. A negative width also gives 32,
// which is why callers test for it themselves.
int64_t ValueBufferSize(int64_t width)
{
    if (width <= 15)
        return 32;
    return width - width % 4 + 4;
}

// Gives two bytes beyond the record, and at least 17 in total: length 15 gives 17, 16 gives 18 and
// 100 gives 102.
int64_t RecordBufferSize(int64_t record_length)
{
    if (record_length < 16)
        return 17;
    return record_length + 2;
}

bool recordinfo::AllocData()
{
    // The old value goes first, so after either failure the value is null and not the former text.
    // Pointers taken from the old value are invalid in every case.
    FreeData();
    if (width < 0) {
        ReportMessage(owner, nullptr, "Can't alloc data", "recordinfo: alloc data", kMsgError);
        return false;
    }
    value = static_cast<char *>(QRV_ObjectMalloc(owner, 1, static_cast<size_t>(ValueBufferSize(width))));
    if (value == nullptr) {
        ReportMessage(owner, nullptr, "Can't alloc data", "recordinfo: alloc data", kMsgError);
        return false;
    }
    // Within bounds for any width accepted above, since ValueBufferSize is always larger than the
    // width.
    value[width] = '\0';
    return true;
}

void recordinfo::FreeData()
{
    if (value != nullptr) {
        // The room is part of the node's block; handing its address to the heap would free
        // something the heap never gave out.
        if (value != ValueRoom(this))
            QRV_ObjectFree(owner, value);
        value = nullptr;
    }
}

// Replaces any earlier buffer, so pointers into the old one are dead afterwards, the fields' data
// pointers included: ComputeRecordLength sets those, not this function. If the allocation fails,
// the table is left with no buffer and a size of 0.
bool AllocRecordBuffer(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    FreeRecordBuffer(table);
    int64_t size = RecordBufferSize(table->RecordLength());
    // The copy of the record appended last and the copy of record 1 lie
    // behind the record buffer, in the same block.
    int64_t copies = 3;
    table->record_buffer =
        static_cast<char *>(QRV_ObjectMalloc(table->owner, 1, static_cast<size_t>(copies * size)));
    if (table->record_buffer == nullptr)
        return false;
    table->record_buffer_size = size;
    PlaceRecordCopies(table);
    // The places for the copies exist now but hold no record yet; a zero mark is what says so.
    table->appended_record = 0;
    table->first_mark = 0;
    table->looked_records.mark = 0;
    return true;
}

// With a record length of 100 each part is 102 bytes: the record buffer is at 0, the appended
// record's copy at 102 and record 1's copy at 204 of a 306-byte block. The copies are never freed
// on their own.
void PlaceRecordCopies(TABLEOBJECT *table)
{
    const int64_t size = table->record_buffer_size;
    table->appended_image = table->record_buffer + size;
    table->first_image = table->record_buffer + 2 * size;
}

void FreeRecordBuffer(TABLEOBJECT *table)
{
    if (table == nullptr || table->record_buffer == nullptr)
        return;
    QRV_ObjectFree(table->owner, table->record_buffer);
    table->record_buffer = nullptr;
    table->record_buffer_size = 0;
    table->appended_image = nullptr;
    table->appended_record = 0;
    table->first_image = nullptr;
    table->first_mark = 0;
    // The copies were made for the record length the buffer had.
    if (table->looked_records.set != nullptr)
        QRV_ObjectFree(table->owner, table->looked_records.set);
    table->looked_records.set = nullptr;
    table->looked_records.mark = 0;
}

namespace {

// Carries the copy of record 1 past a write of the object's own.
int64_t NoteOwnWrite(TABLEOBJECT *table, int64_t offset, int64_t count, int64_t written)
{
    // A zero mark means there is no valid copy of record 1, so there is nothing to carry forward.
    if (table->first_mark == 0)
        return written;
    // Both ranges exclude their end. With record 1 at 200 and 50 bytes long, a write of 10 bytes
    // at 240 overlaps and drops the copy, while one at 250 only touches its end and keeps it.
    if (offset < table->first_offset + table->first_length && offset + count > table->first_offset) {
        table->first_mark = 0;
        return written;
    }
    // The write moved the slot's mark and this descriptor's count by one
    // each (one that failed spoils the count for good): the view advanced by
    // one is the view right after it when nobody else changed the file.
    ++table->first_mark;
    ++table->first_own;
    return written;
}

} // namespace

int64_t WriteOwnAt(TABLEOBJECT *table, int64_t offset, const void *bytes, int64_t count)
{
    int64_t written = QRV_WriteAt(table->file, bytes, count, offset);
    // The overlap is judged by the count asked for, not the count written, so a write that stops
    // short inside record 1 drops the copy as well.
    return NoteOwnWrite(table, offset, count, written);
}

int64_t WriteOwnHeader(TABLEOBJECT *table, int64_t offset, const void *bytes, int64_t count)
{
    // Only a range lying wholly within the first kQRV_HeadBytes bytes is stored in place. One that
    // ends exactly there qualifies; one byte more sends it through the ordinary write.
    if (offset < 0 || count <= 0 || offset + count > kQRV_HeadBytes)
        return WriteOwnAt(table, offset, bytes, count);
    // A store changes the slot and the descriptor's count as a write does.
    int64_t written = QRV_WriteHeadInPlace(table->file, offset, bytes, static_cast<int32_t>(count));
    return NoteOwnWrite(table, offset, count, written);
}

int64_t WriteOwnInPlace(TABLEOBJECT *table, int64_t offset, const void *bytes, int64_t count, int64_t held_to)
{
    // The in-place call takes a 32-bit count, so a larger one would be cut by the cast; it goes
    // through the ordinary write, as do empty ranges and negative offsets.
    if (offset < 0 || count <= 0 || count > INT32_MAX)
        return WriteOwnAt(table, offset, bytes, count);
    // Stored from the last byte back to the first (or written whole).
    bool stored = false;
    // Whether the bytes were stored or written is not looked at afterwards, because the marks move
    // by the same step either way.
    int64_t written =
        QRV_WriteInPlace(table->file, offset, bytes, static_cast<int32_t>(count), 0, 0, &stored, held_to);
    return NoteOwnWrite(table, offset, count, written);
}

// The room is a run of records at the table's end that are counted but not yet used. With 100
// records and room 81 to 100 the answer is 80. If the count has moved on to 120, the room no
// longer ends the table and the full 120 is returned.
int64_t RecordsInUse(const TABLEOBJECT *table)
{
    const int64_t count = table->RecordCount();
    return table->room_first > 0 && table->room_first <= table->room_last && table->room_last == count
               ? table->room_first - 1
               : count;
}

// The header copy counts only if it was taken from this very stream and the stream's held serial
// has not moved since. A serial of 0 means nothing is known, and is refused even if the stream
// should report 0 too.
bool DiskHeaderKnown(const TABLEOBJECT *table)
{
    return table != nullptr && table->file != nullptr && table->header_known_of == table->file &&
           table->header_serial != 0 && QRV_HeldSerial(table->file) == table->header_serial;
}

// Belongs wherever the table's stream is closed or exchanged. A new stream may get the address of
// the old one, and then the pointer comparison in DiskHeaderKnown alone would not notice the
// change.
void ForgetStreamState(TABLEOBJECT *table)
{
    if (table == nullptr)
        return;
    table->identity_of = nullptr;
    table->header_known_of = nullptr;
    table->header_serial = 0;
    table->known_mark = 0;
    table->appended_record = 0;
    table->window_serial = 0;
    table->looked_records.mark = 0;
    table->room_first = table->room_last = 0;
    ForgetDescriptorImages(table);
}

// The decoded lists are made from the images, so they go with them; the reverse does not hold, and
// ForgetDecodedLists leaves the images in place.
void ForgetDescriptorImages(TABLEOBJECT *table)
{
    if (table == nullptr)
        return;
    if (table->descriptor_images != nullptr)
        QRV_ObjectFree(table->owner, table->descriptor_images);
    table->descriptor_images = nullptr;
    table->descriptor_images_size = 0;
    table->descriptors_known_of = nullptr;
    ForgetDecodedLists(table);
}

void ForgetDecodedLists(TABLEOBJECT *table)
{
    if (table->decoded_lists != nullptr)
        QRV_ObjectFree(table->owner, table->decoded_lists);
    table->decoded_lists = nullptr;
}

void KeepDescriptorImages(TABLEOBJECT *table, const uint8_t *images, int64_t size)
{
    if (table == nullptr)
        return;
    // A block of the right size is used again. For another size the old images go first, so a size
    // of 0 or a failed allocation then leaves none kept, and descriptors_known_of stays null to
    // say so.
    if (table->descriptor_images == nullptr || table->descriptor_images_size != size) {
        ForgetDescriptorImages(table);
        if (size <= 0 || images == nullptr)
            return;
        table->descriptor_images = static_cast<uint8_t *>(QRV_ObjectMalloc(table->owner, 0, static_cast<size_t>(size)));
        if (table->descriptor_images == nullptr)
            return;
    }
    // What was decoded from the images before is not theirs any more.
    ForgetDecodedLists(table);
    std::memcpy(table->descriptor_images, images, static_cast<size_t>(size));
    table->descriptor_images_size = size;
    table->descriptors_known_of = table->file;
}

bool EnableReadWindow(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    table->window_on = 1;
    return true;
}

// Turns only the switch: the window's bytes and its range stay as they are.
bool DisableReadWindow(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    table->window_on = 0;
    return true;
}

bool FreeFieldList(FIELDINFO **head)
{
    if (head == nullptr)
        return false;
    FIELDINFO *field = *head;
    while (field != nullptr) {
        // The link has to be read before the node is freed, as it lies inside the node.
        FIELDINFO *next = field->next;
        FreeFieldInfo(field);
        field = next;
    }
    *head = nullptr;
    return true;
}

bool FreeRecordList(recordinfo **head)
{
    if (head == nullptr)
        return false;
    // The nodes of one owner go back to its heap a run at a time, under one
    // hold of the heap, in the list's order as one by one.
    constexpr size_t kRun = 32;
    void *run[kRun];
    size_t n = 0;
    VELQUOR_OBJECT *owner = nullptr;
    for (recordinfo *node = *head; node != nullptr;) {
        recordinfo *next = node->next;
        // A full run or a change of owner sends off what has gathered. Seventy nodes of one owner
        // go as 32, 32 and 6; the owners A, A, B make one run of two and one of one.
        if (n == kRun || (n > 0 && node->owner != owner)) {
            QRV_ObjectFreeBlocks(owner, run, n);
            n = 0;
        }
        // Set only after the flush above, which still needs the previous run's owner.
        owner = node->owner;
        run[n++] = node;
        node = next;
    }
    // The loop flushes only when a further node arrives, so the last run is always still waiting
    // here.
    if (n > 0)
        QRV_ObjectFreeBlocks(owner, run, n);
    *head = nullptr;
    return true;
}

bool ReleaseRecordList(recordinfo **head)
{
    return FreeRecordList(head);
}

// ---------------------------------------------------------------------------
// Field attributes by position

int32_t GetTableFieldCount(TABLEOBJECT *table)
{
    int32_t n = 0;
    for (FIELDINFO *f = table ? table->fields : nullptr; f != nullptr; f = f->next)
        ++n;
    return n;
}

FIELDINFO *GetTableFieldList(TABLEOBJECT *table)
{
    return table ? table->fields : nullptr;
}

// Positions count from 0, and a negative one or one past the end gives null. The list is walked
// from its head on each call, so a loop over all fields does better to follow the links from
// GetTableFieldList. The getters below turn null into 0 or a null pointer, so a 0 from them can
// mean a missing field as well as a real 0.
FIELDINFO *GetTableFieldInfo(TABLEOBJECT *table, int32_t n)
{
    if (table == nullptr || n < 0)
        return nullptr;
    FIELDINFO *f = table->fields;
    for (int32_t i = 0; f != nullptr && i < n; ++i)
        f = f->next;
    return f;
}

// The pointer leads into the descriptor itself, not to a copy: it is valid only while the field
// list lives, and writing through it renames the field.
char *GetTableFieldName(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->name : nullptr;
}

int32_t GetTableFieldLength(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->width : 0;
}

char GetTableFieldType(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->type : 0;
}

int32_t GetTableFieldDecimals(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->decimals : 0;
}

char GetTableFieldNotNull(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->notnull : 0;
}

char GetTableFieldKeyType(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->keytype : 0;
}

char GetTableFieldAutoInc(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->autoinc : 0;
}

uint8_t GetTableFieldUnique(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->unique : 0;
}

uint8_t GetTableFieldInternationalLanguage(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    // Only the low byte is returned: a stored 0x0141 comes back as 0x41.
    return f ? static_cast<uint8_t>(f->International_Language & 0xFF) : 0;
}

uint64_t GetTableFieldLastIncValue(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->lastincval : 0;
}

int32_t GetTableFieldLongestValue(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->longest_value : 0;
}

char *GetTableFieldReferenceTable(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->reference_tablename : nullptr;
}

uint8_t GetTableFieldForeignKeyFlags(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = GetTableFieldInfo(table, n);
    return f ? f->foreign_key_flags : 0;
}

// The extended attributes exist only in extended files.
static FIELDINFO *ExtendedFieldInfo(TABLEOBJECT *table, int32_t n)
{
    // A plain file answers like a missing position, so the four getters below cannot tell the two
    // cases apart.
    if (table == nullptr || !table->IsExtended())
        return nullptr;
    return GetTableFieldInfo(table, n);
}

char *GetTableFieldDefaultValue(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = ExtendedFieldInfo(table, n);
    return f ? f->defaultvalue : nullptr;
}

char *GetTableFieldParent(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = ExtendedFieldInfo(table, n);
    return f ? f->parent : nullptr;
}

const char *GetTableFieldEnumValues(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = ExtendedFieldInfo(table, n);
    return f ? f->enum_values.data() : nullptr;
}

int32_t GetTableFieldEnumCount(TABLEOBJECT *table, int32_t n)
{
    FIELDINFO *f = ExtendedFieldInfo(table, n);
    return f ? f->enum_count : 0;
}

// ---------------------------------------------------------------------------
// Table-wide operations

char *GetTableFileName(TABLEOBJECT *table)
{
    return table ? table->file_name : nullptr;
}

uint8_t IsTableDirty(TABLEOBJECT *table)
{
    return table ? table->dirty : 0;
}

// A null table is treated as a plain one and gets the plain limit.
int32_t GetMaxRecordLength(TABLEOBJECT *table)
{
    return (table != nullptr && table->IsExtended()) ? kMaxExtendedRecordLength : kMaxPlainRecordLength;
}

int32_t GetExtendedHeaderSize()
{
    return kExtendedHeaderSize;
}

int HasStorageField(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 0;
    // Searches the record nodes, not the field descriptors, so the answer is 0 as long as the
    // table has no node list.
    for (recordinfo *r = table->records; r != nullptr; r = r->next)
        if (IsStorageFieldType(r->type))
            return 1;
    return 0;
}

static int64_t RecordLengthAllowance()
{
    return g_tunables.record_length_allowance;
}

bool ComputeRecordLength(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    int64_t sum = 0;
    // Byte 0 of a record is not part of any field, so offsets start at 1. Widths 10, 5 and 8 give
    // offsets 1, 11 and 16, a sum of 23 and a record length of 24 in the header.
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        f->record_offset = static_cast<uint32_t>(sum + 1);
        sum += f->width;
    }
    int64_t limit = GetMaxRecordLength(table);
    if (table->allowance)
        limit += RecordLengthAllowance();
    // The sum is tested without the leading byte. On refusal the offsets have already been
    // rewritten, but the header's length and the data pointers are still the old ones.
    if (sum < 1 || sum > limit)
        return false;
    // Without a record buffer the data pointers become null. After a buffer is made or replaced
    // they have to be set anew, or they do not point into it.
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        f->data = table->record_buffer ? table->record_buffer + f->record_offset : nullptr;
    SetHeaderRecordLength(table->header, static_cast<uint32_t>(sum + 1));
    return true;
}

// More than a test: it also writes each field's record_offset, by the same rule as
// ComputeRecordLength. An empty list fails.
bool CheckFieldListLength(FIELDINFO *list)
{
    if (list == nullptr)
        return false;
    int64_t sum = 0;
    for (FIELDINFO *f = list; f != nullptr; f = f->next) {
        f->record_offset = static_cast<uint32_t>(sum + 1);
        sum += f->width;
    }
    // A bare list has no table to ask, so the mode of the first field's owner decides which limit
    // applies.
    int64_t limit = MakesExtendedTables(list->owner) ? kMaxExtendedRecordLength : kMaxPlainRecordLength;
    return sum > 0 && sum <= limit;
}

bool CheckRecordListLength(recordinfo *list)
{
    if (list == nullptr)
        return false;
    int64_t sum = 0;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        r->record_offset = static_cast<int32_t>(sum + 1);
        sum += r->width;
    }
    bool extended = MakesExtendedTables(list->owner);
    int64_t limit = extended ? kMaxExtendedRecordLength : kMaxPlainRecordLength;
    // Here the allowance replaces the limit with a buffer size, whereas ComputeRecordLength adds a
    // tunable amount to it. The first node's table decides for the whole list.
    if (list->table != nullptr && list->table->allowance)
        limit = extended ? kBufferedReaderSize : kReadWindowSize;
    return sum > 0 && sum <= limit;
}

bool ShowFieldList(VELQUOR_OBJECT *obj, FIELDINFO *list)
{
    if (obj == nullptr)
        return false;
    char line[kNameSize + 96];
    for (FIELDINFO *f = list; f != nullptr; f = f->next) {
        // The width is shown as its low 16 bits in hex, so 70000 appears as 1170. A type of 0 is
        // printed as a space, since a NUL character would end the line early for whoever reads it.
        std::snprintf(line, sizeof line, "%s width=%04X type=%c selection=%d offset=%u decimals=%d", f->name,
                      static_cast<unsigned>(f->width) & 0xFFFFu, f->type ? f->type : ' ', f->selection,
                      f->record_offset, f->decimals);
        ReportMessage(obj, nullptr, line, "field list", kMsgInfo);
    }
    return true;
}

bool ShowFieldList(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    return ShowFieldList(table->owner, table->fields);
}

// The guard is a flag, not a count: after two calls a single ClearCatalogTableGuard lifts it, so
// nested use has to keep track by itself.
void SetCatalogTableGuard(VELQUOR_OBJECT *obj)
{
    if (obj != nullptr && obj->slot != nullptr)
        obj->slot->catalog_table_guard = 1;
}

void ClearCatalogTableGuard(VELQUOR_OBJECT *obj)
{
    if (obj != nullptr && obj->slot != nullptr)
        obj->slot->catalog_table_guard = 0;
}

const char *PathFileName(const char *path)
{
    return ExtractFileName(path);
}

// This too is a plain flag on the slot, so it holds for everything that uses the slot until it is
// cleared.
void SetExtendedTableMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->extended_table_mode = 1;
}

void ClearExtendedTableMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->extended_table_mode = 0;
}

// The table must not be null and its lock_entry must already be set. GiveTableEntry reads
// lock_entry afresh, so the field may not change in between, or a different entry would be
// unlocked.
void TakeTableEntry(TABLEOBJECT *table, int kind)
{
    LockTableEntry(table, table->lock_entry, kind, -1);
}

void GiveTableEntry(TABLEOBJECT *table)
{
    UnlockTableEntry(table, table->lock_entry);
}
