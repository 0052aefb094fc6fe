// Installs the network layer's entries in the hooks of the layers below it:
// the statement road's remote run, server mode's result callbacks and the
// fetch of another server's table (exec/network_entries.h), the connect to a
// database on another host and the server address attach (security), and
// the disconnect of a client instance that is deleted (core), and the SERVER
// statement in the dispatcher's slot (statements).
#include "exec/network_entries.h"
#include "net/distributed_table.h"
#include "net/remote_exec.h"
#include "net/server_statement.h"
#include "statements/dispatch.h"
#include "store/store_hooks.h"

namespace {

struct NetHooks {
    NetHooks()
    {
        g_exec_network_hooks.remote_exec.store(RemoteExec, std::memory_order_release);
        g_exec_network_hooks.send_selected_data.store(SendSelectedData, std::memory_order_release);
        g_exec_network_hooks.send_select_items.store(SendSelectItems, std::memory_order_release);
        g_exec_network_hooks.open_remote_table.store(OpenRemoteTable, std::memory_order_release);
        g_store_hooks.fetch_remote_row.store(FetchRemoteRow, std::memory_order_release);
        InstallNetworkClientHooks();
        InstallStatementHandler(H_SERVER, ServerStatement);
    }
};

const NetHooks g_net_hooks;

} // namespace

// Every program that links the engine names this symbol (CMakeLists.txt), so
// the linker keeps this file and its installer runs at start.
extern "C" void CorvadbNetHooksAnchor() {}
