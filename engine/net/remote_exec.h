// What the statement road and server mode need of the network layer.
#pragma once
#include <cstdint>

struct QrvSocketAddress;
struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// Sends a statement to the server (network-client mode); its type or 0.
int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text);
// How one request of TransmitRemoteRequest goes out.
struct RemoteRequestOptions {
    // The server to ask; NULL: the instance's own server.
    const QrvSocketAddress *target = nullptr;
    // Connect attempts, 10 ms apart; 0: the engine's number.
    int attempts = 0;
    // Bytes sent behind the statement text's NUL; NULL: none.
    const char *trailer = nullptr;
    // Rows are fetched for the caller alone: the instance's result
    // callbacks are not called and its cursor mode is not asked for.
    bool plain = false;
};
// One request and its replies as RemoteExec sends it, without the logout
// step: the returned command code, or 0 with the status set.
int32_t TransmitRemoteRequest(VELQUOR_OBJECT *obj, const char *text, int32_t code, const RemoteRequestOptions &options);
// Server mode's result callbacks: one row, and the column descriptors.
int SendSelectedData(VELQUOR_OBJECT *obj);
int SendSelectItems(VELQUOR_OBJECT *obj);
// Asks a distributed table's server for its record count; the count becomes
// the table's record count. 0 on every failure.
int64_t GetRemoteRecordCount(TABLEOBJECT *table);
