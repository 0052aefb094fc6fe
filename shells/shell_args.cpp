/*
 * Turns a shell's command line into a ShellOptions record and answers the requests that need no
 * engine. ParseShellArgs looks each argument up in one option table, stores value pointers through
 * ValueSlot and finally makes the command file's path absolute with ShellFullPath. ShellPreflight
 * reads the filled record, so parsing must come first; it then chooses between an exit code and
 * going on. The record borrows the strings of argv, which must outlive it.
 */
#include "shell_args.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "core/platform/text.h"

namespace {

enum class Option { None, Home, Address, Port, User, Password, CommandFile, Version, Help };

struct OptionName {
    const char *name;
    Option option;
};

// Names stand here without their first '-' or '/', so "--help" is found through the entry "-help".
// The short form h means the home directory, not help.
constexpr OptionName kOptions[] = {
    {"dbhome", Option::Home},         {"h", Option::Home},
    {"ip", Option::Address},          {"s", Option::Address},
    {"port", Option::Port},           {"u", Option::User},
    {"user", Option::User},           {"pwd", Option::Password},
    {"p", Option::Password},          {"cmd", Option::CommandFile},
    {"f", Option::CommandFile},       {"version", Option::Version},
    {"-version", Option::Version},    {"?", Option::Help},
    {"help", Option::Help},           {"-help", Option::Help},
};

// The whole text after the first character must match: "/srv/zorq" gives None and can become the
// home, but "/s" is the address option.
Option FindOption(const char *argument)
{
    if (argument[0] != '-' && argument[0] != '/')
        return Option::None;
    for (const OptionName &entry : kOptions) {
        if (QRV_StrICmp(argument + 1, entry.name) == 0)
            return entry.option;
    }
    return Option::None;
}

// Gives NULL for None, Version and Help, which ParseShellArgs must sort out before it writes
// through the result.
const char **ValueSlot(ShellOptions *options, Option option)
{
    switch (option) {
    case Option::Home: return &options->home;
    case Option::Address: return &options->server_address;
    case Option::Port: return &options->server_port;
    case Option::User: return &options->user;
    case Option::Password: return &options->password;
    case Option::CommandFile: return &options->command_file;
    default: return nullptr;
    }
}

void NoteUnknown(ShellOptions *options, const char *argument)
{
    if (options->unknown == nullptr)
        options->unknown = argument;
}

} // namespace

const char *ShellName(ShellKind kind)
{
    return kind == ShellKind::Pallisk ? "pallisk" : "tremmory";
}

void ParseShellArgs(int argc, char **argv, ShellOptions *options)
{
    std::memset(options, 0, sizeof *options);
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        Option option = FindOption(argument);
        if (option == Option::Version) {
            options->version = true;
        } else if (option == Option::Help) {
            options->help = true;
        } else if (option != Option::None) {
            // The next argument is the value whatever it looks like: "-u -pwd" makes "-pwd" the
            // user name. An option given twice keeps its last value.
            if (i + 1 >= argc) {
                NoteUnknown(options, argument);
                continue;
            }
            *ValueSlot(options, option) = argv[++i];
        } else if (argument[0] == '-') {
            NoteUnknown(options, argument);
        } else if (options->home == nullptr) {
            // Plain words and paths ("/srv/zorq" included) name the home.
            options->home = argument;
        } else {
            NoteUnknown(options, argument);
        }
    }
    // ShellFullPath leaves the buffer alone on failure, so the name as typed is copied instead.
    if (options->command_file != nullptr && !ShellFullPath(options->command_file, options->command_path,
                                                           sizeof options->command_path))
        CopyText(options->command_path, sizeof options->command_path, options->command_file);
}

int ShellPreflight(const ShellOptions &options, ShellKind kind, FILE *out)
{
    const char *name = ShellName(kind);
    // Version wins over help, and both win over an unknown argument: "-bogus -version" returns 0.
    if (options.version) {
        std::fprintf(out, "%s - %s\n", kShellProduct, name);
        return 0;
    }
    if (options.help) {
        std::fprintf(out, "usage: %s [options]\n", name);
        std::fputs("       local shell - the engine runs in this process\n"
                   "  -dbhome <dir>  database home directory\n"
                   "  -u <user>      user name\n"
                   "  -pwd <pass>    password (-p also accepted)\n"
                   "  -cmd <file>    read and execute commands from <file>\n"
                   "  -version       print the version and exit\n"
                   "  -?             this help\n"
                   "exit status: 0; 1 when the engine does not start, the command file cannot\n"
                   "be opened or one of its statements fails; 2 for a wrong argument\n",
                   out);
        return 0;
    }
    if (options.unknown != nullptr) {
        std::fprintf(out, "%s: unknown argument '%s'\n", name, options.unknown);
        std::fprintf(out, "%s: '%s -?' lists the options\n", name, name);
        return 2;
    }
    if (options.server_address != nullptr || options.server_port != nullptr)
        std::fprintf(out, "%s: -ip/-port ignored - this tool runs the engine in-process, not over a network\n", name);
    return -1;
}

bool ShellFullPath(const char *name, char *out, size_t size)
{
    // Even the shortest result, "/", needs two bytes with its terminator.
    if (name == nullptr || name[0] == '\0' || size < 2)
        return false;
    char resolved[kPathBufferSize];
    CwdResolvePath(name, resolved, static_cast<int>(sizeof resolved));
    std::vector<std::string> parts;
    std::string part;
    // The terminator closes a part just as '/' does, so the last part is handled before the loop
    // ends. From "/srv/zorq/./db/../a.sql" the "." is skipped, ".." removes db, and
    // "/srv/zorq/a.sql" remains.
    for (const char *p = resolved;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (part == "..") {
                // At the root there is nothing to remove, so a surplus ".." is dropped.
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    std::string full;
    for (const std::string &p : parts)
        full += "/" + p;
    // No parts are left for "/" or "/srv/..", and the result is the root.
    if (full.empty())
        full.push_back('/');
    if (full.size() > size - 1)
        return false;
    CopyText(out, size, full.c_str());
    return true;
}
