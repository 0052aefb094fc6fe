// GRANT and REVOKE: parse the operation and its object, check that a table
// the operation needs exists, and hand the work to the rights-row writer or
// remover of the operation word (rights_rows.h).
#pragma once

struct VELQUOR_OBJECT;

// Both 1 on success ("Revoke successful"), 0 on failure.
int RevokeStatement(VELQUOR_OBJECT *obj);
int GrantStatement(VELQUOR_OBJECT *obj);
// EXPAND: 0 at once, with no message and no effect.
int ExpandStatement(VELQUOR_OBJECT *obj);
