/*
 * Passes a non-empty path to the platform layer's tree removal and returns its answer; the three
 * rights functions ignore their arguments and return 0.
 */
#include "core/tree_delete.h"

#include "core/platform/dir_tree.h"

int DeleteTree(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    return QRV_RemoveDirTree(path);
}

int TakeOwnership(const char *name)
{
    return 0;
}

int SetPrivilege(void *token, const char *privilege, int disable_all)
{
    return 0;
}

int GrantAccess(const char *name, const char *account, unsigned int access_mask)
{
    return 0;
}
