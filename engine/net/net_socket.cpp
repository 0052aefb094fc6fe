#include "net/net_socket.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/display.h"
#include "core/hooks.h"
#include "core/instance.h"
#include "core/platform/process.h"
#include "core/reporter.h"
#include "security/config_file.h"

namespace {

// Address records and the close setting of one instance, written while the
// server or client is set up and read by its connects and closes.
struct InstanceSockets {
    QrvSocketAddress server{};
    QrvSocketAddress parallel{};
    QrvSocketAddress parallel_local{};
    QrvSocketAddress mutex_server{};
    QrvSocketAddress mutex_local{};
    QrvSocketAddress peer{};
    int16_t linger_on = 0;
    int16_t linger_seconds = 0;
    // The instance's message counters; they only grow.
    int64_t sender_sequence = 0;
    int64_t buffer_no = 0;
};

std::mutex g_socketsMutex;
std::unordered_map<const UserSlot *, InstanceSockets> g_sockets;

// The peer of the last QRV_AcceptPeerNoWait, shared by all its callers.
QrvSocketAddress g_peerAddress{};

constexpr int kTraceSize = 256;
constexpr int32_t kServerBacklog = 20;
constexpr int32_t kParallelBacklog = 5;
// What a connection wait in QRV_AcceptClientLoop lasts before the stop flag
// is looked at again.
constexpr int32_t kAcceptWaitMs = 10;

template <typename F>
auto WithSockets(UserSlot *inst, F f)
{
    std::lock_guard<std::mutex> lock(g_socketsMutex);
    // A record made here must go with its instance: DeleteInstance calls back.
    g_core_hooks.release_instance_sockets.store(ReleaseInstanceSockets, std::memory_order_release);
    return f(g_sockets[inst]);
}

void ReportSocketFailure(UserSlot *inst, const char *format, int32_t code)
{
    char text[kTraceSize];
    std::snprintf(text, sizeof text, format, code);
    ReportInstanceMessage(inst, nullptr, text, kTitleSql, kMsgError);
}

bool Tracing(UserSlot *inst)
{
    return inst != nullptr && inst->comm_debug != 0;
}

void TraceSocketError(UserSlot *inst, int32_t code)
{
    if (!Tracing(inst) || code == QRV_WSAEWOULDBLOCK)
        return;
    const char *name = QRV_SocketErrorName(code);
    char text[kTraceSize];
    std::snprintf(text, sizeof text, "WSAGetLastError:'%s' \n", name != nullptr ? name : "UNKNOWN ERROR CODE");
    DisplayMessage(inst, text);
}

QrvSocketAddress AnyLocalAddress()
{
    QrvSocketAddress a{};
    a.family = QRV_AF_INET;
    a.port = 0;
    a.address = QRV_htonl(0);  // any local address
    return a;
}

// A record from an address and port in host order.
QrvSocketAddress HostOrderAddress(uint32_t address, int32_t port)
{
    QrvSocketAddress a{};
    a.family = QRV_AF_INET;
    a.port = QRV_htons(static_cast<uint16_t>(port));
    a.address = QRV_htonl(address);
    return a;
}

int32_t CreateListeningSocket(UserSlot *inst, uint32_t address, int64_t port, int backlog)
{
    // There is no socket library to start: the start always succeeds.
    inst->listen_state = 0;
    QRV_SOCKET s = QRV_SocketCreateTcp();
    if (s == QRV_INVALID_SOCKET) {
        ReportSocketFailure(inst, "socket() generated error %d", QRV_SocketLastError());
        return 0;
    }
    QrvSocketAddress local = HostOrderAddress(address, static_cast<int32_t>(port));
    if (QRV_SocketBind(s, &local, true) != 0) {
        int32_t code = QRV_SocketLastError();
        QRV_SocketClose(s);  // the caller gets 0 and could never close it
        ReportSocketFailure(inst, "bind() generated error %d", code);
        return 0;
    }
    if (QRV_SocketListen(s, backlog) != 0) {
        int32_t code = QRV_SocketLastError();
        QRV_SocketClose(s);
        ReportSocketFailure(inst, "listen() generated error %d", code);
        return 0;
    }
    QRV_SocketSetNonBlocking(s, 1);
    WithSockets(inst, [](InstanceSockets &k) {
        k.linger_on = 1;
        k.linger_seconds = 0;
        return 0;
    });
    return s;
}

// Steps shared by the accepts: one attempt; the error kept in the instance;
// anything but "would block" reported. *failed tells a reported failure
// from "nobody waiting".
int32_t AcceptOnce(UserSlot *inst, int32_t listening, QrvSocketAddress *peer, bool trace, bool *failed)
{
    *failed = false;
    QRV_SOCKET s = QRV_SocketAccept(listening, peer);
    if (s != QRV_INVALID_SOCKET)
        return s;
    int32_t code = trace ? QRV_GetSocketError(inst) : QRV_SocketLastError();
    inst->accept_state = code;
    if (code != QRV_WSAEWOULDBLOCK) {
        ReportSocketFailure(inst, "accept() generated error %d", code);
        *failed = true;
    }
    // A Windows server would take one pending window message of its thread
    // here; a Linux host has no message queue on the serving thread.
    return 0;
}

}  // namespace

int32_t QRV_CreateServerSocket(UserSlot *inst)
{
    // A server given an address of its own listens there only (127.0.0.1
    // keeps it off the network); without one it listens on every address.
    uint32_t address = static_cast<uint32_t>(static_cast<uint64_t>(inst->server_address) & 0xFFFFFFFFu);
    return CreateListeningSocket(inst, address, inst->server_port, kServerBacklog);
}

int32_t QRV_CreateParallelServerSocket(UserSlot *inst)
{
    // Parallel servers are trusted with forwarded sessions: the socket
    // stays on this host unless the configuration names an address.
    uint32_t address = 0x7F000001u;
    if (inst->parallel_listen_text[0] != '\0') {
        int64_t configured = ConfigAddressValue(inst->parallel_listen_text);
        if (configured != 0)
            address = QRV_ntohl(static_cast<uint32_t>(static_cast<uint64_t>(configured) & 0xFFFFFFFFu));
    }
    return CreateListeningSocket(inst, address, inst->parallel_port, kParallelBacklog);
}

int32_t QRV_AcceptClientNoWait(UserSlot *inst, int32_t listening, QrvSocketAddress *peer)
{
    bool failed;
    int32_t s = AcceptOnce(inst, listening, peer, true, &failed);
    if (s == 0 && !failed && Tracing(inst)) {
        DisplayMessage(inst, "QRV_AcceptClientNoWait: No connection found, Error code:");
        TraceSocketError(inst, inst->accept_state);
    }
    return s;
}

int32_t QRV_AcceptPeerNoWait(UserSlot *inst, int32_t listening)
{
    bool failed;
    return AcceptOnce(inst, listening, &g_peerAddress, false, &failed);
}

const QrvSocketAddress *QRV_LastPeerAddress()
{
    return &g_peerAddress;
}

int32_t QRV_AcceptClientLoop(UserSlot *inst, int32_t listening)
{
    for (;;) {
        QrvSocketAddress peer{};
        bool failed;
        int32_t s = AcceptOnce(inst, listening, &peer, true, &failed);
        if (s != 0) {
            WithSockets(inst, [&](InstanceSockets &k) {
                k.peer = peer;
                return 0;
            });
            return s;
        }
        if (failed)
            return -1;
        if (__atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) != 0)
            return 0;
        // Waiting here instead of spinning costs no latency: a connection
        // that arrives ends the wait.
        QRV_SocketWaitReadable(listening, kAcceptWaitMs);
    }
}

int32_t QRV_CreateClientSocket(UserSlot *inst)
{
    QRV_SOCKET s = QRV_SocketCreateTcp();
    if (s == QRV_INVALID_SOCKET) {
        ReportSocketFailure(inst, "socket() generated error %d", QRV_SocketLastError());
        return 0;
    }
    return s;
}

void QRV_ReverseBytes4(void *value)
{
    unsigned char *b = static_cast<unsigned char *>(value);
    unsigned char t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

void QRV_ReverseBytes2(void *value)
{
    unsigned char *b = static_cast<unsigned char *>(value);
    unsigned char t = b[0];
    b[0] = b[1];
    b[1] = t;
}

int QRV_SetServerAddress(UserSlot *inst, int64_t address, int32_t port)
{
    // The low four bytes are the network-order address; keep them in host
    // order, the upper bytes as they came.
    uint32_t network = static_cast<uint32_t>(static_cast<uint64_t>(address) & 0xFFFFFFFFu);
    uint32_t host = QRV_ntohl(network);
    inst->server_port = port;
    inst->server_address = static_cast<int64_t>((static_cast<uint64_t>(address) & ~uint64_t{0xFFFFFFFFu}) | host);
    QrvSocketAddress record = HostOrderAddress(host, port);
    WithSockets(inst, [&](InstanceSockets &k) {
        k.server = record;
        return 0;
    });
    return 1;
}

int QRV_FillAddressPair(UserSlot *inst, int64_t address, int32_t port, QrvSocketAddress *local,
                        QrvSocketAddress *target)
{
    if (local == nullptr || target == nullptr)
        return 0;
    *target = HostOrderAddress(static_cast<uint32_t>(address), port);
    *local = AnyLocalAddress();
    return 1;
}

int QRV_SetParallelServerAddress(UserSlot *inst, int64_t address, int32_t port)
{
    QrvSocketAddress local, target;
    QRV_FillAddressPair(inst, address, port, &local, &target);
    return WithSockets(inst, [&](InstanceSockets &k) {
        k.parallel = target;
        k.parallel_local = local;
        return 1;
    });
}

int QRV_SetMutexServerAddress(UserSlot *inst, int64_t address, int32_t port)
{
    QrvSocketAddress local, target;
    QRV_FillAddressPair(inst, address, port, &local, &target);
    return WithSockets(inst, [&](InstanceSockets &k) {
        k.mutex_server = target;
        k.mutex_local = local;
        return 1;
    });
}

QrvSocketAddress QRV_GetServerAddressRecord(UserSlot *inst)
{
    return WithSockets(inst, [](InstanceSockets &k) { return k.server; });
}

QrvSocketAddress QRV_GetParallelServerAddressRecord(UserSlot *inst)
{
    return WithSockets(inst, [](InstanceSockets &k) { return k.parallel; });
}

QrvSocketAddress QRV_GetMutexServerAddressRecord(UserSlot *inst)
{
    return WithSockets(inst, [](InstanceSockets &k) { return k.mutex_server; });
}

int QRV_ConnectToAddress(int32_t s, const QrvSocketAddress *address)
{
    return QRV_SocketConnect(s, address);
}

int QRV_ConnectToServer(UserSlot *inst, int32_t s)
{
    QrvSocketAddress target = QRV_GetServerAddressRecord(inst);
    return QRV_SocketConnect(s, &target);
}

int QRV_ConnectToParallelServer(UserSlot *inst, int32_t s)
{
    QrvSocketAddress target = QRV_GetParallelServerAddressRecord(inst);
    return QRV_SocketConnect(s, &target);
}

int QRV_SetSocketMode(UserSlot *inst, int32_t s)
{
    return QRV_SocketSetNonBlocking(s, static_cast<uint32_t>(inst->socket_mode));
}

int QRV_SendAll(void *unused, int32_t s, const void *buffer, int32_t length)
{
    if (length < 0 || (buffer == nullptr && length > 0))
        return -1;
    const char *bytes = static_cast<const char *>(buffer);
    int32_t sent = 0;
    while (sent < length) {
        int32_t n = QRV_SocketSend(s, bytes + sent, length - sent);
        if (n <= 0)
            return -1;
        sent += n;
        QRV_Sleep(1);
    }
    return 1;
}

int32_t QRV_RecvPoll(UserSlot *inst, int32_t s, void *buffer, int32_t size, int32_t tries)
{
    if (inst->server_mode != 0 && __atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) != 0)
        return 0;
    // A Windows receiver would retry a receive of no bytes after pumping a
    // window message; here no bytes means the peer closed, which retrying
    // cannot change (and tries -1 would spin for ever).
    return QRV_SocketRecv(s, buffer, size);
}

int QRV_CloseSocket(UserSlot *inst, int32_t s)
{
    if (Tracing(inst)) {
        char text[kTraceSize];
        std::snprintf(text, sizeof text, "QRV_CloseSocket: Closing Soket No %d ", s);
        DisplayMessage(inst, text);
    }
    return QRV_SocketClose(s);
}

int QRV_CloseClientByServer(UserSlot *inst, int32_t s)
{
    if (Tracing(inst)) {
        char text[kTraceSize];
        std::snprintf(text, sizeof text, "QRV_CloseClientByServer: Closing Soket No %d ", s);
        DisplayMessage(inst, text);
    }
    InstanceSockets k = WithSockets(inst, [](InstanceSockets &r) { return r; });
    QRV_SocketSetLinger(s, k.linger_on, k.linger_seconds);
    return QRV_SocketClose(s);
}

int32_t QRV_GetSocketError(UserSlot *inst)
{
    int32_t code = QRV_SocketLastError();
    TraceSocketError(inst, code);
    return code;
}

int32_t QRV_GetClientMsgLong()
{
    return 0;
}

int32_t QRV_GetClientMsgInt()
{
    return 0;
}

int64_t NextSenderSequence(UserSlot *inst)
{
    return WithSockets(inst, [](InstanceSockets &k) { return ++k.sender_sequence; });
}

int64_t NextMessageBufferNo(UserSlot *inst)
{
    return WithSockets(inst, [](InstanceSockets &k) { return ++k.buffer_no; });
}

void ReleaseInstanceSockets(UserSlot *inst)
{
    std::lock_guard<std::mutex> lock(g_socketsMutex);
    g_sockets.erase(inst);
}
