#include "security/security_hooks.h"

// Constant-initialised: every slot is empty before any code runs.
constinit SecurityHooks g_security_hooks;
