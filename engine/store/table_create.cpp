/*
 * Creates tables and writes their definitions. A creator makes the object and, for a table on
 * disk, its file, then enters it among the open tables; fields are then added one by one to the
 * list in memory, with offsets renumbered each time. WriteAllFields or UpdateField turns that list
 * into header, descriptors and terminator and builds the record list and buffer to match. The
 * builders from query items or from another table run these steps in that order and close the new
 * table when one fails. Field list, record length, header length and record buffer describe one
 * layout, so a change to the fields has to be followed by one of the two writers.
 */
#include "store/table_create.h"

#include <cstdio>
#include <cstring>

#include "core/chain.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/head_map.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;
// A plain descriptor holds the width in one byte.
constexpr int32_t kPlainMaxWidth = 255;
// Above kPlainMaxWidth, so InsertFieldOf turns type R away on a plain table.
constexpr int32_t kPasswordWidth = 300;
// A plain header holds the header length in 16 bits.
constexpr int64_t kPlainMaxHeaderLength = 0xFFFF;

// The record length ceiling this table is checked against. The allowance flag, set by
// CreateTableFile for a user directory and by InsertFieldOf for a field of type X, raises it by
// the tunable amount.
int64_t MaxRecordLengthOf(TABLEOBJECT *table)
{
    int64_t limit = GetMaxRecordLength(table);
    if (table->allowance)
        limit += g_tunables.record_length_allowance;
    return limit;
}

// The field's place in the record buffer, when the buffer holds it.
void PointIntoBuffer(TABLEOBJECT *table, FIELDINFO *f)
{
    // The strict comparison leaves at least one byte of the buffer behind the field: offset 1 and
    // width 10 need a buffer of 12 bytes or more. A field that does not fit gets a null pointer,
    // never one that runs past the end.
    if (table->record_buffer != nullptr && f->width >= 0 &&
        static_cast<int64_t>(f->record_offset) + f->width < table->record_buffer_size)
        f->data = table->record_buffer + f->record_offset;
    else
        f->data = nullptr;
}

// Offsets 1, 1 + w1, ... and the sum of the widths.
int64_t RenumberFields(TABLEOBJECT *table)
{
    int64_t sum = 0;
    // Byte 0 of the record belongs to no field. Widths 10, 8 and 1 give offsets 1, 11 and 19 and
    // the sum 19.
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        f->record_offset = static_cast<uint32_t>(sum + 1);
        sum += f->width;
        // An earlier field's new width moves this one, so its pointer is worked out again together
        // with its offset.
        PointIntoBuffer(table, f);
    }
    return sum;
}

// Walks the list instead of relying on field_count, which both writers set from this result.
int16_t CountFields(TABLEOBJECT *table)
{
    int n = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        ++n;
    return static_cast<int16_t>(n);
}

// The storage and file-system flags follow the field list.
void NoteFieldKinds(TABLEOBJECT *table)
{
    // Cleared first, so that a flag earned by a field since removed or retyped does not outlive
    // the redefinition.
    table->storage_flag = 0;
    table->filesystem_flag = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        if (IsStorageFieldType(f->type))
            table->storage_flag = 1;
        if (IsFileSystemFieldType(f->type))
            table->filesystem_flag = 1;
    }
}

// A plain file cannot hold a width above 255 nor a header longer than 16
// bits: such a definition would be written cut and read back as another.
bool FitsFileKind(TABLEOBJECT *table, int64_t field_count)
{
    if (table->IsExtended())
        return true;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        if (f->width > kPlainMaxWidth)
            return false;
    return HeaderLengthFor(table->Type(), field_count) <= kPlainMaxHeaderLength;
}

// Geometry of the field list: offsets, data pointers and the record length.
// A table without fields keeps record length 1.
bool LayFields(TABLEOBJECT *table)
{
    if (table->fields == nullptr) {
        SetHeaderRecordLength(table->header, 1);
        return true;
    }
    int64_t sum = RenumberFields(table);
    // A sum below 1 means that no field has any width; such a list gets no layout.
    if (sum < 1 || sum > MaxRecordLengthOf(table))
        return false;
    // Both refusals come before the header is touched. A refused layout leaves the header's record
    // length as it was, although the offsets in the list are already renumbered.
    if (!FitsFileKind(table, CountFields(table)))
        return false;
    // The added byte is the one in front of the first field: widths 10 and 8 give record length
    // 19.
    SetHeaderRecordLength(table->header, static_cast<uint32_t>(sum + 1));
    return true;
}

// Descriptors from the header size on, in field order: a new definition,
// written as it is.
bool WriteDescriptors(TABLEOBJECT *table)
{
    ForgetDescriptorImages(table);
    int32_t size = table->DescriptorSize();
    // The seek answers the position it reached, so a result other than the one asked for is a
    // failure.
    if (QRV_SeekFile(table->file, table->HeaderSize(), 0) != table->HeaderSize())
        return false;
    // Sized for the extended kind; just the first DescriptorSize() bytes go to the file.
    uint8_t image[kExtendedDescriptorSize];
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        EncodeFieldDescriptor(f, table->Type(), image);
        if (QRV_WriteChunked(table->file, image, size) != size)
            return false;
    }
    return true;
}

// Writes at the stream's current position. The caller must have left it right behind the last
// descriptor, or behind the bare header when there are no fields.
bool WriteTerminator(TABLEOBJECT *table)
{
    uint8_t terminator = kDescriptorTerminator;
    return QRV_WriteChunked(table->file, &terminator, 1) == 1;
}

// Record list and record buffer for the current field list.
bool RebuildRecordState(TABLEOBJECT *table, const char *list_message, const char *buffer_message)
{
    // The old list was built for the former fields, so it goes before the new one is made. The
    // field list must already be laid out when this runs.
    FreeRecordList(&table->records);
    table->records = CreateTableRecordList(table);
    // A null list is a failure only when there are fields to hold; a table without fields may have
    // none.
    if (table->fields != nullptr && table->records == nullptr) {
        StoreMessage(table->owner, kStoreTitle, list_message);
        return false;
    }
    if (!AllocRecordBuffer(table)) {
        StoreMessage(table->owner, kStoreTitle, buffer_message);
        return false;
    }
    // The buffer may be a new one at another address, so pointers taken before this point are no
    // longer valid.
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        PointIntoBuffer(table, f);
    table->window_first = 0;
    table->window_last = 0;
    return true;
}

// A header that counts no records and holds no descriptors, and a read
// window that holds nothing.
void EmptyTableState(TABLEOBJECT *table)
{
    table->current_record = 0;
    table->SetRecordCount(0);
    table->SetDeletedCount(0);
    // The one byte added is the terminator, which follows the header directly when there are no
    // descriptors.
    SetHeaderHeaderLength(table->header, table->HeaderSize() + 1);
    table->window_first = 0;
    table->window_last = 0;
}

// Sets up the object in memory only; writing the header to a file is left to the caller.
void InitNewTable(TABLEOBJECT *table, bool extended)
{
    uint8_t type = extended ? kExtendedTableType : kPlainTableType;
    table->header[kHdrType] = type;
    table->name_limit = NameLimitOf(type);
    table->SetRecordCount(0);
    table->SetDeletedCount(0);
    SetHeaderRecordLength(table->header, 1);
    SetHeaderHeaderLength(table->header, HeaderSizeOf(type) + 1);
    table->current_record = 0;
    // Read back from the header, so this has to follow the setting of the header length above.
    table->resume_position = table->HeaderLength();
}

// Path creates the file as named and gives an extended table a lock entry, with one exception by
// file name. UserDir takes no lock entry but grants the record length allowance.
enum class CreateKind { Path, UserDir };

// The body of CreateTableNew and CreateTableNewInUserDir. lookup_name: the
// name an open table is looked for under. write_head: the file gets its
// header and terminator now; without it the file stays empty for the
// caller's whole head (WriteAllFields emptying it) to follow.
TABLEOBJECT *CreateTableFile(VELQUOR_OBJECT *obj, const char *path, const char *lookup_name, CreateKind kind,
                             bool write_head = true)
{
    bool extended = MakesExtendedTables(obj);
    TABLEOBJECT *open = FindOpenTable(obj, lookup_name);
    if (open != nullptr) {
        // The question is asked only when storage messages are enabled. Without them the open
        // table is closed and overwritten unasked, and with them the answer No alone stops the
        // creation.
        if (StorageMessagesEnabled(obj) &&
            ReportMessage(obj, nullptr, "CreateTableNew:Table is open. Close and overwrite ?", path, kMsgYesNo) ==
                kAnswerNo)
            return nullptr;
        // Closed before the file is truncated below, since its object describes records and fields
        // that are about to disappear.
        CloseDf(open);
    }
    TABLEOBJECT *table = AllocTableObject(obj);
    if (table == nullptr) {
        StoreMessageAlways(obj, path, "Can't allocate new table object");
        return nullptr;
    }
    FILE *file = QRV_OpenDataFile(path, QRV_O_BINARY | QRV_O_RDWR | QRV_O_CREAT | QRV_O_TRUNC, QRV_S_IWRITE);
    if (file == nullptr) {
        StoreMessageAlways(obj, path, "Can't create new dbf");
        // The table has no file and is not registered yet, so releasing the object is enough.
        // Later failures go through CloseAndRemoveTable instead.
        FreeTableObject(table);
        return nullptr;
    }
    // Unbuffered, as every table object's stream (OpenTableDataFile): the
    // stream just made serves, read and write, before anything goes through it.
    std::setvbuf(file, nullptr, _IONBF, 0);
    CopyText(table->file_name, sizeof table->file_name, path);
    table->file = file;
    SetTableDirectory(table);
    InitNewTable(table, extended);
    if (kind == CreateKind::UserDir) {
        table->allowance = 1;
    } else if (extended) {
        const char *base = PathFileName(path);
        // A file name beginning with these four characters gets no lock entry.
        if (QRV_StrNICmp(base, "qrv_", 4) != 0)
            table->lock_entry =
                GetResourceEntry(obj->home_dir, obj->database_name, obj->user_name, base, kResourceTable);
    }
    // The file is new: its header is this one, whatever the larger-count
    // rule would read back.
    if (write_head) {
        if (!WriteTableHeaderExact(table)) {
            StoreMessageAlways(obj, "Create dbf new", "Can't Update Dbf File");
            CloseAndRemoveTable(table);
            return nullptr;
        }
        // Only the header is in the file so far, so its end is the terminator's place. The
        // position after that write equals the header length set by InitNewTable, header size plus
        // 1.
        QRV_SeekFile(table->file, 0, 2);
        WriteTerminator(table);
        table->resume_position = QRV_TellFile(table->file);
    } else {
        table->resume_position = table->HeaderLength();
    }
    // The creator holds the table like an opener does.
    table->open_count = 1;
    // Comes after the head is written, so a lookup among the open tables cannot find this one half
    // made.
    if (AddOpenTable(table) == nullptr) {
        CloseAndRemoveTable(table);
        return nullptr;
    }
    return table;
}

// ToNewTable upper-cases the name and rewrites the file after each field. Definition changes
// memory only. SqlQry does too, but appends even when the name is already taken, refuses type X
// and exempts the first field from the record length check.
enum class InsertKind { ToNewTable, Definition, SqlQry };

struct InsertTexts {
    const char *unsupported;
    const char *bad_length;
    const char *no_memory;
};

const InsertTexts &TextsOf(InsertKind kind)
{
    static const InsertTexts to_new = {"InsertFieldToNewTable: This field type is not supported",
                                       "InserFieldToNewTable: Invalid field length",
                                       "Out of ram space tmp2: InsertField"};
    static const InsertTexts definition = {"InsertField: This field type is not supported",
                                           "InsertField:invalid field length", "InsertField:Out of ram space tmp2 "};
    static const InsertTexts sql = {"InsertSqlQryField: This field type is not supported",
                                    "InsertField:invalid field length", "InsertSqlQryField:Out of ram space tmp2 "};
    switch (kind) {
    case InsertKind::ToNewTable:
        return to_new;
    case InsertKind::Definition:
        return definition;
    case InsertKind::SqlQry:
        break;
    }
    return sql;
}

bool IsAcceptedLetter(char type, InsertKind kind)
{
    // Only the capital X is meant. A small x is missing from the list below and so is refused for
    // every kind.
    if (type == 'X')
        return kind != InsertKind::SqlQry;
    // strchr also finds the zero that ends its string, so a zero type has to be ruled out first.
    // Some letters are accepted as capitals only: E passes, e does not.
    return type != 0 && std::strchr("CDEFLNQRSTVWYZcdflnstv", type) != nullptr;
}

char UpperLetter(char c)
{
    // The cast keeps a character above 127 from reaching the conversion as a negative number.
    return static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(c)));
}

// Stored width and decimals of a definition by its (upper-case) type letter.
void StoredGeometry(char upper, int32_t length, int32_t decimals, int32_t *width, uint8_t *stored_decimals)
{
    *stored_decimals = 0;
    // For fixed types the length asked for is ignored: D with length 10 is stored 8 wide. N with
    // length 12 and 2 decimals keeps both, while C with length 20 and 3 decimals is stored as 20
    // and 0.
    switch (upper) {
    case 'D':
    case 'Q':
        *width = 8;
        break;
    case 'L':
        *width = 1;
        break;
    case 'R':
        *width = kPasswordWidth;
        break;
    case 'S':
        *width = 255;
        break;
    case 'F':
    case 'N':
        *width = length;
        *stored_decimals = static_cast<uint8_t>(decimals);
        break;
    default:
        *width = length;
        break;
    }
}

// Checks the definition, then appends the field or redefines the one of that name, and renumbers
// the list. Refusals up to the empty-name test leave the table unchanged; a null result after that
// comes with the list already altered, which is why the builders below give the whole table up on
// null.
FIELDINFO *InsertFieldOf(InsertKind kind, TABLEOBJECT *table, const char *name, int32_t length, char type,
                         int32_t decimals, char notnull, char keytype, char autoinc, uint8_t unique)
{
    if (table == nullptr || name == nullptr || *name == '\0')
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    const InsertTexts &texts = TextsOf(kind);

    bool length_ok;
    // The letter is not upper-cased yet, hence both forms of T. A small r falls under the general
    // bound and is refused further down by IsAcceptedLetter.
    if (type == 'T' || type == 't')
        length_ok = length >= 1 && length <= GetMaxRecordLength(table);
    else if (type == 'X' && kind != InsertKind::SqlQry)
        length_ok = true;
    else if (type == 'R')
        // A password field is always 300 wide, and is asked for with that
        // length: the 255 bound of the other letters would refuse every one.
        length_ok = length >= 1 && length <= kPasswordWidth;
    else
        length_ok = length >= 1 && length <= kPlainMaxWidth;
    if (!length_ok) {
        StoreMessage(obj, kStoreTitle, texts.bad_length);
        return nullptr;
    }
    // Length 3 with 4 decimals is refused here. The last test also stops a negative length for
    // type X, whose length passes unchecked above: decimals are at least 0 by then and so exceed
    // it.
    if (decimals < 0 || decimals > 20 || decimals > length)
        return nullptr;
    if (IsMemoFieldType(type)) {
        StoreMessage(obj, kStoreTitle, texts.unsupported);
        return nullptr;
    }
    if (!IsAcceptedLetter(type, kind)) {
        // The other two kinds refuse an unknown letter without a message; the null result is all
        // their callers get.
        if (kind == InsertKind::ToNewTable)
            StoreMessage(obj, kStoreTitle, texts.unsupported);
        return nullptr;
    }
    char upper = UpperLetter(type);
    int32_t width;
    uint8_t stored_decimals;
    StoredGeometry(upper, length, decimals, &width, &stored_decimals);
    // A plain descriptor keeps the width in one byte: a wider field would be
    // written cut and the table could not be read back.
    if (!table->IsExtended() && width > kPlainMaxWidth) {
        StoreMessage(obj, kStoreTitle, texts.bad_length);
        return nullptr;
    }

    int32_t limit = table->name_limit > 0 ? table->name_limit : NameLimitOf(table->Type());
    char work[kNameSize];
    CopyText(work, sizeof work, name);
    if (kind == InsertKind::ToNewTable)
        for (char *p = work; *p != '\0'; ++p)
            *p = UpperLetter(*p);
    char *trimmed = AllTrim(work);
    // Cut after trimming, so that blanks do not use up the limit: with a limit of 10, two leading
    // blanks and a name of 12 letters keep the first 10 letters.
    if (static_cast<int32_t>(std::strlen(trimmed)) > limit)
        trimmed[limit] = '\0';
    // A name made up of blanks passes the test at the top and is caught here.
    if (*trimmed == '\0')
        return nullptr;

    // Two query columns may carry the same name, and each must get its own field. The other kinds
    // redefine the field they find, which keeps its place in the list.
    FIELDINFO *field = kind == InsertKind::SqlQry ? nullptr : FindTableField(table, trimmed);
    // Noted before the append below, after which the list is no longer empty.
    bool first = table->fields == nullptr;
    if (field == nullptr) {
        field = AllocFieldInfo(obj);
        if (field == nullptr) {
            if (kind == InsertKind::ToNewTable)
                StoreMessageAlways(obj, kStoreTitle, texts.no_memory);
            else
                StoreMessage(obj, kStoreTitle, texts.no_memory);
            // Drops the fields gathered so far as well, so the table is left with no definition
            // rather than part of one.
            FreeFieldList(&table->fields);
            table->field_count = 0;
            return nullptr;
        }
        AppendToChain(table->fields, field);
        ++table->field_count;
    }
    // On a redefinition the slot holds the former name; clearing all of it leaves no remains
    // behind a shorter new one.
    std::memset(field->name, 0, sizeof field->name);
    CopyText(field->name, sizeof field->name, trimmed);
    field->type = upper;
    field->notnull = notnull;
    field->keytype = keytype;
    field->autoinc = autoinc;
    field->unique = unique;
    field->width = width;
    field->decimals = stored_decimals;
    // A table with a transaction field may grow by the allowance, as its
    // opening grants it: a transaction journal holds its table's whole record
    // after its own fields, and without the allowance the widest table the
    // limits accept could not be journalled.
    if (upper == 'X')
        table->allowance = 1;

    int64_t sum = RenumberFields(table);
    int64_t bound = NewRecordLengthLimit(obj, table->allowance != 0);
    // The first query field is accepted at any width, and the sum is tested from the second on.
    // UpdateField still checks the record length before it writes descriptors.
    bool check = !(kind == InsertKind::SqlQry && first);
    if (check && (sum < 1 || sum > bound))
        return nullptr;
    // Each field added this way empties the file and writes the head again, so the definition on
    // disk is complete after every call and records written in between are lost.
    if (kind == InsertKind::ToNewTable && !WriteAllFields(table, 1))
        return nullptr;
    return field;
}

} // namespace

// ---------------------------------------------------------------------------
// Creating tables

namespace {

TABLEOBJECT *CreateNamedTable(VELQUOR_OBJECT *obj, const char *path, bool write_head)
{
    if (obj == nullptr)
        return nullptr;
    char name[kNameSize];
    bool named = CopyTrimmedName(path, name, sizeof name);
    // With the guard set, a name that GetSystemTableCode knows is refused without a message.
    if (named && obj->slot != nullptr && obj->slot->catalog_table_guard && GetSystemTableCode(obj, name) != 0)
        return nullptr;
    if (!named) {
        // A missing or blank name leaves nothing to show, so it has a message of its own;
        // otherwise the path that could not be taken over is reported.
        if (path == nullptr || *path == '\0' || IsBlankString(path))
            StoreMessageAlways(obj, kStoreTitle, "file null");
        else
            StoreMessageAlways(obj, path, "Can't create new dbf");
        return nullptr;
    }
    return CreateTableFile(obj, name, name, CreateKind::Path, write_head);
}

} // namespace

int64_t NewRecordLengthLimit(VELQUOR_OBJECT *obj, bool allowance)
{
    // Decided by the session's setting, because the limit may be asked for before there is a
    // table.
    int64_t bound = MakesExtendedTables(obj) ? kMaxExtendedRecordLength : kMaxPlainRecordLength;
    return allowance ? bound + g_tunables.record_length_allowance : bound;
}

TABLEOBJECT *CreateTableNew(VELQUOR_OBJECT *obj, const char *path)
{
    return CreateNamedTable(obj, path, true);
}

// The file stays empty on disk until the caller writes the head, though the table already counts
// as open.
TABLEOBJECT *CreateTableNewForWholeHead(VELQUOR_OBJECT *obj, const char *path)
{
    return CreateNamedTable(obj, path, false);
}

TABLEOBJECT *AbandonNewTable(TABLEOBJECT *table, const char *text)
{
    // Read before CloseDf, since the table object must not be used after it.
    VELQUOR_OBJECT *obj = table->owner;
    CloseDf(table);
    StoreMessageAlways(obj, kStoreTitle, text);
    return nullptr;
}

TABLEOBJECT *CreateTableNewInUserDir(VELQUOR_OBJECT *obj, const char *user_name, const char *table_name)
{
    if (obj == nullptr)
        return nullptr;
    char table[kNameSize];
    if (!CopyTrimmedName(table_name, table, sizeof table)) {
        StoreMessageAlways(obj, kStoreTitle, "file null");
        return nullptr;
    }
    // A superuser's tables go to the directory of "system", whatever user name was passed.
    bool superuser = obj->privilege == 'S' || obj->privilege == 's';
    char user[kNameSize];
    if (superuser)
        CopyText(user, sizeof user, "system");
    else if (!CopyTrimmedName(user_name, user, sizeof user))
        user[0] = '\0';
    // Both names become parts of the path: neither may leave its directory.
    char path[kNameSize];
    // The length is counted before joining, because a path cut to fit would name another file.
    // User "u1" and table "t1" take 5 + 2 + 1 + 2 = 10 characters, and the >= keeps a byte for the
    // terminator.
    if (!IsSafeTableName(user) || !IsSafeTableName(table) ||
        std::strlen("user/") + std::strlen(user) + 1 + std::strlen(table) >= sizeof path) {
        StoreMessageAlways(obj, table, "Can't create new dbf");
        return nullptr;
    }
    CopyText(path, sizeof path, "user/");
    AppendText(path, sizeof path, user);
    AppendText(path, sizeof path, "/");
    AppendText(path, sizeof path, table);
    // An open table is looked for under the bare table name, while the file is created under the
    // full path.
    return CreateTableFile(obj, path, table, CreateKind::UserDir);
}

// The object gets a header but no file, and is not passed to AddOpenTable. Both writers skip their
// file steps when the file is null, so such a table can still be given fields and a record buffer.
static TABLEOBJECT *MemoryTable(VELQUOR_OBJECT *obj, bool extended)
{
    TABLEOBJECT *table = AllocTableObject(obj);
    if (table == nullptr)
        return nullptr;
    InitNewTable(table, extended);
    return table;
}

TABLEOBJECT *CreateMemoryTableObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return nullptr;
    TABLEOBJECT *table = MemoryTable(obj, MakesExtendedTables(obj));
    if (table == nullptr)
        StoreMessageAlways(obj, kStoreTitle, "Can't allocate new table object");
    return table;
}

// Extended whatever the session's setting is, and silent on failure, unlike
// CreateMemoryTableObject.
TABLEOBJECT *CreateExtendedMemoryTableObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return nullptr;
    return MemoryTable(obj, true);
}

// ---------------------------------------------------------------------------
// Field definitions

FIELDINFO *InsertFieldToNewTable(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                                 char notnull, char keytype, char autoinc, uint8_t unique)
{
    return InsertFieldOf(InsertKind::ToNewTable, table, name, length, type, decimals, notnull, keytype, autoinc,
                         unique);
}

FIELDINFO *InsertFieldDefinition(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                                 char notnull, char keytype, char autoinc, uint8_t unique)
{
    return InsertFieldOf(InsertKind::Definition, table, name, length, type, decimals, notnull, keytype, autoinc,
                         unique);
}

FIELDINFO *InsertSqlQryField(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                             char notnull, char keytype, char autoinc, uint8_t unique)
{
    return InsertFieldOf(InsertKind::SqlQry, table, name, length, type, decimals, notnull, keytype, autoinc,
                         unique);
}

// Changes an existing field in memory and lays the list out again. The width is stored as given:
// nothing here puts in the fixed width of a type as InsertFieldOf does, so the caller must pass
// the right one.
FIELDINFO *ChangeFieldDefinition(TABLEOBJECT *table, const char *name, int32_t width, char type, int32_t decimals,
                                 char notnull, char keytype, char autoinc, uint8_t unique)
{
    if (table == nullptr || name == nullptr || IsBlankString(name))
        return nullptr;
    // Zero is tested by itself because strchr would find it at the end of the string. The accepted
    // letters and the limit of 9 decimals differ from those for inserting.
    if (decimals < 0 || decimals > 9 || type == 0 || std::strchr("CDELMNPQRVWYZcdlmnpv", type) == nullptr)
        return nullptr;
    // A width the file cannot hold would be written as another width.
    if (width < 1 || (!table->IsExtended() && width > kPlainMaxWidth))
        return nullptr;
    FIELDINFO *field = FindTableField(table, name);
    if (field == nullptr)
        return nullptr;
    field->type = UpperLetter(type);
    field->width = width;
    field->decimals = static_cast<uint8_t>(decimals);
    field->notnull = notnull;
    field->keytype = keytype;
    field->autoinc = autoinc;
    field->unique = unique;
    // A new width moves every later field, so the whole layout is redone. The record buffer is not
    // reallocated here; a field that no longer fits in it has a null data pointer.
    return LayFields(table) ? field : nullptr;
}

FIELDINFO *FindTableField(TABLEOBJECT *table, const char *name)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    // The same limit to which InsertFieldOf cuts names, so a name is looked up at the length it
    // was stored with.
    int32_t limit = table->name_limit > 0 ? table->name_limit : NameLimitOf(table->Type());
    return LookupFieldInfo(table->fields, name, limit);
}

// ---------------------------------------------------------------------------
// Writing the definition

bool WriteAllFields(TABLEOBJECT *table, int truncate)
{
    if (table == nullptr)
        return false;
    VELQUOR_OBJECT *obj = table->owner;
    // Done before the file is touched: a layout that is refused leaves the contents on disk as
    // they were.
    if (!LayFields(table))
        return false;
    int64_t count = CountFields(table);
    table->field_count = static_cast<int16_t>(count);
    NoteFieldKinds(table);
    int32_t header_size = table->HeaderSize();

    // Only the value 1 empties the table. With any other value the records stay and the
    // descriptors are rewritten in place.
    if (truncate == 1) {
        if (table->file != nullptr) {
            // Emptied in place down to one byte, which the header then
            // covers. A file cut to nothing and written again is flushed to
            // the disk when it is closed (the file system's rule for a file
            // replaced by truncation): every new table, and so every
            // transaction's journal, paid a disk write for it. The head's
            // mapping goes with the bytes it showed.
            const int fd = fileno(table->file);
            // Must come before the cut, since touching mapped pages that lie past the new end of a
            // file faults.
            QRV_DropHeadMap(fd);
            const bool cut = QRV_ChangeSize(fd, 1) == 0;
            // The size was changed through the descriptor, without the stream taking part. This
            // runs before the result is examined, so it happens after a failed cut too.
            ForgetStreamState(table);
            if (!cut) {
                StoreMessage(obj, kStoreTitle, "WriteAllFields: Can't Truncate.");
                return false;
            }
        }
        // Leaves the record length alone, so the value LayFields has just set goes out with the
        // header.
        EmptyTableState(table);
        FreeRecordList(&table->records);
        if (table->fields == nullptr) {
            // The file was emptied: its header is exactly this one.
            if (table->file != nullptr && !WriteTableHeaderExact(table)) {
                StoreMessage(obj, kStoreTitle, "WriteAllFields: No Update");
                return false;
            }
            table->resume_position = table->HeaderLength();
            if (table->file == nullptr)
                return true;
            if (QRV_SeekFile(table->file, header_size, 0) != header_size)
                return false;
            return WriteTerminator(table);
        }
        // Header, descriptors and terminator go in one write: the file was
        // emptied, and its head is exactly this one.
        SetHeaderHeaderLength(table->header, static_cast<int32_t>(HeaderLengthFor(table->Type(), count)));
        // The header carries the length set just above, so that has to be in place first. A table
        // without a file skips the write and still gets its record list and buffer.
        if (table->file != nullptr && !WriteWholeHead(table)) {
            StoreMessage(obj, kStoreTitle, "WriteAllFields: No Update");
            return false;
        }
        table->resume_position = table->HeaderLength();
        return RebuildRecordState(table, "WriteAllFields: Can't create record list.", "WriteAllFields: No data buffer");
    }

    table->current_record = 0;
    if (table->fields == nullptr)
        return true;
    // The records stay: the descriptors must describe the layout they have.
    if (HeaderLengthFor(table->Type(), count) != table->HeaderLength() && table->file != nullptr)
        return false;
    // Writing the descriptors moves the stream, so the caller's position is kept here and restored
    // afterwards.
    int64_t position = table->file != nullptr ? QRV_TellFile(table->file) : 0;
    FreeRecordList(&table->records);
    if (table->file != nullptr) {
        // No terminator is written: the header length matched, so the one already in the file
        // still stands right behind the last descriptor.
        if (!WriteDescriptors(table))
            return false;
        if (QRV_SeekFile(table->file, position, 0) != position)
            return false;
    }
    table->records = CreateTableRecordList(table);
    if (table->records == nullptr) {
        StoreMessage(obj, kStoreTitle, "WriteAllFields: Can't create record list 2.");
        return false;
    }
    // Not the exact form, which is used here for files just emptied or newly defined; this one
    // still holds its records.
    if (table->file != nullptr && !WriteTableHeader(table)) {
        StoreMessage(obj, kStoreTitle, "WriteAllFields: No Update 3");
        return false;
    }
    return true;
}

// Writes the definition in steps: a header that declares no fields, then descriptors and
// terminator, then the final header. If a step in between fails, the header on disk still
// describes an empty table. The file is not cut first, so this suits a newly created table.
bool UpdateField(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    if (table->fields == nullptr)
        return true;
    VELQUOR_OBJECT *obj = table->owner;
    FreeRecordList(&table->records);
    SetHeaderRecordLength(table->header, 1);
    EmptyTableState(table);
    // A new table's definition: the header written is exactly this one.
    if (table->file != nullptr && !WriteTableHeaderExact(table)) {
        StoreMessage(obj, kStoreTitle, "UpdateField:no update dbf 1");
        return false;
    }
    int64_t length = 1 + RenumberFields(table);
    int64_t count = CountFields(table);
    // Only the header without fields has been written by now, so a refusal leaves no descriptors
    // of the rejected list behind.
    if (length > MaxRecordLengthOf(table)) {
        StoreMessage(obj, kStoreTitle, "UpdateField: Record length too big.");
        return false;
    }
    if (!FitsFileKind(table, count))
        return false;
    SetHeaderRecordLength(table->header, static_cast<uint32_t>(length));
    table->field_count = static_cast<int16_t>(count);
    NoteFieldKinds(table);
    if (table->file != nullptr) {
        if (!WriteDescriptors(table) || !WriteTerminator(table))
            return false;
    }
    // The full header length enters the header only once the descriptors and the terminator it
    // covers are in the file.
    SetHeaderHeaderLength(table->header, static_cast<int32_t>(HeaderLengthFor(table->Type(), count)));
    table->resume_position = table->HeaderLength();
    if (table->file != nullptr && !WriteTableHeaderExact(table)) {
        StoreMessage(obj, kStoreTitle, "UpdateField: No update dbf 2");
        return false;
    }
    return RebuildRecordState(table, "UpdateField: No record info", "UpdateField: Data buffer allocation error");
}

// ---------------------------------------------------------------------------
// Tables from query items and from other tables

namespace {

// Says which query items get no field: those with item_flag 1, or those with item_code 17. It also
// settles how much is copied, as only Expression brings over default value, parent, enum values
// and last increment value.
enum class ItemSkip { GroupingOnly, Expression };

bool Skipped(const recordinfo *item, ItemSkip skip)
{
    return skip == ItemSkip::GroupingOnly ? item->item_flag == 1 : item->item_code == 17;
}

TABLEOBJECT *CreateFromItems(recordinfo *items, const char *path, ItemSkip skip)
{
    if (items == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = items->owner;
    TABLEOBJECT *table = CreateTableNew(obj, path);
    if (table == nullptr) {
        StoreMessageAlways(obj, kStoreTitle, "CreateTableNew falied");
        return nullptr;
    }
    bool full = skip == ItemSkip::Expression;
    for (recordinfo *item = items; item != nullptr; item = item->next) {
        if (Skipped(item, skip))
            continue;
        // The item's text takes precedence as field name: text "total" over name "amount" gives a
        // field "total".
        const char *name = item->item_text[0] != '\0' ? item->item_text : item->name;
        FIELDINFO *field = InsertSqlQryField(table, name, item->width, item->type, item->decimals, item->notnull,
                                             item->keytype, item->autoinc, item->unique);
        if (field == nullptr)
            return AbandonNewTable(table, "CreateTableFromRecordList:: Insert falied");
        if (full) {
            field->lastincval = item->lastincval;
            CopyText(field->defaultvalue, sizeof field->defaultvalue, item->defaultvalue);
            CopyText(field->parent, sizeof field->parent, item->parent);
            field->enum_values = item->enum_values;
            field->enum_count = item->enum_count;
        }
    }
    if (!UpdateField(table))
        return AbandonNewTable(table, "CreateTableFromRecordList:: Update falied");
    // UpdateField has just built this list from the inserted fields. Skipping the same items as
    // the first pass keeps the two in step: of items A, B and C with B skipped, the first node
    // takes from A and the second from C.
    recordinfo *node = table->records;
    for (recordinfo *item = items; item != nullptr && node != nullptr; item = item->next) {
        if (Skipped(item, skip))
            continue;
        node->node_kind = item->node_kind;
        CopyText(node->qualifier, sizeof node->qualifier, item->qualifier);
        if (full)
            node->item_flag = item->item_flag;
        node = node->next;
    }
    return table;
}

} // namespace

TABLEOBJECT *CreateTableFromGroupByList(recordinfo *items, const char *path)
{
    return CreateFromItems(items, path, ItemSkip::GroupingOnly);
}

TABLEOBJECT *CreateTableFromQueryRecordList(recordinfo *items, const char *path)
{
    return CreateFromItems(items, path, ItemSkip::Expression);
}

bool CopyQueryItemValues(recordinfo *items, recordinfo *list)
{
    if (items == nullptr || list == nullptr)
        return false;
    // Blanked first, so that targets left over when the items run out, and the tail behind a
    // shorter value, hold blanks rather than an earlier row.
    BlankRecordList(list);
    recordinfo *source = items;
    for (recordinfo *target = list; target != nullptr; target = target->next) {
        // Items with this code got no field in CreateTableFromQueryRecordList, so they are passed
        // over to keep source and target in step.
        while (source != nullptr && source->item_code == 17)
            source = source->next;
        if (source == nullptr)
            break;
        if (target->value != nullptr && target->width >= 0) {
            // Never read past the source's own value.
            int32_t n = target->width;
            if (source->value == nullptr)
                n = 0;
            else if (source->width < n)
                n = source->width < 0 ? 0 : source->width;
            if (n > 0)
                std::memcpy(target->value, source->value, static_cast<size_t>(n));
            // The value needs width + 1 bytes. With target width 10 and source width 4, four bytes
            // are copied, six stay blank and the zero goes to index 10.
            target->value[target->width] = '\0';
        }
        target->deleted = source->deleted;
        target->removed = source->removed;
        source = source->next;
    }
    return true;
}

TABLEOBJECT *CreateTableFromClass(TABLEOBJECT *source, const char *path)
{
    // Without a source there is no session to report through.
    if (source == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = source->owner;
    TABLEOBJECT *table = CreateTableNew(obj, path);
    if (table == nullptr)
        return nullptr;
    for (FIELDINFO *f = source->fields; f != nullptr; f = f->next) {
        // Only memory changes here; the file gets all fields at once from UpdateField. A source
        // field the inserter refuses, such as one of a memo type, makes the whole copy fail.
        if (InsertFieldDefinition(table, f->name, f->width, f->type, f->decimals, f->notnull, f->keytype, f->autoinc,
                                  f->unique) == nullptr)
            return AbandonNewTable(table, "CreateTableFromClass:: Insert falied");
    }
    if (!UpdateField(table))
        return AbandonNewTable(table, "CreateTableFromClass: Update falied");
    return table;
}

TABLEOBJECT *CreateTableFromFile(VELQUOR_OBJECT *obj, const char *source_name, const char *path)
{
    if (obj == nullptr)
        return nullptr;
    TABLEOBJECT *source = OpenDfShared(obj, source_name);
    // A source that could not be opened is passed on as null and comes back as null, so both
    // failures end in the one message below.
    TABLEOBJECT *table = CreateTableFromClass(source, path);
    // Closed before the result is looked at, so the source is released whether or not the copy
    // succeeded.
    if (source != nullptr)
        CloseDf(source);
    if (table == nullptr)
        StoreMessageAlways(obj, kStoreTitle, "CreateTableFromFile: Table Creation falied.");
    return table;
}
