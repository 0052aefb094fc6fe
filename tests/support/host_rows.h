// A row callback a host could set, counting the rows it is given on any
// thread, and the check that a thread's SELECTs give it each of their rows
// while other threads work on the same instance.
#pragma once

struct VELQUOR_OBJECT;

int CountHostRow(VELQUOR_OBJECT *obj);
// Runs select (one row) on obj `times` times; how many of the runs did not
// give CountHostRow exactly one row. -1 when a run failed.
int SelectsWhoseRowTheHostMissed(VELQUOR_OBJECT *obj, const char *select, int times);
