// A row callback a host could set, counting the rows it is given on any
// thread, and the check that a thread's SELECTs give it each of their rows
// while two other sessions of the same instance work on threads of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct VELQUOR_OBJECT;

int CountHostRow(VELQUOR_OBJECT *obj);

struct BesideTwoSessions {
    int missed = 0;            // SELECTs that did not give CountHostRow one row; -1: one failed
    std::string failed[2];     // each session's first failure, "" none
};
// Two sessions (new statement objects of obj's instance, logged in as the
// administrator) run statement(k, i) for i < rounds on a thread each (k 0 and
// 1); a run fails when it answers 0, or another type than expected when that
// is not 0. Meanwhile obj runs select (one row) `times` times.
BesideTwoSessions SelectsBesideTwoSessions(VELQUOR_OBJECT *obj, const char *select, int times, int rounds,
                                           const std::function<std::string(int, int)> &statement, int32_t expected);
