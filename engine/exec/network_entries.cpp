/*
 * Defines the hook slots, constant-initialised to empty before any constructor runs.
 */
#include "exec/network_entries.h"

constinit ExecNetworkHooks g_exec_network_hooks;
