/*
 * Appends AI trace lines to AI_TRACE.LOG in the session's table directory, and lets a superuser
 * switch tracing and list the latest lines. One switch serves the whole process while the path
 * belongs to the thread, so the directory has to be set on the thread that runs a statement before
 * its lines can be written. Writing escapes control characters, which keeps one entry to one line,
 * and the listing relies on that when it splits the file at line feeds. A line that cannot be
 * written is dropped without a report.
 */
#include "ai/ai_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_statements.h"
#include "core/platform/clock.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "security/admission.h"

namespace {

constexpr size_t kPathSize = 260;
constexpr int64_t kTailBytes = 65536;

std::atomic<bool> g_tracing{false};
// The environment is read once per process, so a later SHOW AI DEBUG OFF is not undone by the next
// ai_trace_configure.
std::once_flag g_debug_read;
// Each thread runs one statement at a time, so each keeps the path its own
// statement set: two sessions on two databases never write into each other's
// trace.
thread_local char t_path[kPathSize];

// Control characters (a provider's message may carry any byte) as \xNN.
void AppendEscaped(std::string &out, const char *text)
{
    // Bytes are read as unsigned, so those from 0x80 up pass unchanged instead of testing as below
    // 0x20 where char is signed. A line feed comes out as \x0a.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        if (*p < 0x20 || *p == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", *p);
            out += escape;
        } else {
            out += static_cast<char>(*p);
        }
    }
}

bool SuperUser(VELQUOR_OBJECT *obj) { return obj->user_number == 1 || IsSuperUser(obj); }

}  // namespace

void ai_trace(const char *stage, const char *format, ...)
{
    if (!g_tracing.load() || t_path[0] == '\0')
        return;
    // The message is cut at 2047 characters before escaping; the escaped form may be longer, so
    // the line is built in a string.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Through the engine's conversion, which a fork waits for (clock.h).
    struct tm local{};
    // When the conversion answers NULL the zeroed struct stays, and the line is dated
    // 1900-01-00T00:00:00.
    if (const struct tm *converted = QRV_LocalTime(static_cast<int64_t>(now.tv_sec)); converted != nullptr)
        local = *converted;
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02uT%02u:%02u:%02u.%03u pid=%lu tid=%lu stage=",
                  static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(now.tv_nsec / 1000000), static_cast<unsigned long>(QRV_ProcessId()),
                  static_cast<unsigned long>(ai_thread_id()));
    std::string line = prefix;
    AppendEscaped(line, stage != nullptr ? stage : "unknown");
    line += ' ';
    AppendEscaped(line, text);
    line += '\n';
    // Opened and closed for each line, so no handle outlives the call.
    FILE *file = CwdOpenFile(t_path, "ab");
    if (file == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

namespace {

// A directory too long keeps the path the thread had.
void SetPath(const char *table_directory)
{
    size_t length = std::strlen(table_directory);
    // The longest directory accepted, 245 characters, with a slash and the 12 characters of
    // AI_TRACE.LOG makes 258, which fits the 260-byte path with its terminator.
    if (length < 246) {
        bool slash = length > 0 && (table_directory[length - 1] == '/' || table_directory[length - 1] == '\\');
        std::snprintf(t_path, sizeof t_path, "%s%sAI_TRACE.LOG", table_directory, slash ? "" : "/");
    }
}

}  // namespace

void ai_trace_configure(const char *table_directory)
{
    SetPath(table_directory);
    std::call_once(g_debug_read, [] {
        if (ai_switch_word(std::getenv("ZORQ_AI_DEBUG")))
            g_tracing.store(true);
    });
}

// Sets only the path and leaves the switch alone. The buffer holds more than SetPath accepts, so a
// directory can be read here and still leave the thread's old path in place.
void ai_trace_configure_for(VELQUOR_OBJECT *obj)
{
    char directory[2 * AI_DIRECTORY_SIZE];
    if (obj != nullptr && ai_table_directory(obj, directory, sizeof directory))
        SetPath(directory);
}

const char *ai_trace_path() { return t_path; }

bool ai_trace_enabled() { return g_tracing.load(); }

void ai_trace_set_enabled(bool on) { g_tracing.store(on); }

int ai_show_debug(VELQUOR_OBJECT *obj, const char *text)
{
    // The trace names the database's files and every session's statements.
    if (!SuperUser(obj))
        return ai_report_error(obj, "SHOW AI DEBUG permission denied");
    text = ai_skip_white(text);
    if (ai_starts_with(text, "SHOW AI DEBUG ON")) {
        // Switched on before the trace call here, and switched off after it in the OFF branch:
        // ai_trace writes nothing while the switch is off, so the reverse order would lose the
        // line.
        g_tracing.store(true);
        ai_trace("debug.on", "AI tracing enabled; sensitive payloads are redacted");
        ai_set_status(obj, "AI debug is ON; trace: %s", t_path);
    } else if (ai_starts_with(text, "SHOW AI DEBUG OFF")) {
        ai_trace("debug.off", "AI tracing disabled");
        g_tracing.store(false);
        ai_set_status(obj, "AI debug is OFF; trace retained at %s", t_path);
    } else if (ai_starts_with(text, "SHOW AI DEBUG STATUS")) {
        ai_set_status(obj, "AI debug is %s; trace: %s; payload logging: REDACTED", g_tracing.load() ? "ON" : "OFF",
                      t_path);
    } else {
        return ai_report_error(obj, "AI DEBUG: expected SHOW AI DEBUG ON, OFF, or STATUS");
    }
    return 1;
}

namespace {

struct TraceRows {
    std::vector<std::string> lines;
};

bool FillTraceRow(void *user, uint32_t row, char (*texts)[256])
{
    const auto *rows = static_cast<const TraceRows *>(user);
    CopyText(texts[0], 256, rows->lines[row].c_str());
    return true;
}

}  // namespace

int ai_show_trace(VELQUOR_OBJECT *obj, uint32_t count)
{
    if (!SuperUser(obj))
        return ai_report_error(obj, "SHOW AI TRACE permission denied");
    // A count of 0 and anything above 200 both mean 200.
    if (count == 0 || count > 200)
        count = 200;
    FILE *file = t_path[0] != '\0' ? CwdOpenFile(t_path, "rb") : nullptr;
    if (file == nullptr)
        return ai_report_error(obj, "SHOW AI TRACE: trace file is empty or unavailable");
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return ai_report_error(obj, "SHOW AI TRACE: could not seek trace file");
    }
    long size = std::ftell(file);
    if (size < 0) {
        std::fclose(file);
        return ai_report_error(obj, "SHOW AI TRACE: could not determine trace size");
    }
    // A file of 100000 bytes is read from offset 34464 on, so the memory used stays bounded
    // however long the trace has grown.
    long start = size <= kTailBytes ? 0 : size - kTailBytes;
    if (std::fseek(file, start, SEEK_SET) != 0) {
        std::fclose(file);
        return ai_report_error(obj, "SHOW AI TRACE: could not read trace tail");
    }
    std::string tail(static_cast<size_t>(size - start), '\0');
    size_t got = std::fread(tail.data(), 1, tail.size(), file);
    std::fclose(file);
    // After a short read the rest of the buffer is still zero bytes, which would otherwise be
    // taken for text.
    tail.resize(got);
    // A tail that starts past byte 0 can begin inside a line, so everything through the first line
    // feed goes. A file read from its start keeps its first line.
    if (start > 0) {
        size_t feed = tail.find('\n');
        if (feed != std::string::npos)
            tail.erase(0, feed + 1);
    }
    std::vector<std::string> all;
    size_t from = 0;
    while (from < tail.size()) {
        size_t feed = tail.find('\n', from);
        size_t end = feed == std::string::npos ? tail.size() : feed;
        all.push_back(tail.substr(from, end - from));
        from = end + 1;
    }
    // With 500 lines and a count of 20 the first 480 are skipped. Empty lines are dropped after
    // this step, so fewer rows than count may come back.
    size_t skip = all.size() > count ? all.size() - count : 0;
    TraceRows rows;
    for (size_t i = skip; i < all.size(); ++i) {
        std::string &line = all[i];
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty())
            continue;
        // 254 characters and a terminator fit the 256-byte text that FillTraceRow copies into.
        if (line.size() > 254)
            line.resize(254);
        rows.lines.push_back(line);
    }
    static const AI_Column kColumns[] = {{"TRACE_LINE", 'C', 255, 0}};
    static const AI_ResultMessages kMessages = {
        "SHOW AI TRACE: could not create result schema", "SHOW AI TRACE: could not create result table",
        "SHOW AI TRACE: could not create result row", "SHOW AI TRACE: could not add result row"};
    char summary[64];
    std::snprintf(summary, sizeof summary, "%u AI trace line(s)", static_cast<unsigned>(rows.lines.size()));
    return ai_build_result(obj, kColumns, 1, static_cast<uint32_t>(rows.lines.size()), FillTraceRow, &rows,
                           kMessages, summary, nullptr);
}
