/*
 * Turns the text of an INDEX command into an index file and opens that file on the table.
 * IndexCommand reloads the table's header, has ParseIndex split the text into key list, record
 * range, filter, file name and condition, checks the condition, and passes all of it to
 * CreateIndex and then OpenIndex. The parser works on the session's one current token, and key
 * fields are gathered by marking them in the table's field list, so both are state shared between
 * the steps.
 */
#include "index/index_command.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/for_condition.h"
#include "index/index_build.h"
#include "index/index_object.h"
#include "index/list_command.h"
#include "sql/postfix_link.h"
#include "sql/lexer.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

constexpr TOKENCODE kAfterNameSet[] = {FOR, ENDOFSTRING, UNIQUE, NOTOKEN};

void ReportField(VELQUOR_OBJECT *obj, const char *title, const char *format, const char *name)
{
    char text[kNameSize + 96];
    std::snprintf(text, sizeof text, format, name);
    StoreMessageAlways(obj, title, text);
}

// Selects the key field at the current token; false after a report (every
// key order cleared when the table has no such field).
bool SelectKey(VELQUOR_OBJECT *obj, FIELDINFO *field_list)
{
    if (SelectKeyField(field_list, obj->locals.TokenText) != 0)
        return true;
    UnselectAllKeyFields(field_list);
    ReportField(obj, " ", "ParseIndex: Error: Field Not Found: %s", obj->locals.TokenText);
    return false;
}

} // namespace

// Each step leaves the token that ended it in obj->locals.Token for the next step to test, so the
// clauses must be read in this order. Results are written as their clauses are met: after a NULL
// return some may already be changed.
POSTFIXLINK *ParseIndex(VELQUOR_OBJECT *obj, recordinfo *record_list, FIELDINFO *field_list, KEYINFO **keys,
                        int64_t *first, int64_t *last, const char *text, char *name, size_t name_size, int *filter,
                        int *unique)
{
    if (obj == nullptr || keys == nullptr || first == nullptr || last == nullptr || text == nullptr ||
        name == nullptr || name_size == 0 || filter == nullptr || unique == nullptr)
        return nullptr;
    InitCharClass();
    SetTokenInput(obj, text);
    if (GetListToken(obj) != INDEX) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Key Word 'INDEX'");
        return nullptr;
    }
    *unique = 0;
    if (GetListToken(obj) == UNIQUE) {
        *unique = 1;
        GetListToken(obj);
    }
    if (!ParseRecordRange(obj, first, last))
        return nullptr;

    *filter = 1;
    // Without either word the filter stays 1, active records; DELETED makes it 2 and BOTH makes it
    // 0.
    if (obj->locals.Token == DELETED || obj->locals.Token == BOTH) {
        *filter = obj->locals.Token == DELETED ? 2 : 0;
        GetListToken(obj);
    }
    if (obj->locals.Token != ON) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Key Word 'ON'");
        return nullptr;
    }
    if (GetListToken(obj) != IDENTIFIER) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Field name");
        return nullptr;
    }
    // Key orders left behind by an earlier failed parse must not join this key.
    UnselectAllKeyFields(field_list);
    if (!SelectKey(obj, field_list))
        return nullptr;
    // For "ON a + b TO" the loop runs once, selects b after a, and stops with TO as the current
    // token.
    while (GetListToken(obj) == PLUS) {
        if (GetListToken(obj) != IDENTIFIER) {
            StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Field name");
            return nullptr;
        }
        if (!SelectKey(obj, field_list))
            return nullptr;
    }
    *keys = CreateKeyList(field_list);

    // From here on a failure returns NULL with *keys possibly set, so the caller has to free the
    // key list on that path too.
    if (obj->locals.Token != TO) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Key Word 'TO'");
        return nullptr;
    }
    TOKENCODE t = GetListToken(obj);
    if (t != IDENTIFIER && t != STRING) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Index file name");
        return nullptr;
    }
    const char *file = obj->locals.TokenText;
    if (t == IDENTIFIER) {
        SysVarEntry *var = FindSysVar(obj, obj->locals.TokenText);
        if (var == nullptr) {
            ReportField(obj, kTitleStore, "ParseIndex: Error: Variable not found %s", obj->locals.TokenText);
            return nullptr;
        }
        // The value is read as a C string below, so only a variable of class 'c' that has a value
        // will do.
        if (var->data_class != 'c' || var->value == nullptr) {
            ReportField(obj, kTitleStore, "ParseIndex: Error: Incompatible data type: %s", obj->locals.TokenText);
            return nullptr;
        }
        file = static_cast<const char *>(var->value);
    }
    // A cut name could name another file: refuse it instead.
    if (file[0] == '\0' || std::strlen(file) >= name_size) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Index file name");
        return nullptr;
    }
    // Copied before the next token is read: a quoted name still lies in TokenText, which holds
    // only the current token.
    CopyText(name, name_size, file);

    GetListToken(obj);
    if (!ExpectToken(obj, kAfterNameSet, nullptr, nullptr))
        return nullptr;
    // UNIQUE is taken here as well as after INDEX; either place sets the same flag. After it only
    // FOR or the end may follow.
    if (obj->locals.Token == UNIQUE) {
        *unique = 1;
        GetListToken(obj);
        if (!ExpectToken(obj, ForOrEndSet, nullptr, nullptr))
            return nullptr;
    }
    // No condition gives an empty link, since NULL already means a failed parse.
    if (obj->locals.Token == ENDOFSTRING)
        return NewLinkNode(obj);
    return ParseFor(record_list, obj);
}

INDEXOBJECT *IndexCommand(TABLEOBJECT *table, const char *text)
{
    if (table == nullptr || text == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    // Comes before RecordCount and the field list are used, so a changed table is refused before
    // anything is built from it.
    if (ReloadTableHeader(table) < 0) {
        StoreMessageAlways(obj, kTitleStore,
                           "IndexCommand: Table structure has been changed.\nClose the table and reopen it.");
        return nullptr;
    }
    char name[kIndexNameSize];
    char for_text[kForStringBufferSize];
    name[0] = '\0';
    KEYINFO *keys = nullptr;
    // The defaults cover the whole table; ParseIndex replaces them only when the text has a range.
    int64_t first = 1;
    int64_t last = table->RecordCount();
    int filter = 1, unique = 0;
    POSTFIXLINK *link = ParseIndex(obj, table->records, table->fields, &keys, &first, &last, text, name, sizeof name,
                                   &filter, &unique);
    if (link == nullptr) {
        StoreMessageAlways(obj, kTitleStore, "IndexCommand: Error parsing index command");
        FreeKeyList(&keys);
        return nullptr;
    }
    // A trial run in check mode, before any file is written; here 0 means the condition is
    // refused, not that a record fails it.
    if (EvalpostLink(obj, link, kCheckMode) == 0) {
        StoreMessageAlways(obj, kTitleStore, "Index Command Syntax Error");
        FreePostfixLink(&link);
        FreeKeyList(&keys);
        return nullptr;
    }
    if (keys == nullptr) {
        StoreMessageAlways(obj, kTitleStore, "IndexCommand: Key selection error");
        FreePostfixLink(&link);
        return nullptr;
    }
    // A single node of kind 0 is the empty link ParseIndex returns without FOR; for it a NULL
    // stored text is no error.
    bool has_condition = !(link->kind == 0 && link->next == nullptr);
    const char *stored = MakeForString(obj, for_text, link, sizeof for_text);
    if (has_condition && stored == nullptr) {
        // An index whose header lost its condition would be taken for one
        // over every record by its next open and by key upkeep.
        FreePostfixLink(&link);
        FreeKeyList(&keys);
        return nullptr;
    }
    int64_t built = CreateIndex(table, &keys, first, last, name, &link, filter, unique, stored, table->index_creation);
    FreeKeyList(&keys);
    FreePostfixLink(&link);
    // Only a negative result is a failure; 0 still goes on to the opening.
    if (built < 0)
        return nullptr;
    return OpenIndex(table, name);
}
