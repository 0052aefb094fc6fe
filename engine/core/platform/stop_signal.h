// SIGINT and SIGTERM as an event a thread waits for. A signal handler may do
// almost nothing safely, so the one installed here only writes a byte to a
// pipe; the thread that waits on the pipe does the stopping (cancelling
// statements, closing sockets) with no restriction on what it calls.
#pragma once
#include <cstdint>

enum class StopEvent {
    kNone,    // the time passed without an event
    kSignal,  // SIGINT or SIGTERM arrived
    kWake,    // WakeStopWaiter was called
};

// Installs the handlers for SIGINT and SIGTERM (the pipe is made once per
// process). False when the pipe or a handler could not be set up.
bool InstallStopSignals();
// Puts the default actions of SIGINT and SIGTERM back (the pipe stays).
void RemoveStopSignals();
// Waits for the next event: at most timeout_ms milliseconds, or for ever
// when it is negative. kNone also when the handlers are not installed.
StopEvent WaitStopEvent(int32_t timeout_ms);
// Hands a waiter kWake (a program ending of its own tells its watcher so).
void WakeStopWaiter();
