#include "statements/access/background_commands.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dates.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/key_search.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/password_hash.h"
#include "security/row_access.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/storage_field.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr const char *kAutoTable = "autotbl";
constexpr const char *kInsertError = "Bacground command insertion error.";
// The statement holds the name and the interval in buffers of this size.
constexpr size_t kWordBufferSize = 64;
constexpr size_t kNameWidth = 32;       // the name column
constexpr size_t kIntervalWidth = 20;   // the execinterval column
constexpr size_t kCommandWidth = 64000; // the command column

bool NextWordIs(VELQUOR_OBJECT *obj, const char *word)
{
    GetPlainToken(obj);
    return QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// Re-reads the statement's first two words (ADD|DROP|DELETE|SET|LIST
// BACKGROUND), which the dispatcher or a parser chose it by.
void SkipLeadingWords(VELQUOR_OBJECT *obj)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    GetPlainToken(obj);
}

// Enters nothing: the database home must exist, and `autotbl` is opened there
// by its full path. NULL after the report.
TABLEOBJECT *OpenAutoTable(VELQUOR_OBJECT *obj)
{
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return nullptr;
    if (!QRV_IsDirectory(home)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't switch to: '%s' directory", home);
        return nullptr;
    }
    TABLEOBJECT *table = OpenHomeTable(obj, kAutoTable);
    if (table == nullptr)
        ReportMessage(obj, nullptr, "Table 'autotbl' : open error.", kTitleSql, kMsgError);
    return table;
}

bool IsStoredPasswordForm(const char *text)
{
    return IsStoredPasswordValue(text);
}

// The field's value with the blanks on both sides dropped.
std::string TrimmedField(recordinfo *row, const char *field)
{
    char *value = GetRecordField(row, field);
    if (value == nullptr)
        return std::string();
    std::string text(value);
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

FIELDINFO *FindField(TABLEOBJECT *table, const char *field)
{
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        if (QRV_StrICmp(f->name, field) == 0)
            return f;
    return nullptr;
}

// The field's next counter value. The counter is advanced in the field's
// descriptor, which the table's close writes back: read without advancing it,
// every command would get the same number.
uint64_t DrawAutoIncrement(TABLEOBJECT *table, const char *field)
{
    FIELDINFO *f = FindField(table, field);
    if (f == nullptr)
        return 1;
    return ++f->lastincval;
}

// The value the password column keeps: the session's stored form. A session
// that holds a password as typed (the built-in owner identity) has it hashed
// first: no password is ever written as typed. out holds kPasswordSize bytes;
// false (out emptied) when no stored form could be made.
bool SessionStoredPassword(VELQUOR_OBJECT *obj, char *out)
{
    if (obj->password[0] == '\0' || IsStoredPasswordForm(obj->password)) {
        CopyText(out, kPasswordSize, obj->password);
        return true;
    }
    char stored[kSaltedRecordSize];
    bool made = MakeStoredPassword(obj->password, stored) != 0;
    CopyText(out, kPasswordSize, made ? stored : "");
    WipeSecret(stored, sizeof stored);
    return made;
}

// A stored value cut to the column would match no verification file, so the
// row would run under an identity that can never be admitted: the value must
// fit whole. Tables made before the column was widened hold 32 characters,
// less than the salted form.
bool PasswordFitsColumn(TABLEOBJECT *table, const char *password)
{
    FIELDINFO *f = FindField(table, "password");
    return f != nullptr && f->width >= 0 && std::strlen(password) <= static_cast<size_t>(f->width);
}

// The row of a new command, in the table's current record list; false when a
// field cannot be set.
bool SetCommandFields(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *name, const char *interval,
                      const char *command, const char *password)
{
    UserSlot *inst = obj->slot;
    char auto_id[24];
    std::snprintf(auto_id, sizeof auto_id, "%llu",
                  static_cast<unsigned long long>(DrawAutoIncrement(table, "auto_id")));
    char privilege[2] = {obj->privilege, '\0'};
    char user_number[24];
    std::snprintf(user_number, sizeof user_number, "%d", static_cast<int>(obj->user_number));
    char debug_mode[8];
    std::snprintf(debug_mode, sizeof debug_mode, "%d", static_cast<int>(inst->DebugMode));
    char cursor_mode[8];
    std::snprintf(cursor_mode, sizeof cursor_mode, "%d", static_cast<int>(inst->CursorMode));

    const char *values[][2] = {
        {"name", name},
        {"execinterval", interval},
        {"command", command},
        {"auto_id", auto_id},
        {"username", obj->user_name},
        {"password", password},
        {"databasename", obj->database_name},
        {"userpwr", privilege},
        {"QvgUserNo", user_number},
        {"QvgMgrName", obj->login_group},
        {"QvgGroupName", obj->group_name},
        {"QvgUserDbName", obj->user_database},
        {"DebugMode", debug_mode},
        {"CursorMode", cursor_mode},
        {"startdate", ""},
        {"expiredate", ""},
        {"starttime", ""},
        {"expiretime", ""},
        {"execintervalunit", "minute"},
        {"enabled", "y"},
        {"locked", "n"},
        {"lockedby", ""},
        {"transmitoutputflag", "n"},
        {"transmitip", ""},
        {"transmitport", ""},
    };
    for (auto &v : values) {
        if (SetRecordField(table->records, v[0], v[1]) != kSetFieldDone)
            return false;
    }
    return true;
}

int NotInPool(VELQUOR_OBJECT *obj, const char *name)
{
    ReportFormatted(obj, kTitleSql, kMsgError, "Background command '%s' not found in the background command pool.",
                    name);
    return 0;
}

// The live row of the named command that the session may remove: its own
// (the row's username is the session's user) or, for the superuser, anyone's.
// 0 when there is none; the row is then the table's current record.
int64_t FindRemovableCommand(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *name)
{
    const bool superuser = obj->privilege == 'S' || obj->privilege == 's';
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row) || QRV_StrICmp(TrimmedField(row, "name").c_str(), name) != 0)
            continue;
        if (superuser || QRV_StrICmp(TrimmedField(row, "username").c_str(), obj->user_name) == 0)
            return n;
    }
    return 0;
}

// DROP|DELETE BACKGROUND COMMAND name ;  removes the command's row and packs
// autotbl, so that what ADD wrote takes no room once it is gone. A command
// of another user reads as not found, as one that does not exist.
int RemoveBackgroundCommand(VELQUOR_OBJECT *obj)
{
    if (!RequireLoggedIn(obj))
        return 0;
    SkipLeadingWords(obj);
    if (!NextWordIs(obj, "command")) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unknown keyword '%s'!!", obj->locals.TokenText);
        return 0;
    }
    if (GetSqlToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Missing Background command name.", kTitleSql, kMsgError);
        return 0;
    }
    char name[kWordBufferSize];
    CopyText(name, sizeof name, obj->locals.TokenText);
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    TABLEOBJECT *table = OpenAutoTable(obj);
    if (table == nullptr)
        return 0;
    if (FindRemovableCommand(obj, table, name) == 0) {
        CloseDf(table);
        return NotInPool(obj, name);
    }
    bool removed = DeleteCurrentRecord(table) != 0 && PackTable(table) != 0;
    bool closed = CloseDf(table);
    if (!removed || !closed) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Background command '%s' could not be removed.", name);
        return 0;
    }
    ReportFormatted(obj, kTitleSql, kMsgInfo, "Background command '%s' has been removed.", name);
    return 1;
}

// The row's identity and modes become the session's and the instance's;
// texts lose their padding blanks, which ADD never stores.
void LoadRowIdentity(VELQUOR_OBJECT *obj, recordinfo *row)
{
    UserSlot *inst = obj->slot;
    CopyText(obj->user_name, sizeof obj->user_name, TrimmedField(row, "username").c_str());
    std::string password = TrimmedField(row, "password");
    CopyText(obj->password, sizeof obj->password, password.c_str());
    WipeSecret(password.data(), password.size());
    std::string letter = TrimmedField(row, "userpwr");
    obj->privilege = letter.empty() ? '\0' : letter[0];
    obj->user_number = static_cast<int32_t>(std::atoi(TrimmedField(row, "QvgUserNo").c_str()));
    CopyText(obj->login_group, sizeof obj->login_group, TrimmedField(row, "QvgMgrName").c_str());
    CopyText(obj->group_name, sizeof obj->group_name, TrimmedField(row, "QvgGroupName").c_str());
    CopyText(obj->user_database, sizeof obj->user_database, TrimmedField(row, "QvgUserDbName").c_str());
    inst->DebugMode = static_cast<uint8_t>(std::atoi(TrimmedField(row, "DebugMode").c_str()));
    inst->CursorMode = static_cast<uint8_t>(std::atoi(TrimmedField(row, "CursorMode").c_str()));
}

// Makes the row's database the session's and enters its directory.
bool ConnectRowDatabase(VELQUOR_OBJECT *obj, const std::string &database)
{
    if (database.empty() || !IsSafeTableName(database.c_str()))
        return false;
    if (!ConnectLocalDatabase(obj, database.c_str()))
        return false;
    // A session already on that database is connected without a change of
    // directory: enter it, so that every command starts in its database.
    return GoToDatabaseDir(obj);
}

} // namespace

int AddBackgroundCommandStatement(VELQUOR_OBJECT *obj)
{
    // A row runs later under the identity it carries: without a login it
    // would carry none, and anybody could fill the table.
    if (!RequireLoggedIn(obj))
        return 0;
    SkipLeadingWords(obj);
    if (!NextWordIs(obj, "command")) {
        ReportMessage(obj, nullptr, "Missing keyword 'command'", kTitleSql, kMsgError);
        return 0;
    }
    GetSqlToken(obj);
    if (std::strlen(obj->locals.TokenText) >= kWordBufferSize) {
        ReportMessage(obj, nullptr, "Background command name too long.", kTitleSql, kMsgError);
        return 0;
    }
    // The name column holds 32 characters: the name is kept, and compared,
    // as it will be stored.
    char name[kNameWidth + 1];
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "',' expected!!", kTitleSql, kMsgError);
        return 0;
    }
    if (GetSqlToken(obj) != NUMBER) {
        ReportMessage(obj, nullptr, "Time interval expected", kTitleSql, kMsgError);
        return 0;
    }
    if (std::strlen(obj->locals.TokenText) > kIntervalWidth) {
        ReportMessage(obj, nullptr, "Time interval too long.", kTitleSql, kMsgError);
        return 0;
    }
    char interval[kWordBufferSize];
    CopyText(interval, sizeof interval, obj->locals.TokenText);
    if (GetSqlToken(obj) != COMMA) {
        ReportMessage(obj, nullptr, "',' expected!!", kTitleSql, kMsgError);
        return 0;
    }
    if (GetSqlToken(obj) != STRING) {
        ReportMessage(obj, nullptr, "Background command string expected", kTitleSql, kMsgError);
        return 0;
    }
    // A command cut to the column would be another statement: refuse it.
    if (std::strlen(obj->locals.TokenText) > kCommandWidth) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Background command string too long (at most %d characters).",
                        static_cast<int>(kCommandWidth));
        return 0;
    }
    std::string command(obj->locals.TokenText);
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;

    TABLEOBJECT *table = OpenAutoTable(obj);
    if (table == nullptr)
        return 0;
    if (ResetAndSearchField(table, "name", name) != 0) {
        CloseDf(table);
        ReportFormatted(obj, kTitleSql, kMsgError,
                        "Bacground command '%s' already exist!! Try another command name.", name);
        return 0;
    }
    char password[kPasswordSize];
    if (!SessionStoredPassword(obj, password)) {
        CloseDf(table);
        ReportMessage(obj, nullptr, "Password could not be stored.", kTitleSql, kMsgError);
        return 0;
    }
    if (!PasswordFitsColumn(table, password)) {
        WipeSecret(password, sizeof password);
        CloseDf(table);
        ReportMessage(obj, nullptr,
                      "Table 'autotbl' : its password column is too narrow for a stored password; the "
                      "background command is not added.",
                      kTitleSql, kMsgError);
        return 0;
    }
    bool set = SetCommandFields(obj, table, name, interval, command.c_str(), password);
    WipeSecret(password, sizeof password);
    if (!set) {
        CloseDf(table);
        ReportMessage(obj, nullptr, kInsertError, kTitleSql, kMsgError);
        return 0;
    }
    bool added = AddCurrentRecord(table) != 0;
    bool closed = CloseDf(table);
    if (!added || !closed) {
        ReportMessage(obj, nullptr, kInsertError, kTitleSql, kMsgError);
        return 0;
    }
    ReportMessage(obj, nullptr, "Add bacground command is successful.", kTitleSql, kMsgInfo);
    return 1;
}

int DropBackgroundCommandStatement(VELQUOR_OBJECT *obj)
{
    return RemoveBackgroundCommand(obj);
}

int DeleteBackgroundCommandStatement(VELQUOR_OBJECT *obj)
{
    return RemoveBackgroundCommand(obj);
}

int SetBackgroundCommandAttributes(VELQUOR_OBJECT *obj)
{
    SkipLeadingWords(obj);
    if (!NextWordIs(obj, "command")) {
        ReportMessage(obj, nullptr, "Missing keyword 'command'.", kTitleSql, kMsgError);
        return 0;
    }
    if (!NextWordIs(obj, "attributes")) {
        ReportMessage(obj, nullptr, "Missing keyword 'attributes'!!", kTitleSql, kMsgError);
        return 0;
    }
    GetSqlToken(obj);
    char name[kWordBufferSize];
    CopyText(name, sizeof name, obj->locals.TokenText);
    return NotInPool(obj, name);
}

int RunBackgroundCommands(VELQUOR_OBJECT *obj, BackgroundCommandCallback callback)
{
    if (obj == nullptr || callback == nullptr)
        return 0;
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return 0;
    if (QRV_ChangeDir(obj, home) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't switch to: '%s' directory", home);
        return 0;
    }
    TABLEOBJECT *table = OpenHomeTable(obj, kAutoTable);
    if (table == nullptr) {
        ReportMessage(obj, nullptr, "Table 'autotbl' : open error.", kTitleSql, kMsgError);
        return 0;
    }
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row))
            continue;
        std::string last_date = TrimmedField(row, "lastexecdate");
        std::string last_time = TrimmedField(row, "lastexectime");
        char today[16];
        char now[16];
        GetSystemDateTextUS(today);
        GetSystemTimeText(now);
        LoadRowIdentity(obj, row);
        std::string database = TrimmedField(row, "databasename");
        char *stored = GetRecordField(row, "command");
        std::string command = stored != nullptr ? stored : "";
        if (!IsBackgroundCommandDue(last_date.c_str(), last_time.c_str(), today, now))
            continue;
        if (!ConnectRowDatabase(obj, database))
            break;
        callback(command.c_str());
    }
    CloseDf(table);
    return 1;
}
