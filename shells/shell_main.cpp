#include "shell_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/result_access.h"
#include "exec/result_api.h"
#include "exec/select_exec.h"
#include "exec/startup.h"
#include "exec/transactions.h"
#include "shell_cmdfile.h"
#include "shell_interrupt.h"
#include "shell_line_editor.h"
#include "shell_print.h"
#include "shell_statements.h"

namespace {

ShellSession *g_printing_session = nullptr;

constexpr const char *kPrompt = "zOrq>";

bool PrintsClosingRule(int32_t type)
{
    return type == 1 || type == 10 || type == 40 || type == 44 || type == 52 || type == 69;
}

bool LoginWord(const char *text)
{
    if (text[0] == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

int RunFileLine(void *context, char *line)
{
    RunShellLine(static_cast<ShellSession *>(context), line, false);
    return 1;
}

void DefaultHome(char *out, size_t size)
{
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        std::snprintf(out, size, "%s/zorq", home);
    else
        CopyText(out, size, "zorq");
}

// The password must not stay readable in the process's argument list.
void HideArgument(int argc, char **argv, const char *argument)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == argument)
            WipeSecret(argv[i], std::strlen(argv[i]));
    }
}

} // namespace

bool RunShellLine(ShellSession *session, const char *line, bool at_prompt)
{
    std::vector<std::string> statements = SplitStatementLine(line);
    bool leave = false;
    BeginInterruptibleLine(session->obj);
    for (std::string &statement : statements) {
        if (at_prompt && IsLeaveWord(statement)) {
            leave = true;
            break;
        }
        if (RunShellCommand(session, statement.data()) == 0)
            ++session->failures;
        // A Ctrl-C cancels what is left of the line too. A cancelled SELECT
        // has said so as its status; any other statement is told of here.
        if (InterruptedLine()) {
            if (std::strcmp(StatementStatus(session->obj), kStatementCancelled) != 0)
                DisplayMessage(session->inst, kStatementCancelled);
            break;
        }
    }
    EndInterruptibleLine();
    if (InterruptedLine() && session->obj != nullptr)
        session->obj->CancelRequested = 0;
    return !leave;
}

int RunPrompt(ShellSession *session, FILE *in, FILE *out)
{
    std::unique_ptr<char[]> input(new char[kShellInputSize]);
    bool editing = UseLineEditor(in);
    ShellLineRead read;
    for (;;) {
        if (!BeginPromptRead(editing ? -1 : fileno(in))) {
            EndPromptRead();
            break;
        }
        if (editing) {
            read = ReadEditedLine(kPrompt, input.get(), kShellInputSize);
        } else {
            std::fputs(kPrompt, out);
            std::fflush(out);
            read = ReadShellLine(in, input.get(), kShellInputSize);
        }
        EndPromptRead();
        // A Ctrl-C at the prompt leaves as quit does; what it cut short of
        // the line is not run.
        if (read == ShellLineRead::End || LeaveRequested())
            break;
        if (read == ShellLineRead::TooLong) {
            std::fprintf(out, "%s: line longer than %zu characters - not run\n", ShellName(session->kind),
                         kShellInputSize - 1);
        } else if (!RunShellLine(session, input.get(), true)) {
            return 0;
        }
    }
    // Ctrl-D and Ctrl-C leave the terminal's cursor after the prompt.
    if (editing || LeaveRequested()) {
        std::fputc('\n', out);
        std::fflush(out);
    }
    return 0;
}

void EndShellSession(ShellSession *session)
{
    // What the session has pending is committed, and the user told how
    // much: a later session's ROLLBACK must not undo this one's work.
    if (session->obj != nullptr && EndSession(session->obj) > 0)
        DisplayMessage(session->inst, StatementStatus(session->obj));
    if (g_printing_session == session)
        g_printing_session = nullptr;
    // Deleting the instance frees the statement object, and with it the
    // last statement's result table and dump files.
    DeleteInstance(session->inst);
    session->inst = nullptr;
    session->obj = nullptr;
}

ShellSession *SetPrintingSession(ShellSession *session)
{
    ShellSession *previous = g_printing_session;
    g_printing_session = session;
    return previous;
}

int PrintResultRow(VELQUOR_OBJECT *)
{
    ShellSession *session = g_printing_session;
    if (session == nullptr || session->obj == nullptr)
        return 0;
    std::vector<ShellColumn> columns;
    if (!ReadShellColumns(session->obj, columns))
        return 0;
    int32_t count = static_cast<int32_t>(columns.size());
    char *line = session->output_line;
    if (session->row_counter == 0) {
        DisplayMessage(session->inst, FormatRuleLine(columns.data(), count, line, kShellOutputSize));
        DisplayMessage(session->inst, FormatHeaderLine(columns.data(), count, line, kShellOutputSize));
        DisplayMessage(session->inst, FormatRuleLine(columns.data(), count, line, kShellOutputSize));
    }
    DisplayMessage(session->inst, FormatRowLine(columns.data(), count, line, kShellOutputSize));
    ++session->row_counter;
    return 1;
}

int32_t RunShellCommand(ShellSession *session, char *line)
{
    char *text = AllTrim(line);
    if (text == nullptr || text[0] == '\0')
        return 0;
    session->row_counter = 0;
    InstallQueryFunction(session->inst, PrintResultRow);
    int32_t type = ExecStatement(session->obj, text);
    session->last_type = type;
    if (PrintsClosingRule(type) && CurrentQueryRowCount(session->obj) > 0 &&
        !(session->kind == ShellKind::Tremmory && IsSelectedIntoTable(session->obj))) {
        std::vector<ShellColumn> columns;
        if (ReadShellColumns(session->obj, columns))
            DisplayMessage(session->inst, FormatRuleLine(columns.data(), static_cast<int32_t>(columns.size()),
                                                         session->output_line, kShellOutputSize));
    }
    if (session->kind == ShellKind::Pallisk && IsLocalClientMode(session->inst))
        DisplayMessage(session->inst, GetSqlErrorText(session->obj));
    else
        DisplayMessage(session->inst, StatementStatus(session->obj));
    return type;
}

bool ShellLogin(ShellSession *session, const char *user, const char *password)
{
    const char *name = ShellName(session->kind);
    if (user == nullptr && password == nullptr) {
        if (session->obj != nullptr)
            SetOwnerAccess(session->obj);
        return true;
    }
    // Credentials that cannot be used leave the session without a login; the
    // built-in identity is only for a shell started without any.
    if (user == nullptr || password == nullptr) {
        std::printf("%s: -u and -pwd must be given together; not logged in\n", name);
        return false;
    }
    if (std::strlen(user) + std::strlen(password) + 10 > kShellLoginSize) {
        std::printf("%s: -u and -pwd are too long; not logged in\n", name);
        return false;
    }
    // The names become part of a LOGIN statement: only what LOGIN reads as a
    // name may go in, so nothing typed can change the statement.
    if (!LoginWord(user) || !LoginWord(password)) {
        std::printf("%s: -u and -pwd take letters, digits and '_' only; not logged in\n", name);
        return false;
    }
    char login[kShellLoginSize];
    std::snprintf(login, sizeof login, "login %s,%s;", user, password);
    RunShellCommand(session, login);
    WipeSecret(login, sizeof login);
    return true;
}

int ShellMain(int argc, char **argv, ShellKind kind)
{
    if (kind == ShellKind::Pallisk)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    ShellOptions options;
    bool cancels = false;
    ParseShellArgs(argc, argv, &options);
    int code = ShellPreflight(options, kind, stdout);
    if (code >= 0)
        return code;
    const char *name = ShellName(kind);

    std::string password;
    if (options.password != nullptr) {
        password = options.password;
        HideArgument(argc, argv, options.password);
    }

    static ShellSession session;
    std::memset(&session, 0, sizeof session);
    session.kind = kind;
    session.output_line = static_cast<char *>(std::calloc(1, kShellOutputSize));
    if (session.output_line == nullptr)
        return 2;
    // Every way out ends here, so nothing the run made outlives the shell.
    auto finish = [](int exit_code) {
        EndShellSession(&session);
        std::free(session.output_line);
        session.output_line = nullptr;
        return exit_code;
    };

    session.inst = CreateVelquorInstance();
    if (session.inst == nullptr) {
        std::printf("%s: cannot create an Velquor instance\n", name);
        return finish(2);
    }
    session.inst->console_flag = 1;
    std::printf(kind == ShellKind::Pallisk ? "%s shell (local host)\n" : "%s shell (local)\n", kShellProduct);
    NoNetworkMode(session.inst);
    DisableMessage(session.inst);
    // Result tables, rule lines and status texts reach the console through
    // the display.
    static TerminalSink terminal;
    DisplaySink *previous_sink = SetDisplaySink(&terminal);
    ServerDisplayOn(session.inst);

    if (options.home != nullptr)
        CopyText(session.home, sizeof session.home, options.home);
    else
        DefaultHome(session.home, sizeof session.home);

    if (StartVelquor(session.inst, session.home, "", "") == nullptr) {
        std::printf("SQL engine did not start yet. Exiting !!\n");
        // Why it did not start (a missing or damaged system table names its
        // file) is the instance's status text.
        const char *why = GetInstanceStat(session.inst);
        if (why != nullptr && why[0] != '\0')
            std::printf("  %s\n", why);
        std::printf("  (tried home '%s'; use -dbhome <dir> to name another)\n", session.home);
        code = 1;
    } else if ((session.obj = NewVelquorObject(session.inst)) == nullptr) {
        std::printf("%s: cannot create a statement object\n", name);
        code = 2;
    } else {
        SetPrintingSession(&session);
        ShellLogin(&session, options.user, options.password != nullptr ? password.c_str() : nullptr);
        if (options.command_file != nullptr) {
            bool read_whole = RunCommandFile(options.command_path, RunFileLine, &session, stdout);
            code = read_whole && session.failures == 0 ? 0 : 1;
        } else {
            cancels = StartInterruptCancel();
            code = RunPrompt(&session, stdin, stdout);
        }
    }
    if (!password.empty())
        WipeSecret(password.data(), password.size());
    code = finish(code);
    // Taken down only now: a second Ctrl-C while the end of the session
    // commits must not kill the shell halfway.
    if (cancels)
        StopInterruptCancel();
    SetDisplaySink(previous_sink);
    return code;
}
