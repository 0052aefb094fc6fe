// The three records that carry every table through the engine: the open
// table (TABLEOBJECT), one field descriptor in memory (FIELDINFO) and one field
// of one record (recordinfo). All of them live in the heap of the statement
// object that made them and are trivially destructible: a bulk release of
// that heap runs no destructors.
#pragma once
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/reporter.h"
#include "store/enum_block.h"
#include "store/table_file.h"

struct VELQUOR_OBJECT;
struct INDEXOBJECT;
struct LISTINFO;
struct StorageFile;
struct ResourceEntry;

// Called once per record by an index build or a LIST pass; 0 stops the pass.
typedef int (*TableRecordCallback)();

constexpr int kRemoteTextSize = 24;

// The records a table object keeps of its single reads: copies of at most
// kLookedBytes in all; records longer than kLookedRecordMost are not kept.
constexpr int64_t kLookedBytes = int64_t{4} << 20;
constexpr int64_t kLookedRecordMost = 4096;
struct LookedSet;
struct LookedRecords {
    LookedSet *set;  // one block of the owner's heap; NULL: no copies yet
    int32_t fd;
    uint64_t mark;  // 0: nothing vouched for
    uint64_t own;
    int64_t base;    // the header length and the record length the copies
    int64_t length;  // were read with
};
constexpr int kItemTextSize = 199;

struct FIELDINFO {
    char name[kNameSize];
    char type;
    char notnull;
    char keytype;
    char autoinc;
    uint64_t lastincval;
    uint8_t foreign_key_flags;
    char reference_tablename[kAttributeTextSize];
    char defaultvalue[kAttributeTextSize];
    char parent[kAttributeTextSize];
    EnumBlock enum_values;  // the `enum` block: NUL-separated texts
    int16_t enum_count;
    VELQUOR_OBJECT *owner;
    int32_t longest_value;
    int32_t International_Language;
    uint8_t unique;
    int32_t width;
    uint32_t record_offset;
    uint8_t decimals;
    int32_t selection;  // position in a field selection or key, 0 when none
    char *data;         // the field's place in the table's record buffer
    FIELDINFO *next;
    FIELDINFO *prev;
};

struct recordinfo {
    // Item part: used by the SQL layer for select items; initial values here.
    int64_t item_head;
    int32_t item_code;
    int32_t item_word;
    int64_t item_values[2];
    recordinfo *mapped_field;
    int64_t item_value_word;
    uint8_t item_flag;
    char item_text[kItemTextSize];
    int64_t item_number;

    int32_t name_limit;
    uint8_t node_kind;  // 11 table or record-list field; 12 select item
    TABLEOBJECT *table;
    char qualifier[kNameSize];
    char name[kNameSize];
    int32_t width;
    int32_t output_width;
    char type;
    char notnull;
    char keytype;
    uint8_t foreign_key_flags;
    char autoinc;
    uint8_t unique;
    uint64_t lastincval;
    char defaultvalue[kAttributeTextSize];
    int16_t enum_count;
    EnumBlock enum_values;
    char parent[kAttributeTextSize];
    char reference_tablename[kAttributeTextSize];
    uint8_t International_Language;
    uint32_t longest_value;
    uint8_t decimals;
    int32_t record_offset;
    int32_t output_column;
    int32_t selection;
    uint8_t deleted;
    uint8_t removed;
    int64_t record_number;
    int32_t record_length;
    VELQUOR_OBJECT *owner;
    char *value;  // width characters, blank-padded, NUL at offset width
    recordinfo *source;
    recordinfo *next;
    recordinfo *prev;

    // Replaces the value buffer by one sized for the width, NUL at offset
    // width. False (with "Can't alloc data") when the heap is exhausted.
    bool AllocData();
    void FreeData();
};

constexpr uint8_t kNodeKindField = 11;
constexpr uint8_t kNodeKindItem = 12;
// A storage field's value: its text is at most this long, the rest blank.
constexpr int32_t kStorageTextLength = 220;

struct TABLEOBJECT {
    uint8_t header[kExtendedHeaderSize];         // header image; a plain table uses 40 bytes
    uint8_t stored_header[kExtendedHeaderSize];  // as found on disk by the last header write
    int32_t name_limit;
    int32_t open_count;
    char file_name[kNameSize];
    char directory[kNameSize];
    char remote_host[kRemoteTextSize];
    char remote_port[kRemoteTextSize];
    char remote_table[kNameSize];  // the name a record-read table has on its server
    VELQUOR_OBJECT *owner;
    int32_t remote_failed;
    int32_t private_flag;
    uint8_t index_creation;
    uint8_t no_rebuild;
    ResourceEntry *lock_entry;
    ResourceEntry *second_entry;
    ResourceEntry *third_entry;
    FILE *file;
    uint8_t remote;
    uint8_t *header_ptr;
    uint8_t *type_ptr;
    uint8_t *date_ptr;
    uint8_t terminator;
    uint8_t dirty;
    int16_t field_count;
    uint8_t allowance;
    StorageFile *storage_file;
    uint8_t storage_flag;
    uint8_t filesystem_flag;
    FIELDINFO *fields;
    recordinfo *records;
    LISTINFO *result_list;
    INDEXOBJECT *indexes;
    int64_t sequential_position;
    int64_t current_record;
    int64_t resume_position;
    uint8_t index_upkeep;
    uint8_t index_rebuild;
    // Set while the recovery of a killed session opens the table's indexes,
    // which it builds anew: an index whose header a writer killed before
    // writing it left behind its pages is taken then, emptied and marked
    // unfinished (no other opening can read it).
    uint8_t recovering_killed;
    // Set once the statement that opened this object has opened every index
    // the catalog lists for the table: a later step of the same statement
    // finds them on `indexes` without asking the catalog again.
    uint8_t indexes_listed;
    char *record_buffer;
    int64_t record_buffer_size;
    char window[kReadWindowSize];
    uint8_t window_on;
    int64_t window_first;
    int64_t window_last;
    // While above zero, a window read from record n reaches no record past
    // this one (nor past n): a visit of the few records an index named reads
    // those, not a window's worth of records around each.
    int64_t window_reach;
    TABLEOBJECT *next;
    TABLEOBJECT *prev;
    int64_t locked_start;
    int64_t locked_length;
    uint8_t locked;
    TableRecordCallback index_build_callback;
    TableRecordCallback list_callback;

    // Appending (record_append.h). The header image counts records the disk's
    // header may not yet: it is written at the end of a statement, at the end
    // of a batch and at close, and readers take the file's whole records.
    uint8_t header_pending;
    int32_t write_depth;   // LockTableWrite levels this object holds
    uint8_t end_known;     // while held: the file ends where the count says
    uint8_t batch_keys_held;  // while held: the open indexes' files too (key_upkeep.h)
    uint8_t statement_held;   // the hold is the running statement's (key_upkeep.h)
    // Set by the statements that journal this object's appends (a
    // transaction's INSERTs): their header write may wait (HeaderLagsByAppends).
    uint8_t header_may_lag;
    // A held batch's records not yet written: whole images of the records
    // from gathered_first on, with room for one end mark after them.
    char *gathered;
    int64_t gathered_size;
    int64_t gathered_room;
    int64_t gathered_first;
    // Changes of records inside the read window held back during a run of
    // changes (BeginWindowChanges): the window already shows them, and its
    // records pending_first .. pending_last go to the file in one write
    // before the file is read or written otherwise, another stream of this
    // thread locks it, the hold ends, or the run ends. Only while the
    // window was filled under the hold this thread still keeps
    // (window_serial), so its other records are the file's bytes.
    uint64_t window_serial;
    uint8_t changes_open;
    int64_t pending_first;
    int64_t pending_last;
    int64_t pending_base;     // window_first when the span began
    int32_t pending_deleted;  // what held-back marks added to the deleted count
    // The record this object appended last without a batch (appended_record,
    // 0 for none), as it wrote it (appended_image, record length bytes),
    // and the hold number it was written under (appended_serial): while
    // that hold lasts it is the file's record and its end.
    // The file's size as the opening's hold found it before the header was
    // read (hold_size_known): CheckDbf takes it when the header fits it.
    int64_t hold_size;
    uint8_t hold_size_known;
    // Set by a statement that changes the table: the last close leaves the
    // file open for the next opening of the same name (KeepDataFile).
    uint8_t keep_file;
    int64_t appended_record;
    uint64_t appended_serial;
    char *appended_image;
    // The file lock's key for `file`, learnt once per stream (identity_of).
    FILE *identity_of;
    unsigned long long identity_device;
    unsigned long long identity_inode;
    // The file lock's hold number (QRV_HeldSerial) under which stored_header
    // was last read or written: while this thread's hold keeps that number,
    // the disk's header is stored_header without a read.
    uint64_t header_serial;
    // What this object last read from or wrote to `file` of the header
    // (stored_header, valid while header_known_of is the stream) and of the
    // field descriptors (descriptor_images, descriptor_images_size bytes from
    // the header size on, valid while descriptors_known_of is the stream): a
    // close whose header and descriptors are still those has nothing of its
    // own to write.
    FILE *header_known_of;
    FILE *descriptors_known_of;
    uint8_t *descriptor_images;
    int64_t descriptor_images_size;
    // The field list and record list as decoded last from descriptor_images
    // (one block of the owner's heap, open_table.cpp; NULL: none): a kept
    // object's next opening copies them instead of decoding every
    // descriptor again. Any change of the descriptor images drops it.
    uint8_t *decoded_lists;
    // The change page's word on `file` (QRV_ChangeView: known_fd, known_mark,
    // known_own; known_mark 0: none): while it holds, stored_header is the
    // disk's header and the file holds at most known_records whole records
    // beyond those this object appended itself (-1: not known), so a write
    // lock need neither read the header nor ask for the file's size.
    int32_t known_fd;
    uint64_t known_mark;
    uint64_t known_own;
    int64_t known_records;
    // The view of `file` (as above) taken before the opening found that the
    // table's name names it (name_view_mark 0: none), and the change mark of
    // the table's staging name when the opening found no staging file there
    // (stage_mark 0: none): while they hold, a later opening of the kept file
    // need not look at either name again.
    int32_t name_view_fd;
    uint64_t name_view_mark;
    uint64_t name_view_own;
    uint64_t stage_mark;
    // A copy of record 1 (first_image, first_length bytes from first_offset
    // on, behind the appended copy in the record buffer's block) as `file`
    // held it under the view first_fd/first_mark/first_own (first_mark 0:
    // none), that view carried past each write of the object's own that
    // NoteOwnWrite saw leave those bytes alone: while no other change moved
    // the file's slot since, the next opening of a kept object takes it
    // instead of reading the record.
    char *first_image;
    int32_t first_fd;
    uint64_t first_mark;
    uint64_t first_own;
    int64_t first_offset;
    int64_t first_length;
    // Records read alone from `file` (one positioned read each, as an index
    // lookup reads them), kept as the file held them in looked_records: which
    // records they are, their copies, and the one view taken before the
    // first of their reads. A copy serves instead of a read only while that
    // view is still exactly the file's: any change of the file at all since
    // (this object's own writes too) sends the next read to the file, and
    // the next read starts the copies afresh.
    LookedRecords looked_records;
    // Room an append leaves after its record (room_rows removed records, 0:
    // none, as for every table but a journal): records room_first ..
    // room_last (room_first 0: none) are still free, and the next appends of
    // this object go over them in place, without a system call, while the
    // view room_fd/room_mark/room_own taken after the write that made them
    // holds (nothing but this object changed the file since). A reader finds
    // a free record removed, as a row dropped with a failed statement; the
    // state byte of a record going over one is stored last.
    int32_t room_rows;
    int64_t room_first;
    int64_t room_last;
    int64_t room_made;  // the room's first record as made
    uint64_t room_hold; // the hold (QRV_HeldSerial) a run of gathered rows made room in
    int32_t room_fd;
    uint64_t room_mark;
    uint64_t room_own;

    // Header fields, read from and written to the header image.
    uint8_t Type() const { return header[kHdrType]; }
    bool IsExtended() const { return header[kHdrType] == kExtendedTableType; }
    int32_t HeaderSize() const { return HeaderSizeOf(header[kHdrType]); }
    int32_t DescriptorSize() const { return DescriptorSizeOf(header[kHdrType]); }
    int64_t RecordCount() const { return HeaderRecordCount(header); }
    void SetRecordCount(int64_t n) { SetHeaderRecordCount(header, n); }
    int64_t HeaderLength() const { return HeaderHeaderLength(header); }
    int64_t RecordLength() const { return HeaderRecordLength(header); }
    int32_t DeletedCount() const { return HeaderDeletedCount(header); }
    void SetDeletedCount(int32_t n) { SetHeaderDeletedCount(header, n); }
    // The whole records a file of that size holds after the header (an end
    // mark or a torn last record does not count).
    int64_t WholeRecordsIn(int64_t file_size) const
    {
        int64_t length = RecordLength();
        return file_size > HeaderLength() && length > 0 ? (file_size - HeaderLength()) / length : 0;
    }
    // File offset of record n (from 1).
    int64_t RecordOffset(int64_t n) const { return HeaderLength() + (n - 1) * RecordLength(); }

    // Physical-order positioning used by opening and reading: the first live
    // record, record 1 in any state, and record n in any state. Each returns
    // the record list, or NULL.
    recordinfo *Top();
    recordinfo *TopEx();
    recordinfo *GoToEx(int64_t n);

    // The rest of the navigation family (index/navigation.cpp): physical
    // order, the key order of an open index and the order of a result list.
    // Plain names take live records, Ex any state, Del deleted records only.
    recordinfo *Top(INDEXOBJECT *index);
    recordinfo *Top(LISTINFO *list);
    recordinfo *Bottom();
    recordinfo *Bottom(INDEXOBJECT *index);
    recordinfo *Bottom(LISTINFO *list);
    recordinfo *TopEx(INDEXOBJECT *index);
    recordinfo *TopEx(LISTINFO *list);
    recordinfo *BottomEx();
    recordinfo *BottomEx(INDEXOBJECT *index);
    recordinfo *BottomEx(LISTINFO *list);
    recordinfo *TopDel();
    recordinfo *TopDel(INDEXOBJECT *index);
    recordinfo *TopDel(LISTINFO *list);
    recordinfo *BottomDel();
    recordinfo *BottomDel(INDEXOBJECT *index);
    recordinfo *BottomDel(LISTINFO *list);
    recordinfo *GoTop();
    recordinfo *GoBottom();
    bool GoDbfBottom();
    recordinfo *GoTo(int64_t n);
    recordinfo *GoTo(INDEXOBJECT *index, int64_t n);
    recordinfo *GoTo(LISTINFO *list, int64_t n);
    recordinfo *GoToEx(INDEXOBJECT *index, int64_t n);
    recordinfo *GoToEx(LISTINFO *list, int64_t n);
    recordinfo *GoToDel(int64_t n);
    recordinfo *GoToDel(INDEXOBJECT *index, int64_t n);
    recordinfo *GoToDel(LISTINFO *list, int64_t n);
    recordinfo *Next();
    recordinfo *Next(INDEXOBJECT *index);
    recordinfo *Next(LISTINFO *list);
    recordinfo *Previous();
    recordinfo *Previous(INDEXOBJECT *index);
    recordinfo *Previous(LISTINFO *list);
    recordinfo *NextEx();
    recordinfo *NextEx(INDEXOBJECT *index);
    recordinfo *NextEx(LISTINFO *list);
    recordinfo *PreviousEx();
    recordinfo *PreviousEx(INDEXOBJECT *index);
    recordinfo *PreviousEx(LISTINFO *list);
    recordinfo *NextDel();
    recordinfo *NextDel(INDEXOBJECT *index);
    recordinfo *NextDel(LISTINFO *list);
    recordinfo *PreviousDel();
    recordinfo *PreviousDel(INDEXOBJECT *index);
    recordinfo *PreviousDel(LISTINFO *list);
};

static_assert(std::is_trivially_destructible_v<TABLEOBJECT>, "lives in the engine heap");
static_assert(std::is_trivially_destructible_v<FIELDINFO>, "lives in the engine heap");
static_assert(std::is_trivially_destructible_v<recordinfo>, "lives in the engine heap");

// Allocation and release, all from the statement object's heap.
TABLEOBJECT *AllocTableObject(VELQUOR_OBJECT *obj);
void ResetTableObject(TABLEOBJECT *table);
// The same, but stored_header keeps its bytes: a kept object taken up again
// goes on from what it knew of the disk's header.
void ResetTableObjectButStoredHeader(TABLEOBJECT *table);
int FreeTableObject(TABLEOBJECT *table);
FIELDINFO *AllocFieldInfo(VELQUOR_OBJECT *obj);
void ResetFieldInfo(FIELDINFO *field);
int FreeFieldInfo(FIELDINFO *field);
recordinfo *AllocRecordinfo(VELQUOR_OBJECT *obj);
// A node with room for a short value behind it in its own block, which the
// node's release frees with it.
recordinfo *AllocRecordinfoWithValueRoom(VELQUOR_OBJECT *obj);
// AllocData into the room of such a node (zeroed): false, and nothing done,
// when the node's width does not fit there.
bool PutValueInRoom(recordinfo *node);
// The block size of a node with a value room, for a list that clears and
// fills its nodes itself before PutValueInRoom.
size_t RecordinfoWithValueRoomSize();
void ResetRecordinfo(recordinfo *node);
int FreeRecordinfo(recordinfo *node);
bool AllocRecordBuffer(TABLEOBJECT *table);
void FreeRecordBuffer(TABLEOBJECT *table);
// Points the copies that lie behind the record buffer in its block (the
// appended record, record 1, the looked-up records) into it.
void PlaceRecordCopies(TABLEOBJECT *table);
// The table object takes another stream (or the same stream a file it no
// longer knows): the lock key and what it knew of the file's header and
// descriptors are forgotten.
void ForgetStreamState(TABLEOBJECT *table);
// Whether stored_header is the disk's header now: learnt under the hold of
// the file this thread still keeps (header_serial).
bool DiskHeaderKnown(const TABLEOBJECT *table);
// Keeps the descriptor bytes as the file now holds them (size bytes from the
// header size on); forgotten when they cannot be kept.
void KeepDescriptorImages(TABLEOBJECT *table, const uint8_t *images, int64_t size);
void ForgetDescriptorImages(TABLEOBJECT *table);
// Frees the decoded copy of the field and record lists (decoded_lists).
void ForgetDecodedLists(TABLEOBJECT *table);
// Writes count bytes at offset of `file` in one positioned write (one
// change of the file's slot on the change page) and returns the bytes
// written. The copy of record 1 is dropped when the write reached its bytes,
// and else its view is carried past the write. A write of the object's own
// through `file` that goes around this breaks that view as any other change
// does: the next opening then reads record 1 again.
int64_t WriteOwnAt(TABLEOBJECT *table, int64_t offset, const void *bytes, int64_t count);
// WriteOwnAt for bytes of the header that no index depends on (its date and
// deleted count), which the file already holds under the caller's hold:
// through the file's mapped head (head_map.h) when that head is written
// often. Such a store dates the file only now and then (when the system had
// cleaned the page), so anything an index's currency is judged by (the file's
// time against the index's) must go by WriteOwnAt, which always dates it.
int64_t WriteOwnHeader(TABLEOBJECT *table, int64_t offset, const void *bytes, int64_t count);
// WriteOwnAt for bytes the file already holds under the caller's hold,
// through a mapped window of the file (head_map.h) when the window is
// written often; the first byte goes last. It dates the file only now and
// then, as WriteOwnHeader. held_to: where the bytes the caller will store
// into next end (a room), as QRV_WriteInPlace takes it.
int64_t WriteOwnInPlace(TABLEOBJECT *table, int64_t offset, const void *bytes, int64_t count, int64_t held_to = 0);
// The records of the table that are not free room (room_first): all of them
// for a table without room.
int64_t RecordsInUse(const TABLEOBJECT *table);
bool EnableReadWindow(TABLEOBJECT *table);
bool DisableReadWindow(TABLEOBJECT *table);
// Size of the value buffer for a field width, and of the record buffer for a
// record length.
int64_t ValueBufferSize(int64_t width);
int64_t RecordBufferSize(int64_t record_length);

// The table's registry entry, taken around the reads (kResourceShared) and
// writes (kResourceExclusive) of its file, and given back.
void TakeTableEntry(TABLEOBJECT *table, int kind);
void GiveTableEntry(TABLEOBJECT *table);

// Frees every node of a list and clears its head. Record lists keep their
// value buffers in the heap until the statement's release.
bool FreeFieldList(FIELDINFO **head);
bool FreeRecordList(recordinfo **head);
bool ReleaseRecordList(recordinfo **head);

// Field attributes by position n (from 0); past the end NULL or 0.
int32_t GetTableFieldCount(TABLEOBJECT *table);
FIELDINFO *GetTableFieldList(TABLEOBJECT *table);
FIELDINFO *GetTableFieldInfo(TABLEOBJECT *table, int32_t n);
char *GetTableFieldName(TABLEOBJECT *table, int32_t n);
int32_t GetTableFieldLength(TABLEOBJECT *table, int32_t n);
char GetTableFieldType(TABLEOBJECT *table, int32_t n);
int32_t GetTableFieldDecimals(TABLEOBJECT *table, int32_t n);
char GetTableFieldNotNull(TABLEOBJECT *table, int32_t n);
char GetTableFieldKeyType(TABLEOBJECT *table, int32_t n);
char GetTableFieldAutoInc(TABLEOBJECT *table, int32_t n);
uint8_t GetTableFieldUnique(TABLEOBJECT *table, int32_t n);
uint8_t GetTableFieldInternationalLanguage(TABLEOBJECT *table, int32_t n);
uint64_t GetTableFieldLastIncValue(TABLEOBJECT *table, int32_t n);
int32_t GetTableFieldLongestValue(TABLEOBJECT *table, int32_t n);
char *GetTableFieldReferenceTable(TABLEOBJECT *table, int32_t n);
uint8_t GetTableFieldForeignKeyFlags(TABLEOBJECT *table, int32_t n);
char *GetTableFieldDefaultValue(TABLEOBJECT *table, int32_t n);
char *GetTableFieldParent(TABLEOBJECT *table, int32_t n);
const char *GetTableFieldEnumValues(TABLEOBJECT *table, int32_t n);
int32_t GetTableFieldEnumCount(TABLEOBJECT *table, int32_t n);

char *GetTableFileName(TABLEOBJECT *table);
uint8_t IsTableDirty(TABLEOBJECT *table);
int32_t GetMaxRecordLength(TABLEOBJECT *table);
int32_t GetExtendedHeaderSize();
int HasStorageField(TABLEOBJECT *table);
bool ComputeRecordLength(TABLEOBJECT *table);
bool CheckFieldListLength(FIELDINFO *list);
bool CheckRecordListLength(recordinfo *list);
bool ShowFieldList(TABLEOBJECT *table);
bool ShowFieldList(VELQUOR_OBJECT *obj, FIELDINFO *list);
void SetCatalogTableGuard(VELQUOR_OBJECT *obj);
void ClearCatalogTableGuard(VELQUOR_OBJECT *obj);
// ExtractFileName (core/platform/paths.h) under its other name.
const char *PathFileName(const char *path);
void SetExtendedTableMode(UserSlot *inst);
void ClearExtendedTableMode(UserSlot *inst);

// The record store's report helpers: StoreMessage reports only while the
// instance's storage-message switch is on, StoreMessageAlways whatever it says.
// Both go to the statement object that owns the table (or obj) with type 16.
bool StorageMessagesEnabled(VELQUOR_OBJECT *obj);
void StoreMessage(VELQUOR_OBJECT *obj, const char *title, const char *text, int type = kMsgError);
void StoreMessageAlways(VELQUOR_OBJECT *obj, const char *title, const char *text, int type = kMsgError);
