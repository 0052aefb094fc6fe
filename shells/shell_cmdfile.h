// Input lines of the shells (typed at the prompt or read from a command file)
// and command files: statements on lines, with comments.
#pragma once
#include <cstddef>
#include <cstdio>

#include "core/platform/files.h"

// A command-file line holds at most this many characters less one.
constexpr size_t kCommandLineSize = 4096;

// The engine's text-line reader (core/platform/files.h) under the shells'
// names: a line, a line too long for the buffer (dropped whole), or the end.
using ShellLineRead = TextLineRead;
inline ShellLineRead ReadShellLine(FILE *in, char *line, size_t size) { return QRV_ReadTextLine(in, line, size); }

// Prepares one line read from a command file: cuts every line feed and
// carriage return at its end and skips blanks and tabs at its start. The
// statements to run, or NULL for a line to skip (empty, '#', "--" or "//"
// comment).
char *CommandFileStatement(char *line);

// Runs a command file: prints "Running command file: <path>", hands every
// statement line to run (with context), and prints "Command file finished."
// or, when the name is empty or the file cannot be opened, "Command file
// failed - could not open it.". A line too long for the line buffer is not
// run (a message on out names it) and the next line is read as usual. True
// when the file was read to its end with every line handed to run.
bool RunCommandFile(const char *path, int (*run)(void *context, char *statement), void *context, FILE *out);
