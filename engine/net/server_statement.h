// SERVER address , port ;: points the instance's network-client mode at
// another server. The network layer installs it in the dispatcher's SERVER
// slot (net_hooks.cpp).
#pragma once

struct VELQUOR_OBJECT;

// 1 after "Target server has been changed.", 0 after a refusal.
int ServerStatement(VELQUOR_OBJECT *obj);
