#include "net/server_agent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/reporter.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/router.h"
#include "exec/statement_types.h"
#include "net/polling_agent.h"
#include "net/net_socket.h"
#include "net/parallel_auth.h"
#include "net/remote_exec.h"
#include "net/session_tokens.h"
#include "net/wire_link.h"
#include "security/database_home.h"
#include "security/database_list.h"
#include "store/record_image.h"
#include "store/table_object.h"

namespace {

// The hand-over limit: attempts after the first before a connection that the
// busy server thread cannot take is closed.
constexpr int kHandOverLimit = 10;

std::atomic<int32_t> g_idleTimeoutMs{30000};

// The callbacks SendSelectItems and SendSelectedData are the instance's, so
// they find the request they answer through the thread that serves it.
thread_local Serving *t_serving = nullptr;

struct ServerThreadSlot {
    UserSlot *inst = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    int32_t socket = 0;
    uint32_t peer = 0;
    bool busy = false;
    bool stop = false;
    // The master's share: what a server master does besides serving.
    const PollingAgentMaster *master = nullptr;
};

void FillReplyHeader(const Serving &serving, UserSlot *inst, WireHeader *h)
{
    std::memset(h, 0, sizeof *h);
    h->sender_kind = inst->server_master_mode ? kWireFromMaster : kWireFromServer;
    h->message_type = SERVICE_SQL_COMMAND_REPLY;
    WireSetText(h->sender_name, sizeof h->sender_name, inst->server_name);
    h->command_code = serving.request.command_code;
    h->client_connection = serving.client_connection;
    // A master matches a parallel server's replies to the call it forwarded.
    h->relay_handle = serving.request.relay_handle;
    h->PacketNo = serving.packet_no;
    h->sender_sequence = NextSenderSequence(inst);
    h->debug = inst->DebugMode;
    h->cursor_mode = inst->CursorMode;
}

// The six switches a request carries, as the instance holds them.
struct RequestSwitches {
    uint8_t debug;
    uint8_t mem_debug;
    uint8_t comm_trace;
    uint8_t compression;
    uint8_t encryption;
    uint8_t cursor_mode;
};

RequestSwitches InstanceSwitches(const UserSlot *inst)
{
    return {inst->DebugMode, inst->mem_debug, inst->comm_debug, inst->compression, inst->encryption,
            inst->CursorMode};
}

void SetInstanceSwitches(UserSlot *inst, const RequestSwitches &s)
{
    inst->DebugMode = s.debug;
    inst->mem_debug = s.mem_debug;
    inst->comm_debug = s.comm_trace;
    inst->compression = s.compression;
    inst->encryption = s.encryption;
    inst->CursorMode = s.cursor_mode;
}

// Command codes whose final reply in cursor mode names the server's result.
bool KeepsCursorResult(int32_t code)
{
    return code == STATEMENT_SELECT || code == STATEMENT_DESCRIBE || code == STATEMENT_LIST || code == STATEMENT_AI;
}

bool SendReply(Serving *serving, const WireHeader &h, const void *data)
{
    int32_t n = EncodeWireMessage(h, data, serving->reply.data(), static_cast<int32_t>(serving->reply.size()));
    if (n < 0 || SendWireMessage(serving->link, serving->reply.data(), n, ServerIdleTimeoutMs()) != WireStatus::kOk) {
        serving->send_failed = true;
        return false;
    }
    return true;
}

// Makes the named database the statement object's, unless it is already.
// A database the list places on another host is not served from here: the
// request gets a failure reply rather than none.
bool ConnectRequestDatabase(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr || name[0] == '\0' || QRV_StrICmp(name, obj->database_name) == 0)
        return true;
    char ip[kNameSize];
    char port[kNameSize];
    char dropped[kNameSize];
    int deleted = 0;
    if (FindDatabaseEntry(obj, name, ip, port, dropped, &deleted) == 0) {
        ReportFormatted(obj, "QUORVANE RDBMS", kMsgError, "Database %s not found", name);
        return false;
    }
    if (ip[0] != '\0')
        return false;
    return ConnectLocalDatabase(obj, name) == 1;
}

bool IsSuperuser(char privilege)
{
    return privilege == 'S' || privilege == 's';
}

} // namespace

int32_t ServerIdleTimeoutMs()
{
    return g_idleTimeoutMs.load(std::memory_order_relaxed);
}

void SetServerIdleTimeoutMs(int32_t ms)
{
    g_idleTimeoutMs.store(ms > 0 ? ms : 1, std::memory_order_relaxed);
}

bool CanonicalWireHeader(const uint8_t *message, const WireHeader &decoded)
{
    uint8_t again[kWireHeaderSize];
    EncodeWireHeader(decoded, again);
    return std::memcmp(again, message, kWireHeaderSize) == 0;
}

// The identity is emptied first and comes only from a live session token.
void ProcessClientRequest(VELQUOR_OBJECT *obj, Serving *serving, const uint8_t *data, int32_t length)
{
    UserSlot *inst = obj->slot;
    const WireHeader &request = serving->request;
    serving->packet_no = 0;
    serving->send_failed = false;
    if (request.no_work == 1)
        return;
    ResetSessionIdentity(obj);

    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    std::memcpy(text.data(), data, static_cast<size_t>(length));

    int32_t code = request.command_code;
    SessionIdentity session{};
    // LOGIN needs no session, nor do CONNECT and USE that carry none (a
    // client logs out before them): those run with no identity at all.
    bool anonymous = code == STATEMENT_LOGIN ||
                     ((code == STATEMENT_CONNECT || code == STATEMENT_USE) && request.password[0] == '\0');
    if (serving->vouched != nullptr && !anonymous)
        session = *serving->vouched;
    bool logged_in = anonymous || serving->vouched != nullptr ||
                     LookupSessionToken(serving->peer, request.password, &session);
    bool connected = false;
    if (logged_in) {
        // The database first: connecting may log a session out, and the
        // identity is the session's, not the connect's.
        const char *database = code == STATEMENT_LOGIN ? request.database : anonymous ? "" : session.database_name;
        connected = ConnectRequestDatabase(obj, database);
        if (!anonymous)
            ApplySessionIdentity(obj, session);
        // Another server vouches for who asks, not for what that user may do
        // here: the login must be one of this host's own.
        if (connected && serving->peer_login && !AdoptPeerLogin(obj, session.user_name))
            logged_in = false;
    }
    // The session's last inserted record number goes on from request to
    // request; a statement object serves many sessions.
    obj->LastInsertRecNo = static_cast<int32_t>(session.inserted_record);
    WipeSecret(&session, sizeof session);
    int32_t result = 0;
    char token[kSessionTokenSize] = {};
    // The request's switches are its own: they hold in the shared instance
    // for this request only, debugging and the trace only for a superuser.
    RequestSwitches saved = InstanceSwitches(inst);
    if (logged_in) {
        RequestSwitches wanted{saved.debug,       request.mem_debug,  saved.comm_trace,
                               request.compression, request.encryption, request.cursor_mode};
        if (IsSuperuser(obj->privilege)) {
            wanted.debug = request.debug;
            wanted.comm_trace = request.comm_trace;
        }
        SetInstanceSwitches(inst, wanted);
    }
    t_serving = serving;
    if (logged_in && !connected) {
        CopyText(obj->status_text, sizeof obj->status_text, "Database Connect error.");
        obj->error_code = -1;
    } else if (logged_in) {
        result = RouteSqlStatement(obj, text.data());
        if (code == STATEMENT_LOGIN && result > 0 && !MakeSessionToken(obj, serving->peer, token)) {
            result = 0;
            CopyText(obj->status_text, sizeof obj->status_text, "Could not start a session.");
        }
        if ((code == STATEMENT_LOGOUT || code == STATEMENT_DISCONNECT) && result > 0)
            RevokeSessionToken(request.password);
        else if ((code == STATEMENT_CONNECT || code == STATEMENT_USE) && result > 0 && !anonymous) {
            // Leaving the database logs an ordinary user out: so ends the session.
            if (obj->user_name[0] == '\0')
                RevokeSessionToken(request.password);
            else
                UpdateSessionDatabase(request.password, obj->database_name);
        }
        if (!anonymous && serving->vouched == nullptr)
            UpdateSessionInserted(request.password, obj->LastInsertRecNo);
    } else {
        CopyText(obj->status_text, sizeof obj->status_text, "You are not logged in !!!!");
        obj->error_code = -1;
    }
    t_serving = nullptr;
    if (serving->send_failed) {
        SetInstanceSwitches(inst, saved);
        ResetSessionIdentity(obj);
        return;
    }

    WireHeader h;
    ++serving->packet_no;
    FillReplyHeader(*serving, inst, &h);
    h.message_type = SERVICE_SQL_COMMAND_REPLY_DONE;
    h.last = 1;
    h.ReturnCode = result;
    h.error_code = obj->error_code;
    h.row_count = obj->ResultRowCount;
    h.inserted_record = obj->LastInsertRecNo;
    // The switches that held for this request, as a SET among them left them.
    h.mem_debug = inst->mem_debug;
    h.comm_trace = inst->comm_debug;
    h.compression = inst->compression;
    h.encryption = inst->encryption;
    if (inst->CursorMode != 0 && result > 0 && KeepsCursorResult(code)) {
        // Handles that name the result to the client without telling it
        // where anything lies in the server's memory; no request reads a
        // result back, so the statement has already given it up.
        h.cursor_handle1 = MakeRelayHandle();
        h.cursor_handle2 = MakeRelayHandle();
        if (const QUERYRESULT *kept = obj->ResultQuery != nullptr ? obj->ResultQuery : obj->CurrentQuery)
            h.row_count = kept->RowCount;
    }
    SetInstanceSwitches(inst, saved);
    h.data_length = static_cast<int32_t>(std::strlen(obj->status_text));
    if ((code == STATEMENT_CONNECT || code == STATEMENT_USE) && result > 0) {
        WireSetText(h.database, sizeof h.database, obj->database_name);
        WireSetText(h.user_name, sizeof h.user_name, obj->user_name);
    }
    if (code == STATEMENT_LOGIN && result > 0) {
        WireSetText(h.user_name, sizeof h.user_name, obj->user_name);
        WireSetText(h.password, sizeof h.password, token);
        WireSetText(h.database, sizeof h.database, obj->database_name);
        WireSetText(h.QvgGroupName, sizeof h.QvgGroupName, obj->login_group);
        WireSetText(h.QvgUserDbName, sizeof h.QvgUserDbName, obj->user_database);
        h.privilege = obj->privilege;
        h.QvgUserNo = obj->user_number;
    }
    SendReply(serving, h, obj->status_text);
    WipeSecret(token, sizeof token);
    ResetSessionIdentity(obj);
}

namespace {

// Serves the connection's requests until it closes: false. True when a
// master took the connection with a request it forwarded.
bool ServeConnection(VELQUOR_OBJECT *obj, ServerThreadSlot *slot, int32_t s, uint32_t peer,
                     std::vector<uint8_t> &buffer)
{
    WireLink link;
    InitWireLink(&link, WireProtocol::kB, s, nullptr, true);
    Serving serving;
    serving.link = &link;
    serving.reply.resize(kWireBufferSize);
    serving.peer = peer;
    serving.client_connection = s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            if (slot->stop)
                return false;
        }
        int32_t length = 0;
        if (ReceiveWireMessage(&link, buffer.data(), static_cast<int32_t>(buffer.size()), ServerIdleTimeoutMs(),
                               &serving.request, &length) != WireStatus::kOk ||
            !CanonicalWireHeader(buffer.data(), serving.request))
            return false;  // closed, silent or malformed: this connection only
        const PollingAgentMaster *master = slot->master;
        if (master != nullptr && master->take != nullptr &&
            master->take(slot->inst, &link, peer, serving.request, buffer.data(), length))
            return true;
        // Only a master answers a server side's message, and it has.
        if ((serving.request.sender_kind & kWireFromClient) == 0)
            return false;
        // Another server asking for a table for one of its sessions proves
        // the shared secret instead of holding a token here.
        SessionIdentity peer_session{};
        serving.vouched = VerifyPeerRequest(obj->slot, serving.request, buffer.data() + kWireHeaderSize,
                                            serving.request.data_length, &peer_session)
                              ? &peer_session
                              : nullptr;
        serving.peer_login = serving.vouched != nullptr;
        ProcessClientRequest(obj, &serving, buffer.data() + kWireHeaderSize, serving.request.data_length);
        serving.vouched = nullptr;
        serving.peer_login = false;
        WipeSecret(&peer_session, sizeof peer_session);
        if (serving.send_failed)
            return false;
    }
}

} // namespace

bool ServeForwardedRequest(VELQUOR_OBJECT *obj, WireLink *link, const WireHeader &request, const uint8_t *data,
                           const SessionIdentity &identity)
{
    Serving serving;
    serving.reply.resize(kWireBufferSize);
    serving.peer = 0;
    // The link's packet state (its message counter) goes on from here.
    serving.link = link;
    serving.request = request;
    // The number of the client's connection on the master that took it.
    serving.client_connection = request.client_connection;
    serving.vouched = &identity;
    ProcessClientRequest(obj, &serving, data, request.data_length);
    return !serving.send_failed;
}

namespace {

void ServerThreadBody(ServerThreadSlot *slot)
{
    // A new thread starts in the process's directory; the statements expect
    // the instance's start directory, as on the host's thread.
    if (slot->inst->start_dir[0] != '\0')
        CwdChangeDir(slot->inst->start_dir);
    VELQUOR_OBJECT *obj = NewVelquorObject(slot->inst);
    std::vector<uint8_t> buffer(kWireBufferSize);
    for (;;) {
        int32_t s = 0;
        uint32_t peer = 0;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(slot->mutex);
            slot->wake.wait(lock, [slot] { return slot->stop || slot->busy; });
            if (slot->stop && !slot->busy)
                break;
            s = slot->socket;
            peer = slot->peer;
            stopping = slot->stop;
        }
        bool handed = obj != nullptr && !stopping && ServeConnection(obj, slot, s, peer, buffer);
        {
            // Forgotten before it is closed, so the agent's stop never
            // cancels a descriptor that was closed and handed out again.
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->socket = 0;
            slot->busy = false;
            stopping = slot->stop;
        }
        if (!handed)
            QRV_CloseSocket(slot->inst, s);
        if (stopping)
            break;
    }
    if (obj != nullptr) {
        ResetSessionIdentity(obj);
        FreeVelquorObject(obj);
    }
}

// Gives the connection to the server thread when it is free: true.
bool HandOver(ServerThreadSlot *slot, int32_t s, uint32_t peer)
{
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->busy)
        return false;
    slot->socket = s;
    slot->peer = peer;
    slot->busy = true;
    slot->wake.notify_one();
    return true;
}

} // namespace

int StartQuorvaneNetworkAgentConnectQ(UserSlot *inst, const char *server_name)
{
    if (inst == nullptr)
        return 0;
    CopyText(inst->server_name, sizeof inst->server_name, server_name != nullptr ? server_name : "");
    // The master switches choose another role than serving clients: the
    // master module plays it. Without either switch the instance serves its
    // clients itself unless it knows a master's parallel-server port.
    const PollingAgentMaster *master = PollingAgentMasterShare();
    if (inst->mutex_master_mode != 0)
        return master != nullptr && master->run_resource_controller != nullptr
                   ? master->run_resource_controller(inst, server_name)
                   : 0;
    if (inst->server_master_mode == 0 && inst->parallel_port > 0)
        return master != nullptr && master->run_parallel_server != nullptr
                   ? master->run_parallel_server(inst, server_name)
                   : 0;
    int32_t listening = QRV_CreateServerSocket(inst);
    if (listening <= 0)
        return 0;
    if (master != nullptr && master->start != nullptr && !master->start(inst)) {
        QRV_CloseSocket(inst, listening);
        return 0;
    }
    __atomic_store_n(&inst->listening_socket, listening, __ATOMIC_RELEASE);

    ServerThreadSlot slot;
    slot.inst = inst;
    slot.master = master;
    std::thread server_thread(ServerThreadBody, &slot);
    while (__atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) == 0) {
        if (master != nullptr && master->poll != nullptr)
            master->poll(inst);
        QrvSocketAddress peer{};
        int32_t s = QRV_AcceptClientNoWait(inst, listening, &peer);
        if (s > 0) {
            bool given = false;
            for (int attempt = 0; attempt <= kHandOverLimit + 1 && !given; ++attempt) {
                given = HandOver(&slot, s, peer.address);
                if (!given && attempt <= kHandOverLimit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!given)
                QRV_CloseClientByServer(inst, s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.stop = true;
        // A read waiting on the served connection ends at once.
        if (slot.socket > 0)
            QRV_SocketCancel(slot.socket);
        slot.wake.notify_one();
    }
    server_thread.join();
    if (master != nullptr && master->stop != nullptr)
        master->stop(inst);
    std::fputs("StartQuorvaneNetworkAgent: server stop flag 1 ..\n", stdout);
    __atomic_store_n(&inst->listening_socket, 0, __ATOMIC_RELEASE);
    QRV_CloseSocket(inst, listening);
    return 1;
}

int StopServer(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    __atomic_store_n(&inst->stop_flag, 1, __ATOMIC_RELEASE);
    return 1;
}

int SendSelectItems(VELQUOR_OBJECT *obj)
{
    Serving *serving = t_serving;
    if (serving == nullptr)
        return 1;
    QUERYRESULT *query = obj->CurrentQuery;
    if (query == nullptr)
        return 0;
    if (serving->send_failed)
        return 1;
    std::vector<uint8_t> data;
    int32_t count = 0;
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        if (item->item_flag == 1)
            continue;
        if (count == kWireMaxColumns)
            return 0;
        WireColumn column{};
        CopyText(column.name, sizeof column.name, item->name);
        column.type = item->type;
        column.decimals = item->decimals;
        column.attributes[0] = static_cast<uint8_t>(item->notnull);
        column.attributes[1] = static_cast<uint8_t>(item->keytype);
        column.attributes[2] = static_cast<uint8_t>(item->autoinc);
        column.attributes[3] = item->unique;
        column.output_length = item->output_width;
        column.width = item->width;
        data.resize(data.size() + kWireColumnSize);
        EncodeWireColumn(column, data.data() + data.size() - kWireColumnSize);
        ++count;
    }
    WireHeader h;
    ++serving->packet_no;
    FillReplyHeader(*serving, obj->slot, &h);
    h.ReturnCode = 1;
    h.column_count = static_cast<uint16_t>(count);
    h.data_length = count * kWireColumnSize;
    return SendReply(serving, h, data.data()) ? 1 : 0;
}

int SendSelectedData(VELQUOR_OBJECT *obj)
{
    Serving *serving = t_serving;
    if (serving == nullptr || obj->slot->CursorMode)
        return 1;
    QUERYRESULT *query = obj->CurrentQuery;
    if (query == nullptr)
        return 0;
    std::vector<char> row(kWireMaxData);
    int32_t n = BuildRecordImage(query->RecList, row.data(), row.size());
    if (n <= 0)
        return 0;
    if (query->RowState == 'd' || query->RowState == 'r')
        row[0] = query->RowState;
    if (serving->send_failed)
        return 1;
    WireHeader h;
    ++serving->packet_no;
    FillReplyHeader(*serving, obj->slot, &h);
    h.ReturnCode = 1;
    h.data_length = n;
    return SendReply(serving, h, row.data()) ? 1 : 0;
}
