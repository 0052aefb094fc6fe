/*
 * Opens, writes, closes and removes an instance's log file, and makes or enters the dump and
 * cursor directories. The log handle lives in the instance slot: opening fills it, line writing
 * uses it when present, and closing clears it. The directory functions walk one level at a time by
 * changing the thread's directory and return to the starting point when done. The plain directory
 * changes at the end do stay in effect, and record the directory before and after in the slot.
 */
#include "core/engine_log.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"

namespace {

// A user or server name becomes one directory component: nothing that could
// leave that directory or hide a file.
bool IsSafeComponent(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        // Unsigned, so that bytes from 128 up, as in UTF-8 names, are not taken for negative
        // values below 32 and refused.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return std::strstr(name, "..") == nullptr;
}

// Enters name below the thread directory, creating it first when missing
// (or finding it made meanwhile by another process).
bool EnterOrCreate(const char *name)
{
    if (CwdChangeDir(name) == 0)
        return true;
    return QRV_EnsureDir(name) == 0 && CwdChangeDir(name) == 0;
}

// Remembers the thread directory and goes back to it when it leaves scope.
class DirectoryReturn {
public:
    // Must be constructed before the first directory change; the destructor then also undoes a
    // walk that failed halfway.
    DirectoryReturn() { CwdGetDir(saved_, sizeof saved_); }
    ~DirectoryReturn() { CwdChangeDir(saved_); }
    DirectoryReturn(const DirectoryReturn &) = delete;
    DirectoryReturn &operator=(const DirectoryReturn &) = delete;

private:
    char saved_[kThreadDirSize];
};

int MakeUserDumpDir(UserSlot *inst, const char *user, int create)
{
    // With create set, the walk does not step into "user" but looks for the user's directory
    // straight below the current one, making it if needed. Without it, both levels must exist. The
    // dump and server levels are created in either case.
    if (!create && CwdChangeDir("user") != 0)
        return 0;
    if (create ? !EnterOrCreate(user) : CwdChangeDir(user) != 0)
        return 0;
    return EnterOrCreate("dump") && EnterOrCreate(inst->server_dir_name) ? 1 : 0;
}

} // namespace

bool EngineLogName(VELQUOR_OBJECT *obj, char *out, int size)
{
    UserSlot *inst = obj->slot;
    const char *file = (inst->server_mode || inst->server_master_mode || inst->mutex_master_mode) ? "server.log"
                                                                                                  : "client.log";
    int n = obj->home_dir[0] != '\0' ? std::snprintf(out, size, "%s/%s", obj->home_dir, file)
                                     : std::snprintf(out, size, "%s", file);
    // snprintf returns the full length it needed, so a result equal to size means the name was
    // cut: "/srv/db/client.log" has 18 characters and needs a size of 19.
    return n >= 0 && n < size;
}

// Closes a log that is still open before starting a new one, so the old handle is not lost. Mode
// "w+" empties an existing file. If the name does not fit or the open fails, the handle stays
// NULL, later lines are skipped, and the result is still 1.
int OpenEngineLog(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return 1;
    UserSlot *inst = obj->slot;
    if (inst->engine_log != nullptr) {
        std::fclose(inst->engine_log);
        inst->engine_log = nullptr;
    }
    char name[kPathBufferSize];
    if (EngineLogName(obj, name, sizeof name))
        inst->engine_log = CwdOpenFile(name, "w+");
    return 1;
}

void WriteEngineLogLine(UserSlot *inst, const char *title, const char *message)
{
    if (inst == nullptr || inst->engine_log == nullptr || message == nullptr)
        return;
    std::fprintf(inst->engine_log, "%s: %s.\n", title != nullptr ? title : "", message);
    // Flushed line by line, so what was logged does not sit in the stdio buffer if the process
    // dies.
    std::fflush(inst->engine_log);
}

int QRV_LoadSystemFiles(VELQUOR_OBJECT *obj)
{
    OpenEngineLog(obj);
    return 1;
}

int CloseEngineLog(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return 0;
    UserSlot *inst = obj->slot;
    if (inst->engine_log != nullptr) {
        std::fclose(inst->engine_log);
        inst->engine_log = nullptr;
    }
    return 1;
}

int QRV_CloseSystemFiles(VELQUOR_OBJECT *obj)
{
    CloseEngineLog(obj);
    return 1;
}

// Closes the log before removing its file. The 0 from CloseEngineLog means there is no object or
// slot to build the name from, so nothing is removed.
int DeleteEngineLog(VELQUOR_OBJECT *obj)
{
    if (CloseEngineLog(obj) == 0)
        return 1;
    char name[kPathBufferSize];
    if (EngineLogName(obj, name, sizeof name))
        CwdRemoveFile(name);
    return 1;
}

int QRV_CreateUserDumpDir(UserSlot *inst, const char *user, int create)
{
    if (inst == nullptr || !IsSafeComponent(user) || !IsSafeComponent(inst->server_dir_name))
        return 0;
    // Once made, the directory is there at nearly every call: one look at it
    // answers, where the walk below enters each of its parents.
    char dump[kPathBufferSize];
    int n = std::snprintf(dump, sizeof dump, "user/%s/dump/%s", user, inst->server_dir_name);
    // The path starts at "user", which matches the walk only without create; a path cut by the
    // buffer is not looked up. For user u1 and server s1 it is user/u1/dump/s1.
    if (!create && n > 0 && static_cast<size_t>(n) < sizeof dump && QRV_IsKnownDirectory(dump))
        return 1;
    DirectoryReturn back;
    return MakeUserDumpDir(inst, user, create);
}

int QRV_CreateDumpDir(UserSlot *inst)
{
    if (inst == nullptr || !IsSafeComponent(inst->server_dir_name))
        return 0;
    DirectoryReturn back;
    if (!EnterOrCreate("dump"))
        return 0;
    return EnterOrCreate(inst->server_dir_name) ? 1 : 0;
}

int QRV_CreateUserCursorDir(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || !IsSafeComponent(obj->user_name))
        return 0;
    DirectoryReturn back;
    // The user's directory has to exist already; only the cursor level is created.
    if (CwdChangeDir("user") != 0 || CwdChangeDir(obj->user_name) != 0)
        return 0;
    return EnterOrCreate("cursor") ? 1 : 0;
}

namespace {

int ChangeDirNoted(VELQUOR_OBJECT *obj, const char *name, int (*change)(const char *))
{
    UserSlot *inst = obj->slot;
    {
        // This hold ends with the block, so it is not kept while the directory change runs; a
        // second one covers the copy afterwards.
        InstanceRecordHold hold;
        CopyText(inst->dir_before_change, sizeof inst->dir_before_change, CwdGetDir(nullptr, 0));
    }
    int result = change(name);
    InstanceRecordHold hold;
    // Recorded whether or not the change succeeded; the caller learns the outcome from the result.
    CopyText(inst->dir_after_change, sizeof inst->dir_after_change, CwdGetDir(nullptr, 0));
    return result;
}

}  // namespace

int QRV_ChangeDir(VELQUOR_OBJECT *obj, const char *name)
{
    return ChangeDirNoted(obj, name, CwdChangeDir);
}

int QRV_ChangeDirWatched(VELQUOR_OBJECT *obj, const char *name)
{
    return ChangeDirNoted(obj, name, CwdChangeDirWatched);
}

const char *UserDirectoryName(VELQUOR_OBJECT *obj)
{
    // Users with privilege S, in either case, share the directory name "system" whatever their own
    // name is.
    if (obj->privilege == 'S' || obj->privilege == 's')
        return "system";
    return obj->user_name;
}
