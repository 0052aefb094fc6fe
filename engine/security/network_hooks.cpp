/*
 * Defines the single shared hook table; both slots start empty.
 */
#include "security/network_hooks.h"

SecurityNetworkHooks g_security_network_hooks;
