// TCP sockets over BSD sockets. Failures leave an error code for the calling
// thread, numbered as the network layer's messages and traces expect (10035
// would block, 10054 reset, 10061 refused ...), read with QRV_SocketLastError.
//
// A socket is its descriptor. Descriptor 0 is never handed out: the callers
// read a 0 socket as "none".
#pragma once
#include <cstdint>

typedef int32_t QRV_SOCKET;
constexpr QRV_SOCKET QRV_INVALID_SOCKET = -1;

// Error codes kept for the calling thread.
constexpr int32_t QRV_WSAEINTR = 10004;
constexpr int32_t QRV_WSAEBADF = 10009;
constexpr int32_t QRV_WSAEACCES = 10013;
constexpr int32_t QRV_WSAEFAULT = 10014;
constexpr int32_t QRV_WSAEINVAL = 10022;
constexpr int32_t QRV_WSAEMFILE = 10024;
constexpr int32_t QRV_WSAEWOULDBLOCK = 10035;
constexpr int32_t QRV_WSAEINPROGRESS = 10036;
constexpr int32_t QRV_WSAENOTSOCK = 10038;
constexpr int32_t QRV_WSAEADDRINUSE = 10048;
constexpr int32_t QRV_WSAEADDRNOTAVAIL = 10049;
constexpr int32_t QRV_WSAECONNABORTED = 10053;
constexpr int32_t QRV_WSAECONNRESET = 10054;
constexpr int32_t QRV_WSAENOBUFS = 10055;
constexpr int32_t QRV_WSAENOTCONN = 10057;
constexpr int32_t QRV_WSAESHUTDOWN = 10058;
constexpr int32_t QRV_WSAETIMEDOUT = 10060;
constexpr int32_t QRV_WSAECONNREFUSED = 10061;
// Any operating-system error without a counterpart of its own.
constexpr int32_t QRV_WSASYSCALLFAILURE = 10107;

constexpr int16_t QRV_AF_INET = 2;

// An IPv4 socket address: family, port and address, both in network order
// (the address's first byte is the first dotted part).
struct QrvSocketAddress {
    int16_t family;
    uint16_t port;
    uint32_t address;
};

// Byte order of the wire.
uint32_t QRV_htonl(uint32_t value);
uint16_t QRV_htons(uint16_t value);
uint32_t QRV_ntohl(uint32_t value);
uint16_t QRV_ntohs(uint16_t value);

// The error code of the calling thread's last failed socket call (0 before
// any). Successful calls leave it alone.
int32_t QRV_SocketLastError();
void QRV_SetSocketLastError(int32_t code);
// The code an operating-system error number stands for.
int32_t QRV_SocketErrorFromErrno(int error_number);
// The constant name of a code ("WSAECONNRESET") for the codes 10036 to
// 10071, 10091 to 10093 and 10101; NULL for every other code.
const char *QRV_SocketErrorName(int32_t code);

// A new IPv4 stream socket, or QRV_INVALID_SOCKET. Sockets are not inherited
// by started programs.
QRV_SOCKET QRV_SocketCreateTcp();
// Binds (0) or fails (-1). With reuse set a listening port can be taken again
// while connections of an earlier listener wait out their close.
int QRV_SocketBind(QRV_SOCKET s, const QrvSocketAddress *address, bool reuse);
int QRV_SocketListen(QRV_SOCKET s, int backlog);
// The FIONBIO switch: non-zero mode makes the socket non-blocking. 0 or -1.
int QRV_SocketSetNonBlocking(QRV_SOCKET s, uint32_t mode);
// A connection waiting on a listening socket, or QRV_INVALID_SOCKET (would
// block included). peer may be NULL. The new socket takes the blocking mode
// of the listening socket, so a polling server's connections never block.
QRV_SOCKET QRV_SocketAccept(QRV_SOCKET s, QrvSocketAddress *peer);
// Connects; 0 or -1 (10061 when nobody listens).
int QRV_SocketConnect(QRV_SOCKET s, const QrvSocketAddress *address);
// Sends part of the bytes: the count sent, or -1. Never raises SIGPIPE.
int32_t QRV_SocketSend(QRV_SOCKET s, const void *bytes, int32_t length);
// Receives up to size bytes: the count (> 0); 0 when the peer closed the
// connection (or size is 0); -1 on an error, would block included.
int32_t QRV_SocketRecv(QRV_SOCKET s, void *buffer, int32_t size);
// The same without waiting, whatever the socket's blocking mode: -1 with
// 10035 when nothing could be sent or nothing is waiting.
int32_t QRV_SocketSendNoWait(QRV_SOCKET s, const void *bytes, int32_t length);
int32_t QRV_SocketRecvNoWait(QRV_SOCKET s, void *buffer, int32_t size);
// 1 when the peer has closed the connection or it broke (reset), 0 while it
// is open, whether or not bytes wait; takes none of them.
int QRV_SocketPeerGone(QRV_SOCKET s);
// SO_LINGER: on with 0 seconds makes the close reset the connection.
int QRV_SocketSetLinger(QRV_SOCKET s, int on, int seconds);
// Closes; 0 or -1.
int QRV_SocketClose(QRV_SOCKET s);
// Cancel from another thread: shuts the socket down both ways, so a send or
// receive blocked on it in its owner's thread returns. The descriptor stays
// open: its owner closes it.
int QRV_SocketCancel(QRV_SOCKET s);
// The local address the socket is bound to (the port chosen for port 0).
int QRV_SocketLocalAddress(QRV_SOCKET s, QrvSocketAddress *address);
// Waits up to timeout_ms for the socket to become readable (a connection
// waiting on a listening socket). 1 readable, 0 timed out, -1 error.
int QRV_SocketWaitReadable(QRV_SOCKET s, int32_t timeout_ms);
// Waits up to timeout_ms for any of count sockets to become readable (or
// closed by its peer). 1 one is, 0 timed out, -1 error.
int QRV_SocketWaitAnyReadable(const QRV_SOCKET *sockets, int32_t count, int32_t timeout_ms);
// Waits up to timeout_ms for room to send. 1 writable (or the connection
// failed, which the next send reports), 0 timed out, -1 error.
int QRV_SocketWaitWritable(QRV_SOCKET s, int32_t timeout_ms);
