// Command files of the shells: one statement per line, with comments.
#pragma once
#include <cstddef>
#include <cstdio>

// Each read takes at most this many bytes less one, so a longer line arrives
// in pieces, each run on its own.
constexpr size_t kCommandLineSize = 4096;

// Prepares one line read from a command file: cuts every line feed and
// carriage return at its end and skips blanks and tabs at its start. The
// statement to run, or NULL for a line to skip (empty, '#' comment, "--"
// comment).
char *CommandFileStatement(char *line);

// Runs a command file: prints "Running command file: <path>", hands every
// statement line to run (with context), and prints "Command file finished."
// or, when the name is empty or the file cannot be opened, "Command file
// failed - could not open it.". True when the file was read to its end.
bool RunCommandFile(const char *path, int (*run)(void *context, char *statement), void *context, FILE *out);
