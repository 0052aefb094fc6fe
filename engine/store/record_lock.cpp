#include "store/record_lock.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/table_object.h"

namespace {

// Ranges run up to this offset at most: the table and trying append ranges
// end exactly there.
constexpr int64_t kLockLimit = 0x7FFFFFFF;

// The region-lock modes: release, wait (retrying about ten seconds), or fail
// at once on a conflict.
constexpr int kModeUnlock = 0;
constexpr int kModeWait = 1;
constexpr int kModeTry = 2;

struct LockPlan {
    const char *op;          // message prefix, e.g. "LockRecord"
    int64_t start;           // ignored with from_end
    int64_t length;          // ignored with to_limit
    int32_t tries;           // trying forms only
    bool waiting;            // one blocking attempt instead of tries
    bool check_seek;         // the position reached must be the start
    bool from_end;           // appends: start at the file's last byte
    bool to_limit;           // the length runs from the start up to kLockLimit
    const char *seek_text;   // message after a failed seek check
};

void Report(TABLEOBJECT *table, const char *op, const char *what, int type = kMsgError)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s: %s", op, what);
    StoreMessage(table->owner, kTitleStore, text, type);
}

void ReportCode(TABLEOBJECT *table, int code)
{
    char text[32];
    std::snprintf(text, sizeof text, "lockcode=%d", code);
    StoreMessage(table->owner, kTitleStore, text, code == 0 ? kMsgInfo : kMsgError);
}

// The cause of a failed attempt, in the terms the messages use: a bad handle,
// a range held elsewhere, a bad range, a deadlock.
void ReportCause(TABLEOBJECT *table, const char *op, int error)
{
    switch (error) {
    case EBADF:
        Report(table, op, "Invalid file handle");
        break;
    case EACCES:
    case EAGAIN:
        Report(table, op, "File Alraedy locked");
        break;
    case EINVAL:
        Report(table, op, "Invalid argument");
        break;
    case EDEADLK:
        Report(table, op, "Locking violation or Deadlock");
        break;
    default:
        break;
    }
}

bool Conflict(int error) { return error == EACCES || error == EAGAIN; }

// The region lock takes an int32_t count; a range that does not fit is a bad
// argument rather than a shorter lock.
int32_t LockCount(int64_t length) { return length > 0 && length <= INT32_MAX ? static_cast<int32_t>(length) : -1; }

// Positions both the stream and its descriptor at offset (the region lock
// starts at the descriptor's position) and returns the position reached.
int64_t SeekForLock(FILE *file, int64_t offset, int origin)
{
    if (QRV_Seek64(file, offset, origin) != 0 || QRV_RefreshStream(file) != 0)
        return -1;
    return QRV_Tell64(file);
}

int Attempt(TABLEOBJECT *table, int mode, int32_t count, int *error)
{
    errno = 0;
    int fd = QRV_FileDescriptor(table->file);
    int code;
    if (fd < 0) {
        code = -1;
        errno = EBADF;
    } else {
        code = QRV_LockFileRegion(fd, mode, count);
    }
    *error = errno;
    return code;
}

bool RunLock(TABLEOBJECT *table, const LockPlan &plan)
{
    UnLock(table);
    FILE *file = table->file;
    int64_t saved = file != nullptr ? QRV_Tell64(file) : -1;
    int64_t start = plan.start;
    int64_t length = plan.length;
    int64_t reached;
    if (plan.from_end) {
        int64_t end = file != nullptr ? QRV_SeekFile(file, 0, 2) : -1;
        start = end - 1;
        if (plan.to_limit)
            length = kLockLimit - start;
        reached = end > 0 ? SeekForLock(file, start, 0) : -1;
    } else {
        reached = file != nullptr && start >= 0 ? SeekForLock(file, start, 0) : -1;
    }
    if (reached != start || start < 0) {
        // A lock placed anywhere but the range's start would guard the wrong
        // bytes; the table range fails without a message of its own.
        if (plan.check_seek)
            Report(table, plan.op, plan.seek_text);
        return false;
    }

    int32_t count = LockCount(length);
    int error = 0;
    bool held = false;
    if (plan.waiting) {
        int code = Attempt(table, kModeWait, count, &error);
        ReportCode(table, code);
        if (code == 0)
            held = true;
        else
            ReportCause(table, plan.op, error);
    } else if (plan.tries < 0) {
        // Keeps trying only while the range is held elsewhere: any other
        // failure would never clear, and the loop would never end.
        for (;;) {
            int code = Attempt(table, kModeTry, count, &error);
            if (code == 0) {
                held = true;
                break;
            }
            ReportCode(table, code);
            ReportCause(table, plan.op, error);
            if (!Conflict(error))
                break;
        }
    } else {
        for (int32_t i = 0; i < plan.tries && !held; ++i) {
            int code = Attempt(table, kModeTry, count, &error);
            ReportCode(table, code);
            if (code == 0)
                held = true;
            else
                ReportCause(table, plan.op, error);
        }
    }
    if (held) {
        table->locked_start = start;
        table->locked_length = length;
        table->locked = 1;
    }
    if (saved >= 0)
        QRV_Seek64(file, saved, 0);
    return held;
}

bool HasRecords(TABLEOBJECT *table) { return table->RecordCount() > 0; }

bool TriesGiven(TABLEOBJECT *table, const char *op, int32_t tries)
{
    if (tries != 0)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "%s: To Lock you must try once", op);
    StoreMessageAlways(table->owner, kTitleStore, text);
    return false;
}

bool TableLock(TABLEOBJECT *table, int32_t tries, bool waiting)
{
    if (table == nullptr || (!waiting && !TriesGiven(table, "LockTable", tries)))
        return false;
    int64_t start = table->HeaderLength();
    LockPlan plan{"LockTable", start, kLockLimit - start, tries, waiting, false, false, false, nullptr};
    return RunLock(table, plan);
}

bool RecordLock(TABLEOBJECT *table, int32_t tries, bool waiting)
{
    if (table == nullptr || !HasRecords(table) || (!waiting && !TriesGiven(table, "LockRecord", tries)))
        return false;
    if (table->current_record <= 0) {
        Report(table, "LockRecord", "No Record found ");
        return false;
    }
    LockPlan plan{"LockRecord", table->RecordOffset(table->current_record), table->RecordLength(), tries, waiting,
                  true, false, false, "lseek error"};
    return RunLock(table, plan);
}

bool GroupLock(TABLEOBJECT *table, int64_t first, int64_t count, int32_t tries, bool waiting)
{
    if (table == nullptr || !HasRecords(table))
        return false;
    int64_t records = table->RecordCount();
    if (first < 1 || first > records) {
        Report(table, "LockGroup", "Invalid 'from' record number");
        return false;
    }
    if (count < 1 || count > records - first + 1) {
        Report(table, "LockGroup", "Invalid Record Range");
        return false;
    }
    if (!waiting && !TriesGiven(table, "LockGroup", tries))
        return false;
    LockPlan plan{"LockGroup", table->RecordOffset(first), count * table->RecordLength(), tries, waiting, true, false,
                  false, "lseek error"};
    return RunLock(table, plan);
}

} // namespace

bool LockTable(TABLEOBJECT *table, int32_t tries) { return TableLock(table, tries, false); }

bool LockTable(TABLEOBJECT *table) { return TableLock(table, 0, true); }

bool LockRecord(TABLEOBJECT *table, int32_t tries) { return RecordLock(table, tries, false); }

bool LockRecord(TABLEOBJECT *table) { return RecordLock(table, 0, true); }

bool LockGroup(TABLEOBJECT *table, int64_t first, int64_t count, int32_t tries)
{
    return GroupLock(table, first, count, tries, false);
}

bool LockGroup(TABLEOBJECT *table, int64_t first, int64_t count) { return GroupLock(table, first, count, 0, true); }

bool LockAppend(TABLEOBJECT *table, int32_t tries)
{
    if (table == nullptr || !HasRecords(table) || !TriesGiven(table, "LockAppend", tries))
        return false;
    LockPlan plan{"LockAppend", 0, 0, tries, false, true, true, true, "lseek error"};
    return RunLock(table, plan);
}

bool LockAppend(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    LockPlan plan{"LockAppend", 0, table->RecordLength(), 0, true, true, true, false, "seek error "};
    return RunLock(table, plan);
}

bool UnLock(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    if (!table->locked)
        return true;
    FILE *file = table->file;
    int64_t saved = file != nullptr ? QRV_Tell64(file) : -1;
    bool released = false;
    if (file != nullptr && SeekForLock(file, table->locked_start, 0) == table->locked_start) {
        int error = 0;
        released = Attempt(table, kModeUnlock, LockCount(table->locked_length), &error) == 0;
    }
    if (!released) {
        Report(table, "UnLock", "lseek error");
    } else {
        table->locked_start = 0;
        table->locked_length = 0;
        table->locked = 0;
    }
    if (saved >= 0)
        QRV_Seek64(file, saved, 0);
    return released;
}

bool ShowLockInfo(TABLEOBJECT *table)
{
    if (table == nullptr || table->owner == nullptr)
        return false;
    VELQUOR_OBJECT *obj = table->owner;
    if (!table->locked) {
        std::snprintf(obj->work_message, sizeof obj->work_message, "ShowLockInfo: Table not locked %s",
                      table->file_name);
        StoreMessageAlways(obj, kTitleStore, obj->work_message);
        return false;
    }
    std::snprintf(obj->work_message, sizeof obj->work_message,
                  "Table name: %s  \nFileHandle: %d   Locked from: %" PRId64 "  \n Bytes locked: %" PRId64,
                  table->file_name, QRV_FileDescriptor(table->file), table->locked_start, table->locked_length);
    StoreMessageAlways(obj, kTitleStore, obj->work_message, kMsgInfo);
    return true;
}
