#include "net/server_agent.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/reporter.h"
#include "core/platform/clock.h"
#include "core/platform/paths.h"
#include "core/platform/request_thread.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "statements/router.h"
#include "exec/statement_types.h"
#include "exec/transactions.h"
#include "net/polling_agent.h"
#include "net/net_socket.h"
#include "net/parallel_auth.h"
#include "net/remote_exec.h"
#include "net/session_tokens.h"
#include "net/statement_watch.h"
#include "net/wire_link.h"
#include "security/database_home.h"
#include "security/database_list.h"
#include "security/login_throttle.h"
#include "store/field_list.h"
#include "store/record_image.h"
#include "store/table_object.h"

namespace {

// Connections taken in one pass of the connect-queue agent at most, so that
// the master's share is still polled while many arrive.
constexpr int kAcceptsPerPass = 64;

std::atomic<int32_t> g_idleTimeoutMs{30000};
std::atomic<int32_t> g_messageDeadlineMs{30000};

// The callbacks SendSelectItems and SendSelectedData are the instance's, so
// they find the request they answer through the thread that serves it.
thread_local Serving *t_serving = nullptr;

// The instance's own switches are read under this lock, shared, and only
// while a request copies them: no request holds it while its statement runs,
// and none writes them (its switches are its statement object's). One lock
// per instance, kept for the process's life (an instance made later at the
// same address takes the same lock).
std::mutex g_switch_locks_mutex;
std::unordered_map<const UserSlot *, std::unique_ptr<std::shared_mutex>> g_switch_locks;

std::shared_mutex &SwitchLock(const UserSlot *inst)
{
    std::lock_guard<std::mutex> lock(g_switch_locks_mutex);
    std::unique_ptr<std::shared_mutex> &kept = g_switch_locks[inst];
    if (kept == nullptr)
        kept = std::make_unique<std::shared_mutex>();
    return *kept;
}

void FillReplyHeader(const Serving &serving, VELQUOR_OBJECT *obj, WireHeader *h)
{
    UserSlot *inst = obj->slot;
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
    h->debug = StatementDebugMode(obj) ? 1 : 0;
    h->cursor_mode = StatementCursorMode(obj) ? 1 : 0;
}

StatementSwitches InstanceSwitches(const UserSlot *inst)
{
    std::shared_lock<std::shared_mutex> lock(SwitchLock(inst));
    return {0, inst->DebugMode, inst->mem_debug, inst->comm_debug, inst->compression, inst->encryption,
            inst->CursorMode};
}

// The request's switches over the instance's, debugging and the trace only
// for a superuser.
StatementSwitches WantedSwitches(const WireHeader &request, const StatementSwitches &instance, bool superuser)
{
    StatementSwitches wanted{1,                   instance.debug,     request.mem_debug, instance.comm_trace,
                             request.compression, request.encryption, request.cursor_mode};
    if (superuser) {
        wanted.debug = request.debug;
        wanted.comm_trace = request.comm_trace;
    }
    return wanted;
}

// The request's switches hold for its statement object while it runs, and
// for it only: the instance's stay as they are, so that no request waits for
// another one's statement however its switches differ or its statement
// (SET, RUN) sets them.
class RequestSwitchScope {
public:
    // A request that runs nothing (apply false) answers with the instance's.
    RequestSwitchScope(VELQUOR_OBJECT *obj, const WireHeader &request, bool apply, bool superuser) : obj_(obj)
    {
        StatementSwitches instance = InstanceSwitches(obj->slot);
        obj->switches = apply ? WantedSwitches(request, instance, superuser) : instance;
    }
    ~RequestSwitchScope() { End(); }
    RequestSwitchScope(const RequestSwitchScope &) = delete;
    RequestSwitchScope &operator=(const RequestSwitchScope &) = delete;

    // The switches that held for the request, as a SET among them left them.
    StatementSwitches Held() const { return obj_->switches; }
    // The statement object's statements follow the instance's switches again.
    void End() { obj_->switches.own = 0; }

private:
    VELQUOR_OBJECT *obj_;
};

// Command codes whose final reply in cursor mode names the server's result.
bool KeepsCursorResult(int32_t code)
{
    return code == STATEMENT_SELECT || code == STATEMENT_DESCRIBE || code == STATEMENT_LIST || code == STATEMENT_AI;
}

bool SendReply(Serving *serving, const WireHeader &h, const void *data)
{
    // The buffer is as large as the largest reply sent yet, not the largest
    // there could be.
    size_t size = static_cast<size_t>(kWireHeaderSize) + static_cast<size_t>(h.data_length > 0 ? h.data_length : 0);
    if (serving->reply.size() < size && size <= static_cast<size_t>(kWireBufferSize))
        serving->reply.resize(size);
    int32_t n = EncodeWireMessage(h, data, serving->reply.data(), static_cast<int32_t>(serving->reply.size()));
    if (n >= 0 && serving->kept_replies != nullptr) {
        serving->kept_replies->emplace_back(serving->reply.begin(), serving->reply.begin() + n);
        return true;
    }
    // A client that takes its reply a byte at a time is cut off all the same.
    WireDeadline deadline(ServerMessageDeadlineMs());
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

// How often the agents look for sessions left idle with changes pending.
constexpr int64_t kIdlePassMs = 200;

// A request served under a session token: while it runs, the idle pass
// leaves the session's pending changes alone.
class SessionRequestScope {
public:
    // token NULL: a request without a session of this server.
    explicit SessionRequestScope(const char *token) : token_(token)
    {
        if (token_ != nullptr)
            rolled_back_after_ = BeginSessionRequest(token_);
    }
    ~SessionRequestScope()
    {
        if (token_ != nullptr)
            EndSessionRequest(token_);
    }
    SessionRequestScope(const SessionRequestScope &) = delete;
    SessionRequestScope &operator=(const SessionRequestScope &) = delete;

    // The seconds after which the session's pending changes were rolled
    // back since its last request; 0 when they were not.
    int32_t RolledBackAfter() const { return rolled_back_after_; }

private:
    const char *token_;
    int32_t rolled_back_after_ = 0;
};

} // namespace

int32_t ServerIdleTimeoutMs()
{
    return g_idleTimeoutMs.load(std::memory_order_relaxed);
}

void SetServerIdleTimeoutMs(int32_t ms)
{
    g_idleTimeoutMs.store(ms > 0 ? ms : 1, std::memory_order_relaxed);
}

int32_t ServerMessageDeadlineMs()
{
    return g_messageDeadlineMs.load(std::memory_order_relaxed);
}

void SetServerMessageDeadlineMs(int32_t ms)
{
    g_messageDeadlineMs.store(ms > 0 ? ms : 1, std::memory_order_relaxed);
}

uint64_t NewConnectionSerial()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

bool CanonicalWireHeader(const uint8_t *message, const WireHeader &decoded)
{
    uint8_t again[kWireHeaderSize];
    EncodeWireHeader(decoded, again);
    return std::memcmp(again, message, kWireHeaderSize) == 0;
}

IdleSessionRollback::~IdleSessionRollback()
{
    QRV_JoinRequestThread(&thread_);
}

void IdleSessionRollback::Pass(UserSlot *inst)
{
    int64_t now = QRV_TickCount();
    if (inst == nullptr || inst->idle_transaction_limit <= 0 || now < next_tick_ ||
        running_.load(std::memory_order_acquire))
        return;
    next_tick_ = now + kIdlePassMs;
    QRV_JoinRequestThread(&thread_);
    limit_ = inst->idle_transaction_limit;
    taken_ = TakeIdleSessions(limit_);
    if (taken_.empty())
        return;
    inst_ = inst;
    running_.store(true, std::memory_order_release);
    // Without a thread the agent rolls back itself.
    if (QRV_StartRequestThread(Run, this, &thread_) != 1)
        Run(this);
}

void IdleSessionRollback::Run(void *self)
{
    auto *pass = static_cast<IdleSessionRollback *>(self);
    // A new thread starts in the process's directory; the statements
    // expect the instance's start directory.
    if (pass->inst_->start_dir[0] != '\0')
        CwdChangeDir(pass->inst_->start_dir);
    for (uint64_t number : pass->taken_)
        SettleIdleSession(number, RollBackTaggedSessions(number) > 0 ? pass->limit_ : 0);
    pass->running_.store(false, std::memory_order_release);
}

// The transactions of sessions whose tokens have gone end as a client's
// instance ends its own: committed, and their journal directories given up.
static void EndGoneTokenSessions()
{
    for (uint64_t number : TakeEndedSessions())
        EndTaggedSessions(number);
}

static void ProcessRequest(VELQUOR_OBJECT *obj, Serving *serving, const uint8_t *data, int32_t length);

// Runs the request's statement while its client's connection is watched:
// a client that goes away takes its statement with it, and no statement
// runs past the server's time limit. The watch ends with the statement, so
// no cancel of it reaches the connection's next request.
static int32_t RunWatchedStatement(VELQUOR_OBJECT *obj, Serving *serving, const char *text)
{
    // A request a master forwarded comes on the master's link, which
    // outlives any one client.
    int32_t socket = serving->connection_serial != 0 ? serving->link->call.socket : -1;
    int32_t limit = obj->slot->statement_time_limit;
    StatementWatch watch(obj, socket, limit);
    int32_t result = RouteSqlStatement(obj, text);
    if (watch.TimedOut() && result <= 0) {
        ReportFormatted(obj, kTitleSql, kMsgError,
                        "Statement stopped: it ran past the server's time limit (%d s).", limit);
    }
    return result;
}

void ProcessClientRequest(VELQUOR_OBJECT *obj, Serving *serving, const uint8_t *data, int32_t length)
{
    ProcessRequest(obj, serving, data, length);
    EndGoneTokenSessions();
}

// The identity is emptied first and comes only from a live session token.
static void ProcessRequest(VELQUOR_OBJECT *obj, Serving *serving, const uint8_t *data, int32_t length)
{
    UserSlot *inst = obj->slot;
    const WireHeader &request = serving->request;
    serving->packet_no = 0;
    serving->send_failed = false;
    if (request.no_work == 1)
        return;
    ResetSessionIdentity(obj);
    // A refusal runs no statement: it must not answer the row count and
    // error code an earlier request on this connection left.
    obj->ResultRowCount = 0;
    obj->error_code = 0;

    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    std::vector<char> text(size + 1, '\0');
    if (size > 0)
        std::memcpy(text.data(), data, size);

    // What the request may do, and what it did to the session books, follow
    // the statement the server runs, never the command code beside it.
    int32_t kind = DispatchedStatementType(obj, text.data());
    bool changes_session = kind == STATEMENT_LOGIN || kind == STATEMENT_LOGOUT || kind == STATEMENT_CONNECT ||
                           kind == STATEMENT_USE || kind == STATEMENT_DISCONNECT;
    SessionIdentity session{};
    // LOGIN needs no session, nor do CONNECT and USE that carry none (a
    // client logs out before them): those run with no identity at all.
    bool anonymous = kind == STATEMENT_LOGIN ||
                     ((kind == STATEMENT_CONNECT || kind == STATEMENT_USE) && request.password[0] == '\0');
    bool logged_in = false;
    if (serving->vouched != nullptr) {
        // A session another server vouches for is that server's to begin,
        // move and end.
        logged_in = !changes_session;
        session = *serving->vouched;
    } else {
        logged_in = anonymous || LookupSessionToken(serving->peer, request.password, &session);
    }
    SessionRequestScope session_request(logged_in && !anonymous && serving->vouched == nullptr ? request.password
                                                                                               : nullptr);
    // A client whose changes the server took back must hear so before
    // anything else runs: a COMMIT or further changes would go on as if its
    // transaction were whole. Its session goes on; an end of it needs no
    // telling.
    bool told_rolled_back = session_request.RolledBackAfter() > 0 && kind != STATEMENT_LOGOUT &&
                            kind != STATEMENT_DISCONNECT;
    bool connected = false;
    if (logged_in) {
        // The database first: connecting may log a session out, and the
        // identity is the session's, not the connect's. A request without a
        // session starts in the database it names, else where a new
        // statement object does: never where an earlier request on this
        // statement object left it.
        const char *database = !anonymous ? session.database_name
                               : request.database[0] != '\0' ? request.database
                                                             : inst->last_database;
        connected = ConnectRequestDatabase(obj, database);
        // A CONNECT or USE from a database that is gone starts from there.
        if (!connected && anonymous && kind != STATEMENT_LOGIN)
            connected = ConnectRequestDatabase(obj, inst->last_database);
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
    RequestSwitchScope switches(obj, request, logged_in && connected, IsSuperuser(obj->privilege));
    t_serving = serving;
    if (logged_in && !connected) {
        CopyText(obj->status_text, sizeof obj->status_text, "Database Connect error.");
        obj->error_code = -1;
    } else if (told_rolled_back) {
        std::snprintf(obj->status_text, sizeof obj->status_text,
                      "Pending changes rolled back: the session left them untouched for %d seconds. "
                      "The statement was not run.",
                      session_request.RolledBackAfter());
        obj->error_code = -1;
    } else if (logged_in) {
        // A failed LOGIN holds back its own connection and address, not the
        // statement object, which may serve every client of the server.
        LoginClientScope client(serving->peer, serving->connection_serial, serving->thread_serves_others);
        result = RunWatchedStatement(obj, serving, text.data());
        if (result == STATEMENT_LOGIN && !MakeSessionToken(obj, serving->peer, token)) {
            result = 0;
            CopyText(obj->status_text, sizeof obj->status_text, "Could not start a session.");
        }
        if (serving->vouched == nullptr) {
            if (result == STATEMENT_LOGOUT || result == STATEMENT_DISCONNECT) {
                RevokeSessionToken(request.password);
            } else if ((result == STATEMENT_CONNECT || result == STATEMENT_USE) && !anonymous) {
                // Leaving the database logs an ordinary user out: so ends the session.
                if (obj->user_name[0] == '\0')
                    RevokeSessionToken(request.password);
                else
                    UpdateSessionDatabase(request.password, obj->database_name);
            }
            if (!anonymous)
                UpdateSessionInserted(request.password, obj->LastInsertRecNo);
        }
    } else if (kind == STATEMENT_LOGOUT) {
        // Without a session there is nothing to end: so a local statement
        // object that has not logged in answers a LOGOUT.
        result = STATEMENT_LOGOUT;
        CopyText(obj->status_text, sizeof obj->status_text, "Logout successful.");
    } else {
        CopyText(obj->status_text, sizeof obj->status_text, "You are not logged in !!!!");
    }
    t_serving = nullptr;
    // A cancel (a failed send of this request's rows among them) ends with
    // its request: the statement object goes on to serve other clients.
    __atomic_store_n(&obj->CancelRequested, 0, __ATOMIC_RELEASE);
    StatementSwitches held = switches.Held();
    switches.End();
    if (serving->send_failed) {
        ResetSessionIdentity(obj);
        return;
    }

    WireHeader h;
    ++serving->packet_no;
    FillReplyHeader(*serving, obj, &h);
    h.message_type = SERVICE_SQL_COMMAND_REPLY_DONE;
    h.last = 1;
    h.ReturnCode = result;
    h.error_code = obj->error_code;
    h.row_count = obj->ResultRowCount;
    h.inserted_record = obj->LastInsertRecNo;
    // The switches that held for this request, as a SET among them left them.
    h.debug = held.debug;
    h.cursor_mode = held.cursor_mode;
    h.mem_debug = held.mem_debug;
    h.comm_trace = held.comm_trace;
    h.compression = held.compression;
    h.encryption = held.encryption;
    if (held.cursor_mode != 0 && result > 0 && KeepsCursorResult(result)) {
        // Handles that name the result to the client without telling it
        // where anything lies in the server's memory; no request reads a
        // result back, so the statement has already given it up.
        h.cursor_handle1 = MakeRelayHandle();
        h.cursor_handle2 = MakeRelayHandle();
        if (const QUERYRESULT *kept = obj->ResultQuery != nullptr ? obj->ResultQuery : obj->CurrentQuery)
            h.row_count = kept->RowCount;
    }
    h.data_length = static_cast<int32_t>(std::strlen(obj->status_text));
    if (result == STATEMENT_CONNECT || result == STATEMENT_USE) {
        WireSetText(h.database, sizeof h.database, obj->database_name);
        WireSetText(h.user_name, sizeof h.user_name, obj->user_name);
    }
    if (result == STATEMENT_LOGIN) {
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

// The connections the connect-queue agent serves, each on a thread of its
// own with a statement object of its own, so that no client waits for
// another one's statement or silence.
class ServedConnections {
public:
    ServedConnections(UserSlot *inst, const PollingAgentMaster *master) : inst_(inst), master_(master) {}
    ~ServedConnections() { StopAll(); }
    ServedConnections(const ServedConnections &) = delete;
    ServedConnections &operator=(const ServedConnections &) = delete;

    // Serves the connection from now on: true. False when as many
    // connections as the connect queue holds are served already, or no
    // thread could be had; the connection is then the caller's to close.
    bool Serve(int32_t s, uint32_t peer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || served_.size() >= static_cast<size_t>(kConnectQueueSize))
            return false;
        auto connection = std::make_unique<Connection>();
        connection->socket = s;
        connection->peer = peer;
        Connection *c = connection.get();
        c->owner = this;
        if (!QRV_StartRequestThread(Run, c, &c->thread))
            return false;
        served_.push_back(std::move(connection));
        return true;
    }

    // Joins the threads whose connection has ended.
    void Reap()
    {
        std::list<std::unique_ptr<Connection>> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = served_.begin(); it != served_.end();) {
                if ((*it)->ended)
                    ended.splice(ended.end(), served_, it++);
                else
                    ++it;
            }
        }
        for (auto &c : ended)
            QRV_JoinRequestThread(&c->thread);
    }

    // Every running statement is asked to stop and every connection is shut
    // down, so that each thread ends soon; waits until they have.
    void StopAll()
    {
        std::list<std::unique_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            CancelRunningStatements();
            all.swap(served_);
        }
        for (auto &c : all)
            QRV_JoinRequestThread(&c->thread);
    }

private:
    struct Connection {
        // Cleared, under the mutex, before the connection is closed, so that
        // a stop never shuts down a number closed and handed out again.
        int32_t socket = 0;
        uint32_t peer = 0;
        // The statement object serving it, while there is one.
        VELQUOR_OBJECT *obj = nullptr;
        bool ended = false;
        ServedConnections *owner = nullptr;
        QRV_ThreadHandle thread;
    };

    static void Run(void *record)
    {
        Connection *c = static_cast<Connection *>(record);
        c->owner->Body(c);
    }

    // Under the mutex: the statement each connection runs is cancelled, and
    // a read or send waiting on its connection ends at once.
    void CancelRunningStatements()
    {
        for (auto &c : served_) {
            if (c->obj != nullptr)
                CancelObject(c->obj);
            if (c->socket > 0)
                QRV_SocketCancel(c->socket);
        }
    }

    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    void Body(Connection *c)
    {
        // A new thread starts in the process's directory; the statements
        // expect the instance's start directory, as on the host's thread.
        if (inst_->start_dir[0] != '\0')
            CwdChangeDir(inst_->start_dir);
        VELQUOR_OBJECT *obj = nullptr;
        bool handed = ServeConnection(c, &obj);
        int32_t s = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            s = c->socket;
            c->socket = 0;
            c->obj = nullptr;
        }
        if (!handed)
            QRV_CloseSocket(inst_, s);
        if (obj != nullptr) {
            ResetSessionIdentity(obj);
            FreeVelquorObject(obj);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        c->ended = true;
    }

    // Serves the connection's requests until it closes, goes silent for the
    // idle time-out or fails to bring a request whole within the message
    // deadline: false. True when a master took the connection with a
    // request it forwarded. The statement object is made with the first
    // request and left in *obj.
    bool ServeConnection(Connection *c, VELQUOR_OBJECT **obj)
    {
        int32_t s = c->socket;
        WireLink link;
        InitWireLink(&link, WireProtocol::kB, s, nullptr, true);
        Serving serving;
        serving.link = &link;
        serving.peer = c->peer;
        serving.connection_serial = NewConnectionSerial();
        serving.client_connection = s;
        // Grows with what comes: a connection that announces a large message
        // gets room only for the bytes it sends.
        std::vector<uint8_t> buffer;
        for (;;) {
            if (Stopping())
                return false;
            // The idle time-out is for silence between requests; once a
            // request begins it must come whole by the deadline.
            if (QRV_SocketWaitReadable(s, ServerIdleTimeoutMs()) != 1)
                return false;
            int32_t length = 0;
            {
                WireDeadline deadline(ServerMessageDeadlineMs());
                if (ReceiveWireMessage(&link, &buffer, ServerIdleTimeoutMs(), &serving.request, &length) !=
                        WireStatus::kOk ||
                    !CanonicalWireHeader(buffer.data(), serving.request))
                    return false;  // closed, silent or malformed: this connection only
            }
            if (master_ != nullptr && master_->take != nullptr &&
                master_->take(inst_, &link, c->peer, serving.request, buffer.data(), length))
                return true;
            // Only a master answers a server side's message, and it has.
            if ((serving.request.sender_kind & kWireFromClient) == 0)
                return false;
            if (*obj == nullptr) {
                *obj = NewVelquorObject(inst_);
                if (*obj == nullptr)
                    return false;
                std::lock_guard<std::mutex> lock(mutex_);
                c->obj = *obj;
                if (stopping_)
                    return false;
            }
            // Another server asking for a table for one of its sessions
            // proves the shared secret instead of holding a token here.
            SessionIdentity peer_session{};
            serving.vouched = VerifyPeerRequest(inst_, serving.request, buffer.data() + kWireHeaderSize,
                                                serving.request.data_length, &peer_session)
                                  ? &peer_session
                                  : nullptr;
            serving.peer_login = serving.vouched != nullptr;
            ProcessClientRequest(*obj, &serving, buffer.data() + kWireHeaderSize, serving.request.data_length);
            serving.vouched = nullptr;
            serving.peer_login = false;
            WipeSecret(&peer_session, sizeof peer_session);
            if (serving.send_failed)
                return false;
        }
    }

    UserSlot *inst_;
    const PollingAgentMaster *master_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<std::unique_ptr<Connection>> served_;
};

} // namespace

bool ServeForwardedRequest(VELQUOR_OBJECT *obj, WireLink *link, const WireHeader &request, const uint8_t *data,
                           const SessionIdentity &identity)
{
    Serving serving;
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

    {
        ServedConnections served(inst, master);
        IdleSessionRollback idle_rollback;
        while (__atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) == 0) {
            if (master != nullptr && master->poll != nullptr)
                master->poll(inst);
            // Waits for the next connection at most as long as a pass would
            // have slept, then takes every one that is waiting.
            QRV_SocketWaitReadable(listening, 10);
            for (int taken = 0; taken < kAcceptsPerPass; ++taken) {
                QrvSocketAddress peer{};
                int32_t s = QRV_AcceptClientNoWait(inst, listening, &peer);
                if (s <= 0)
                    break;
                if (!served.Serve(s, peer.address))
                    QRV_CloseClientByServer(inst, s);
            }
            served.Reap();
            idle_rollback.Pass(inst);
        }
        // The statements still running are cancelled and their threads
        // joined before the master goes: they may still hand it a request.
        served.StopAll();
    }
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
    // A statement without a result of its own (OPEN CURSOR) has no columns
    // to announce.
    QUERYRESULT *query = obj->CurrentQuery;
    if (query == nullptr || serving->send_failed)
        return 1;
    std::vector<uint8_t> data;
    int32_t count = 0;
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        if (item->item_flag == 1)
            continue;
        if (count == kWireMaxColumns)
            return 0;
        WireColumn column{};
        // The name the result goes by here: computed columns share one field
        // name, so a client would otherwise see no alias or function name.
        CopyText(column.name, sizeof column.name, RecordColumnName(item));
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
    FillReplyHeader(*serving, obj, &h);
    h.ReturnCode = 1;
    h.column_count = static_cast<uint16_t>(count);
    h.data_length = count * kWireColumnSize;
    return SendReply(serving, h, data.data()) ? 1 : 0;
}

int SendSelectedData(VELQUOR_OBJECT *obj)
{
    Serving *serving = t_serving;
    if (serving == nullptr || StatementCursorMode(obj))
        return 1;
    QUERYRESULT *query = obj->CurrentQuery;
    if (query == nullptr)
        return 0;
    // A producer that delivers its row without announcing the columns (GET
    // CURSOR) still gives the client its descriptors first.
    if (serving->packet_no == 0 && SendSelectItems(obj) < 1)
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
    FillReplyHeader(*serving, obj, &h);
    h.ReturnCode = 1;
    h.data_length = n;
    return SendReply(serving, h, row.data()) ? 1 : 0;
}
