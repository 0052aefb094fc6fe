/*
 * Reads a terminal line through readline and reports it as ReadShellLine does.
 */
#include "shell_line_editor.h"

#include <cstdlib>
#include <cstring>

#include <editline/readline.h>
#include <unistd.h>

bool UseLineEditor(FILE *in)
{
    return in == stdin && isatty(fileno(stdin)) == 1;
}

ShellLineRead ReadEditedLine(const char *prompt, char *line, size_t size)
{
    char *typed = readline(prompt);
    if (typed == nullptr)
        return ShellLineRead::End;
    size_t length = std::strlen(typed);
    ShellLineRead read = ShellLineRead::Line;
    // The terminator needs a byte too: with size 10, nine characters fit and ten are too long,
    // leaving the caller's buffer untouched.
    if (length >= size) {
        read = ShellLineRead::TooLong;
    } else {
        std::memcpy(line, typed, length + 1);
        if (length > 0)
            add_history(typed);
    }
    std::free(typed);
    return read;
}
