// Exported C API: server control, the display and shell window, scripts and
// background jobs, text, date and time helpers, and the variable-length
// record switches.
#include "corvadb.h"

#include <cstring>

#include "api/api_common.h"
#include "core/dates.h"
#include "core/display.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/trim.h"
#include "exec/result_api.h"
#include "exec/sql_script.h"
#include "net/polling_agent.h"
#include "net/server_agent.h"
#include "script/script_run.h"
#include "statements/access/background_commands.h"
#include "store/table_object.h"
#include "store/vlr_switch.h"

extern "C" {

// ---- Server, network and cursors ----

int ZORQ_StartQuorvaneNetworkAgent(UserSlot *inst, const char *server_name)
{
    return StartQuorvaneNetworkAgent(inst, server_name);
}

int ZORQ_StartQuorvaneNetworkAgentConnectQ(UserSlot *inst, const char *server_name)
{
    return StartQuorvaneNetworkAgentConnectQ(inst, server_name);
}

int ZORQ_StartServer(UserSlot *inst)
{
    // The null test has to come first because the store below writes into the instance.
    if (inst == nullptr)
        return 0;
    // This lowers the stop flag and starts no agent itself. The release order pairs with the
    // acquire loads in ZORQ_ServerStarted and ZORQ_ServerStopped: a thread that reads this 0 there
    // also sees what the caller wrote to the instance before, such as the port.
    __atomic_store_n(&inst->stop_flag, 0, __ATOMIC_RELEASE);
    return 1;
}

int ZORQ_StopServer(UserSlot *inst)
{
    // The agent sees the flag within one pass and closes its sockets.
    return StopServer(inst);
}

int ZORQ_ServerStarted(UserSlot *inst)
{
    // Started means that the flag is 0. It does not prove that an agent is running.
    return (inst != nullptr && __atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) == 0) ? 1 : 0;
}

int ZORQ_ServerStopped(UserSlot *inst)
{
    // The test is for exactly 1, so this is not the plain opposite of ZORQ_ServerStarted. For a
    // null instance both answer 0, and a flag of 2 would also give 0 from both.
    return (inst != nullptr && __atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) == 1) ? 1 : 0;
}

int ZORQ_SendDeleteCursorMessageToServer(VELQUOR_OBJECT *obj)
{
    return 0;
}

QUERYITEMSLIST *ZORQ_GetCursorRowFromServer(QUERYRESULT *result, int64_t n)
{
    return nullptr;
}

// ---- Display window and shell window ----

int ZORQ_DisplayMessage(UserSlot *inst, const char *text)
{
    return DisplayMessage(inst, text);
}

int ZORQ_ServerDisplayOn(UserSlot *inst)
{
    return ServerDisplayOn(inst);
}

int ZORQ_ServerDisplayOff(UserSlot *inst)
{
    return ServerDisplayOff(inst);
}

int ZORQ_CloseServerWindow(UserSlot *inst)
{
    return CloseServerWindow(inst);
}

int ZORQ_CreateServerDisplayWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second)
{
    return CreateServerDisplayWindow(inst, window, message, first, second);
}

int ZORQ_CreateShellWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second)
{
    return CreateShellWindow(inst, window, message, first, second);
}

int ZORQ_ProcessServerDisplayWindowMessage(void *window, uint32_t message, uint32_t first, uint32_t second)
{
    // No instance comes with a window message, so the window handle is all that ties the call to
    // its target.
    return ProcessServerDisplayWindowMessage(window, message, first, second);
}

int ZORQ_SetShellExecFunction(UserSlot *inst, ZORQ_SHELL_EXEC_FUNCTION function)
{
    return SetShellExecFunction(inst, function);
}

DisplaySlot *ZORQ_SetShellMode(UserSlot *inst)
{
    // Unlike the neighbouring calls this returns a pointer and not a status number, so compare it
    // with null and not with 1.
    return EnableShellMode(inst);
}

int ZORQ_SetShellPrompt(UserSlot *inst, const char *prompt)
{
    return SetShellPrompt(inst, prompt);
}

int ZORQ_ShowShellPrompt(UserSlot *inst)
{
    return ShowShellPrompt(inst);
}

// ---- SQL scripts, DROX scripts and background jobs ----

int ZORQ_LoadSqlScript(VELQUOR_OBJECT *obj, const char *script_file, const char *output_file, int32_t stop_on_failure,
                       int32_t no_output_file, int32_t no_callback, ZORQ_SCRIPT_OUTPUT_FUNCTION output,
                       ZORQ_SCRIPT_IDLE_FUNCTION idle)
{
    if (obj == nullptr)
        return 0;
    // Only the object was tested above. File names and callbacks go on as given, so a null among
    // them is for LoadSqlScript to handle.
    return LoadSqlScript(obj, script_file, output_file, stop_on_failure, no_output_file, no_callback, output, idle);
}

void ZORQ_StartSqlScript(UserSlot *inst)
{
    // The script controls take the instance, while ZORQ_LoadSqlScript takes a statement object.
    // They therefore cannot name one particular script.
    StartSqlScript(inst);
}

void ZORQ_StopSqlScript(UserSlot *inst)
{
    StopSqlScript(inst);
}

void ZORQ_QuitSqlScript(UserSlot *inst)
{
    QuitSqlScript(inst);
}

void ZORQ_EnableSingleStepSqlScript(UserSlot *inst)
{
    EnableSingleStepSqlScript(inst);
}

void ZORQ_DisableSingleStepSqlScript(UserSlot *inst)
{
    DisableSingleStepSqlScript(inst);
}

int ZORQ_RunSrcFile(VELQUOR_OBJECT *obj, const char *file_name)
{
    if (obj == nullptr)
        return 0;
    return RUN_SrcFile(obj, file_name);
}

int ZORQ_ExecBackgroundJob(VELQUOR_OBJECT *obj, ZORQ_BACKGROUND_FUNCTION function)
{
    if (obj == nullptr)
        return 0;
    return RunBackgroundCommands(obj, function);
}

// ---- Text, date and time ----

char *ZORQ_AllTrim(char *text)
{
    // The parameter is writable text, and C lets a host pass a string literal without a cast. Pass
    // a buffer of one's own, since the callee is free to change it.
    return AllTrim(text);
}

char *ZORQ_Ltrim(char *text)
{
    return LTrim(text);
}

char *ZORQ_Rtrim(char *text)
{
    return RTrim(text);
}

const char *ZORQ_ExtractFileName(const char *path)
{
    return path == nullptr ? nullptr : ExtractFileName(path);
}

char *ZORQ_EscapeSingleQuote(const char *text, char *buffer)
{
    // Tested before the text because the answer for a null text is itself written into the buffer.
    if (buffer == nullptr)
        return nullptr;
    if (text == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    // The bound leaves room for every character to become two, plus the terminator. For it's, 4
    // characters give a bound of 9, while the text with its quote doubled needs 6 bytes; three
    // quotes alone need all 7 of theirs. The caller's real size is unknown here, so the buffer
    // must have at least this much room.
    EscapeSingleQuote(text, buffer, 2 * std::strlen(text) + 1);
    return buffer;
}

int ZORQ_ThisYear(void)
{
    return ThisYear();
}

int ZORQ_ThisMonth(void)
{
    return ThisMonth();
}

int ZORQ_ThisDay(void)
{
    return ThisDay();
}

int ZORQ_ThisWeek(void)
{
    return ThisWeek();
}

int ZORQ_ThisCentury(void)
{
    return ThisCentury();
}

char *ZORQ_GetSystemDate(char *buffer)
{
    // No size is passed in the date and time functions, so the buffer must already be large enough
    // for the whole text and its terminator.
    return buffer == nullptr ? nullptr : GetSystemDateText(buffer);
}

char *ZORQ_GetSystemDateUS(char *buffer)
{
    return buffer == nullptr ? nullptr : GetSystemDateTextUS(buffer);
}

char *ZORQ_GetSystemDateEnglish(char *buffer)
{
    return buffer == nullptr ? nullptr : GetSystemDateEnglish(buffer);
}

char *ZORQ_GetSystemTime(char *buffer)
{
    return buffer == nullptr ? nullptr : GetSystemTimeText(buffer);
}

char *ZORQ_CharToDateUS(const char *text, char *buffer)
{
    // Both pointers are needed. With a null text the buffer stays untouched, unlike in
    // ZORQ_EscapeSingleQuote, which empties it, so test the result before reading the buffer.
    return (text == nullptr || buffer == nullptr) ? nullptr : CharToDateUS(text, buffer);
}

char *ZORQ_CharToDateEnglish(const char *text, char *buffer)
{
    return (text == nullptr || buffer == nullptr) ? nullptr : CharToDateEnglish(text, buffer);
}

char *ZORQ_CharToTime(const char *text, char *buffer)
{
    return (text == nullptr || buffer == nullptr) ? nullptr : CharToTime(text, buffer);
}

char *ZORQ_TimeToChar(const char *text, char *buffer)
{
    return (text == nullptr || buffer == nullptr) ? nullptr : TimeToChar(text, buffer);
}

int32_t ZORQ_DayDiff(char *date1, char *date2)
{
    // The 0 for a missing date cannot be told from a difference of zero days. The dates are
    // writable parameters, so do not pass literals; ZORQ_MinuteDiff takes its times as const.
    return (date1 == nullptr || date2 == nullptr) ? 0 : DayDiff(date1, date2);
}

int32_t ZORQ_MinuteDiff(const char *time1, const char *time2)
{
    return (time1 == nullptr || time2 == nullptr) ? 0 : MinuteDiff(time1, time2);
}

int32_t ZORQ_AddDay(char *date, int32_t count, char *buffer)
{
    // Only the date is tested. The buffer goes on as given, null included, so AddDay decides what
    // that means.
    return date == nullptr ? 0 : AddDay(date, count, buffer);
}

int32_t ZORQ_SubDay(char *date, int32_t count, char *buffer)
{
    return date == nullptr ? 0 : SubDay(date, count, buffer);
}

// ---- Variable-length record switches ----

int32_t ZorqVlrSetEnabled(int32_t flag)
{
    // The switch takes neither an instance nor an object, so a host with several instances cannot
    // set it for just one of them through this call.
    return VlrSetEnabled(flag);
}

int32_t ZorqVlrGetEnabled(void)
{
    return VlrGetEnabled();
}

int32_t ZorqVlrFileExists(const char *path)
{
    return VlrFileExists(path);
}

} // extern "C"
