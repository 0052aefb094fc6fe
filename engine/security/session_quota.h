// How the server's session table is shared out. One user holds at most a set
// number of sessions (the configuration's [MaxSessionsPerUser]); a new login
// beyond that ends the user's least recently used session. The last places
// of the table are kept for administrators and superusers, so that nobody
// else can fill it and lock them out.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t kDefaultSessionsPerUser = 32;
// Places of a full table that only administrators and superusers take.
constexpr size_t kAdminSessionReserve = 64;

void SetSessionsPerUser(int32_t n);  // below 1: the default
int32_t SessionsPerUser();

enum class SessionRoom {
    Take,            // a free place
    ReplaceOldest,   // end the user's least recently used session, take its place
    Refuse,          // no place for this user
};

// What a new session of a user with this privilege letter gets, with total
// sessions in a table of capacity places, of_user of them the user's own.
SessionRoom DecideSessionRoom(size_t total, size_t capacity, int32_t of_user, char privilege);
