// The polling agent: the host's thread keeps every accepted connection in a
// connect queue of call records, takes protocol A packets from them in turn
// (one receive attempt per connection and pass, so no client stalls the
// others) and hands each complete request to a thread of its own, which
// serves it on a statement object of its own and answers by protocol A: no
// client's statement, however long it runs, holds up another client. One
// request per connection: the connection is closed after its final reply.
#pragma once
#include <cstdint>

#include "net/wire_message.h"

struct UserSlot;
struct WireLink;

// At most this many connections wait in the connect queue; one more is
// closed at once.
constexpr int32_t kConnectQueueSize = 999;

// Runs until the instance's stop flag is set: 1 after an orderly stop, 0 when
// the instance is not a server master (its parallel-server and
// resource-controller roles are the master module's), the listening socket
// could not be opened or the master's start failed.
int StartQuorvaneNetworkAgent(UserSlot *inst, const char *server_name);

// The master's share of the polling agent, installed by the master module.
// Every member may be NULL.
struct PollingAgentMaster {
    // Neither master switch: the agent runs as a parallel server; the
    // mutex-master switch: as the resource controller. Their result is the
    // agent's.
    int (*run_parallel_server)(UserSlot *inst, const char *server_name);
    int (*run_resource_controller)(UserSlot *inst, const char *server_name);
    // Before the first pass (opening the parallel-server socket, starting
    // the sibling programs): false ends the agent with 0.
    bool (*start)(UserSlot *inst);
    // Once per pass: polls the parallel servers.
    void (*poll)(UserSlot *inst);
    // A complete message on a call, before the agent serves it: a parallel
    // server's message, or a client request a free parallel server takes.
    // True when taken: the master then owns the connection (the link holds
    // its socket and protocol state) and the agent forgets the call without
    // closing it. peer is the client's address, which its session is bound to.
    bool (*take)(UserSlot *inst, WireLink *link, uint32_t peer, const WireHeader &header, const uint8_t *message,
                 int32_t length);
    // After the last pass: closes what start opened.
    void (*stop)(UserSlot *inst);
};

// Installs the master's share (NULL removes it); the previous one is returned.
// The master module's own share (net/master_server.h) is installed from the
// start. Both agents reach the master through it: the connect-queue agent
// (net/server_agent.h) hands it each request its connection threads read.
const PollingAgentMaster *SetPollingAgentMaster(const PollingAgentMaster *master);
// The share installed now (may be NULL).
const PollingAgentMaster *PollingAgentMasterShare();
