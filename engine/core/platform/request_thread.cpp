/*
 * Starts request threads by handing the routine and its record to the new thread in a small heap
 * block, which RunRequest copies and frees; the handle decides between a thread to be joined and a
 * detached one.
 */
#include "core/platform/request_thread.h"

#include <new>

namespace {

struct StartRecord {
    QRV_RequestRoutine routine;
    void *record;
};

void *RunRequest(void *arg)
{
    StartRecord start = *static_cast<StartRecord *>(arg);
    delete static_cast<StartRecord *>(arg);
    start.routine(start.record);
    return nullptr;
}

} // namespace

int QRV_StartRequestThread(QRV_RequestRoutine routine, void *record, QRV_ThreadHandle *handle)
{
    if (routine == nullptr)
        return 0;
    StartRecord *start = new (std::nothrow) StartRecord{routine, record};
    if (start == nullptr)
        return 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunRequest, start) != 0) {
        // No thread took over the block, so it is still owned here.
        delete start;
        return 0;
    }
    if (handle == nullptr) {
        pthread_detach(thread);
    } else {
        handle->thread = thread;
        handle->joinable = true;
    }
    return 1;
}

int QRV_JoinRequestThread(QRV_ThreadHandle *handle)
{
    if (handle == nullptr || !handle->joinable)
        return 0;
    // Cleared before the join, so a second call answers 0 instead of joining the same thread
    // twice.
    handle->joinable = false;
    return pthread_join(handle->thread, nullptr) == 0 ? 1 : 0;
}
