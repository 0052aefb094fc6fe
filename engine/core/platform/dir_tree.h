// Removal of a directory with everything below it.
#pragma once

// Deletes the named directory (resolved like every other name) and all it
// holds. Symbolic links are removed as links and never followed, so nothing
// outside the tree can be reached; no permission is changed on the way.
// 1 when the directory itself is gone, else 0 (what could be removed is).
int QRV_RemoveDirTree(const char *name);
