// Command line of the shells: the options, the texts printed before the
// engine starts (version, usage, unknown argument, the network notice), and
// the full path of a command file.
#pragma once
#include <cstddef>
#include <cstdio>

enum class ShellKind { Pallisk, Tremmory };

constexpr const char *kShellProduct = "Velquor AI 1.25";
constexpr size_t kCommandPathSize = 520;

struct ShellOptions {
    // Each points at the command-line argument that gave it, or is NULL.
    const char *home;
    const char *server_address;
    const char *server_port;
    const char *user;
    const char *password;
    const char *command_file;
    bool version;
    bool help;
    const char *unknown;  // the first argument that was not understood
    char command_path[kCommandPathSize];
};

const char *ShellName(ShellKind kind);

// Reads argv[1..argc-1]. An option starts with '-' or '/' and names one of
// the known options without regard to case; the option's value is the next
// argument. A '/' that does not name a known option starts a path (a home
// directory), so absolute paths need no quoting. A command file's name is
// replaced by its full path when that fits.
void ParseShellArgs(int argc, char **argv, ShellOptions *options);

// Prints what the options ask for before the engine starts. Returns the exit
// code when the shell must end now (version, usage, unknown argument), or -1
// to go on (after the network notice when an address or port was given).
int ShellPreflight(const ShellOptions &options, ShellKind kind, FILE *out);

// The absolute form of a file name against the thread directory, with "."
// and ".." parts removed; false (out unchanged) when it does not fit in size
// - 1 characters.
bool ShellFullPath(const char *name, char *out, size_t size);
