/*
 * Runs one caller's SELECTs while two threads execute statements through RunSession, and checks by
 * a shared atomic counter that each successful SELECT raised it by exactly one. Failures come back
 * as text or counts, and both threads are joined before the result is returned.
 */
#include "host_rows.h"

#include <atomic>
#include <thread>

#include "core/statement.h"

namespace {

std::atomic<int> g_host_rows{0};

std::string RunSession(VELQUOR_OBJECT *obj, int k, int rounds, const std::function<std::string(int, int)> &statement,
                       int32_t expected)
{
    VELQUOR_OBJECT *o = NewVelquorObject(obj->slot);
    if (o == nullptr)
        return "no statement object";
    std::string failed = ExecStatement(o, "login quorvane,tolvibe;") != 0 ? "" : "login";
    // A failed login leaves text in failed, so no round runs, yet the object is still freed below.
    for (int i = 0; i < rounds && failed.empty(); ++i) {
        const std::string text = statement(k, i);
        const int32_t type = ExecStatement(o, text.c_str());
        if (type == 0 || (expected != 0 && type != expected))
            failed = text + ": " + o->status_text;
    }
    FreeVelquorObject(o);
    return failed;
}

}  // namespace

int CountHostRow(VELQUOR_OBJECT *)
{
    ++g_host_rows;
    return 1;
}

BesideTwoSessions SelectsBesideTwoSessions(VELQUOR_OBJECT *obj, const char *select, int times, int rounds,
                                           const std::function<std::string(int, int)> &statement, int32_t expected)
{
    BesideTwoSessions result;
    std::thread first([&] { result.failed[0] = RunSession(obj, 0, rounds, statement, expected); });
    std::thread second([&] { result.failed[1] = RunSession(obj, 1, rounds, statement, expected); });
    for (int i = 0; i < times && result.missed >= 0; ++i) {
        // The counter spans all threads: a row that a session's statement gave CountHostRow
        // meanwhile would make the difference 2, counted as missed.
        const int before = g_host_rows;
        if (ExecStatement(obj, select) == 0)
            result.missed = -1;
        else if (g_host_rows - before != 1)
            ++result.missed;
    }
    first.join();
    second.join();
    return result;
}
