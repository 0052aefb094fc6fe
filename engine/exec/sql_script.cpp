#include "exec/sql_script.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "catalog/database_dirs.h"
#include "core/char_class.h"
#include "core/display.h"
#include "core/platform/contained_file.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_print.h"
#include "exec/statement_types.h"
#include "sql/lexer.h"

namespace {

uint8_t LoadFlag(uint8_t &flag)
{
    return std::atomic_ref<uint8_t>(flag).load();
}

void StoreFlag(uint8_t &flag, uint8_t value)
{
    std::atomic_ref<uint8_t>(flag).store(value);
}

uint32_t QuitCalls(UserSlot *inst)
{
    return std::atomic_ref<uint32_t>(inst->script_quit_calls).load();
}

// The statement types whose rows the row printer has printed: their table
// gets its closing line after the statement.
bool PrintsRows(int32_t type)
{
    return type == STATEMENT_SELECT || type == STATEMENT_INSERT || type == STATEMENT_DESCRIBE ||
           type == STATEMENT_LIST || type == STATEMENT_HELP;
}

class ScriptRun {
public:
    // A run of the host's (instance_run) writes the instance's output file,
    // which it closes at its end; a statement's run has none.
    ScriptRun(VELQUOR_OBJECT *obj, FILE *script, int32_t stop_on_failure, bool instance_run,
              ScriptOutputCallback output, ScriptIdleCallback idle)
        : obj_(obj), inst_(obj->slot), script_(script), stop_on_failure_(stop_on_failure != 0),
          instance_run_(instance_run), output_(output), idle_(idle), quit_calls_(QuitCalls(obj->slot))
    {
    }
    ~ScriptRun()
    {
        std::fclose(script_);
        if (instance_run_ && inst_->script_output_file != nullptr) {
            std::fclose(inst_->script_output_file);
            inst_->script_output_file = nullptr;
        }
    }
    ScriptRun(const ScriptRun &) = delete;
    ScriptRun &operator=(const ScriptRun &) = delete;

    int Run();

private:
    // One finished line or statement text to the output file and callback.
    void Output(const char *text)
    {
        if (instance_run_ && inst_->script_output_file != nullptr) {
            std::fputs(text, inst_->script_output_file);
            std::fputc('\n', inst_->script_output_file);
        }
        if (output_ != nullptr)
            output_(inst_, text);
    }
    // Waits while the run is paused or single-stepped (and not quit), then
    // gives the host its idle call once more. Without an idle callback the
    // wait sleeps between looks at the flags, so another thread's switch
    // still ends it. A statement's run is not the host's to pause or step:
    // it goes on.
    void WaitAfterStatement()
    {
        while (instance_run_ && (LoadFlag(inst_->script_single_step) || LoadFlag(inst_->script_pause)) &&
               !LoadFlag(inst_->script_quit))
            Idle();
        if (idle_ != nullptr)
            idle_(obj_);
    }
    // The host's run ends on the quit flag; a statement's run on a quit
    // asked for since it began (the flag may be left from the host's last run).
    bool QuitAsked() const
    {
        return instance_run_ ? LoadFlag(inst_->script_quit) != 0 : QuitCalls(inst_) != quit_calls_;
    }
    void Idle()
    {
        if (idle_ != nullptr)
            idle_(obj_);
        else
            QRV_Sleep(1);
    }
    // Runs one statement; false when the run must end (its result in *result).
    bool RunStatement(const char *text, int *result);
    // loop / endloop; false when the run must end with 0.
    bool OpenLoop();
    bool CloseLoop();

    VELQUOR_OBJECT *obj_;
    UserSlot *inst_;
    FILE *script_;
    bool stop_on_failure_;
    bool instance_run_;
    ScriptOutputCallback output_;
    ScriptIdleCallback idle_;
    bool in_loop_ = false;
    int64_t loop_start_ = 0;
    int64_t loop_count_ = -1;
    uint32_t quit_calls_;
};

bool ScriptRun::OpenLoop()
{
    if (in_loop_) {
        ReportMessage(obj_, nullptr, "Script: 'loop' inside a loop.", kTitleSql, kMsgError);
        return false;
    }
    in_loop_ = true;
    loop_start_ = QRV_Tell64(script_);
    loop_count_ = -1;
    if (GetListToken(obj_) == NUMBER) {
        errno = 0;
        char *end = nullptr;
        long long n = std::strtoll(obj_->locals.TokenText, &end, 10);
        if (errno == 0 && end != obj_->locals.TokenText && *end == '\0' && n >= 0)
            loop_count_ = n;
    }
    return loop_start_ >= 0;
}

bool ScriptRun::CloseLoop()
{
    if (!in_loop_) {
        ReportMessage(obj_, nullptr, "Script: 'endloop' without 'loop'.", kTitleSql, kMsgError);
        return false;
    }
    if (loop_count_ == -1 || loop_count_ > 0)
        return QRV_Seek64(script_, loop_start_, 0) == 0;
    in_loop_ = false;
    return true;
}

bool ScriptRun::RunStatement(const char *text, int *result)
{
    if (QuitAsked()) {
        *result = 1;
        return false;
    }
    Output(text);
    obj_->printed_rows = 0;
    int32_t type = ExecStatement(obj_, text);
    QUERYRESULT *query = obj_->CurrentQuery;
    if (PrintsRows(type) && obj_->RowsProcessed > 0 && (IsEmptyResult(query) || !query->IsInto))
        PrintSeparatorLine(obj_);
    Output(StatementStatus(obj_));
    WaitAfterStatement();
    if (type <= 0 && stop_on_failure_) {
        *result = 0;
        return false;
    }
    if (in_loop_ && loop_count_ > 0)
        --loop_count_;
    return true;
}

int ScriptRun::Run()
{
    std::unique_ptr<char[]> line(new (std::nothrow) char[kScriptBufferSize]);
    std::unique_ptr<char[]> statement(new (std::nothrow) char[kScriptBufferSize]);
    if (line == nullptr || statement == nullptr) {
        ReportMessage(obj_, nullptr, "Not enough memory!!", kTitleSql, kMsgError);
        return 0;
    }
    size_t used = 0;
    statement[0] = '\0';
    int64_t number = 0;
    for (;;) {
        TextLineRead read = QRV_ReadTextLine(script_, line.get(), kScriptBufferSize);
        if (read == TextLineRead::End)
            return used == 0 ? 1 : 0;
        ++number;
        if (read == TextLineRead::TooLong) {
            ReportFormatted(obj_, kTitleSql, kMsgError, "Script line %ld is longer than %d characters.",
                            static_cast<long>(number), kScriptBufferSize - 1);
            return 0;
        }
        // The echo shows the line trimmed; the statement keeps a
        // continuation line's leading blanks, which separate it from the
        // line before.
        const char *shown = AllTrim(line.get());
        DisplayMessage(inst_, shown);
        if (TrimLineEnd(line.get()) == 0 || std::strncmp(shown, "//", 2) == 0 || std::strncmp(shown, "--", 2) == 0)
            continue;
        size_t length = std::strlen(line.get());
        if (used + length >= static_cast<size_t>(kScriptBufferSize)) {
            ReportFormatted(obj_, kTitleSql, kMsgError,
                            "Script statement ending on line %ld is longer than %d characters.",
                            static_cast<long>(number), kScriptBufferSize - 1);
            return 0;
        }
        std::memcpy(statement.get() + used, line.get(), length + 1);
        used += length;
        if (IsStatementUnfinished(line.get()))
            continue;

        used = 0;
        char *text = AllTrim(statement.get());
        if (*text == '\0')
            continue;
        InitCharClass();
        SetTokenInput(obj_, text);
        GetListToken(obj_);
        if (QRV_StrICmp(obj_->locals.TokenText, "loop") == 0) {
            if (!OpenLoop())
                return 0;
        } else if (QRV_StrICmp(obj_->locals.TokenText, "endloop") == 0) {
            if (!CloseLoop())
                return 0;
        } else {
            int result = 0;
            if (!RunStatement(text, &result))
                return result;
        }
    }
}

}  // namespace

int IsStatementUnfinished(const char *text)
{
    if (text == nullptr)
        return 0;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        --n;
    if (n == 0)
        return 0;
    return text[n - 1] == ';' ? 0 : 1;
}

namespace {

// Runs the opened script (closed here, whatever the outcome).
int RunOpenedScript(VELQUOR_OBJECT *obj, FILE *script, const char *output_path, int32_t stop_on_failure,
                    int32_t no_output_file, int32_t no_callback, ScriptOutputCallback output, ScriptIdleCallback idle)
{
    UserSlot *inst = obj->slot;
    FILE *out = nullptr;
    if (output_path != nullptr && output_path[0] != '\0' && no_output_file == 0) {
        out = CwdOpenFile(output_path, "w+");
        if (out == nullptr) {
            std::fclose(script);
            return 0;
        }
    }
    inst->script_output_file = out;
    inst->script_output = no_callback == 0 ? output : nullptr;
    inst->script_idle = idle;
    InstallQueryFunction(inst, PrintQueryRow);
    ScriptRun run(obj, script, stop_on_failure, true, inst->script_output, idle);

    StoreFlag(inst->script_quit, 0);
    StoreFlag(inst->script_pause, 1);
    if (idle != nullptr)
        while (LoadFlag(inst->script_pause) && !LoadFlag(inst->script_quit))
            idle(obj);
    StoreFlag(inst->script_pause, 0);
    return run.Run();
}

void ReportCannotOpen(VELQUOR_OBJECT *obj, const char *script_path)
{
    ReportFormatted(obj, kTitleSql, kMsgError, "Cannot open file '%.1024s'", script_path);
}

}  // namespace

int LoadSqlScript(VELQUOR_OBJECT *obj, const char *script_path, const char *output_path, int32_t stop_on_failure,
                  int32_t no_output_file, int32_t no_callback, ScriptOutputCallback output, ScriptIdleCallback idle)
{
    if (obj == nullptr || script_path == nullptr || script_path[0] == '\0')
        return 0;
    FILE *script = CwdOpenFile(script_path, "r");
    if (script == nullptr) {
        ReportCannotOpen(obj, script_path);
        return 0;
    }
    return RunOpenedScript(obj, script, output_path, stop_on_failure, no_output_file, no_callback, output, idle);
}

void StartSqlScript(UserSlot *inst)
{
    if (inst != nullptr)
        StoreFlag(inst->script_pause, 0);
}

void StopSqlScript(UserSlot *inst)
{
    if (inst != nullptr)
        StoreFlag(inst->script_pause, 1);
}

void QuitSqlScript(UserSlot *inst)
{
    if (inst != nullptr) {
        std::atomic_ref<uint32_t>(inst->script_quit_calls).fetch_add(1);
        StoreFlag(inst->script_quit, 1);
    }
}

void EnableSingleStepSqlScript(UserSlot *inst)
{
    if (inst != nullptr)
        StoreFlag(inst->script_single_step, 1);
}

void DisableSingleStepSqlScript(UserSlot *inst)
{
    if (inst != nullptr)
        StoreFlag(inst->script_single_step, 0);
}

namespace {

thread_local int t_script_depth = 0;

void DisplayScriptLine(UserSlot *inst, const char *text)
{
    DisplayMessage(inst, text);
}

}  // namespace

int RunCommandScriptFile(VELQUOR_OBJECT *script_obj, const char *file_name)
{
    if (script_obj == nullptr)
        return 0;
    if (t_script_depth >= kScriptNestingLimit) {
        ReportFormatted(script_obj, kTitleSql, kMsgError, "RUN COMMAND SCRIPT: scripts nested deeper than %d levels.",
                        kScriptNestingLimit);
        return 0;
    }
    // The name comes from SQL text: it names a script of the database's
    // script directory and nothing else of the host.
    char clean[kPathBufferSize];
    if (file_name == nullptr || !CleanContainedName(file_name, clean, sizeof clean)) {
        ReportFormatted(script_obj, kTitleSql, kMsgError,
                        "RUN COMMAND SCRIPT: '%.1024s' is not a script name of this database (a relative name without "
                        "'..').",
                        file_name != nullptr ? file_name : "");
        return 0;
    }
    char directory[kPathBufferSize];
    FILE *script = nullptr;
    if (DatabaseSubDirectory(script_obj, kScriptDirectory, directory, sizeof directory))
        script = OpenContainedStream(directory, file_name);
    if (script == nullptr) {
        ReportCannotOpen(script_obj, file_name);
        return 0;
    }
    // The statement's script prints through its own thread; the host's
    // callbacks stay the instance's, for the host and every other thread.
    // The instance's pause, step and quit flags stay the host's run's.
    ThreadScriptOutput printing(PrintQueryRow, DisplayScriptLine);
    ++t_script_depth;
    int result = ScriptRun(script_obj, script, 0, false, DisplayScriptLine, nullptr).Run();
    --t_script_depth;
    return result;
}
