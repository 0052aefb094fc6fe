// Starting outside programs and sleeping.
#pragma once
#include <cstdint>

// What QRV_RunProgram answers: above 31 means started.
constexpr int QRV_RUN_STARTED = 33;
constexpr int QRV_RUN_NOT_FOUND = 2;
constexpr int QRV_RUN_FAILED = 0;

// Starts the program at absolute_path with the argument vector argv
// (argv[0] first, NULL-terminated; NULL means just the path as argv[0]).
// No shell is involved: every argument reaches the program as one literal
// argument, blanks and shell characters included. The program gets standard
// input from /dev/null, inherits standard output and error, and no other
// descriptor of this process (so it cannot keep files, byte-range locks or
// sockets of the engine alive). It runs detached: the call does not wait.
// Answers QRV_RUN_STARTED (33) when the program was started,
// QRV_RUN_NOT_FOUND (2) when it does not exist, QRV_RUN_FAILED (0) for any
// other failure, a path that is not absolute included.
// With pid_out NULL the engine collects the program's exit itself; with
// pid_out set the program's process id is stored there and the caller must
// collect its exit (waitpid).
int QRV_RunProgram(const char *absolute_path, const char *const argv[], int *pid_out = nullptr);

// Sleeps ms milliseconds when ms is above 0; always answers 1.
int QRV_Sleep(int64_t ms);

// The id of the calling process: names that must differ between processes
// of one user (temporary tables) carry it.
int64_t QRV_ProcessId();

// A number that changes in a child process at every fork, asking the system
// nothing: what a process keeps open (descriptors with their locks, handles
// on files) is used only under the number it was kept with, since a child
// shares the parent's open files and locks.
uint64_t QRV_ForkGeneration();
