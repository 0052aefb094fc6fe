#include "security/session_quota.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_per_user{kDefaultSessionsPerUser};

bool IsAdministrator(char privilege)
{
    return privilege == 'a' || privilege == 'A' || privilege == 's' || privilege == 'S';
}

} // namespace

void SetSessionsPerUser(int32_t n)
{
    g_per_user.store(n < 1 ? kDefaultSessionsPerUser : n);
}

int32_t SessionsPerUser()
{
    return g_per_user.load();
}

SessionRoom DecideSessionRoom(size_t total, size_t capacity, int32_t of_user, char privilege)
{
    // A user at the limit makes room among her own sessions first: that
    // never takes a place from anybody else.
    if (of_user >= SessionsPerUser() && of_user > 0)
        return SessionRoom::ReplaceOldest;
    size_t open = IsAdministrator(privilege) || capacity <= kAdminSessionReserve ? capacity
                                                                                 : capacity - kAdminSessionReserve;
    return total < open ? SessionRoom::Take : SessionRoom::Refuse;
}
