#include "core/hooks.h"

// Constant-initialised: every slot is empty before any code runs.
constinit CoreHooks g_core_hooks;
