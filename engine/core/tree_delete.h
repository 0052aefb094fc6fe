// Removal of a whole directory tree of engine files (a dropped database or
// user). On Linux no step takes ownership of an entry or widens its access:
// what the process may not delete stays, and the tree is reported as kept.
#pragma once

// Deletes the directory (resolved against the thread directory) and all it
// holds. Symbolic links inside are removed as links, never followed; read-only
// files go with their directory. 1 when the directory itself is gone, else 0;
// a missing path gives 0 and reports nothing.
int DeleteTree(const char *path);

// Taking ownership of another account's file and granting a named account
// access have no counterpart here without elevated rights, and handing out
// rights on the way to a deletion would only widen access to what remains.
// Both change nothing and answer 0 ("not done"); SetPrivilege likewise.
int TakeOwnership(const char *name);
int SetPrivilege(void *token, const char *privilege, int disable_all);
int GrantAccess(const char *name, const char *account, unsigned int access_mask);
