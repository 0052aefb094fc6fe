// What the statement road and server mode need of the network layer.
#pragma once
#include <cstdint>

struct QrvSocketAddress;
struct TABLEOBJECT;
struct UserSlot;
struct VELQUOR_OBJECT;

// Sends a statement to the server (network-client mode); its type or 0.
// While a CONNECT or USE of a database on another host has made a local
// instance a client, DISCONNECT gives that server back the session and makes
// the instance local again (in "default", with no login).
int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text);
// Fills the slots through which the layers below reach the network client:
// the connect to a database on another host and the server address attach
// of the configuration (security/network_hooks.h), and the disconnect of a
// client instance that is deleted (core/hooks.h).
void InstallNetworkClientHooks();
// The value of a dotted IPv4 text (ConfigAddressValue): 0 when malformed or
// a part is above 255.
int64_t ParseIpAddress(VELQUOR_OBJECT *obj, const char *text);
// Points the instance's network client at a server (QRV_SetServerAddress);
// 1, or 0 for NULL.
int AttachRemoteServer(UserSlot *inst, int64_t address, int32_t port);
// Shuts down the socket of the statement object's remote call, if one runs,
// so that a call waiting for its server returns at once; the call closes it.
// 1, or 0 for NULL.
int CancelRemoteCall(VELQUOR_OBJECT *obj);
// The deletion of a network-client instance (DeleteInstance calls it through
// core/hooks.h): every running remote call of its
// statement objects is cancelled and every session they hold on the server
// is logged out (a few connect attempts only), and the instance is no longer
// attached. Nothing happens for a local or server instance. 1, or 0 for NULL.
int DisconnectRemoteServer(UserSlot *inst);
// How one request of TransmitRemoteRequest goes out.
struct RemoteRequestOptions {
    // The server to ask; NULL: the instance's own server.
    const QrvSocketAddress *target = nullptr;
    // Connect attempts, 10 ms apart; 0: the engine's setting.
    int64_t attempts = 0;
    // Time-out of each send and read; 0: the client's own.
    int32_t read_timeout_ms = 0;
    // Sends no identity: the request of a session that has none on that
    // server yet (the connect to a database on another host).
    bool anonymous = false;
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
