// Locks of the engine's process-wide bookkeeping that a child forked by a
// threaded process must find free. Without this, a child forked while another
// thread held one would wait on it for ever, at the first statement that
// needs it: the thread that held it is not in the child.
//
// Only a lock under which nothing else is ever taken (a few instructions of
// bookkeeping, no file lock, no wait for another thread) may be guarded: a
// fork takes every guarded lock, in the order they were guarded, after the
// fork handlers registered at a first use have taken theirs (the guard's
// handler is registered when the library is loaded, and handlers prepare in
// the reverse order), and both processes let them go after it.
#pragma once

#include <mutex>

// Guards lock from now on; called once per lock, when the library is loaded
// (a namespace-scope initializer beside the lock). False when no more locks
// can be guarded.
bool QRV_GuardAcrossFork(std::mutex &lock);
