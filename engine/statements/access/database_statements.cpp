#include "statements/access/database_statements.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/database_dirs.h"
#include "catalog/system_tables.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/dir_tree.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/database_list.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/statement_words.h"
#include "store/open_table.h"
#include "store/record_list.h"

namespace {

constexpr const char *kNoTitle = "";

// Sizes of the kept operands: the name of CREATE and INCLUDE keeps 64
// characters, every other name 32; addresses 32 (the width of the table
// fields) or 64; option words and values 63.
constexpr size_t kLongName = 65;
constexpr size_t kShortName = 33;
// The longest database name that is registered: every statement that reads a
// database name keeps at least this many characters of it.
constexpr size_t kMaxDatabaseName = kShortName - 1;
constexpr size_t kAddressSize = 33;
constexpr size_t kWideAddressSize = 65;
constexpr size_t kOptionSize = 64;

constexpr int64_t kMegabyte = 1048576;

struct DatabaseOptions {
    char storage_type = 'N';
    char container_size[32] = "0";
    char auto_extend = 'F';
};

bool IsDroppedLetter(char letter)
{
    return letter == 'y' || letter == 'Y';
}

// The second word, compared as text; `message` when it is another.
bool ReadSecondWord(VELQUOR_OBJECT *obj, const char *word, const char *message)
{
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, word) != 0) {
        ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
        return false;
    }
    return true;
}

// The name of DROP, RECOVER and DELETE DATABASE (size kLongName) and of the
// host statements (kShortName): whatever the next token is, then the closing
// ';'. A database name is not cut to 32 characters: the cut name would be
// another database's.
bool ReadNameAndEnd(VELQUOR_OBJECT *obj, char *name, size_t size)
{
    GetSqlToken(obj);
    CopyText(name, size, obj->locals.TokenText);
    GetSqlToken(obj);
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}

// Takes the current token as the name of a database to register (CREATE,
// INCLUDE, ADD DATABASE) when every database statement can reach it: a
// directory name of the database home without blanks at either end (the
// list would keep it trimmed, the directory not), of at most 32 characters,
// the shortest name a database statement reads. Refused with a report.
bool TakeNewDatabaseName(VELQUOR_OBJECT *obj, char *name, size_t size)
{
    const char *text = obj->locals.TokenText;
    size_t length = std::strlen(text);
    if (length > kMaxDatabaseName || length >= size) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database name is longer than %d characters.",
                        static_cast<int>(kMaxDatabaseName));
        return false;
    }
    if (length == 0 || text[0] == ' ' || text[length - 1] == ' ' || !IsSafeTableName(text)) {
        ReportMessage(obj, nullptr, "Database name expected.", kTitleSql, kMsgError);
        return false;
    }
    CopyText(name, size, text);
    return true;
}

// The name of CREATE and INCLUDE DATABASE, which becomes a directory of the
// database home.
bool ReadDatabaseName(VELQUOR_OBJECT *obj, char *name)
{
    TOKENCODE code = GetSqlToken(obj);
    if (code != IDENTIFIER && code != STRING) {
        ReportMessage(obj, nullptr, "Database name expected.", kTitleSql, kMsgError);
        return false;
    }
    return TakeNewDatabaseName(obj, name, kLongName);
}

// [ ( 'ip' , 'port' ) ] after the name; leaves the token after it current.
bool ReadServerAddress(VELQUOR_OBJECT *obj, char *ip, char *port, size_t size)
{
    ip[0] = '\0';
    port[0] = '\0';
    if (GetSqlToken(obj) != LPAREN)
        return true;
    const char *not_a_string = "Server Ip address string for this database was expected.";
    if (GetSqlToken(obj) != STRING) {
        ReportMessage(obj, nullptr, not_a_string, kTitleSql, kMsgError);
        return false;
    }
    CopyText(ip, size, obj->locals.TokenText);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "Missing ','", kTitleSql, kMsgError);
        return false;
    }
    if (GetSqlToken(obj) != STRING) {
        ReportMessage(obj, nullptr, not_a_string, kTitleSql, kMsgError);
        return false;
    }
    CopyText(port, size, obj->locals.TokenText);
    if (GetSqlToken(obj) != RPAREN) {
        ReportMessage(obj, nullptr, "Missing ')'.", kTitleSql, kMsgError);
        return false;
    }
    GetSqlToken(obj);
    return true;
}

bool IsTrueWord(const char *value, const char *other_true_word)
{
    return QRV_StrICmp(value, "true") == 0 || QRV_StrICmp(value, other_true_word) == 0 || value[0] == '1';
}

// The container size of "dbsize = n": n megabytes from the leading digits of
// the value, as decimal text.
bool ContainerSize(VELQUOR_OBJECT *obj, const char *value, char *out, size_t size)
{
    int64_t megabytes = 0;
    for (const char *p = value; *p >= '0' && *p <= '9'; ++p) {
        // A size beyond the 64-bit range would silently become another one.
        if (megabytes > (INT64_MAX / kMegabyte - (*p - '0')) / 10) {
            ReportFormatted(obj, kTitleSql, kMsgError, "CREATE DATABASE option 'dbsize' value '%s' is too large.",
                            value);
            return false;
        }
        megabytes = megabytes * 10 + (*p - '0');
    }
    std::snprintf(out, size, "%lld", static_cast<long long>(megabytes * kMegabyte));
    return true;
}

// option = value [ , ] ... up to the closing ';', starting at the current
// token.
bool ReadCreateOptions(VELQUOR_OBJECT *obj, DatabaseOptions *options)
{
    while (obj->locals.Token == IDENTIFIER) {
        char option[kOptionSize];
        CopyText(option, sizeof option, obj->locals.TokenText);
        if (GetSqlToken(obj) != ASSIGN) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Expected '=' after CREATE DATABASE option '%s'.", option);
            return false;
        }
        // A digit may begin the value: "1x" and "12abc" are one word each.
        GetLoginToken(obj);
        char value[kOptionSize];
        CopyText(value, sizeof value, obj->locals.TokenText);
        if (QRV_StrICmp(option, "container") == 0) {
            options->storage_type = IsTrueWord(value, "yes") ? 'C' : 'N';
        } else if (QRV_StrICmp(option, "dbsize") == 0) {
            if (!ContainerSize(obj, value, options->container_size, sizeof options->container_size))
                return false;
        } else if (QRV_StrICmp(option, "autoextend") == 0) {
            options->auto_extend = IsTrueWord(value, "on") ? 'T' : 'F';
        } else {
            ReportFormatted(obj, kTitleSql, kMsgError,
                            "Unknown CREATE DATABASE option '%s'. Expected container/dbsize/autoextend.", option);
            return false;
        }
        if (GetSqlToken(obj) == COMMA)
            GetSqlToken(obj);
    }
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}

bool RequireSuperUser(VELQUOR_OBJECT *obj, const char *message)
{
    if (IsSuperUser(obj))
        return true;
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    return false;
}

// A directory of the name that a CREATE DATABASE cut short left behind: no
// marker file (a creation writes it last, once its system tables are made)
// and no table of a user. Such a directory is no database anybody used, and
// left in place it refused the name for good ("Can't create directory").
bool IsUnfinishedDatabaseDir(const char *path)
{
    char marker[kNameSize];
    char tables[kNameSize];
    std::vector<std::string> entries;
    if (!QRV_IsDirectory(path) || !JoinPath(marker, sizeof marker, path, "temp/quorvane.tmp") ||
        !JoinPath(tables, sizeof tables, path, "table") || QRV_FileExists(marker))
        return false;
    return !QRV_IsDirectory(tables) || (QRV_ListDirectory(tables, entries) == 0 && entries.empty());
}

// CREATE DATABASE from step 6 on: the directory, its system tables and the
// two rows. The session keeps its own database name whatever happens.
int MakeDatabase(VELQUOR_OBJECT *obj, const char *name, const char *ip, const char *port,
                 const DatabaseOptions &options)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return 0;
    if (QRV_ChangeDir(obj, home) != 0) {
        ReportFormatted(obj, kNoTitle, kMsgInfo, "Can't change directory to : '%s'", home);
        return 0;
    }
    char path[kNameSize];
    if (!JoinPath(path, sizeof path, home, name)) {
        ReportFormatted(obj, kNoTitle, kMsgInfo, "Can't create directory: '%s'", name);
        return 0;
    }
    // The name has neither a dblist nor a host row here: what a creation cut
    // short left under it is made anew.
    if (IsUnfinishedDatabaseDir(path))
        RemoveDatabaseTree(obj, name);
    if (QRV_MakeDir(path) != 0) {
        ReportFormatted(obj, kNoTitle, kMsgInfo, "Can't create directory: '%s'", name);
        return 0;
    }
    char kept[kNameSize];
    CopyText(kept, sizeof kept, obj->database_name);
    CopyText(obj->database_name, sizeof obj->database_name, name);
    if (QRV_ChangeDir(obj, path) != 0) {
        RemoveDatabaseTree(obj, name);
        CopyText(obj->database_name, sizeof obj->database_name, kept);
        ReportFormatted(obj, kNoTitle, kMsgInfo, "Can't change directory to : '%s'", path);
        return 0;
    }
    // The marker file is what INCLUDE DATABASE recognises a database by, so
    // that a database created here can be registered again after DELETE.
    if (!VerifySystemTables(obj) || !EnsureMarkerFile(obj)) {
        QRV_ChangeDir(obj, home);
        RemoveDatabaseTree(obj, name);
        CopyText(obj->database_name, sizeof obj->database_name, kept);
        ReportMessage(obj, nullptr, "Can't create systems tables in new database.", kNoTitle, kMsgInfo);
        return 0;
    }
    WriteDatabaseListRow(obj, name, ip, port, options.storage_type, options.container_size, options.auto_extend);
    AddDatabaseHost(obj, name, "", "", "");
    CopyText(obj->database_name, sizeof obj->database_name, kept);
    ReportFormatted(obj, kNoTitle, kMsgInfo, "New database '%s' has been created successfully.", name);
    return 1;
}

// The dblist row of ADD DATABASE, with its two messages.
int WriteAddedDatabase(VELQUOR_OBJECT *obj, const char *name, const char *ip, const char *port)
{
    if (WriteDatabaseListRow(obj, name, ip, port, 'N', "0", 'F') == 0) {
        ReportFormatted(obj, kNoTitle, kMsgInfo, "Database '%s' addition failed.", name);
        return 0;
    }
    ReportFormatted(obj, kNoTitle, kMsgInfo, "Database '%s' has been added.", name);
    return 1;
}

// DROP, RECOVER or DELETE DATABASE name ;  up to the superuser test.
bool ReadDatabaseNameStatement(VELQUOR_OBJECT *obj, TOKENCODE first, const char *keyword_message,
                               const char *permission_message, char *name)
{
    return StartStatement(obj, first) && ReadSecondWord(obj, "database", keyword_message) &&
           ReadNameAndEnd(obj, name, kLongName) && RequireSuperUser(obj, permission_message);
}

// DROP or RECOVER DATABASE name ;  the database's row in the database list,
// or 0 after a report when the statement is refused or the database has no
// row.
int64_t ReadListedDatabase(VELQUOR_OBJECT *obj, TOKENCODE first, const char *permission_message, char *name)
{
    if (!ReadDatabaseNameStatement(obj, first, "Keyword 'DATABASE'   expected", permission_message, name))
        return 0;
    const int64_t row = FindDatabaseEntry(obj, name, nullptr, nullptr, nullptr, nullptr);
    if (row == 0)
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s'  has no entry in the database.", name);
    return row;
}

// DELETE or RECOVER HOST name ;  up to the superuser test.
bool ReadHostNameStatement(VELQUOR_OBJECT *obj, TOKENCODE first, const char *permission_message, char *name)
{
    return StartStatement(obj, first) && ReadSecondWord(obj, "host", "Keyword 'host'   expected") &&
           ReadNameAndEnd(obj, name, kShortName) && RequireSuperUser(obj, permission_message);
}

} // namespace

int CreateDatabaseStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    if (!StartStatement(obj, CREATE))
        return 0;
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "database") != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    char name[kLongName];
    char ip[kAddressSize];
    char port[kAddressSize];
    DatabaseOptions options;
    if (!ReadDatabaseName(obj, name) || !ReadServerAddress(obj, ip, port, kAddressSize) ||
        !ReadCreateOptions(obj, &options))
        return 0;

    char host[kNameSize] = "";
    if (FindDatabaseHost(obj, name, host, nullptr, nullptr, nullptr) > 0 &&
        (QRV_StrICmp(host, obj->slot->server_name) == 0 || IsBlankString(host))) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' already has an entry in the host table.", name);
        return 0;
    }
    if (FindDatabaseEntry(obj, name, nullptr, nullptr, nullptr, nullptr) > 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' already has an entry in the database list.", name);
        return 0;
    }
    if (!RequireSuperUser(obj, "Create database permision denied. Must be a super user."))
        return 0;
    return MakeDatabase(obj, name, ip, port, options);
}

int IncludeDatabaseStatement(VELQUOR_OBJECT *obj)
{
    char name[kLongName];
    char ip[kAddressSize];
    char port[kAddressSize];
    if (!ReadDatabaseName(obj, name) || !ReadServerAddress(obj, ip, port, kAddressSize) ||
        !ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (!RequireSuperUser(obj, "Include database permision denied. Must be a super user."))
        return 0;
    if (!DatabaseExists(obj, name)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' is corrupted or not a valid database", name);
        return 0;
    }
    if (FindDatabaseEntry(obj, name, nullptr, nullptr, nullptr, nullptr) == 0 &&
        WriteDatabaseListRow(obj, name, ip, port, 'N', "0", 'F') == 0) {
        ReportMessage(obj, nullptr, "Insert database failed", kTitleSql, kMsgError);
        return 0;
    }
    if (FindDatabaseHost(obj, name, nullptr, nullptr, nullptr, nullptr) == 0 &&
        AddDatabaseHost(obj, name, "", "", "") == 0) {
        ReportMessage(obj, nullptr, "Insert database name to host table failed", kTitleSql, kMsgError);
        return 0;
    }
    ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' has been included in system files", name);
    return 1;
}

int AddDatabaseStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, ADD) || !ReadSecondWord(obj, "database", "Keyword 'DATABASE'   expected"))
        return 0;
    GetSqlToken(obj);
    char name[kShortName];
    if (!TakeNewDatabaseName(obj, name, sizeof name))
        return 0;
    char ip[kWideAddressSize];
    char port[kWideAddressSize];
    if (!ReadServerAddress(obj, ip, port, kWideAddressSize) || !ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (!RequireSuperUser(obj, "Add database permision denied. Must be a superuser."))
        return 0;
    if (FindDatabaseEntry(obj, name, nullptr, nullptr, nullptr, nullptr) > 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' already has an entry in the database.", name);
        return 0;
    }
    UserSlot *inst = obj->slot;
    if (!IsBlankString(ip) && inst->server_mode && QRV_StrICmp(ip, inst->server_address_text) != 0)
        return WriteAddedDatabase(obj, name, ip, port);  // it lives on another server
    if (CheckDatabaseDir(obj, name) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s' does not exist.", name);
        return 0;
    }
    return WriteAddedDatabase(obj, name, ip, port);
}

int DropDatabaseStatement(VELQUOR_OBJECT *obj)
{
    char name[kLongName];
    const int64_t row = ReadListedDatabase(obj, DROP, "Drop database permision denied. Must be a superuser.", name);
    if (row == 0)
        return 0;
    DropDatabaseListRow(obj, row);
    MarkDatabaseHostDropped(obj, name);
    ReportFormatted(obj, kTitleSql, kMsgError,
                    "Database '%s' has been dropped. For recovery reason new database '%s' cannot be created without "
                    "deleting it manually",
                    name, name);
    return 1;
}

int RecoverDatabaseStatement(VELQUOR_OBJECT *obj)
{
    char name[kLongName];
    const int64_t row = ReadListedDatabase(obj, RECOVER, "Recover database permision denied. Must be a superuser.", name);
    if (row == 0)
        return 0;
    RecoverDatabaseListRow(obj, row);
    RecoverDatabaseHost(obj, name);
    ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s'  has been recovered.", name);
    return 1;
}

int DeleteDatabaseStatement(VELQUOR_OBJECT *obj)
{
    char name[kLongName];
    if (!ReadDatabaseNameStatement(obj, DELETE, "Keyword 'database'   expected",
                                   "Delete database permision denied. Must be a superuser.", name))
        return 0;
    char dropped = '\0';
    int64_t row = FindDatabaseEntry(obj, name, nullptr, nullptr, &dropped, nullptr);
    if (row == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s'  has no entry in the system table.", name);
        return 0;
    }
    if (!IsDroppedLetter(dropped)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database '%s'  has not been dropped yet.", name);
        return 0;
    }
    DeleteDatabaseListRow(obj, row);
    if (DeleteDatabaseHost(obj, name) == 0)
        return 0;
    ReportFormatted(obj, kTitleSql, kMsgError,
                    "Database '%s'  has been deleted from system tables only. You must backup the database and "
                    "remove it manually.",
                    name);
    return 1;
}

int AddHostStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, ADD) || !ReadSecondWord(obj, "host", "Keyword 'host'   expected"))
        return 0;
    GetSqlToken(obj);
    char name[kShortName];
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "Missing ','", kTitleSql, kMsgError);
        return 0;
    }
    if (GetSqlToken(obj) != STRING) {
        ReportMessage(obj, nullptr, "Ip address for this host was expected.", kTitleSql, kMsgError);
        return 0;
    }
    char ip[kWideAddressSize];
    CopyText(ip, sizeof ip, obj->locals.TokenText);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "Missing ','", kTitleSql, kMsgError);
        return 0;
    }
    if (GetSqlToken(obj) != NUMBER) {
        ReportMessage(obj, nullptr, "Port number for this host was expected.", kTitleSql, kMsgError);
        return 0;
    }
    char port[kWideAddressSize];
    CopyText(port, sizeof port, obj->locals.TokenText);
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (!RequireSuperUser(obj, "Add host permision denied. Must be a superuser."))
        return 0;
    if (FindHostEntry(obj, name, nullptr, nullptr, nullptr) > 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "hostname '%s' already has an entry in the host table.", name);
        return 0;
    }
    if (AddHostRow(obj, name, ip, port) == 0) {
        ReportFormatted(obj, kNoTitle, kMsgInfo, "Host '%s' addition failed.", name);
        return 0;
    }
    ReportFormatted(obj, kNoTitle, kMsgInfo, "Host '%s' has been added.", name);
    return 1;
}

int DeleteHostStatement(VELQUOR_OBJECT *obj)
{
    char name[kShortName];
    if (!ReadHostNameStatement(obj, DELETE, "Delete host permision denied. Must be a superuser.", name))
        return 0;
    char dropped = '\0';
    int64_t row = FindHostEntry(obj, name, nullptr, nullptr, &dropped);
    if (row == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s'  has no entry in the host table.", name);
        return 0;
    }
    if (!IsDroppedLetter(dropped)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s'  has not been dropped yet.", name);
        return 0;
    }
    if (DeleteHostRow(obj, row) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s'  could not be deleted.", name);
        return 0;
    }
    ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s'  has been deleted.", name);
    return 1;
}

int RecoverHostStatement(VELQUOR_OBJECT *obj)
{
    char name[kShortName];
    if (!ReadHostNameStatement(obj, RECOVER, "Recover host permision denied. Must be a superuser.", name))
        return 0;
    int64_t row = FindHostEntry(obj, name, nullptr, nullptr, nullptr);
    if (row == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s'  has no entry in the database.", name);
        return 0;
    }
    RecoverHostRow(obj, row);
    ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s'  has been recovered.", name);
    return 1;
}

int RemoveDatabaseTree(VELQUOR_OBJECT *obj, const char *name)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr || name == nullptr || !IsSafeTableName(name))
        return 0;
    char path[kNameSize];
    if (!JoinPath(path, sizeof path, home, name))
        return 0;
    return QRV_RemoveDirTree(path);
}
