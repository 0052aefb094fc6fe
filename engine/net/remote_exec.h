// What the statement road and server mode need of the network layer.
#pragma once
#include <cstdint>

struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// Sends a statement to the server (network-client mode); its type or 0.
int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text);
// Server mode's result callbacks: one row, and the column descriptors.
int SendSelectedData(VELQUOR_OBJECT *obj);
int SendSelectItems(VELQUOR_OBJECT *obj);
// Asks a distributed table's server for its record count; the count becomes
// the table's record count. 0 on every failure.
int64_t GetRemoteRecordCount(TABLEOBJECT *table);
