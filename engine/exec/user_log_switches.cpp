/*
 * Keeps one user log per instance: opening a path replaces the file it holds, while the on and off
 * switches only set a flag and leave the file open.
 */
#include "exec/user_log_switches.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/text.h"

int OpenUserLog(UserSlot *inst, const char *path)
{
    if (inst == nullptr || path == nullptr || std::strlen(path) >= sizeof inst->user_log_path)
        return 0;
    // The old log is closed first, so when the open below fails the instance has no log, though
    // the old path stays.
    if (inst->user_log != nullptr) {
        std::fclose(inst->user_log);
        inst->user_log = nullptr;
    }
    FILE *file = CwdOpenFile(path, "w+");
    if (file == nullptr)
        return 0;
    CopyText(inst->user_log_path, sizeof inst->user_log_path, path);
    inst->user_log = file;
    return 1;
}

int SwitchUserLogOn(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    inst->logging_flag = 1;
    return 1;
}

int SwitchUserLogOff(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    inst->logging_flag = 0;
    return 1;
}
