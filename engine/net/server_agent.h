// The connect-queue agent and its server thread: the host's thread accepts
// connections and hands each to one server thread per instance, which reads
// requests by protocol B, runs each on a statement object of its own and
// answers with the column descriptors, the rows and a final reply.
#pragma once
#include <cstdint>

struct SessionIdentity;
struct UserSlot;
struct VELQUOR_OBJECT;
struct WireHeader;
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
// Sets the stop flag and closes the agent's listening socket.
int StopServer(UserSlot *inst);

// Idle time-out of one read on a served connection: a silent client cannot
// hold the server thread longer.
constexpr int32_t kServerIdleTimeoutMs = 30000;
