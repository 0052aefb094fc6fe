#include "net/statement_watch.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "core/platform/request_thread.h"
#include "core/platform/socket.h"
#include "core/statement.h"

using WatchClock = std::chrono::steady_clock;

struct StatementWatch::Entry {
    VELQUOR_OBJECT *obj = nullptr;
    int32_t socket = -1;
    bool limited = false;
    WatchClock::time_point deadline{};
    bool timed_out = false;
    bool gone = false;
};

namespace {

// How often the watcher looks: the delay with which a gone client's
// statement is cancelled.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// Kept for the process's life and never destroyed, so that a watcher thread
// still on its way out at exit finds it whole.
struct Watcher {
    std::mutex mutex;
    std::condition_variable wake;
    std::list<StatementWatch::Entry *> entries;
    bool running = false;
};

Watcher &TheWatcher()
{
    static Watcher *watcher = new Watcher;
    return *watcher;
}

void Watch(void *)
{
    Watcher &w = TheWatcher();
    std::unique_lock<std::mutex> lock(w.mutex);
    while (!w.entries.empty()) {
        WatchClock::time_point now = WatchClock::now();
        for (StatementWatch::Entry *e : w.entries) {
            if (e->limited && !e->timed_out && !e->gone && now >= e->deadline)
                e->timed_out = true;
            if (e->socket >= 0 && !e->gone && !e->timed_out && QRV_SocketPeerGone(e->socket) == 1)
                e->gone = true;
            // Again on every pass: a statement that clears the flag as it
            // begins a new step must still stop.
            if (e->timed_out || e->gone)
                CancelObject(e->obj);
        }
        w.wake.wait_for(lock, kWatchInterval);
    }
    // The next watch starts a new thread; this one touches nothing more.
    w.running = false;
}

} // namespace

StatementWatch::StatementWatch(VELQUOR_OBJECT *obj, int32_t socket, int32_t limit_seconds)
{
    if (obj == nullptr || (socket < 0 && limit_seconds <= 0))
        return;
    entry_ = new Entry;
    entry_->obj = obj;
    entry_->socket = socket;
    entry_->limited = limit_seconds > 0;
    if (entry_->limited)
        entry_->deadline = WatchClock::now() + std::chrono::seconds(limit_seconds);
    Watcher &w = TheWatcher();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.entries.push_back(entry_);
    if (!w.running) {
        if (QRV_StartRequestThread(Watch, nullptr) == 1) {
            w.running = true;
        } else {
            // No thread to be had: the statement runs unwatched.
            w.entries.remove(entry_);
            delete entry_;
            entry_ = nullptr;
        }
    }
}

StatementWatch::~StatementWatch()
{
    if (entry_ == nullptr)
        return;
    Watcher &w = TheWatcher();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.entries.remove(entry_);
    }
    delete entry_;
}

bool StatementWatch::TimedOut() const
{
    if (entry_ == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(TheWatcher().mutex);
    return entry_->timed_out;
}

bool StatementWatch::ClientGone() const
{
    if (entry_ == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(TheWatcher().mutex);
    return entry_->gone;
}
