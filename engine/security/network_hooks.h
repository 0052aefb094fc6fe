// Calls from the users-and-databases layer up into the network client, which
// sits above it. The network layer fills the slots when the engine's hooks are
// installed (InstallEngineHooks); a call through an empty slot does nothing
// and answers zero (core/hooks.h, CallHook).
#pragma once
#include <atomic>
#include <cstdint>

struct UserSlot;
struct VELQUOR_OBJECT;

struct SecurityNetworkHooks {
    // CONNECT or USE (use non-zero) of a database whose host-table row places
    // it on another host, at the row's ip and port texts: the statement's
    // result code, 0 after a report.
    std::atomic<int (*)(VELQUOR_OBJECT *obj, const char *database, const char *ip, const char *port, int use)>
        connect_remote_database{nullptr};
    // Attaches the server a network client sends its statements to: the
    // dotted address's value (first part in the lowest byte) and the port.
    std::atomic<int (*)(UserSlot *inst, int64_t address, int32_t port)> attach_remote_server{nullptr};
};

extern SecurityNetworkHooks g_security_network_hooks;
