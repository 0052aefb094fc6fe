#include "statements/access/grant_revoke.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "catalog/system_tables.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/rights.h"
#include "security/rights_rows.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/dispatch.h"
#include "statements/statement_words.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

constexpr const char *kNoTitle = "";
constexpr size_t kUserTextSize = 64;  // 63 characters of the target's name

bool IsOperation(TOKENCODE code)
{
    switch (code) {
    case ALL: case change: case REINDEX: case RECOVER: case INSERT: case INCLUDE: case PACK: case DELETE:
    case UNDELETE: case UPDATE: case ADD: case SELECT: case DROP: case ALTER: case LOCK: case UNLOCK:
    case CREATE: case GRANT: case REVOKE: case LOGIN:
        return true;
    default:
        return false;
    }
}

// One GRANT or REVOKE being read. Any deviation from a form answers false
// with nothing reported unless the form names a message.
class RightsStatement {
public:
    RightsStatement(VELQUOR_OBJECT *obj, bool grant) : obj_(obj), grant_(grant) {}
    ~RightsStatement() { FreeNameList(&names_); }
    RightsStatement(const RightsStatement &) = delete;
    RightsStatement &operator=(const RightsStatement &) = delete;

    int Run();

private:
    int Parse();
    // The work of a member (the operation word, or NULL for ALL) with the
    // reports that say what was done, or why nothing was.
    int Apply(const char *word);
    TOKENCODE Next() { return GetSqlToken(obj_); }
    bool TextIs(const char *word) const { return QRV_StrICmp(obj_->locals.TokenText, word) == 0; }
    bool NextIs(const char *word)
    {
        Next();
        return TextIs(word);
    }
    // The user keyword of a form: REVOKE always takes from.
    const char *Keyword(const char *grant_keyword) const { return grant_ ? grant_keyword : "from"; }

    bool ReadName(char *out, size_t size);
    bool ReadTail(const char *keyword);
    bool ReadNumber(int64_t *value);
    bool ReadRecordClause(TOKENCODE separator);
    bool ReadFieldList(const char *missing);
    bool ReadFieldForm(const char *keyword);
    void TablePath(const char *name, char *out, size_t size);
    void IndexPath(const char *name, char *out, size_t size);
    bool LookUp(const char *name, bool fields);
    int Member(const char *word);

    VELQUOR_OBJECT *obj_;
    bool grant_;
    char user_[kUserTextSize] = "";
    char object_[kNameSize] = "";
    char table_name_[kNameSize] = "";
    int64_t from_ = 0;
    int64_t to_ = 0;
    NameListNode *names_ = nullptr;
    bool all_ = false;
    // The looked-up table's field names (SELECT and UPDATE forms).
    std::vector<std::string> table_fields_;
    // An empty object would read as every table: a path that did not fit
    // must never reach a member.
    bool path_too_long_ = false;
};

// An IDENTIFIER or STRING. A name too long for the object buffer is refused
// rather than cut, so that a rights row never names another object.
bool RightsStatement::ReadName(char *out, size_t size)
{
    TOKENCODE code = Next();
    if (code != IDENTIFIER && code != STRING)
        return false;
    if (std::strlen(obj_->locals.TokenText) >= size)
        return false;
    CopyText(out, size, obj_->locals.TokenText);
    return true;
}

// The current token is the user keyword; then the target, whatever its kind,
// and the end of the statement.
bool RightsStatement::ReadTail(const char *keyword)
{
    if (!TextIs(keyword)) {
        ReportFormatted(obj_, kNoTitle, kMsgInfo, "Keyword '%s' expected before the user name.", keyword);
        return false;
    }
    Next();
    CopyText(user_, sizeof user_, obj_->locals.TokenText);
    Next();
    return ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr) != 0;
}

bool RightsStatement::ReadNumber(int64_t *value)
{
    if (Next() != NUMBER)
        return false;
    const char *text = obj_->locals.TokenText;
    if (*text == '\0')
        return false;
    int64_t n = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || n > (INT64_MAX - 9) / 10)
            return false;
        n = n * 10 + (*text - '0');
    }
    *value = n;
    return true;
}

// Called with "record" as the current token; leaves the token after the
// clause current.
bool RightsStatement::ReadRecordClause(TOKENCODE separator)
{
    if (!NextIs("number"))
        return false;
    TOKENCODE code = Next();
    if (code == EQ) {
        if (!ReadNumber(&from_))
            return false;
        to_ = from_;
    } else if (TextIs("between")) {
        if (!ReadNumber(&from_) || Next() != separator || !ReadNumber(&to_))
            return false;
    } else {
        return false;
    }
    Next();
    return true;
}

// ALL or * sets the all flag; otherwise one or more names, each optionally
// followed by a comma. Leaves the token after the list current.
bool RightsStatement::ReadFieldList(const char *missing)
{
    TOKENCODE code = Next();
    if (code == ALL || code == STAR) {
        all_ = true;
        Next();
        return true;
    }
    if (code != IDENTIFIER) {
        ReportMessage(obj_, nullptr, missing, kNoTitle, kMsgInfo);
        return false;
    }
    while (code == IDENTIFIER) {
        if (AddToNameList(obj_, &names_, obj_->locals.TokenText) == nullptr) {
            FreeNameList(&names_);
            ReportMessage(obj_, nullptr, "Field name insertion error", kNoTitle, kMsgInfo);
            return false;
        }
        code = Next();
        if (code == COMMA)
            code = Next();
    }
    return true;
}

// The end shared by SELECT and UPDATE: from table K user ;
bool RightsStatement::ReadFieldForm(const char *keyword)
{
    if (!TextIs("from")) {
        ReportMessage(obj_, nullptr, "Missing keyword 'FROM'.", kNoTitle, kMsgInfo);
        return false;
    }
    if (Next() != IDENTIFIER || std::strlen(obj_->locals.TokenText) >= sizeof table_name_) {
        ReportMessage(obj_, nullptr, "Missing table name.", kNoTitle, kMsgInfo);
        return false;
    }
    CopyText(table_name_, sizeof table_name_, obj_->locals.TokenText);
    if (!NextIs(keyword)) {
        ReportMessage(obj_, nullptr, "Missing keyword 'FROM'.", kNoTitle, kMsgInfo);
        return false;
    }
    if (Next() != IDENTIFIER) {
        ReportMessage(obj_, nullptr, "Missing user name.", kNoTitle, kMsgInfo);
        return false;
    }
    CopyText(user_, sizeof user_, obj_->locals.TokenText);
    Next();
    if (!ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr))
        return false;
    TablePath(table_name_, object_, sizeof object_);
    return LookUp(table_name_, true);
}

// A system table is named by its bare name, every other table as table/name.
void RightsStatement::TablePath(const char *name, char *out, size_t size)
{
    if (GetSystemTableCode(obj_, name) != 0) {
        CopyText(out, size, name);
        return;
    }
    int n = std::snprintf(out, size, "table/%s", name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        path_too_long_ = true;
    }
}

void RightsStatement::IndexPath(const char *name, char *out, size_t size)
{
    // A path that would not fit is left empty rather than cut.
    out[0] = '\0';
    if (std::strlen("index/") + std::strlen(name) >= size) {
        path_too_long_ = true;
        return;
    }
    CopyText(out, size, "index/");
    AppendText(out, size, name);
}

// The table must have a live systable row and a file that opens; with fields,
// every listed name must be one of its fields.
bool RightsStatement::LookUp(const char *name, bool fields)
{
    SysTableEntry entry;
    if (!IsSafeTableName(name) || object_[0] == '\0' || GetSysTableEntry(obj_, object_, &entry) == 0 ||
        IsSysTableEntryDropped(&entry)) {
        ReportMessage(obj_, nullptr, "Table not found in the database.", kNoTitle, kMsgInfo);
        return false;
    }
    TABLEOBJECT *table = OpenTableFile(obj_, object_);
    if (table == nullptr) {
        ReportMessage(obj_, nullptr, "Revoking on a non existent table", kNoTitle, kMsgInfo);
        return false;
    }
    bool ok = !fields || CheckFieldNames(obj_, table, names_) != 0;
    table_fields_.clear();
    for (const recordinfo *field = fields ? table->records : nullptr; field != nullptr; field = field->next)
        table_fields_.emplace_back(field->name);
    CloseDf(table);
    return ok;
}

int RightsStatement::Member(const char *word)
{
    if (path_too_long_)
        return 0;
    return Apply(word);
}

int RightsStatement::Apply(const char *word)
{
    // The same answer for a user that does not exist and one the session may
    // not manage, so that it cannot tell the two apart.
    if (!CanManageUser(obj_, user_)) {
        ReportFormatted(obj_, kNoTitle, kMsgInfo, "User '%s' not found among the users you manage.", user_);
        return 0;
    }
    if (word != nullptr && QRV_StrICmp(word, "updatetable") == 0 && names_ == nullptr && !all_) {
        ReportMessage(obj_, nullptr, "Missing update field name.", kNoTitle, kMsgInfo);
        return 0;
    }
    const int64_t before = RightsRowCount(obj_, user_);
    bool removed = false;
    int done;
    if (word == nullptr) {
        done = grant_ ? GrantAll(obj_, user_) : RevokeAll(obj_, user_);
    } else {
        RightsTarget target{user_, object_, from_, to_, names_, all_};
        target.table_fields = &table_fields_;
        target.removed = &removed;
        done = grant_ ? GrantRemover(obj_, word, target) : RevokeWriter(obj_, word, target);
    }
    if (done != 1) {
        ReportFormatted(obj_, kNoTitle, kMsgInfo, "Rights table of user '%s' could not be changed.", user_);
        return 0;
    }
    // A GRANT that took rows away granted, whatever the count says: a
    // revocation of ALL may have given way to rows for the fields it keeps.
    if (before >= 0 && RightsRowCount(obj_, user_) == before && !(grant_ && word != nullptr && removed)) {
        if (!grant_) {
            // An equal or wider revocation is there: the right is revoked.
            ReportFormatted(obj_, kNoTitle, kMsgInfo, "Nothing revoked: user '%s' has that right revoked already.",
                            user_);
            return 1;
        }
        if (word == nullptr) {
            ReportFormatted(obj_, kNoTitle, kMsgInfo, "Nothing granted: user '%s' has no revoked rights.", user_);
            return 1;
        }
        // A wider revocation may still hold the right back: not a success.
        ReportFormatted(obj_, kNoTitle, kMsgInfo,
                        "Nothing granted: user '%s' holds no revocation of that right to give back.", user_);
        return 0;
    }
    ReportMessage(obj_, nullptr, "Revoke successful", kTitleSql, kMsgError);
    return 1;
}

int RightsStatement::Run()
{
    if (!CheckStatementAllowed(obj_))
        return 0;
    // Only those who may manage users change rights; tested before any user
    // or table is looked up.
    const char letter = obj_->privilege;
    if (letter != 'S' && letter != 's' && letter != 'A' && letter != 'a' && letter != 'M' && letter != 'm') {
        ReportMessage(obj_, nullptr, "You have no privilege to change the rights of users.", kNoTitle, kMsgInfo);
        return 0;
    }
    ClearSqlError(obj_);
    int result = Parse();
    // Every refusal says why: a form that was not followed and reported
    // nothing of its own is named as such.
    if (result == 0 && obj_->status_text[0] == '\0')
        ReportMessage(obj_, nullptr, "Invalid Revoke command.", kTitleSql, kMsgError);
    return result;
}

int RightsStatement::Parse()
{
    if (!StartStatement(obj_, grant_ ? GRANT : REVOKE))
        return 0;
    const char *before = obj_->locals.TokenPos;
    TOKENCODE op = Next();
    if (!IsOperation(op)) {
        obj_->locals.TokenPos = before;
        op = GetStatementToken(obj_);
    }
    if (!IsOperation(op)) {
        ReportMessage(obj_, nullptr, "Invalid Revoke command.", kTitleSql, kMsgError);
        return 0;
    }

    switch (op) {
    case ALL:
        Next();
        return ReadTail("from") ? Apply(nullptr) : 0;
    case change:
        if (grant_ && (!NextIs("user") || !NextIs("privilege")))
            return 0;
        Next();
        return ReadTail("from") ? Member("change") : 0;
    case REINDEX:
        Next();
        return ReadTail(Keyword("to")) ? Member("reindex") : 0;
    case INCLUDE:
    case PACK:
        if (Next() != TABLE)
            return 0;
        Next();
        return ReadTail(Keyword("to")) ? Member(op == PACK ? "pack" : "include") : 0;
    case ADD:
        if (!NextIs("user"))
            return 0;
        Next();
        return ReadTail(Keyword("to")) ? Member("adduser") : 0;
    case CREATE: {
        const char *word = nullptr;
        switch (Next()) {
        case TABLE: word = "createtable"; break;
        case VIEW: word = "createview"; break;
        case INDEX: word = "createindex"; break;
        case DATABASE: word = "createdatabase"; break;
        default: return 0;
        }
        Next();
        return ReadTail("from") ? Member(word) : 0;
    }
    case GRANT:
    case REVOKE:
    case LOGIN:
        Next();
        return ReadTail("from") ? Member(op == GRANT ? "grant" : op == REVOKE ? "revoke" : "login") : 0;
    case ALTER:
        if (!ReadName(object_, sizeof object_))
            return 0;
        Next();
        return ReadTail("from") ? Member("altertable") : 0;
    case LOCK:
    case UNLOCK:
        if (!ReadName(table_name_, sizeof table_name_))
            return 0;
        TablePath(table_name_, object_, sizeof object_);
        Next();
        return ReadTail("from") ? Member(op == LOCK ? "locktable" : "unlocktable") : 0;
    case DROP: {
        TOKENCODE kind = Next();
        if (kind != TABLE && kind != VIEW && kind != INDEX)
            return 0;
        if (!ReadName(table_name_, sizeof table_name_))
            return 0;
        if (kind == INDEX)
            IndexPath(table_name_, object_, sizeof object_);
        else
            TablePath(table_name_, object_, sizeof object_);
        Next();
        if (!ReadTail(Keyword("to")))
            return 0;
        return Member(kind == TABLE ? "droptable" : kind == VIEW ? "dropview" : "dropindex");
    }
    case RECOVER: {
        TOKENCODE kind = Next();
        if (kind != TABLE && kind != VIEW)
            return 0;
        if (!ReadName(table_name_, sizeof table_name_))
            return 0;
        TablePath(table_name_, object_, sizeof object_);
        Next();
        if (!ReadTail(Keyword("to")))
            return 0;
        if (kind == TABLE && !LookUp(table_name_, false))
            return 0;
        return Member("recover");
    }
    case INSERT:
        if (Next() != INTO || !ReadName(table_name_, sizeof table_name_))
            return 0;
        TablePath(table_name_, object_, sizeof object_);
        Next();
        if (!ReadTail(Keyword("to")) || !LookUp(table_name_, false))
            return 0;
        return Member("insert");
    case DELETE:
    case UNDELETE: {
        TOKENCODE kind = Next();
        if (kind != FROM && (op == UNDELETE || (kind != TABLE && kind != VIEW && kind != INDEX)))
            return 0;
        if (!ReadName(table_name_, sizeof table_name_))
            return 0;
        if (kind == INDEX)
            IndexPath(table_name_, object_, sizeof object_);
        else
            TablePath(table_name_, object_, sizeof object_);
        Next();
        if (kind == FROM && TextIs("record")) {
            TOKENCODE separator = (op == DELETE && !grant_) ? AND : TO;
            if (!ReadRecordClause(separator))
                return 0;
        }
        if (!ReadTail(Keyword("to")))
            return 0;
        if ((kind == FROM || kind == TABLE) && !LookUp(table_name_, false))
            return 0;
        if (op == UNDELETE)
            return Member("undeletefrom");
        return Member(kind == FROM ? "deletefrom" : kind == TABLE ? "deletetable" : kind == VIEW ? "deleteview"
                                                                                                   : "deleteindex");
    }
    case SELECT:
        // The member uses the all marker only when the list is empty.
        if (!ReadFieldList("Missing select field name."))
            return 0;
        all_ = true;
        return ReadFieldForm(Keyword("to")) ? Member("select") : 0;
    case UPDATE: {
        char unused[kNameSize];
        if (!ReadName(unused, sizeof unused))
            return 0;
        Next();
        if (TextIs("record") && !ReadRecordClause(TO))
            return 0;
        if (TextIs("set") && !ReadFieldList("Missing update field name."))
            return 0;
        return ReadFieldForm(Keyword("to")) ? Member("updatetable") : 0;
    }
    default:
        return 0;
    }
}

} // namespace

int RevokeStatement(VELQUOR_OBJECT *obj)
{
    RightsStatement statement(obj, false);
    return statement.Run();
}

int GrantStatement(VELQUOR_OBJECT *obj)
{
    RightsStatement statement(obj, true);
    return statement.Run();
}

// EXPAND is a statement word with no work behind it: it fails, silently.
int ExpandStatement(VELQUOR_OBJECT *obj)
{
    return 0;
}
