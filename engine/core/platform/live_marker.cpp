#include "core/platform/live_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <new>
#include <vector>

struct QRV_LiveMarker {
    int fd;
};

namespace {

// Slots start at 2^40 and span 2^32 bytes: clear of the first-byte lock of
// files and of the hold bytes at the top of the offset range.
constexpr uint64_t kSlotBase = 1ULL << 40;
constexpr uint64_t kSlotSpan = 1ULL << 32;

struct flock SlotLock(short type, uint64_t slot)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kSlotBase + slot % kSlotSpan);
    fl.l_len = 1;
    return fl;
}

}  // namespace

QRV_LiveMarker *QRV_HoldLiveMarker(const char *path, uint64_t slot)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // Each hold is its own open of the file, so a second holder in this
    // process is refused like one in another process.
    struct flock fl = SlotLock(F_WRLCK, slot);
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        close(fd);
        return nullptr;
    }
    auto *marker = new (std::nothrow) QRV_LiveMarker{fd};
    if (marker == nullptr)
        close(fd);
    return marker;
}

void QRV_ReleaseLiveMarker(QRV_LiveMarker *marker)
{
    if (marker == nullptr)
        return;
    // Closing the last descriptor of the description drops its lock.
    close(marker->fd);
    delete marker;
}

int QRV_IsLiveMarkerHeld(const char *path, uint64_t slot)
{
    int held = 0;
    return QRV_AreLiveMarkersHeld(path, &slot, &held, 1) == 0 ? held : -1;
}

int QRV_AreLiveMarkersHeld(const char *path, const uint64_t *slots, int *held, size_t count)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Answered whole or not at all.
    std::vector<int> answers(count, 0);
    for (size_t i = 0; i < count; ++i) {
        struct flock fl = SlotLock(F_WRLCK, slots[i]);
        if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
            close(fd);
            return -1;
        }
        answers[i] = fl.l_type == F_UNLCK ? 0 : 1;
    }
    close(fd);
    for (size_t i = 0; i < count; ++i)
        held[i] = answers[i];
    return 0;
}

uint64_t QRV_LiveMarkerSlot(const char *key)
{
    // FNV-1a over the folded bytes.
    uint64_t h = 14695981039346656037ULL;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(std::tolower(*p));
        h *= 1099511628211ULL;
    }
    return h;
}
