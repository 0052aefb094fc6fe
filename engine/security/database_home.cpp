#include "security/database_home.h"

#include <cstdio>
#include <cstring>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"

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
    return true;
}

bool VerifyDatabaseList(VELQUOR_OBJECT *obj)
{
    return true;
}

bool GoToDatabaseDir(VELQUOR_OBJECT *obj)
{
    char dir[kNameSize];
    int n = std::snprintf(dir, sizeof dir, "%s/default", obj->database_root);
    if (n < 0 || static_cast<size_t>(n) >= sizeof dir)
        return false;
    if (!QRV_IsDirectory(dir) && QRV_MakeDir(dir) != 0)
        return false;
    if (QRV_ChangeDir(obj, dir) != 0)
        return false;
    CopyText(obj->database_dir, sizeof obj->database_dir, CwdGetDir(nullptr, 0));
    return true;
}
