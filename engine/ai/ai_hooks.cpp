// Installs the AI layer's statement entries in the dispatcher's slots: the
// dispatcher offers every raw statement text to the AI detector before its
// lexer runs, and chooses VINSERT and VECTOR by their first word.
#include "ai/ai_detect.h"
#include "ai/vector_statements.h"
#include "statements/dispatch.h"
#include "statements/router.h"

namespace {

struct AiHooks {
    AiHooks()
    {
        SetAiStatementHandlers(ai_is_ai_statement, ai_execute_statement);
        InstallStatementHandler(H_VINSERT, VinsertStatement);
        InstallStatementHandler(H_VECTOR, VectorStatement);
    }
};

const AiHooks g_ai_hooks;

} // namespace

// Every program that links the engine names this symbol (CMakeLists.txt), so
// the linker keeps this file and its installer runs at start.
extern "C" void CorvadbAiHooksAnchor() {}
