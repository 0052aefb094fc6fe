/*
 * Takes one statement text through three steps, each calling the next: Execute records the
 * returned type, RouteSqlStatement clears what the previous statement left on the object, and
 * ExecLocalSql stores the text and enters the database directory. ExecLocalSql returns 0 on every
 * path, either after a refusal naming the first word or earlier, when the engine is not started or
 * the directory cannot be entered.
 */
#include "exec/router.h"

#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "security/database_home.h"

namespace {

bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (static_cast<unsigned char>(c) > 127);
}

// The statement's first word, as the dispatcher would name it in its refusal.
void FirstWord(const char *text, char *out, size_t size)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    size_t n = 0;
    // A run of word characters is taken whole, any other character alone: "  select * from t"
    // gives "select", "(select" gives "(", and blank text gives an empty word.
    if (IsWordChar(*text)) {
        while (IsWordChar(text[n]))
            ++n;
    } else if (*text != '\0') {
        n = 1;
    }
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace

QUERYRESULT *Execute(VELQUOR_OBJECT *obj, const char *text)
{
    int32_t code = RouteSqlStatement(obj, text);
    obj->LastStatementType = code;
    if (code == 0)
        return nullptr;
    return NullResultObject;
}

int32_t RouteSqlStatement(VELQUOR_OBJECT *obj, const char *text)
{
    obj->slot->storage_messages = 1;
    if (obj->ResultQuery != nullptr) {
        // The old result goes before the object's memory is released, and the pointer is cleared
        // so that the next statement cannot release it twice.
        ReleaseQueryResult(obj, obj->ResultQuery);
        obj->ResultQuery = nullptr;
    }
    ReleaseObjectMemory(obj);
    obj->ResultRowCount = 0;
    obj->status_text[0] = '\0';
    obj->error_code = 0;
    // A network client sends its statements to a server; until that road
    // exists it refuses them the same way.
    return ExecLocalSql(obj, text);
}

int32_t ExecLocalSql(VELQUOR_OBJECT *obj, const char *text)
{
    if (!obj->slot->started) {
        ReportMessage(obj, nullptr, "SQL engine has not been started yet.", kTitleSql, kMsgError);
        return 0;
    }
    if (text == nullptr)
        text = "";
    CopyText(obj->StatementText, sizeof obj->StatementText, text);
    // Measured on the stored copy, so the length always agrees with StatementText, whatever the
    // length of the argument.
    obj->StatementLength = static_cast<int32_t>(std::strlen(obj->StatementText));
    if (!GoToDatabaseDir(obj))
        return 0;
    char word[kNameSize];
    FirstWord(obj->StatementText, word, sizeof word);
    ReportFormatted(obj, kTitleSql, kMsgError, "Unrecognized  command: %s", word);
    return 0;
}
