// corvadb_server: serves one engine instance to network clients until it is
// interrupted. Usage: corvadb_server [-poll] <home> [address [port]]; the
// address defaults to 127.0.0.1 (only this host) and the port to 7000.
// Without -poll the connect-queue agent serves (protocol B, the engine's own
// network client); with it the polling agent (protocol A clients).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/instance.h"
#include "core/platform/stop_signal.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/startup.h"
#include "net/net_socket.h"
#include "net/polling_agent.h"
#include "net/server_agent.h"
#include "security/config_file.h"

namespace {

// How often a stopping server cancels again what runs on it: a request read
// just before the stop may start a statement after the first cancel.
constexpr int32_t kCancelAgainMs = 100;

std::atomic<bool> g_agent_returned{false};

// The watcher thread: on SIGINT or SIGTERM it sets the stop flag and cancels
// every statement of the instance (an endless script would otherwise hold
// the agent for ever), again and again until the agent has returned.
void WatchStopSignals(UserSlot *inst)
{
    for (;;) {
        StopEvent event = WaitStopEvent(-1);
        if (event == StopEvent::kSignal)
            break;
        if (event == StopEvent::kWake || g_agent_returned.load())
            return;
    }
    StopServer(inst);
    while (!g_agent_returned.load()) {
        CancelInstanceObjects(inst);
        WaitStopEvent(kCancelAgainMs);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = argv[0];
    bool polling = argc > 1 && std::strcmp(argv[1], "-poll") == 0;
    if (polling) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s [-poll] <home> [address [port]]\n", program);
        return 2;
    }
    const char *address_text = argc > 2 ? argv[2] : "127.0.0.1";
    const char *port_text = argc > 3 ? argv[3] : "7000";
    int64_t address = ConfigAddressValue(address_text);
    int32_t port = ConfigNumberValue(port_text);
    if (address == 0 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "%s: invalid address '%s' or port '%s'\n", program, address_text, port_text);
        return 2;
    }
    UserSlot *inst = CreateVelquorInstance();
    if (inst == nullptr)
        return 1;
    NoNetworkMode(inst);
    if (StartVelquor(inst, argv[1], "", "") == nullptr) {
        std::fprintf(stderr, "%s: the engine did not start on '%s': %s\n", program, argv[1], inst->status_text);
        DeleteInstance(inst);
        return 1;
    }
    SetServerMode(inst);
    inst->server_master_mode = 1;
    QRV_SetServerAddress(inst, address, port);
    if (!InstallStopSignals()) {
        std::fprintf(stderr, "%s: cannot watch for SIGINT and SIGTERM\n", program);
        StopVelquor(inst);
        DeleteInstance(inst);
        return 1;
    }
    __atomic_store_n(&inst->stop_flag, 0, __ATOMIC_RELEASE);
    std::thread watcher(WatchStopSignals, inst);
    std::printf("corvadb_server: serving '%s' on %s:%d%s\n", argv[1], address_text, port,
                polling ? " (polling agent)" : "");
    std::fflush(stdout);
    int served = polling ? StartQuorvaneNetworkAgent(inst, "corvadb_server")
                         : StartQuorvaneNetworkAgentConnectQ(inst, "corvadb_server");
    g_agent_returned.store(true);
    WakeStopWaiter();
    watcher.join();
    StopVelquor(inst);
    DeleteInstance(inst);
    return served == 1 ? 0 : 1;
}
