// The connect-queue agent: the host's thread accepts connections and serves
// each on a thread of its own, which reads requests by protocol B, runs each
// on the connection's own statement object and answers with the column
// descriptors, the rows and a final reply. Requests of different
// connections run side by side.
//
// Serving one request (ProcessClientRequest) is the same for both agents:
// the polling agent (net/polling_agent.h) uses it over protocol A.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/platform/request_thread.h"
#include "net/wire_message.h"

struct SessionIdentity;
struct UserSlot;
struct VELQUOR_OBJECT;
struct WireLink;

// Runs until the instance's stop flag is set: 1 after an orderly stop, 0
// when the listening socket could not be opened.
int StartQuorvaneNetworkAgentConnectQ(UserSlot *inst, const char *server_name);
// Serves one request a master forwarded on link under the identity the
// master vouched for; the replies carry the request's relay handle and client
// connection back for the master to relay. False when a reply could not be
// sent.
bool ServeForwardedRequest(VELQUOR_OBJECT *obj, WireLink *link, const WireHeader &request, const uint8_t *data,
                           const SessionIdentity &identity);
// Sets the stop flag; the running agent sees it within one pass and closes
// its sockets.
int StopServer(UserSlot *inst);

// Idle time-out of one read or send on a served connection: a silent client
// cannot hold the server longer. 30 s unless a host (or a test) sets another.
int32_t ServerIdleTimeoutMs();
void SetServerIdleTimeoutMs(int32_t ms);
// How long one message may take whole, a request from its first byte and
// each reply: a client that sends or takes a byte now and then cannot hold
// a connection (or the polling agent) past it. 30 s unless set otherwise.
int32_t ServerMessageDeadlineMs();
void SetServerMessageDeadlineMs(int32_t ms);

// The agents' pass over the server's sessions: the pending changes of those
// no request has touched for the instance's idle transaction limit are
// rolled back, and with them go the locks that held other users out. The
// rollbacks run on a thread of their own, so that however much a session
// left pending, the agent goes on accepting and serving meanwhile; the
// agent's end waits for them.
class IdleSessionRollback {
public:
    IdleSessionRollback() = default;
    ~IdleSessionRollback();
    IdleSessionRollback(const IdleSessionRollback &) = delete;
    IdleSessionRollback &operator=(const IdleSessionRollback &) = delete;

    // Once per agent pass; looks at most every few hundred milliseconds.
    void Pass(UserSlot *inst);

private:
    static void Run(void *self);

    UserSlot *inst_ = nullptr;
    int64_t next_tick_ = 0;
    int32_t limit_ = 0;
    std::vector<uint64_t> taken_;
    std::atomic<bool> running_{false};
    QRV_ThreadHandle thread_;
};

// One request being served: where its replies go and how many were sent.
struct Serving {
    WireLink *link = nullptr;
    WireHeader request{};
    uint32_t peer = 0;
    // Numbers the client's connection apart from every other one the server
    // took (NewConnectionSerial); 0 when the request came through a master.
    uint64_t connection_serial = 0;
    // The thread serving this request serves other connections too: it must
    // not wait for this one.
    bool thread_serves_others = false;
    int64_t packet_no = 0;
    // The client's connection on the server that accepted it, which the
    // replies name; -1 when none.
    int32_t client_connection = -1;
    bool send_failed = false;
    std::vector<uint8_t> reply;  // as large as the largest reply sent yet
    // When set, each reply is kept here as a whole message instead of sent,
    // for the caller to send once the request is served: no statement
    // object waits for a client's acknowledgements.
    std::vector<std::vector<uint8_t>> *kept_replies = nullptr;
    // A request a master forwarded runs under the identity the master looked
    // up, not under a token of this server.
    const SessionIdentity *vouched = nullptr;
    // The vouching is another server's, for one of its own sessions: the
    // user is looked up among this host's users (AdoptPeerLogin).
    bool peer_login = false;
};

// A number no other connection this process accepted has had.
uint64_t NewConnectionSerial();

// True when the 880 header bytes of a received message are exactly what this
// engine writes for the decoded header: every text slot ends in a NUL with
// zeros behind it, every reserved byte is zero. Anything else did not come
// from a well-behaved peer and its connection is dropped.
bool CanonicalWireHeader(const uint8_t *message, const WireHeader &decoded);

// Serves one request on obj: its identity comes only from a live session
// token (a LOGIN makes one), its switches hold for this request only, and the
// descriptors, rows and final reply go to serving->link. Requests on other
// statement objects of the instance may be served at the same time.
void ProcessClientRequest(VELQUOR_OBJECT *obj, Serving *serving, const uint8_t *data, int32_t length);
