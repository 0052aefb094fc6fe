/*
 * Runs the two server roles that work beside a master. The parallel server learns its ports from
 * the master, connects, registers by a challenge with proofs from both ends, then alternates on
 * one link between reporting ready and serving one forwarded request. A connection, registration
 * or wait for a request that fails leads to a new cycle after a pause, with a new socket and a new
 * registration. The resource controller accepts connections and discards what arrives on them.
 * Both loops end on the instance's stop flag, which the waiting helpers also check so that a stop
 * is noticed during long waits.
 */
#include "net/parallel_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "net/master_server.h"
#include "net/net_socket.h"
#include "net/parallel_auth.h"
#include "net/server_agent.h"
#include "net/session_tokens.h"

namespace {

// Serves as the gap between connect attempts, the slice in which Pause sleeps and the rest between
// two rounds of the resource controller.
constexpr int kConnectRetryMs = 10;
// A parallel server waits this long at most for one read before it looks at
// the stop flag again.
constexpr int32_t kStopCheckMs = 100;
// After a failed cycle the master is asked again only after this pause, so a
// refused server does not flood it.
constexpr int kRetryPauseMs = 1000;

// A null instance counts as never stopped. The acquire load lets another thread set the flag while
// this one is looping.
bool Stopped(UserSlot *inst)
{
    return inst != nullptr && __atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) != 0;
}

// Sleeps in 10 ms slices instead of once, so a stop cuts the pause short: the 1000 ms retry pause
// is 100 slices with a look at the flag before each.
void Pause(UserSlot *inst, int ms)
{
    for (int waited = 0; waited < ms && !Stopped(inst); waited += kConnectRetryMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
}

// Connects s to the target (the master's server address when target is
// NULL), up to the engine's connect attempts 10 ms apart. 1 connected, 0
// attempts used up, -1 the stop flag came.
int ConnectToMaster(UserSlot *inst, int32_t s, const QrvSocketAddress *target)
{
    // An unset or negative limit becomes 2000 attempts, which is about 20 seconds of sleeping plus
    // whatever the connect calls take themselves.
    int64_t attempts = g_tunables.connect_attempts > 0 ? g_tunables.connect_attempts : 2000;
    for (int64_t i = 0; i < attempts; ++i) {
        if (Stopped(inst))
            return -1;
        int r = target != nullptr ? QRV_ConnectToAddress(s, target) : QRV_ConnectToServer(inst, s);
        if (r == 0)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
    return 0;
}

// Builds the message inside buffer, overwriting what was received there; a caller that still needs
// those bytes must copy them out first or pass another buffer. True only when the message was both
// encoded and sent.
bool SendToMaster(UserSlot *inst, WireLink *link, uint8_t type, const char *name, const char *data,
                  std::vector<uint8_t> *buffer, int32_t timeout_ms = kPacketATimeoutParallelMs)
{
    WireHeader h{};
    h.sender_kind = kWireFromServer;
    h.message_type = type;
    WireSetText(h.sender_name, sizeof h.sender_name, name);
    h.last = 1;
    h.sender_sequence = NextSenderSequence(inst);
    // The data is text and travels without its NUL, so a 64-character proof has length 64; NULL
    // sends a header alone.
    h.data_length = data != nullptr ? static_cast<int32_t>(std::strlen(data)) : 0;
    int32_t n = EncodeWireMessage(h, data, buffer->data(), static_cast<int32_t>(buffer->size()));
    return n > 0 && SendWireMessage(link, buffer->data(), n, timeout_ms) == WireStatus::kOk;
}

// Reads one message, looking at the stop flag between waits: kOk with the
// header, or what failed (kFailed when the stop flag came).
WireStatus ReadFromMaster(UserSlot *inst, WireLink *link, std::vector<uint8_t> *buffer, int32_t timeout_ms,
                          WireHeader *h)
{
    // Drops the receive state of the message before, so that this read starts at a new message.
    ResetPacketAReceive(&link->call);
    int64_t waited = 0;
    for (;;) {
        if (Stopped(inst))
            return WireStatus::kFailed;
        int64_t before = link->call.bytes_in;
        int32_t length = 0;
        WireStatus st = ReceivePacketAStep(&link->call, buffer->data(), kWireBufferSize, kStopCheckMs, &length);
        if (st != WireStatus::kOk)
            return st;
        if (length > 0)
            return DecodeWireHeader(buffer->data(), length, h);
        // The timeout measures silence, not the whole read: arriving bytes set the count back to
        // 0. With a timeout of 300, three steps in a row without a byte end the read, while a slow
        // but steady message may take longer. The count has 64 bits, so adding 100 cannot overflow
        // even when the timeout is INT32_MAX.
        if (link->call.bytes_in != before)
            waited = 0;
        else if ((waited += kStopCheckMs) >= timeout_ms)
            return WireStatus::kTimedOut;
    }
}

// One info request on a fresh connection to the master's server port: the
// port of its answer, or -1 after showing what was wrong.
int64_t AskMaster(VELQUOR_OBJECT *obj, const char *name, uint8_t request, uint8_t expected, const char *asking,
                  const char *waiting, std::vector<uint8_t> *buffer)
{
    UserSlot *inst = obj->slot;
    int32_t s = QRV_CreateClientSocket(inst);
    if (s <= 0)
        return -1;
    DisplayMessage(inst, "Connecting to master..");
    if (ConnectToMaster(inst, s, nullptr) != 1) {
        // Fetched before the socket is closed, so that the report carries the error of the connect
        // and not one from the close.
        int32_t error = QRV_GetSocketError(inst);
        QRV_CloseSocket(inst, s);
        ReportFormatted(obj, kTitleSql, kMsgError, "connect() generated error %d", error);
        return -1;
    }
    DisplayMessage(inst, "Connection to master done!!");
    WireLink link;
    InitWireLink(&link, WireProtocol::kA, s, inst, false);
    DisplayMessage(inst, asking);
    WireHeader h{};
    bool ok = SendToMaster(inst, &link, request, name, nullptr, buffer);
    DisplayMessage(inst, waiting);
    // The answer is awaited only if the request went out; it is read into the same buffer, as the
    // request is no longer needed.
    ok = ok && ReadFromMaster(inst, &link, buffer, kPacketATimeoutParallelMs, &h) == WireStatus::kOk;
    QRV_CloseSocket(inst, s);
    if (!ok || h.sender_kind != kWireFromMaster) {
        DisplayMessage(inst, "Error in reception.");
        return -1;
    }
    if (h.message_type != expected) {
        DisplayMessage(inst, expected == SERVICE_INFO_REPLY ? "Error in reception."
                                                            : "error in resource controller info 1");
        return -1;
    }
    // A port of 0 is passed on as it is, apart from the -1 of a failed exchange, because the
    // caller shows a message of its own for it.
    return h.port;
}

// The identity a forwarded request carries: the master looked its session
// up before it forwarded it.
void VouchedIdentity(const WireHeader &h, SessionIdentity *id)
{
    // Fields that the header does not supply stay zero and do not hold leftover stack bytes.
    std::memset(id, 0, sizeof *id);
    CopyText(id->user_name, sizeof id->user_name, h.user_name);
    CopyText(id->password, sizeof id->password, h.password);
    CopyText(id->login_group, sizeof id->login_group, h.QvgGroupName);
    CopyText(id->user_database, sizeof id->user_database, h.QvgUserDbName);
    CopyText(id->database_name, sizeof id->database_name, h.database);
    id->privilege = h.privilege;
    id->user_number = h.QvgUserNo;
}

} // namespace

// Two round trips: a bare SERVICE_REGISTER brings the nonce, a second one carrying the proof
// brings the grant. The link stays open on every result, so closing its socket is up to the
// caller.
int RegisterWithMaster(UserSlot *inst, WireLink *link, const char *server_name, const char *secret,
                       std::vector<uint8_t> *buffer)
{
    // An HMAC under an empty key would prove nothing, so the exchange is not even begun.
    if (secret == nullptr || secret[0] == '\0')
        return -1;
    WireHeader h{};
    if (!SendToMaster(inst, link, SERVICE_REGISTER, server_name, nullptr, buffer) ||
        ReadFromMaster(inst, link, buffer, kPacketATimeoutParallelMs, &h) != WireStatus::kOk ||
        h.sender_kind != kWireFromMaster)
        return -1;
    if (h.message_type == SERVICE_REGISTER_REFUSED)
        return SERVICE_REGISTER_REFUSED;
    // Exactly 64 characters are required: the copy below then fills the nonce and leaves the
    // zeroed 65th byte as its NUL.
    if (h.message_type != SERVICE_REGISTER_CHALLENGE || h.data_length != kParallelNonceSize - 1)
        return -1;
    char nonce[kParallelNonceSize] = {};
    // Copied out because sending the proof writes over buffer, and the nonce is needed again to
    // check the grant.
    std::memcpy(nonce, buffer->data() + kWireHeaderSize, kParallelNonceSize - 1);
    char proof[kParallelProofSize];
    // The step word goes into the proof, so the proof sent here cannot be returned as the master's
    // grant, which is made over "granted".
    ParallelProof(secret, "register", nonce, server_name, proof);
    if (!SendToMaster(inst, link, SERVICE_REGISTER, server_name, proof, buffer) ||
        ReadFromMaster(inst, link, buffer, kPacketATimeoutParallelMs, &h) != WireStatus::kOk ||
        h.sender_kind != kWireFromMaster)
        return -1;
    if (h.message_type == SERVICE_REGISTER_REFUSED)
        return SERVICE_REGISTER_REFUSED;
    if (h.message_type != SERVICE_REGISTER_GRANTED)
        return -1;
    // A grant of another length leaves this empty, and an empty text cannot match a proof of 64
    // characters.
    char grant[kParallelProofSize] = {};
    if (h.data_length == kParallelProofSize - 1)
        std::memcpy(grant, buffer->data() + kWireHeaderSize, kParallelProofSize - 1);
    // Whoever grants must hold the secret too: the requests it forwards run
    // under the identities it names.
    if (!ParallelProofMatches(secret, "granted", nonce, server_name, grant))
        return -1;
    return SERVICE_REGISTER_GRANTED;
}

int InitParallelServerNetwork(VELQUOR_OBJECT *obj, const char *server_name)
{
    UserSlot *inst = obj->slot;
    std::vector<uint8_t> buffer(kWireBufferSize);
    int64_t port = AskMaster(obj, server_name, SERVICE_INFO_REQUEST, SERVICE_INFO_REPLY,
                             "Acquiring slave server info", "Waiting for slave server info...", &buffer);
    if (port <= 0)
        return 0;
    DisplayMessage(inst, "Acquiring slave server info Done!!");
    int64_t resource = AskMaster(obj, server_name, SERVICE_RESOURCE_INFO_REQUEST, SERVICE_RESOURCE_INFO_REPLY,
                                 "Acquiring resource controller info..", "Waiting for resource controller info...",
                                 &buffer);
    // AskMaster has already shown why it returned -1; only an answer with port 0 still needs its
    // message.
    if (resource < 0)
        return 0;
    if (resource == 0) {
        DisplayMessage(inst, "error in resource controller info 2!!");
        return 0;
    }
    DisplayMessage(inst, "Acquiring resource controller info done!!");
    // Both ports are stored only after both answers are good. A failure on the second leaves
    // parallel_port unset, so a later RunParallelServer asks the master again instead of going on
    // with half a setup.
    inst->parallel_port = port;
    inst->mutex_port = resource;
    DisplayMessage(inst, "Network initialization done!!");
    return 1;
}

// The outer loop makes one master connection per cycle, the inner loop serves one request per
// pass. Every way out of a cycle closes its socket first.
int RunParallelServer(VELQUOR_OBJECT *obj, const char *server_name)
{
    UserSlot *inst = obj->slot;
    const char *name = server_name != nullptr ? server_name : "";
    CopyText(inst->server_name, sizeof inst->server_name, name);
    if (inst->parallel_secret[0] == '\0') {
        ReportMessage(obj, nullptr, "Parallel server cannot register: no parallel-server secret is configured.",
                      kTitleSql, kMsgError);
        return 0;
    }
    // Ports already known, from the configuration or an earlier call, are used without asking the
    // master.
    if (inst->parallel_port <= 0 && InitParallelServerNetwork(obj, name) == 0)
        return 0;
    // The agent's thread may start anywhere; statements expect the
    // instance's start directory, as on the host's thread.
    if (inst->start_dir[0] != '\0')
        CwdChangeDir(inst->start_dir);
    // Keeps the low 32 bits as an unsigned value: an address held as -2 becomes 4294967294 instead
    // of a negative 64-bit number.
    int64_t master = static_cast<int64_t>(static_cast<uint64_t>(inst->server_address) & 0xFFFFFFFFu);
    QRV_SetParallelServerAddress(inst, master, static_cast<int32_t>(inst->parallel_port));
    QRV_SetMutexServerAddress(inst, master, static_cast<int32_t>(inst->mutex_port));
    // Must follow the calls that set the address; the record is then reused by each cycle's
    // connect.
    QrvSocketAddress target = QRV_GetParallelServerAddressRecord(inst);

    std::vector<uint8_t> buffer(kWireBufferSize);
    std::vector<uint8_t> reply(kWireBufferSize);
    bool first_cycle = true;
    while (!Stopped(inst)) {
        // Standing at the top, the pause covers each "continue" below as well as the break out of
        // the inner loop, and only the first attempt goes without it.
        if (!first_cycle)
            Pause(inst, kRetryPauseMs);
        first_cycle = false;
        if (Stopped(inst))
            break;
        DisplayMessage(inst, "Connecting to master..");
        int32_t s = QRV_CreateClientSocket(inst);
        if (s <= 0)
            continue;
        int connected = ConnectToMaster(inst, s, &target);
        if (connected < 0) {
            QRV_CloseSocket(inst, s);
            break;
        }
        if (connected == 0) {
            QRV_CloseSocket(inst, s);
            DisplayMessage(inst, "Connection to master failed..!!");
            ReportMessage(obj, nullptr, "Connection to master failed. Retrying...", kTitleSql, kMsgError);
            continue;
        }
        DisplayMessage(inst, "Connection to master done!!");
        WireLink link;
        InitWireLink(&link, WireProtocol::kA, s, inst, false);
        DisplayMessage(inst, "Sending registration request to master!!");
        DisplayMessage(inst, "Waiting for registration grant from master!!");
        int granted = RegisterWithMaster(inst, &link, name, inst->parallel_secret, &buffer);
        if (granted != SERVICE_REGISTER_GRANTED) {
            DisplayMessage(inst, granted == SERVICE_REGISTER_REFUSED ? "Regustration failed 2.."
                                                                     : "Regustration failed 1..");
            QRV_CloseSocket(inst, s);
            continue;
        }
        DisplayMessage(inst, "Received registration grant from master!!");
        DisplayMessage(inst, "Sending slave server ready message!!");
        // A failure here only starts a new cycle, whereas a failed ready message after a served
        // request ends the function.
        if (!SendToMaster(inst, &link, SERVICE_READY, name, nullptr, &reply)) {
            DisplayMessage(inst, "Sending slave server ready message time out..!!");
            QRV_CloseSocket(inst, s);
            continue;
        }
        DisplayMessage(inst, "Parallel server ready to serve!!");
        for (;;) {
            WireHeader h{};
            // An idle master is normal, so the wait is practically unlimited, about 24 days of
            // silence; the stop flag is still checked between steps.
            WireStatus st = ReadFromMaster(inst, &link, &buffer, INT32_MAX, &h);
            // Tested before the status, because a stop makes the read return kFailed and would
            // otherwise be shown as a receive error. A request that arrived together with the stop
            // is not run.
            if (Stopped(inst)) {
                QRV_CloseSocket(inst, s);
                return 1;
            }
            if (st != WireStatus::kOk) {
                DisplayMessage(inst, "Parallel server receive service request failed..");
                break;
            }
            DisplayMessage(inst, "Parallel server received service request.");
            // Other messages are passed over without a new ready message, since the last one sent
            // still holds.
            if (h.message_type != SERVICE_SQL_COMMAND || h.sender_kind != kWireFromMaster)
                continue;
            // The statement itself is not shown: it may carry a password.
            DisplayMessage(inst, "Received sql command:");
            SessionIdentity identity;
            VouchedIdentity(h, &identity);
            ServeForwardedRequest(obj, &link, h, buffer.data() + kWireHeaderSize, identity);
            // The identity contains a copy of the user's password, and the next request may be
            // long in coming.
            WipeSecret(&identity, sizeof identity);
            WipeSecret(buffer.data(), kWireHeaderSize);
            DisplayMessage(inst, "Service Request Processed.");
            if (!SendToMaster(inst, &link, SERVICE_READY, name, nullptr, &reply)) {
                QRV_CloseSocket(inst, s);
                // A stop that came while the request ran is still an
                // orderly end, whatever it did to the master connection.
                return Stopped(inst) ? 1 : 0;
            }
            DisplayMessage(inst, "Parallel server ready to serve!!");
        }
        QRV_CloseSocket(inst, s);
    }
    return 1;
}

int RunResourceController(UserSlot *inst, const char *server_name)
{
    CopyText(inst->server_name, sizeof inst->server_name, server_name != nullptr ? server_name : "");
    // QRV_CreateServerSocket is given only the instance, so the port has to be put in its
    // server_port beforehand.
    if (inst->mutex_port > 0)
        inst->server_port = static_cast<int32_t>(inst->mutex_port);
    int32_t listening = QRV_CreateServerSocket(inst);
    if (listening <= 0) {
        DisplayMessage(inst, "StartQuorvaneNetworkAgent: SeverSocket Fail..");
        return 0;
    }
    __atomic_store_n(&inst->listening_socket, listening, __ATOMIC_RELEASE);
    // A socket of 0 marks the slot as free; link and buffer count only while it is set.
    struct Slot {
        int32_t socket = 0;
        WireLink link;
        std::vector<uint8_t> buffer;
    };
    std::vector<Slot> slots(kParallelServerSlots);
    while (!Stopped(inst)) {
        // Each free slot tries one accept per round and each used slot makes one receive step.
        // With all slots taken, no further connection is accepted until one closes.
        for (Slot &slot : slots) {
            if (slot.socket == 0) {
                QrvSocketAddress peer{};
                QRV_SOCKET s = QRV_SocketAccept(listening, &peer);
                if (s != QRV_INVALID_SOCKET) {
                    slot.socket = s;
                    // A fresh link keeps a half-received message of the slot's previous connection
                    // out of the new one.
                    slot.link = WireLink{};
                    InitWireLink(&slot.link, WireProtocol::kA, s, inst, true);
                    slot.buffer.resize(kWireBufferSize);
                }
                continue;
            }
            // The resource messages have an empty handler: a complete one is
            // taken in and dropped; a broken or closed connection is closed.
            int32_t length = 0;
            // A wait of 0 keeps a silent connection from holding up the other slots.
            if (ReceivePacketAStep(&slot.link.call, slot.buffer.data(), kWireBufferSize, 0, &length) !=
                WireStatus::kOk) {
                QRV_CloseSocket(inst, slot.socket);
                slot.socket = 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
    std::fputs("StartQuorvaneNetworkAgent: server stop flag 1 ..\n", stdout);
    for (Slot &slot : slots) {
        if (slot.socket != 0)
            QRV_CloseSocket(inst, slot.socket);
    }
    // Withdrawn before the close, so that other threads do not pick up the number of a socket
    // already closed.
    __atomic_store_n(&inst->listening_socket, 0, __ATOMIC_RELEASE);
    QRV_CloseSocket(inst, listening);
    return 1;
}
