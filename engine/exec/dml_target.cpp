/*
 * Turns the table name in a change statement into an open entry of the query's FROM list.
 * ParseDmlTarget reads the name through the lexer, has DmlTablePath build the path, then opens the
 * table by that path. Each refusal is reported where it is found and ends the parse, so the caller
 * only has to release the query.
 */
#include "exec/dml_target.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/query_result.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/select_token.h"
#include "sql/tokens.h"
#include "store/open_table.h"

bool DmlTablePath(VELQUOR_OBJECT *obj, const char *name, char *path, size_t size)
{
    // The name becomes a file name: nothing in it may lead elsewhere.
    bool fits = IsSafeTableName(name);
    if (fits && GetSystemTableCode(obj, name) != 0) {
        // Strictly less, so the terminator has room too; a name cut short by the copy is still
        // reported as a failure below.
        fits = std::strlen(name) < size;
        CopyText(path, size, name);
    } else if (fits) {
        // Every UPDATE and DELETE comes here: put together without the
        // formatter.
        const size_t length = std::strlen(name);
        // 6 is the length of "table/": with a size of 64, a name of 57 characters just fits, its
        // terminator taking the last byte.
        fits = 6 + length < size;
        if (fits) {
            std::memcpy(path, "table/", 6);
            std::memcpy(path + 6, name, length + 1);
        }
    }
    if (!fits)
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid table name '%s'.", name);
    return fits;
}

int ParseDmlTarget(VELQUOR_OBJECT *obj, QUERYRESULT *query, char *path, size_t size)
{
    GetSelectItemToken(obj);
    if (ExpectToken(obj, NameTokenSet, nullptr, nullptr) == 0)
        return 0;
    char name[kNameSize];
    // An overlong name is refused, since cutting it could name a different table.
    if (std::strlen(obj->locals.TokenText) >= sizeof name) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid table name '%.200s'.", obj->locals.TokenText);
        return 0;
    }
    // Kept aside because reading on replaces TokenText, which holds the host by the time of the
    // message below.
    CopyText(name, sizeof name, obj->locals.TokenText);
    CopyText(obj->current_table, sizeof obj->current_table, name);
    if (GetListToken(obj) == ATSIGN) {
        if (obj->locals.LeadingBlanks[0] != '\0') {
            ReportMessage(obj, nullptr, "blank space before '@'", kTitleSql, kMsgError);
            return 0;
        }
        ReadRawWord(obj);
        if (obj->locals.LeadingBlanks[0] != '\0') {
            ReportMessage(obj, nullptr, "blank space after '@'", kTitleSql, kMsgError);
            return 0;
        }
        // Changing a local copy of another host's table would lose the change
        // silently; until such statements are sent to their host they are
        // refused.
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s@%s' is on another host and cannot be changed here.",
                        name, obj->locals.TokenText);
        return 0;
    }
    if (!DmlTablePath(obj, name, path, size))
        return 0;
    FROMLISTENTRY *entry = AddFromTable(obj, &query->FromList, path, "", 0);
    if (entry == nullptr)
        return 0;
    // The entry stays in the query's list even when refused here.
    if (entry->viewMark == kFromView) {
        ReportMessage(obj, nullptr, "Table is view. No update/insert/delete/undelete allowed on a view", kTitleSql,
                      kMsgError);
        return 0;
    }
    return 1;
}
