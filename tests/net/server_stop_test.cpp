// corvadb_server as its operator runs it: SIGTERM stops it even while a
// client's script runs for ever on it, and a server killed outright leaves
// each client session's pending changes to be rolled back at its restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_server.h"

extern char **environ;

namespace {

// A port nobody listens on now.
int32_t FreePort()
{
    int32_t s = QRV_SocketCreateTcp();
    QrvSocketAddress address{QRV_AF_INET, 0, QRV_htonl(0x7F000001)};
    QRV_SocketBind(s, &address, false);
    QrvSocketAddress bound{};
    QRV_SocketLocalAddress(s, &bound);
    QRV_SocketClose(s);
    return QRV_ntohs(bound.port);
}

bool Listens(int32_t port)
{
    int32_t s = QRV_SocketCreateTcp();
    QrvSocketAddress address{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(port)), QRV_htonl(0x7F000001)};
    bool connected = QRV_SocketConnect(s, &address) == 0;
    QRV_SocketClose(s);
    return connected;
}

// Waits up to seconds for the child to end: its wait status, or -1.
int WaitEnd(pid_t pid, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// corvadb_server started on the home and port; its process id.
pid_t StartServer(const TempHome &home, const std::string &port)
{
    const char *argv[] = {CORVADB_SERVER, home.path().c_str(), "127.0.0.1", port.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, CORVADB_SERVER, nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return 0;
    return pid;
}

// The token of quorvane's LOGIN once the server on port listens, or "".
std::string LoginWhenListening(int32_t port)
{
    std::string token;
    for (int i = 0; i < 600 && token.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Listens(port))
            token = LoginToken(port, WireProtocol::kB, "quorvane", "tolvibe");
    }
    return token;
}

TEST(ServerStopTest, SigtermStopsTheServerWhileAClientsEndlessScriptRuns)
{
    TempHome home;
    home.write("db/default/storedproc/forever.drx", "int main()\n{\n  while (1) { }\n  return 0;\n}\n");
    std::string port = std::to_string(FreePort());
    pid_t pid = StartServer(home, port);
    ASSERT_NE(pid, 0);

    std::string token = LoginWhenListening(std::stoi(port));
    ASSERT_FALSE(token.empty()) << "no LOGIN through the server";

    RawConnection client(std::stoi(port), WireProtocol::kB);
    ASSERT_TRUE(client.SendMessage(EncodeRequest(RequestSpec{"run drox 'forever.drx';", 1, "", token})));
    // Long enough for the script to be running; a stop that came before it
    // would pass without showing anything, never fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = WaitEnd(pid, 60);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "corvadb_server did not stop on SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

TEST(ServerStopTest, AKilledServersSessionsOfOneUserAreEachRolledBackAtItsRestart)
{
    TempHome home;
    home.mkdir("db");
    int32_t port = FreePort();
    pid_t pid = StartServer(home, std::to_string(port));
    ASSERT_NE(pid, 0);
    std::string a = LoginWhenListening(port);
    std::string b = LoginToken(port, WireProtocol::kB, "quorvane", "tolvibe");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto code = [&port](const std::string &token, const char *text) {
        ReplySet r = Request(port, WireProtocol::kB, RequestSpec{text, 0, "", token});
        return r.final_reply ? r.last().ReturnCode : -1;
    };
    EXPECT_EQ(code(a, "create table kept (id long primary key, v char(4));"), 6);
    EXPECT_EQ(code(a, "insert into kept (id, v) values (1, 'one');"), 10);
    EXPECT_EQ(code(a, "insert into kept (id, v) values (2, 'two');"), 10);
    EXPECT_EQ(code(a, "commit;"), 21);
    // Pending in two sessions of the user when the server dies.
    EXPECT_EQ(code(a, "insert into kept (id, v) values (3, 'new');"), 10);
    EXPECT_GT(code(b, "delete from kept where id = 1;"), 0);
    EXPECT_GT(code(b, "update kept set v = 'chg' where id = 2;"), 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);

    port = FreePort();
    pid = StartServer(home, std::to_string(port));
    ASSERT_NE(pid, 0);
    std::string c = LoginWhenListening(port);
    ASSERT_FALSE(c.empty());
    ReplySet rows = Request(port, WireProtocol::kB, RequestSpec{"select id from kept where v <> 'chg';", 1, "", c});
    EXPECT_EQ(rows.last().row_count, 2);
    ReplySet all = Request(port, WireProtocol::kB, RequestSpec{"select id from kept;", 1, "", c});
    EXPECT_EQ(all.last().row_count, 2);
    kill(pid, SIGTERM);
    if (WaitEnd(pid, 60) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace
