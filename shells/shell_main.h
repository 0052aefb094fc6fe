// What the two console shells share: the program flow of pallisk and
// tremmory and the statement runner behind their prompt and command files.
#pragma once
#include <cstddef>
#include <cstdint>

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
};

int ShellMain(int argc, char **argv, ShellKind kind);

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
// or, without them, installs the built-in identity. The login text is wiped
// after use. False when the user or password cannot be put into a LOGIN
// statement (only letters, digits and '_' can).
bool ShellLogin(ShellSession *session, const char *user, const char *password);
