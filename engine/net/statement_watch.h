// Watches the statement a served request runs: it is cancelled when its
// client's connection closes or resets, so that nobody's CPU goes to an
// answer no one will read, and when it runs past the server's time limit.
// One thread of the process watches every running request and ends itself
// when none is left.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

class StatementWatch {
public:
    // socket: the client's connection, or -1 when there is none to watch (a
    // request a master forwarded). limit_seconds 0: no time limit. With
    // neither, nothing is watched.
    StatementWatch(VELQUOR_OBJECT *obj, int32_t socket, int32_t limit_seconds);
    ~StatementWatch();
    StatementWatch(const StatementWatch &) = delete;
    StatementWatch &operator=(const StatementWatch &) = delete;

    // The statement ran past its time limit and was cancelled for it.
    bool TimedOut() const;
    // The client's connection closed while the statement ran.
    bool ClientGone() const;

    struct Entry;

private:
    Entry *entry_ = nullptr;
};
