// The SQL script runner: runs a text file of statements one after the other
// on a statement object, with an echo of every line, the rows of listing
// statements printed as table lines, an optional output file, a counted
// loop, and switches by which another thread starts, pauses, single-steps
// and quits the run.
//
// Script text: a statement may span lines (a line that does not end with
// ';' continues on the next, joined without a separator, so a continuation
// line's leading blanks are what separates it); blank lines and lines that
// begin with "//" are skipped; "loop [n];" ... "endloop;" repeats the
// statements between them (n counts statements run inside the loop, not
// passes; without n the loop runs until the run is quit).
#pragma once
#include <cstdint>

#include "core/instance.h"

struct VELQUOR_OBJECT;

// The longest statement a script may assemble, and the longest line, each
// less one (the statement buffer's size).
constexpr int32_t kScriptBufferSize = 0x50000;

// Runs the script. The output file is made ("w+") when output_path is given
// and not empty and no_output_file is 0; the output callback is used when
// no_callback is 0. With an idle callback the run waits before its first
// statement until StartSqlScript. 1 when the script ran to its end or was
// quit; 0 when it cannot be opened ("Cannot open file '%s'"), the output file
// cannot be made, a loop is malformed, a line or statement does not fit, a
// statement failed with stop_on_failure set, or a statement is left without
// its ';' at the end.
int LoadSqlScript(VELQUOR_OBJECT *obj, const char *script_path, const char *output_path, int32_t stop_on_failure,
                  int32_t no_output_file, int32_t no_callback, ScriptOutputCallback output, ScriptIdleCallback idle);

// The switches of a run, for another thread: each sets one flag.
void StartSqlScript(UserSlot *inst);              // pause off
void StopSqlScript(UserSlot *inst);               // pause on: the run waits after its statement
void QuitSqlScript(UserSlot *inst);               // the next statement is not run
void EnableSingleStepSqlScript(UserSlot *inst);   // wait after every statement
void DisableSingleStepSqlScript(UserSlot *inst);

// 1 when the last character of text that is not LF, CR or blank is not ';';
// 0 when it is ';' or the text is empty or blank.
int IsStatementUnfinished(const char *text);

// RUN COMMAND SCRIPT's runner (installed at start): runs the script on the
// statement object RUN made for it, with no output file, without stopping at
// a failure, and every output line on the display. The host's row printer
// and script callbacks are put back afterwards, and scripts that start
// scripts are refused past a few levels, so a script that runs itself ends.
int RunCommandScriptFile(VELQUOR_OBJECT *script_obj, const char *file_name);
constexpr int kScriptNestingLimit = 8;
