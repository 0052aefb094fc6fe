/*
 * Wraps the Linux calls for IPv4 TCP sockets and reports their failures as Winsock error numbers.
 * Apart from QRV_SocketPeerGone, a failing wrapper goes through Fail, which translates errno,
 * stores the code for the calling thread and returns -1. A success leaves the stored code alone,
 * so it means something only right after a failure. A server goes through create, bind, listen and
 * accept, a client through create and connect; both then send, receive and wait on the descriptor.
 * Addresses and ports stay in network byte order on the way in and out.
 */
#include "core/platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// One slot per thread, so a failure on one connection's thread cannot overwrite the code another
// thread is about to read.
thread_local int32_t t_lastError = 0;

// Keeps the error of a failed call for the calling thread; returns -1 so
// failure paths can end with it.
int Fail(int error_number)
{
    t_lastError = QRV_SocketErrorFromErrno(error_number);
    return -1;
}

// A socket must never be descriptor 0, which the network layer reads as "no
// socket". Descriptor 0 only comes back when standard input was closed:
// move the socket up and keep 0 taken by /dev/null.
int AwayFromZero(int fd)
{
    if (fd != 0)
        return fd;
    // The copy takes the lowest free number from 1 up and shares the open socket, so a
    // non-blocking mode set by accept4 holds for it too.
    int moved = fcntl(0, F_DUPFD_CLOEXEC, 1);
    if (moved < 0) {
        // close may change errno, and the callers pass errno to Fail, so the reason fcntl failed
        // is put back afterwards.
        int e = errno;
        close(0);
        errno = e;
        return -1;
    }
    // Descriptor 0 is still the socket here, so a successful open cannot return 0. With the socket
    // on 0 and its copy on 5, /dev/null might open as 6, is copied over 0, and 6 is closed.
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd > 0) {
        dup2(null_fd, 0);  // replaces the socket's first descriptor
        close(null_fd);
    } else {
        // Without /dev/null the number 0 is given up: left open, it would keep the connection
        // alive after the caller closes the moved descriptor.
        close(0);
    }
    return moved;
}

// Port and address are copied unswapped, so the caller must supply them in network byte order.
// Only QRV_AF_INET is translated; another family goes through as it is, for the system to judge.
// The address must not be NULL, which the callers check first.
void ToSockaddr(const QrvSocketAddress *address, sockaddr_in *out)
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = static_cast<sa_family_t>(address->family == QRV_AF_INET ? AF_INET : address->family);
    out->sin_port = address->port;
    out->sin_addr.s_addr = address->address;
}

void FromSockaddr(const sockaddr_in &in, QrvSocketAddress *address)
{
    address->family = in.sin_family == AF_INET ? QRV_AF_INET : static_cast<int16_t>(in.sin_family);
    address->port = in.sin_port;
    address->address = in.sin_addr.s_addr;
}

struct ErrorName {
    int32_t code;
    const char *name;
};

// Searched from the top by QRV_SocketErrorName; a code without an entry here has no name and gives
// a null pointer.
constexpr ErrorName kErrorNames[] = {
    {10036, "WSAEINPROGRESS"},     {10037, "WSAEALREADY"},       {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},    {10040, "WSAEMSGSIZE"},       {10041, "WSAEPROTOTYPE"},
    {10042, "WSAENOPROTOOPT"},     {10043, "WSAEPROTONOSUPPORT"}, {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},      {10046, "WSAEPFNOSUPPORT"},   {10047, "WSAEAFNOSUPPORT"},
    {10048, "WSAEADDRINUSE"},      {10049, "WSAEADDRNOTAVAIL"},  {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},     {10052, "WSAENETRESET"},      {10053, "WSAECONNABORTED"},
    {10054, "WSAECONNRESET"},      {10055, "WSAENOBUFS"},        {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},        {10058, "WSAESHUTDOWN"},      {10059, "WSAETOOMANYREFS"},
    {10060, "WSAETIMEDOUT"},       {10061, "WSAECONNREFUSED"},   {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},    {10064, "WSAEHOSTDOWN"},      {10065, "WSAEHOSTUNREACH"},
    {10066, "WSAENOTEMPTY"},       {10067, "WSAEPROCLIM"},       {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},          {10070, "WSAESTALE"},         {10071, "WSAEREMOTE"},
    {10091, "WSASYSNOTREADY"},     {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
    {10101, "WSAEDISCON"},
};

}  // namespace

uint32_t QRV_htonl(uint32_t value) { return htonl(value); }
// On a little-endian machine port 80 (0x0050) becomes 0x5000, which is 20480 when read as a plain
// number.
uint16_t QRV_htons(uint16_t value) { return htons(value); }
uint32_t QRV_ntohl(uint32_t value) { return ntohl(value); }
uint16_t QRV_ntohs(uint16_t value) { return ntohs(value); }

int32_t QRV_SocketLastError() { return t_lastError; }
void QRV_SetSocketLastError(int32_t code) { t_lastError = code; }

// The plain numbers are those of kErrorNames: EALREADY gives 10037, which is named WSAEALREADY
// there. Several errno values can share one code, so the way back is not unique. An errno not
// listed becomes QRV_WSASYSCALLFAILURE, and only 0 gives 0.
int32_t QRV_SocketErrorFromErrno(int error_number)
{
    switch (error_number) {
    case 0: return 0;
    case EINTR: return QRV_WSAEINTR;
    case EBADF: return QRV_WSAEBADF;
    case EACCES: case EPERM: return QRV_WSAEACCES;
    case EFAULT: return QRV_WSAEFAULT;
    case EINVAL: return QRV_WSAEINVAL;
    case EMFILE: case ENFILE: return QRV_WSAEMFILE;
    case EAGAIN: return QRV_WSAEWOULDBLOCK;  // EWOULDBLOCK is the same number on Linux
    case EINPROGRESS: return QRV_WSAEINPROGRESS;
    case EALREADY: return 10037;
    case ENOTSOCK: return QRV_WSAENOTSOCK;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return QRV_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return QRV_WSAEADDRNOTAVAIL;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return QRV_WSAECONNABORTED;
    // A send on a connection the peer has reset or closed.
    case ECONNRESET: case EPIPE: return QRV_WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return QRV_WSAENOBUFS;
    case EISCONN: return 10056;
    case ENOTCONN: return QRV_WSAENOTCONN;
    case ESHUTDOWN: return QRV_WSAESHUTDOWN;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return QRV_WSAETIMEDOUT;
    case ECONNREFUSED: return QRV_WSAECONNREFUSED;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return QRV_WSASYSCALLFAILURE;
    }
}

const char *QRV_SocketErrorName(int32_t code)
{
    for (const ErrorName &entry : kErrorNames)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

namespace {

// Both packet protocols write a message as packets of their own, one send
// each; held back by Nagle's algorithm, every packet after the first would
// wait for the peer's delayed acknowledgement.
void SendAtOnce(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

QRV_SOCKET QRV_SocketCreateTcp()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(errno);
    // Must come before the descriptor is used or returned, since its number may change here.
    fd = AwayFromZero(fd);
    if (fd < 0)
        return Fail(errno);
    SendAtOnce(fd);
    return fd;
}

int QRV_SocketBind(QRV_SOCKET s, const QrvSocketAddress *address, bool reuse)
{
    if (address == nullptr)
        return Fail(EFAULT);
    // The option has to be set before bind, because the system consults it while binding.
    if (reuse) {
        int on = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return Fail(errno);
    }
    sockaddr_in in;
    ToSockaddr(address, &in);
    if (bind(s, reinterpret_cast<const sockaddr *>(&in), sizeof in) != 0)
        return Fail(errno);
    return 0;
}

int QRV_SocketListen(QRV_SOCKET s, int backlog)
{
    if (listen(s, backlog) != 0)
        return Fail(errno);
    return 0;
}

// Any mode other than 0 makes the socket non-blocking. On a listening socket this also decides the
// mode of the connections QRV_SocketAccept returns.
int QRV_SocketSetNonBlocking(QRV_SOCKET s, uint32_t mode)
{
    int on = mode != 0 ? 1 : 0;
    if (ioctl(s, FIONBIO, &on) != 0)
        return Fail(errno);
    return 0;
}

QRV_SOCKET QRV_SocketAccept(QRV_SOCKET s, QrvSocketAddress *peer)
{
    // Linux does not hand the listener's non-blocking mode on to an accepted socket, so it is read
    // here and requested through accept4.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        return Fail(errno);
    int accept_flags = SOCK_CLOEXEC | ((flags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0);
    sockaddr_in in;
    socklen_t length = sizeof in;
    int fd;
    do {
        // accept4 overwrites length with the size of the peer's address, so each try must start
        // from the full room.
        length = sizeof in;
        fd = accept4(s, reinterpret_cast<sockaddr *>(&in), &length, accept_flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail(errno);
    fd = AwayFromZero(fd);
    if (fd < 0)
        return Fail(errno);
    SendAtOnce(fd);
    if (peer != nullptr) {
        // Cleared first, so an address shorter than sockaddr_in leaves zeros rather than unset
        // bytes.
        std::memset(peer, 0, sizeof *peer);
        if (length >= sizeof in)
            FromSockaddr(in, peer);
    }
    return fd;
}

// On a non-blocking socket a connect still under way returns -1 with QRV_WSAEINPROGRESS; the
// caller then waits until the socket is writable.
int QRV_SocketConnect(QRV_SOCKET s, const QrvSocketAddress *address)
{
    if (address == nullptr)
        return Fail(EFAULT);
    sockaddr_in in;
    ToSockaddr(address, &in);
    if (connect(s, reinterpret_cast<const sockaddr *>(&in), sizeof in) == 0)
        return 0;
    if (errno != EINTR)
        return Fail(errno);
    // An interrupted connect goes on in the background: wait for its outcome
    // as a blocking connect would have.
    pollfd p{s, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0) {
        if (errno != EINTR)
            return Fail(errno);
    }
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the errno of the failure, ECONNREFUSED for example.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return Fail(errno);
    if (error != 0)
        return Fail(error);
    return 0;
}

// May send fewer bytes than asked; the caller goes on from the returned count.
int32_t QRV_SocketSend(QRV_SOCKET s, const void *bytes, int32_t length)
{
    if (length < 0 || (bytes == nullptr && length > 0))
        return Fail(EINVAL);
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, which would end the process
        // by default. The call fails with EPIPE instead, reported as QRV_WSAECONNRESET.
        n = send(s, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(errno);
    return static_cast<int32_t>(n);
}

// With a size above 0, an answer of 0 means the peer has finished sending; it is not an error.
int32_t QRV_SocketRecv(QRV_SOCKET s, void *buffer, int32_t size)
{
    if (size < 0 || (buffer == nullptr && size > 0))
        return Fail(EINVAL);
    ssize_t n;
    do {
        n = recv(s, buffer, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(errno);
    return static_cast<int32_t>(n);
}

int32_t QRV_SocketSendNoWait(QRV_SOCKET s, const void *bytes, int32_t length)
{
    if (length < 0 || (bytes == nullptr && length > 0))
        return Fail(EINVAL);
    ssize_t n;
    do {
        // MSG_DONTWAIT holds for this one call and leaves the socket's mode alone. A full send
        // buffer gives -1 with QRV_WSAEWOULDBLOCK.
        n = send(s, bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(errno);
    return static_cast<int32_t>(n);
}

// When nothing has arrived the answer is -1 with QRV_WSAEWOULDBLOCK, which keeps it apart from the
// 0 of a peer that has finished sending.
int32_t QRV_SocketRecvNoWait(QRV_SOCKET s, void *buffer, int32_t size)
{
    if (size < 0 || (buffer == nullptr && size > 0))
        return Fail(EINVAL);
    ssize_t n;
    do {
        n = recv(s, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail(errno);
    return static_cast<int32_t>(n);
}

// Peeks at one byte without taking it, so the next receive still gets it. Unread data counts as a
// present peer, even if the peer closed after sending it. End of stream, or an error other than
// "nothing there yet", counts as gone. The thread's stored error is not touched.
int QRV_SocketPeerGone(QRV_SOCKET s)
{
    char byte = 0;
    ssize_t n;
    do {
        n = recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return 0;
    if (n == 0)
        return 1;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : 1;
}

// With on set and seconds 0, closing a TCP socket drops unsent data and resets the connection.
int QRV_SocketSetLinger(QRV_SOCKET s, int on, int seconds)
{
    linger l;
    l.l_onoff = on;
    l.l_linger = seconds;
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        return Fail(errno);
    return 0;
}

int QRV_SocketClose(QRV_SOCKET s)
{
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (close(s) != 0 && errno != EINTR)
        return Fail(errno);
    return 0;
}

// Ends both directions, which wakes a thread blocked in a receive on the socket. The descriptor
// stays open, so its number cannot be reused under that thread, and QRV_SocketClose is still
// needed.
int QRV_SocketCancel(QRV_SOCKET s)
{
    if (shutdown(s, SHUT_RDWR) != 0)
        return Fail(errno);
    return 0;
}

// After a bind to port 0 this tells which port the system chose.
int QRV_SocketLocalAddress(QRV_SOCKET s, QrvSocketAddress *address)
{
    if (address == nullptr)
        return Fail(EFAULT);
    sockaddr_in in;
    socklen_t length = sizeof in;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&in), &length) != 0)
        return Fail(errno);
    std::memset(address, 0, sizeof *address);
    FromSockaddr(in, address);
    return 0;
}

namespace {

// Answers 1 when ready, 0 when the time ran out, -1 on failure. A timeout of 0 only looks, and a
// negative one waits without limit. poll also reports errors and hang-ups, so 1 does not promise
// that the next call succeeds.
int WaitFor(QRV_SOCKET s, short events, int32_t timeout_ms)
{
    pollfd p{s, events, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return Fail(errno);
    return rc > 0 ? 1 : 0;
}

}  // namespace

int QRV_SocketWaitReadable(QRV_SOCKET s, int32_t timeout_ms)
{
    return WaitFor(s, POLLIN, timeout_ms);
}

int QRV_SocketWaitWritable(QRV_SOCKET s, int32_t timeout_ms)
{
    return WaitFor(s, POLLOUT, timeout_ms);
}

// Tells only that some socket is ready, not which one; the caller has to try them. An empty list
// answers 0 at once, without waiting out the timeout.
int QRV_SocketWaitAnyReadable(const QRV_SOCKET *sockets, int32_t count, int32_t timeout_ms)
{
    if (count <= 0 || sockets == nullptr)
        return 0;
    std::vector<pollfd> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        p[static_cast<size_t>(i)] = pollfd{sockets[i], POLLIN, 0};
    int rc;
    do {
        rc = poll(p.data(), p.size(), timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return Fail(errno);
    return rc > 0 ? 1 : 0;
}
