/*
 * Stores a message as the status text of a session or an instance, then shows it. ReportMessage
 * and ReportInstanceMessage store first and share EmitMessage, which picks the engine log,
 * standard output or the message sink from the instance's switches. ReportFormatted and
 * ReportWriteFailure build a text and pass it to ReportMessage. The sink is one pointer for the
 * whole process, not one per instance.
 */
#include "core/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "core/trim.h"

static int DefaultMessageBox(const char *title, const char *message, int type)
{
    std::fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
    return 1;  // IDOK: a console host proceeds
}

static MessageBoxSink g_message_box = DefaultMessageBox;

// NULL puts the default sink back, so g_message_box can be called without a test.
void SetMessageBoxSink(MessageBoxSink sink)
{
    g_message_box = sink ? sink : DefaultMessageBox;
}

int ShowMessageBox(const char *title, const char *message, int type)
{
    return g_message_box(title, message, type);
}

void SetSqlError(VELQUOR_OBJECT *obj, int32_t code, const char *text)
{
    obj->error_code = code;
    CopyText(obj->status_text, sizeof obj->status_text, text);
}

void SetInstanceMessage(UserSlot *inst, int32_t code, const char *text)
{
    inst->message_code = code;
    CopyText(inst->status_text, sizeof inst->status_text, text);
}

// The steps after the text is stored, shared by the object and instance forms.
static int EmitMessage(UserSlot *inst, const char *message, const char *title, int type)
{
    // The callers have stored the text by now, so a silent instance still has it as status. The
    // answer 1 matches the default sink's.
    if (inst == nullptr || inst->server_mode || inst->messages_disabled)
        return 1;
    if (title == nullptr)
        title = "";
    if (message == nullptr)
        message = "";
    // On a console the log replaces standard output, and the sink is not called.
    if (inst->console_flag != 0) {
        if (inst->engine_log != nullptr)
            std::fprintf(inst->engine_log, "%s: %s.\n", title, message);
        else
            std::printf("%s: %s.\n", title, message);
        return 1;
    }
    // Here the log line comes in addition to the box. It is flushed first, since a host's sink may
    // wait for an answer.
    if (inst->engine_log != nullptr) {
        std::fprintf(inst->engine_log, "%s: %s.\n", title, message);
        std::fflush(inst->engine_log);
    }
    return ShowMessageBox(title, message, type);
}

int ReportMessage(VELQUOR_OBJECT *obj, void *window, const char *message, const char *title, int type)
{
    if (obj == nullptr)
        return 1;
    // Passing the present code back changes the text alone.
    SetSqlError(obj, obj->error_code, message);
    return EmitMessage(obj->slot, message, title, type);
}

int ReportInstanceMessage(UserSlot *inst, void *window, const char *message, const char *title, int type)
{
    if (inst == nullptr)
        return 1;
    SetInstanceMessage(inst, inst->message_code, message);
    return EmitMessage(inst, message, title, type);
}

int ReportFormatted(VELQUOR_OBJECT *obj, const char *title, int type, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // A text longer than the buffer is cut. The arguments must not point into obj->message, which
    // is being written.
    std::vsnprintf(obj->message, sizeof obj->message, format, ap);
    va_end(ap);
    return ReportMessage(obj, nullptr, obj->message, title, type);
}

int ReportWriteFailure(VELQUOR_OBJECT *obj, const char *message, const char *title, int type)
{
    const int error = QRV_LastWriteError();
    if (obj == nullptr || message == nullptr || error == 0)
        return ReportMessage(obj, nullptr, message, title, type);
    // A final period is dropped so that the error text can follow: "Failed." has length 7, and 6
    // characters are kept.
    size_t length = std::strlen(message);
    if (length > 0 && message[length - 1] == '.')
        --length;
    // The message may be obj->message itself.
    char text[1024];
    std::snprintf(text, sizeof text, "%.*s: %s.", static_cast<int>(length), message, std::strerror(error));
    return ReportMessage(obj, nullptr, text, title, type);
}

// The row count goes back to zero together with code and text.
VELQUOR_OBJECT *ClearSqlError(VELQUOR_OBJECT *obj)
{
    obj->RowsProcessed = 0;
    obj->status_text[0] = '\0';
    obj->error_code = 0;
    return obj;
}

int32_t GetSqlError(VELQUOR_OBJECT *obj)
{
    return obj->error_code;
}

const char *GetSqlErrorText(VELQUOR_OBJECT *obj)
{
    return obj->status_text;
}

char *GetInstanceStat(UserSlot *inst)
{
    return inst->status_text;
}

// The stored text itself is trimmed, so a later GetSqlErrorText reads the trimmed form.
char *StatementStatus(VELQUOR_OBJECT *obj)
{
    return TrimInPlace(obj->status_text);
}
