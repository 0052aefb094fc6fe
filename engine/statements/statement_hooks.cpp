// Installs the statement layer's entries in the hooks of the layers below it:
// the statement road that an object's Exec runs a text through (core) and
// CREATE TABLE on an object's statement text (store).
#include "core/hooks.h"
#include "statements/dispatch.h"
#include "statements/router.h"
#include "store/store_hooks.h"

namespace {

struct StatementHooks {
    StatementHooks()
    {
        g_core_hooks.execute.store(Execute, std::memory_order_release);
        g_store_hooks.create_table_statement.store(CreateTableStatement, std::memory_order_release);
    }
};

const StatementHooks g_statement_hooks;

} // namespace

// Every program that links the engine names this symbol (CMakeLists.txt), so
// the linker keeps this file and its installer runs at start.
extern "C" void CorvadbStatementHooksAnchor() {}
