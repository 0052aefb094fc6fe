// Calls from the models of users, locks and databases up into the executor,
// which they may not include: leaving a database or a login settles the
// session's transaction, and a table lock asks whether a table has changes
// pending. The slots are filled once per process by InstallEngineHooks
// (exec/engine_hooks.h) before the first instance exists; a call through an
// empty slot does nothing and answers zero (CallHook, core/hooks.h).
#pragma once
#include <atomic>

#include "core/hooks.h"

struct VELQUOR_OBJECT;

struct SecurityHooks {
    // exec: commits what the session has pending (the COMMIT executor); 1 on
    // success.
    std::atomic<int (*)(VELQUOR_OBJECT *obj)> commit_transactions{nullptr};
    // exec: whether a session of the object's user has a journal for the
    // table (a name or a path) in the current database.
    std::atomic<bool (*)(VELQUOR_OBJECT *obj, const char *table)> has_pending_journal{nullptr};
};

extern SecurityHooks g_security_hooks;
