/*
 * Feeds the statements in a text file one at a time to a callback. RunCommandFile reads into a
 * single reused buffer, CommandFileStatement trims that buffer in place, and the callback gets a
 * pointer into it, valid only until the next read.
 */
#include "shell_cmdfile.h"

#include <cstring>
#include <memory>

#include "core/platform/files.h"

char *CommandFileStatement(char *line)
{
    if (line == nullptr)
        return nullptr;
    size_t length = std::strlen(line);
    // Text ending in "\r\n" loses both characters; the length test stops a line of nothing but
    // line ends at 0.
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    char *text = line;
    while (*text == ' ' || *text == '\t')
        ++text;
    // Comment marks count only at the start of the text. A lone '-' or '/' is a statement, since
    // text[1] is then the terminator.
    if (*text == '\0' || *text == '#' || (text[0] == '-' && text[1] == '-') || (text[0] == '/' && text[1] == '/'))
        return nullptr;
    return text;
}

bool RunCommandFile(const char *path, int (*run)(void *context, char *statement), void *context, FILE *out)
{
    if (path == nullptr)
        path = "";
    std::fprintf(out, "Running command file: %s\n", path);
    FILE *fp = path[0] != '\0' ? CwdOpenFile(path, "r") : nullptr;
    if (fp == nullptr) {
        std::fputs("Command file failed - could not open it.\n", out);
        return false;
    }
    std::unique_ptr<char[]> line(new char[kCommandLineSize]);
    long number = 0;
    bool every_line_run = true;
    ShellLineRead read;
    while ((read = ReadShellLine(fp, line.get(), kCommandLineSize)) != ShellLineRead::End) {
        ++number;
        if (read == ShellLineRead::TooLong) {
            std::fprintf(out, "Command file line %ld is longer than %zu characters - not run.\n", number,
                         kCommandLineSize - 1);
            // A statement that was not run has not done its work: the run
            // must not end as if it had.
            every_line_run = false;
            continue;
        }
        char *statement = CommandFileStatement(line.get());
        // The callback's result is ignored, so a failing statement neither stops the file nor
        // changes the return value.
        if (statement != nullptr)
            run(context, statement);
    }
    std::fclose(fp);
    std::fputs("Command file finished.\n", out);
    return every_line_run;
}
