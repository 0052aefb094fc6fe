/*
 * Runs the RUN statement, in its forms RUN DROX and RUN COMMAND SCRIPT. The work itself is done by
 * two runner functions that other code registers through the setters; while one is not set, its
 * form is refused with a message. RunStatement checks the words and the login and copies out the
 * file name. A DROX runner is then given the statement's own object, while a script gets a
 * separate object carrying the same session.
 */
#include "exec/run_statement.h"

#include <atomic>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/statement_handlers.h"
#include "security/admission.h"
#include "sql/lexer.h"
#include "sql/tokens.h"

namespace {

// Atomic, so a runner may be set while another thread runs a statement. Each use loads the pointer
// once into a local, so the pointer tested for null is the one called.
std::atomic<CommandScriptRunner> g_script_runner{nullptr};
std::atomic<DroxRunner> g_drox_runner{nullptr};

void Refuse(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

// The session the script runs as: the RUN statement's, whatever the
// instance's last login was.
void CopySessionIdentity(VELQUOR_OBJECT *to, const VELQUOR_OBJECT *from)
{
    CopyText(to->user_name, sizeof to->user_name, from->user_name);
    CopyText(to->password, sizeof to->password, from->password);
    CopyText(to->group_name, sizeof to->group_name, from->group_name);
    CopyText(to->database_name, sizeof to->database_name, from->database_name);
    CopyText(to->database_dir, sizeof to->database_dir, from->database_dir);
    to->privilege = from->privilege;
    to->user_number = from->user_number;
    CopyText(to->login_group, sizeof to->login_group, from->login_group);
    CopyText(to->home_dir, sizeof to->home_dir, from->home_dir);
    CopyText(to->user_database, sizeof to->user_database, from->user_database);
    CopyText(to->superuser_name, sizeof to->superuser_name, from->superuser_name);
    CopyText(to->superuser_password, sizeof to->superuser_password, from->superuser_password);
    CopyText(to->database_root, sizeof to->database_root, from->database_root);
}

int RunCommandScript(VELQUOR_OBJECT *obj, const char *file)
{
    CommandScriptRunner runner = g_script_runner.load();
    if (runner == nullptr) {
        Refuse(obj, "RUN COMMAND SCRIPT: the script runner is not available.");
        return 0;
    }
    // The script's statements overwrite the text and token state of the object they run on, so
    // they get one of their own on the same slot.
    VELQUOR_OBJECT *script = NewVelquorObject(obj->slot);
    if (script == nullptr) {
        Refuse(obj, "RUN COMMAND SCRIPT: no statement object for the script.");
        return 0;
    }
    CopySessionIdentity(script, obj);
    // The script's statements run under the RUN statement's switches, and
    // what its SETs make of them holds on for the RUN statement's request.
    script->switches = obj->switches;
    int result = runner(script, file);
    // Switches and status text are carried back whatever the runner returned, and before the
    // script object that holds them is freed.
    obj->switches = script->switches;
    CopyText(obj->status_text, sizeof obj->status_text, script->status_text);
    FreeVelquorObject(script);
    return result;
}

} // namespace

void SetCommandScriptRunner(CommandScriptRunner runner)
{
    g_script_runner.store(runner);
}

void SetDroxRunner(DroxRunner runner)
{
    g_drox_runner.store(runner);
}

int RunStatement(VELQUOR_OBJECT *obj)
{
    SetTokenInput(obj, obj->StatementText);
    // The first token must be RUN itself; the words after it are compared as text, ignoring case.
    if (GetStatementToken(obj) != RUN) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    // A program or script does whatever its statements do: it runs for a
    // logged-in user only.
    if (!RequireLoggedIn(obj))
        return 0;
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "drox") == 0) {
        GetSqlToken(obj);
        DroxRunner runner = g_drox_runner.load();
        if (runner == nullptr) {
            ReportFormatted(obj, kTitleSql, kMsgError, "RUN DROX %s: DROX programs cannot be run here.",
                            obj->locals.TokenText);
            return 0;
        }
        // The name is copied because TokenText is the lexer's buffer, which the next token read on
        // this object replaces.
        char file[kNameSize];
        CopyText(file, sizeof file, obj->locals.TokenText);
        return runner(obj, file);
    }
    if (QRV_StrICmp(obj->locals.TokenText, "command") != 0) {
        Refuse(obj, "Run command syntax error.");
        return 0;
    }
    GetSqlToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "script") != 0) {
        Refuse(obj, "Missing keyword 'script'");
        return 0;
    }
    TOKENCODE code = GetSqlToken(obj);
    // The name may be an identifier or a string, but not an empty one.
    if ((code != IDENTIFIER && code != STRING) || obj->locals.TokenText[0] == '\0') {
        Refuse(obj, "Run command syntax error.");
        return 0;
    }
    char file[kNameSize];
    CopyText(file, sizeof file, obj->locals.TokenText);
    return RunCommandScript(obj, file);
}
