// Typed input on a terminal: the line is edited in place (arrows, erase) and
// earlier lines come back with the up and down arrows. Piped input and
// command files are read as plain lines.
#pragma once
#include <cstddef>
#include <cstdio>

#include "shell_cmdfile.h"

// True when in is standard input and a terminal.
bool UseLineEditor(FILE *in);

// Shows the prompt and reads one edited line (without its line end) into
// line; a line that is not empty joins the history. As ReadShellLine.
ShellLineRead ReadEditedLine(const char *prompt, char *line, size_t size);
