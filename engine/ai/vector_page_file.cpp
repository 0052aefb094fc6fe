/*
 * Stores fixed-size pages in a file and uses a log beside it to carry writes through a crash. A
 * page is either written at once by WriteOnePage or staged in memory between zvec_file_begin and
 * zvec_file_commit. Both ways log the old and new images, flush, write the data, flush, log a
 * commit record, flush, and then empty the log in Checkpoint. Opening takes a lock file and runs
 * WalRecover, which replays a committed log or undoes an unfinished one. A failure once logging
 * has begun marks the handle broken, and page writes are refused until the file is opened again.
 */
#include "ai/vector_page_file.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/platform/clock.h"
#include "core/platform/durable_file.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/text.h"

namespace {

constexpr uint32_t kWalMagic = 0x4C415756;   // "VWAL"
constexpr uint32_t kCheckpointMagic = 0x4B484356;  // "VCHK"
constexpr uint32_t kWalPrepare = 1;
constexpr uint32_t kWalCommit = 2;
constexpr size_t kPathRoom = 512;
// Room for the longest accepted path and a suffix: 511 characters, five for one such as ".vwal",
// and the terminator make 517.
constexpr size_t kCompanionRoom = 520;

// One per thread, so a failure in one thread does not overwrite the message another is about to
// read.
thread_local char g_last_error[256];

struct StagedPage {
    uint64_t page_no;
    uint8_t image[ZVEC_PAGE_SIZE];
};

} // namespace

// One open page file with its lock, its transaction and its mapping. A transaction lives only in
// staged until commit, so dropping it costs no file access.
struct ZVEC_File {
    FILE *stream = nullptr;
    char path[kPathRoom] = {};
    // Starts at 1 on each open and is raised above the id of a log that recovery has dealt with.
    uint64_t next_txn = 1;
    bool in_txn = false;
    // Page count of the file when the transaction began. It decides which pages have an old image
    // to log, and recovery cuts the file back to it.
    uint64_t begin_count = 0;
    // Staging order, oldest first; the log and the data writes take them
    // newest first.
    std::vector<std::unique_ptr<StagedPage>> staged;
    // Page number to position in staged. A page written twice keeps its first position, so it is
    // logged once.
    std::unordered_map<uint64_t, size_t> staged_index;
    // One past the highest staged page number (0 with nothing staged).
    uint64_t staged_end = 0;
    int lock = -1;
    // Set while the log and the data file may disagree; cleared only after a complete checkpoint.
    bool broken = false;
    // A read-only mapping of the first view_len bytes, or null with view_len 0. It does not follow
    // the file as it grows.
    const uint8_t *view = nullptr;
    size_t view_len = 0;
};

void zvec_set_error(const char *text)
{
    CopyText(g_last_error, sizeof g_last_error, text);
}

const char *zvec_last_error()
{
    return g_last_error;
}

// Takes a running hash, so data fed in pieces gives the same result as in one run. The first piece
// must start from the basis used in zvec_fnv1a.
uint32_t zvec_fnv1a_update(uint32_t hash, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        hash ^= p[i];
        hash *= 16777619u;
    }
    return hash;
}

uint32_t zvec_fnv1a(const void *data, size_t length)
{
    return zvec_fnv1a_update(0x811C9DC5u, data, length);
}

uint32_t zvec_page_checksum(const uint8_t *page)
{
    // The checksum field is hashed as four zero bytes, so the result does not depend on what is
    // stored there and can be written into the page it covers.
    static const uint8_t zero[4] = {0, 0, 0, 0};
    uint32_t h = zvec_fnv1a(page, ZVEC_PH_CHECKSUM);
    h = zvec_fnv1a_update(h, zero, 4);
    return zvec_fnv1a_update(h, page + ZVEC_PH_CHECKSUM + 4, ZVEC_PAGE_SIZE - ZVEC_PH_CHECKSUM - 4);
}

namespace {

// The checksums of up to eight pages at once: each page is one chain of
// multiplications, and chains of different pages overlap in the processor.
void PageChecksums(const uint8_t *const *pages, int count, uint32_t *out)
{
    constexpr int kLanes = 8;
    const uint8_t *p[kLanes];
    uint32_t h[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        // Unused lanes repeat the first page to keep the loop width fixed, and their results are
        // dropped. pages[0] is read whatever the count, so count must be from 1 to 8.
        p[k] = pages[k < count ? k : 0];
        h[k] = 0x811C9DC5u;
    }
    auto run = [&](size_t from, size_t to, bool zero) {
        for (size_t i = from; i < to; ++i)
            for (int k = 0; k < kLanes; ++k)
                h[k] = (h[k] ^ (zero ? 0u : p[k][i])) * 16777619u;
    };
    // The three runs mirror zvec_page_checksum: the bytes before the field, four zeros in its
    // place, then the rest. A change to one must be made in the other, or sound pages would fail
    // the bulk read.
    run(0, ZVEC_PH_CHECKSUM, false);
    run(ZVEC_PH_CHECKSUM, ZVEC_PH_CHECKSUM + 4, true);
    run(ZVEC_PH_CHECKSUM + 4, ZVEC_PAGE_SIZE, false);
    for (int k = 0; k < count; ++k)
        out[k] = h[k];
}

} // namespace

bool zvec_path_with_suffix(char *out, size_t size, const char *path, const char *suffix)
{
    if (out == nullptr || size == 0)
        return false;
    // Emptied first, so a caller that ignores a failure finds an empty string and not old bytes.
    out[0] = '\0';
    if (path == nullptr || suffix == nullptr)
        return false;
    size_t a = std::strlen(path);
    size_t b = std::strlen(suffix);
    // The one is for the terminator, which the second copy brings along with the suffix.
    if (a + b + 1 > size)
        return false;
    std::memcpy(out, path, a);
    std::memcpy(out + a, suffix, b + 1);
    return true;
}

// The variable can only shorten the wait. Text that is not all digits, zero, or a number above the
// default gives the default itself, so "5s" is not read as 5.
uint32_t zvec_lock_timeout_ms()
{
    const char *v = std::getenv("ZVEC_LOCK_TIMEOUT_MS");
    if (v == nullptr || *v == '\0')
        return ZVEC_LOCK_TIMEOUT_DEFAULT_MS;
    uint64_t n = 0;
    for (const char *p = v; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return ZVEC_LOCK_TIMEOUT_DEFAULT_MS;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        // Tested after each digit, so n stays far below the 64-bit limit however long the text is.
        if (n > 0xFFFFFFFFull)
            return ZVEC_LOCK_TIMEOUT_DEFAULT_MS;
    }
    if (n < 1 || n > ZVEC_LOCK_TIMEOUT_DEFAULT_MS)
        return ZVEC_LOCK_TIMEOUT_DEFAULT_MS;
    return static_cast<uint32_t>(n);
}

namespace {

void CrashPoint(const char *stage)
{
    // Lets a run be stopped at a named stage of a write, so that the next open meets the log as a
    // crash there would leave it.
    const char *v = std::getenv("ZVEC_WAL_CRASH_STAGE");
    if (v != nullptr && std::strcmp(v, stage) == 0)
        QRV_ExitAtOnce(ZVEC_WAL_CRASH_EXIT);
}

int Fd(const ZVEC_File *file)
{
    return QRV_FileDescriptor(file->stream);
}

// Flushes the stream and commits its descriptor to stable storage.
bool FlushDurable(FILE *fp)
{
    return QRV_SyncStream(fp) == 0;
}

bool ReadRaw(ZVEC_File *file, uint64_t page_no, uint8_t *buffer)
{
    // No checksum is tested: an old image must go into the log exactly as it stands in the file.
    return QRV_ReadAt(file->stream, static_cast<int64_t>(page_no * ZVEC_PAGE_SIZE), buffer,
                      static_cast<int32_t>(ZVEC_PAGE_SIZE)) == static_cast<int32_t>(ZVEC_PAGE_SIZE);
}

bool WritePage(ZVEC_File *file, uint64_t page_no, const uint8_t *image)
{
    // Does not flush. Callers that write several pages flush the stream once afterwards.
    return QRV_WriteAt(file->stream, static_cast<int64_t>(page_no * ZVEC_PAGE_SIZE), image,
                       static_cast<int32_t>(ZVEC_PAGE_SIZE)) == static_cast<int32_t>(ZVEC_PAGE_SIZE);
}

bool WritePageDurable(ZVEC_File *file, uint64_t page_no, const uint8_t *image)
{
    return WritePage(file, page_no, image) && FlushDurable(file->stream);
}

void DropView(ZVEC_File *file)
{
    // Pointers into the mapping that were handed out earlier are dead after this.
    QRV_UnmapFile(file->view, file->view_len);
    file->view = nullptr;
    file->view_len = 0;
}

bool TruncateDurable(ZVEC_File *file, uint64_t pages)
{
    // Buffered pages must go out before the size changes; written later, they could land past the
    // new end and grow the file again.
    if (!FlushDurable(file->stream))
        return false;
    // A view past the new end would fault on its lost pages.
    if (file->view_len > pages * ZVEC_PAGE_SIZE)
        DropView(file);
    return QRV_ChangeSize(Fd(file), static_cast<int64_t>(pages * ZVEC_PAGE_SIZE)) == 0;
}

bool RawPageCount(ZVEC_File *file, uint64_t *count)
{
    // A partial page at the end is not counted: a file of two and a half pages has 2.
    int64_t size = QRV_StreamSize(file->stream);
    if (size < 0)
        return false;
    *count = static_cast<uint64_t>(size) / ZVEC_PAGE_SIZE;
    return true;
}

void EncodeWal(uint8_t *rec, uint32_t kind, uint64_t txn, uint64_t page_no, uint64_t page_count, uint32_t flag,
               uint32_t payload_len, const uint8_t *payload)
{
    // The record is cleared first because the sum is taken over all of it while the checksum field
    // at offset 48 is still zero. WalRecover has to zero that field in a copy to get the same
    // value.
    std::memset(rec, 0, ZVEC_WAL_RECORD_SIZE);
    StoreLE32(rec + 0, kWalMagic);
    StoreLE32(rec + 4, 1);
    StoreLE32(rec + 8, kind);
    StoreLE32(rec + 12, static_cast<uint32_t>(ZVEC_WAL_RECORD_SIZE));
    StoreLE64(rec + 16, txn);
    StoreLE64(rec + 24, page_no);
    StoreLE64(rec + 32, page_count);
    StoreLE32(rec + 40, flag);
    StoreLE32(rec + 44, payload_len);
    uint32_t sum = zvec_fnv1a(rec, ZVEC_WAL_RECORD_SIZE);
    // The payload's hash is folded in by XOR, so one field covers both header and images. A commit
    // record has no payload and carries the plain record hash.
    if (payload != nullptr)
        sum ^= zvec_fnv1a(payload, payload_len);
    StoreLE32(rec + 48, sum);
}

bool WriteAll(FILE *fp, const void *data, size_t len)
{
    return std::fwrite(data, 1, len, fp) == len;
}

// Call this only when the data pages are on disk, since it discards the log that could repair
// them. It writes the checkpoint record first and empties the log second, so a failure in between
// leaves the log to be handled again at the next open.
bool Checkpoint(ZVEC_File *file, uint64_t txn)
{
    char chk[kCompanionRoom];
    char wal[kCompanionRoom];
    if (!zvec_path_with_suffix(chk, sizeof chk, file->path, ".vchk") ||
        !zvec_path_with_suffix(wal, sizeof wal, file->path, ".vwal"))
        return false;
    uint8_t rec[ZVEC_CHECKPOINT_SIZE] = {};
    StoreLE32(rec + 0, kCheckpointMagic);
    StoreLE32(rec + 4, 1);
    StoreLE64(rec + 8, txn);
    StoreLE32(rec + 16, zvec_fnv1a(rec, 16));
    FILE *fp = CwdOpenFile(chk, "wb");
    if (fp == nullptr)
        return false;
    bool ok = WriteAll(fp, rec, sizeof rec) && FlushDurable(fp);
    // The stream is closed even after a failed write, and an error from closing counts as a
    // failure too.
    if (std::fclose(fp) != 0)
        ok = false;
    if (!ok)
        return false;
    // Opening for writing cuts the log to nothing. WalRecover then reads no record and leaves the
    // data file alone.
    fp = CwdOpenFile(wal, "wb");
    if (fp == nullptr)
        return false;
    ok = FlushDurable(fp);
    if (std::fclose(fp) != 0)
        ok = false;
    return ok;
}

} // namespace

int zvec_lock_acquire(const char *path, int32_t *code)
{
    char lock_path[kCompanionRoom];
    if (!zvec_path_with_suffix(lock_path, sizeof lock_path, path, ".vlck")) {
        *code = ZVEC_ERR_ARGUMENT;
        return -1;
    }
    // The limit is fixed once, before the loop. The lock is tried before the clock is looked at,
    // so at least one attempt is made.
    int64_t deadline = QRV_TickCount() + zvec_lock_timeout_ms();
    for (;;) {
        bool held = false;
        int fd = QRV_TryLockFile(lock_path, &held);
        if (fd >= 0)
            return fd;
        // held tells the two failures apart: only a lock that somebody holds is worth trying
        // again.
        if (!held) {
            // Not held by anyone: waiting would not help (no directory, no rights).
            zvec_set_error("zvec collection lock file cannot be opened");
            *code = ZVEC_ERR_IO;
            return -1;
        }
        if (QRV_TickCount() >= deadline) {
            zvec_set_error("zvec collection lock timeout");
            *code = ZVEC_ERR_FAILURE;
            return -1;
        }
        QRV_Sleep(10);
    }
}

namespace {

// One logged page. The payload holds the old image, if there is one, directly followed by the new
// one.
struct Prepare {
    uint64_t page_no;
    bool has_before;
    std::unique_ptr<uint8_t[]> payload;
    // Skips the old image when there is one; without it the new image starts at offset 0.
    const uint8_t *after() const { return payload.get() + (has_before ? ZVEC_PAGE_SIZE : 0); }
};

int32_t Fail(const char *message, int32_t code)
{
    zvec_set_error(message);
    return code;
}

// Reads the whole log before touching the data file, then either replays the new images or
// restores the old ones. A cut-off end is taken as an interrupted write, while a complete record
// that does not add up is corruption and makes the open fail.
int32_t WalRecover(ZVEC_File *file)
{
    char wal[kCompanionRoom];
    if (!zvec_path_with_suffix(wal, sizeof wal, file->path, ".vwal"))
        return ZVEC_ERR_ARGUMENT;
    FILE *fp = CwdOpenFile(wal, "rb");
    // A log that cannot be opened for reading is taken as nothing to recover.
    if (fp == nullptr)
        return ZVEC_OK;
    std::vector<Prepare> prepares;
    uint64_t txn = 0;
    uint64_t initial_count = 0;
    bool torn = false;
    bool committed = false;
    int32_t rc = ZVEC_OK;
    for (;;) {
        uint8_t rec[ZVEC_WAL_RECORD_SIZE];
        size_t got = std::fread(rec, 1, sizeof rec, fp);
        // The end of the log right after a whole record. With no commit seen, the prepares read so
        // far will be undone.
        if (got == 0)
            break;
        if (got < sizeof rec) {
            torn = true;
            break;
        }
        if (LoadLE32(rec) != kWalMagic || LoadLE32(rec + 4) != 1 || LoadLE32(rec + 12) != ZVEC_WAL_RECORD_SIZE) {
            rc = Fail("zvec WAL header is corrupt", ZVEC_ERR_CORRUPT);
            break;
        }
        uint32_t kind = LoadLE32(rec + 8);
        uint64_t rec_txn = LoadLE64(rec + 16);
        uint32_t flag = LoadLE32(rec + 40);
        uint32_t payload_len = LoadLE32(rec + 44);
        uint32_t stored = LoadLE32(rec + 48);
        uint8_t zeroed[ZVEC_WAL_RECORD_SIZE];
        std::memcpy(zeroed, rec, sizeof zeroed);
        StoreLE32(zeroed + 48, 0);
        uint32_t record_sum = zvec_fnv1a(zeroed, sizeof zeroed);
        if (kind == kWalPrepare) {
            // Flag and length must agree: one page for a new page, two when an old image comes
            // first. Checking this before the allocation also keeps a damaged length from asking
            // for more than two pages.
            bool shape = (flag == 1 && payload_len == 2 * ZVEC_PAGE_SIZE) || (flag == 0 && payload_len == ZVEC_PAGE_SIZE);
            if (!shape || prepares.size() >= ZVEC_WAL_MAX_PREPARES) {
                rc = Fail("zvec WAL prepare is corrupt", ZVEC_ERR_CORRUPT);
                break;
            }
            // The first prepare sets the id and the starting page count, and the others must
            // repeat both.
            if (prepares.empty()) {
                txn = rec_txn;
                initial_count = LoadLE64(rec + 32);
            } else if (rec_txn != txn || LoadLE64(rec + 32) != initial_count) {
                rc = Fail("zvec WAL transaction mismatch", ZVEC_ERR_CORRUPT);
                break;
            }
            Prepare p;
            p.page_no = LoadLE64(rec + 24);
            p.has_before = flag == 1;
            p.payload.reset(new (std::nothrow) uint8_t[payload_len]);
            if (!p.payload) {
                rc = ZVEC_ERR_NOMEM;
                break;
            }
            if (std::fread(p.payload.get(), 1, payload_len, fp) != payload_len) {
                // The log is flushed before any data page is written, so a cut-off prepare means
                // the data writes had not begun. Restoring the earlier prepares then only rewrites
                // what is already there.
                torn = true;
                break;
            }
            if ((record_sum ^ zvec_fnv1a(p.payload.get(), payload_len)) != stored) {
                rc = Fail("zvec WAL checksum mismatch", ZVEC_ERR_CORRUPT);
                break;
            }
            try {
                prepares.push_back(std::move(p));
            } catch (...) {
                rc = Fail("zvec WAL recovery memory limit", ZVEC_ERR_NOMEM);
                break;
            }
        } else if (kind == kWalCommit) {
            // A commit needs at least one prepare before it and the same id. Having no payload,
            // its sum is compared directly.
            if (payload_len != 0 || prepares.empty() || rec_txn != txn || record_sum != stored) {
                rc = Fail("zvec WAL commit is corrupt", ZVEC_ERR_CORRUPT);
                break;
            }
            // Reading stops at the commit; what follows it in the log is ignored.
            committed = true;
            break;
        } else {
            rc = Fail("zvec WAL prepare is corrupt", ZVEC_ERR_CORRUPT);
            break;
        }
    }
    std::fclose(fp);
    // On corruption or lack of memory, both the data file and the log are left as they were.
    if (rc != ZVEC_OK)
        return rc;
    // No whole prepare means there is nothing to replay or undo. A torn start is cleared away so
    // that it is not met again.
    if (prepares.empty()) {
        if (torn && !Checkpoint(file, 0))
            return Fail("zvec WAL checkpoint failed", ZVEC_ERR_IO);
        return ZVEC_OK;
    }
    bool ok = true;
    // The pages go out in log order and reach the disk together: nothing
    // depends on their order until the checkpoint, which comes after.
    if (committed) {
        // Writing the new images again gives the same result, so a crash during recovery simply
        // leads to another replay at the next open.
        for (const Prepare &p : prepares)
            ok = ok && WritePage(file, p.page_no, p.after());
        ok = ok && FlushDurable(file->stream);
    } else {
        // Old images go back first, then the file is cut to its starting size. With a starting
        // count of 5 and pages 3 and 5 logged, page 3 gets its old image, while page 5 has none
        // and vanishes with the cut. TruncateDurable flushes the restored pages before cutting.
        for (const Prepare &p : prepares)
            if (p.has_before)
                ok = ok && WritePage(file, p.page_no, p.payload.get());
        ok = ok && TruncateDurable(file, initial_count);
    }
    if (!ok)
        return Fail("zvec WAL recovery write failed", ZVEC_ERR_IO);
    if (!Checkpoint(file, txn))
        return Fail("zvec WAL checkpoint failed", ZVEC_ERR_IO);
    // Keeps ids rising: after a log with id 7 the next transaction gets 8.
    if (file->next_txn <= txn)
        file->next_txn = txn + 1;
    return ZVEC_OK;
}

// Also ends a handle that failed halfway through opening, so the stream may still be null.
void FreeFile(ZVEC_File *file)
{
    DropView(file);
    if (file->stream != nullptr)
        QRV_CloseFile(file->stream);
    // The lock goes last, so that no other opener gets in while the stream is still being closed.
    QRV_CloseLockFile(file->lock);
    delete file;
}

void ClearStaged(ZVEC_File *file)
{
    file->staged.clear();
    file->staged_index.clear();
    file->staged_end = 0;
}

// The image belongs to a separately allocated StagedPage, so the pointer outlives growth of the
// vector. Another write to the same page changes the bytes behind it, and ClearStaged frees them.
const uint8_t *FindStaged(const ZVEC_File *file, uint64_t page_no)
{
    if (!file->in_txn)
        return nullptr;
    auto it = file->staged_index.find(page_no);
    return it == file->staged_index.end() ? nullptr : file->staged[it->second]->image;
}

ZVEC_File *OpenOrCreate(const char *path, bool create, int32_t *code)
{
    const char *who = create ? "zvec_file_create" : "zvec_file_open";
    char message[96];
    // Sets the message and code and frees the half-open handle. A null what means the failing
    // callee is the one to report, so its message is not overwritten.
    auto fail = [&](ZVEC_File *file, const char *what, int32_t c) -> ZVEC_File * {
        if (what != nullptr) {
            std::snprintf(message, sizeof message, "%s: %s", who, what);
            zvec_set_error(message);
        }
        *code = c;
        if (file != nullptr)
            FreeFile(file);
        return nullptr;
    };
    if (path == nullptr)
        return fail(nullptr, create ? "fopen failed" : "file does not exist or cannot be opened", ZVEC_ERR_ARGUMENT);
    ZVEC_File *file = new (std::nothrow) ZVEC_File;
    if (file == nullptr)
        return fail(nullptr, "out of memory", ZVEC_ERR_NOMEM);
    // Refused before anything is made: a longer path would leave a file behind.
    if (std::strlen(path) >= kPathRoom)
        return fail(file, "path too long", ZVEC_ERR_ARGUMENT);
    CopyText(file->path, sizeof file->path, path);
    int32_t lock_code = ZVEC_OK;
    // Taken before the existence test and before recovery, so two processes cannot both create the
    // file or replay the same log.
    file->lock = zvec_lock_acquire(path, &lock_code);
    if (file->lock < 0)
        return fail(file, nullptr, lock_code);
    if (create) {
        // Mode "w+b" would empty an existing file, so it has to be ruled out first.
        if (zvec_file_exists(path))
            return fail(file, "file already exists", ZVEC_ERR_EXISTS);
        file->stream = CwdOpenFile(path, "w+b");
        if (file->stream == nullptr)
            return fail(file, "fopen failed", ZVEC_ERR_IO);
        *code = ZVEC_OK;
        return file;
    }
    file->stream = CwdOpenFile(path, "r+b");
    if (file->stream == nullptr)
        return fail(file, "file does not exist or cannot be opened", ZVEC_ERR_NOT_FOUND);
    // Runs before the handle is given out, so no caller reads pages from a half-finished write.
    int32_t rc = WalRecover(file);
    if (rc != ZVEC_OK)
        return fail(file, nullptr, rc);
    *code = ZVEC_OK;
    return file;
}

} // namespace

ZVEC_File *zvec_file_create(const char *path)
{
    int32_t code = 0;
    return OpenOrCreate(path, true, &code);
}

ZVEC_File *zvec_file_open(const char *path)
{
    // The code is dropped here; a caller that needs it uses zvec_file_open_status, otherwise only
    // the message from zvec_last_error remains.
    int32_t code = 0;
    return OpenOrCreate(path, false, &code);
}

ZVEC_File *zvec_file_open_status(const char *path, int32_t *code)
{
    int32_t local = 0;
    return OpenOrCreate(path, false, code != nullptr ? code : &local);
}

int32_t zvec_file_close(ZVEC_File *file)
{
    if (file == nullptr)
        return ZVEC_ERR_ARGUMENT;
    // An open transaction is discarded, not committed: its pages were only in memory.
    if (file->in_txn) {
        ClearStaged(file);
        file->in_txn = false;
    }
    FreeFile(file);
    return ZVEC_OK;
}

int zvec_file_exists(const char *path)
{
    if (path == nullptr)
        return 0;
    // Tests by opening for reading, so a file that may not be read counts as missing.
    FILE *fp = CwdOpenFile(path, "rb");
    if (fp == nullptr)
        return 0;
    std::fclose(fp);
    return 1;
}

int32_t zvec_file_delete(const char *path)
{
    if (path == nullptr || CwdRemoveFile(path) != 0)
        return Fail("zvec_file_delete: remove() failed", ZVEC_ERR_IO);
    // The log has to go with the file: left behind, it would be applied to a later file of the
    // same name when that is opened. A companion that cannot be removed does not make the call
    // fail.
    static const char *const suffixes[] = {".vwal", ".vchk", ".vlck"};
    for (const char *suffix : suffixes) {
        char companion[kCompanionRoom];
        if (zvec_path_with_suffix(companion, sizeof companion, path, suffix))
            CwdRemoveFile(companion);
    }
    return ZVEC_OK;
}

int32_t zvec_file_read_page(ZVEC_File *file, uint64_t page_no, uint8_t *buffer)
{
    if (file == nullptr || buffer == nullptr)
        return ZVEC_ERR_ARGUMENT;
    // Staged pages come first, so a transaction reads its own writes.
    if (const uint8_t *staged = FindStaged(file, page_no)) {
        std::memcpy(buffer, staged, ZVEC_PAGE_SIZE);
        return ZVEC_OK;
    }
    int32_t got = QRV_ReadAt(file->stream, static_cast<int64_t>(page_no * ZVEC_PAGE_SIZE), buffer,
                             static_cast<int32_t>(ZVEC_PAGE_SIZE));
    if (got < 0)
        return Fail("zvec_file_read_page: seek failed", ZVEC_ERR_IO);
    if (got != static_cast<int32_t>(ZVEC_PAGE_SIZE))
        return Fail("zvec_file_read_page: short read", ZVEC_ERR_IO);
    // Only pages that start with the magic carry a checksum; others are returned unchecked.
    if (LoadLE32(buffer) != ZVEC_PAGE_MAGIC)
        return ZVEC_OK;
    uint32_t stored = LoadLE32(buffer + ZVEC_PH_CHECKSUM);
    // A stored value of 0 stands for no checksum and is let through.
    if (stored != 0 && stored != zvec_page_checksum(buffer))
        return Fail("zvec_file_read_page: page checksum mismatch", ZVEC_ERR_CORRUPT);
    return ZVEC_OK;
}

int32_t zvec_file_read_pages(ZVEC_File *file, uint64_t first, uint32_t count, uint8_t *buffer)
{
    if (file == nullptr || buffer == nullptr)
        return ZVEC_ERR_ARGUMENT;
    // Within a transaction some pages may be staged, so each is looked up singly; otherwise one
    // read fetches the whole run.
    if (file->in_txn) {
        for (uint32_t i = 0; i < count; ++i)
            if (int32_t rc = zvec_file_read_page(file, first + i, buffer + size_t(i) * ZVEC_PAGE_SIZE))
                return rc;
        return ZVEC_OK;
    }
    int64_t want = int64_t(count) * ZVEC_PAGE_SIZE;
    // The read takes a 32-bit length, so the byte total is worked out in 64 bits and refused when
    // it does not fit.
    if (want > INT32_MAX)
        return ZVEC_ERR_ARGUMENT;
    int32_t got = QRV_ReadAt(file->stream, static_cast<int64_t>(first * ZVEC_PAGE_SIZE), buffer,
                             static_cast<int32_t>(want));
    if (got < 0)
        return Fail("zvec_file_read_page: seek failed", ZVEC_ERR_IO);
    if (got != want)
        return Fail("zvec_file_read_page: short read", ZVEC_ERR_IO);
    // Only pages that carry the magic and a checksum are tested.
    const uint8_t *tested[8];
    int n = 0;
    // Tests the pages collected so far and empties the batch when they all match.
    auto check = [&]() {
        uint32_t sums[8];
        PageChecksums(tested, n, sums);
        for (int k = 0; k < n; ++k)
            if (LoadLE32(tested[k] + ZVEC_PH_CHECKSUM) != sums[k])
                return false;
        n = 0;
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *page = buffer + size_t(i) * ZVEC_PAGE_SIZE;
        if (LoadLE32(page) != ZVEC_PAGE_MAGIC || LoadLE32(page + ZVEC_PH_CHECKSUM) == 0)
            continue;
        tested[n++] = page;
        // A full batch is tested at once and the rest after the loop: 19 pages with checksums go
        // as 8, 8 and 3.
        if (n == 8 && !check())
            return Fail("zvec_file_read_page: page checksum mismatch", ZVEC_ERR_CORRUPT);
    }
    if (n > 0 && !check())
        return Fail("zvec_file_read_page: page checksum mismatch", ZVEC_ERR_CORRUPT);
    return ZVEC_OK;
}

namespace {

int32_t RefuseBroken(const ZVEC_File *file)
{
    if (!file->broken)
        return ZVEC_OK;
    return Fail("zvec file handle is unusable after a failed write; reopen the collection", ZVEC_ERR_ARGUMENT);
}

// One page written outside a transaction: its own log transaction.
int32_t WriteOnePage(ZVEC_File *file, uint64_t page_no, const uint8_t *image)
{
    uint64_t n = 0;
    if (!RawPageCount(file, &n))
        return Fail("zvec_file_page_count: seek failed", ZVEC_ERR_IO);
    // A page inside the file has an old image to log; one at or past the end is new, and undoing
    // it means cutting the file back to n pages.
    bool before = page_no < n;
    uint32_t payload_len = before ? 2 * ZVEC_PAGE_SIZE : ZVEC_PAGE_SIZE;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[payload_len]);
    if (!payload)
        return Fail("zvec_file_write_page: WAL memory limit", ZVEC_ERR_NOMEM);
    if (before && !ReadRaw(file, page_no, payload.get()))
        return Fail("zvec_file_write_page: before-image read failed", ZVEC_ERR_IO);
    std::memcpy(payload.get() + (before ? ZVEC_PAGE_SIZE : 0), image, ZVEC_PAGE_SIZE);
    char wal[kCompanionRoom];
    FILE *log = zvec_path_with_suffix(wal, sizeof wal, file->path, ".vwal") ? CwdOpenFile(wal, "wb") : nullptr;
    if (log == nullptr)
        return Fail("zvec_file_write_page: WAL open failed", ZVEC_ERR_IO);
    // From here on the log and the file may disagree until the next open.
    file->broken = true;
    uint64_t txn = file->next_txn++;
    uint8_t rec[ZVEC_WAL_RECORD_SIZE];
    EncodeWal(rec, kWalPrepare, txn, page_no, n, before ? 1 : 0, payload_len, payload.get());
    const char *failure = nullptr;
    // The prepare must be on disk before the page is touched. Otherwise a crash in the middle of
    // the page write would leave a damaged page and no old image to restore.
    if (!WriteAll(log, rec, sizeof rec) || !WriteAll(log, payload.get(), payload_len) || !FlushDurable(log)) {
        failure = "zvec_file_write_page: WAL prepare failed";
    } else {
        CrashPoint("after_prepare");
        if (!WritePageDurable(file, page_no, image)) {
            failure = "zvec_file_write_page: durable data write failed";
        } else {
            CrashPoint("after_data");
            // The commit record follows only after the data is flushed. Until it is in the log,
            // recovery takes the old image; from then on, the new one.
            EncodeWal(rec, kWalCommit, txn, page_no, 0, 0, 0, nullptr);
            if (!WriteAll(log, rec, sizeof rec) || !FlushDurable(log))
                failure = "zvec_file_write_page: WAL commit failed";
        }
    }
    if (std::fclose(log) != 0 && failure == nullptr)
        failure = "zvec_file_write_page: WAL commit failed";
    // broken stays set and the log stays in place, so the next open decides which image holds.
    if (failure != nullptr)
        return Fail(failure, ZVEC_ERR_IO);
    CrashPoint("after_commit");
    if (!Checkpoint(file, txn))
        return Fail("zvec_file_write_page: checkpoint failed", ZVEC_ERR_IO);
    file->broken = false;
    return ZVEC_OK;
}

} // namespace

int32_t zvec_file_write_page(ZVEC_File *file, uint64_t page_no, const uint8_t *buffer)
{
    if (file == nullptr || buffer == nullptr)
        return ZVEC_ERR_ARGUMENT;
    if (int32_t rc = RefuseBroken(file))
        return rc;
    uint8_t image[ZVEC_PAGE_SIZE];
    // The checksum is put into a copy, so the caller's buffer is left unchanged.
    std::memcpy(image, buffer, sizeof image);
    if (LoadLE32(image) == ZVEC_PAGE_MAGIC)
        StoreLE32(image + ZVEC_PH_CHECKSUM, zvec_page_checksum(image));
    if (!file->in_txn)
        return WriteOnePage(file, page_no, image);
    auto it = file->staged_index.find(page_no);
    if (it != file->staged_index.end()) {
        // A second write replaces the staged image, so only the last one is logged and the page
        // takes no further slot.
        std::memcpy(file->staged[it->second]->image, image, sizeof image);
        return ZVEC_OK;
    }
    // Recovery takes at most this many prepares: a larger transaction could be
    // committed but never replayed.
    if (file->staged.size() >= ZVEC_WAL_MAX_PREPARES)
        return Fail("zvec transaction exceeds 4096 pages", ZVEC_ERR_FAILURE);
    std::unique_ptr<StagedPage> page(new (std::nothrow) StagedPage);
    if (!page)
        return Fail("zvec transaction staging memory limit", ZVEC_ERR_NOMEM);
    page->page_no = page_no;
    std::memcpy(page->image, image, sizeof image);
    try {
        // The index takes the position the page is about to get. If either insertion throws, the
        // entry is erased again, so the index does not point past the end of staged.
        file->staged_index.emplace(page_no, file->staged.size());
        file->staged.push_back(std::move(page));
        if (page_no + 1 > file->staged_end)
            file->staged_end = page_no + 1;
    } catch (...) {
        file->staged_index.erase(page_no);
        return Fail("zvec transaction staging memory limit", ZVEC_ERR_NOMEM);
    }
    return ZVEC_OK;
}

int32_t zvec_file_page_count(ZVEC_File *file, uint64_t *count)
{
    if (file == nullptr || count == nullptr)
        return ZVEC_ERR_ARGUMENT;
    uint64_t n = 0;
    if (!RawPageCount(file, &n))
        return Fail("zvec_file_page_count: seek failed", ZVEC_ERR_IO);
    // Pages staged past the end count as present: with 5 pages in the file and page 7 staged, the
    // answer is 8.
    if (file->in_txn && file->staged_end > n)
        n = file->staged_end;
    *count = n;
    return ZVEC_OK;
}

int32_t zvec_file_allocate_page(ZVEC_File *file, uint64_t *page_no)
{
    if (file == nullptr || page_no == nullptr)
        return ZVEC_ERR_ARGUMENT;
    uint64_t n = 0;
    int32_t rc = zvec_file_page_count(file, &n);
    if (rc != ZVEC_OK)
        return rc;
    static const uint8_t zero[ZVEC_PAGE_SIZE] = {};
    // The new page is a page of zeros written at the current end. In a transaction it is only
    // staged, yet it moves staged_end, so two calls in a row give n and n + 1.
    rc = zvec_file_write_page(file, n, zero);
    if (rc != ZVEC_OK)
        return rc;
    *page_no = n;
    return ZVEC_OK;
}

int32_t zvec_file_truncate_pages(ZVEC_File *file, uint64_t pages)
{
    if (file == nullptr)
        return ZVEC_ERR_ARGUMENT;
    if (int32_t rc = RefuseBroken(file))
        return rc;
    // Acts on the file at once and writes no log record.
    if (!TruncateDurable(file, pages))
        return Fail("zvec_file_truncate_pages failed", ZVEC_ERR_IO);
    return ZVEC_OK;
}

int32_t zvec_file_begin(ZVEC_File *file)
{
    if (file == nullptr)
        return ZVEC_ERR_ARGUMENT;
    if (file->in_txn)
        return Fail("zvec transaction already active", ZVEC_ERR_ARGUMENT);
    if (int32_t rc = RefuseBroken(file))
        return rc;
    uint64_t n = 0;
    if (!RawPageCount(file, &n))
        return Fail("zvec_file_page_count: seek failed", ZVEC_ERR_IO);
    // Taken before anything is staged, as commit compares page numbers with it.
    file->begin_count = n;
    ClearStaged(file);
    file->in_txn = true;
    return ZVEC_OK;
}

int32_t zvec_file_rollback(ZVEC_File *file)
{
    if (file == nullptr || !file->in_txn)
        return Fail("zvec transaction is not active", ZVEC_ERR_ARGUMENT);
    // No staged page has reached the file through staging, so forgetting them is enough. A broken
    // handle is not refused here, which lets a failed commit be rolled back.
    ClearStaged(file);
    file->in_txn = false;
    return ZVEC_OK;
}

int32_t zvec_file_commit(ZVEC_File *file)
{
    if (file == nullptr || !file->in_txn)
        return Fail("zvec transaction is not active", ZVEC_ERR_ARGUMENT);
    if (int32_t rc = RefuseBroken(file))
        return rc;
    // With nothing staged the transaction ends without touching the log.
    if (file->staged.empty()) {
        file->in_txn = false;
        return ZVEC_OK;
    }
    if (file->staged.size() > ZVEC_WAL_MAX_PREPARES)
        return Fail("zvec transaction exceeds 4096 pages", ZVEC_ERR_FAILURE);
    char wal[kCompanionRoom];
    FILE *log = zvec_path_with_suffix(wal, sizeof wal, file->path, ".vwal") ? CwdOpenFile(wal, "wb") : nullptr;
    // The handle is not marked broken yet and the pages are still staged, so the commit can be
    // tried again.
    if (log == nullptr)
        return Fail("zvec transaction WAL open failed", ZVEC_ERR_IO);
    file->broken = true;
    uint64_t txn = file->next_txn++;
    const char *failure = nullptr;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[2 * ZVEC_PAGE_SIZE]);
    if (!payload)
        failure = "zvec transaction WAL prepare failed";
    // Logs all pages before any is written, so each old image read here is still the one from
    // before the transaction. With begin_count 5, page 3 logs both images, while page 6 logs only
    // its new one.
    for (size_t i = file->staged.size(); failure == nullptr && i-- > 0;) {
        const StagedPage &p = *file->staged[i];
        bool before = p.page_no < file->begin_count;
        uint32_t len = before ? 2 * ZVEC_PAGE_SIZE : ZVEC_PAGE_SIZE;
        if (before && !ReadRaw(file, p.page_no, payload.get())) {
            failure = "zvec transaction WAL prepare failed";
            break;
        }
        std::memcpy(payload.get() + (before ? ZVEC_PAGE_SIZE : 0), p.image, ZVEC_PAGE_SIZE);
        uint8_t rec[ZVEC_WAL_RECORD_SIZE];
        EncodeWal(rec, kWalPrepare, txn, p.page_no, file->begin_count, before ? 1 : 0, len, payload.get());
        if (!WriteAll(log, rec, sizeof rec) || !WriteAll(log, payload.get(), len))
            failure = "zvec transaction WAL prepare failed";
    }
    // One flush covers all prepares, and it must succeed before the first data page goes out.
    if (failure == nullptr && !FlushDurable(log))
        failure = "zvec transaction WAL prepare failed";
    if (failure == nullptr) {
        CrashPoint("after_prepare");
        // Every image is written, then all reach the disk at once before the
        // commit record is written.
        bool ok = true;
        for (size_t i = file->staged.size(); ok && i-- > 0;)
            ok = WritePage(file, file->staged[i]->page_no, file->staged[i]->image);
        if (!ok || !FlushDurable(file->stream))
            failure = "zvec transaction durable data write failed";
    }
    if (failure == nullptr) {
        CrashPoint("after_data");
        uint8_t rec[ZVEC_WAL_RECORD_SIZE];
        // Page number and count are 0 because recovery does not read them from a commit; the id
        // ties it to its prepares.
        EncodeWal(rec, kWalCommit, txn, 0, 0, 0, 0, nullptr);
        if (!WriteAll(log, rec, sizeof rec) || !FlushDurable(log))
            failure = "zvec transaction WAL commit failed";
    }
    if (std::fclose(log) != 0 && failure == nullptr)
        failure = "zvec transaction WAL commit failed";
    // The transaction stays active with its pages staged and the handle stays broken, so a
    // repeated commit is refused; rolling back or closing is still possible.
    if (failure != nullptr)
        return Fail(failure, ZVEC_ERR_IO);
    CrashPoint("after_commit");
    if (!Checkpoint(file, txn))
        return Fail("zvec transaction checkpoint failed", ZVEC_ERR_IO);
    // Reached only with the log emptied, when file and log agree again.
    file->broken = false;
    ClearStaged(file);
    file->in_txn = false;
    return ZVEC_OK;
}

bool zvec_file_in_transaction(const ZVEC_File *file)
{
    return file != nullptr && file->in_txn;
}

uint64_t zvec_file_next_transaction_id(const ZVEC_File *file)
{
    return file != nullptr ? file->next_txn : 0;
}

bool zvec_file_is_broken(const ZVEC_File *file)
{
    return file != nullptr && file->broken;
}

bool zvec_file_view_all(ZVEC_File *file)
{
    uint64_t n = 0;
    if (file == nullptr || !RawPageCount(file, &n))
        return false;
    size_t len = static_cast<size_t>(n * ZVEC_PAGE_SIZE);
    // An empty file has nothing to map and gives false; a view that already has the file's length
    // is kept.
    if (len == 0 || len == file->view_len)
        return len != 0;
    // The old view goes before the new one is made, so a failed mapping leaves none, and pointers
    // from the old one are dead either way.
    DropView(file);
    file->view = QRV_MapFileForRead(Fd(file), len);
    if (file->view == nullptr)
        return false;
    file->view_len = len;
    return true;
}

// Looks in the staged pages, then the mapping, then a fresh mapping if the file has grown, and at
// last reads into scratch, which must hold one page. Checksums are not tested here. The pointer
// lasts only as long as its source: the transaction, the current mapping or the scratch buffer.
const uint8_t *zvec_file_page_view(ZVEC_File *file, uint64_t page_no, uint8_t *scratch, int32_t *code)
{
    *code = ZVEC_OK;
    if (const uint8_t *staged = FindStaged(file, page_no))
        return staged;
    uint64_t end = (page_no + 1) * ZVEC_PAGE_SIZE;
    if (end <= file->view_len)
        return file->view + page_no * ZVEC_PAGE_SIZE;
    uint64_t n = 0;
    if (!RawPageCount(file, &n)) {
        *code = Fail("zvec_file_page_count: seek failed", ZVEC_ERR_IO);
        return nullptr;
    }
    // With 6 pages mapped and 8 in the file, asking for page 7 maps all 8. That ends the earlier
    // mapping, so a caller must not keep pointers into it across this call.
    if (page_no < n) {
        DropView(file);
        size_t len = static_cast<size_t>(n * ZVEC_PAGE_SIZE);
        file->view = QRV_MapFileForRead(Fd(file), len);
        if (file->view != nullptr) {
            file->view_len = len;
            return file->view + page_no * ZVEC_PAGE_SIZE;
        }
    }
    // Used when mapping fails, and for a page past the end, where the short read becomes the
    // error.
    int32_t got = QRV_ReadAt(file->stream, static_cast<int64_t>(page_no * ZVEC_PAGE_SIZE), scratch,
                             static_cast<int32_t>(ZVEC_PAGE_SIZE));
    if (got != static_cast<int32_t>(ZVEC_PAGE_SIZE)) {
        *code = Fail("zvec_file_read_page: short read", ZVEC_ERR_IO);
        return nullptr;
    }
    return scratch;
}

const uint8_t *zvec_file_mapped_page(const ZVEC_File *file, uint64_t page_no)
{
    // Does not map anew, so pointers already handed out stay good, and staged pages are not
    // consulted. With 6 pages mapped, page 5 ends exactly at view_len and is returned, while page
    // 6 gives null.
    if (file == nullptr || (page_no + 1) * ZVEC_PAGE_SIZE > file->view_len)
        return nullptr;
    return file->view + page_no * ZVEC_PAGE_SIZE;
}
