// Named pipes between the engine and programs it starts: Unix-domain stream
// sockets in a directory only the user can enter (mode 0700) under the user's
// runtime directory, with the peer's credentials at hand; and the few calls
// on started child processes that waiting for them and ending them need.
#pragma once
#include <cstddef>
#include <cstdint>

// Results of the timed transfers.
constexpr int QRV_PIPE_OK = 0;
constexpr int QRV_PIPE_FAILED = -1;
constexpr int QRV_PIPE_TIMED_OUT = -2;

// The directory of the pipes ($XDG_RUNTIME_DIR/corvadb-pipes, else
// /tmp/corvadb-pipes-<uid>), created with mode 0700 when missing. An existing
// one must be a real directory of this user that nobody else may enter. 0 or -1.
int QRV_PipeDirectory(char *out, size_t size);
// The socket path of a pipe name (letters, digits, '-', '.', '_'). 0 or -1.
int QRV_PipePath(const char *name, char *out, size_t size);

// Creates the pipe of that name and listens on it: the descriptor or -1. A
// leftover socket file nobody listens on is replaced; a live one is not.
int QRV_PipeListen(const char *name);
// Waits up to timeout_ms (negative: no limit) for a client: its descriptor,
// -1 on failure, -2 when the time ran out.
int QRV_PipeAccept(int listener, int32_t timeout_ms);
// Connects to the pipe: the descriptor, or -1 with *absent true when nobody
// listens there yet (worth trying again) and false for any other failure.
int QRV_PipeConnect(const char *name, bool *absent);
// The process id and user id of the other end. 0 or -1.
int QRV_PipePeer(int fd, int64_t *pid, uint32_t *uid);
// Moves exactly length bytes before the deadline (a QRV_TickCount value;
// negative: none). QRV_PIPE_OK, QRV_PIPE_FAILED (error, or the peer closed)
// or QRV_PIPE_TIMED_OUT.
int QRV_PipeWrite(int fd, const void *bytes, size_t length, int64_t deadline);
int QRV_PipeRead(int fd, void *bytes, size_t length, int64_t deadline);
// Waits up to timeout_ms for bytes or the peer's close. 1, 0 timed out, -1.
int QRV_PipeWaitReadable(int fd, int32_t timeout_ms);
// Stops both directions, so the peer sees the end at once.
void QRV_PipeShutdown(int fd);
void QRV_PipeClose(int fd);
// Removes the socket file of the pipe name.
void QRV_PipeRemove(const char *name);

uint32_t QRV_UserId();
int64_t QRV_ParentProcessId();
// True while the process exists (a process of another user included).
bool QRV_ProcessAlive(int64_t pid);
// Waits up to timeout_ms for a child started with QRV_RunProgram(..., &pid)
// to end and collects it: 1 ended (or not a child of ours), 0 still running.
int QRV_WaitChild(int pid, int32_t timeout_ms);
// Ends a child at once (SIGKILL); QRV_WaitChild collects it.
void QRV_KillChild(int pid);
// The directory of the running executable. 0 or -1.
int QRV_ExecutableDirectory(char *out, size_t size);
