#include "store/table_lock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/fork_guard.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_file.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_wait_ms{kTableLockWaitMs};

// What one table object holds of its table. Kept outside the engine heap, by
// table object: the heap's records run no destructors.
struct TableHold {
    char data_path[kPathBufferSize];  // the table file as the opening resolved it
    // The staging name of data_path (MakeTableStageName; staged false when it
    // does not fit): a name alone, made once per path.
    char stage_name[kPathBufferSize];
    bool staged = false;
    // Where the staging name's mark is read (found at the first look).
    QRV_MarkPlace stage_place{nullptr, 0, 0};
    QRV_LockHold *shared = nullptr;
    QRV_LockHold *exclusive = nullptr;  // during a rewrite: the table's file
    QRV_LockHold *stage = nullptr;      // during a rewrite: its staging file
    int depth = 0;                      // nested rewrites
    // Set aside by the close of a kept table object (SetTableHoldAside): it
    // holds nothing, and only the next HoldTableFile of the same object on
    // the same path takes it up again, its names made already.
    bool set_aside = false;
};

// Held for the map and a hold's flags alone: a child forked meanwhile finds
// it free.
std::mutex g_holds_mutex;
const bool g_holds_mutex_guarded = QRV_GuardAcrossFork(g_holds_mutex);
std::unordered_map<const TABLEOBJECT *, TableHold *> g_holds;

// Rewrites this thread is inside: an opening among them must not take the
// rewrite's own staging file for a dead one's.
thread_local int t_rewrites = 0;

// A hold set aside is no hold: nothing but HoldTableFile takes it up.
TableHold *HoldOf(const TABLEOBJECT *table)
{
    std::lock_guard<std::mutex> guard(g_holds_mutex);
    auto found = g_holds.find(table);
    return found != g_holds.end() && !found->second->set_aside ? found->second : nullptr;
}

// QRV_ChangeMark of the hold's staging name. An absolute name falls on the
// same slot from any thread directory, so the place found once serves until
// a page is mapped (its mark then reads 0 and the place is found again).
uint64_t StageMark(TableHold *hold)
{
    if (!hold->staged)
        return 0;
    if (hold->stage_name[0] != '/')
        return QRV_ChangeMark(hold->stage_name);
    const uint64_t mark = QRV_PlaceMark(hold->stage_place);
    if (mark != 0)
        return mark;
    hold->stage_place = QRV_FindMarkPlace(hold->stage_name);
    return QRV_PlaceMark(hold->stage_place);
}

// The object's hold taken off the list (set_aside_only: only when set
// aside); NULL when none was taken.
TableHold *TakeListedHold(const TABLEOBJECT *table, bool set_aside_only)
{
    std::lock_guard<std::mutex> guard(g_holds_mutex);
    auto found = g_holds.find(table);
    if (found == g_holds.end() || (set_aside_only && !found->second->set_aside))
        return nullptr;
    TableHold *hold = found->second;
    g_holds.erase(found);
    return hold;
}

void Drop(TableHold *hold)
{
    QRV_ReleaseFileHold(hold->stage);
    QRV_ReleaseFileHold(hold->exclusive);
    QRV_ReleaseFileHold(hold->shared);
    delete hold;
}

void Report(TABLEOBJECT *table, const char *who, const char *why)
{
    VELQUOR_OBJECT *obj = table->owner;
    if (obj == nullptr)
        return;
    std::snprintf(obj->work_message, sizeof obj->work_message, "%s: %s", who, why);
    StoreMessageAlways(obj, table->file_name, obj->work_message);
}

void ReportLockError(TABLEOBJECT *table, const char *who, int error)
{
    Report(table, who,
           error == ETIMEDOUT  ? "Table is in use by another session. Try again later."
           : error == EDEADLK ? "Table is open more than once in this session. Close it first."
                              : "Can't lock table file");
}

// The table object takes the file of its name in place of its stream, which
// a rewrite replaced. loaded: the object has read the header and built its
// buffers: the new file must have the same layout, and its header is taken as
// it is (a pack lowers the counts).
bool Reopen(TABLEOBJECT *table, TableHold *hold, const char *who, bool loaded)
{
    FILE *fresh = OpenTableDataFile(hold->data_path);
    if (fresh == nullptr) {
        Report(table, who, "Can't open dbf file");
        return false;
    }
    uint8_t image[kExtendedHeaderSize] = {};
    int32_t size = table->HeaderSize();
    if (loaded) {
        bool fits = QRV_SeekFile(fresh, 0, 0) == 0 && QRV_ReadChunked(fresh, image, size) == size &&
                    image[kHdrType] == table->Type() && HeaderRecordLength(image) == table->RecordLength() &&
                    HeaderHeaderLength(image) == table->HeaderLength();
        if (!fits) {
            QRV_CloseFile(fresh);
            Report(table, who, "Table structure has been changed.\nClose the table and reopen it.");
            return false;
        }
    }
    QRV_CloseFile(table->file);
    table->file = fresh;
    ForgetStreamState(table);
    if (loaded) {
        std::memcpy(table->header, image, static_cast<size_t>(size));
        table->window_first = 0;
        table->window_last = 0;
        table->current_record = 0;
        VELQUOR_OBJECT *obj = table->owner;
        if (obj != nullptr && obj->buffered_owner == table)
            obj->buffered_owner = nullptr;
        QRV_SeekFile(fresh, table->HeaderLength(), 0);
    }
    return true;
}

// Holds the file of the table's name: the object's stream when that is still
// the file of the name once held, else the name opened again and held. NULL
// after a message. The hold knows its file, which its lock then need not ask
// the system for; resolved (when not NULL) receives the on-disk path of the
// name.
QRV_LockHold *HoldCurrent(TABLEOBJECT *table, TableHold *hold, bool exclusive, const char *who, bool loaded,
                          char *resolved = nullptr, size_t resolved_size = 0)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_wait_ms.load());
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        QRV_LockHold *held = QRV_HoldFile(table->file, exclusive, static_cast<int>(left > 0 ? left : 0));
        if (held == nullptr) {
            ReportLockError(table, who, errno);
            return nullptr;
        }
        QRV_FileIdentity identity = QRV_HoldIdentity(held);
        int same = QRV_NameIsFile(identity, hold->data_path, resolved, resolved_size);
        if (same == 1) {
            table->identity_device = identity.device;
            table->identity_inode = identity.inode;
            table->identity_of = table->file;
            return held;
        }
        QRV_ReleaseFileHold(held);
        if (same < 0) {
            ReportLockError(table, who, EIO);
            return nullptr;
        }
        if (!Reopen(table, hold, who, loaded))
            return nullptr;
    }
}

// The staging file of the table named file_name whose file the disk spells
// resolved: in resolved's directory. False when resolved is empty or the name
// does not fit.
bool StageBeside(const char *resolved, const char *file_name, char *out, size_t size)
{
    const char *slash = std::strrchr(resolved, '/');
    const char *base = PathFileName(file_name);
    if (slash == nullptr || base == nullptr || *base == '\0')
        return false;
    char beside[kPathBufferSize];
    size_t dir_length = static_cast<size_t>(slash - resolved) + 1;
    if (dir_length + std::strlen(base) + 1 > sizeof beside)
        return false;
    std::memcpy(beside, resolved, dir_length);
    CopyText(beside + dir_length, sizeof beside - dir_length, base);
    return MakeTableStageName(beside, out, size);
}

} // namespace

int SetTableLockWait(int milliseconds)
{
    return g_wait_ms.exchange(milliseconds);
}

bool MakeTableStageName(const char *file_name, char *out, size_t size)
{
    if (file_name == nullptr || out == nullptr || size == 0)
        return false;
    const char *base = PathFileName(file_name);
    if (base == nullptr || *base == '\0')
        return false;
    size_t dir_length = static_cast<size_t>(base - file_name);
    static const char kSuffix[] = ".tmp";
    if (dir_length + 1 + std::strlen(base) + sizeof kSuffix > size)
        return false;
    std::memcpy(out, file_name, dir_length);
    char *p = out + dir_length;
    *p++ = '.';
    for (const char *q = base; *q != '\0'; ++q)
        *p++ = static_cast<char>((*q >= 'A' && *q <= 'Z') ? *q - 'A' + 'a' : *q);
    std::memcpy(p, kSuffix, sizeof kSuffix);
    return true;
}

int HoldTableFile(TABLEOBJECT *table, const KnownTableFile *known, const char *resolved, bool *known_held)
{
    if (known_held != nullptr)
        *known_held = false;
    if (table == nullptr || table->file == nullptr || QRV_StrNICmp(PathFileName(table->file_name), "qrv_", 4) == 0)
        return 1;
    const bool at_hand = resolved != nullptr && resolved[0] != '\0';
    // The object's own hold set aside at its last close serves when it was
    // made for the same path: its names are this opening's.
    // It stays listed (set aside, holding nothing) until the hold is taken.
    TableHold *hold = nullptr;
    if (at_hand) {
        std::lock_guard<std::mutex> guard(g_holds_mutex);
        auto found = g_holds.find(table);
        if (found != g_holds.end() && found->second->set_aside &&
            std::strcmp(found->second->data_path, resolved) == 0)
            hold = found->second;
    }
    const bool reused = hold != nullptr;
    // Given up when no hold is taken: a fresh one is freed, a reused one
    // stays set aside as it was.
    auto give_up = [&hold, reused]() {
        if (!reused)
            delete hold;
        return 0;
    };
    if (!reused) {
        hold = new TableHold;
        if (at_hand)
            CopyText(hold->data_path, sizeof hold->data_path, resolved);
        else
            CwdResolvePath(table->file_name, hold->data_path, sizeof hold->data_path);
        hold->staged = MakeTableStageName(hold->data_path, hold->stage_name, sizeof hold->stage_name);
    }
    table->stage_mark = 0;
    // The staging name as every spelling of it falls on the change page.
    const uint64_t stage_mark = StageMark(hold);
    bool on_known = known != nullptr && t_rewrites == 0 && stage_mark != 0 && stage_mark == known->stage_mark;
    if (on_known) {
        hold->shared = QRV_HoldKnownFile(table->file, QRV_FileIdentity{known->device, known->inode}, known->size,
                                         false, g_wait_ms.load());
        if (hold->shared == nullptr) {
            ReportLockError(table, "OpenDf", errno);
            return give_up();
        }
        // The hold may have waited for a rewrite that held the file: once
        // that let it go, its staging file had replaced this one, and a
        // statement on the old file wrote where nobody reads. The staging
        // name moved then; the file the name names is held instead.
        if (StageMark(hold) != stage_mark) {
            QRV_ReleaseFileHold(hold->shared);
            hold->shared = nullptr;
            on_known = false;
        }
    }
    if (on_known) {
        table->identity_device = known->device;
        table->identity_inode = known->inode;
        table->identity_of = table->file;
        table->stage_mark = stage_mark;
        if (known_held != nullptr)
            *known_held = true;
    } else {
        char resolved[kPathBufferSize];
        hold->shared = HoldCurrent(table, hold, false, "OpenDf", false, resolved, sizeof resolved);
        if (hold->shared == nullptr)
            return give_up();
        if (t_rewrites == 0) {
            // The staging name is only ever made in lower case, beside the
            // table as the disk spells its directory: one exact look
            // suffices, and spares every opening a scan of the directory.
            char stage[kPathBufferSize];
            bool there = StageBeside(resolved, table->file_name, stage, sizeof stage)
                             ? QRV_DiskPathExists(stage)
                             : MakeTableStageName(table->file_name, stage, sizeof stage) && QRV_ExactFileExists(stage);
            if (there)
                QRV_RemoveFile(stage);
            else
                table->stage_mark = stage_mark;
        }
    }
    // For the header check that follows the opening's hold.
    table->hold_size = QRV_HoldSize(hold->shared);
    table->hold_size_known = table->hold_size >= 0 ? 1 : 0;
    if (reused) {
        std::lock_guard<std::mutex> guard(g_holds_mutex);
        hold->set_aside = false;
        return 1;
    }
    TableHold *stale = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_holds_mutex);
        TableHold *&slot = g_holds[table];
        // A table object freed without a close left its hold at this address.
        stale = slot;
        slot = hold;
    }
    if (stale != nullptr)
        Drop(stale);
    return 1;
}

void SetTableHoldAside(TABLEOBJECT *table)
{
    TableHold *hold = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_holds_mutex);
        auto found = g_holds.find(table);
        if (found == g_holds.end())
            return;
        hold = found->second;
        // Only a plain shared hold is set aside; any other is given back
        // whole, as ReleaseTableHold does.
        if (hold->exclusive != nullptr || hold->stage != nullptr || hold->depth != 0 || hold->set_aside)
            hold = nullptr;
        else
            hold->set_aside = true;
    }
    if (hold == nullptr) {
        ReleaseTableHold(table);
        return;
    }
    // The lock goes now, as at any close: the map keeps names alone.
    QRV_ReleaseFileHold(hold->shared);
    hold->shared = nullptr;
}

void ForgetSetAsideHold(const TABLEOBJECT *table)
{
    delete TakeListedHold(table, true);
}

size_t ListedTableHolds()
{
    std::lock_guard<std::mutex> guard(g_holds_mutex);
    return g_holds.size();
}

void ReleaseTableHold(TABLEOBJECT *table)
{
    TableHold *hold = TakeListedHold(table, false);
    if (hold == nullptr)
        return;
    if (hold->exclusive != nullptr && t_rewrites > 0)
        --t_rewrites;
    Drop(hold);
}

bool PlainHeldPath(const TABLEOBJECT *table, char *out, size_t size)
{
    std::lock_guard<std::mutex> guard(g_holds_mutex);
    auto found = g_holds.find(table);
    if (found == g_holds.end())
        return false;
    const TableHold *hold = found->second;
    if (hold->shared == nullptr || hold->exclusive != nullptr || hold->stage != nullptr || hold->depth != 0)
        return false;
    CopyText(out, size, hold->data_path);
    return true;
}

int KeepTableHold(TABLEOBJECT *table, const char *who)
{
    TableHold *hold = HoldOf(table);
    if (hold == nullptr || hold->shared != nullptr || hold->exclusive != nullptr)
        return 1;
    hold->shared = HoldCurrent(table, hold, false, who, true);
    return hold->shared != nullptr ? 1 : 0;
}

int BeginTableRewrite(TABLEOBJECT *table, const char *who)
{
    // The rewrite reads the records from the file.
    FlushGatheredRecords(table);
    TableHold *hold = HoldOf(table);
    if (hold == nullptr)
        return 1;
    if (hold->exclusive != nullptr) {
        ++hold->depth;
        return 1;
    }
    // Waiting for the exclusive hold while keeping the shared one would wait
    // for ever on another process doing the same.
    QRV_ReleaseFileHold(hold->shared);
    hold->shared = nullptr;
    hold->exclusive = HoldCurrent(table, hold, true, who, true);
    if (hold->exclusive == nullptr) {
        hold->shared = HoldCurrent(table, hold, false, who, true);
        return 0;
    }
    hold->depth = 1;
    ++t_rewrites;
    // The table object may have read the header before other statements
    // appended (their counts may not be in the header yet): held alone now,
    // the rewrite takes every record the file holds, learnt from the disk.
    // An object whose layout its caller has changed already keeps its own
    // (the reload refuses it), as after a rewrite.
    table->header_known_of = nullptr;
    table->header_serial = 0;
    table->known_mark = 0;
    ReloadTableHeader(table);
    return 1;
}

int HoldTableStage(TABLEOBJECT *table)
{
    TableHold *hold = HoldOf(table);
    if (hold == nullptr || hold->exclusive == nullptr)
        return 1;
    QRV_ReleaseFileHold(hold->stage);
    // Nobody else knows the staging file yet: at once.
    hold->stage = QRV_HoldFile(table->file, true, g_wait_ms.load());
    return hold->stage != nullptr ? 1 : 0;
}

void StageReplacedTable(TABLEOBJECT *table)
{
    TableHold *hold = HoldOf(table);
    if (hold == nullptr || hold->stage == nullptr)
        return;
    QRV_ReleaseFileHold(hold->exclusive);
    hold->exclusive = hold->stage;
    hold->stage = nullptr;
}

void ReleaseTableStage(TABLEOBJECT *table)
{
    TableHold *hold = HoldOf(table);
    if (hold == nullptr)
        return;
    QRV_ReleaseFileHold(hold->stage);
    hold->stage = nullptr;
}

void TableFileGoneFromName(TABLEOBJECT *table)
{
    TableHold *hold = HoldOf(table);
    if (hold == nullptr || hold->exclusive == nullptr || !hold->staged)
        return;
    // What a rename of the staging file over the table does to the staging
    // name's mark, which every waiting opening looks at once held.
    QRV_ChangeBegun(hold->stage_name);
    QRV_ChangeEnded(hold->stage_name);
}

void EndTableRewrite(TABLEOBJECT *table)
{
    TableHold *hold = HoldOf(table);
    if (hold == nullptr || hold->exclusive == nullptr || --hold->depth > 0)
        return;
    // Shared on top of the own exclusive hold first: the table is never free
    // for a moment in which another rewrite could replace it.
    hold->shared = QRV_HoldFile(table->file, false, g_wait_ms.load());
    QRV_ReleaseFileHold(hold->stage);
    QRV_ReleaseFileHold(hold->exclusive);
    hold->stage = nullptr;
    hold->exclusive = nullptr;
    --t_rewrites;
}
