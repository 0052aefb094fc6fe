#include "security/login_throttle.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"

namespace {

// Counts are forgotten after this long without a failure, and each book keeps
// at most this many keys; the oldest goes first, so that made-up names or
// fresh connections cannot grow it without end.
constexpr int64_t kForgetAfterMs = 15 * 60 * 1000;
constexpr size_t kMostEntries = 4096;

struct Failures {
    int32_t count = 0;
    int64_t last = 0;
    int64_t held_until = 0;
};

class FailureBook {
public:
    int32_t Count(const std::string &key, int64_t now)
    {
        const Failures *f = Find(key, now);
        return f != nullptr ? f->count : 0;
    }
    int64_t HeldUntil(const std::string &key, int64_t now)
    {
        const Failures *f = Find(key, now);
        return f != nullptr ? f->held_until : 0;
    }
    void Add(const std::string &key, int64_t now)
    {
        if (entries_.find(key) == entries_.end() && entries_.size() >= kMostEntries)
            entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto &a, const auto &b) {
                return a.second.last < b.second.last;
            }));
        Failures &f = entries_[key];
        if (now - f.last > kForgetAfterMs)
            f = Failures{};
        f.count = f.count < 64 ? f.count + 1 : f.count;
        f.last = now;
    }
    void Hold(const std::string &key, int64_t until)
    {
        auto it = entries_.find(key);
        if (it != entries_.end())
            it->second.held_until = std::max(it->second.held_until, until);
    }
    void Clear(const std::string &key) { entries_.erase(key); }

private:
    Failures *Find(const std::string &key, int64_t now)
    {
        auto it = entries_.find(key);
        if (it == entries_.end())
            return nullptr;
        if (now - it->second.last > kForgetAfterMs) {
            entries_.erase(it);
            return nullptr;
        }
        return &it->second;
    }

    std::map<std::string, Failures> entries_;
};

std::mutex g_mutex;
FailureBook g_connections;
FailureBook g_addresses;
FailureBook g_users;
std::atomic<int64_t> g_base{100};
std::atomic<LoginClock> g_clock{nullptr};
std::atomic<LoginSleeper> g_sleeper{nullptr};

thread_local uint32_t t_address = 0;
thread_local uint64_t t_connection = 0;
thread_local bool t_shared = false;

int64_t Now()
{
    LoginClock clock = g_clock.load();
    return clock != nullptr ? clock() : QRV_TickCount();
}

// A user is a user of one database of one home; the names compare without
// regard to case, so that case variants of a name share its count.
std::string UserKey(const VELQUOR_OBJECT *obj, const char *user)
{
    std::string key = std::string(obj->database_root) + "|" + obj->database_name + "|";
    for (const char *p = user != nullptr ? user : ""; *p != '\0'; ++p)
        key.push_back(static_cast<char>(QRV_ToLower(static_cast<unsigned char>(*p))));
    return key;
}

// A server numbers its connections; elsewhere a statement object is one
// connection, and the home is part of the key because a freed object's
// address can come back for another.
std::string ConnectionKey(const VELQUOR_OBJECT *obj)
{
    if (t_connection != 0)
        return "#" + std::to_string(t_connection);
    return std::to_string(reinterpret_cast<uintptr_t>(obj)) + "|" + obj->database_root;
}

// Empty when the address is unknown: such clients share no hold.
std::string AddressKey()
{
    return t_address != 0 ? std::to_string(t_address) : std::string();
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

} // namespace

LoginClientScope::LoginClientScope(uint32_t address, uint64_t connection, bool thread_serves_others)
    : saved_address_(t_address), saved_connection_(t_connection), saved_shared_(t_shared)
{
    t_address = address;
    t_connection = connection;
    t_shared = thread_serves_others;
}

LoginClientScope::~LoginClientScope()
{
    t_address = saved_address_;
    t_connection = saved_connection_;
    t_shared = saved_shared_;
}

int64_t LoginHoldLeft(const VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || g_base.load() <= 0)
        return 0;
    int64_t now = Now();
    std::lock_guard<std::mutex> lock(g_mutex);
    int64_t until = g_connections.HeldUntil(ConnectionKey(obj), now);
    std::string address = AddressKey();
    if (!address.empty())
        until = std::max(until, g_addresses.HeldUntil(address, now));
    return until > now ? until - now : 0;
}

bool PassLoginHold(const VELQUOR_OBJECT *obj)
{
    int64_t ms = LoginHoldLeft(obj);
    if (ms <= 0)
        return true;
    if (t_shared)
        return false;
    LoginSleeper sleeper = g_sleeper.load();
    if (sleeper != nullptr)
        sleeper(ms);
    else
        QRV_Sleep(ms);
    return true;
}

void NoteLoginFailure(const VELQUOR_OBJECT *obj, const char *user)
{
    if (obj == nullptr)
        return;
    int64_t now = Now();
    std::string connection = ConnectionKey(obj);
    std::string address = AddressKey();
    std::string name = UserKey(obj, user);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.Add(connection, now);
    g_users.Add(name, now);
    // The name's failures count here, and only here: whoever fails next under
    // a name guessed at is held as long as the guessing deserves.
    int32_t failures = std::max(g_connections.Count(connection, now), g_users.Count(name, now));
    if (!address.empty()) {
        g_addresses.Add(address, now);
        failures = std::max(failures, g_addresses.Count(address, now));
    }
    int64_t until = now + DelayFor(failures);
    g_connections.Hold(connection, until);
    if (!address.empty())
        g_addresses.Hold(address, until);
}

void NoteLoginSuccess(const VELQUOR_OBJECT *obj, const char *user)
{
    if (obj == nullptr)
        return;
    std::string address = AddressKey();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.Clear(ConnectionKey(obj));
    if (!address.empty())
        g_addresses.Clear(address);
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

void SetLoginClock(LoginClock clock)
{
    g_clock.store(clock);
}

void SetLoginSleeper(LoginSleeper sleeper)
{
    g_sleeper.store(sleeper);
}
