// Locks of the engine's process-wide bookkeeping that a child forked by a
// threaded process must find free. Without this, a child forked while another
// thread held one would wait on it for ever, at the first statement that
// needs it: the thread that held it is not in the child.
//
// Only a lock under which nothing else is ever taken (a few instructions of
// bookkeeping, no file lock, no wait for another thread) may be guarded: a
// fork takes every guarded lock, in the order they were guarded, after the
// holders below have taken theirs, and both processes let them go after it.
//
// Everything is registered when the library is loaded, before any thread of
// the engine runs: a registration made at a first use by one thread leaves a
// window in which a fork by another copies it half made (a child then waits
// for ever on the runtime's guard of a function-local static).
#pragma once

#include <mutex>

// Guards lock from now on; called once per lock, when the library is loaded
// (a namespace-scope initializer beside the lock). False when no more locks
// can be guarded.
bool QRV_GuardAcrossFork(std::mutex &lock);

// Fork handlers of bookkeeping whose lock is taken before guarded locks (a
// list that may be searched while a leaf lock is taken under it): prepare
// runs before any guarded lock is taken, the holders in the reverse order of
// their registration; parent and child run after the guarded locks are let
// go, in the order of registration. No two holders' locks may be taken one
// under the other. Called once per holder, when the library is loaded; a
// handler may be null. False when no more holders can be registered.
bool QRV_HoldAcrossFork(void (*prepare)(), void (*parent)(), void (*child)());
