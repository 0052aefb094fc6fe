#include "net/polling_agent.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/clock.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "net/master_server.h"
#include "net/net_socket.h"
#include "net/server_agent.h"
#include "net/session_tokens.h"
#include "net/wire_bytes.h"
#include "net/wire_io.h"
#include "net/wire_link.h"

namespace {

std::atomic<const PollingAgentMaster *> g_master{&kMasterAgentShare};

// After a round over the queue that moved nothing the agent waits this long
// for a connection or bytes on any call, so that an idle agent does not spin.
constexpr int32_t kIdleWaitMs = 10;

// A message buffer is made as large as the message announces before its
// bytes come. Statements are small, so messages up to this size always get
// theirs; larger ones share the budget below, and a call whose message does
// not fit waits, reading nothing, until the budget has room or its message
// deadline passes: connections that announce large messages and send
// nothing cannot take the server's memory.
constexpr size_t kSmallMessage = 16 * 1024;
constexpr size_t kLargeMessageBudget = 8 * 1024 * 1024;

// One accepted connection (remotecall): its protocol A state and the message
// coming in on it.
struct RemoteCall {
    WireLink link;
    // Made on first need, as long as the message announces plus 16 bytes.
    std::vector<uint8_t> message;
    bool sized = false;
    uint32_t peer = 0;
    int32_t number = 0;
    int64_t last_heard = 0;  // tick of the last byte that came
    int64_t first_heard = 0; // tick of the message's first byte; 0 before it
    int32_t length = 0;      // of the complete message
    size_t charged = 0;      // of the large-message budget
    bool held_back = false;  // its message waits for room in the budget
    bool complete = false;   // its message is whole and waits for a sender
};

// The connect queue: up to kConnectQueueSize records, each reused once its
// call ends.
class ConnectQueue {
public:
    explicit ConnectQueue(UserSlot *inst) : inst_(inst) {}
    ~ConnectQueue()
    {
        for (RemoteCall *call : queue_)
            Close(call);
    }
    // A record for a new connection, queued at the tail; NULL when every
    // record is in use.
    RemoteCall *Enqueue(int32_t s, uint32_t peer)
    {
        RemoteCall *call = nullptr;
        if (!free_.empty()) {
            call = free_.back();
            free_.pop_back();
        } else if (records_.size() < static_cast<size_t>(kConnectQueueSize)) {
            records_.push_back(std::make_unique<RemoteCall>());
            call = records_.back().get();
            call->number = static_cast<int32_t>(records_.size());
        } else {
            return nullptr;
        }
        int32_t number = call->number;
        *call = RemoteCall{};
        call->number = number;
        InitWireLink(&call->link, WireProtocol::kA, s, inst_, true);
        call->peer = peer;
        call->last_heard = QRV_TickCount();
        queue_.push_back(call);
        return call;
    }
    RemoteCall *Dequeue()
    {
        if (queue_.empty())
            return nullptr;
        RemoteCall *call = queue_.front();
        queue_.pop_front();
        return call;
    }
    void Requeue(RemoteCall *call) { queue_.push_back(call); }
    size_t Size() const { return queue_.size(); }
    // The listening socket and every queued call's socket, to wait on.
    void Sockets(int32_t listening, std::vector<int32_t> *out) const
    {
        out->assign(1, listening);
        // A call held back has bytes waiting that it will not read yet.
        for (const RemoteCall *call : queue_)
            if (!call->held_back && !call->complete)
                out->push_back(call->link.call.socket);
    }
    // Closes the call's connection and frees its record.
    void Close(RemoteCall *call)
    {
        QRV_CloseClientByServer(inst_, call->link.call.socket);
        Forget(call);
    }
    // Frees the record without closing (the connection went elsewhere).
    void Forget(RemoteCall *call)
    {
        large_bytes_ -= call->charged;
        call->charged = 0;
        call->link.call.socket = 0;
        call->message = std::vector<uint8_t>();
        call->link.call.compressed = std::vector<uint8_t>();
        call->link.call.deflated = std::vector<uint8_t>();
        free_.push_back(call);
    }
    // Takes bytes of the large-message budget for the call's message: false
    // when they do not fit now.
    bool Charge(RemoteCall *call, size_t bytes)
    {
        if (bytes <= kSmallMessage)
            return true;
        if (large_bytes_ + bytes > kLargeMessageBudget)
            return false;
        large_bytes_ += bytes;
        call->charged += bytes;
        return true;
    }
    void Show(UserSlot *inst) const
    {
        DisplayMessage(inst, "Showing ClientCall");
        for (const RemoteCall *call : queue_) {
            char text[96];
            std::snprintf(text, sizeof text, " Call No %d  socket %d", call->number, call->link.call.socket);
            DisplayMessage(inst, text);
        }
        DisplayMessage(inst, "Show Client Call DONE");
    }

private:
    UserSlot *inst_;
    std::vector<std::unique_ptr<RemoteCall>> records_;
    std::vector<RemoteCall *> free_;
    std::deque<RemoteCall *> queue_;
    size_t large_bytes_ = 0;
};

// Each complete request is served on a thread of its own, with a statement
// object of its own, which then sends the replies, waiting for the client's
// acknowledgements, and closes the connection: a client whose statement runs
// long, or who never acknowledges its reply, holds only that thread, and no
// other client. One client address has at most kServersPerClient of them at
// once and the agent kMaxServers; a complete request beyond either waits in
// the queue, unserved, until one ends.
constexpr size_t kServersPerClient = 4;
constexpr size_t kMaxServers = 64;

// Sends the replies in their order, each within the message deadline, and
// closes the connection.
void SendKeptReplies(UserSlot *inst, WireLink *link, const std::vector<std::vector<uint8_t>> &replies)
{
    for (const std::vector<uint8_t> &reply : replies) {
        WireDeadline deadline(ServerMessageDeadlineMs());
        if (SendWireMessage(link, reply.data(), static_cast<int32_t>(reply.size()), ServerIdleTimeoutMs()) !=
            WireStatus::kOk)
            break;
    }
    QRV_CloseClientByServer(inst, link->call.socket);
}

// A client request the agent has taken off its queue: the call's protocol
// state, who sent it, and the message whole.
struct TakenRequest {
    WireLink link;
    uint32_t peer = 0;
    WireHeader header{};
    std::vector<uint8_t> message;
};

class RequestServers {
public:
    explicit RequestServers(UserSlot *inst) : inst_(inst) {}
    // A stopping server's statements are cancelled and its senders give up
    // at once (the stop flag); waits until every thread has ended.
    ~RequestServers()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        // A read or send waiting on a connection ends at once, and the
        // statement's watch takes it for gone.
        for (const auto &[obj, socket] : serving_) {
            CancelObject(obj);
            QRV_SocketCancel(socket);
        }
        ended_.wait(lock, [this] { return running_ == 0; });
    }
    RequestServers(const RequestServers &) = delete;
    RequestServers &operator=(const RequestServers &) = delete;

    // No thread is to be had now for a client of the address.
    bool Busy(uint32_t peer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = per_peer_.find(peer);
        return running_ >= kMaxServers || (it != per_peer_.end() && it->second >= kServersPerClient);
    }
    // Serves the request, sends its replies and closes its connection; on
    // this thread when no other can be made.
    void Start(std::unique_ptr<TakenRequest> taken)
    {
        uint32_t peer = taken->peer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
            ++per_peer_[peer];
        }
        auto serve = [this, taken = std::move(taken)]() mutable {
            Serve(taken.get());
            End(taken->peer);
        };
        try {
            std::thread(std::move(serve)).detach();
        } catch (const std::system_error &) {
            serve();
        }
    }

private:
    void Serve(TakenRequest *taken)
    {
        // A new thread starts in the process's directory; the statements
        // expect the instance's start directory.
        if (inst_->start_dir[0] != '\0')
            CwdChangeDir(inst_->start_dir);
        std::vector<std::vector<uint8_t>> replies;
        VELQUOR_OBJECT *obj = NewVelquorObject(inst_);
        const std::pair<VELQUOR_OBJECT *, int32_t> serving_entry(obj, taken->link.call.socket);
        bool stopping = true;
        if (obj != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Past the stop's cancel nothing would end a statement.
            stopping = stopping_;
            if (!stopping)
                serving_.push_back(serving_entry);
        }
        if (!stopping) {
            Serving serving;
            serving.link = &taken->link;
            serving.request = taken->header;
            serving.peer = taken->peer;
            // The connection ends with this request's answer.
            serving.connection_serial = NewConnectionSerial();
            // A guess at a password on hold is answered at once, as ever:
            // it waits on none of the four threads its address may have.
            serving.thread_serves_others = true;
            serving.client_connection = taken->link.call.socket;
            // The replies wait until the statement object is given up: a
            // client's acknowledgements hold no statement object.
            serving.kept_replies = &replies;
            ProcessClientRequest(obj, &serving, taken->message.data() + kWireHeaderSize, taken->header.data_length);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                serving_.erase(std::find(serving_.begin(), serving_.end(), serving_entry));
            }
            ResetSessionIdentity(obj);
        }
        FreeVelquorObject(obj);
        SendKeptReplies(inst_, &taken->link, replies);
        DisplayMessage(inst_, "Client Request Processed.");
    }

    void End(uint32_t peer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        auto it = per_peer_.find(peer);
        if (it != per_peer_.end() && --it->second == 0)
            per_peer_.erase(it);
        ended_.notify_all();
    }

    UserSlot *inst_;
    std::mutex mutex_;
    std::condition_variable ended_;
    size_t running_ = 0;
    std::map<uint32_t, size_t> per_peer_;
    // The statement objects serving now, for a stop to cancel.
    std::vector<std::pair<VELQUOR_OBJECT *, int32_t>> serving_;
    bool stopping_ = false;
};

enum class Step {
    kWaiting,   // nothing complete yet: the call went back to the tail
    kComplete,  // a whole message is in call->message
    kDropped,   // the call failed and was closed
};

// Reads the first packet header of a message without taking it in, so the
// message buffer can be made the size the message announces, when the
// budget has room for it. False when the connection failed.
bool SizeMessageBuffer(ConnectQueue *queue, RemoteCall *call)
{
    PacketACall &pc = call->link.call;
    if (pc.held < kPacketAHeaderSize) {
        int32_t n = 0;
        WireStatus st = WireRecvSome(pc.socket, pc.packet + pc.held, kPacketAHeaderSize - pc.held, 0, &n);
        if (st == WireStatus::kTimedOut)
            return true;
        if (st != WireStatus::kOk)
            return false;
        pc.held += n;
        pc.bytes_in += n;
        if (pc.held < kPacketAHeaderSize)
            return true;
    }
    // A length the packet checks will refuse gets no room worth speaking of.
    int32_t plain = WireGet32(pc.packet, 8);
    size_t room = plain >= 1 && plain <= kWireBufferSize ? static_cast<size_t>(plain) : 0;
    // A compressed message also needs room for its compressed bytes.
    int32_t compressed = (pc.packet[2] & kPacketACompressed) != 0 ? WireGet32(pc.packet, 12) : 0;
    size_t deflated = compressed >= 1 && compressed <= kPacketAMaxPackets * kPacketAPayload
                          ? static_cast<size_t>(compressed)
                          : 0;
    call->held_back = !queue->Charge(call, room + 16 + deflated);
    if (call->held_back)
        return true;
    call->message.assign(room + 16, 0);
    call->sized = true;
    return true;
}

// ScanClientCall: one receive step on the first call of the queue.
Step ScanClientCall(UserSlot *inst, ConnectQueue *queue, RemoteCall *call)
{
    PacketACall &pc = call->link.call;
    int64_t bytes_before = pc.bytes_in;
    WireStatus st = WireStatus::kOk;
    int32_t length = 0;
    if (!call->sized && !SizeMessageBuffer(queue, call))
        st = WireStatus::kClosed;
    if (st == WireStatus::kOk && call->sized)
        st = ReceivePacketAStep(&pc, call->message.data(), static_cast<int32_t>(call->message.size()), 0, &length);
    if (st != WireStatus::kOk) {
        DisplayMessage(inst, "ScanClientCall: Receive Error.");
        queue->Close(call);
        return Step::kDropped;
    }
    if (length > 0) {
        call->length = length;
        return Step::kComplete;
    }
    int64_t now = QRV_TickCount();
    if (pc.bytes_in != bytes_before) {
        call->last_heard = now;
        if (call->first_heard == 0)
            call->first_heard = now;
    }
    // A client that holds its connection and says nothing would keep its
    // record forever, and one that sends a byte now and then as well.
    if (now - call->last_heard >= ServerIdleTimeoutMs() ||
        (call->first_heard != 0 && now - call->first_heard >= ServerMessageDeadlineMs())) {
        DisplayMessage(inst, "ScanClientCall: idle connection closed.");
        queue->Close(call);
        return Step::kDropped;
    }
    queue->Requeue(call);
    return Step::kWaiting;
}

// A complete message: the master's, or a request served on a thread of its
// own. The call is closed or handed on either way.
void ServeCall(UserSlot *inst, ConnectQueue *queue, RequestServers *servers, RemoteCall *call)
{
    DisplayMessage(inst, "Scan found  a complete command, processing now..");
    WireHeader header;
    if (DecodeWireHeader(call->message.data(), call->length, &header) != WireStatus::kOk ||
        !CanonicalWireHeader(call->message.data(), header)) {
        DisplayMessage(inst, "ScanClientCall: Receive Error.");
        queue->Close(call);
        return;
    }
    const PollingAgentMaster *master = g_master.load();
    if (master != nullptr && master->take != nullptr &&
        master->take(inst, &call->link, call->peer, header, call->message.data(), call->length)) {
        queue->Forget(call);
        return;
    }
    // Only a master answers a server side's message; a request from a client
    // carries sender kind bit value 4.
    if ((header.sender_kind & kWireFromClient) == 0) {
        queue->Close(call);
        return;
    }
    // The request's compression switch holds for its own replies only.
    call->link.call.compress = header.compression != 0;
    auto taken = std::make_unique<TakenRequest>();
    taken->link = call->link;
    taken->peer = call->peer;
    taken->header = header;
    taken->message = std::move(call->message);
    queue->Forget(call);
    servers->Start(std::move(taken));
}

} // namespace

const PollingAgentMaster *SetPollingAgentMaster(const PollingAgentMaster *master)
{
    return g_master.exchange(master);
}

const PollingAgentMaster *PollingAgentMasterShare()
{
    return g_master.load();
}

int StartQuorvaneNetworkAgent(UserSlot *inst, const char *server_name)
{
    if (inst == nullptr)
        return 0;
    CopyText(inst->server_name, sizeof inst->server_name, server_name != nullptr ? server_name : "");
    const PollingAgentMaster *master = g_master.load();
    if (inst->mutex_master_mode != 0)
        return master != nullptr && master->run_resource_controller != nullptr
                   ? master->run_resource_controller(inst, server_name)
                   : 0;
    if (inst->server_master_mode == 0)
        return master != nullptr && master->run_parallel_server != nullptr
                   ? master->run_parallel_server(inst, server_name)
                   : 0;

    // The host's thread may have been made for the agent: the statements
    // expect the instance's start directory.
    if (inst->start_dir[0] != '\0')
        CwdChangeDir(inst->start_dir);
    int32_t listening = QRV_CreateServerSocket(inst);
    if (listening <= 0)
        return 0;
    if (master != nullptr && master->start != nullptr && !master->start(inst)) {
        QRV_CloseSocket(inst, listening);
        return 0;
    }
    __atomic_store_n(&inst->listening_socket, listening, __ATOMIC_RELEASE);

    {
        RequestServers servers(inst);
        ConnectQueue queue(inst);
        std::vector<int32_t> waiting;
        // Scans in a row that moved nothing: once every queued call had one,
        // the agent waits for the next byte or connection.
        size_t quiet_scans = 0;
        IdleSessionRollback idle_rollback;
        while (__atomic_load_n(&inst->stop_flag, __ATOMIC_ACQUIRE) == 0) {
            if (master != nullptr && master->poll != nullptr)
                master->poll(inst);
            idle_rollback.Pass(inst);
            QrvSocketAddress peer{};
            int32_t s = QRV_AcceptClientNoWait(inst, listening, &peer);
            if (s > 0) {
                quiet_scans = 0;
                DisplayMessage(inst, "StartQuorvaneNetworkAgent: accepted client connection..\n");
                if (queue.Enqueue(s, peer.address) == nullptr)
                    QRV_CloseClientByServer(inst, s);
                else if (inst->comm_debug != 0)
                    queue.Show(inst);
            }
            // One receive step for the call at the head; the queue goes
            // round, so every connection gets one per round.
            if (RemoteCall *call = queue.Dequeue(); call != nullptr) {
                bool moved = false;
                bool complete = call->complete;
                if (!complete) {
                    int64_t bytes_before = call->link.call.bytes_in;
                    int32_t held_before = call->link.call.held;
                    Step step = ScanClientCall(inst, &queue, call);
                    moved = step != Step::kWaiting || call->link.call.bytes_in != bytes_before ||
                            call->link.call.held != held_before;
                    complete = step == Step::kComplete;
                }
                if (complete && servers.Busy(call->peer)) {
                    call->complete = true;
                    queue.Requeue(call);
                } else if (complete) {
                    moved = true;
                    ServeCall(inst, &queue, &servers, call);
                }
                quiet_scans = moved ? 0 : quiet_scans + 1;
            }
            if (s <= 0 && quiet_scans >= queue.Size()) {
                queue.Sockets(listening, &waiting);
                QRV_SocketWaitAnyReadable(waiting.data(), static_cast<int32_t>(waiting.size()), kIdleWaitMs);
                quiet_scans = 0;
            }
        }
    }
    if (master != nullptr && master->stop != nullptr)
        master->stop(inst);
    std::fputs("StartQuorvaneNetworkAgent: server stop flag 1 ..\n", stdout);
    __atomic_store_n(&inst->listening_socket, 0, __ATOMIC_RELEASE);
    QRV_CloseSocket(inst, listening);
    return 1;
}
