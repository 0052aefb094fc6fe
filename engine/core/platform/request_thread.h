// The thread start of the server's agents: each served connection's
// requests run on a thread of their own.
#pragma once
#include <pthread.h>

typedef void (*QRV_RequestRoutine)(void *record);

// A started thread that must be joined.
struct QRV_ThreadHandle {
    pthread_t thread{};
    bool joinable = false;
};

// Starts a thread that runs routine(record). With handle NULL the thread
// runs on its own and nobody waits for it; with a handle it stays joinable
// and must be joined (QRV_JoinRequestThread) before the handle goes. 1 when
// the thread started, 0 when none could be had (the routine then never runs).
int QRV_StartRequestThread(QRV_RequestRoutine routine, void *record, QRV_ThreadHandle *handle = nullptr);

// Waits for a thread started with this handle to end; 1, or 0 when the
// handle holds no joinable thread.
int QRV_JoinRequestThread(QRV_ThreadHandle *handle);
