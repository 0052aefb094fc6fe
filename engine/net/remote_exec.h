// What the statement road and server mode need of the network layer.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Sends a statement to the server (network-client mode); its type or 0.
int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text);
// Server mode's result callbacks: one row, and the column descriptors.
int SendSelectedData(VELQUOR_OBJECT *obj);
int SendSelectItems(VELQUOR_OBJECT *obj);
