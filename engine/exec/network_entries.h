// What the statement road needs of the network layer, which sits above it:
// the network layer fills these slots when the program starts
// (net/net_hooks.cpp), so exec names none of its functions. An empty slot
// does nothing and answers zero (CallHook, core/hooks.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/hooks.h"

struct TABLEOBJECT;
struct VELQUOR_OBJECT;

struct ExecNetworkHooks {
    // Runs a statement of a network-client instance on its server: the
    // statement's type, or 0.
    std::atomic<int32_t (*)(VELQUOR_OBJECT *obj, const char *text)> remote_exec{nullptr};
    // Server mode's result callbacks: one row, and the column descriptors.
    std::atomic<int (*)(VELQUOR_OBJECT *obj)> send_selected_data{nullptr};
    std::atomic<int (*)(VELQUOR_OBJECT *obj)> send_select_items{nullptr};
    // A table of another server in a FROM list (name@host), fetched into a
    // local table; NULL after a report.
    std::atomic<TABLEOBJECT *(*)(VELQUOR_OBJECT *obj, const char *name, const char *host)> open_remote_table{
        nullptr};
};

extern ExecNetworkHooks g_exec_network_hooks;
