// The session's statement journals: one per table changed since the last
// COMMIT or ROLLBACK.
#pragma once

struct VELQUOR_OBJECT;

// The COMMIT executor: deletes the journal of every table in the user's
// transaction list, then the list, then runs the AI commit hook; reports its
// own messages. 1 on success.
int CommitTransactions(VELQUOR_OBJECT *obj);
