// The socket operations of the network client and servers: listening
// sockets, accepting without waiting, client sockets and the three addresses
// an instance connects to (its server, its parallel server and its mutex
// server), sending a buffer completely, polled receives, closes and error
// trace lines. Failures are reported through the instance's reporter with
// the title "QUORVANE RDBMS"; traces go to the display while the instance's
// communication trace (comm_debug) is on.
//
// Sockets are 32-bit descriptors; 0 stands for "no socket".
#pragma once
#include <cstdint>

#include "core/platform/socket.h"

struct UserSlot;

// The listening socket of the server on the instance's server port (backlog
// 20), or of a master for its parallel servers on the parallel-server port
// (backlog 5): non-blocking, the server's bound to the instance's server
// address when one is set (else any local address), the master's to the
// configured parallel-server address (else 127.0.0.1). Once one exists the
// instance's server-side closes reset their connections. 0 after reporting
// "socket() generated error %d", "bind() generated error %d" or
// "listen() generated error %d".
int32_t QRV_CreateServerSocket(UserSlot *inst);
int32_t QRV_CreateParallelServerSocket(UserSlot *inst);

// One accept that never waits: the connected socket, or 0 when none is
// waiting (nothing reported) or the accept failed ("accept() generated error
// %d"). The error is kept in the instance's accept_state. The peer address
// goes to peer when it is not NULL.
int32_t QRV_AcceptClientNoWait(UserSlot *inst, int32_t listening, QrvSocketAddress *peer);
// The same without trace lines; the peer address goes to the process-wide
// record of QRV_LastPeerAddress.
int32_t QRV_AcceptPeerNoWait(UserSlot *inst, int32_t listening);
const QrvSocketAddress *QRV_LastPeerAddress();
// Accepts until a connection arrives (the socket) or the instance's stop flag
// is set (0); -1 after a reported accept error. Between attempts it waits up
// to 10 ms for a connection, so the stop flag is seen at once.
int32_t QRV_AcceptClientLoop(UserSlot *inst, int32_t listening);

// A new TCP socket, or 0 after reporting "socket() generated error %d".
int32_t QRV_CreateClientSocket(UserSlot *inst);

// Keeps port and address in the instance (the address's low four bytes
// turned to host order) and builds the server address record. The address
// is a 32-bit IPv4 address in network order, as the C library's parser
// returns it. 1.
int QRV_SetServerAddress(UserSlot *inst, int64_t address, int32_t port);
// Build the parallel-server (mutex-server) address record and its local
// any-address record from an address in host order (127 in the highest byte
// for 127.0.0.1). 1.
int QRV_SetParallelServerAddress(UserSlot *inst, int64_t address, int32_t port);
int QRV_SetMutexServerAddress(UserSlot *inst, int64_t address, int32_t port);
// The same into the caller's two records; 0 when one is NULL.
int QRV_FillAddressPair(UserSlot *inst, int64_t address, int32_t port, QrvSocketAddress *local,
                        QrvSocketAddress *target);
// The records the setters built (all zero before).
QrvSocketAddress QRV_GetServerAddressRecord(UserSlot *inst);
QrvSocketAddress QRV_GetParallelServerAddressRecord(UserSlot *inst);
QrvSocketAddress QRV_GetMutexServerAddressRecord(UserSlot *inst);

// Connect to the server's, the parallel server's or the given address: 0, or
// -1 with the error for QRV_GetSocketError (10061 when nobody listens).
int QRV_ConnectToServer(UserSlot *inst, int32_t s);
int QRV_ConnectToParallelServer(UserSlot *inst, int32_t s);
int QRV_ConnectToAddress(int32_t s, const QrvSocketAddress *address);

// Applies the instance's socket_mode (0 blocking, else non-blocking): 0 or -1.
int QRV_SetSocketMode(UserSlot *inst, int32_t s);

// Sends all length bytes, pausing 1 ms after each piece the socket took:
// 1, or -1 on a send error (would block included). The first argument is
// not used.
int QRV_SendAll(void *unused, int32_t s, const void *buffer, int32_t length);

// One receive of up to size bytes: the count (> 0), or -1 on an error (would
// block included; QRV_GetSocketError names it). 0 when the peer closed the
// connection, and at once, without receiving, for a server instance whose
// stop flag is set. tries is kept for the callers: a closed connection stays
// closed, so there is nothing to try again.
int32_t QRV_RecvPoll(UserSlot *inst, int32_t s, void *buffer, int32_t size, int32_t tries);

// Close a socket; the server's form resets the connection once a listening
// socket was created. 0 or -1.
int QRV_CloseSocket(UserSlot *inst, int32_t s);
int QRV_CloseClientByServer(UserSlot *inst, int32_t s);

// The calling thread's last socket error (10035 would block). With the
// communication trace on it writes the display line
// "WSAGetLastError:'<name>' \n" (nothing for 10035).
int32_t QRV_GetSocketError(UserSlot *inst);

// Two reserved header fields of the client's requests: 0.
int32_t QRV_GetClientMsgLong();
int32_t QRV_GetClientMsgInt();

// Byte order: the four (two) bytes at value reversed in place.
void QRV_ReverseBytes4(void *value);
void QRV_ReverseBytes2(void *value);

// The instance's counters of server messages sent (the sender sequence of
// their headers) and of protocol A messages (qvgxmitbufno, which numbers
// their packets): the next value of each, from 1; neither is ever reset
// while the instance lives, whichever connection a message goes out on.
int64_t NextSenderSequence(UserSlot *inst);
int64_t NextMessageBufferNo(UserSlot *inst);

// Forgets the socket records of an instance that is being deleted.
void ReleaseInstanceSockets(UserSlot *inst);
