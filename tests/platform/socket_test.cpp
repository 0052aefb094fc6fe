/*
 * Runs the socket layer over real loopback connections, with one instance playing both client and
 * server. The fixture makes the instance; Listen opens a server on a free port and stores that
 * port, and Connect then uses it to build a connected pair, so Listen has to come first. The tests
 * send, receive, close, reset or cancel on that pair and check return values, WSA-style error
 * codes, status text and the trace lines caught by a CapturingSink. Sockets pass through Keep so
 * that TearDown closes them, and through Forget when a test closes them itself.
 */
#include "core/platform/process.h"
#include "core/platform/socket.h"
#include "exec/startup.h"
#include "net/net_socket.h"

#include "instance_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// 127.0.0.1 as the C library's address parser returns it: the first dotted
// part in the first byte.
int64_t LoopbackNetworkValue()
{
    // Copying the bytes keeps their memory order whatever the machine; on a little-endian one the
    // value reads as 0x0100007F.
    const unsigned char bytes[4] = {127, 0, 0, 1};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The same address in host order: 127 in the top byte and 1 in the lowest.
constexpr int64_t kLoopbackHostValue = 0x7F000001;

// Reads back the port the system really assigned, converted to host order, or -1 when the socket
// has no readable local address.
int32_t BoundPort(int32_t s)
{
    QrvSocketAddress a{};
    if (QRV_SocketLocalAddress(s, &a) != 0)
        return -1;
    return QRV_ntohs(a.port);
}

// Owns one fresh instance per test and the list of sockets still to be closed at its end.
class SocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst_.reset(CreateVelquorInstance());
        ASSERT_NE(inst_, nullptr);
    }
    void TearDown() override
    {
        // Whatever is left in open_ is closed here. A socket that a test has closed must be off
        // the list by then, because its number may already belong to a newer socket.
        for (int32_t s : open_)
            QRV_SocketClose(s);
        ReleaseInstanceSockets(inst_.get());
    }

    // Hands its argument back, so it can wrap a creating call directly. Zero and negative results,
    // which mean no socket, are not recorded.
    int32_t Keep(int32_t s)
    {
        if (s > 0)
            open_.push_back(s);
        return s;
    }
    void Forget(int32_t s) { std::erase(open_, s); }

    // A listening server on a free port, its port kept as the server port.
    int32_t Listen()
    {
        // Port 0 lets the system choose a free port. The real number replaces it below, so that
        // clients and a second listener use the port actually bound.
        inst_->server_port = 0;
        int32_t s = Keep(QRV_CreateServerSocket(inst_.get()));
        EXPECT_GT(s, 0);
        inst_->server_port = BoundPort(s);
        return s;
    }

    // A client connected to the listener through the server address record,
    // and the server's side of the connection.
    void Connect(int32_t listening, int32_t *client, int32_t *served)
    {
        // The connect can finish before anyone accepts, because the system completes the handshake
        // for a listening socket and queues the connection. That is why one thread can do both
        // sides in this order.
        ASSERT_EQ(QRV_SetServerAddress(inst_.get(), LoopbackNetworkValue(), inst_->server_port), 1);
        *client = Keep(QRV_CreateClientSocket(inst_.get()));
        ASSERT_GT(*client, 0);
        ASSERT_EQ(QRV_ConnectToServer(inst_.get(), *client), 0);
        // With the stop flag set, the accept loop would give up and answer 0 instead of a socket.
        inst_->stop_flag = 0;
        *served = Keep(QRV_AcceptClientLoop(inst_.get(), listening));
        ASSERT_GT(*served, 0);
    }

    std::unique_ptr<UserSlot, InstanceDeleter> inst_;
    std::vector<int32_t> open_;
};

TEST_F(SocketTest, LoopbackRoundTripThroughServerAddress)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);

    // The kept address is in host order; the record holds the bytes 127.0.0.1.
    EXPECT_EQ(inst_->server_address, kLoopbackHostValue);
    QrvSocketAddress record = QRV_GetServerAddressRecord(inst_.get());
    EXPECT_EQ(record.family, QRV_AF_INET);
    EXPECT_EQ(QRV_ntohs(record.port), inst_->server_port);
    EXPECT_EQ(QRV_ntohl(record.address), 0x7F000001u);

    const char request[] = "SELECT 1";
    // sizeof counts the terminating zero, so 9 bytes travel for the 8 characters of the text and
    // the received buffer compares as a string.
    ASSERT_EQ(QRV_SendAll(nullptr, client, request, sizeof request), 1);
    // The served socket is non-blocking like its listener: poll until it arrives.
    char buffer[64] = {};
    int32_t got = -1;
    // The number of rounds is bounded so that a lost message fails the test rather than hanging
    // it. Any error other than would-block stops it at once.
    for (int i = 0; i < 2000 && got < 0; ++i) {
        got = QRV_RecvPoll(inst_.get(), served, buffer, sizeof buffer, 0);
        if (got < 0) {
            ASSERT_EQ(QRV_GetSocketError(inst_.get()), QRV_WSAEWOULDBLOCK);
            QRV_SocketWaitReadable(served, 10);
        }
    }
    ASSERT_EQ(got, static_cast<int32_t>(sizeof request));
    EXPECT_STREQ(buffer, request);

    const char reply[] = "ok";
    ASSERT_EQ(QRV_SendAll(nullptr, served, reply, sizeof reply), 1);
    char answer[8] = {};
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, answer, sizeof answer, -1), static_cast<int32_t>(sizeof reply));
    EXPECT_STREQ(answer, reply);
}

TEST_F(SocketTest, ParallelServerAddressTakesHostOrder)
{
    inst_->parallel_port = 0;
    int32_t listening = Keep(QRV_CreateParallelServerSocket(inst_.get()));
    ASSERT_GT(listening, 0);
    int32_t port = BoundPort(listening);
    // This setter takes the address in host order, whereas QRV_SetServerAddress is given network
    // byte order in Connect. Both records end up holding the same bytes.
    ASSERT_EQ(QRV_SetParallelServerAddress(inst_.get(), kLoopbackHostValue, port), 1);
    QrvSocketAddress record = QRV_GetParallelServerAddressRecord(inst_.get());
    EXPECT_EQ(QRV_ntohl(record.address), 0x7F000001u);

    int32_t client = Keep(QRV_CreateClientSocket(inst_.get()));
    ASSERT_EQ(QRV_ConnectToParallelServer(inst_.get(), client), 0);
    int32_t peer = 0;
    // An answer of 0 means nobody is waiting yet. Keep ignores it, so repeated attempts add only
    // the accepted peer to the list.
    for (int i = 0; i < 2000 && peer == 0; ++i) {
        peer = Keep(QRV_AcceptPeerNoWait(inst_.get(), listening));
        if (peer == 0)
            QRV_SocketWaitReadable(listening, 10);
    }
    ASSERT_GT(peer, 0);
    EXPECT_EQ(QRV_ntohl(QRV_LastPeerAddress()->address), 0x7F000001u);

    // The mutex-server setter builds the same record with an any-address
    // local record beside it.
    QrvSocketAddress local{}, target{};
    // Nothing connects to port 5000; only the contents of the records are compared.
    ASSERT_EQ(QRV_FillAddressPair(inst_.get(), kLoopbackHostValue, 5000, &local, &target), 1);
    EXPECT_EQ(QRV_ntohs(target.port), 5000);
    EXPECT_EQ(QRV_ntohl(target.address), 0x7F000001u);
    EXPECT_EQ(local.family, QRV_AF_INET);
    EXPECT_EQ(local.address, 0u);
    ASSERT_EQ(QRV_SetMutexServerAddress(inst_.get(), kLoopbackHostValue, 5000), 1);
    QrvSocketAddress mutex = QRV_GetMutexServerAddressRecord(inst_.get());
    EXPECT_EQ(mutex.port, target.port);
    EXPECT_EQ(mutex.address, target.address);
}

TEST_F(SocketTest, RefusedConnectGives10061AndItsTraceLine)
{
    // A port that was free a moment ago and has no listener now.
    int32_t probe = QRV_CreateServerSocket(inst_.get());
    ASSERT_GT(probe, 0);
    int32_t port = BoundPort(probe);
    // Closing the probe frees its port with nothing listening on it, so a connect there is
    // refused. It was never passed to Keep, so TearDown won't close it again.
    QRV_SocketClose(probe);

    CapturingSink sink;
    inst_->display_on = 1;
    // Both rounds must give the same error code, and only comm_debug decides whether a line is
    // written. Each round uses a new client, as the earlier one has already had a failed connect.
    for (int tracing : {0, 1}) {
        sink.lines.clear();
        inst_->comm_debug = static_cast<uint8_t>(tracing);
        ASSERT_EQ(QRV_SetServerAddress(inst_.get(), LoopbackNetworkValue(), port), 1);
        int32_t client = Keep(QRV_CreateClientSocket(inst_.get()));
        ASSERT_GT(client, 0);
        EXPECT_EQ(QRV_ConnectToServer(inst_.get(), client), -1);
        EXPECT_EQ(QRV_GetSocketError(inst_.get()), QRV_WSAECONNREFUSED);
        if (tracing)
            EXPECT_EQ(sink.lines, std::vector<std::string>{"WSAGetLastError:'WSAECONNREFUSED' \n"});
        else
            EXPECT_TRUE(sink.lines.empty());
    }
}

TEST_F(SocketTest, ErrorTraceLinesNameTheListedCodes)
{
    struct Case {
        int32_t code;
        const char *line;  // NULL: no line
    };
    // Would-block is the one code here that stays silent. The neighbours 10071 and 10072 show a
    // listed code beside an unlisted one, and even 0, no error at all, gets the unknown line.
    const Case cases[] = {
        {10035, nullptr},
        {10036, "WSAGetLastError:'WSAEINPROGRESS' \n"},
        {10054, "WSAGetLastError:'WSAECONNRESET' \n"},
        {10071, "WSAGetLastError:'WSAEREMOTE' \n"},
        {10072, "WSAGetLastError:'UNKNOWN ERROR CODE' \n"},
        {10091, "WSAGetLastError:'WSASYSNOTREADY' \n"},
        {10093, "WSAGetLastError:'WSANOTINITIALISED' \n"},
        {10101, "WSAGetLastError:'WSAEDISCON' \n"},
        {10004, "WSAGetLastError:'UNKNOWN ERROR CODE' \n"},
        {0, "WSAGetLastError:'UNKNOWN ERROR CODE' \n"},
    };
    CapturingSink sink;
    inst_->display_on = 1;
    inst_->comm_debug = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        sink.lines.clear();
        // The code is planted directly, so no real failure is needed. It must read back unchanged
        // even when the trace calls it unknown.
        QRV_SetSocketLastError(c.code);
        EXPECT_EQ(QRV_GetSocketError(inst_.get()), c.code);
        if (c.line == nullptr)
            EXPECT_TRUE(sink.lines.empty());
        else
            EXPECT_EQ(sink.lines, std::vector<std::string>{c.line});
    }
}

TEST(SocketErrors, LinuxErrorsMapToTheirNumbers)
{
    // EAGAIN and EWOULDBLOCK are the same number on Linux. EPIPE shares 10054 with ECONNRESET, so
    // callers see one code for a lost connection whether a send or a receive noticed it.
    EXPECT_EQ(QRV_SocketErrorFromErrno(EAGAIN), 10035);
    EXPECT_EQ(QRV_SocketErrorFromErrno(EWOULDBLOCK), 10035);
    EXPECT_EQ(QRV_SocketErrorFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(QRV_SocketErrorFromErrno(EPIPE), 10054);
    EXPECT_EQ(QRV_SocketErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(QRV_SocketErrorFromErrno(EADDRINUSE), 10048);
    EXPECT_EQ(QRV_SocketErrorFromErrno(ENOTCONN), 10057);
    // An error with no counterpart must not land on a meaningful code such
    // as would-block (EDEADLK is 35 on Linux).
    EXPECT_EQ(QRV_SocketErrorFromErrno(EDEADLK), QRV_WSASYSCALLFAILURE);
}

TEST_F(SocketTest, AcceptWithNobodyWaitingIsNoError)
{
    int32_t listening = Listen();
    CapturingSink sink;
    inst_->display_on = 1;
    // Cleared first, so that an empty text afterwards proves that the accept wrote no message.
    inst_->status_text[0] = '\0';

    EXPECT_EQ(QRV_AcceptClientNoWait(inst_.get(), listening, nullptr), 0);
    // The return value 0 alone doesn't tell an idle listener from a broken one; accept_state holds
    // the reason.
    EXPECT_EQ(inst_->accept_state, QRV_WSAEWOULDBLOCK);
    EXPECT_STREQ(inst_->status_text, "");
    EXPECT_TRUE(sink.lines.empty());

    inst_->comm_debug = 1;
    EXPECT_EQ(QRV_AcceptClientNoWait(inst_.get(), listening, nullptr), 0);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"QRV_AcceptClientNoWait: No connection found, Error code:"});
    EXPECT_STREQ(inst_->status_text, "");

    // The loop of a stopped instance gives up instead of waiting for ever.
    inst_->stop_flag = 1;
    EXPECT_EQ(QRV_AcceptClientLoop(inst_.get(), listening), 0);
}

TEST_F(SocketTest, AcceptOnAClosedListenerIsReported)
{
    int32_t listening = Listen();
    // Taken off the list before the close, so TearDown leaves the number alone.
    Forget(listening);
    QRV_SocketClose(listening);
    // Still 0, as with an idle listener, but here accept_state and the status text report the bad
    // descriptor. The loop does make the difference in its result: -1 for this failure, 0 when
    // stopped.
    EXPECT_EQ(QRV_AcceptClientNoWait(inst_.get(), listening, nullptr), 0);
    EXPECT_EQ(inst_->accept_state, QRV_WSAEBADF);
    EXPECT_STREQ(inst_->status_text, "accept() generated error 10009");
    inst_->stop_flag = 0;
    EXPECT_EQ(QRV_AcceptClientLoop(inst_.get(), listening), -1);
}

TEST_F(SocketTest, SecondListenerOnABusyPortIsReported)
{
    // Listen leaves the bound port in server_port, so the next create call tries that same port
    // and gets 10048, address in use.
    Listen();
    EXPECT_EQ(QRV_CreateServerSocket(inst_.get()), 0);
    EXPECT_STREQ(inst_->status_text, "bind() generated error 10048");
}

TEST_F(SocketTest, NonBlockingReceiveWouldBlock)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);

    CapturingSink sink;
    inst_->display_on = 1;
    inst_->comm_debug = 1;
    // Setting the field is not enough: QRV_SetSocketMode applies it to the given socket, with 1
    // for non-blocking and 0 for blocking.
    inst_->socket_mode = 1;
    ASSERT_EQ(QRV_SetSocketMode(inst_.get(), client), 0);
    char buffer[16];
    // Three tries on a silent connection end in -1 with would-block, and no trace line appears
    // although tracing is on.
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, 3), -1);
    EXPECT_EQ(QRV_GetSocketError(inst_.get()), QRV_WSAEWOULDBLOCK);
    EXPECT_TRUE(sink.lines.empty());

    // Back to blocking: the receive waits for the bytes.
    inst_->socket_mode = 0;
    ASSERT_EQ(QRV_SetSocketMode(inst_.get(), client), 0);
    ASSERT_EQ(QRV_SendAll(nullptr, served, "x", 1), 1);
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, 0), 1);
}

TEST_F(SocketTest, StoppedServerReceivesNothing)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);
    ASSERT_EQ(QRV_SendAll(nullptr, served, "abc", 3), 1);

    char buffer[8] = {};
    // A server instance with its stop flag set answers 0 before reading anything, even though
    // three bytes have been sent. That 0 looks the same as a peer's orderly close, so the flag
    // tells them apart.
    inst_->server_mode = 1;
    inst_->stop_flag = 1;
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, -1), 0);
    // The bytes are still there for the next receive.
    inst_->stop_flag = 0;
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, -1), 3);
    EXPECT_STREQ(buffer, "abc");
}

TEST_F(SocketTest, PeerCloseEndsTheReceiveEvenWithoutLimit)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);
    ASSERT_EQ(QRV_SendAll(nullptr, served, "last", 4), 1);
    Forget(served);
    ASSERT_EQ(QRV_CloseSocket(inst_.get(), served), 0);

    char buffer[16];
    // Bytes sent before the close are still delivered first; the end of the connection shows only
    // on the next receive.
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, -1), 4);
    // tries -1 must not spin on a connection that is gone.
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, -1), 0);
}

TEST_F(SocketTest, ServerSideCloseResetsTheConnection)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);
    CapturingSink sink;
    inst_->display_on = 1;
    inst_->comm_debug = 1;

    Forget(served);
    // This instance created the listener, and its close resets the connection: the client gets -1
    // and 10054 rather than the 0 of an orderly end. An instance without a listener closes
    // gracefully, as the next test shows.
    ASSERT_EQ(QRV_CloseClientByServer(inst_.get(), served), 0);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "QRV_CloseClientByServer: Closing Soket No " + std::to_string(served) + " ");

    char buffer[16];
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, -1), -1);
    EXPECT_EQ(QRV_GetSocketError(inst_.get()), QRV_WSAECONNRESET);
    EXPECT_EQ(sink.lines.back(), "WSAGetLastError:'WSAECONNRESET' \n");
}

TEST_F(SocketTest, ClientCloseWithoutListenerIsGraceful)
{
    // Another instance that never created a listening socket closes its side
    // of the connection: the peer sees an orderly end, not a reset.
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);
    std::unique_ptr<UserSlot, InstanceDeleter> other(CreateVelquorInstance());
    Forget(client);
    ASSERT_EQ(QRV_CloseClientByServer(other.get(), client), 0);
    ReleaseInstanceSockets(other.get());

    char buffer[16];
    // The served socket is non-blocking, so the receive must wait until the close has arrived;
    // otherwise it could answer would-block instead of 0.
    ASSERT_EQ(QRV_SocketWaitReadable(served, 5000), 1);
    EXPECT_EQ(QRV_RecvPoll(inst_.get(), served, buffer, sizeof buffer, 0), 0);
}

TEST_F(SocketTest, LargeSendArrivesWhole)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);

    // Far more than the socket buffers hold: the receiver drains it in pieces
    // while the sender is still at it.
    std::vector<char> out(8 * 1024 * 1024);
    // The values vary with the position (0, 16, 32, 49 for the first four bytes), so pieces lost
    // or put in the wrong order are likely to show in the comparison.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>((i * 131u) >> 3);
    std::vector<char> in;
    in.reserve(out.size());
    // The reader needs its own thread because a blocking send stops once the buffers are full.
    // With at most 100000 bytes a piece, the 8388608 bytes take at least 84 receives. Only this
    // thread touches the received data until it is joined.
    std::thread reader([&] {
        std::vector<char> piece(100000);
        while (in.size() < out.size()) {
            int32_t n = QRV_RecvPoll(inst_.get(), client, piece.data(), static_cast<int32_t>(piece.size()), -1);
            if (n <= 0)
                break;
            in.insert(in.end(), piece.begin(), piece.begin() + n);
        }
    });
    // Blocking sends on the served side (accepted sockets inherit the
    // listener's non-blocking mode).
    ASSERT_EQ(QRV_SetSocketMode(inst_.get(), served), 0);
    EXPECT_EQ(QRV_SendAll(nullptr, served, out.data(), static_cast<int32_t>(out.size())), 1);
    reader.join();
    EXPECT_TRUE(in == out);
}

TEST_F(SocketTest, SendOnAResetConnectionFails)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);
    Forget(served);
    ASSERT_EQ(QRV_CloseClientByServer(inst_.get(), served), 0);
    // One mebibyte of data for a connection that the other side has already reset.
    std::vector<char> data(1 << 20, 'z');
    // No SIGPIPE: the failure comes back as -1.
    EXPECT_EQ(QRV_SendAll(nullptr, client, data.data(), static_cast<int32_t>(data.size())), -1);
    EXPECT_EQ(QRV_GetSocketError(inst_.get()), QRV_WSAECONNRESET);
}

TEST_F(SocketTest, CancelFromAnotherThreadEndsABlockedReceive)
{
    int32_t listening = Listen();
    int32_t client, served;
    Connect(listening, &client, &served);

    // No receive into a 16-byte buffer can return 99, so a 0 afterwards must come from the ended
    // call.
    int32_t result = 99;
    std::thread owner([&] {
        char buffer[16];
        result = QRV_RecvPoll(inst_.get(), client, buffer, sizeof buffer, -1);
    });
    // Gives the other thread time to enter its receive, so that the cancel meets a call already
    // blocked. The join then makes its result visible here.
    QRV_Sleep(50);
    ASSERT_EQ(QRV_SocketCancel(client), 0);
    owner.join();
    EXPECT_EQ(result, 0);
    // The owner still closes its socket.
    Forget(client);
    EXPECT_EQ(QRV_CloseSocket(inst_.get(), client), 0);
}

TEST(SocketPlatform, SocketNeverTakesDescriptorZero)
{
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    // POSIX gives out the lowest free descriptor, so with 0 closed a plain socket call would
    // return 0, which the callers here read as no socket.
    close(0);
    QRV_SOCKET s = QRV_SocketCreateTcp();
    // Must be read before standard input is restored, since dup2 opens descriptor 0 again. An open
    // 0 at this point shows that something other than the returned socket occupies it.
    bool zero_taken = fcntl(0, F_GETFD) >= 0;
    dup2(saved, 0);
    close(saved);
    EXPECT_GT(s, 0);
    EXPECT_TRUE(zero_taken);
    if (s > 0)
        QRV_SocketClose(s);
}

TEST(SocketByteOrder, ReversalsInPlace)
{
    // The bytes are reversed whatever the machine's own order, unlike the hton and ntoh
    // conversions, which change nothing on a big-endian machine.
    unsigned char four[4] = {1, 2, 3, 4};
    QRV_ReverseBytes4(four);
    EXPECT_EQ(std::memcmp(four, "\x04\x03\x02\x01", 4), 0);
    unsigned char two[2] = {1, 2};
    QRV_ReverseBytes2(two);
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[1], 1);
    // Both directions do the same swap: on a little-endian machine each gives 0x3412.
    EXPECT_EQ(QRV_htons(0x1234), QRV_ntohs(0x1234));
    EXPECT_EQ(QRV_ntohl(QRV_htonl(0x01020304u)), 0x01020304u);
    EXPECT_EQ(QRV_GetClientMsgLong(), 0);
    EXPECT_EQ(QRV_GetClientMsgInt(), 0);
}

}  // namespace
