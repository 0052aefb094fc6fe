/*
 * Runs the master's side of the parallel-server protocol: it registers other server processes,
 * hands them clients' read-only requests and relays their replies. The polling agent drives it
 * through the function table at the end, from AgentStart through repeated AgentPoll and AgentTake
 * calls to AgentStop. A request goes through DispatchToParallelServer, which puts the session's
 * identity in the header and records a ForwardedCall; the reply comes back through PollLocked,
 * Handle and Relay to the client's socket. The master's mutex guards entries, pending
 * conversations, forwarded calls and the shared reply buffer. RunAgentRole serves the instances
 * that act as resource controller or parallel server instead.
 */
#include "net/master_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/clock.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "statements/router.h"
#include "exec/statement_types.h"
#include "net/net_socket.h"
#include "net/parallel_auth.h"
#include "net/parallel_server.h"
#include "net/session_tokens.h"

namespace {

// Connections on the parallel-server socket not registered (yet): an info
// request or a registration in progress. More wait in the listen backlog.
constexpr size_t kPendingLimit = 8;
// A pending connection that completes nothing for this long is dropped.
constexpr int32_t kPendingIdleMs = 10000;

// One conversation on the parallel-server socket (the call record).
struct Conversation {
    // The link keeps the state of a partly received message and the buffer its bytes, so both must
    // last from one poll to the next.
    WireLink link;
    std::vector<uint8_t> buffer;
    // Empty unless a challenge has been sent and not yet answered.
    char nonce[kParallelNonceSize] = {};
    int64_t since = 0;
};

// One registration slot. An empty name marks it free, and a request may go to it only when call is
// set and busy is 0; busy alone is not enough, because a slot never used has busy 0 too.
struct ParallelServerEntry {
    char name[32] = {};
    int32_t socket = 0;
    int32_t reserved = 0;
    std::unique_ptr<Conversation> call;
    uint8_t busy = 0;
};

// A client's request the master forwarded: the only calls a reply may reach.
struct ForwardedCall {
    int64_t handle;
    int32_t entry;
    std::unique_ptr<WireLink> client;
    int64_t since;
};

template <typename... Args>
void Show(UserSlot *inst, const char *format, Args... args)
{
    // A longer message is cut to 511 characters.
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    DisplayMessage(inst, text);
}

// Calls without arguments choose this overload over the template, so their text is shown as it is
// and never read as a format.
void Show(UserSlot *inst, const char *text)
{
    DisplayMessage(inst, text);
}

std::unique_ptr<Conversation> NewConversation(UserSlot *inst, int32_t s)
{
    auto c = std::make_unique<Conversation>();
    InitWireLink(&c->link, WireProtocol::kA, s, inst, true);
    c->buffer.resize(kWireBufferSize);
    // The idle time of a pending conversation starts here, before it has sent anything.
    c->since = QRV_TickCount();
    return c;
}

// The program file "<start dir>/<name>" exists.
bool ProgramFile(UserSlot *inst, const char *name, char *path, size_t size)
{
    // The path is left in the caller's buffer, which the start functions then pass on to run the
    // program.
    std::snprintf(path, size, "%s/%s", inst->start_dir, name);
    FILE *fp = CwdOpenFile(path, "rb");
    if (fp == nullptr)
        return false;
    std::fclose(fp);
    return true;
}

} // namespace

// State of one master, made by OpenMasterServer. The destructor frees the reader but closes no
// socket: CloseMasterServer does that first, and a failing OpenMasterServer must close its
// listening socket itself.
struct MasterServer {
    UserSlot *inst = nullptr;
    int32_t listening = 0;
    std::mutex mutex;
    // Reads which statement a client's request holds (under the mutex).
    VELQUOR_OBJECT *reader = nullptr;

    MasterServer() = default;
    MasterServer(const MasterServer &) = delete;
    MasterServer &operator=(const MasterServer &) = delete;
    ~MasterServer()
    {
        if (reader != nullptr)
            FreeVelquorObject(reader);
    }
    ParallelServerEntry entries[kParallelServerSlots];
    std::vector<std::unique_ptr<Conversation>> pending;
    std::vector<ForwardedCall> forwarded;
    // Encoding buffer shared by the replies of SendDialogue; it is sized once in OpenMasterServer,
    // and its use relies on the mutex being held.
    std::vector<uint8_t> reply;
};

namespace {

// Builds a message of the master's own and sends it at once. Data is text sent without its
// terminator, and NULL means an empty body. False covers both a failed encoding and a failed send.
bool SendDialogue(MasterServer *m, WireLink *link, uint8_t type, int32_t port, const char *data)
{
    WireHeader h{};
    h.sender_kind = kWireFromMaster;
    h.message_type = type;
    WireSetText(h.sender_name, sizeof h.sender_name, m->inst->server_name);
    h.port = port;
    h.last = 1;
    h.sender_sequence = NextSenderSequence(m->inst);
    h.data_length = data != nullptr ? static_cast<int32_t>(std::strlen(data)) : 0;
    int32_t n = EncodeWireMessage(h, data, m->reply.data(), static_cast<int32_t>(m->reply.size()));
    return n > 0 && SendWireMessage(link, m->reply.data(), n, kPacketATimeoutReplyMs) == WireStatus::kOk;
}

// Ends a client's call by closing its socket. The erase moves later elements down and invalidates
// references into the vector, so loops over it run from the back and Relay calls this last.
void CloseForwarded(MasterServer *m, size_t i)
{
    QRV_CloseSocket(m->inst, m->forwarded[i].client->call.socket);
    m->forwarded.erase(m->forwarded.begin() + static_cast<std::ptrdiff_t>(i));
}

// Frees slot e and closes the calls of the clients that still wait for a reply from it. The
// conversation is destroyed here, so a caller must not touch its link or buffer afterwards.
void Cancel(MasterServer *m, int32_t e)
{
    ParallelServerEntry &entry = m->entries[e];
    // The socket number is kept in the link, so it is closed before the reset destroys the
    // conversation.
    if (entry.call != nullptr)
        QRV_CloseSocket(m->inst, entry.call->link.call.socket);
    entry.call.reset();
    entry.name[0] = '\0';
    entry.busy = 1;
    entry.socket = 0;
    for (size_t i = m->forwarded.size(); i-- > 0;) {
        if (m->forwarded[i].entry == e)
            CloseForwarded(m, i);
    }
}

int32_t EntryByName(MasterServer *m, const char *name)
{
    // Free slots are skipped; the result is the slot's index, or -1 when no registered server has
    // the name.
    for (int32_t e = 0; e < kParallelServerSlots; ++e) {
        if (m->entries[e].name[0] != '\0' && QRV_StrICmp(m->entries[e].name, name) == 0)
            return e;
    }
    return -1;
}

// A registration on a pending conversation. True when the conversation
// goes on (moved into an entry or waiting for its proof), false when it is
// to be closed.
bool Register(MasterServer *m, std::unique_ptr<Conversation> &c, const WireHeader &h, const uint8_t *data)
{
    UserSlot *inst = m->inst;
    const char *name = h.sender_name;
    Show(inst, "Parallel server:'%s' registration request received.", name);
    if (inst->parallel_secret[0] == '\0') {
        Show(inst, "Parallel server:'%s' registration refused: no parallel-server secret is configured.", name);
        SendDialogue(m, &c->link, SERVICE_REGISTER_REFUSED, 0, nullptr);
        return false;
    }
    // Repeating the empty request replaces the nonce, so only the newest challenge can be
    // answered.
    if (h.data_length == 0) {
        if (!MakeParallelNonce(c->nonce)) {
            SendDialogue(m, &c->link, SERVICE_REGISTER_REFUSED, 0, nullptr);
            return false;
        }
        return SendDialogue(m, &c->link, SERVICE_REGISTER_CHALLENGE, 0, c->nonce);
    }
    // The nonce answers one proof only.
    char nonce[kParallelNonceSize];
    CopyText(nonce, sizeof nonce, c->nonce);
    c->nonce[0] = '\0';
    char proof[kParallelProofSize] = {};
    // Data of another length is not copied and leaves the proof empty. The array was zeroed, so a
    // copied proof is terminated.
    if (h.data_length == kParallelProofSize - 1)
        std::memcpy(proof, data, kParallelProofSize - 1);
    // An empty nonce means that no challenge is open, for instance when a second proof follows a
    // failed one.
    if (nonce[0] == '\0' || !ParallelProofMatches(inst->parallel_secret, "register", nonce, name, proof)) {
        Show(inst, "Parallel server:'%s' registration refused: wrong secret.", name);
        SendDialogue(m, &c->link, SERVICE_REGISTER_REFUSED, 0, nullptr);
        return false;
    }
    // Looked up only after the proof has matched, so a name without the secret cannot cancel a
    // registration. A duplicate ends both: the new request is refused and the old slot is cleared,
    // which lets the server register again.
    int32_t known = EntryByName(m, name);
    if (known >= 0) {
        Show(inst, "Parallel server:'%s' already registerd. Duplicate registration not allowed..", name);
        Show(inst, "Parallel server:'%s' Previous registration cancelled..", name);
        if (!SendDialogue(m, &c->link, SERVICE_REGISTER_REFUSED, 0, nullptr))
            Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", name);
        Cancel(m, known);
        return false;
    }
    int32_t e = -1;
    // The lowest free slot is taken, and the loop stops as soon as e is set.
    for (int32_t i = 0; i < kParallelServerSlots && e < 0; ++i) {
        if (m->entries[i].name[0] == '\0')
            e = i;
    }
    if (e < 0) {
        Show(inst, "No free slot found. Could not register");
        if (!SendDialogue(m, &c->link, SERVICE_REGISTER_REFUSED, 0, nullptr))
            Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", name);
        return false;
    }
    ParallelServerEntry &entry = m->entries[e];
    CopyText(entry.name, sizeof entry.name, name);
    entry.socket = c->link.call.socket;
    // Nothing is sent to it before it says it is ready: a request crossing
    // its ready message would meet a sender waiting for acknowledgements.
    entry.busy = 1;
    // From here c is null and the link must be reached through the entry.
    entry.call = std::move(c);
    Show(inst, "Registering slave server:'%s'", name);
    char grant[kParallelProofSize];
    // The grant is a proof over the same nonce with another label, so the master shows in turn
    // that it knows the secret.
    ParallelProof(inst->parallel_secret, "granted", nonce, name, grant);
    if (!SendDialogue(m, &entry.call->link, SERVICE_REGISTER_GRANTED, 0, grant)) {
        Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", name);
        Cancel(m, e);
        return true;  // the conversation went with the entry
    }
    Show(inst, "Parallel server registration done.");
    return true;
}

// Relays a parallel server's reply to the client it was forwarded for.
void Relay(MasterServer *m, int32_t e, uint8_t *message, int32_t length, WireHeader *h)
{
    UserSlot *inst = m->inst;
    size_t i = 0;
    // Handle and slot must both match: a server cannot answer a call that was forwarded to another
    // one, even with that call's handle.
    while (i < m->forwarded.size() && !(m->forwarded[i].handle == h->relay_handle && m->forwarded[i].entry == e))
        ++i;
    if (i == m->forwarded.size() || h->relay_handle == 0) {
        Show(inst, "Parallel server:'%s' relay refused: no such call was forwarded to it.", m->entries[e].name);
        return;
    }
    bool done = h->message_type == SERVICE_SQL_COMMAND_REPLY_DONE;
    Show(inst, done ? "SERVICE_SQL_COMMAND_REPLY_DONE.." : "SERVICE_SQL_COMMAND_REPLY..");
    h->sender_kind = kWireFromMaster;
    WireSetText(h->sender_name, sizeof h->sender_name, inst->server_name);
    // The handle has meaning only between the master and the parallel server, so the client gets
    // 0.
    h->relay_handle = 0;
    // The master sends it: its own count of messages sent numbers it.
    h->sender_sequence = NextSenderSequence(inst);
    // Only the header is rewritten in place; the body behind it goes to the client as received.
    EncodeWireHeader(*h, message);
    ForwardedCall &call = m->forwarded[i];
    call.since = QRV_TickCount();
    bool sent = SendWireMessage(call.client.get(), message, length, kPacketATimeoutReplyMs) == WireStatus::kOk;
    // The call ends with the final reply or as soon as the client cannot be reached. The server's
    // slot stays busy in both cases until its SERVICE_READY arrives.
    if (done || !sent)
        CloseForwarded(m, i);
}

// One whole message from a conversation: e is its entry, -1 for one the
// master does not keep. False when the conversation is to be closed.
bool Handle(MasterServer *m, int32_t e, std::unique_ptr<Conversation> *pending, WireLink *link, uint8_t *message,
            int32_t length)
{
    UserSlot *inst = m->inst;
    WireHeader h;
    if (DecodeWireHeader(message, length, &h) != WireStatus::kOk)
        return false;
    // A message without the server mark is ignored, but the conversation goes on.
    if ((h.sender_kind & kWireFromServer) == 0)
        return true;
    const uint8_t *data = message + kWireHeaderSize;
    const char *name = h.sender_name;
    switch (h.message_type) {
    case SERVICE_BUSY:
        Show(inst, "Parallel server:'%s' busy received.", name);
        if (e >= 0)
            m->entries[e].busy = 1;
        return true;
    // The only place where a slot's busy mark is cleared. A server is therefore given no request
    // after its registration, or after an earlier request, until it has said that it is ready.
    case SERVICE_READY:
        if (e >= 0) {
            m->entries[e].busy = 0;
            Show(inst, "Parallel server:'%s' ready received.", m->entries[e].name);
        }
        return true;
    case SERVICE_SQL_COMMAND_REPLY:
    case SERVICE_SQL_COMMAND_REPLY_DONE:
        // Closing is right here because a conversation without a slot can have no forwarded call
        // to answer.
        if (e < 0) {
            Show(inst, "Parallel server:'%s' relay refused: it is not registered.", name);
            return false;
        }
        Relay(m, e, message, length, &h);
        return true;
    case SERVICE_INFO_REQUEST:
        if (!SendDialogue(m, link, SERVICE_INFO_REPLY, static_cast<int32_t>(inst->parallel_port), nullptr)) {
            Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", name);
            return false;
        }
        Show(inst, "Parallel server:'%s' info reply sent.", name);
        return true;
    case SERVICE_RESOURCE_INFO_REQUEST: {
        Show(inst, "Parallel server:'%s' resource control info request received.", name);
        // The resource controller's own port if one is set; otherwise the parallel-server port is
        // given in its place.
        int64_t port = inst->mutex_port != 0 ? inst->mutex_port : inst->parallel_port;
        if (!SendDialogue(m, link, SERVICE_RESOURCE_INFO_REPLY, static_cast<int32_t>(port), nullptr)) {
            Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", name);
            return false;
        }
        Show(inst, "Parallel server:'%s' resource control info reply sent.", name);
        return true;
    }
    case SERVICE_REGISTER:
        if (pending == nullptr) {
            // Only a fresh conversation on the parallel-server socket registers.
            SendDialogue(m, link, SERVICE_REGISTER_REFUSED, 0, nullptr);
            // A registered server that asks again is refused but keeps its slot; a conversation
            // without a slot is to be closed.
            return e >= 0;
        }
        return Register(m, *pending, h, data);
    default:
        // Resource messages have an empty handler; other types are ignored.
        return true;
    }
}

// Takes in what a conversation has sent, without waiting. A complete
// message goes to done with its length. False when the connection failed or
// broke the protocol.
bool TakeIn(Conversation *c, int32_t *length)
{
    *length = 0;
    for (;;) {
        // The loop measures progress by the two counters: a step that completes no message and
        // changes neither bytes_in nor held has nothing left to read. A complete message ends it
        // at once, so a caller gets one message at a time and later ones wait for the next poll.
        int64_t before = c->link.call.bytes_in;
        int32_t held = c->link.call.held;
        WireStatus st = ReceivePacketAStep(&c->link.call, c->buffer.data(), kWireBufferSize, 0, length);
        if (st != WireStatus::kOk)
            return false;
        if (*length > 0 || (c->link.call.bytes_in == before && c->link.call.held == held))
            return true;
    }
}

// One pass under the mutex: new connections, pending conversations, registered servers, then
// expired calls. A server registered in the pending step is already read as a registered one later
// in the same pass.
void PollLocked(MasterServer *m)
{
    UserSlot *inst = m->inst;
    // Bounds the connections accepted in one pass, so that a run of them cannot hold up the
    // servers already registered.
    for (int32_t n = 0; n < kParallelServerSlots; ++n) {
        QrvSocketAddress peer{};
        QRV_SOCKET s = QRV_SocketAccept(m->listening, &peer);
        if (s == QRV_INVALID_SOCKET)
            break;
        if (m->pending.size() >= kPendingLimit) {
            QRV_CloseClientByServer(inst, s);
            continue;
        }
        m->pending.push_back(NewConversation(inst, s));
    }
    // Runs from the back because erasing element i leaves the lower indexes as they were.
    for (size_t i = m->pending.size(); i-- > 0;) {
        std::unique_ptr<Conversation> &c = m->pending[i];
        int32_t length = 0;
        bool keep = TakeIn(c.get(), &length);
        if (keep && length > 0) {
            // Only a complete message renews the time; single bytes arriving slowly do not keep a
            // conversation alive.
            c->since = QRV_TickCount();
            keep = Handle(m, -1, &c, &c->link, c->buffer.data(), length);
            if (c == nullptr) {  // registered: the entry holds it now
                m->pending.erase(m->pending.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        }
        // Checked even when nothing came in, which is how a silent connection is dropped. A
        // registered server has no such limit.
        if (keep && WireTimeLeft(c->since, kPendingIdleMs) == 0)
            keep = false;
        if (!keep) {
            QRV_CloseClientByServer(inst, c->link.call.socket);
            m->pending.erase(m->pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (int32_t e = 0; e < kParallelServerSlots; ++e) {
        ParallelServerEntry &entry = m->entries[e];
        if (entry.call == nullptr)
            continue;
        int32_t length = 0;
        bool keep = TakeIn(entry.call.get(), &length);
        if (keep && length > 0)
            keep = Handle(m, e, nullptr, &entry.call->link, entry.call->buffer.data(), length);
        if (!keep) {
            Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", entry.name);
            Cancel(m, e);
        }
    }
    // The client's connection is closed but the server keeps its slot. A reply that comes later
    // finds no record, so Relay refuses it without closing the server's conversation.
    for (size_t i = m->forwarded.size(); i-- > 0;) {
        if (WireTimeLeft(m->forwarded[i].since, kForwardedIdleMs) == 0)
            CloseForwarded(m, i);
    }
}

// These statements stay with the master because they alter the session itself, and a parallel
// server gets only a copy of its identity.
bool ChangesSession(int32_t code)
{
    return code == STATEMENT_LOGIN || code == STATEMENT_LOGOUT || code == STATEMENT_CONNECT || code == STATEMENT_USE ||
           code == STATEMENT_DISCONNECT;
}

// Whether the statement of a client's request only reads, so that another
// process may serve it. A change, a COMMIT or a ROLLBACK stays with the
// master, where the session's transaction is: a parallel server journals in
// a session of its own, so a change made there would be committed or rolled
// back by nobody the client asks. What a request reads is the same in every
// process (pending changes are seen at once by all).
bool OnlyReads(MasterServer *m, const uint8_t *message, int32_t length, const WireHeader &h)
{
    // The claimed data length must fit the bytes received: with 10 bytes behind the header, a
    // data_length of 12 is rejected before the text is read. Without a reader no statement can be
    // judged, so the request stays with the master.
    if (m->reader == nullptr || h.data_length <= 0 || h.data_length > length - kWireHeaderSize)
        return false;
    // The copy gives the statement the terminator that the message data need not have.
    std::string text(reinterpret_cast<const char *>(message) + kWireHeaderSize, static_cast<size_t>(h.data_length));
    switch (DispatchedStatementType(m->reader, text.c_str())) {
    case STATEMENT_SELECT:
    case STATEMENT_DESCRIBE:
    case STATEMENT_SHOW:
    case STATEMENT_LIST:
    case STATEMENT_HELP:
        return true;
    default:
        // An unlisted type counts as a change, so a new statement type stays with the master until
        // it is added above.
        return false;
    }
}

} // namespace

int SlaveProgramsPresent(UserSlot *inst)
{
    char path[600];
    for (int n = 1; n <= kParallelServerSlots; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Slave%d.exe", n);
        if (ProgramFile(inst, name, path, sizeof path))
            return 1;
    }
    return 0;
}

int StartSlavePrograms(UserSlot *inst)
{
    int started = 0;
    char path[600];
    // A missing number is skipped and does not end the search: Slave3.exe starts even when there
    // is no Slave2.exe.
    for (int n = 1; n <= kParallelServerSlots; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Slave%d.exe", n);
        if (!ProgramFile(inst, name, path, sizeof path))
            continue;
        // A result above 31 counts as started, the same limit as in StartMutexProgram. The pause
        // follows each started program only.
        if (QRV_RunProgram(path, nullptr) > 31) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    return started;
}

int StartMutexProgram(UserSlot *inst)
{
    char path[600];
    if (!ProgramFile(inst, "mutex.exe", path, sizeof path))
        return 0;
    return QRV_RunProgram(path, nullptr) >= 32 ? 1 : 0;
}

// NULL has two meanings that failed tells apart: false when this instance needs no master, true
// when it needs one that could not be started.
MasterServer *OpenMasterServer(UserSlot *inst, bool *failed)
{
    *failed = false;
    if (inst == nullptr || !inst->server_master_mode || inst->mutex_master_mode)
        return nullptr;
    bool programs = SlaveProgramsPresent(inst) != 0;
    // With neither programs to start nor a secret to register by, no parallel server could ever
    // join.
    if (!programs && inst->parallel_secret[0] == '\0')
        return nullptr;
    auto m = std::make_unique<MasterServer>();
    m->inst = inst;
    m->reply.resize(kWireBufferSize);
    m->reader = NewVelquorObject(inst);
    // The socket must listen before any program is started, since the started servers connect to
    // it.
    m->listening = QRV_CreateParallelServerSocket(inst);
    if (m->listening <= 0) {
        *failed = true;
        return nullptr;
    }
    QrvSocketAddress bound{};
    // Port 0 lets the system choose, so the port really bound is read back and stored; info
    // replies then carry it. The atomic store lets other threads read the field meanwhile.
    if (inst->parallel_port == 0 && QRV_SocketLocalAddress(m->listening, &bound) == 0)
        __atomic_store_n(&inst->parallel_port, static_cast<int64_t>(QRV_ntohs(bound.port)), __ATOMIC_RELEASE);
    if (programs) {
        if (StartMutexProgram(inst) == 0) {
            // The master object destroys itself on return, but its destructor leaves the socket
            // open.
            QRV_CloseSocket(inst, m->listening);
            *failed = true;
            return nullptr;
        }
        // Gives the mutex program a second to come up before the parallel servers start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        StartSlavePrograms(inst);
    }
    return m.release();
}

void CloseMasterServer(MasterServer *master)
{
    if (master == nullptr)
        return;
    {
        // The lock ends with the inner block, because a mutex must not be held when it is
        // destroyed by the delete below. No other thread may still use the master by then.
        std::lock_guard<std::mutex> lock(master->mutex);
        for (int32_t e = 0; e < kParallelServerSlots; ++e)
            Cancel(master, e);
        while (!master->forwarded.empty())
            CloseForwarded(master, master->forwarded.size() - 1);
        for (auto &c : master->pending)
            QRV_CloseSocket(master->inst, c->link.call.socket);
        master->pending.clear();
        QRV_CloseSocket(master->inst, master->listening);
    }
    delete master;
}

void PollParallelServers(MasterServer *master)
{
    if (master == nullptr)
        return;
    std::lock_guard<std::mutex> lock(master->mutex);
    PollLocked(master);
}

// Answers a server's message that came in on a link the master does not keep. Info requests are
// served, while a registration or a relayed reply is refused for lack of a pending conversation or
// a slot. The result is 1 whatever Handle decided: closing the link is the caller's part.
int HandleParallelServerMessage(MasterServer *master, WireLink *link, const uint8_t *message, int32_t length)
{
    // The length is checked first so that reading byte 1 stays inside the message.
    if (master == nullptr || length < kWireHeaderSize || (message[1] & kWireFromServer) == 0)
        return 0;
    std::lock_guard<std::mutex> lock(master->mutex);
    // Handle takes a writable buffer, as Relay rewrites headers in place, while the caller's
    // message is const.
    std::vector<uint8_t> copy(message, message + length);
    Handle(master, -1, nullptr, link, copy.data(), length);
    return 1;
}

void CancelParallelServer(MasterServer *master, int32_t entry)
{
    if (master == nullptr || entry < 0 || entry >= kParallelServerSlots)
        return;
    std::lock_guard<std::mutex> lock(master->mutex);
    Cancel(master, entry);
}

// True means that the request was sent and the client's socket now belongs to the forwarded call.
// False leaves message and socket untouched, so that the master can serve the request itself.
bool DispatchToParallelServer(MasterServer *master, WireProtocol protocol, int32_t s, uint32_t peer,
                              const uint8_t *message, int32_t length)
{
    if (master == nullptr)
        return false;
    WireHeader h;
    if (DecodeWireHeader(message, length, &h) != WireStatus::kOk || (h.sender_kind & kWireFromClient) == 0 ||
        h.no_work == 1 || ChangesSession(h.command_code))
        return false;
    UserSlot *inst = master->inst;
    std::lock_guard<std::mutex> lock(master->mutex);
    // A quick look for a ready server spares the parsing of the statement and the session lookup
    // when all are busy.
    bool any = false;
    for (const ParallelServerEntry &entry : master->entries)
        any = any || (entry.busy == 0 && entry.call != nullptr);
    if (!any || !OnlyReads(master, message, length, h))
        return false;
    // A request without a live session is the master's to refuse.
    SessionIdentity session{};
    // In a client's request the password field carries the session token, looked up together with
    // the peer address.
    if (!LookupSessionToken(peer, h.password, &session))
        return false;
    Show(inst, "Dispatching to parallel server!!");
    h.sender_kind = kWireFromMaster;
    h.message_type = SERVICE_SQL_COMMAND;
    h.client_connection = s;
    WireSetText(h.user_name, sizeof h.user_name, session.user_name);
    // The stored password form, as the session holds it: the admission
    // check there verifies it against the user's file. The link proved the
    // shared secret both ways; the client's token stays here.
    WireSetText(h.password, sizeof h.password, session.password);
    WireSetText(h.QvgGroupName, sizeof h.QvgGroupName, session.login_group);
    WireSetText(h.QvgUserDbName, sizeof h.QvgUserDbName, session.user_database);
    WireSetText(h.database, sizeof h.database, session.database_name);
    h.privilege = session.privilege;
    h.QvgUserNo = session.user_number;
    // The identity has been copied into h, so the lookup's copy with the stored password is not
    // kept longer.
    WipeSecret(&session, sizeof session);
    // The changes are made in a copy, since the original is needed if no server takes the request.
    std::vector<uint8_t> forward(message, message + length);
    for (int32_t e = 0; e < kParallelServerSlots; ++e) {
        ParallelServerEntry &entry = master->entries[e];
        if (entry.busy != 0 || entry.call == nullptr)
            continue;
        // Each attempt gets a handle of its own. Zero would mean no call to Relay, so without a
        // handle the request is not sent at all.
        h.relay_handle = MakeRelayHandle();
        if (h.relay_handle == 0)
            break;
        EncodeWireHeader(h, forward.data());
        Show(inst, "Sending client request to parallel server:'%s'", entry.name);
        if (SendWireMessage(&entry.call->link, forward.data(), length, kPacketATimeoutReplyMs) != WireStatus::kOk) {
            Show(inst, "Parallel server:'%s' not responding. Registration Cancelled.", entry.name);
            // A server that cannot be reached loses its slot and the next ready one is tried with
            // the same request.
            Cancel(master, e);
            continue;
        }
        entry.busy = 1;
        ForwardedCall call{h.relay_handle, e, std::make_unique<WireLink>(), QRV_TickCount()};
        InitWireLink(call.client.get(), protocol, s, inst, true);
        // Recorded under the same lock as the send, so the reply cannot be handled before its call
        // is in the list.
        master->forwarded.push_back(std::move(call));
        WipeSecret(forward.data(), kWireHeaderSize);
        return true;
    }
    // The header in the buffer holds the stored password once it has been encoded, so it is wiped
    // here as on the successful path.
    WipeSecret(forward.data(), kWireHeaderSize);
    Show(inst, "No Parallel server found!!");
    return false;
}

// The value of played separates an instance that has no role here, where it stays false, from a
// role that was tried and failed, where it is true and the result is 0. The controller role comes
// first; a server master or an instance without a parallel port plays none.
int RunAgentRole(UserSlot *inst, const char *server_name, bool *played)
{
    *played = false;
    if (inst->mutex_master_mode) {
        *played = true;
        return RunResourceController(inst, server_name);
    }
    if (inst->server_master_mode || inst->parallel_port <= 0)
        return 0;
    *played = true;
    VELQUOR_OBJECT *obj = NewVelquorObject(inst);
    if (obj == nullptr)
        return 0;
    int result = RunParallelServer(obj, server_name);
    // The host learns from the instance why a parallel server did not start.
    if (result == 0)
        CopyText(inst->status_text, sizeof inst->status_text, obj->status_text);
    FreeVelquorObject(obj);
    return result;
}

namespace {

// The master of each instance the polling agent runs.
std::mutex g_agent_masters_mutex;
// An instance that needs no master is stored with NULL, which the functions taking a master accept
// and treat as nothing to do.
std::unordered_map<UserSlot *, MasterServer *> g_agent_masters;

// The lock covers the lookup only; the pointer returned is valid until AgentStop closes that
// master.
MasterServer *AgentMaster(UserSlot *inst)
{
    std::lock_guard<std::mutex> lock(g_agent_masters_mutex);
    auto it = g_agent_masters.find(inst);
    return it != g_agent_masters.end() ? it->second : nullptr;
}

int AgentRole(UserSlot *inst, const char *server_name)
{
    bool played = false;
    return RunAgentRole(inst, server_name, &played);
}

bool AgentStart(UserSlot *inst)
{
    bool failed = false;
    MasterServer *master = OpenMasterServer(inst, &failed);
    // Only a real failure stops the start; a NULL master without failure is stored like any other.
    if (failed)
        return false;
    std::lock_guard<std::mutex> lock(g_agent_masters_mutex);
    g_agent_masters[inst] = master;
    return true;
}

void AgentPoll(UserSlot *inst)
{
    PollParallelServers(AgentMaster(inst));
}

bool AgentTake(UserSlot *inst, WireLink *link, uint32_t peer, const WireHeader &header, const uint8_t *message,
               int32_t length)
{
    MasterServer *master = AgentMaster(inst);
    // A server-side message is answered here; the agent then closes the
    // call, as it does every message that is not a client's.
    if ((header.sender_kind & kWireFromClient) == 0) {
        HandleParallelServerMessage(master, link, message, length);
        return false;
    }
    // True tells the agent that the client's socket has been taken over and must not be closed or
    // answered by it.
    return DispatchToParallelServer(master, link->protocol, link->call.socket, peer, message, length);
}

void AgentStop(UserSlot *inst)
{
    MasterServer *master = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_agent_masters_mutex);
        auto it = g_agent_masters.find(inst);
        if (it == g_agent_masters.end())
            return;
        master = it->second;
        // The entry leaves the map before the master is closed, so a later lookup cannot return a
        // deleted one. Closing happens outside the map's lock and does not hold up other
        // instances.
        g_agent_masters.erase(it);
    }
    CloseMasterServer(master);
}

} // namespace

// The agent reaches the functions above through this table; AgentRole fills both role slots
// because RunAgentRole picks the role from the instance's own settings.
const PollingAgentMaster kMasterAgentShare{AgentRole, AgentRole, AgentStart, AgentPoll, AgentTake, AgentStop};
