// The server master's side of the parallel-server dialogue: the parallel-
// server socket and its table of registered parallel servers, their
// registration and info requests, handing client requests to a free parallel
// server and relaying its replies to the client it was forwarded for.
//
// A parallel server registers only by proving the shared secret of the
// configuration file over a fresh nonce of the master (HMAC-SHA256), and the
// master's grant proves it back. A parallel server's reply reaches a client
// only when the master forwarded that client's request to that same parallel
// server; anything else is refused.
#pragma once
#include <cstdint>

#include "net/polling_agent.h"
#include "net/wire_link.h"

struct UserSlot;
struct VELQUOR_OBJECT;

// Message types of the master dialogue (byte 2 of the header).
constexpr uint8_t SERVICE_BUSY = 0;
constexpr uint8_t SERVICE_READY = 1;
constexpr uint8_t SERVICE_SQL_COMMAND = 3;
constexpr uint8_t SERVICE_INFO_REQUEST = 5;
constexpr uint8_t SERVICE_INFO_REPLY = 6;
constexpr uint8_t SERVICE_RESOURCE_INFO_REQUEST = 7;
constexpr uint8_t SERVICE_RESOURCE_INFO_REPLY = 8;
constexpr uint8_t SERVICE_RESOURCE_FIRST = 10;
constexpr uint8_t SERVICE_RESOURCE_LAST = 26;
constexpr uint8_t SERVICE_REGISTER = 30;
constexpr uint8_t SERVICE_REGISTER_GRANTED = 31;
constexpr uint8_t SERVICE_REGISTER_REFUSED = 32;
// The master's answer to a registration that carries no proof yet: its data
// is the nonce the proof must be made over.
constexpr uint8_t SERVICE_REGISTER_CHALLENGE = 33;

// Entries of the parallel-server table.
constexpr int32_t kParallelServerSlots = 5;

// A forwarded request whose parallel server says nothing more for this long
// is given up: the client's connection is closed.
constexpr int32_t kForwardedIdleMs = 10 * 60 * 1000;

struct MasterServer;

// Program files of the master's program directory.
int SlaveProgramsPresent(UserSlot *inst);
int StartSlavePrograms(UserSlot *inst);
int StartMutexProgram(UserSlot *inst);

// The master of a server-master instance: opens the parallel-server socket
// (the parallel-server port, 0 letting the system pick one, which is then
// kept as the instance's parallel-server port) and, when slave programs are
// present, starts the resource controller program and the slaves. NULL when
// the instance is no master, has neither a secret nor slave programs (there
// is then nothing to master), or after a reported failure (*failed set).
MasterServer *OpenMasterServer(UserSlot *inst, bool *failed);
// Closes every connection of the master, forwarded clients included.
void CloseMasterServer(MasterServer *master);

// One pass: accepts waiting parallel-server connections and takes in what
// each connection has sent, without waiting for a silent one.
void PollParallelServers(MasterServer *master);

// Handles one whole message that came on a connection the master does not
// keep (the polling agent's client port): info requests are answered on
// link; registration there is refused. 1 when it was a server-side message.
int HandleParallelServerMessage(MasterServer *master, WireLink *link, const uint8_t *message, int32_t length);

// Hands a client's request (message of length bytes, received on socket s
// by protocol) to a free parallel server. Only requests of a live session
// that change no session go; the parallel server gets the session's identity
// from the master, never the token. True when one took it: the master then
// owns the connection, relays the replies on it and closes it after the
// final one. False: the caller serves the request and keeps the connection.
bool DispatchToParallelServer(MasterServer *master, WireProtocol protocol, int32_t s, uint32_t peer,
                              const uint8_t *message, int32_t length);

// Closes an entry's connection, empties its name and marks it busy; the
// clients forwarded to it are closed.
void CancelParallelServer(MasterServer *master, int32_t entry);

// The roles an agent plays besides serving clients: with the mutex-master
// switch the resource controller, with neither master switch and a known
// parallel-server port a parallel server. *played tells whether one was
// played; the result is that role's.
int RunAgentRole(UserSlot *inst, const char *server_name, bool *played);

// The master's share of the polling agent: its roles, the master opened at
// the start, polled each pass and closed at the end, server-side messages
// answered and client requests handed to a free parallel server.
extern const PollingAgentMaster kMasterAgentShare;
