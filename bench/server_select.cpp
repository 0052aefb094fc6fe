// A one-row SELECT through a server on loopback: a network-client instance
// sends the statement to a server instance of the same process, served by
// the connect-queue agent, and builds its result from the replies. The peer
// is the same statement run locally on the server's own home, so the ratio
// tells what the trip through the network client and server costs; the
// milliseconds per statement through the server are the figure to watch.
//
// CORVADB_BENCH_STATEMENTS sets the number of statements timed (default 2000).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "bench_common.h"
#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "statements/router.h"
#include "exec/startup.h"
#include "net/net_socket.h"

namespace {

namespace fs = std::filesystem;
using Clock = bench::Clock;

const char kSelect[] = "select name from parts where id = 2;";

int64_t StatementCount()
{
    const char *text = std::getenv("CORVADB_BENCH_STATEMENTS");
    if (text != nullptr) {
        long long n = std::strtoll(text, nullptr, 10);
        if (n > 0)
            return n;
    }
    return 2000;
}

UserSlot *StartInstance(const fs::path &home, bool network_client)
{
    fs::create_directories(home / "db");
    CwdChangeDir(home.string().c_str());
    UserSlot *inst = CreateVelquorInstance();
    if (inst == nullptr)
        return nullptr;
    if (network_client)
        NetworkMode(inst);
    else
        inst->local_mode = 1;
    if (StartVelquor(inst, home.string().c_str(), nullptr, nullptr) != inst) {
        std::fprintf(stderr, "start: %s\n", inst->status_text);
        DeleteInstance(inst);
        return nullptr;
    }
    return inst;
}

bool Run(VELQUOR_OBJECT *obj, const char *text)
{
    QUERYRESULT *result = Execute(obj, text);
    (void)result;
    if (obj->LastStatementType <= 0) {
        std::fprintf(stderr, "%s: %s\n", text, obj->status_text);
        return false;
    }
    return true;
}

// Milliseconds per statement of n runs of the SELECT, each giving one row;
// negative on a failure.
double TimeSelects(VELQUOR_OBJECT *obj, int64_t n)
{
    // A first run opens what later runs find open.
    if (!Run(obj, kSelect))
        return -1;
    Clock::time_point start = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
        QUERYRESULT *result = Execute(obj, kSelect);
        if (obj->LastStatementType <= 0 || result == nullptr || result->RowCount != 1) {
            std::fprintf(stderr, "statement %" PRId64 ": %s\n", i, obj->status_text);
            return -1;
        }
    }
    return bench::Seconds(start) * 1e3 / static_cast<double>(n);
}

}  // namespace

int main()
{
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    fs::path base = fs::temp_directory_path() / ("corvadb-bench-server-" + std::to_string(getpid()));
    int64_t n = StatementCount();
    bool ok = false;
    double local_ms = -1;
    double remote_ms = -1;

    UserSlot *server = StartInstance(base / "server", false);
    if (server != nullptr) {
        VELQUOR_OBJECT *admin = NewVelquorObject(server);
        ok = Run(admin, "login quorvane,tolvibe;") && Run(admin, "create table parts (id long, name char(8));") &&
             Run(admin, "insert into parts (id, name) values (1, 'bolt');") &&
             Run(admin, "insert into parts (id, name) values (2, 'nut');") &&
             Run(admin, "insert into parts (id, name) values (3, 'gear');");
        if (ok)
            local_ms = TimeSelects(admin, n);
        FreeVelquorObject(admin);
    }
    if (ok && local_ms >= 0) {
        ZORQ_SetServerMode(server);
        QRV_SetServerAddress(server, QRV_htonl(0x7F000001), 0);
        ZORQ_StartServer(server);
        std::thread agent([server] { ZORQ_StartQuorvaneNetworkAgentConnectQ(server, "bench"); });
        while (__atomic_load_n(&server->listening_socket, __ATOMIC_ACQUIRE) == 0)
            std::this_thread::yield();
        QrvSocketAddress bound{};
        QRV_SocketLocalAddress(server->listening_socket, &bound);

        UserSlot *client = StartInstance(base / "client", true);
        if (client != nullptr) {
            QRV_SetServerAddress(client, QRV_htonl(0x7F000001), QRV_ntohs(bound.port));
            VELQUOR_OBJECT *obj = NewVelquorObject(client);
            if (Run(obj, "login quorvane,tolvibe;"))
                remote_ms = TimeSelects(obj, n);
            FreeVelquorObject(obj);
            DeleteInstance(client);
        }
        ZORQ_StopServer(server);
        agent.join();
    }
    if (server != nullptr)
        DeleteInstance(server);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    if (local_ms < 0 || remote_ms < 0) {
        std::printf("the statements failed\n");
        return 1;
    }
    std::printf("\n%" PRId64 " statements: %s\n", n, kSelect);
    std::printf("%-22s %10.3f ms per statement\n", "through the server", remote_ms);
    std::printf("%-22s %10.3f ms per statement\n", "local (peer)", local_ms);
    bench::PrintRatio("one-row SELECT through the server, the local run as peer", local_ms / 1e3, remote_ms / 1e3);
    return 0;
}
