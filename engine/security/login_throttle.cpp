#include "security/login_throttle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"

namespace {

// Counts are forgotten after this long without a failure, and each book keeps
// at most this many names; the oldest goes first, so that made-up names
// cannot grow it without end.
constexpr auto kForgetAfter = std::chrono::minutes(15);
constexpr size_t kMostEntries = 4096;

using Clock = std::chrono::steady_clock;

struct Failures {
    int32_t count = 0;
    Clock::time_point last;
};

class FailureBook {
public:
    int32_t Count(const std::string &key, Clock::time_point now)
    {
        auto it = entries_.find(key);
        if (it == entries_.end())
            return 0;
        if (now - it->second.last > kForgetAfter) {
            entries_.erase(it);
            return 0;
        }
        return it->second.count;
    }
    void Add(const std::string &key, Clock::time_point now)
    {
        if (entries_.find(key) == entries_.end() && entries_.size() >= kMostEntries)
            entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto &a, const auto &b) {
                return a.second.last < b.second.last;
            }));
        Failures &f = entries_[key];
        if (now - f.last > kForgetAfter)
            f.count = 0;
        f.count = f.count < 64 ? f.count + 1 : f.count;
        f.last = now;
    }
    void Clear(const std::string &key) { entries_.erase(key); }

private:
    std::map<std::string, Failures> entries_;
};

std::mutex g_mutex;
FailureBook g_connections;
FailureBook g_users;
std::atomic<int64_t> g_base{100};
std::atomic<LoginSleeper> g_sleeper{nullptr};

// A user is a user of one database of one home; the names compare without
// regard to case, so that case variants of a name share its count.
std::string UserKey(const VELQUOR_OBJECT *obj, const char *user)
{
    std::string key = std::string(obj->database_root) + "|" + obj->database_name + "|";
    for (const char *p = user != nullptr ? user : ""; *p != '\0'; ++p)
        key.push_back(static_cast<char>(QRV_ToLower(static_cast<unsigned char>(*p))));
    return key;
}

// A statement object is one connection; the home is part of the key because
// a freed object's address can come back for another.
std::string ConnectionKey(const VELQUOR_OBJECT *obj)
{
    return std::to_string(reinterpret_cast<uintptr_t>(obj)) + "|" + obj->database_root;
}

int64_t DelayFor(int32_t failures)
{
    int64_t base = g_base.load();
    if (failures <= 0 || base <= 0)
        return 0;
    int64_t delay = base;
    for (int32_t n = 1; n < failures && delay < kLoginDelayCap; ++n)
        delay *= 2;
    return std::min(delay, kLoginDelayCap);
}

void PlatformSleep(int64_t ms)
{
    QRV_Sleep(ms);
}

} // namespace

int64_t LoginFailureDelay(const VELQUOR_OBJECT *obj, const char *user)
{
    if (obj == nullptr)
        return 0;
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(g_mutex);
    int32_t failures = std::max(g_connections.Count(ConnectionKey(obj), now), g_users.Count(UserKey(obj, user), now));
    return DelayFor(failures);
}

void WaitBeforeLogin(const VELQUOR_OBJECT *obj, const char *user)
{
    int64_t ms = LoginFailureDelay(obj, user);
    if (ms <= 0)
        return;
    LoginSleeper sleeper = g_sleeper.load();
    (sleeper != nullptr ? sleeper : PlatformSleep)(ms);
}

void NoteLoginFailure(const VELQUOR_OBJECT *obj, const char *user)
{
    if (obj == nullptr)
        return;
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.Add(ConnectionKey(obj), now);
    g_users.Add(UserKey(obj, user), now);
}

void NoteLoginSuccess(const VELQUOR_OBJECT *obj, const char *user)
{
    if (obj == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.Clear(ConnectionKey(obj));
    g_users.Clear(UserKey(obj, user));
}

void SetLoginDelayBase(int64_t ms)
{
    g_base.store(ms < 0 ? 0 : ms);
}

int64_t LoginDelayBase()
{
    return g_base.load();
}

void SetLoginSleeper(LoginSleeper sleeper)
{
    g_sleeper.store(sleeper);
}
