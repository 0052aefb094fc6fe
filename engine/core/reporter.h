// The one road of every message: it becomes the session's status text, then
// goes to the engine log, standard output or the message sink as the
// instance's switches say.
#pragma once
#include <cstdint>

struct UserSlot;
struct VELQUOR_OBJECT;

constexpr int kMsgError = 16;  // message-box type of errors
constexpr int kMsgInfo = 0;
constexpr const char *kTitleSql = "QUORVANE RDBMS";
constexpr const char *kTitleStore = "QUORVANE DBMS";

int ReportMessage(VELQUOR_OBJECT *obj, void *window, const char *message, const char *title, int type);
int ReportInstanceMessage(UserSlot *inst, void *window, const char *message, const char *title, int type);
void SetSqlError(VELQUOR_OBJECT *obj, int32_t code, const char *text);
void SetInstanceMessage(UserSlot *inst, int32_t code, const char *text);
VELQUOR_OBJECT *ClearSqlError(VELQUOR_OBJECT *obj);
int32_t GetSqlError(VELQUOR_OBJECT *obj);
const char *GetSqlErrorText(VELQUOR_OBJECT *obj);
char *GetInstanceStat(UserSlot *inst);
char *StatementStatus(VELQUOR_OBJECT *obj);  // the object's Status: trimmed in place

// Reports a failure that a write may have caused: when a write of the
// statement's thread fell short since its statement began, the system's
// error text follows the message ("Can't insert field values: No space left
// on device."), else the message stands alone.
int ReportWriteFailure(VELQUOR_OBJECT *obj, const char *message, const char *title, int type);

// Formats into obj->message and reports it: the handlers' usual pattern.
int ReportFormatted(VELQUOR_OBJECT *obj, const char *title, int type, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Where message boxes go on Linux: a host-settable sink. The default writes
// "title: message" to standard error, never blocks, and answers as a console
// host would (proceed).
typedef int (*MessageBoxSink)(const char *title, const char *message, int type);
void SetMessageBoxSink(MessageBoxSink sink);
int ShowMessageBox(const char *title, const char *message, int type);
