// Installs the biometrics layer's statements in the dispatcher's slots.
#include "bio/bio_statements.h"
#include "statements/dispatch.h"

namespace {

struct BioHooks {
    BioHooks()
    {
        InstallStatementHandler(H_BIO, bio_statement);
        InstallStatementHandler(H_RECOGNIZE, recognize_statement);
    }
};

const BioHooks g_bio_hooks;

} // namespace

// Every program that links the engine names this symbol (CMakeLists.txt), so
// the linker keeps this file and its installer runs at start.
extern "C" void CorvadbBioHooksAnchor() {}
