// corvadb_server: serves one engine instance to network clients until it is
// interrupted. Usage: corvadb_server <home> [address [port]]; the address
// defaults to 127.0.0.1 (only this host) and the port to 7000.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/instance.h"
#include "exec/modes.h"
#include "exec/startup.h"
#include "net/net_socket.h"
#include "net/server_agent.h"
#include "security/config_file.h"

namespace {

UserSlot *g_served = nullptr;

// Only an atomic store of the stop flag: safe in a signal handler. The
// agent sees it within one pass and stops in order.
void StopOnSignal(int)
{
    if (g_served != nullptr)
        StopServer(g_served);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <home> [address [port]]\n", argv[0]);
        return 2;
    }
    const char *address_text = argc > 2 ? argv[2] : "127.0.0.1";
    const char *port_text = argc > 3 ? argv[3] : "7000";
    int64_t address = ConfigAddressValue(address_text);
    int32_t port = ConfigNumberValue(port_text);
    if (address == 0 || port <= 0 || port > 65535) {
        std::fprintf(stderr, "%s: invalid address '%s' or port '%s'\n", argv[0], address_text, port_text);
        return 2;
    }
    UserSlot *inst = CreateVelquorInstance();
    if (inst == nullptr)
        return 1;
    NoNetworkMode(inst);
    if (StartVelquor(inst, argv[1], "", "") == nullptr) {
        std::fprintf(stderr, "%s: the engine did not start on '%s': %s\n", argv[0], argv[1], inst->status_text);
        DeleteInstance(inst);
        return 1;
    }
    SetServerMode(inst);
    inst->server_master_mode = 1;
    QRV_SetServerAddress(inst, address, port);
    g_served = inst;
    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);
    __atomic_store_n(&inst->stop_flag, 0, __ATOMIC_RELEASE);
    std::printf("corvadb_server: serving '%s' on %s:%d\n", argv[1], address_text, port);
    std::fflush(stdout);
    int served = StartQuorvaneNetworkAgentConnectQ(inst, "corvadb_server");
    g_served = nullptr;
    StopVelquor(inst);
    DeleteInstance(inst);
    return served == 1 ? 0 : 1;
}
