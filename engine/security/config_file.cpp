#include "security/config_file.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/engine_log.h"
#include "core/hooks.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/database_home.h"
#include "security/network_hooks.h"
#include "security/session_quota.h"

namespace {

constexpr const char *kServerConfigName = "quorvane.cfg";
constexpr const char *kClientConfigName = "zorq.cfg";

enum class ConfigKey {
    ServerIpAddress,
    DatabaseHome,
    ServerPortNo,
    ServerName,
    ParallelServerPortNo,
    MutexServerPortNo,
    ParallelServerSecret,
    ParallelServerAddress,
    LogServerIpAddress,
    LogServerPortNo,
    UseNetwork,
    MaxSessionsPerUser,
    DroxStepLimit,
    StatementTimeLimit,
    IdleTransactionLimit,
    End,
    Unknown,
};

struct KeyName {
    const char *word;
    ConfigKey key;
};

constexpr KeyName kKeys[] = {
    {"[ServerIpAddress]", ConfigKey::ServerIpAddress},
    {"[DatabaseHome]", ConfigKey::DatabaseHome},
    {"[ServerPortNo]", ConfigKey::ServerPortNo},
    {"[ServerName]", ConfigKey::ServerName},
    {"[ParallelServerPortNo]", ConfigKey::ParallelServerPortNo},
    {"[MutexServerPortNo]", ConfigKey::MutexServerPortNo},
    {"[ParallelServerSecret]", ConfigKey::ParallelServerSecret},
    {"[ParallelServerAddress]", ConfigKey::ParallelServerAddress},
    {"[LogServerIpAddress]", ConfigKey::LogServerIpAddress},
    {"[LogServerPortNo]", ConfigKey::LogServerPortNo},
    {"[UseNetwork]", ConfigKey::UseNetwork},
    {"[MaxSessionsPerUser]", ConfigKey::MaxSessionsPerUser},
    {"[DroxStepLimit]", ConfigKey::DroxStepLimit},
    {"[StatementTimeLimit]", ConfigKey::StatementTimeLimit},
    {"[IdleTransactionLimit]", ConfigKey::IdleTransactionLimit},
    {"end", ConfigKey::End},
};

ConfigKey LookupKey(const char *word)
{
    for (const KeyName &k : kKeys) {
        if (QRV_StrICmp(word, k.word) == 0)
            return k.key;
    }
    return ConfigKey::Unknown;
}

// True for a text that reads as the number 0 ("0", " 00 ", "+0").
bool IsZeroText(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+')
        ++p;
    if (*p != '0')
        return false;
    while (*p == '0')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\0';
}

bool IsClientMode(const UserSlot *inst)
{
    return !inst->local_mode && !inst->server_mode;
}

// False for a value the key cannot take (the line is then refused).
bool StoreSetting(VELQUOR_OBJECT *obj, ConfigKey key, const char *value)
{
    UserSlot *inst = obj->slot;
    switch (key) {
    case ConfigKey::ServerIpAddress:
        CopyText(inst->server_address_text, sizeof inst->server_address_text, value);
        break;
    case ConfigKey::DatabaseHome:
        CopyText(obj->home_dir, sizeof obj->home_dir, value);
        break;
    case ConfigKey::ServerPortNo:
        CopyText(inst->server_port_text, sizeof inst->server_port_text, value);
        break;
    case ConfigKey::ServerName:
        CopyText(inst->server_name, sizeof inst->server_name, value);
        break;
    case ConfigKey::ParallelServerPortNo:
        CopyText(inst->parallel_port_text, sizeof inst->parallel_port_text, value);
        break;
    case ConfigKey::MutexServerPortNo:
        CopyText(inst->mutex_port_text, sizeof inst->mutex_port_text, value);
        break;
    case ConfigKey::ParallelServerSecret:
        CopyText(inst->parallel_secret, sizeof inst->parallel_secret, value);
        break;
    case ConfigKey::ParallelServerAddress:
        CopyText(inst->parallel_listen_text, sizeof inst->parallel_listen_text, value);
        break;
    case ConfigKey::LogServerIpAddress:
        // Recorded only: no part of the engine talks to a log server.
        CopyText(inst->further_server_text, sizeof inst->further_server_text, value);
        break;
    case ConfigKey::MaxSessionsPerUser:
        // The server's session table is the process's: so is the limit.
        SetSessionsPerUser(ConfigNumberValue(value));
        break;
    case ConfigKey::DroxStepLimit: {
        // Without a limit an endless script would hold its session for ever.
        int32_t limit = ConfigNumberValue(value);
        if (limit <= 0)
            return false;
        inst->drox_step_limit = limit;
        break;
    }
    case ConfigKey::StatementTimeLimit:
    case ConfigKey::IdleTransactionLimit: {
        // 0 lifts the limit; a text that is no number is refused rather than
        // read as none.
        int32_t limit = ConfigNumberValue(value);
        if (limit < 0 || (limit == 0 && !IsZeroText(value)))
            return false;
        (key == ConfigKey::StatementTimeLimit ? inst->statement_time_limit : inst->idle_transaction_limit) = limit;
        break;
    }
    case ConfigKey::LogServerPortNo:  // accepted; the instance keeps no log-server port
    case ConfigKey::UseNetwork:       // accepted and ignored
    case ConfigKey::End:
    case ConfigKey::Unknown:
        break;
    }
    return true;
}

// One line of the file without its line end. False at the end of the file.
// A line longer than the limit sets *too_long and is consumed whole.
bool ReadConfigLine(FILE *fp, char *line, size_t size, bool *too_long)
{
    *too_long = false;
    if (std::fgets(line, static_cast<int>(size), fp) == nullptr)
        return false;
    size_t n = std::strlen(line);
    bool complete = n > 0 && line[n - 1] == '\n';
    if (!complete && n + 1 == size) {
        // The buffer filled up before the line ended: skip the rest of it.
        int c;
        while ((c = std::fgetc(fp)) != EOF && c != '\n') {
        }
        *too_long = true;
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n > static_cast<size_t>(kConfigLineLimit))
        *too_long = true;
    return true;
}

// Hands the server address to the network client, which keeps it in the
// form its sockets use and builds the address they connect to. Without the
// network layer the instance only keeps the address and port.
int AttachServerAddress(UserSlot *inst, int64_t address, int32_t port)
{
    if (g_security_network_hooks.attach_remote_server.load(std::memory_order_acquire) != nullptr)
        return CallHook(g_security_network_hooks.attach_remote_server, inst, address, port);
    inst->server_address = address;
    inst->server_port = port;
    return 1;
}

// The resource controller's address. Until the socket layer builds the
// address from it, the instance keeps the port; nothing can fail yet.
int SetMutexServerAddress(UserSlot *inst, int64_t address, int64_t port)
{
    inst->mutex_port = port;
    return 1;
}

void RemoveTrailingLineFeed(char *text)
{
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
}

int FailSetting(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    return 0;
}

} // namespace

int64_t ConfigAddressValue(const char *text)
{
    char scratch[kNameSize];
    CopyText(scratch, sizeof scratch, text);
    const char *p = AllTrim(scratch);
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        int number = 0;
        for (int digits = 0; digits < 3 && *p >= '0' && *p <= '9'; ++digits)
            number = number * 10 + (*p++ - '0');
        // A part that does not fit its byte would name another host.
        if (number > 255)
            return 0;
        value |= static_cast<uint32_t>(number) << (8 * part);
        if (part < 3) {
            if (*p != '.')
                return 0;
            ++p;
        }
    }
    return static_cast<int64_t>(value);
}

int32_t ConfigNumberValue(const char *text)
{
    char scratch[kNameSize];
    CopyText(scratch, sizeof scratch, text);
    const char *p = AllTrim(scratch);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    if (*p < '0' || *p > '9')
        return 0;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

int IsConfigKeyword(const char *word)
{
    if (word == nullptr)
        return 0;
    return LookupKey(word) != ConfigKey::Unknown ? 1 : 0;
}

int ReadConfigFile(VELQUOR_OBJECT *obj, const char *path)
{
    FILE *fp = CwdOpenFile(path, "r");
    if (fp == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Cannot read config file '%s'", path);
        return 0;
    }
    // Room for the longest line, its CR LF and the terminator.
    char line[kConfigLineLimit + 3];
    int line_number = 0;
    bool in_block = false;
    bool any_block = false;
    bool too_long = false;
    while (ReadConfigLine(fp, line, sizeof line, &too_long)) {
        ++line_number;
        if (!in_block) {
            if (!too_long && QRV_StrICmp(line, "entry") == 0) {
                in_block = true;
                any_block = true;
            }
            continue;
        }
        // Key lines start in the first column; blanks before a key are skipped.
        char *key = line;
        while (*key == ' ')
            ++key;
        if (*key == '\0' && !too_long)
            continue;  // a blank line inside a block carries nothing
        char *value = key;
        while (*value != '\0' && *value != ' ')
            ++value;
        if (*value != '\0')
            *value++ = '\0';
        while (*value == ' ')
            ++value;
        ConfigKey which = LookupKey(key);
        if (which == ConfigKey::End && !too_long) {
            in_block = false;
            continue;
        }
        if (which == ConfigKey::Unknown || too_long || !StoreSetting(obj, which, value)) {
            std::fclose(fp);
            ReportFormatted(obj, kTitleSql, kMsgError, "Error '%s' at line number:%d in file '%s'", key, line_number,
                            path);
            return 0;
        }
    }
    // The line buffer may hold the parallel-server secret.
    WipeSecret(line, sizeof line);
    std::fclose(fp);
    if (in_block) {
        ReportFormatted(obj, kTitleSql, kMsgError, "No Matching 'END' found in file '%s' !!", path);
        return 0;
    }
    if (!any_block) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Keyword 'ENTRY' not found in config file '%s' !!", path);
        return 0;
    }
    return 1;
}

int CheckConfigSettings(VELQUOR_OBJECT *obj, int file_was_read)
{
    UserSlot *inst = obj->slot;
    const bool client = IsClientMode(inst);

    if (!file_was_read) {
        if (inst->server_mode || inst->server_address != 0)
            return FailSetting(obj, "Cannot read config file 'quorvane.cfg'");
        AttachServerAddress(inst, ConfigAddressValue(inst->server_address_text),
                            ConfigNumberValue(inst->server_port_text));
        return 1;
    }

    if (obj->home_dir[0] == '\0')
        return FailSetting(obj, "Database directory name not found in the config file");
    if (client && inst->server_address_text[0] == '\0')
        return FailSetting(obj, "Server ip address not found in the config file");
    if ((inst->server_mode || client) && inst->server_port_text[0] == '\0')
        return FailSetting(obj, "Server port number not found in the config file");

    int64_t parsed_address = 0;
    if (inst->server_mode) {
        if (inst->server_name[0] == '\0')
            return FailSetting(obj, "Server Name not found in the config file");
        RemoveTrailingLineFeed(inst->server_name);
        CopyText(inst->current_host, sizeof inst->current_host, inst->server_name);
        if (inst->server_address != 0) {
            if (inst->parallel_port_text[0] == '\0')
                return FailSetting(obj, "Parallel Server port number not found in the config file");
            if (inst->mutex_port_text[0] == '\0')
                return FailSetting(obj, "Mutex Server port number not found in the config file");
        }
        parsed_address = ConfigAddressValue(inst->server_address_text);
        // Kept as the listening socket reads it: through the same attach.
        AttachServerAddress(inst, parsed_address, ConfigNumberValue(inst->server_port_text));
        if (parsed_address != 0 || inst->mutex_master_mode) {
            inst->parallel_port = ConfigNumberValue(inst->parallel_port_text);
            inst->mutex_port = ConfigNumberValue(inst->mutex_port_text);
        }
    }

    if (client || (inst->server_mode && parsed_address == 0)) {
        AttachServerAddress(inst, ConfigAddressValue(inst->server_address_text),
                            ConfigNumberValue(inst->server_port_text));
    } else if (inst->mutex_master_mode) {
        inst->server_port = ConfigNumberValue(inst->server_port_text);
        int64_t address = ConfigAddressValue(inst->server_address_text);
        inst->mutex_port = ConfigNumberValue(inst->mutex_port_text);
        if (!SetMutexServerAddress(inst, address, inst->mutex_port))
            return 0;
    }

    RemoveTrailingLineFeed(obj->home_dir);
    if (QRV_ChangeDir(obj, obj->home_dir) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't find database home directory '%s'", obj->home_dir);
        return 0;
    }
    return 1;
}

bool GotoDatabaseHome(VELQUOR_OBJECT *obj, const char *home, const char *address, const char *port)
{
    UserSlot *inst = obj->slot;
    if (home != nullptr) {
        // A cut home would put the databases somewhere else.
        if (std::strlen(home) >= sizeof obj->home_dir) {
            ReportMessage(obj, nullptr, "GotoDatabaseHome: home directory name too long", kTitleSql, kMsgError);
            return false;
        }
        CopyText(obj->home_dir, sizeof obj->home_dir, home);
    }
    if (address != nullptr)
        CopyText(inst->server_address_text, sizeof inst->server_address_text, address);
    if (port != nullptr)
        CopyText(inst->server_port_text, sizeof inst->server_port_text, port);

    // The file lives in the program directory: the directory the start began in.
    const char *name = inst->server_mode ? kServerConfigName : kClientConfigName;
    char path[kPathBufferSize];
    if (inst->start_dir[0] != '\0') {
        if (!JoinPath(path, sizeof path, inst->start_dir, name)) {
            ReportMessage(obj, nullptr, "GotoDatabaseHome: Can't allocate dirpath", kTitleSql, kMsgError);
            return false;
        }
    } else {
        CopyText(path, sizeof path, name);
    }

    int file_was_read = 0;
    if (FileExists(path)) {
        if (!ReadConfigFile(obj, path))
            return false;
        file_was_read = 1;
    }
    if (CheckConfigSettings(obj, file_was_read) == 0)
        return false;
    // Every later path (the database root among them) is built from the home
    // while the thread is somewhere else: a relative home is made absolute
    // against the directory the start ran in (with a configuration file the
    // thread has just entered the home).
    if (obj->home_dir[0] != '\0' && !IsAbsolutePath(obj->home_dir)) {
        char absolute[kPathBufferSize];
        if (file_was_read)
            CwdGetDir(absolute, sizeof absolute);
        else
            CwdResolvePath(obj->home_dir, absolute, sizeof absolute);
        if (std::strlen(absolute) >= sizeof obj->home_dir) {
            ReportMessage(obj, nullptr, "GotoDatabaseHome: home directory name too long", kTitleSql, kMsgError);
            return false;
        }
        CopyText(obj->home_dir, sizeof obj->home_dir, absolute);
    }
    return true;
}
