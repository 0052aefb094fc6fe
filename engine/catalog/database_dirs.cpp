/*
 * Creates and probes the directories a database is made of, working through the thread's current
 * directory. VerifyDatabaseDirs puts that directory back, while DatabaseExists leaves the thread
 * in the database root, even for a name it then rejects.
 */
#include "catalog/database_dirs.h"

#include <cstdio>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/database_home.h"
#include "store/open_table.h"

int VerifyDatabaseDirs(VELQUOR_OBJECT *obj)
{
    static const char *const kSubDirectories[] = {"user",          "table",      "index",
                                                  kScriptDirectory, "filesystem", kTransferDirectory};
    char start[kThreadDirSize];
    CwdGetDir(start, sizeof start);
    for (const char *name : kSubDirectories) {
        if (QRV_ChangeDir(obj, name) == 0) {
            // The names are relative, so the thread must be back at the start before the next one
            // is tried; otherwise table would be looked for inside user.
            if (QRV_ChangeDir(obj, start) != 0)
                return 0;
            continue;
        }
        if (QRV_EnsureDir(name) != 0) {
            QRV_ChangeDir(obj, start);
            return 0;
        }
    }
    return 1;
}

bool DatabaseSubDirectory(const VELQUOR_OBJECT *obj, const char *sub, char *out, size_t size)
{
    return obj->database_dir[0] != '\0' && JoinPath(out, size, obj->database_dir, sub);
}

int DatabaseExists(VELQUOR_OBJECT *obj, const char *database_name)
{
    if (QRV_ChangeDir(obj, obj->database_root) != 0) {
        ReportFormatted(obj, "", kMsgInfo, "Can't change directory to : '%s'", obj->database_root);
        return 0;
    }
    if (!IsSafeTableName(database_name))
        return 0;
    char marker[kNameSize];
    // The path is built from the root, and a length equal to the buffer size already counts as
    // cut, since the ending null needs a byte.
    int n = std::snprintf(marker, sizeof marker, "%s/%s/temp/quorvane.tmp", obj->database_root, database_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof marker)
        return 0;
    return FileExists(marker);
}
