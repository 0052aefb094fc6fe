/*
 * Answers a SHOW statement by reporting one line of text. ShowStatement checks admission, reads
 * the statement again from its first word and compares the second word with the known ones in
 * turn. Most branches make sure the statement ends there before they answer through Answer or
 * ReportFormatted. Only the host branch stores anything: it fills in a blank host name.
 */
#include "statements/show_statement.h"

#include "core/dates.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/access/user_admin.h"
#include "statements/dispatch.h"
#include "statements/statement_words.h"

namespace {

constexpr const char *kLocalHostName = "LocalHost";

// True for an empty text as well as for one of spaces and tabs.
bool IsBlank(const char *text)
{
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t')
            return false;
    }
    return true;
}

int Answer(VELQUOR_OBJECT *obj, const char *text)
{
    // The text goes through "%s", so a percent sign in a path or a name is not taken as a format.
    ReportFormatted(obj, kTitleSql, kMsgInfo, "%s", text);
    return 1;
}

} // namespace

int ShowStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (!TokenIs(obj, "show")) {
        ReportMessage(obj, nullptr, "Unrecognized command", kTitleSql, kMsgError);
        return 0;
    }
    GetSqlToken(obj);
    UserSlot *inst = obj->slot;

    if (TokenIs(obj, "version")) {
        if (!ExpectEnd(obj))
            return 0;
        ReportFormatted(obj, kTitleSql, kMsgInfo, "Version: %s", g_tunables.version_text);
        return 1;
    }
    // ExpectEnd has already reported when it fails, so the 0 needs no message of its own.
    if (TokenIs(obj, "database"))
        return ExpectEnd(obj) ? Answer(obj, obj->database_name) : 0;
    if (TokenIs(obj, "home"))
        return ExpectEnd(obj) ? Answer(obj, obj->home_dir) : 0;
    if (TokenIs(obj, "host")) {
        if (!ExpectEnd(obj))
            return 0;
        // A session that never connected elsewhere is on this machine; the
        // name stays so that later statements see the same host.
        if (IsBlank(inst->current_host))
            CopyText(inst->current_host, sizeof inst->current_host, kLocalHostName);
        return Answer(obj, inst->current_host);
    }
    if (TokenIs(obj, "mode")) {
        if (!ExpectEnd(obj))
            return 0;
        return Answer(obj, inst->local_mode ? "No Network Mode" : "Server Mode");
    }
    if (TokenIs(obj, "user")) {
        GetSqlToken(obj);
        if (TokenIs(obj, "account"))
            return ShowUserAccountSummary(obj);
        // The token after USER was read for the comparison with ACCOUNT, so it is tested as it
        // stands; ExpectEnd would read another one.
        if (ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) == 0)
            return 0;
        if (obj->privilege == 'S' || obj->privilege == 's')
            return Answer(obj, "Superuser");
        return Answer(obj, obj->user_name);
    }
    if (TokenIs(obj, "date")) {
        if (!ExpectEnd(obj))
            return 0;
        // The buffer lives until the return expression is finished, which is after Answer has
        // reported the text.
        char date[kDateTextSize];
        return Answer(obj, GetSystemDateText(date));
    }
    if (TokenIs(obj, "time")) {
        if (!ExpectEnd(obj))
            return 0;
        char time[kTimeTextSize];
        return Answer(obj, GetSystemTimeText(time));
    }
    if (TokenIs(obj, "filehandle")) {
        ReportFormatted(obj, kTitleSql, kMsgInfo, "file_open_count=%d , file_close_count=%d",
                        QRV_DataFileOpenCount(), QRV_DataFileCloseCount());
        return 1;
    }
    // Every other word is read as the start of USER ACCOUNT SUMMARY, which
    // refuses it with "Unrecognized command".
    return ShowUserAccountSummary(obj);
}
