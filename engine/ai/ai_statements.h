// What every AI statement shares: its keyword scanner (the statements never
// pass through the engine's lexer), the name rule, the metric and vector
// literals, the SELECT-revocation test of an AI table's source, the error
// reporter, the session's table directory and the result builder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

struct VELQUOR_OBJECT;
struct recordinfo;

constexpr size_t AI_NAME_SIZE = 64;
constexpr uint32_t AI_MAX_VECTOR = 4096;
constexpr size_t AI_DIRECTORY_SIZE = 260;
constexpr const char *AI_TITLE = "Velquor AI";

// The white space of the scan patterns: blank, tab, line feed, vertical tab,
// form feed, carriage return.
bool ai_is_white(char c);
const char *ai_skip_white(const char *text);
// An environment switch's value: 1 to 15 characters equal, without regard to
// case, to "1", "true", "yes" or "on".
bool ai_switch_word(const char *value);

// Case-insensitive prefix test (after no skipping) and keyword search over the
// whole text; the keyword carries its own blanks. NULL when absent.
bool ai_starts_with(const char *text, const char *word);
const char *ai_find_keyword(const char *text, const char *word);
// Ends a token at its first ';', ',', '(' or ')'.
void ai_cut_token(char *text);
// 1 to 63 ASCII letters, digits or '_'.
bool ai_valid_name(const char *name);

// Reads the leading words (upper case, exact; a blank matches any run of
// white space, none included) and then the next run of up to size - 1
// non-white characters into out; *rest, when given, points after it.
bool ai_scan_name(const char *text, const char *words, char *out, size_t size, const char **rest = nullptr);
// ai_scan_name for a name that must not be cut short: a name that runs past
// size - 1 characters (before its first ';', ',', '(' or ')') is too_long,
// since the shorter name would address another object.
enum class AiNameScan { missing, too_long, read };
AiNameScan ai_scan_whole_name(const char *text, const char *words, char *out, size_t size,
                              const char **rest = nullptr);
// Reports "<statement>: <what> is longer than 63 characters"; returns 0.
int ai_report_name_too_long(VELQUOR_OBJECT *obj, const char *statement, const char *what);
// The AI table name after the leading words of statement (for instance
// "SEARCH AI"), cut at its first ';', ',', '(' or ')' and held to the name
// rule before any path is built from it. False after reporting
// "<statement>: missing <missing>", "<statement>: AI table name is longer
// than 63 characters" or "<statement>: invalid AI table name".
bool ai_read_table_name(VELQUOR_OBJECT *obj, const char *text, const char *statement, const char *missing,
                        char *name);
// The next run of up to size - 1 non-white characters after white space.
bool ai_scan_word(const char *text, char *out, size_t size);
// An unsigned decimal number after white space (a minus sign wraps, as a
// C scan does); *rest after it when given.
bool ai_scan_u32(const char *text, uint32_t *out);
bool ai_scan_u64(const char *text, uint64_t *out, const char **rest = nullptr);

bool ai_quoted_option(const char *text, const char *keyword, char *buffer, size_t size, bool required);
bool ai_quoted_text(const char *text, char *buffer, size_t size, const char **end);

uint32_t ai_parse_metric(const char *word);
// Values between start and end; 0 when any number is bad.
uint32_t ai_parse_vector(const char *start, const char *end, float *values, uint32_t maximum);
// Where a vector literal starting at start ends: its first ']' or, without
// one, its first single quote; NULL for neither.
const char *ai_vector_end(const char *start);

// The text from begin to end trimmed of white space on both sides, into out
// (cut to size - 1 bytes).
void ai_copy_trimmed(char *out, size_t size, const char *begin, const char *end);
// Calls visit with each name of a comma-separated field list (the list cut at
// 255 characters, each name trimmed of white space, empty names too) until it
// answers false; false then.
bool ai_each_field(const char *list, const std::function<bool(const char *name)> &visit);

bool ai_select_revoked(VELQUOR_OBJECT *obj, const char *source_table, const char *key_field,
                       const char *text_fields);

// The row's values of the fields of the list (an unknown field reads as
// empty; the blanks that pad a value to its field's width dropped), joined
// with a line feed before every value but the first. False when every value
// is empty or the text and its terminator do not fit size bytes.
bool ai_join_source_fields(recordinfo *row, const char *fields, char *buffer, size_t size, size_t *length);

// Reports the message under "Velquor AI" (after its "error" trace line); 0.
int ai_report_error(VELQUOR_OBJECT *obj, const char *message);
int ai_report_errorf(VELQUOR_OBJECT *obj, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A success status text (code 0).
void ai_set_status(VELQUOR_OBJECT *obj, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The session's database directory followed by "/table/". False (buffer
// untouched) when it does not fit below size.
bool ai_table_directory(VELQUOR_OBJECT *obj, char *buffer, size_t size);
uint64_t ai_now_ms();
// The id of the calling thread, as the trace lines and request ids show it.
uint64_t ai_thread_id();

// One result column and the texts of a result's rows.
struct AI_Column {
    const char *name;
    char type;
    int32_t width;
    int32_t decimals;
};
// Fills the texts of row (one per column, each buffer 256 bytes); false ends
// the rows with the add-row message.
using AI_RowFn = bool (*)(void *user, uint32_t row, char (*texts)[256]);
struct AI_ResultMessages {
    const char *schema;
    const char *table;
    const char *row;
    const char *add_row;
};
// Builds the session's result as the LIST statements do: the columns, rows
// from fill, the summary status text. With into (a table path such as
// "table/x") the result table is created under that name and kept. Success
// byte.
int ai_build_result(VELQUOR_OBJECT *obj, const AI_Column *columns, int column_count, uint32_t rows, AI_RowFn fill,
                    void *user, const AI_ResultMessages &messages, const char *summary, const char *into);
