// What the two console shells share: the program flow of pallisk and
// tremmory and the statement runner behind their prompt and command files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shell_args.h"

struct UserSlot;
struct VELQUOR_OBJECT;

constexpr size_t kShellHomeSize = 512;
constexpr size_t kShellInputSize = 0x50000;
constexpr size_t kShellLoginSize = 512;
constexpr size_t kShellOutputSize = 0x50000;

// One shell run: one instance and one statement object from start to exit.
struct ShellSession {
    ShellKind kind;
    UserSlot *inst;
    VELQUOR_OBJECT *obj;
    int32_t last_type;
    char home[kShellHomeSize];
    char *output_line;   // kShellOutputSize bytes
    int32_t row_counter;
    int32_t failures;    // statements that failed (gave type 0)
};

int ShellMain(int argc, char **argv, ShellKind kind);

// Runs every statement of one input line in turn (see SplitStatementLine),
// counting those that fail in the session. At the prompt quit and exit leave:
// false then, and the statements after them are not run. A Ctrl-C cancels
// the running statement and the rest of the line.
bool RunShellLine(ShellSession *session, const char *line, bool at_prompt);

// Runs one statement line (trimmed in place; an empty line does nothing and
// gives 0) with the row printer installed, then hands the closing rule line
// and the status text to the display. The statement type.
int32_t RunShellCommand(ShellSession *session, char *line);

// The per-row callback of the shells: prints the current row of the running
// statement (after the rule, header and rule lines for its first row). 1, or
// 0 without a current query with items.
int PrintResultRow(VELQUOR_OBJECT *obj);

// The session PrintResultRow prints for (the shell's own). Returns the
// previous one.
ShellSession *SetPrintingSession(ShellSession *session);

// Logs the session in with the shell's -u/-pwd (through a LOGIN statement)
// or, with neither, installs the built-in identity. The login text is wiped
// after use. False, after a message and with the session left not logged in,
// when only one of the two is given, when they are too long for the LOGIN
// text, or when they cannot be put into a LOGIN statement (only letters,
// digits and '_' can).
bool ShellLogin(ShellSession *session, const char *user, const char *password);

// The prompt: prints "zOrq>" and runs every line read from in until quit or
// exit (any case, with or without ';'), a Ctrl-C while no line runs, or the
// end of the input; on a terminal
// the line is read with editing and history; a line too long for the input
// buffer is not run (a message on out says so). Returns the exit code, 0.
int RunPrompt(ShellSession *session, FILE *in, FILE *out);

// The end of a shell run (quit, end of the command file or of the input):
// commits what the session has pending (saying how many tables' changes),
// then deletes the instance with its statement object, which takes the last
// result table and the dump files with them.
void EndShellSession(ShellSession *session);
