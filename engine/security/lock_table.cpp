#include "security/lock_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalog/system_tables.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/file_stamp.h"
#include "core/platform/files.h"
#include "core/platform/live_marker.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/fork_guard.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/admission.h"
#include "security/row_access.h"
#include "security/security_hooks.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr const char *kLockTableName = "qvglock";
// The section's lock file lives beside `qvglock` rather than being `qvglock`
// itself: it must exist before the first lock row does, and packing replaces
// the `qvglock` file.
constexpr const char *kLockFileName = "qvglock.lck";
constexpr const char *kPackFileName = "qvglock.pck";

struct LockField {
    const char *name;
    char type;
    int32_t width;
};

constexpr LockField kLockFields[] = {
    {"active", 'c', 8},   {"username", 'c', 64}, {"tablename", 'c', 255}, {"from", 'n', 16},
    {"to", 'n', 16},      {"locktype", 'c', 32}, {"systemlkd", 'c', 1},   {"mgrname", 'c', 64},
};
constexpr int kLockFieldCount = sizeof kLockFields / sizeof kLockFields[0];

struct WordType {
    const char *word;
    uint8_t type;
};
constexpr WordType kLockWords[] = {
    {"insertlock", kLockInsert}, {"deletelock", kLockDelete}, {"tablelock", kLockTable},
    {"readlock", kLockRead},     {"updatelock", kLockUpdate}, {"alterlock", kLockAlter},
};

// The lock rows of one table as one user sees them, kept with the stamp of
// `qvglock`: every statement tests them, and they are read again only when
// some session or process changed the file.
KeptFileReads<std::vector<LockEntry>> g_kept_locks(256);
const bool g_kept_locks_guarded = g_kept_locks.GuardAcrossFork();

bool IsLive(const LockEntry *e)
{
    return !e->free;
}

bool IsOther(const LockEntry *e)
{
    return !e->mine;
}

// A range of 0 to 0 is a row or statement without a range: the whole table.
bool WholeTable(int64_t from, int64_t to)
{
    return from == 0 && to == 0;
}

bool RangesOverlap(int64_t a_first, int64_t a_last, int64_t b_first, int64_t b_last)
{
    if (WholeTable(a_first, a_last) || WholeTable(b_first, b_last))
        return true;
    if (a_first > a_last)
        std::swap(a_first, a_last);
    if (b_first > b_last)
        std::swap(b_first, b_last);
    int64_t low = a_first > b_first ? a_first : b_first;
    int64_t high = a_last < b_last ? a_last : b_last;
    return low <= high;
}

bool RangeCovers(const LockEntry *e, int64_t first, int64_t last)
{
    if (WholeTable(e->from, e->to))
        return true;
    return e->from <= first && last <= e->to;
}

// A statement lock row (insert or modify) of the statement that wrote it.
bool IsStatementWriteRow(const LockEntry *e)
{
    return e->statement && (e->type == kLockInsert || QRV_StrICmp(e->lock_word, "modifylock") == 0);
}

// Another user's statement lock over the range: its user has changed (or is
// changing) those records, and they stay journalled until that user's COMMIT
// or ROLLBACK, whose before-images would undo any change made meanwhile.
bool HasOtherPendingWrite(const LockEntry *list, int64_t first, int64_t last)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsLive(e) && IsOther(e) && IsStatementWriteRow(e) && RangesOverlap(first, last, e->from, e->to))
            return true;
    return false;
}

// Another user's ALTER TABLE, PACK, ZAP or DROP TABLE at work on the table
// right now: the alter row it writes for itself (an explicit "alterlock" of
// LOCK TABLE refuses nothing).
//
// The row outlives a process that dies during its rewrite, so the statement
// also holds a live marker (live_marker.h) on the section's lock file for as
// long as its row stands: a row whose marker nobody holds was left by a dead
// process and holds nothing off. Its row goes at that user's next COMMIT,
// ROLLBACK or DISCONNECT, as before.
std::string AlterMarkerKey(const char *user, const char *bare)
{
    return std::string(user).append("\n").append(bare);
}

bool AlterMarkerFile(char *out, int size)
{
    return CwdResolvePath(kLockFileName, out, size) != nullptr;
}

bool IsAlterOwnerAlive(const LockEntry *e)
{
    char path[4096];
    if (!AlterMarkerFile(path, sizeof path))
        return true;
    // A question the system cannot answer counts the owner alive: a row that
    // stands too long is the lesser harm.
    return QRV_IsLiveMarkerHeld(path, QRV_LiveMarkerSlot(AlterMarkerKey(e->user_name, e->table_name).c_str())) != 0;
}

bool HasOtherRunningAlter(const LockEntry *list)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsLive(e) && IsOther(e) && e->statement && e->type == kLockAlter && IsAlterOwnerAlive(e))
            return true;
    return false;
}

// The markers this process's rewrites hold, by session and table.
struct HeldAlterMarker {
    VELQUOR_OBJECT *obj;
    std::string table;
    QRV_LiveMarker *marker;
};
std::mutex g_alter_markers_mutex;
std::vector<HeldAlterMarker> g_alter_markers;

// Taken before the row is written, so that the row is never seen without it.
// False when the marker cannot be had: another session of the same user is
// rewriting the table right now (or the lock file does not open).
bool HoldAlterMarker(VELQUOR_OBJECT *obj, const char *bare)
{
    char path[4096];
    if (!AlterMarkerFile(path, sizeof path))
        return false;
    QRV_LiveMarker *marker = QRV_HoldLiveMarker(path, QRV_LiveMarkerSlot(AlterMarkerKey(obj->user_name, bare).c_str()));
    if (marker == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(g_alter_markers_mutex);
    g_alter_markers.push_back({obj, bare, marker});
    return true;
}

// Whether the statement object holds the alter marker of the table: the
// alter row of its user on that table is its own.
bool HoldsAlterMarkerOf(VELQUOR_OBJECT *obj, const char *bare)
{
    std::lock_guard<std::mutex> guard(g_alter_markers_mutex);
    for (const HeldAlterMarker &m : g_alter_markers)
        if (m.obj == obj && QRV_StrICmp(m.table.c_str(), bare) == 0)
            return true;
    return false;
}

// The alter row of a rewrite that another session of the statement object's
// own user runs right now.
bool IsRunningAlterOfOwnUsersOtherSession(VELQUOR_OBJECT *obj, const LockEntry *e)
{
    return IsLive(e) && !IsOther(e) && e->statement && e->type == kLockAlter &&
           !HoldsAlterMarkerOf(obj, e->table_name) && IsAlterOwnerAlive(e);
}

// HasOtherRunningAlter, and also the running rewrite of another session of
// the statement object's own user: the rows are the user's, but each
// session has a transaction of its own, and one whose statement slipped
// between a PACK's rewrite and its index rebuild lost its key (or its row,
// written to the file the rewrite had just replaced).
bool HasRunningAlterOfAnother(VELQUOR_OBJECT *obj, const LockEntry *list)
{
    if (HasOtherRunningAlter(list))
        return true;
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsRunningAlterOfOwnUsersOtherSession(obj, e))
            return true;
    return false;
}

// The session's markers: of one table, or every one (table NULL).
void ReleaseAlterMarkers(VELQUOR_OBJECT *obj, const char *table)
{
    std::lock_guard<std::mutex> guard(g_alter_markers_mutex);
    for (size_t i = g_alter_markers.size(); i-- > 0;) {
        HeldAlterMarker &m = g_alter_markers[i];
        if (m.obj != obj || (table != nullptr && QRV_StrICmp(m.table.c_str(), table) != 0))
            continue;
        QRV_ReleaseLiveMarker(m.marker);
        g_alter_markers.erase(g_alter_markers.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// The user's own modify row over the range, kept from an earlier statement
// of the same transaction.
bool HoldsOwnModifyRow(const LockEntry *list, int64_t first, int64_t last)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsLive(e) && e->mine && e->type != kLockInsert && IsStatementWriteRow(e) && RangeCovers(e, first, last))
            return true;
    return false;
}

TABLEOBJECT *CreateLockTableFile(VELQUOR_OBJECT *obj, const char *name)
{
    TABLEOBJECT *table = CreateTableNew(obj, name);
    if (table == nullptr)
        return nullptr;
    for (const LockField &f : kLockFields) {
        if (InsertFieldToNewTable(table, f.name, f.width, f.type, 0, 'y', 0, 0, 0) == nullptr) {
            CloseAndRemoveTable(table);
            return nullptr;
        }
    }
    return table;
}

// Fills an entry from the table's current record.
void FillEntry(LockEntry *e, VELQUOR_OBJECT *obj, recordinfo *row, int64_t n)
{
    e->row = n;
    e->free = row->deleted || row->removed;
    CopyTrimmedField(row, "username", e->user_name, sizeof e->user_name);
    CopyTrimmedField(row, "tablename", e->table_name, sizeof e->table_name);
    CopyTrimmedField(row, "mgrname", e->manager_name, sizeof e->manager_name);
    e->mine = QRV_StrICmp(e->user_name, obj->user_name) == 0;
    char mark[8];
    CopyTrimmedField(row, "systemlkd", mark, sizeof mark);
    e->statement = QRV_StrCmp(mark, "s") == 0;
    CopyTrimmedField(row, "locktype", e->lock_word, sizeof e->lock_word);
    e->type = LockTypeFromWord(e->lock_word);
    e->from = ReadNumberField(row, "from", nullptr);
    e->to = ReadNumberField(row, "to", nullptr);
}

void AppendEntry(LockEntry **list, LockEntry *e)
{
    LockEntry **tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = e;
}

bool SetLockRowFields(TABLEOBJECT *table, VELQUOR_OBJECT *obj, const char *bare, int64_t from, int64_t to,
                      const char *word, const char *mark)
{
    char from_text[24];
    char to_text[24];
    std::snprintf(from_text, sizeof from_text, "%lld", static_cast<long long>(from));
    std::snprintf(to_text, sizeof to_text, "%lld", static_cast<long long>(to));
    recordinfo *r = table->records;
    const char *values[][2] = {
        {"active", "y"},      {"username", obj->user_name}, {"mgrname", obj->login_group}, {"tablename", bare},
        {"locktype", word},   {"from", from_text},          {"to", to_text},               {"systemlkd", mark},
    };
    for (auto &v : values)
        if (SetRecordField(r, v[0], v[1]) != kSetFieldDone)
            return false;
    return true;
}

// Does the live row at the table's current record still hold what the entry
// was read or written as? Row numbers change when `qvglock` is packed.
bool RowMatchesEntry(VELQUOR_OBJECT *obj, recordinfo *row, const LockEntry *e)
{
    if (!IsLiveRow(row))
        return false;
    LockEntry now;
    std::memset(&now, 0, sizeof now);
    FillEntry(&now, obj, row, e->row);
    return QRV_StrICmp(now.table_name, e->table_name) == 0 && QRV_StrICmp(now.user_name, e->user_name) == 0 &&
           QRV_StrICmp(now.lock_word, e->lock_word) == 0 && now.statement == e->statement &&
           now.from == e->from && now.to == e->to;
}

bool DeleteLockRow(TABLEOBJECT *table)
{
    SetRecordField(table->records, "active", "N");
    SaveRecord(table, table->records);
    return DeleteRecord(table);
}

// `qvglock` is read and written at every statement's lock and release: its
// close keeps the object and its file for the session's next opening, as a
// changed data table's close does. The opening takes them only while the
// name still names that file and nothing but the object's own writes moved
// it, and reads the file as any opening does otherwise.
void CloseLockTable(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->keep_file = 1;
    CloseDf(table);
}

// Rewrites `qvglock` without its deleted rows. The new file is built beside
// it and then put in its place in one step, so a failure leaves the old file.
void PackLockTable(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *table = OpenTable(obj, kLockTableName);
    if (table == nullptr)
        return;
    std::vector<std::vector<std::string>> rows;
    bool complete = true;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (row == nullptr) {
            complete = false;
            break;
        }
        if (!IsLiveRow(row))
            continue;
        std::vector<std::string> values;
        for (const LockField &f : kLockFields) {
            char *value = GetRecordField(row, f.name);
            values.emplace_back(value != nullptr ? value : "");
        }
        rows.push_back(std::move(values));
    }
    CloseDf(table);
    if (!complete)
        return;

    TABLEOBJECT *packed = CreateLockTableFile(obj, kPackFileName);
    if (packed == nullptr)
        return;
    bool written = true;
    for (const auto &values : rows) {
        for (int i = 0; i < kLockFieldCount && written; ++i)
            written = SetRecordField(packed->records, kLockFields[i].name, values[i].c_str()) == kSetFieldDone;
        if (!written || !AddCurrentRecord(packed)) {
            written = false;
            break;
        }
    }
    CloseDf(packed);
    if (written) {
        std::string bytes;
        FILE *fp = CwdOpenFile(kPackFileName, "rb");
        if (fp != nullptr) {
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, fp)) > 0)
                bytes.append(buffer, got);
            written = std::ferror(fp) == 0;
            std::fclose(fp);
            if (written)
                QRV_ReplaceFileAtomic(kLockTableName, bytes.data(), bytes.size());
        }
    }
    CwdRemoveFile(kPackFileName);
}

// Defined with the readers below.
const std::string &KeptLocksKey(VELQUOR_OBJECT *obj, const char *bare);

// Deletes every live row that selects() picks: the walk of the clean-ups.
// The walk reads every row of `qvglock` under the section, so once its
// deletes are done it knows exactly what a reader of any table's rows would
// find for the session's user: it keeps that, on the word of the mark the
// file has now, and the next statement of the user (the first change of the
// next transaction) needs no look at the file to test its lock.
template <class Selects>
int DeleteSelectedRows(VELQUOR_OBJECT *obj, Selects selects)
{
    LockResources(obj);
    LockTableSection section(obj);
    TABLEOBJECT *table = section.held() ? OpenTable(obj, kLockTableName) : nullptr;
    if (table == nullptr) {
        UnlockResources(obj);
        return 0;
    }
    // The rows by table name as the readers key them, in the order of the
    // file; not kept when a row cannot be read.
    std::vector<std::pair<std::string, std::vector<LockEntry>>> by_table;
    // The rows are read under the file's write hold and their deletes reach
    // the file together.
    const bool batch = LockTableWrite(table);
    if (batch)
        BeginWindowChanges(table);
    bool complete = true;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (row == nullptr) {
            complete = false;
            continue;
        }
        LockEntry e;
        std::memset(&e, 0, sizeof e);
        FillEntry(&e, obj, row, n);
        char name[kLockNameSize];
        const bool named = CopyTrimmedField(row, "tablename", name, sizeof name);
        bool deleted = true;
        if (IsLiveRow(row) && selects(row))
            e.free = deleted = DeleteRecord(table) != 0;
        // A delete that failed leaves the row as nobody knows it.
        complete = complete && named && deleted;
        if (!complete)
            continue;
        const std::string &key = KeptLocksKey(obj, name);
        auto group = std::find_if(by_table.begin(), by_table.end(), [&](const auto &g) { return g.first == key; });
        if (group == by_table.end()) {
            by_table.emplace_back(key, std::vector<LockEntry>());
            group = by_table.end() - 1;
        }
        group->second.push_back(e);
    }
    if (batch) {
        complete = EndWindowChanges(table) && complete;
        complete = UnlockTableWrite(table) && complete;
    }
    CloseLockTable(table);
    if (complete) {
        // Read while the section is still held: no one else can have
        // changed the file since the walk's last write.
        const uint64_t mark = QRV_ChangeMark(kLockTableName);
        for (const auto &group : by_table)
            g_kept_locks.Put(kLockTableName, group.first, group.second, mark);
    }
    UnlockResources(obj);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------
// The section

// The section's lock file of a database directory, kept open by the process
// from one section to the next: every statement that changes a table takes
// the section at least once, and opening the file each time cost more calls
// than the rows it guards. An open file is no trust in what the name names
// now: the database may have been dropped and made again, by any process,
// and a lock on the old file would shut out nobody. A section therefore
// takes the file only while the name is seen to name it: on the change
// page's word (no change of the name's slot since it was last looked at),
// or else after one look at the name. Its lock lingers between sections
// while no other process waits for it (file_lock.h).
struct SectionFile {
    std::string path;  // the lock file's name resolved
    FILE *file = nullptr;
    QRV_FileIdentity identity{};
    uint64_t fork = 0;
    uint64_t mark = 0;     // the change mark under which the name was seen to name the file; 0: none
    int users = 0;         // sections inside it right now
    bool retired = false;  // no longer handed out: closed by its last user
};

namespace {

constexpr size_t kMostSectionFiles = 16;
std::mutex g_section_files_mutex;
const bool g_section_files_guarded = QRV_GuardAcrossFork(g_section_files_mutex);
// Never destroyed: threads may still take sections while static objects
// are torn down at exit.
std::vector<SectionFile *> &g_section_files = *new std::vector<SectionFile *>;

// The sections this thread holds, by file, with how deep they nest: an inner
// section of the same file asks the system nothing.
struct HeldSection {
    SectionFile *file;
    uint64_t fork;
    int depth;
};
thread_local std::vector<HeldSection> t_held_sections;

// Under g_section_files_mutex: the file goes out of the list; it goes to
// dead, to be closed once the lock is let go, when nobody is inside it, else
// its last user closes it. Nothing is closed under the lock: a close takes
// the file locks' and change pages' locks, which a fork takes before it.
void RetireLocked(SectionFile *f, std::vector<SectionFile *> *dead)
{
    f->retired = true;
    auto found = std::find(g_section_files.begin(), g_section_files.end(), f);
    if (found != g_section_files.end())
        g_section_files.erase(found);
    if (f->users == 0)
        dead->push_back(f);
}

void CloseDead(const std::vector<SectionFile *> &dead)
{
    for (SectionFile *f : dead) {
        QRV_CloseFile(f->file);
        delete f;
    }
}

// Under g_section_files_mutex: a parent's files are not this process's to
// use or close (their descriptions, and any lock through them, are shared
// with the parent).
void DropParentsLocked(uint64_t fork)
{
    for (size_t i = g_section_files.size(); i-- > 0;)
        if (g_section_files[i]->fork != fork)
            g_section_files.erase(g_section_files.begin() + static_cast<std::ptrdiff_t>(i));
}

void LeaveSectionFile(SectionFile *f)
{
    std::vector<SectionFile *> dead;
    {
        std::lock_guard<std::mutex> guard(g_section_files_mutex);
        if (--f->users == 0 && f->retired)
            dead.push_back(f);
    }
    CloseDead(dead);
}

// The kept lock file that path names now, entered (users counted up); a new
// one opened when none is kept or the kept one is not the file the name
// names any more. NULL when the file cannot be opened.
SectionFile *EnterSectionFile(const char *path)
{
    const uint64_t fork = QRV_ForkGeneration();
    // Read before the look at the name, so that a change after the look
    // moves it.
    const uint64_t mark = QRV_ChangeMark(path);
    SectionFile *kept = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_section_files_mutex);
        DropParentsLocked(fork);
        for (SectionFile *f : g_section_files)
            if (f->path == path) {
                kept = f;
                break;
            }
        if (kept != nullptr) {
            ++kept->users;
            if (mark != 0 && kept->mark == mark)
                return kept;
        }
    }
    if (kept != nullptr) {
        const bool same = QRV_NameIsFile(kept->identity, path, nullptr, 0) == 1;
        std::vector<SectionFile *> dead;
        {
            std::lock_guard<std::mutex> guard(g_section_files_mutex);
            if (same && !kept->retired) {
                kept->mark = mark;
                return kept;
            }
            if (!kept->retired)
                RetireLocked(kept, &dead);
            if (--kept->users == 0 && std::find(dead.begin(), dead.end(), kept) == dead.end())
                dead.push_back(kept);
        }
        CloseDead(dead);
    }
    auto *made = new SectionFile;
    made->path = path;
    made->fork = fork;
    made->users = 1;
    // Made when missing ("a"): it must exist before the first lock row does.
    made->file = CwdOpenFile(path, "a");
    if (made->file == nullptr || QRV_StreamIdentity(made->file, &made->identity) != 0) {
        QRV_CloseFile(made->file);
        delete made;
        return nullptr;
    }
    // No mark yet: the opening itself moved the name's slot, and the name
    // may have moved again before the mark could be read. The next section
    // looks at the name once.
    std::vector<SectionFile *> dead;
    {
        std::lock_guard<std::mutex> guard(g_section_files_mutex);
        for (size_t i = g_section_files.size(); i-- > 0;)
            if (g_section_files[i]->path == made->path || (g_section_files.size() >= kMostSectionFiles && i == 0))
                RetireLocked(g_section_files[i], &dead);
        g_section_files.push_back(made);
    }
    CloseDead(dead);
    return made;
}

}  // namespace

void ForgetKeptSectionFiles()
{
    std::vector<SectionFile *> dead;
    {
        std::lock_guard<std::mutex> guard(g_section_files_mutex);
        DropParentsLocked(QRV_ForkGeneration());
        while (!g_section_files.empty())
            RetireLocked(g_section_files.back(), &dead);
    }
    CloseDead(dead);
}

LockTableSection::LockTableSection(VELQUOR_OBJECT *obj) : file_(nullptr), held_(false)
{
    (void)obj;
    char path[kPathBufferSize];
    CwdResolvePath(kLockFileName, path, sizeof path);
    const uint64_t fork = QRV_ForkGeneration();
    for (HeldSection &h : t_held_sections)
        if (h.fork == fork && h.file->path == path) {
            ++h.depth;
            file_ = h.file;
            held_ = true;
            return;
        }
    SectionFile *f = EnterSectionFile(path);
    if (f == nullptr)
        return;
    if (QRV_LockFileExclusiveLingering(f->file, f->identity) != 0) {
        LeaveSectionFile(f);
        return;
    }
    file_ = f;
    held_ = true;
    t_held_sections.push_back({f, fork, 1});
}

LockTableSection::~LockTableSection()
{
    if (!held_)
        return;
    for (size_t i = t_held_sections.size(); i-- > 0;) {
        HeldSection &h = t_held_sections[i];
        if (h.file != file_)
            continue;
        if (--h.depth > 0)
            return;
        t_held_sections.erase(t_held_sections.begin() + static_cast<std::ptrdiff_t>(i));
        QRV_LockFileExclusive(file_->file, false);
        LeaveSectionFile(file_);
        return;
    }
}

// ---------------------------------------------------------------------------
// Reading

uint8_t LockTypeFromWord(const char *word)
{
    char text[64];
    CopyText(text, sizeof text, word);
    char *start = text;
    while (*start == ' ')
        ++start;
    size_t n = std::strlen(start);
    while (n > 0 && start[n - 1] == ' ')
        start[--n] = '\0';
    for (const WordType &w : kLockWords)
        if (QRV_StrICmp(start, w.word) == 0)
            return w.type;
    return kLockOther;
}

TABLEOBJECT *OpenLockTable(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *table = OpenTable(obj, kLockTableName);
    if (table != nullptr)
        return table;
    // A `qvglock` that exists but cannot be read still holds other sessions'
    // locks: replacing it with an empty table would drop them.
    if (QRV_FileExists(kLockTableName))
        return nullptr;
    return CreateSystemLockTable(obj);
}

LockEntry *NewLockEntry(VELQUOR_OBJECT *obj)
{
    auto *e = static_cast<LockEntry *>(QRV_ObjectMalloc(obj, 1, sizeof(LockEntry)));
    if (e != nullptr)
        e->owner = obj;
    return e;
}

int FreeLockList(LockEntry **list)
{
    if (list == nullptr)
        return 1;
    LockEntry *e = *list;
    while (e != nullptr) {
        LockEntry *next = e->next;
        QRV_ObjectFree(e->owner, e);
        e = next;
    }
    *list = nullptr;
    return 1;
}

namespace {

// The kept rows' key: the table and the user they were read for, in lower
// case. Made in the thread's own buffer (valid until the thread's next key):
// every statement asks for one.
const std::string &KeptLocksKey(VELQUOR_OBJECT *obj, const char *bare)
{
    constexpr size_t kMostKey = kLockNameSize + kLockUserSize;
    // Put together on the stack and stored once.
    char text[kMostKey];
    size_t n = 0;
    for (const char *p = bare; *p != '\0' && n < kMostKey; ++p)
        text[n++] = *p;
    if (n < kMostKey)
        text[n++] = '\n';
    for (const char *p = obj->user_name; *p != '\0' && n < kMostKey; ++p)
        text[n++] = *p;
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = static_cast<char>(text[i] - 'A' + 'a');
    thread_local std::string key;
    std::string &made = key;
    made.assign(text, n);
    return made;
}

// Which rows a reader lists; NULL: all of them.
using KeepsRow = bool (*)(const LockEntry &row);

// The session's own list of the rows it keeps; 0 (nothing in out) when
// memory runs out.
int ListOfRows(VELQUOR_OBJECT *obj, const std::vector<LockEntry> &rows, LockEntry **out, KeepsRow keeps = nullptr)
{
    LockEntry *list = nullptr;
    for (const LockEntry &row : rows) {
        if (keeps != nullptr && !keeps(row))
            continue;
        LockEntry *e = NewLockEntry(obj);
        if (e == nullptr) {
            FreeLockList(&list);
            return 0;
        }
        VELQUOR_OBJECT *owner = e->owner;
        *e = row;
        e->owner = owner;
        e->next = nullptr;
        AppendEntry(&list, e);
    }
    *out = list;
    return 1;
}

// The table's lock rows from the kept copy alone, while `qvglock` has not
// changed since it was read: nothing is opened and the section is not taken.
bool PeekTableLocks(VELQUOR_OBJECT *obj, const char *bare, LockEntry **out)
{
    // Copied into the thread's own vector: its room stays for the next peek.
    thread_local std::vector<LockEntry> rows;
    return g_kept_locks.Peek(kLockTableName, KeptLocksKey(obj, bare), &rows) && ListOfRows(obj, rows, out) != 0;
}

// The table's rows as ReadTableLocks gives them, only those keeps() takes
// listed.
int ReadTableLocksKept(VELQUOR_OBJECT *obj, const char *table_name, LockEntry **out, KeepsRow keeps)
{
    const char *bare = BareTableName(table_name);
    bool opened = false;
    std::vector<LockEntry> rows;
    // Its own copy: the read below may want a key of its own.
    const std::string key = KeptLocksKey(obj, bare);
    bool read = g_kept_locks.Get(kLockTableName, key, &rows, [&](std::vector<LockEntry> *found) {
        TABLEOBJECT *table = OpenTable(obj, kLockTableName);
        if (table == nullptr)
            return false;
        opened = true;
        found->clear();
        bool complete = true;
        int64_t count = table->RecordCount();
        for (int64_t n = 1; n <= count; ++n) {
            recordinfo *row = ReadAnyRow(table, n);
            char name[kLockNameSize];
            if (row == nullptr || !CopyTrimmedField(row, "tablename", name, sizeof name)) {
                // A row that cannot be read may be another session's lock.
                complete = false;
                break;
            }
            if (QRV_StrICmp(name, bare) != 0)
                continue;
            LockEntry e;
            std::memset(&e, 0, sizeof e);
            FillEntry(&e, obj, row, n);
            found->push_back(e);
        }
        CloseLockTable(table);
        return complete;
    });
    if (!read) {
        if (opened)
            return 0;
        *out = nullptr;
        return 1;
    }
    return ListOfRows(obj, rows, out, keeps);
}

// Another session's read or table lock: what hides rows from a reader.
bool HidesRows(const LockEntry &row)
{
    return !row.free && !row.mine && (row.type == kLockRead || row.type == kLockTable);
}

}  // namespace

int ReadTableLocks(VELQUOR_OBJECT *obj, const char *table_name, LockEntry **out)
{
    return ReadTableLocksKept(obj, table_name, out, nullptr);
}

int ReadOtherReadLocks(VELQUOR_OBJECT *obj, const char *table_name, LockEntry **out)
{
    *out = nullptr;
    // The table's rows as every statement reads them, from the kept copy
    // while `qvglock` is unchanged: a SELECT then opens nothing. The rows
    // that hide nothing from this user are not listed.
    if (ReadTableLocksKept(obj, table_name, out, HidesRows) != 0)
        return 1;
    // A row that cannot be read keeps the whole file from being kept: the
    // rows that can be read are taken one by one.
    const char *bare = BareTableName(table_name);
    TABLEOBJECT *table = OpenTable(obj, kLockTableName);
    if (table == nullptr)
        return 0;
    LockEntry *list = nullptr;
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (!IsLiveRow(row))
            continue;
        char name[kLockNameSize];
        CopyTrimmedField(row, "tablename", name, sizeof name);
        if (QRV_StrICmp(name, bare) != 0)
            continue;
        LockEntry probe;
        std::memset(&probe, 0, sizeof probe);
        FillEntry(&probe, obj, row, n);
        if (probe.mine || (probe.type != kLockRead && probe.type != kLockTable))
            continue;
        LockEntry *e = NewLockEntry(obj);
        if (e == nullptr) {
            FreeLockList(&list);
            CloseLockTable(table);
            return 1;
        }
        VELQUOR_OBJECT *owner = e->owner;
        *e = probe;
        e->owner = owner;
        e->next = nullptr;
        AppendEntry(&list, e);
    }
    CloseLockTable(table);
    *out = list;
    return 1;
}

// ---------------------------------------------------------------------------
// Tests

bool HasOtherTableLock(const LockEntry *list)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsLive(e) && IsOther(e) && e->type == kLockTable)
            return true;
    return false;
}

bool HasOtherInsertLock(const LockEntry *list)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsLive(e) && IsOther(e) && e->type == kLockInsert)
            return true;
    return false;
}

bool HasOtherRangeLock(const LockEntry *list, int64_t first, int64_t last)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next) {
        if (!IsLive(e) || !IsOther(e) || (e->type != kLockRead && e->type != kLockUpdate))
            continue;
        if (RangesOverlap(first, last, e->from, e->to))
            return true;
    }
    return false;
}

bool HoldsOwnLock(const LockEntry *list, uint8_t type, int64_t first, int64_t last)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next) {
        if (!e->mine || e->type != type)
            continue;
        switch (type) {
        case kLockInsert:
            if (IsLive(e))
                return true;
            break;
        case kLockUpdate:
            if (IsLive(e) && RangeCovers(e, first, last))
                return true;
            break;
        case kLockDelete:
        case kLockRead:
            if (RangeCovers(e, first, last))
                return true;
            break;
        default:
            return true;
        }
    }
    return false;
}

bool RecordInLockRanges(const LockEntry *list, int64_t n)
{
    for (const LockEntry *e = list; e != nullptr; e = e->next)
        if (IsLive(e) && (WholeTable(e->from, e->to) || (e->from <= n && n <= e->to)))
            return true;
    return false;
}

bool IsFromTableLocked(const LockEntry *from_locks)
{
    return HasOtherTableLock(from_locks);
}

bool IsFromRecordLocked(const LockEntry *from_locks, int64_t n)
{
    return RecordInLockRanges(from_locks, n);
}

LockEntry *FirstFreeLockEntry(LockEntry *list)
{
    for (LockEntry *e = list; e != nullptr; e = e->next)
        if (e->free)
            return e;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Writing and releasing

int WriteLockRow(VELQUOR_OBJECT *obj, LockEntry **list, const char *table_name, int64_t from, int64_t to,
                 const char *word, const char *mark)
{
    LockTableSection section(obj);
    if (!section.held())
        return 0;
    const char *bare = BareTableName(table_name);
    LockEntry *free_entry = FirstFreeLockEntry(*list);
    TABLEOBJECT *table = OpenTable(obj, kLockTableName);
    if (table == nullptr)
        table = OpenLockTable(obj);
    if (table == nullptr)
        return 0;

    // The row's fields and its recall reach the file in one write.
    const bool batch = LockTableWrite(table);
    if (batch)
        BeginWindowChanges(table);
    LockEntry *e = free_entry;
    if (e != nullptr) {
        // The free row must still be the deleted row of this table it was
        // read as; otherwise a fresh row is appended.
        recordinfo *row = ReadAnyRow(table, e->row);
        char name[kLockNameSize] = "";
        if (row == nullptr || IsLiveRow(row) || !CopyTrimmedField(row, "tablename", name, sizeof name) ||
            QRV_StrICmp(name, bare) != 0)
            e = nullptr;
    }
    bool written;
    if (e != nullptr) {
        written = SetLockRowFields(table, obj, bare, from, to, word, mark) && SaveRecord(table, table->records) &&
                  RecallRecord(table);
    } else {
        e = NewLockEntry(obj);
        written = e != nullptr && SetLockRowFields(table, obj, bare, from, to, word, mark) && AddCurrentRecord(table);
        if (written) {
            e->row = table->RecordCount();
            AppendEntry(list, e);
        } else if (e != nullptr) {
            QRV_ObjectFree(obj, e);
        }
    }
    if (batch) {
        written = EndWindowChanges(table) && written;
        written = UnlockTableWrite(table) && written;
    }
    CloseLockTable(table);
    if (!written)
        return 0;
    e->free = 0;
    e->mine = 1;
    e->fresh = 1;
    e->statement = QRV_StrCmp(mark, "s") == 0;
    e->type = LockTypeFromWord(word);
    CopyText(e->lock_word, sizeof e->lock_word, word);
    e->from = from;
    e->to = to;
    CopyText(e->table_name, sizeof e->table_name, bare);
    CopyText(e->user_name, sizeof e->user_name, obj->user_name);
    CopyText(e->manager_name, sizeof e->manager_name, obj->login_group);
    return 1;
}

namespace {

// Reads the table's lock rows under the lock-table section and hands them to
// decide, which may write its own row; the list is the caller's when decide
// agrees, freed and NULL when it refuses.
template <typename Decide>
LockEntry *DecideUnderSection(VELQUOR_OBJECT *obj, const char *table_path, Decide decide)
{
    LockTableSection section(obj);
    if (!section.held())
        return nullptr;
    const char *bare = BareTableName(table_path);
    LockEntry *list = nullptr;
    if (!ReadTableLocks(obj, bare, &list))
        return nullptr;
    if (!decide(bare, &list)) {
        FreeLockList(&list);
        return nullptr;
    }
    return list;
}

// When the kept rows, still those of `qvglock` as it stands, let the
// statement go on without writing a row (agrees), that is the answer the
// section would give now: a session that has changed the rows has changed
// the file's stamp, and one that holds the section but has not written yet
// comes after this statement, as it would had this statement taken the
// section first. Every other answer, and each row written, is decided under
// the section.
template <typename Agrees, typename Decide>
LockEntry *DecideKeptOrUnderSection(VELQUOR_OBJECT *obj, const char *table_path, Agrees agrees, Decide decide)
{
    LockEntry *kept = nullptr;
    if (PeekTableLocks(obj, BareTableName(table_path), &kept)) {
        if (agrees(kept))
            return kept;
        FreeLockList(&kept);
    }
    return DecideUnderSection(obj, table_path, decide);
}

}  // namespace

LockEntry *AcquireInsertLock(VELQUOR_OBJECT *obj, const char *table_path)
{
    auto refused = [obj](const LockEntry *list) {
        return HasOtherTableLock(list) || HasOtherInsertLock(list) || HasRunningAlterOfAnother(obj, list);
    };
    // Each INSERT of a transaction after its first finds the user's insert
    // row and writes nothing.
    return DecideKeptOrUnderSection(
        obj, table_path,
        [&](const LockEntry *kept) { return !refused(kept) && HoldsOwnLock(kept, kLockInsert, 0, 0); },
        [&](const char *bare, LockEntry **list) {
            if (refused(*list))
                return false;
            return HoldsOwnLock(*list, kLockInsert, 0, 0) || WriteLockRow(obj, list, bare, 0, 0, "insertlock", "s");
        });
}

LockEntry *AcquireModifyLock(VELQUOR_OBJECT *obj, const char *table_path, TABLEOBJECT *table,
                             const RowIdRange *range)
{
    int64_t first;
    int64_t last;
    if (range != nullptr) {
        first = range->record;
        last = range->next != nullptr ? range->next->record : first;
    } else {
        int64_t count = table != nullptr ? table->RecordCount() : 0;
        first = count > 0 ? 1 : 0;
        last = count > 0 ? count : 0;
    }
    auto refused = [&](const LockEntry *list) {
        return HasOtherTableLock(list) || HasRunningAlterOfAnother(obj, list) || HasOtherRangeLock(list, first, last) ||
               HasOtherPendingWrite(list, first, last);
    };
    auto held = [&](const LockEntry *list) {
        return HoldsOwnLock(list, kLockUpdate, first, last) || HoldsOwnModifyRow(list, first, last);
    };
    // A change inside what the session's own rows already cover writes
    // nothing: statement after statement of a transaction.
    return DecideKeptOrUnderSection(
        obj, table_path, [&](const LockEntry *kept) { return !refused(kept) && held(kept); },
        [&](const char *bare, LockEntry **list) {
            if (refused(*list))
                return false;
            return held(*list) || WriteLockRow(obj, list, bare, first, last, "modifylock", "s");
        });
}

LockEntry *AcquireAlterLock(VELQUOR_OBJECT *obj, const char *table_path, const char **refusal)
{
    *refusal = "Table is locked.";
    return DecideUnderSection(obj, table_path, [&](const char *bare, LockEntry **list) {
        // Sessions of one user share their lock rows, so the rows cannot tell
        // this user's pending changes: the journals do. Asked under the
        // section: a statement lists its journal before it decides its lock
        // under the section, so one that decided first is seen here, and one
        // that decides later finds this statement's row.
        if (CallHook(g_security_hooks.has_pending_journal, obj, table_path)) {
            *refusal = kPendingChangesRefusal;
            return false;
        }
        // Another user's changes still pending (or being made) were
        // journalled as records of the table as it is now: their ROLLBACK
        // could not be applied to a table rewritten, renumbered, emptied or
        // removed.
        if (HasOtherTableLock(*list) || HasOtherPendingWrite(*list, 0, 0) || HasRunningAlterOfAnother(obj, *list) ||
            !HoldAlterMarker(obj, bare))
            return false;
        if (WriteLockRow(obj, list, bare, 0, 0, "alterlock", "s"))
            return true;
        ReleaseAlterMarkers(obj, bare);
        return false;
    });
}

namespace {

// pending_known: the caller has just journalled a change to the one table
// the list's rows are of, so its journal is pending without asking.
int ReleaseRows(VELQUOR_OBJECT *obj, LockEntry **list, bool pending_known)
{
    if (list == nullptr)
        return 1;
    // The rows of a table with changes pending stay until COMMIT or ROLLBACK
    // (DeleteStatementLocks). When every row of the list stays, as for each
    // statement of a transaction after its first, `qvglock` is left alone:
    // nothing is written, so nothing needs the section either.
    // Only rows live when the list was read (or written since by this
    // session): a row deleted then may hold another session's row of the
    // user by now, of the same content.
    std::vector<const LockEntry *> going;
    for (const LockEntry *e = *list; e != nullptr; e = e->next)
        if (IsLive(e) && e->mine && (e->statement || e->fresh) &&
            !(IsStatementWriteRow(e) &&
              (pending_known || CallHook(g_security_hooks.has_pending_journal, obj, e->table_name))))
            going.push_back(e);
    if (going.empty()) {
        FreeLockList(list);
        UnlockResources(obj);
        return 1;
    }
    LockResources(obj);
    LockTableSection section(obj);
    TABLEOBJECT *table = section.held() ? OpenTable(obj, kLockTableName) : nullptr;
    if (table == nullptr) {
        UnlockResources(obj);
        return 0;
    }
    for (const LockEntry *e : going) {
        recordinfo *row = ReadAnyRow(table, e->row);
        if (row != nullptr && RowMatchesEntry(obj, row, e)) {
            DeleteLockRow(table);
            continue;
        }
        // The row moved (`qvglock` was packed since): find it by its content.
        int64_t count = table->RecordCount();
        for (int64_t n = 1; n <= count; ++n) {
            row = ReadAnyRow(table, n);
            if (row != nullptr && RowMatchesEntry(obj, row, e)) {
                DeleteLockRow(table);
                break;
            }
        }
    }
    for (const LockEntry *e : going)
        if (e->type == kLockAlter && e->statement)
            ReleaseAlterMarkers(obj, e->table_name);
    FreeLockList(list);
    CloseLockTable(table);
    UnlockResources(obj);
    return 1;
}

}  // namespace

int ReleaseLockRows(VELQUOR_OBJECT *obj, LockEntry **list) { return ReleaseRows(obj, list, false); }

int ReleaseInsertLock(VELQUOR_OBJECT *obj, LockEntry **list, const char *table_path, bool journalled)
{
    (void)table_path;
    return ReleaseRows(obj, list, journalled);
}

int ReleaseModifyLock(VELQUOR_OBJECT *obj, LockEntry **list, const char *table_path, const RowIdRange *range,
                      bool journalled)
{
    (void)table_path;
    (void)range;
    return ReleaseRows(obj, list, journalled);
}

bool RetryRefusedStatementLock(VELQUOR_OBJECT *obj, int32_t *retries)
{
    UnlockResources(obj);
    int64_t limit = g_tunables.statement_lock_retries;
    if (limit != -1 && limit < *retries)
        return false;
    // The pause sleeps (the tuned count in milliseconds), so the lock's
    // holder gets the processor instead of a spinning waiter.
    QRV_Sleep(g_tunables.retry_spin);
    ++*retries;
    ++obj->slot->statement_lock_retry_counter;
    return true;
}

// ---------------------------------------------------------------------------
// Clean-ups

namespace {

// A row of the user that a COMMIT, ROLLBACK or DISCONNECT of this session
// may take, of the kinds asked for (statement rows, rows of LOCK TABLE). The
// user's rows are every session's, but a rewrite another session runs right
// now keeps its alter row, or another user's statement would go in between
// and have its change rewritten away.
bool IsUsersRowToClear(VELQUOR_OBJECT *obj, recordinfo *row, bool statement_rows, bool explicit_rows)
{
    // Every row of `qvglock` passes here at each COMMIT: the two fields that
    // decide most rows are read first, the whole row only for the user's
    // statement rows, among which an alter row may be.
    char user[kLockUserSize];
    char mark[8];
    CopyTrimmedField(row, "username", user, sizeof user);
    CopyTrimmedField(row, "systemlkd", mark, sizeof mark);
    const bool statement = QRV_StrCmp(mark, "s") == 0;
    if (QRV_StrICmp(user, obj->user_name) != 0 || !(statement ? statement_rows : explicit_rows))
        return false;
    if (!statement)
        return true;
    LockEntry e;
    std::memset(&e, 0, sizeof e);
    FillEntry(&e, obj, row, 0);
    return !IsRunningAlterOfOwnUsersOtherSession(obj, &e);
}

} // namespace

int DeleteStatementLocks(VELQUOR_OBJECT *obj)
{
    int done = DeleteSelectedRows(obj, [obj](recordinfo *row) { return IsUsersRowToClear(obj, row, true, false); });
    ReleaseAlterMarkers(obj, nullptr);
    return done;
}

int DeleteUserLocks(VELQUOR_OBJECT *obj, bool statement_rows)
{
    int done = DeleteSelectedRows(
        obj, [obj, statement_rows](recordinfo *row) { return IsUsersRowToClear(obj, row, statement_rows, true); });
    ReleaseAlterMarkers(obj, nullptr);
    return done;
}

bool DeleteTableLocks(VELQUOR_OBJECT *obj, const char *table_path)
{
    UserSlot *inst = obj->slot;
    int64_t handle = LockResource(inst, inst->server_name, obj->home_dir, obj->database_name, obj->user_name,
                                  table_path, kResourceTable, -1);
    if (handle < 0) {
        ReportMessage(obj, nullptr, "Mutex timeout.", kTitleSql, kMsgError);
        return false;
    }
    const char *bare = BareTableName(table_path);
    {
        LockTableSection section(obj);
        TABLEOBJECT *table = section.held() ? OpenTable(obj, kLockTableName) : nullptr;
        if (table != nullptr) {
            int64_t count = table->RecordCount();
            for (int64_t n = 1; n <= count; ++n) {
                recordinfo *row = ReadAnyRow(table, n);
                char name[kLockNameSize];
                if (row == nullptr || !CopyTrimmedField(row, "tablename", name, sizeof name))
                    continue;
                if (QRV_StrICmp(name, bare) != 0)
                    continue;
                if (IsLiveRow(row))
                    DeleteRecord(table);
            }
            CloseLockTable(table);
            PackLockTable(obj);
        }
    }
    UnlockResource(inst, handle);
    return true;
}

int LockResources(VELQUOR_OBJECT *obj)
{
    __atomic_store_n(&obj->slot->lock_resources_mark, 1, __ATOMIC_RELAXED);
    return 1;
}

int UnlockResources(VELQUOR_OBJECT *obj)
{
    __atomic_store_n(&obj->slot->lock_resources_mark, 0, __ATOMIC_RELAXED);
    return 1;
}
