// Installs the script layer's entries in the hooks of the layers below it:
// RUN DROX reaches RUN_SrcFile through the statement layer's runner slot.
#include "exec/run_statement.h"
#include "script/script_run.h"

namespace {

struct ScriptHooks {
    ScriptHooks() { SetDroxRunner(RUN_SrcFile); }
};

const ScriptHooks g_script_hooks;

} // namespace

// Every program that links the engine names this symbol (CMakeLists.txt), so
// the linker keeps this file and its installer runs at start.
extern "C" void CorvadbScriptHooksAnchor() {}
