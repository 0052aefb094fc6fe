// The storage statements: WRITESTORAGE, READSTORAGE, UPLOAD and DOWNLOAD move
// bytes between a storage field's values (the table's ".stg" file) and the
// session or a local file. The catalog lookup hides system tables from
// ordinary sessions; reading a value takes the table's read right and
// writing one its write right, as a SELECT and an INSERT would.
//
// The local files are named in SQL text, so they are confined to the
// database's transfer directory (no absolute name, no "..", no link, regular
// files only), an ordinary user's to her own directory in it, so that no user
// reads, overwrites or even learns of a file another user moved there; and a server moves no file of its own host for a client, nor
// writes a value from a bulk buffer that no client can fill through it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/column_types.h"
#include "catalog/database_dirs.h"
#include "catalog/systable_rows.h"
#include "core/display.h"
#include "core/instance.h"
#include "core/platform/contained_file.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/upload_file.h"
#include "security/admission.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "statements/dispatch.h"
#include "statements/schema/schema_statement.h"
#include "statements/schema/write_storage.h"
#include "store/open_table.h"
#include "store/storage_field.h"
#include "store/table_create.h"

namespace {

// A key WRITESTORAGE accepts; longer keys are refused, never cut, so that no
// value is written under a key nobody named.
constexpr size_t kWriteStorageKeyLimit = 99;
// One UPLOAD or DOWNLOAD moves at most this many bytes.
constexpr int64_t kTransferLimit = 0x10000;
// The table-level rights a value's reader and writer need (those of a
// SELECT and of an INSERT).
constexpr int32_t kReadRightsCode = kSelectRightsCode;
constexpr int32_t kWriteRightsCode = 15;

// The words of one storage statement.
struct StorageTarget {
    char table[kNameSize];
    char field[kNameSize];
    char key[kNameSize];
    int64_t offset;
    int64_t length;
    int64_t mode;
};

void Fail(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

void FailNamed(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    ReportSchemaErrorNamed(obj, format, name);
}

// Starts the statement over and reads its first word, which must be word.
bool ReadFirstWord(VELQUOR_OBJECT *obj, const char *word)
{
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, word) != 0) {
        FailNamed(obj, "Unexpected command: %s", obj->locals.TokenText);
        return false;
    }
    return true;
}

// Reads one word without keyword lookup into out; false for a missing word
// or one that does not fit.
bool ReadName(VELQUOR_OBJECT *obj, char *out, size_t size)
{
    GetPlainToken(obj);
    TOKENCODE t = obj->locals.Token;
    if (t != IDENTIFIER && t != STRING && t != NUMBER)
        return false;
    if (std::strlen(obj->locals.TokenText) >= size)
        return false;
    CopyText(out, size, obj->locals.TokenText);
    return true;
}

// A whole number of at most digits digits.
bool ReadCount(VELQUOR_OBJECT *obj, size_t digits, int64_t *value)
{
    GetPlainToken(obj);
    if (obj->locals.Token != NUMBER)
        return false;
    const char *text = obj->locals.TokenText;
    size_t n = std::strlen(text);
    if (n == 0 || n > digits)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = v;
    return true;
}

// "<table> <field> <key> <offset> <length> <mode> ;" of WRITESTORAGE and
// READSTORAGE.
bool ReadStorageWords(VELQUOR_OBJECT *obj, StorageTarget *t, size_t key_limit)
{
    if (!ReadName(obj, t->table, sizeof t->table)) {
        Fail(obj, "Table name expected.");
        return false;
    }
    if (!ReadName(obj, t->field, sizeof t->field)) {
        Fail(obj, "Field name expected.");
        return false;
    }
    if (!ReadName(obj, t->key, key_limit + 1)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Storage key expected (at most %zu characters).", key_limit);
        return false;
    }
    if (!ReadCount(obj, 19, &t->offset)) {
        Fail(obj, "Missing offset");
        return false;
    }
    if (!ReadCount(obj, 19, &t->length)) {
        Fail(obj, "Missing datalength");
        return false;
    }
    if (!ReadCount(obj, 11, &t->mode) || t->mode > INT32_MAX) {
        Fail(obj, "Missing data access mode");
        return false;
    }
    GetPlainToken(obj);
    if (obj->locals.Token != SEMICOLON) {
        Fail(obj, "Missing ;");
        return false;
    }
    return true;
}

bool IsSystemName(VELQUOR_OBJECT *obj, const char *name)
{
    if (GetSystemTableCode(obj, name) == 0)
        return false;
    FailNamed(obj, "Table '%s'  is a system file", ExtractFileName(name));
    return true;
}

// The table of a storage statement, open, with its storage field: the
// checks in their order (system name first, or after the catalog row when
// system_first is false), then the table right of the given code. NULL after
// the check's report.
TABLEOBJECT *OpenStorageTable(VELQUOR_OBJECT *obj, const char *name, const char *field, bool system_first,
                              int32_t rights_code)
{
    if (system_first && IsSystemName(obj, name))
        return nullptr;
    SysTableEntry entry{};
    if (GetSysTableEntry(obj, name, &entry) == 0) {
        Fail(obj, "Table was not used in this database before.");
        return nullptr;
    }
    if (IsSysTableEntryDropped(&entry)) {
        FailNamed(obj, "Table '%s' has been dropped.", name);
        return nullptr;
    }
    if (!system_first && IsSystemName(obj, name))
        return nullptr;
    if (!CheckTableRights(obj, rights_code, &entry)) {
        Fail(obj, "Authorization failure.");
        return nullptr;
    }
    char path[kNameSize + 8];
    if (!IsSafeTableName(name) ||
        std::snprintf(path, sizeof path, "table/%s", name) >= static_cast<int>(sizeof path)) {
        FailNamed(obj, "Table '%s' not found!!!", name);
        return nullptr;
    }
    // REVOKE SELECT and UPDATE name fields: a storage field is read and
    // written here as a query would.
    if (!IsSuperUser(obj) && (rights_code == kReadRightsCode ? IsFieldReadRevoked(obj, path, field)
                                                             : IsFieldWriteRevoked(obj, path, field))) {
        Fail(obj, rights_code == kReadRightsCode ? "Select permision of the item(s) denied"
                                                 : "Update permision denied");
        return nullptr;
    }
    TABLEOBJECT *table = OpenTableFile(obj, path);
    if (table == nullptr) {
        FailNamed(obj, "Table '%s' not found!!!", name);
        return nullptr;
    }
    FIELDINFO *f = FindTableField(table, field);
    if (f == nullptr) {
        CloseDf(table);
        FailNamed(obj, "field '%s' not found!!!", field);
        return nullptr;
    }
    if (f->type != 'S' && f->type != 's') {
        CloseDf(table);
        FailNamed(obj, "field '%s' is not a storage type", field);
        return nullptr;
    }
    return table;
}

// A server's bulk buffer and files are its own, not the client's: the
// transfer statements fail there before they touch either.
bool RefusedOnServer(VELQUOR_OBJECT *obj)
{
    if (obj->slot->server_mode == 0)
        return false;
    Fail(obj, "File transfer is not available through a server.");
    return true;
}

// The directory the local files of UPLOAD BINARY and DOWNLOAD lie in, when
// the name is one of its files; false after a report. A superuser's or the
// database administrator's is the transfer directory itself, where every
// user's directory lies below theirs; any other user's is the directory of
// her name in it, made on first use. A file a value was downloaded to may
// hold what its owner alone may read.
bool TransferDirectory(VELQUOR_OBJECT *obj, const char *statement, const char *name, char *dir, size_t size)
{
    char clean[kNameSize * 4];
    if (!CleanContainedName(name, clean, sizeof clean)) {
        ReportFormatted(obj, kTitleSql, kMsgError,
                        "%s: '%.1024s' is not a file of this database's %s directory (a relative name without "
                        "'..').",
                        statement, name, kTransferDirectory);
        return false;
    }
    if (!DatabaseSubDirectory(obj, kTransferDirectory, dir, size)) {
        Fail(obj, "GoToDatabaseDir: database path is too long");
        return false;
    }
    const char p = obj->privilege;
    if (IsSuperUser(obj) || p == 'A' || p == 'a')
        return true;
    const char *user = obj->user_name;
    char base[kPathBufferSize];
    CopyText(base, sizeof base, dir);
    if (std::strpbrk(user, "/\\") != nullptr || !MakeContainedDirectory(base, user) ||
        !JoinPath(dir, size, base, user)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "%s: no transfer directory for user '%.256s'.", statement, user);
        return false;
    }
    return true;
}

// Reads "KEYWORD" into a check: the next word must be word, else message.
bool ExpectWord(VELQUOR_OBJECT *obj, const char *word, const char *message)
{
    GetPlainToken(obj);
    if (IsPlainWord(obj, word))
        return true;
    Fail(obj, message);
    return false;
}

bool ExpectEquals(VELQUOR_OBJECT *obj, const char *message)
{
    GetPlainToken(obj);
    if (obj->locals.Token == ASSIGN || obj->locals.Token == EQ)
        return true;
    Fail(obj, message);
    return false;
}

// A local file name: a quoted text, or the raw characters up to the next
// blank, ',' or ';' (a path holds '/' and '.', which the lexer would cut).
bool ReadPath(VELQUOR_OBJECT *obj, char *out, size_t size)
{
    LexMark m = MarkLexer(obj);
    GetPlainToken(obj);
    if (obj->locals.Token != STRING) {
        RestoreLexer(obj, m);
        if (!ReadRawWord(obj))
            return false;
    }
    if (obj->locals.TokenText[0] == '\0' || std::strlen(obj->locals.TokenText) >= size)
        return false;
    CopyText(out, size, obj->locals.TokenText);
    return true;
}

// "FIELDNAME = field VALUE = key FILENAME = path ;" of UPLOAD BINARY and
// DOWNLOAD; the messages differ between the two only in their spelling.
struct TransferWords {
    const char *after_fieldname;
    const char *after_value;
    const char *after_filename;
};

bool ReadTransferWords(VELQUOR_OBJECT *obj, StorageTarget *t, char *path, size_t path_size,
                       const TransferWords &messages)
{
    if (!ReadName(obj, t->table, sizeof t->table)) {
        Fail(obj, "Table name expected.");
        return false;
    }
    if (!ExpectWord(obj, "fieldname", "Missing keyword 'FIELDNAME'.") || !ExpectEquals(obj, messages.after_fieldname))
        return false;
    if (!ReadName(obj, t->field, sizeof t->field)) {
        Fail(obj, "Field name expected.");
        return false;
    }
    if (!ExpectWord(obj, "value", "Missing keyword 'VALUE'.") || !ExpectEquals(obj, messages.after_value))
        return false;
    if (!ReadName(obj, t->key, sizeof t->key)) {
        Fail(obj, "Storage key expected.");
        return false;
    }
    if (!ExpectWord(obj, "filename", "Missing keyword 'FILENAME'.") || !ExpectEquals(obj, messages.after_filename))
        return false;
    if (!ReadPath(obj, path, path_size)) {
        Fail(obj, "File name expected.");
        return false;
    }
    return ExpectStatementEnd(obj);
}

int UploadBinary(VELQUOR_OBJECT *obj)
{
    if (!ExpectWord(obj, "to", "Missing keyword 'TO'."))
        return 0;
    GetSqlToken(obj);
    if (obj->locals.Token != TABLE) {
        Fail(obj, "keyword 'TABLE' expected");
        return 0;
    }
    StorageTarget t{};
    char path[kNameSize * 4];
    if (!ReadTransferWords(obj, &t, path, sizeof path,
                           {" after fieldname '=' expected", " after value '=' expected",
                            " after FILENAME '=' expected"}))
        return 0;

    if (RefusedOnServer(obj))
        return 0;
    char dir[kPathBufferSize];
    if (!TransferDirectory(obj, "UPLOAD BINARY", path, dir, sizeof dir))
        return 0;
    // The table and the right to write its values first: a refused
    // statement reads no file.
    TABLEOBJECT *table = OpenStorageTable(obj, t.table, t.field, true, kWriteRightsCode);
    if (table == nullptr)
        return 0;
    CloseDf(table);

    std::vector<uint8_t> bytes;
    int64_t size = -1;
    switch (ReadContainedFile(dir, path, kTransferLimit, &bytes, &size)) {
    case RegularFileRead::Done:
        break;
    case RegularFileRead::TooLarge:
        ReportFormatted(obj, kTitleSql, kMsgError,
                        "File '%.1024s' is %ld bytes; UPLOAD stores at most %d in one call. Split it and upload each "
                        "piece under its own key.",
                        path, static_cast<long>(size), static_cast<int>(kTransferLimit));
        return 0;
    // An empty file would store nothing, and WRITESTORAGE counts nothing
    // written as a failure: say so instead of failing without a word.
    case RegularFileRead::Empty:
        FailNamed(obj, "File '%s' is empty; nothing to upload.", path);
        return 0;
    default:
        FailNamed(obj, " cannot open file '%s' ", path);
        return 0;
    }
    // The bytes go into the upload area the WRITESTORAGE statement takes
    // them from.
    std::memcpy(obj->storage_small_buffer, bytes.data(), bytes.size());
    int64_t length = static_cast<int64_t>(bytes.size());
    return ExecWriteStorage(obj, t.table, t.field, t.key, 0, length, obj->storage_small_buffer, kStorageNewValue) != 0
               ? 1
               : 0;
}

}  // namespace

int WriteStorageStatement(VELQUOR_OBJECT *obj)
{
    if (!ReadFirstWord(obj, "writestorage"))
        return 0;
    StorageTarget t{};
    if (!ReadStorageWords(obj, &t, kWriteStorageKeyLimit) || RefusedOnServer(obj))
        return 0;
    // The bytes wait in the upload area, which holds no more than this.
    if (t.length > kUploadAreaSize) {
        ReportFormatted(obj, kTitleSql, kMsgError, "WRITESTORAGE writes at most %ld bytes in one statement.",
                        static_cast<long>(kUploadAreaSize));
        return 0;
    }
    TABLEOBJECT *table = OpenStorageTable(obj, t.table, t.field, true, kWriteRightsCode);
    if (table == nullptr)
        return 0;
    int32_t written = WriteStorageValue(table, t.field, t.key, t.offset, t.length, obj->storage_small_buffer,
                                        static_cast<int>(t.mode & ~kStorageCloseTable));
    CloseDf(table);
    // The store hands back a write that did not reach its end as 0, so a
    // count in range means every byte is in the file.
    return written >= 1 && written <= t.length ? 1 : 0;
}

int ReadStorageData(VELQUOR_OBJECT *obj)
{
    if (!ReadFirstWord(obj, "readstorage"))
        return 0;
    StorageTarget t{};
    if (!ReadStorageWords(obj, &t, kStorageNameLimit))
        return 0;
    // The bytes are read behind the ';' in the statement buffer, never past
    // its end: a longer request is cut to the room there.
    int32_t column = GetTokenColumn(obj);
    int64_t room = static_cast<int64_t>(sizeof obj->StatementText) - column - 1;
    if (column <= 0 || room < 1) {
        Fail(obj, "READSTORAGE: no room for the value.");
        return 0;
    }
    char *area = obj->StatementText + column;
    int64_t length = t.length < room ? t.length : room;

    TABLEOBJECT *table = OpenStorageTable(obj, t.table, t.field, false, kReadRightsCode);
    if (table == nullptr)
        return 0;
    int32_t got = ReadStorageValue(table, t.field, t.key, t.offset, length, area, 0);
    CloseDf(table);
    if (got < 1 || got > length)
        return 0;
    area[got] = '\0';

    ClearSqlError(obj);
    QUERYRESULT *query = BeginListingQuery(obj);
    if (query == nullptr) {
        Fail(obj, "ReadStorageData: Record List Create Error.");
        return 0;
    }
    const char *texts[1] = {area};
    if (!ExecArrayColumn(obj, &obj->CurrentQuery, 1, t.field, got, texts))
        return 0;
    obj->ResultQuery = obj->CurrentQuery;
    return 1;
}

int UploadStatement(VELQUOR_OBJECT *obj)
{
    if (!ReadFirstWord(obj, "upload"))
        return 0;
    GetPlainToken(obj);
    if (IsPlainWord(obj, "file"))
        return UploadFileStatement(obj);
    if (IsPlainWord(obj, "proc"))
        return UploadProcedure(obj);
    if (IsPlainWord(obj, "binary"))
        return UploadBinary(obj);
    Fail(obj, "Missing keyword 'BINARY/FILE/PROC'.");
    return 0;
}

int DownloadStatement(VELQUOR_OBJECT *obj)
{
    if (!ReadFirstWord(obj, "download"))
        return 0;
    GetPlainToken(obj);
    if (!IsPlainWord(obj, "binary") && !IsPlainWord(obj, "file")) {
        Fail(obj, "Missing keyword 'BINARY/FILE'.");
        return 0;
    }
    if (!ExpectWord(obj, "from", "Missing keyword 'FROM'."))
        return 0;
    GetSqlToken(obj);
    if (obj->locals.Token != TABLE) {
        Fail(obj, "Missing keyword 'TABLE'.");
        return 0;
    }
    StorageTarget t{};
    char path[kNameSize * 4];
    if (!ReadTransferWords(obj, &t, path, sizeof path,
                           {"after FIELDNAME '=' expected", "after VALUE '=' expected", "after FILENAME '=' expected"}))
        return 0;

    if (RefusedOnServer(obj))
        return 0;
    char dir[kPathBufferSize];
    if (!TransferDirectory(obj, "DOWNLOAD", path, dir, sizeof dir))
        return 0;
    TABLEOBJECT *table = OpenStorageTable(obj, t.table, t.field, true, kReadRightsCode);
    if (table == nullptr)
        return 0;
    // The value is read whole before the local file is touched: a key
    // without a value leaves no file behind.
    int32_t size = ReadStorageValue(table, t.field, t.key, 0, kTransferLimit, obj->storage_small_buffer, 0);
    CloseDf(table);
    if (size < 1)
        return 0;
    int64_t written = WriteContainedFile(dir, path, obj->storage_small_buffer, static_cast<size_t>(size));
    if (written < 0) {
        FailNamed(obj, "cannot create file '%s'", path);
        return 0;
    }
    if (written != size) {
        ReportFormatted(obj, kTitleSql, kMsgError, "short write to '%.1024s' - %d of %d bytes", path,
                        static_cast<int>(written), static_cast<int>(size));
        return 0;
    }
    std::snprintf(obj->message, sizeof obj->message, "%d bytes written to '%.1024s'", static_cast<int>(size), path);
    DisplayMessage(obj->slot, obj->message);
    CopyText(obj->status_text, sizeof obj->status_text, obj->message);
    return 1;
}
