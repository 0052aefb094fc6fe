/*
 * Builds local stream sockets from pipe names and offers time-limited transfers over them, plus a
 * few process helpers. A name is checked, joined to the private directory and turned into a socket
 * address; listening, connecting and removing all go through that path. Listening also connects to
 * its own name when the address is taken, to tell a live host from a leftover file. Accepts, reads
 * and writes share one poll loop that measures against an absolute tick deadline, where a negative
 * value means no limit.
 */
#include "core/platform/local_pipe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/clock.h"
#include "core/platform/process.h"
#include "core/platform/text.h"

namespace {

// Without '/' in the allowed set a name cannot lead out of the pipe directory.
bool ValidName(const char *name)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > 63)
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok)
            return false;
    }
    // "." and ".." would name directories, not pipes.
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The directory must be ours and closed to everyone else: a socket in a
// directory another user can enter could be replaced under us.
bool PrivateDirectory(const char *path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link planted under the expected name fails the
    // directory test even if its target would pass.
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // Loose permissions on our own directory are tightened rather than refused: 0755 & 077 leaves
    // 055, so chmod runs, and only its failure rejects the directory.
    if ((st.st_mode & 077) != 0 && chmod(path, 0700) != 0)
        return false;
    return true;
}

bool SocketAddress(const char *name, sockaddr_un *address)
{
    char path[sizeof address->sun_path];
    if (QRV_PipePath(name, path, sizeof path) != 0)
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    CopyText(address->sun_path, sizeof address->sun_path, path);
    return true;
}

// A stream socket, kept from started programs, and the address of the pipe.
int NewSocket(const char *name, sockaddr_un *address)
{
    if (!SocketAddress(name, address))
        return -1;
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Turns a tick deadline into a poll timeout: -1 for no limit, 0 once it has passed, else the
// remainder. A deadline of 5000 at tick 4700 gives 300. The clamp is there because poll takes an
// int.
int TimeLeft(int64_t deadline)
{
    if (deadline < 0)
        return -1;
    int64_t left = deadline - QRV_TickCount();
    if (left <= 0)
        return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits for the descriptor to be ready for events before the deadline.
int WaitFor(int fd, short events, int64_t deadline)
{
    // The remainder is worked out anew on each pass, so a signal that interrupts poll does not
    // restart the full wait.
    for (;;) {
        int left = TimeLeft(deadline);
        if (deadline >= 0 && left == 0)
            return QRV_PIPE_TIMED_OUT;
        pollfd p = {fd, events, 0};
        int rc = poll(&p, 1, left);
        // Hang-up and error conditions also make poll return a positive count; the send, recv or
        // accept that follows is what reports them.
        if (rc > 0)
            return QRV_PIPE_OK;
        if (rc == 0)
            return QRV_PIPE_TIMED_OUT;
        if (errno != EINTR)
            return QRV_PIPE_FAILED;
    }
}

} // namespace

int QRV_PipeDirectory(char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    out[0] = '\0';
    char path[256];
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // A runtime directory of at most 159 characters plus the 14 of "/corvadb-pipes" and the
    // terminator needs 174 bytes, so it fits path uncut.
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        std::strlen(runtime) < 160)
        std::snprintf(path, sizeof path, "%s/corvadb-pipes", runtime);
    else
        std::snprintf(path, sizeof path, "/tmp/corvadb-pipes-%lu", static_cast<unsigned long>(geteuid()));
    // EEXIST is accepted here because the ownership and mode checks below decide whether the
    // existing entry may be used.
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return -1;
    if (!PrivateDirectory(path) || std::strlen(path) >= size)
        return -1;
    CopyText(out, size, path);
    return 0;
}

int QRV_PipePath(const char *name, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    out[0] = '\0';
    char dir[256];
    // The name is tested first, so a bad one fails before QRV_PipeDirectory can create anything.
    if (!ValidName(name) || QRV_PipeDirectory(dir, sizeof dir) != 0)
        return -1;
    // Counts the slash and the terminator: a 23-character directory and a 10-character name need
    // 35 bytes. The result must fit sun_path too, however large the caller's buffer is, or the
    // address would be cut short.
    size_t need = std::strlen(dir) + 1 + std::strlen(name) + 1;
    if (need > size || need > sizeof(sockaddr_un::sun_path))
        return -1;
    std::snprintf(out, size, "%s/%s", dir, name);
    return 0;
}

int QRV_PipeListen(const char *name)
{
    sockaddr_un address;
    int fd = NewSocket(name, &address);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        bool absent = false;
        // Only EADDRINUSE is worth a probe. After any other bind error absent stays false, so the
        // call fails below without touching the file.
        int probe = errno == EADDRINUSE ? QRV_PipeConnect(name, &absent) : -1;
        if (probe >= 0 || !absent) {
            if (probe >= 0)
                close(probe);
            close(fd);
            return -1;
        }
        // A socket file left by a host that ended: nobody answers on it.
        unlink(address.sun_path);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
    }
    // From here on the socket file is the one this call has bound, so a failure removes it as
    // well.
    if (listen(fd, 4) != 0) {
        close(fd);
        unlink(address.sun_path);
        return -1;
    }
    return fd;
}

int QRV_PipeAccept(int listener, int32_t timeout_ms)
{
    int64_t deadline = timeout_ms < 0 ? -1 : QRV_TickCount() + timeout_ms;
    int rc = WaitFor(listener, POLLIN, deadline);
    if (rc != QRV_PIPE_OK)
        return rc == QRV_PIPE_TIMED_OUT ? -2 : -1;
    int fd;
    do {
        // An accepted descriptor does not inherit close-on-exec from the listener, so the flag is
        // given again.
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int QRV_PipeConnect(const char *name, bool *absent)
{
    if (absent != nullptr)
        *absent = false;
    sockaddr_un address;
    int fd = NewSocket(name, &address);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close, which may overwrite errno.
        int error = errno;
        close(fd);
        // ENOENT means there is no socket file, ECONNREFUSED that a file is there but nobody
        // listens on it.
        if (absent != nullptr)
            *absent = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
        return -1;
    }
    return fd;
}

int QRV_PipePeer(int fd, int64_t *pid, uint32_t *uid)
{
    ucred cred;
    socklen_t length = sizeof cred;
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return -1;
    if (pid != nullptr)
        *pid = cred.pid;
    if (uid != nullptr)
        *uid = cred.uid;
    return 0;
}

// Each partial send advances p and waits again under the same deadline, so a slow reader cannot
// stretch the total. On failure or timeout the count already sent is not reported, so the caller
// cannot resume the message where it stopped.
int QRV_PipeWrite(int fd, const void *bytes, size_t length, int64_t deadline)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (length > 0) {
        int rc = WaitFor(fd, POLLOUT, deadline);
        if (rc != QRV_PIPE_OK)
            return rc;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process. MSG_DONTWAIT keeps send from blocking past the deadline when the buffer has
        // less room than length.
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return QRV_PIPE_FAILED;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return QRV_PIPE_OK;
}

int QRV_PipeRead(int fd, void *bytes, size_t length, int64_t deadline)
{
    uint8_t *p = static_cast<uint8_t *>(bytes);
    while (length > 0) {
        int rc = WaitFor(fd, POLLIN, deadline);
        if (rc != QRV_PIPE_OK)
            return rc;
        ssize_t n = recv(fd, p, length, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return QRV_PIPE_FAILED;
        }
        // The peer closed while bytes were still owed. A length of 0 never gets here and succeeds
        // without touching the descriptor.
        if (n == 0)
            return QRV_PIPE_FAILED;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return QRV_PIPE_OK;
}

int QRV_PipeWaitReadable(int fd, int32_t timeout_ms)
{
    int rc = WaitFor(fd, POLLIN, timeout_ms < 0 ? -1 : QRV_TickCount() + timeout_ms);
    return rc == QRV_PIPE_OK ? 1 : rc == QRV_PIPE_TIMED_OUT ? 0 : -1;
}

// The descriptor stays open and still needs QRV_PipeClose.
void QRV_PipeShutdown(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void QRV_PipeClose(int fd)
{
    if (fd >= 0)
        close(fd);
}

void QRV_PipeRemove(const char *name)
{
    char path[sizeof(sockaddr_un::sun_path)];
    if (QRV_PipePath(name, path, sizeof path) == 0)
        unlink(path);
}

uint32_t QRV_UserId()
{
    return static_cast<uint32_t>(geteuid());
}

int64_t QRV_ParentProcessId()
{
    return static_cast<int64_t>(getppid());
}

bool QRV_ProcessAlive(int64_t pid)
{
    // For kill, 0 and negative values address process groups, not one process.
    if (pid <= 0)
        return false;
    // Signal 0 only checks, it delivers nothing. An ended child that has not been collected yet
    // still counts as existing.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int QRV_WaitChild(int pid, int32_t timeout_ms)
{
    if (pid <= 0)
        return 1;
    // A zero or negative timeout gives one check without sleeping, since the deadline is tested
    // after waitpid.
    int64_t deadline = QRV_TickCount() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        int status;
        pid_t rc = waitpid(pid, &status, WNOHANG);
        // ECHILD covers a child already collected elsewhere, which could otherwise never be
        // reported as ended.
        if (rc == pid || (rc < 0 && errno == ECHILD))
            return 1;
        if (rc < 0 && errno != EINTR)
            return 1;
        if (QRV_TickCount() >= deadline)
            return 0;
        QRV_Sleep(5);
    }
}

// Call it only before QRV_WaitChild has returned 1: once the child is collected, the system may
// give its pid to another process.
void QRV_KillChild(int pid)
{
    if (pid > 0)
        kill(static_cast<pid_t>(pid), SIGKILL);
}

int QRV_ExecutableDirectory(char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    out[0] = '\0';
    char path[4096];
    // readlink writes no terminator, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return -1;
    path[n] = '\0';
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return -1;
    *slash = '\0';
    // The slash is now the terminator, so this difference is the directory's length: 11 for
    // /opt/db/bin/prog, which needs a buffer of at least 12.
    if (static_cast<size_t>(slash - path) >= size)
        return -1;
    // An executable directly in the root leaves an empty string after the cut, hence "/".
    CopyText(out, size, path[0] != '\0' ? path : "/");
    return 0;
}
