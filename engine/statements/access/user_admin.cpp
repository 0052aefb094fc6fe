/*
 * Keeps user accounts as rows of one access table: adds and drops users, creates the superuser,
 * edits contact details and counts accounts. A creating statement parses its words, turns the
 * typed password into a stored value and hands that to a function that checks the name, appends
 * the row and makes the user's files. Parsing state lives in obj->locals, where the next token
 * replaces the one before, so a name or password must be copied out before the next read. Password
 * buffers are wiped on refusals as well as on success, which is why many early returns have a wipe
 * in front of them.
 */
#include "statements/access/user_admin.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "catalog/catalog_rows.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/user_log.h"
#include "core/trim.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/group_table.h"
#include "security/password_hash.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/statement_words.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr const char *kAccessTable = "qvgaccss";
constexpr const char *kNoTitle = "";
// A privilege word is cut to this length before it is validated or shown, so "administrator" is
// judged as "administ". The buffer in AddUserStatement is one byte larger for the terminator.
constexpr size_t kPrivilegeWordLimit = 8;
// Compared with strlen, so it counts bytes. The refusal texts spell the number out, and both must
// change with it.
constexpr size_t kMinPasswordLength = 6;

// Only reports; the caller still has to wipe, close and return 0 itself.
void Refuse(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
}

void RefuseNoTitle(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kNoTitle, kMsgError);
}

// SET USER INFO is for the superuser and the database administrator.
bool MayWriteUserInfo(VELQUOR_OBJECT *obj)
{
    // The login is tested first, so the privilege letter is only consulted for a session that is
    // logged in.
    if (!RequireLoggedIn(obj))
        return false;
    if (!IsLetterIn(obj->privilege, "SA")) {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser or a database administrator");
        return false;
    }
    return true;
}

// Readies the access table for a new user's row: packed, its modes tightened,
// and the name not in use yet. False after "User '%s' already exists!!", or
// silently when the table does not open.
bool ReadyAccessTableFor(VELQUOR_OBJECT *obj, const char *name)
{
    // The table name carries no path, so the session goes to its database directory before the
    // open.
    if (!GoToDatabaseDir(obj))
        return false;
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr)
        return false;
    PackTable(table);
    // Closed again at once: the next two calls are given the session, not this handle, and the row
    // is appended later through a fresh open.
    CloseDf(table);
    TightenAccessTable(obj);

    if (UserNameInUse(obj, name)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "User '%s' already exists!!", name);
        return false;
    }
    return true;
}

// The access table opened for one more row; NULL after `corrupted` when it
// does not open, or after "Maximum user limit reached." when it is full.
TABLEOBJECT *OpenAccessTableForRow(VELQUOR_OBJECT *obj, const char *corrupted)
{
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr) {
        Refuse(obj, corrupted);
        return nullptr;
    }
    // The limit is on rows in the table, not on live users. With a capacity of 50, a table of 49
    // rows takes one more and a table of 50 is refused. Both callers run ReadyAccessTableFor
    // first, so the count is taken after the pack.
    if (table->RecordCount() >= g_tunables.user_capacity) {
        Refuse(obj, "Maximum user limit reached.");
        CloseDf(table);
        return nullptr;
    }
    // The open table now belongs to the caller, who must close it; AddAccessRow does so whether or
    // not the append works.
    return table;
}

// Appends the table's current record as a new row and closes the table;
// false after "Can't add to access table".
bool AddAccessRow(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    const bool added = AddCurrentRecord(table) != 0;
    if (!added)
        Refuse(obj, "Can't add to access table");
    CloseDf(table);
    return added;
}

} // namespace

bool IsLetterIn(char letter, const char *letters)
{
    // strchr also finds the terminator of the string it searches, so without the first test a
    // session with no privilege letter would match every set. Case counts: 's' is not in "SA".
    return letter != '\0' && std::strchr(letters, letter) != nullptr;
}

void CopyTokenText(VELQUOR_OBJECT *obj, int64_t limit, char *out, size_t size)
{
    // Without this, size - 1 below would wrap round to a huge length.
    if (size == 0)
        return;
    size_t n = std::strlen(obj->locals.TokenText);
    if (limit >= 0 && n > static_cast<size_t>(limit))
        n = static_cast<size_t>(limit);
    // The buffer bound comes last and overrides the limit. The token "alexander" with limit 5 and
    // size 4 goes from 9 to 5 to 3 characters, and out holds "ale" and its terminator.
    if (n >= size)
        n = size - 1;
    std::memcpy(out, obj->locals.TokenText, n);
    out[n] = '\0';
}

// When the system's random source gave no salt, nothing is stored rather
// than a value that another user's equal password would share.
bool MakeNewStoredPassword(VELQUOR_OBJECT *obj, const char *password, char *stored)
{
    if (MakeStoredPassword(password, stored))
        return true;
    Refuse(obj, "Password could not be stored.");
    return false;
}

bool StoreTypedPassword(VELQUOR_OBJECT *obj, char *password, size_t size, char *stored)
{
    const bool made = MakeNewStoredPassword(obj, password, stored);
    // The whole buffer is wiped, not just the string in it, and before the result is looked at.
    // The stored value is left for the caller to wipe.
    WipeSecret(password, size);
    return made;
}

// Call it after the text has been copied or measured, and before the next token is read.
void WipeTokenText(VELQUOR_OBJECT *obj)
{
    WipeSecret(obj->locals.TokenText, std::strlen(obj->locals.TokenText));
}

int ExpectEndAfterSecret(VELQUOR_OBJECT *obj)
{
    if (GetSqlToken(obj) == SEMICOLON)
        return 1;
    // The end of the input has no text to hide, so the ordinary end test can word the message.
    if (obj->locals.Token == ENDOFSTRING)
        return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr);
    // For a password typed as "abc defg;" the password read is "abc" and this token is "defg". It
    // is wiped and reported as the mask, with only its column given.
    WipeTokenText(obj);
    ReportFormatted(obj, kTitleStore, kMsgError, "Unexpected symbol: '%s' around column '%d'", kSecretMask,
                    GetTokenColumn(obj));
    return 0;
}

bool ReadNameAndPassword(VELQUOR_OBJECT *obj, TOKENCODE (*next)(VELQUOR_OBJECT *), const char *name_missing,
                         const char *password_missing, char *name)
{
    // The two words are read by the caller's reader, but the comma between them by GetSqlToken.
    // The refusals are fixed texts, so a mistyped password is not repeated in them.
    if (next(obj) != IDENTIFIER) {
        Refuse(obj, name_missing);
        return false;
    }
    CopyTokenText(obj, g_tunables.user_name_limit, name, kNameSize);
    if (GetSqlToken(obj) != COMMA) {
        Refuse(obj, "',' Expected");
        return false;
    }
    if (next(obj) != IDENTIFIER) {
        Refuse(obj, password_missing);
        return false;
    }
    // The password is still only in the token text here. The caller must copy it before reading
    // on, and wipe it.
    return true;
}

bool TakeLastPassword(VELQUOR_OBJECT *obj, char *password, size_t size)
{
    CopyTokenText(obj, g_tunables.password_limit, password, size);
    // The order is fixed: copy, wipe, then test the end, because the end test reads the next token
    // into the same place.
    WipeTokenText(obj);
    if (ExpectEndAfterSecret(obj))
        return true;
    WipeSecret(password, size);
    return false;
}

int AddUserStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, ADD))
        return 0;
    GetSqlToken(obj);
    if (!TokenIs(obj, "user")) {
        Refuse(obj, "Keyword 'USER' or 'GROUP'  expected");
        return 0;
    }
    char name[kNameSize];
    if (!ReadNameAndPassword(obj, GetLoginToken, "New user name expected", "Invalid Password", name))
        return 0;
    char password[kPasswordSize];
    // TakeLastPassword does not fit here, since a comma and the privilege word follow the
    // password; its copy and wipe are done by hand.
    CopyTokenText(obj, g_tunables.password_limit, password, sizeof password);
    WipeTokenText(obj);
    if (GetSqlToken(obj) != COMMA) {
        WipeSecret(password, sizeof password);
        Refuse(obj, "',' Expected");
        return 0;
    }
    // Holds the message of the two refusals that need nothing more than a wipe and a report, so
    // that both share one exit below. The other failures wipe and return on their own.
    const char *refusal = nullptr;
    char privilege[kPrivilegeWordLimit + 1] = "";
    if (GetSqlToken(obj) != IDENTIFIER) {
        refusal = "New user privilege expected";
    } else {
        CopyTokenText(obj, kPrivilegeWordLimit, privilege, sizeof privilege);
        if (!IsValidPrivilegeWord(privilege)) {
            WipeSecret(password, sizeof password);
            ReportFormatted(obj, kTitleSql, kMsgError, "Invalid  user privilege '%s'", privilege);
            return 0;
        }
        if (!ExpectEnd(obj)) {
            WipeSecret(password, sizeof password);
            return 0;
        }
        // Tested after the end of the statement, so a syntax error is reported ahead of a short
        // password. The cut copy is measured: "abcde" is refused and "abcdef" passes.
        if (std::strlen(password) < kMinPasswordLength)
            refusal = "Password must be at least 6 characters long.";
    }
    if (refusal != nullptr) {
        WipeSecret(password, sizeof password);
        Refuse(obj, refusal);
        return 0;
    }

    char stored[kSaltedRecordSize];
    if (!StoreTypedPassword(obj, password, sizeof password, stored))
        return 0;
    // AddNewUser makes the login and privilege tests, so nothing about the session's rights has
    // been decided up to this point.
    int added = AddNewUser(obj, obj->user_name, obj->password, name, stored, privilege);
    WipeSecret(stored, sizeof stored);
    if (!added)
        return 0;
    ReportMessage(obj, nullptr, "User addition successful.", kNoTitle, kMsgInfo);
    return 1;
}

int AddNewUser(VELQUOR_OBJECT *obj, const char *acting_user, const char *acting_password, const char *name,
               const char *stored_password, const char *privilege)
{
    (void)acting_user;
    (void)acting_password;
    if (!RequireLoggedIn(obj))
        return 0;
    // The name is reserved in any case: AddSuperuserRow uses "system" as the superuser's manager
    // and as the name its files are made under.
    if (QRV_StrICmp(name, "system") == 0) {
        Refuse(obj, "'system' cannot be a user. Please choose another username.");
        return 0;
    }
    char letter = obj->privilege;
    if (!IsLetterIn(letter, "smSMaA")) {
        Refuse(obj, "You have no privilege to add a new user.");
        return 0;
    }
    // The whole word is compared, in any case. Together the three tests below let a manager add
    // "o", an administrator "m" or "o", and the superuser "m", "o" or "a". An administrator asking
    // for "a" fails the second test.
    bool word_m = QRV_StrICmp(privilege, "m") == 0;
    bool word_o = QRV_StrICmp(privilege, "o") == 0;
    bool word_a = QRV_StrICmp(privilege, "a") == 0;
    if (IsLetterIn(letter, "mM") && !word_o) {
        Refuse(obj, "A group manager can only add an ordinary user.");
        return 0;
    }
    if (IsLetterIn(letter, "aA") && !word_m && !word_o) {
        Refuse(obj, "A database administrator can only add managers and ordinary users.");
        return 0;
    }
    if (IsLetterIn(letter, "sS") && !word_m && !word_o && !word_a) {
        Refuse(obj, "Invalid new user privilege type.");
        return 0;
    }

    char group[kNameSize];
    // A result of 0 means no managed group was found, and the new user goes into the group "user".
    if (GetManagedGroup(obj, obj->user_name, group) == 0)
        CopyText(group, sizeof group, "user");
    TrimInPlace(group);

    if (!ReadyAccessTableFor(obj, name))
        return 0;

    TABLEOBJECT *table = OpenAccessTableForRow(obj, "System login table corrupted.");
    if (table == nullptr)
        return 0;
    // The files come before the row, so a user whose files cannot be made gets no row. The table
    // is already open by now, so this exit has to close it.
    if (!CreateUserFiles(obj, name, stored_password, group)) {
        CloseDf(table);
        return 0;
    }
    recordinfo *list = table->records;
    ResetRecordList(list);
    // The field setter takes a string, so the single letter needs its own terminator.
    char letter_text[2] = {privilege[0], '\0'};
    SetRecordField(list, "userid", name);
    SetRecordField(list, "pwd", stored_password);
    SetRecordField(list, "pwr", letter_text);
    // DropUserStatement compares this field with the session's user name to decide whether a
    // manager may drop the user.
    SetRecordField(list, "mgrname", obj->user_name);
    SetRecordField(list, "group", group);
    SetRecordField(list, "dbname", obj->database_name);
    if (!AddAccessRow(obj, table))
        return 0;
    return 1;
}

int CreateSuperuserStatement(VELQUOR_OBJECT *obj)
{
    // Login and admission are tested before any parsing, unlike in ADD USER and DROP USER, which
    // parse first.
    if (!RequireLoggedIn(obj) || !CheckStatementAllowed(obj))
        return 0;
    if (!StartStatement(obj, CREATE))
        return 0;
    GetSqlToken(obj);
    if (!TokenIs(obj, "superuser")) {
        Refuse(obj, "Keyword 'SUPERUSER'  expected");
        return 0;
    }
    char name[kNameSize];
    if (!ReadNameAndPassword(obj, GetSqlToken, "Superuser name expected", "Superuser password expected", name))
        return 0;
    // Measured on the token itself, before TakeLastPassword cuts and wipes it, so this exit must
    // wipe the token and has no local copy to clear.
    if (std::strlen(obj->locals.TokenText) < kMinPasswordLength) {
        WipeTokenText(obj);
        Refuse(obj, "password must be at least 6 characters long !!");
        return 0;
    }
    char password[kPasswordSize];
    if (!TakeLastPassword(obj, password, sizeof password))
        return 0;
    // The superuser can only be created from the database "default"; the comparison ignores case.
    if (QRV_StrICmp(obj->database_name, "default") != 0) {
        WipeSecret(password, sizeof password);
        ReportMessage(obj, nullptr, "You are not connected to default database.", kNoTitle, kMsgInfo);
        return 0;
    }
    // The superuser is made by the home's own superuser identity or by an
    // administrator of "default" (admitted above, so logged in there), and
    // by nobody else: asked before anything about the users is looked up.
    if (!IsSuperUser(obj) && !IsLetterIn(obj->privilege, "Aa")) {
        WipeSecret(password, sizeof password);
        Refuse(obj, "You have no privilege to create the superuser.");
        return 0;
    }
    char stored[kSaltedRecordSize];
    if (!StoreTypedPassword(obj, password, sizeof password, stored))
        return 0;
    int added = AddSuperuserRow(obj, name, stored);
    WipeSecret(stored, sizeof stored);
    if (!added)
        return 0;
    ReportMessage(obj, nullptr, "Superuser creation successful. No more super user can be added in future.", kNoTitle,
                  kMsgInfo);
    return 1;
}

int AddSuperuserRow(VELQUOR_OBJECT *obj, const char *name, const char *stored_password)
{
    if (!ReadyAccessTableFor(obj, name))
        return 0;
    // Only one superuser may exist. The name is tested earlier, so a name already taken is
    // reported as such even when there is a superuser too.
    if (FindSuperuser(obj)) {
        Refuse(obj, "Superuser already exists!!");
        return 0;
    }
    TABLEOBJECT *table = OpenAccessTableForRow(obj, "System login file corrupted");
    if (table == nullptr)
        return 0;
    // The row starts from record 1 as the open left it: the fields set here
    // are the only ones that differ from that row.
    ReturnToFirstCatalogRow(table);
    recordinfo *list = table->records;
    SetRecordField(list, "userid", name);
    SetRecordField(list, "pwd", stored_password);
    SetRecordField(list, "pwr", "S");
    SetRecordField(list, "mgrname", "system");
    SetRecordField(list, "group", "Superuser");
    SetRecordField(list, "dbname", obj->database_name);
    if (!AddAccessRow(obj, table))
        return 0;
    // Runs after AddAccessRow has closed the table. The files go under "system", not under the
    // superuser's own name.
    CreateUserFiles(obj, "system", stored_password, "system");
    return 1;
}

int DropUserStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, DROP))
        return 0;
    GetPlainToken(obj);
    if (!TokenIs(obj, "user")) {
        Refuse(obj, "Keyword 'USER'  expected");
        return 0;
    }
    if (GetPlainToken(obj) != IDENTIFIER) {
        Refuse(obj, "User name(to be dropped) expected");
        return 0;
    }
    char name[kNameSize];
    CopyTokenText(obj, g_tunables.user_name_limit, name, sizeof name);
    if (!ExpectEnd(obj))
        return 0;
    if (!RequireLoggedIn(obj))
        return 0;
    // The letter is tested before the name is looked up: a session that may
    // drop nobody gets one answer whether the user exists or not.
    char letter = obj->privilege;
    if (!IsLetterIn(letter, "SAM")) {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser or a database administrator or a manager ");
        return 0;
    }

    char target = 0;
    char manager[kNameSize] = "";
    // The result is the user's row number, with 0 for not found, and DeleteUser takes it further
    // down. The null arguments are the details not wanted here.
    int64_t row = FindUserAccess(obj, name, &target, nullptr, manager, nullptr, nullptr);
    if (row == 0) {
        ReportFormatted(obj, kNoTitle, kMsgError, "User '%s'  not found.", name);
        return 0;
    }
    // The manager is compared as a whole string below, so padding around it would make a manager's
    // own users look like someone else's.
    TrimInPlace(manager);
    if (target == 'S') {
        RefuseNoTitle(obj, "Superuser cannot be dropped");
        return 0;
    }
    // An administrator or manager is stopped here when the target is an administrator; only the
    // letter 'S' gets past.
    if (letter != 'S' && target == 'A') {
        RefuseNoTitle(obj, "Authorization failure. Must be the superuser");
        return 0;
    }
    // A user added by "ann" carries "ann" as manager, so a manager logged in as "Ann" may drop
    // that user and another manager may not.
    if (letter == 'M' && QRV_StrICmp(manager, obj->user_name) != 0) {
        RefuseNoTitle(obj, "A manager can only drop the user created by him.");
        return 0;
    }
    if (!DeleteUser(obj, name, row)) {
        Refuse(obj, "Can't drop user.");
        return 0;
    }
    Refuse(obj, "Drop user successful.");
    return 1;
}

int ReadUserInfo(VELQUOR_OBJECT *obj, const char *name, UserInfoRecord *info)
{
    // Only a session that may write the record reads it: any other is refused
    // before the name is looked up, so it learns nothing of who exists.
    if (!MayWriteUserInfo(obj))
        return 0;
    // Fills the whole record, including the row number and stored password that WriteUserInfo
    // later hands back.
    if (FindUserAccess(obj, name, nullptr, nullptr, nullptr, nullptr, info) == 0) {
        ReportFormatted(obj, kNoTitle, kMsgError, "User '%s'  not found.", name != nullptr ? name : "");
        return 0;
    }
    return 1;
}

int IsUserInfoOption(const char *word)
{
    if (word == nullptr)
        return 0;
    // SetUserInfoField tests the same three words; a new option has to be added in both places.
    return QRV_StrICmp(word, "firstname") == 0 || QRV_StrICmp(word, "lastname") == 0 ||
                   QRV_StrICmp(word, "contactinfo") == 0
               ? 1
               : 0;
}

// Changes the record in memory only; WriteUserInfo puts it in the table. An unknown key leaves the
// record as it was.
int SetUserInfoField(UserInfoRecord *info, const char *key, const char *value)
{
    if (info == nullptr || key == nullptr)
        return 0;
    if (QRV_StrICmp(key, "firstname") == 0)
        CopyText(info->first_name, sizeof info->first_name, value);
    else if (QRV_StrICmp(key, "lastname") == 0)
        CopyText(info->last_name, sizeof info->last_name, value);
    else if (QRV_StrICmp(key, "contactinfo") == 0)
        CopyText(info->contact, sizeof info->contact, value);
    else
        return 0;
    return 1;
}

int WriteUserInfo(VELQUOR_OBJECT *obj, const UserInfoRecord *info)
{
    // The right to write is tested again here and does not rest on an earlier ReadUserInfo.
    if (!MayWriteUserInfo(obj))
        return 0;
    // The row number and the account fields are passed back from the record, so it must have been
    // filled by ReadUserInfo first; a record built by hand would overwrite the password,
    // privilege, manager and group with its own contents.
    if (UpdateUserRow(obj, info->user_name, info->password, info->privilege, info->manager, info->group, info->row,
                      info) == 0) {
        RefuseNoTitle(obj, "User info set failure");
        return 0;
    }
    return 1;
}

int ShowUserAccountSummary(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    bool words = TokenIs(obj, "show");
    // After the first word that does not match, no more tokens are read and the flag stays false,
    // so a wrong command gets one message wherever it goes wrong.
    for (const char *word : {"user", "account", "summary"}) {
        if (words) {
            GetSqlToken(obj);
            words = TokenIs(obj, word);
        }
    }
    if (!words) {
        Refuse(obj, "Unrecognized command");
        return 0;
    }
    if (!ExpectEnd(obj))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, kAccessTable);
    if (table == nullptr) {
        Refuse(obj, "User's system file error");
        return 0;
    }
    int64_t used = 0;
    int64_t count = table->RecordCount();
    // Rows are numbered from 1, so the loop includes count itself. Rows that are not live are
    // skipped: with a capacity of 50 and 12 rows, 2 of them not live, it reports 10 used and 40
    // available.
    for (int64_t n = 1; n <= count; ++n) {
        if (IsCatalogRowLive(ReadCatalogRow(table, n)))
            ++used;
    }
    CloseDf(table);
    int64_t capacity = g_tunables.user_capacity;
    // The casts match %lld, as int64_t is a plain long on some platforms.
    ReportFormatted(obj, kTitleSql, kMsgError, "Max user capacity: %lld ,Used: %lld ,Available: %lld",
                    static_cast<long long>(capacity), static_cast<long long>(used),
                    static_cast<long long>(capacity - used));
    return 1;
}
