// The AI trace: progress lines of every AI statement appended to
// AI_TRACE.LOG in the table directory of the statement's own database while
// tracing is on, and the statements that switch it and read it back.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;

// Writes one line when tracing is on and this thread's statement set a path;
// never fails the caller. Control characters of the text are escaped, so a
// provider's message cannot forge a line.
void ai_trace(const char *stage, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Per-command set-up: the trace path follows the statement's table directory
// (kept per thread, so two databases' statements never share one), and the
// first AI statement of the process reads ZORQ_AI_DEBUG.
void ai_trace_configure(const char *table_directory);
// The trace path of a session's database (the switch untouched), for the
// work that reaches the AI layer outside an AI statement (COMMIT, ROLLBACK,
// the end of a session).
void ai_trace_configure_for(VELQUOR_OBJECT *obj);
// The calling thread's trace path ("" when none was set).
const char *ai_trace_path();
bool ai_trace_enabled();
void ai_trace_set_enabled(bool on);

int ai_show_debug(VELQUOR_OBJECT *obj, const char *text);
int ai_show_trace(VELQUOR_OBJECT *obj, uint32_t count);
