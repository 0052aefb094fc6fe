#include "store/store_hooks.h"

// Constant-initialised: every slot is empty before any code runs.
constinit StoreHooks g_store_hooks;
