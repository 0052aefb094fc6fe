#include "core/platform/hold_waiters.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "core/platform/change_page.h"
#include "core/platform/process.h"

namespace {

// The low bits of a process's start time (clock ticks after boot) from
// /proc: with the process id it names one process, not a later one given the
// same id. False when it cannot be learnt (no such process, or no /proc).
bool StartTicks(int64_t pid, uint32_t *ticks)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%lld/stat", static_cast<long long>(pid));
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The name in parentheses may hold blanks: fields count from the last ')'.
    const char *p = std::strrchr(text, ')');
    // The start time is the 22nd field; the one after ')' is the 3rd.
    for (int field = 2; field < 22 && p != nullptr; ++field)
        p = std::strchr(p + 1, ' ');
    if (p == nullptr)
        return false;
    *ticks = static_cast<uint32_t>(std::strtoull(p + 1, nullptr, 10));
    return true;
}

uint64_t Tag(int64_t pid, uint32_t ticks)
{
    return (static_cast<uint64_t>(pid) << 32) | ticks;
}

// The calling process's tag, learnt once per process (a forked child learns
// its own).
uint64_t OwnTag()
{
    static std::atomic<uint64_t> tag{0};
    static std::atomic<uint64_t> generation{0};
    const uint64_t now = QRV_ForkGeneration();
    if (generation.load(std::memory_order_acquire) != now) {
        const int64_t pid = QRV_ProcessId();
        uint32_t ticks = 0;
        StartTicks(pid, &ticks);
        tag.store(Tag(pid, ticks), std::memory_order_relaxed);
        generation.store(now, std::memory_order_release);
    }
    return tag.load(std::memory_order_relaxed);
}

bool Gone(uint64_t tag)
{
    const int64_t pid = static_cast<int64_t>(tag >> 32);
    uint32_t ticks = 0;
    if (StartTicks(pid, &ticks))
        return ticks != static_cast<uint32_t>(tag);
    // Nothing to be learnt from /proc: the id alone says whether someone
    // runs under it (a later process with the id keeps the cell set until it
    // ends: only a cost in speed).
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The page's count of set cells follows the cells: raised after a cell is
// taken, lowered after one is cleared. A process killed between the two
// leaves it one too low or too high; it never goes below zero, so too low
// only lasts until the cell is cleared, and too high only keeps the home's
// processes from keeping shared holds between statements (a cost in speed).
void CountCellSet(const std::atomic<uint64_t> *cells)
{
    std::atomic<uint32_t> *count = QRV_WaitCellsCount(cells);
    if (count == nullptr)
        return;
    count->fetch_add(1, std::memory_order_seq_cst);
    // Processes that keep a shared hold of a file of the home sleep on the
    // word: they let the holds go now.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(count), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void CountCellCleared(const std::atomic<uint64_t> *cells)
{
    std::atomic<uint32_t> *count = QRV_WaitCellsCount(cells);
    if (count == nullptr)
        return;
    uint32_t now = count->load(std::memory_order_seq_cst);
    while (now != 0 && !count->compare_exchange_weak(now, now - 1, std::memory_order_seq_cst))
        ;
}

} // namespace

bool QRV_HoldWaitAnnounced(const std::atomic<uint64_t> *cells, int n)
{
    for (int i = 0; i < n; ++i)
        if (cells[i].load(std::memory_order_seq_cst) != 0)
            return true;
    return false;
}

int QRV_AnnounceHoldWait(std::atomic<uint64_t> *cells)
{
    const uint64_t mine = OwnTag();
    for (int i = 0; i < kQRV_WaitCells; ++i) {
        uint64_t free = 0;
        if (cells[i].compare_exchange_strong(free, mine, std::memory_order_seq_cst)) {
            CountCellSet(cells);
            return i;
        }
    }
    return -1;
}

void QRV_WithdrawHoldWait(std::atomic<uint64_t> *cells, int cell)
{
    if (cell < 0 || cell >= kQRV_WaitCells)
        return;
    uint64_t mine = OwnTag();
    if (cells[cell].compare_exchange_strong(mine, 0, std::memory_order_seq_cst))
        CountCellCleared(cells);
}

namespace {

void ClearGone(std::atomic<uint64_t> *cells, int n)
{
    for (int i = 0; i < n; ++i) {
        uint64_t tag = cells[i].load(std::memory_order_seq_cst);
        if (tag != 0 && Gone(tag) && cells[i].compare_exchange_strong(tag, 0, std::memory_order_seq_cst))
            CountCellCleared(cells);
    }
}

} // namespace

void QRV_ClearGoneHoldWaiters(std::atomic<uint64_t> *cells)
{
    ClearGone(cells, kQRV_WaitCells);
}

void QRV_ClearGoneHoldWaitersCounted(std::atomic<uint32_t> *count)
{
    int n = 0;
    std::atomic<uint64_t> *cells = QRV_CountedWaitCells(count, &n);
    if (cells == nullptr)
        return;
    // Read before the cells: it is the count of the set cells whose
    // announcers raised it, plus what killed ones left too high. With no
    // cell set, the same value later is made up of what was left alone
    // (an announcer that set its cell since raised it first).
    uint32_t before = count->load(std::memory_order_seq_cst);
    ClearGone(cells, n);
    if (before == 0 || QRV_HoldWaitAnnounced(cells, n))
        return;
    count->compare_exchange_strong(before, 0, std::memory_order_seq_cst);
}
