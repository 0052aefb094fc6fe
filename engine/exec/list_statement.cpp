/*
 * Parses a LIST statement and turns a system table, or a few fixed lines, into the session's
 * current query. ListStatement reads the form and its operands through the single current token in
 * obj->locals, checks permission and calls one lister. A lister opens its source table, builds a
 * filter list for rows and an exclude list for columns, and hands all of them to RunListing, which
 * lists, closes and frees. Once a source is open, each way out therefore goes through RunListing
 * or ListFailure. An empty listing still counts as success.
 */
#include "exec/list_statement.h"

#include <cstdio>
#include <initializer_list>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/dml_target.h"
#include "exec/query_result.h"
#include "exec/relation_listing.h"
#include "exec/result_rows.h"
#include "exec/statement_handlers.h"
#include "exec/system_table_listing.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

// Size of the name and filter buffers in ListStatement; ListPrivileges doubles it because its path
// holds the user name twice.
constexpr size_t kScratchSize = 256;

// Compares the text of the current token without regard to case and reads nothing, so several
// words can be tried in turn against the same token.
bool TokenIs(VELQUOR_OBJECT *obj, const char *word)
{
    return QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// ALL has a token code of its own, so it must be admitted here for "all" to get through as a table
// name; ListIndexKeys and ListLocks then recognise it by its text and leave out the table filter.
bool IsNameToken(TOKENCODE token)
{
    return token == IDENTIFIER || token == STRING || token == ALL;
}

// Reads the next token and requires the closing ';'.
bool ExpectEnd(VELQUOR_OBJECT *obj)
{
    // Each caller in ListStatement has already read the token that follows its last operand before
    // it comes here; a new form has to do the same.
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}

// For mistakes in the wording of the statement: an informational message without a title, whereas
// the listers report their failures as errors under kTitleSql.
void Fail(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, "", kMsgInfo);
}

// The frame every table lister shares: the source is open, the lists are
// built; make the result, list, close the source and free the lists.
int RunListing(VELQUOR_OBJECT *obj, TABLEOBJECT *source, NameListNode **filter, NameListNode **exclude,
               int32_t command)
{
    // Stays 0 when no query could be begun, so that case shares the cleanup below with a listing
    // that failed.
    int ok = 0;
    if (BeginListingQuery(obj) != nullptr)
        ok = ListSystemTable(obj, &obj->CurrentQuery, source, *filter, *exclude, command);
    // The source and both lists belong to this function from the call on and are released whatever
    // the outcome, so a lister must not touch them after it returns.
    ForceCloseDf(source);
    FreeNameList(filter);
    FreeNameList(exclude);
    if (!ok) {
        FreeSessionQuery(obj);
        return 0;
    }
    // The query is kept for the caller only outside server mode and with at least one row. With 0
    // rows it is dropped here, yet the return value is still 1. The null test has to stand before
    // RowCount is read.
    if (obj->slot->server_mode || obj->CurrentQuery == nullptr || obj->CurrentQuery->RowCount == 0)
        FreeSessionQuery(obj);
    return 1;
}

// Reports a failed open with the caller's message and returns null; at that point the caller owns
// nothing yet and can simply return 0.
TABLEOBJECT *OpenSource(VELQUOR_OBJECT *obj, const char *name, const char *open_message)
{
    TABLEOBJECT *table = OpenTable(obj, name);
    if (table == nullptr)
        ReportMessage(obj, nullptr, open_message, kTitleSql, kMsgError);
    return table;
}

// The way out for a lister whose source is open but whose lists could not be completed. It takes
// over the same cleanup as RunListing; its false becomes the lister's 0.
bool ListFailure(VELQUOR_OBJECT *obj, TABLEOBJECT *source, NameListNode **filter, NameListNode **exclude,
                 const char *message)
{
    ForceCloseDf(source);
    FreeNameList(filter);
    FreeNameList(exclude);
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    return false;
}

// Enters the database home for the listings of its tables.
bool EnterDatabaseHome(VELQUOR_OBJECT *obj)
{
    // The home is entered before the table is opened because the callers name their tables without
    // a directory, as in "dblist".
    const char *home = SessionDatabaseHome(obj);
    if (home == nullptr)
        return false;
    if (QRV_ChangeDir(obj, home) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't switch to: '%s' directory", home);
        return false;
    }
    return true;
}

// For tables of the database home that are shown whole: both lists stay null, so no row is
// filtered and no column excluded.
int ListHomeTable(VELQUOR_OBJECT *obj, const char *name, const char *open_message, int32_t command)
{
    if (!EnterDatabaseHome(obj))
        return 0;
    TABLEOBJECT *source = OpenSource(obj, name, open_message);
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    return RunListing(obj, source, &filter, &exclude, command);
}

const char *const kTeamLines[] = {
    "corvadb relational database engine",
    "Storage, indexes and SQL: the corvadb developers",
};

// A table name, then an optional "WHERE <keyword> = 'value'": the LOCK and
// INDEX KEY forms share it. Leaves the token after them read.
bool ReadNameAndFilter(VELQUOR_OBJECT *obj, char *name, size_t name_size, const char *keyword,
                       const char *missing_keyword, const char *missing_value, char *value, size_t value_size)
{
    if (!IsNameToken(GetSqlToken(obj))) {
        Fail(obj, "Missing table name.");
        return false;
    }
    // Copied at once, because the next GetSqlToken replaces the token text.
    CopyText(name, name_size, obj->locals.TokenText);
    GetSqlToken(obj);
    // Without WHERE the value buffer is left untouched, so the caller must pass it in empty. The
    // token that failed this test is the one after the name, which is just what the caller's
    // ExpectEnd needs.
    if (!TokenIs(obj, "where"))
        return true;
    GetSqlToken(obj);
    if (!TokenIs(obj, keyword)) {
        Fail(obj, missing_keyword);
        return false;
    }
    if (GetSqlToken(obj) != ASSIGN) {
        Fail(obj, "Missing '='");
        return false;
    }
    if (GetSqlToken(obj) != STRING) {
        Fail(obj, missing_value);
        return false;
    }
    // For LIST LOCK orders WHERE locktype = 'add'; the name is now "orders" and the value "add",
    // and the read below moves on to the ';'.
    CopyText(value, value_size, obj->locals.TokenText);
    GetSqlToken(obj);
    return true;
}

} // namespace

// Reads the rest of its statement itself, unlike the listers that get their operands as arguments:
// the current token must still be TABLE's when it is called.
int ListTables(VELQUOR_OBJECT *obj)
{
    GetSqlToken(obj);
    bool attributes = false;
    if (TokenIs(obj, "attributes")) {
        // A statement may end at the end of its text as well as at a semicolon; another word than
        // ATTRIBUTES is refused before anything is opened.
        attributes = true;
    } else if (obj->locals.Token != SEMICOLON && obj->locals.Token != ENDOFSTRING) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Syntax error:'%s'", obj->locals.TokenText);
        return 0;
    }
    TABLEOBJECT *source = OpenSource(obj, "systable", "Table 'systable' : open error.");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // The short form leaves out 14 columns, the group, the version and the group and all-user
    // rights; with ATTRIBUTES the exclude list stays null and they are shown too.
    if (!attributes) {
        static const char *const kHidden[] = {"group",     "version",   "groupread", "groupwrite", "groupalter",
                                              "grouplock", "groupdrop", "grouprevoke", "allread",  "allwrite",
                                              "allalter",  "alllock",   "alldrop",   "allrevoke"};
        // A name that cannot be added ends the listing, since going on would show a column meant
        // to be hidden.
        for (const char *name : kHidden)
            if (AddToNameList(obj, &exclude, name) == nullptr)
                return ListFailure(obj, source, &filter, &exclude, "List table : field list insertion error.");
    }
    return RunListing(obj, source, &filter, &exclude, TABLE);
}

int ListIndexOn(VELQUOR_OBJECT *obj, const char *name)
{
    TABLEOBJECT *source = OpenSource(obj, "qvgindex", "Index file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // An empty name adds no filter, which leaves the whole index table to be listed.
    if (name[0] != '\0' && AddFilterToNameList(obj, &filter, "indexname", name) == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List index : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, INDEX);
}

int ListIndexKeys(VELQUOR_OBJECT *obj, const char *table, const char *index)
{
    // The catalogue names an index's table by its path.
    const bool all = QRV_StrICmp(table, "all") == 0;
    char path[kNameSize + 8];
    // Resolved before the source is opened, so a failure here has nothing to clean up. For "all"
    // the path is never filled, and the test of all below keeps it from being read.
    if (!all && !DmlTablePath(obj, table, path, sizeof path))
        return 0;
    TABLEOBJECT *source = OpenSource(obj, "qvgindex", "Index file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // The two filters are independent: "orders" with index "i1" adds both, "orders" alone only the
    // table filter, and "all" without an index none. A filter that was wanted but could not be
    // added must stop the listing, or it would show more rows than were asked for.
    if ((!all && AddFilterToNameList(obj, &filter, "tablename", path) == nullptr) ||
        (index[0] != '\0' && AddFilterToNameList(obj, &filter, "indexname", index) == nullptr))
        return ListFailure(obj, source, &filter, &exclude, "List index : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, INDEX);
}

int ListIndexInfo(VELQUOR_OBJECT *obj, const char *)
{
    TABLEOBJECT *source = OpenSource(obj, "qvgindex", "Lock file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    if (AddToNameList(obj, &exclude, "tablename") == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List index : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, INDEX);
}

int ListGroups(VELQUOR_OBJECT *obj, int by_group_name, const char *value)
{
    TABLEOBJECT *source = OpenSource(obj, "qvggrp", "Group file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // A plain LIST GROUP arrives with by_group_name 0 and an empty value, so the group table is
    // listed unfiltered.
    if (by_group_name && value[0] != '\0' && AddFilterToNameList(obj, &filter, "groupname", value) == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List locks : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, GROUP);
}

int ListDatabases(VELQUOR_OBJECT *obj)
{
    return ListHomeTable(obj, "dblist", "Table 'dblist' : open error.", DATABASE);
}

int ListHosts(VELQUOR_OBJECT *obj)
{
    return ListHomeTable(obj, "hostname", "Table 'hostname' : open error.", 0);
}

int ListLocks(VELQUOR_OBJECT *obj, const char *table, const char *type)
{
    TABLEOBJECT *source = OpenSource(obj, "qvglock", "Lock file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // Here the table name is compared as it was typed, whereas ListIndexKeys first turns it into a
    // path. "all" drops the table filter but still allows one on the lock type.
    if ((QRV_StrICmp(table, "all") != 0 && AddFilterToNameList(obj, &filter, "tablename", table) == nullptr) ||
        (type[0] != '\0' && AddFilterToNameList(obj, &filter, "locktype", type) == nullptr))
        return ListFailure(obj, source, &filter, &exclude, "List locks : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, LOCK);
}

int ListUser(VELQUOR_OBJECT *obj, const char *name)
{
    TABLEOBJECT *source = OpenSource(obj, "qvgaccss", "User file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    if (AddFilterToNameList(obj, &filter, "userid", name) == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List locks : field list insertion error.");
    // The listers that read qvgaccss all exclude pwd and give up if that fails; a new lister on
    // this table has to do so too, or the column would appear in its result.
    if (AddToNameList(obj, &exclude, "pwd") == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List user : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, USER);
}

int ListAllUsers(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *source = OpenSource(obj, "qvgaccss", "Users file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    if (AddToNameList(obj, &exclude, "pwd") == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List locks : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, USER);
}

int ListPrivileges(VELQUOR_OBJECT *obj, const char *name)
{
    // A superuser gets the privilege file of "system" whatever name was given; for others the name
    // "anna" leads to user/anna/anna.rht.
    const char *user = IsSuperUser(obj) ? "system" : name;
    char path[kScratchSize * 2];
    // The user name becomes part of a path.
    int n = IsSafeTableName(user) ? std::snprintf(path, sizeof path, "user/%s/%s.rht", user, user) : -1;
    TABLEOBJECT *source = nullptr;
    // A name refused above has n at -1, and a path that was cut short has n at 512 or more. For
    // example, a name of 251 characters needs 5 + 251 + 1 + 251 + 4 = 512 characters, leaving no
    // room for the terminator. Either way the source stays null and the open error is reported.
    if (n > 0 && static_cast<size_t>(n) < sizeof path)
        source = OpenTable(obj, path);
    if (source == nullptr) {
        ReportMessage(obj, nullptr, "Privilege file open error", kTitleSql, kMsgError);
        return 0;
    }
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    return RunListing(obj, source, &filter, &exclude, PRIVILEGE);
}

// The background commands of the database home; an ordinary user sees only
// his own, without the identity they run under.
int ListBackgroundCommands(VELQUOR_OBJECT *obj)
{
    if (!EnterDatabaseHome(obj))
        return 0;
    TABLEOBJECT *source = OpenSource(obj, "autotbl", "Table 'autotbl' : open error.");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // A superuser skips both lists and sees each row with all its columns.
    if (!IsSuperUser(obj)) {
        for (const char *hidden : {"password", "username", "userpwr"})
            if (AddToNameList(obj, &exclude, hidden) == nullptr)
                return ListFailure(obj, source, &filter, &exclude, "List locks : field list insertion error.");
        // The rows are chosen by username although that column was excluded just above: the filter
        // and the exclude list are separate.
        if (AddFilterToNameList(obj, &filter, "username", obj->user_name) == nullptr)
            return ListFailure(obj, source, &filter, &exclude, "List backgroudn : field list insertion error.");
    }
    return RunListing(obj, source, &filter, &exclude, 0);
}

// The users logged in now, by name, login stamp, group and database only.
int ListLoggedUsers(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *source = OpenSource(obj, "qvgaccss", "User file open error");
    if (source == nullptr)
        return 0;
    NameListNode *filter = nullptr;
    NameListNode *exclude = nullptr;
    // Filters on loggedin, which the loop below also hides, as it would read "y" in each row
    // shown.
    if (AddFilterToNameList(obj, &filter, "loggedin", "y") == nullptr)
        return ListFailure(obj, source, &filter, &exclude, "List user : field list insertion error.");
    for (const char *hidden : {"pwd", "reserved1", "reserved2", "logoutdate", "logouttime", "firstname", "lastname",
                               "contactinfo", "pwr", "mgrname", "logincount", "loggedin"})
        if (AddToNameList(obj, &exclude, hidden) == nullptr)
            return ListFailure(obj, source, &filter, &exclude, "List user : field list insertion error.");
    return RunListing(obj, source, &filter, &exclude, USER);
}

int ListTeam(VELQUOR_OBJECT *obj)
{
    // No table is read here, so RunListing does not fit; the query is begun, filled and kept or
    // dropped by the same rules as there.
    if (BeginListingQuery(obj) == nullptr)
        return 0;
    // The number of lines is taken from the array, so a line can be added to kTeamLines without a
    // change here.
    if (!ExecArray(obj, &obj->CurrentQuery, static_cast<int32_t>(sizeof kTeamLines / sizeof kTeamLines[0]), "Team",
                   kTeamLines)) {
        FreeSessionQuery(obj);
        return 0;
    }
    if (obj->slot->server_mode || obj->CurrentQuery == nullptr || obj->CurrentQuery->RowCount == 0)
        FreeSessionQuery(obj);
    return 1;
}

int ListStatement(VELQUOR_OBJECT *obj)
{
    InitCharClass();
    // The input must be set before the first token is read, and the statement is parsed again from
    // its start, LIST included.
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != LIST) {
        Fail(obj, "Invalid SQL command.");
        return 0;
    }
    TOKENCODE kind = GetSqlToken(obj);
    // Noted for every form before any permission check; HOST and BACKGROUND COMMAND note
    // SQLHOSTNAME in its place once their check has passed.
    NoteListingKind(obj, kind);
    char name[kScratchSize] = "";
    // Both buffers start empty because the listers take an empty filter value to mean that no
    // WHERE was given.
    char second[kScratchSize] = "";

    switch (kind) {
    case TABLE:
        return CheckStatementAllowed(obj) ? ListTables(obj) : 0;
    case INDEX: {
        if (!CheckStatementAllowed(obj))
            return 0;
        GetSqlToken(obj);
        // INFO, KEY and ON are told apart by their text, all against the one token read above.
        if (TokenIs(obj, "info")) {
            if (!IsNameToken(GetSqlToken(obj))) {
                Fail(obj, "Missing index name.");
                return 0;
            }
            CopyText(name, sizeof name, obj->locals.TokenText);
            GetSqlToken(obj);
            return ExpectEnd(obj) ? ListIndexInfo(obj, name) : 0;
        }
        if (TokenIs(obj, "key")) {
            if (!ReadNameAndFilter(obj, name, sizeof name, "indexname", "Missing keyword INDEXNAME",
                                   "Missing index name", second, sizeof second))
                return 0;
            return ExpectEnd(obj) ? ListIndexKeys(obj, name, second) : 0;
        }
        if (TokenIs(obj, "on")) {
            GetSqlToken(obj);
            CopyText(name, sizeof name, obj->locals.TokenText);
            GetSqlToken(obj);
            return ExpectEnd(obj) ? ListIndexOn(obj, name) : 0;
        }
        Fail(obj, "Missing keyword ON or Key or Info");
        return 0;
    }
    case GROUP: {
        if (!CheckStatementAllowed(obj))
            return 0;
        GetSqlToken(obj);
        int by_group_name = 0;
        if (TokenIs(obj, "where")) {
            GetSqlToken(obj);
            by_group_name = TokenIs(obj, "groupname") ? 1 : 0;
            if (!by_group_name && !TokenIs(obj, "managername")) {
                Fail(obj, "Missing keyword groupname or managername");
                return 0;
            }
            if (GetSqlToken(obj) != ASSIGN) {
                Fail(obj, "Missing '='");
                return 0;
            }
            GetSqlToken(obj);
            // Copied before the following read replaces the token text; without WHERE the token
            // read after GROUP is already the one that ExpectEnd checks.
            if (by_group_name)
                CopyText(second, sizeof second, obj->locals.TokenText);
            GetSqlToken(obj);
        }
        return ExpectEnd(obj) ? ListGroups(obj, by_group_name, second) : 0;
    }
    case DATABASE:
        // The databases of the home are no business of a session without a
        // login.
        return RequireLoggedIn(obj) ? ListDatabases(obj) : 0;
    case LOCK: {
        if (!CheckStatementAllowed(obj))
            return 0;
        if (!ReadNameAndFilter(obj, name, sizeof name, "locktype", "Missing keyword 'locktype'",
                               "Missing locktype name (add/alter/delete/update/table/read)", second, sizeof second))
            return 0;
        return ExpectEnd(obj) ? ListLocks(obj, name, second) : 0;
    }
    case USER: {
        if (!CheckStatementAllowed(obj))
            return 0;
        // The token code decides between the two forms: an identifier is a user name, while ALL
        // has its own code and is never looked up as a user.
        TOKENCODE token = GetSqlToken(obj);
        if (token == IDENTIFIER) {
            CopyText(name, sizeof name, obj->locals.TokenText);
            GetSqlToken(obj);
            return ExpectEnd(obj) ? ListUser(obj, name) : 0;
        }
        if (token == ALL) {
            GetSqlToken(obj);
            return ExpectEnd(obj) ? ListAllUsers(obj) : 0;
        }
        Fail(obj, "Keyword 'ALL' or a user name expected.");
        return 0;
    }
    case PRIVILEGE:
        if (!CheckStatementAllowed(obj))
            return 0;
        if (GetSqlToken(obj) != IDENTIFIER) {
            Fail(obj, "Missing user name.");
            return 0;
        }
        CopyText(name, sizeof name, obj->locals.TokenText);
        GetSqlToken(obj);
        return ExpectEnd(obj) ? ListPrivileges(obj, name) : 0;
    // The only form without a login or permission check: its text is constant and no table is
    // opened.
    case TEAM:
        GetSqlToken(obj);
        return ExpectEnd(obj) ? ListTeam(obj) : 0;
    default:
        break;
    }

    // The remaining forms begin with words that have no case above, so they are matched by text
    // while the token after LIST is still the current one.
    if (TokenIs(obj, "host")) {
        if (!CheckStatementAllowed(obj))
            return 0;
        NoteListingKind(obj, SQLHOSTNAME);
        return ListHosts(obj);
    }
    if (TokenIs(obj, "background")) {
        GetSqlToken(obj);
        if (!TokenIs(obj, "command")) {
            Fail(obj, "Missing keyword 'command'");
            return 0;
        }
        GetSqlToken(obj);
        // The end of the statement is checked first, so a malformed one gets its syntax message
        // before permission is considered; the forms below keep this order.
        if (!ExpectEnd(obj) || !CheckStatementAllowed(obj))
            return 0;
        NoteListingKind(obj, SQLHOSTNAME);
        return ListBackgroundCommands(obj);
    }
    if (TokenIs(obj, "logged")) {
        GetSqlToken(obj);
        if (!TokenIs(obj, "users")) {
            Fail(obj, "Keyword 'users' expected.");
            return 0;
        }
        GetSqlToken(obj);
        if (!ExpectEnd(obj) || !CheckStatementAllowed(obj))
            return 0;
        return ListLoggedUsers(obj);
    }
    if (TokenIs(obj, "primary") || TokenIs(obj, "foreign")) {
        // Must be remembered now: the next read replaces the token text, and the choice between
        // the two listers is made only at the end.
        bool primary = TokenIs(obj, "primary");
        GetSqlToken(obj);
        if (!TokenIs(obj, "relation")) {
            Fail(obj, "Keyword 'relation' expected.");
            return 0;
        }
        if (!IsNameToken(GetSqlToken(obj))) {
            Fail(obj, "Missing table name.");
            return 0;
        }
        CopyText(name, sizeof name, obj->locals.TokenText);
        GetSqlToken(obj);
        if (!ExpectEnd(obj) || !CheckStatementAllowed(obj))
            return 0;
        return primary ? ListPrimaryRelation(obj, name) : ListForeignRelation(obj, name);
    }
    Fail(obj, "Error in list command");
    return 0;
}
