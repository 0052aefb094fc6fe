/*
 * Creates and opens system tables and reads their rows for other catalog code. Row numbers start
 * at 1, and 0 stands for not found. Reading goes through the table's single record list, so each
 * read replaces the row before it and a search leaves its hit there for the caller to use. The
 * field readers copy values out into the caller's buffer, and a null list or an unknown field
 * reads as an empty string.
 */
#include "catalog/catalog_rows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/dates.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_object.h"

TABLEOBJECT *CreateSystemTable(VELQUOR_OBJECT *obj, const char *name, const SystemFieldDef *fields, size_t count,
                               const char *create_message, const char *field_message)
{
    // A table of fields gets its whole head in one write below.
    TABLEOBJECT *table = count > 0 ? CreateTableNewForWholeHead(obj, name) : CreateTableNew(obj, name);
    if (table == nullptr) {
        if (create_message != nullptr)
            ReportMessage(obj, nullptr, create_message, kTitleSql, kMsgError);
        return nullptr;
    }
    // The fields are defined first and the file written once: a file emptied
    // and written again for each field makes the file system flush it at
    // each emptying (a journal is made so at every transaction's first change).
    const char *message = field_message;
    // The loop stops at the first field that cannot be defined, with message still set to that
    // field's text for the report below.
    bool defined = true;
    for (size_t k = 0; defined && k < count; ++k) {
        const SystemFieldDef &f = fields[k];
        message = f.message != nullptr ? f.message : field_message;
        char upper[kNameSize];
        CopyText(upper, sizeof upper, f.name);
        // Names are stored in upper case, whatever case the definition uses.
        for (char *p = upper; *p != '\0'; ++p)
            *p = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(*p)));
        defined = InsertFieldDefinition(table, upper, f.width, f.type, 0, f.notnull, 0, f.autoinc, 0) != nullptr;
    }
    // A table without fields skips the write, because CreateTableNew was used for it above.
    if (!defined || (count > 0 && !WriteAllFields(table, 1))) {
        if (message != nullptr)
            ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
        CloseAndRemoveTable(table);
        return nullptr;
    }
    return table;
}

bool SystemTableFileExists(const char *name)
{
    return QRV_FileExists(name) && !QRV_IsDirectory(name);
}

char *SystemTablePath(const char *name, char *out, size_t size)
{
    // The path is resolved in a full-size buffer and cut only when copied, so a small out shortens
    // the text but not the lookup.
    char path[kPathBufferSize];
    CwdResolvePath(name, path, sizeof path);
    CopyText(out, size, path);
    return out;
}

TABLEOBJECT *OpenExistingSystemTable(VELQUOR_OBJECT *obj, const char *name, bool *missing)
{
    *missing = false;
    TABLEOBJECT *table = OpenTable(obj, name);
    if (table != nullptr)
        return table;
    // Existence is asked only after the open failed, to tell a missing table, which the caller may
    // create, from an unreadable one.
    if (!SystemTableFileExists(name)) {
        *missing = true;
        return nullptr;
    }
    // The store says nothing at start (its messages are off then): the reason
    // is told here, so that a start that stops on this file says why.
    const char *reason = "it is not a valid table file";
    // Mode r+b neither creates nor empties the file, yet needs write access, so a file that is
    // merely read-only gives its system error as the reason.
    FILE *fp = CwdOpenFile(name, "r+b");
    if (fp == nullptr)
        reason = std::strerror(errno);
    else
        std::fclose(fp);
    char path[kNameSize];
    ReportFormatted(obj, kTitleSql, kMsgError, "System table '%s' cannot be opened: %s",
                    SystemTablePath(name, path, sizeof path), reason);
    return nullptr;
}

recordinfo *ReadCatalogRow(TABLEOBJECT *table, int64_t n)
{
    // GoToEx is only reached with a number from 1 to the record count.
    if (table == nullptr || n < 1 || n > table->RecordCount())
        return nullptr;
    return table->GoToEx(n);
}

bool IsCatalogRowLive(const recordinfo *list)
{
    return list != nullptr && !list->deleted && !list->removed;
}

bool IsCatalogRowDeleted(const recordinfo *list)
{
    // Not the opposite of IsCatalogRowLive: a null list, or a row that is removed but not deleted,
    // is neither live nor deleted.
    return list != nullptr && list->deleted;
}

bool ReturnToFirstCatalogRow(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    if (table->RecordCount() >= 1)
        return table->GoToEx(1) != nullptr;
    return ResetRecordList(table->records);
}

char *CatalogFieldStored(recordinfo *list, const char *field, char *out, size_t size)
{
    const char *value = list != nullptr ? GetRecordField(list, field) : nullptr;
    CopyText(out, size, value != nullptr ? value : "");
    return out;
}

char *CatalogFieldTrimmed(recordinfo *list, const char *field, char *out, size_t size)
{
    // The value is cut before it is trimmed, so leading blanks use up room: three blanks and "abc"
    // in a 5-byte buffer come out as "a".
    CatalogFieldStored(list, field, out, size);
    TrimInPlace(out);
    return out;
}

char CatalogFieldLetter(recordinfo *list, const char *field)
{
    char text[kNameSize];
    CatalogFieldTrimmed(list, field, text, sizeof text);
    return text[0];
}

bool CatalogFieldEquals(recordinfo *list, const char *field, const char *text, bool ignore_case)
{
    // Both buffers have the same size, so a long stored value and a long text are cut at the same
    // length before they are compared.
    char stored[kPasswordSize + 2];
    char wanted[kPasswordSize + 2];
    CatalogFieldTrimmed(list, field, stored, sizeof stored);
    CopyText(wanted, sizeof wanted, text);
    TrimInPlace(wanted);
    return ignore_case ? QRV_StrICmp(stored, wanted) == 0 : QRV_StrCmp(stored, wanted) == 0;
}

int64_t FindCatalogRow(TABLEOBJECT *table, const char *field, const char *text, bool ignore_case, int64_t live_limit)
{
    if (table == nullptr)
        return 0;
    int64_t count = table->RecordCount();
    int64_t live = 0;
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (!IsCatalogRowLive(list))
            continue;
        // Only live rows count, and the limit is tested before the comparison: with live_limit 2
        // the third live row ends the search unexamined.
        if (live_limit > 0 && ++live > live_limit)
            return 0;
        if (CatalogFieldEquals(list, field, text, ignore_case))
            return n;
    }
    return 0;
}

char *CatalogDateNow(char *out)
{
    char text[kDateTextSize];
    GetSystemDateTextUS(text);
    // A failed conversion leaves an empty string, so out can be used as text either way.
    if (CharToDateUS(text, out) == nullptr)
        out[0] = '\0';
    return out;
}

char *CatalogTimeNow(char *out)
{
    char text[kTimeTextSize];
    GetSystemTimeText(text);
    if (CharToTime(text, out) == nullptr)
        out[0] = '\0';
    return out;
}
