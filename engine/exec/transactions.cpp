// A table's journal and the session's hold on it: the names and paths of
// journal files, the user's journal section, the record-number sets and
// journal objects kept between the statements of a transaction, and the
// opening, giving up and closing of a table's journal (TransactionInfo).
// Journal rows, TRANSTBL, COMMIT, ROLLBACK and the end of sessions are in the
// files beside this one, which share transactions_internal.h.
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/catalog_rows.h"
#include "core/byte_order.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/fork_guard.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/change_page.h"
#include "core/platform/dir_tree.h"
#include "core/platform/file_stamp.h"
#include "core/platform/live_marker.h"
#include "core/platform/path_watch.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/field_rules.h"
#include "exec/journal_sessions.h"
#include "exec/recno_tree.h"
#include "exec/statement_handlers.h"
#include "index/index_object.h"
#include "index/key_fold.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/lock_table.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_file.h"
#include "store/table_object.h"
using namespace transactions_internal;


namespace transactions_internal {

// The row of a record the statement added (written before the record).
bool IsAddedRowType(char rectype)
{
    return rectype == 'n' || rectype == 'N';
}

// Whether record recno is there and holds image (its state byte aside).
bool RecordHoldsImage(TABLEOBJECT *table, int64_t recno, const char *image)
{
    if (recno < 1 || GetAbsRecord(table, recno) == nullptr)
        return false;
    const char *current = ReadRec(table, recno, 0);
    int64_t width = table->RecordLength();
    return current != nullptr && width > 1 && std::memcmp(current + 1, image + 1, static_cast<size_t>(width - 1)) == 0;
}

// The instance lists of open journal objects are shared by every statement
// object of an instance, and those may run on the server's threads.
std::mutex g_list_mutex;
const bool g_list_mutex_guarded = QRV_GuardAcrossFork(g_list_mutex);

// How many statements of the process have each journal (by its kept set's
// key) open for a change. Counted before an opening takes the journal's kept
// set: a journal counted here is not given up under the statement. Entries
// stay at 0 (statement after statement of a transaction allocates nothing),
// and those at 0 go when many have gathered. A journal being given up counts
// kGivingUp: an opening waits until the giving up is over, and then finds
// the journal gone or the count of ends moved past its kept set. The lock is
// held for the bookkeeping alone, never across the giving up's file work, so
// that a child forked meanwhile finds it free.
using OpenCounts = std::map<std::string, int, std::less<>>;
std::mutex g_open_counts_mutex;
const bool g_open_counts_mutex_guarded = QRV_GuardAcrossFork(g_open_counts_mutex);
OpenCounts *g_open_counts = new OpenCounts;
constexpr size_t kMostOpenCounts = 1024;
constexpr int kGivingUp = -1;

// The thread that gives a journal up is not in a forked child: there the
// journal is as that thread left it, which an opening meets as another
// process's work, under the session's journal section.
void ForgetGivingUpInChild()
{
    for (auto &entry : *g_open_counts)
        if (entry.second == kGivingUp)
            entry.second = 0;
}
const bool g_giving_up_forgotten_in_child = pthread_atfork(nullptr, nullptr, ForgetGivingUpInChild) == 0;

void UncountOpen(const char *key)
{
    std::lock_guard<std::mutex> guard(g_open_counts_mutex);
    auto it = g_open_counts->find(std::string_view(key));
    if (it != g_open_counts->end() && it->second > 0)
        --it->second;
}

// One opening's count, taken back unless the opening hands it to its object.
class OpenCount {
public:
    OpenCount() = default;
    OpenCount(const OpenCount &) = delete;
    OpenCount &operator=(const OpenCount &) = delete;
    ~OpenCount()
    {
        if (!counted_)
            return;
        std::lock_guard<std::mutex> guard(g_open_counts_mutex);
        --entry_->second;
    }
    void Count(const char *key)
    {
        std::unique_lock<std::mutex> guard(g_open_counts_mutex);
        entry_ = g_open_counts->find(std::string_view(key));
        // Giving a journal up takes a few file operations: rare enough to
        // be waited for by looking again.
        while (entry_ != g_open_counts->end() && entry_->second == kGivingUp) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            guard.lock();
            entry_ = g_open_counts->find(std::string_view(key));
        }
        if (entry_ == g_open_counts->end()) {
            if (g_open_counts->size() >= kMostOpenCounts)
                std::erase_if(*g_open_counts, [](const OpenCounts::value_type &e) { return e.second == 0; });
            entry_ = g_open_counts->emplace(key, 0).first;
        }
        ++entry_->second;
        counted_ = true;
    }
    void HandTo(TransactionInfo *info)
    {
        if (!counted_)
            return;
        info->counted_open = 1;
        counted_ = false;
    }

private:
    // Map entries stay where they are, and one counted above 0 is never erased.
    OpenCounts::iterator entry_{};
    bool counted_ = false;
};

AiCommitHook g_ai_commit = nullptr;
AiTransactionHook g_ai_rollback = nullptr;

bool AiCommit(VELQUOR_OBJECT *obj, uint32_t *vectors, char *why, size_t why_size)
{
    if (vectors != nullptr)
        *vectors = 0;
    why[0] = '\0';
    return g_ai_commit == nullptr || g_ai_commit(obj, vectors, why, why_size);
}

void AiRollback(VELQUOR_OBJECT *obj, uint32_t *vectors = nullptr)
{
    if (vectors != nullptr)
        *vectors = 0;
    if (g_ai_rollback != nullptr)
        g_ai_rollback(obj, vectors);
}

void Report(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

bool MakeTableBaseName(const char *table, char *out, size_t size)
{
    char work[kNameSize];
    CopyText(work, sizeof work, table);
    const char *base = ExtractFileName(TrimInPlace(work));
    CopyText(out, size, base);
    TrimInPlace(out);
    return out[0] != '\0' && std::strlen(base) < size && IsSafeTableName(out);
}

// The name of a journal less its ".trn": the name cut to a name's size,
// without its extension when it has one. Its length into *length.
void JournalStem(const char *name, char (&stem)[kNameSize], size_t *length)
{
    CopyText(stem, sizeof stem, name);
    char *dot = std::strrchr(stem, '.');
    if (dot != nullptr && dot != stem)
        *dot = '\0';
    *length = std::strlen(stem);
}

// "<stem>.trn" into out, when it fits. Asked at every statement that
// changes a table: no formatting.
bool PutJournalFileName(const char *stem, size_t length, char *out, size_t size)
{
    if (length + sizeof ".trn" > size)
        return false;
    std::memcpy(out, stem, length);
    std::memcpy(out + length, ".trn", sizeof ".trn");
    return true;
}

// The thread's last table name and what was made of it: the statements of
// a transaction name their table again and again. Plain bytes, so that it
// serves until the thread's very end; an empty table: nothing kept.
struct LastBaseName {
    char table[kNameSize];
    char base[kNameSize];
    bool ok;
    // The stem of base's journal (JournalStem), when ok.
    char stem[kNameSize];
    size_t stem_length;
};
thread_local LastBaseName t_last_base{};

// The thread's last table name's entry when it is `table`, else NULL.
const LastBaseName *LastBaseOf(const char *table)
{
    const LastBaseName &last = t_last_base;
    return last.table[0] != '\0' && std::strcmp(last.table, table) == 0 ? &last : nullptr;
}

// Makes the base name of table into out (sizeof LastBaseName::base) and
// keeps it as the thread's last.
bool MakeAndKeepBaseName(const char *table, char *out)
{
    LastBaseName &last = t_last_base;
    const bool ok = MakeTableBaseName(table, out, sizeof last.base);
    const size_t length = std::strlen(table);
    if (length < sizeof last.table) {
        std::memcpy(last.table, table, length + 1);
        std::memcpy(last.base, out, std::strlen(out) + 1);
        last.ok = ok;
        if (ok)
            JournalStem(out, last.stem, &last.stem_length);
    } else {
        last.table[0] = '\0';
    }
    return ok;
}

// The file-name part of a table name or path, trimmed, into out.
bool TableBaseName(const char *table, char *out, size_t size)
{
    if (table == nullptr)
        return false;
    if (size != sizeof LastBaseName::base)
        return MakeTableBaseName(table, out, size);
    if (const LastBaseName *last = LastBaseOf(table)) {
        std::memcpy(out, last->base, std::strlen(last->base) + 1);
        return last->ok;
    }
    return MakeAndKeepBaseName(table, out);
}

// "<name>.trn": the extension, when there is one, replaced.
bool JournalFileName(const char *name, char *out, size_t size)
{
    char stem[kNameSize];
    size_t length = 0;
    JournalStem(name, stem, &length);
    return PutJournalFileName(stem, length, out, size);
}

// TableBaseName into base (kNameSize) and, when it succeeds, whether
// JournalFileName of it into journal succeeds (*journal_named), with the
// journal's name kept with the thread's last table name.
bool TableAndJournalNames(const char *table, char *base, char *journal, size_t journal_size, bool *journal_named)
{
    *journal_named = false;
    if (table == nullptr)
        return false;
    const LastBaseName *last = LastBaseOf(table);
    if (last == nullptr) {
        if (!MakeAndKeepBaseName(table, base))
            return false;
        last = LastBaseOf(table);
        if (last == nullptr) {
            // Too long a name to keep: made as it always was.
            *journal_named = JournalFileName(base, journal, journal_size);
            return true;
        }
    } else {
        if (!last->ok)
            return false;
        std::memcpy(base, last->base, std::strlen(last->base) + 1);
    }
    *journal_named = PutJournalFileName(last->stem, last->stem_length, journal, journal_size);
    return true;
}

bool UserFilePath(VELQUOR_OBJECT *obj, const char *user, const char *file, char *out, size_t size)
{
    char dir[kNameSize];
    if (!UserJournalDir(obj, user, dir, sizeof dir) || !IsSafeTableName(file))
        return false;
    return JoinPath(out, size, dir, file);
}

// Makes the user's journal directory (and "user/system" on the way) when it
// is missing.
bool MakeUserJournalDir(VELQUOR_OBJECT *obj, const char *user)
{
    char dir[kNameSize];
    if (!UserJournalDir(obj, user, dir, sizeof dir))
        return false;
    if (QRV_IsKnownDirectory(dir))
        return true;
    if (QRV_EnsureDir("user") != 0)
        return false;
    if (IsSuperUser(obj) && QRV_EnsureDir("user/system") != 0)
        return false;
    return QRV_EnsureDir(dir) == 0;
}

// While a gone session is rolled back on this thread, its directory: the
// journal files and TRANSTBL are looked up there instead of in the session
// directory of the statement object doing it.
thread_local const char *t_recovered_dir = nullptr;

// A journal file or TRANSTBL of the statement object's session: in the
// session's own directory below the user's journal directory. With claim, a
// session that has no directory yet takes one (a change is about to be
// journalled); without, a session that has none has no such file.
bool SessionFilePath(VELQUOR_OBJECT *obj, const char *user, const char *file, bool claim, char *out, size_t size)
{
    char dir[kNameSize * 2];
    if (!IsSafeTableName(file))
        return false;
    if (t_recovered_dir != nullptr) {
        CopyText(dir, sizeof dir, t_recovered_dir);
    } else {
        // A session that has its directory already needs nothing made.
        char user_dir[kNameSize];
        if (!UserJournalDir(obj, user, user_dir, sizeof user_dir))
            return false;
        if (!SessionJournalDir(obj, user_dir, false, dir, sizeof dir) &&
            (!claim || !MakeUserJournalDir(obj, user) || !SessionJournalDir(obj, user_dir, true, dir, sizeof dir)))
            return false;
    }
    return JoinPath(out, size, dir, file);
}

const char *SessionUser(VELQUOR_OBJECT *obj)
{
    return obj->user_name;
}

// The count of transaction ends at the start of a lock file; false when it
// cannot be read whole.
bool ReadEndCount(FILE *file, uint64_t *ends)
{
    uint8_t bytes[8] = {};
    int32_t got = QRV_ReadAt(file, 0, bytes, sizeof bytes);
    if (got != 0 && got != static_cast<int32_t>(sizeof bytes))
        return false;
    *ends = LoadLE64(bytes);
    return true;
}

// The field's value in a raw record image, trimmed, into out.
void RawField(const char *image, const FIELDINFO *field, char *out, size_t size)
{
    size_t n = static_cast<size_t>(field->width) < size - 1 ? static_cast<size_t>(field->width) : size - 1;
    std::memcpy(out, image + field->record_offset, n);
    out[n] = '\0';
    TrimInPlace(out);
}

int64_t ParseRecno(const char *text)
{
    char *end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text)
        return -1;
    return static_cast<int64_t>(value);
}

// The full path of a journal file as the key of its kept record-number set:
// the thread directory (the database directory) joined, ASCII lower case,
// since names differing in case are one file.
void KeptSetKey(const char *journal_path, char *out, size_t size)
{
    CwdResolvePath(journal_path, out, static_cast<int>(size));
    for (char *p = out; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
}

// The kept sets by journal path; what is still kept when the process ends
// is freed with the map (kept files close with the process).
// Looked up by the key's text as it stands (no string made for a look-up).
struct KeptSets : std::map<std::string, KeptSet, std::less<>> {
    ~KeptSets()
    {
        for (auto &entry : *this)
            RecnoTreeFree(entry.second.tree);
    }
};

std::mutex g_kept_mutex;
const bool g_kept_mutex_guarded = QRV_GuardAcrossFork(g_kept_mutex);
KeptSets g_kept_sets;
// Every removal from g_kept_sets counts here (under g_kept_mutex): an entry
// found before is still there, where it was, while the count is the same.
uint64_t g_kept_removals = 0;

// Where a taken set's entry is, and the count of removals it was found under.
struct KeptPlace {
    KeptSet *entry = nullptr;
    uint64_t removals = 0;
};
// The room of the kept path the thread's last resumed journal was taken up
// with, for the path the statement keeps again: a kept set's path moves
// between the kept sets and the statement with no allocation.
thread_local std::string t_path_room;
// The keepers alive, for the instance's release of its statement objects.
// Each is a whole statement object: past this many, journals are opened per
// statement again.
constexpr size_t kMostKeptJournals = 32;
std::set<VELQUOR_OBJECT *> g_keepers;
std::atomic<size_t> g_keeper_count{0};

// A statement object of the instance for work the engine does on its own (a
// kept journal's keeper, a session's end, a recovery): the names given and no
// password; it runs no statement of a host.
VELQUOR_OBJECT *NewEngineObject(UserSlot *inst, const char *user, char privilege, const char *database_name,
                                const char *database_root, const char *home_dir)
{
    VELQUOR_OBJECT *made = NewVelquorObject(inst);
    if (made == nullptr)
        return nullptr;
    CopyText(made->user_name, sizeof made->user_name, user);
    CopyText(made->database_name, sizeof made->database_name, database_name);
    CopyText(made->database_root, sizeof made->database_root, database_root);
    CopyText(made->home_dir, sizeof made->home_dir, home_dir);
    made->privilege = privilege;
    std::memset(made->password, 0, sizeof made->password);
    std::memset(made->spare_password, 0, sizeof made->spare_password);
    std::memset(made->spare_passwords, 0, sizeof made->spare_passwords);
    std::memset(made->previous_password, 0, sizeof made->previous_password);
    std::memset(made->superuser_password, 0, sizeof made->superuser_password);
    return made;
}

// A statement object that owns kept journal objects: it carries the
// session's names (the table registry entries are named by them).
VELQUOR_OBJECT *NewJournalKeeper(VELQUOR_OBJECT *obj)
{
    VELQUOR_OBJECT *keeper = NewEngineObject(obj->slot, obj->user_name, obj->privilege, obj->database_name,
                                             obj->database_root, obj->home_dir);
    if (keeper == nullptr)
        return nullptr;
    CopyText(keeper->group_name, sizeof keeper->group_name, obj->group_name);
    CopyText(keeper->database_dir, sizeof keeper->database_dir, obj->database_dir);
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    g_keepers.insert(keeper);
    g_keeper_count.store(g_keepers.size());
    return keeper;
}

void FreeJournalKeeper(VELQUOR_OBJECT *keeper)
{
    if (keeper == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        g_keepers.erase(keeper);
        g_keeper_count.store(g_keepers.size());
    }
    FreeVelquorObject(keeper);
}

// Closes a kept journal object and frees its keeper (outside g_kept_mutex:
// the close writes). What a parent process kept is left alone.
void CloseKeptJournal(KeptSet *kept)
{
    if (kept->journal != nullptr && kept->fork == QRV_ForkGeneration()) {
        CloseDf(kept->journal);
        FreeJournalKeeper(kept->keeper);
    }
    kept->journal = nullptr;
    kept->keeper = nullptr;
    kept->rectype_field = nullptr;
    kept->recno_field = nullptr;
    kept->recstring_field = nullptr;
    kept->recstring_width = 0;
}

// Takes what the entry keeps (the caller owns it then); an entry of a parent
// process comes back empty. Unless it is dropped, the entry stays, empty,
// for the set the statement keeps again (PutKeptSet): its key is not made
// anew each time.
// The entry's place goes to *place (when not NULL) while it stays.
KeptSet TakeKeptSet(const char *key, bool drop = false, KeptPlace *place = nullptr)
{
    KeptSet kept;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        auto it = g_kept_sets.find(std::string_view(key));
        if (it == g_kept_sets.end())
            return KeptSet{};
        kept = std::move(it->second);
        if (drop) {
            g_kept_sets.erase(it);
            ++g_kept_removals;
        } else {
            it->second = KeptSet{};
            if (place != nullptr)
                *place = KeptPlace{&it->second, g_kept_removals};
        }
    }
    if (kept.fork != QRV_ForkGeneration()) {
        RecnoTreeFree(kept.tree);
        return KeptSet{};
    }
    return kept;
}

// place: where the set was taken from under key (TakeKeptSet), or nothing.
void PutKeptSet(const char *key, KeptSet &&kept, const KeptPlace &place = KeptPlace{})
{
    const RecnoTreeNode *tree = kept.tree;
    const TABLEOBJECT *journal = kept.journal;
    KeptSet old;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        KeptSet *entry = place.entry != nullptr && place.removals == g_kept_removals ? place.entry : nullptr;
        if (entry == nullptr) {
            auto it = g_kept_sets.find(std::string_view(key));
            if (it == g_kept_sets.end()) {
                g_kept_sets.emplace(key, std::move(kept));
                return;
            }
            entry = &it->second;
        }
        old = std::move(*entry);
        *entry = std::move(kept);
    }
    if (old.tree != tree)
        RecnoTreeFree(old.tree);
    if (old.journal != journal)
        CloseKeptJournal(&old);
}

// The journal's file is deleted next (COMMIT, ROLLBACK): its kept object's
// close writes neither its header nor its descriptors into it. Left behind
// all the same (a deletion refused, a process killed first), the file is as
// a killed session leaves a kept journal, whose readers count its whole rows.
void DropKeptSet(const char *key)
{
    KeptSet kept = TakeKeptSet(key, true);
    RecnoTreeFree(kept.tree);
    if (kept.journal != nullptr && kept.fork == QRV_ForkGeneration() && kept.journal->write_depth == 0) {
        kept.journal->dirty = 0;
        kept.journal->header_pending = 0;
    }
    CloseKeptJournal(&kept);
}

bool EmptyKeptJournal(const char *key, const JournalGeneration &after)
{
    KeptPlace place;
    KeptSet kept = TakeKeptSet(key, false, &place);
    const bool own = kept.journal != nullptr && kept.keeper != nullptr && kept.fork == QRV_ForkGeneration();
    if (!own || !CutTableToHeader(kept.journal)) {
        // As DropKeptSet leaves it: the file is deleted next.
        RecnoTreeFree(kept.tree);
        if (own && kept.journal->write_depth == 0) {
            kept.journal->dirty = 0;
            kept.journal->header_pending = 0;
        }
        CloseKeptJournal(&kept);
        KeptSet gone = TakeKeptSet(key, true);
        RecnoTreeFree(gone.tree);
        CloseKeptJournal(&gone);
        return false;
    }
    RecnoTreeFree(kept.tree);
    kept.tree = nullptr;
    kept.present = true;
    kept.rows = 0;
    kept.registered = false;
    kept.generation = after;
    // Only this object's writes touched the file since the view it is taken
    // up under next.
    kept.view = QRV_DescriptorView(fileno(kept.journal->file));
    kept.rows_vouched = true;
    PutKeptSet(key, std::move(kept), place);
    return true;
}

void DropKeptSetsIn(const char *dir_key)
{
    const std::string prefix = std::string(dir_key) + "/";
    std::vector<KeptSet> going;
    {
        std::lock_guard<std::mutex> guard(g_kept_mutex);
        for (auto it = g_kept_sets.lower_bound(prefix);
             it != g_kept_sets.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
            going.push_back(std::move(it->second));
            it = g_kept_sets.erase(it);
            ++g_kept_removals;
        }
    }
    for (KeptSet &kept : going) {
        RecnoTreeFree(kept.tree);
        if (kept.journal != nullptr && kept.fork == QRV_ForkGeneration() && kept.journal->write_depth == 0) {
            kept.journal->dirty = 0;
            kept.journal->header_pending = 0;
        }
        CloseKeptJournal(&kept);
    }
}

// The user's journal lock file, kept open per process: the user's journal
// section locks it and counts transaction ends through it, and the count is
// read without the section too (a count read unchanged while a COMMIT runs
// elsewhere is one read before that COMMIT counted, which the section could
// not order otherwise either). The section takes it only while the path
// watch vouches that its name still names it (watch); a reading without the
// section goes by the identity the caller knows, and a lock file replaced
// since (a dropped user's directory goes with it) may go unseen there: the
// kept journal's own check sees that, since its file goes with the
// directory, and a journal held open keeps its file's identity from being
// given to another.
struct KeptLockFile {
    FILE *file = nullptr;
    QRV_FileIdentity identity{};
    uint64_t fork = 0;
    uint64_t watch = 0;  // 0: not vouched for (the section opens it anew)
    // The count last read or written (ends) and the change page's view of
    // the file taken before that read or after that write (under the
    // section): while the view holds, nobody else wrote the count and it is
    // read from here. Guarded by g_lock_files_mutex.
    QRV_ChangeView view;
    uint64_t ends = 0;
    ~KeptLockFile()
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

// Held for the map and the copies alone: a child forked meanwhile finds it
// free.
std::mutex g_lock_files_mutex;
const bool g_lock_files_mutex_guarded = QRV_GuardAcrossFork(g_lock_files_mutex);
// Looked up by the path's text as it stands (no string made for a look-up).
std::map<std::string, std::shared_ptr<KeptLockFile>, std::less<>> g_lock_files;

namespace {

// The user's lock file for a section: the kept one while the watch vouches
// for it, else opened (made when missing, with the user's journal directory
// when make_dir) and kept. NULL when it cannot be had.
std::shared_ptr<KeptLockFile> SectionLockFile(VELQUOR_OBJECT *obj, const char *user, bool make_dir)
{
    char path[kNameSize * 2];
    if (!UserFilePath(obj, user, kJournalLockName, path, sizeof path))
        return nullptr;
    char resolved[kPathBufferSize];
    CwdResolvePath(path, resolved, sizeof resolved);
    const uint64_t fork = QRV_ForkGeneration();
    // The watch is asked outside the lock: a fork takes the watches' lock
    // before this one, so none may be taken under it.
    std::shared_ptr<KeptLockFile> found;
    {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        auto it = g_lock_files.find(std::string_view(resolved));
        if (it != g_lock_files.end() && it->second->fork == fork && it->second->watch != 0)
            found = it->second;
    }
    if (found != nullptr && QRV_PathWatchHolds(found->watch, true))
        return found;
    auto fresh = std::make_shared<KeptLockFile>();
    fresh->fork = fork;
    // Read and written in place: an appending stream would put every write
    // of the count at the end. The directory is made only when the file is
    // not there yet.
    fresh->file = CwdOpenFile(path, "r+");
    if (fresh->file == nullptr && (!make_dir || MakeUserJournalDir(obj, user))) {
        FILE *made = CwdOpenFile(path, "a");
        if (made != nullptr) {
            std::fclose(made);
            fresh->file = CwdOpenFile(path, "r+");
        }
    }
    if (fresh->file == nullptr || QRV_StreamIdentity(fresh->file, &fresh->identity) != 0)
        return nullptr;
    // Watched from before the look that finds the name naming the file.
    char disk[kPathBufferSize];
    if (std::strlen(resolved) < static_cast<size_t>(kNameSize) &&
        QRV_NameIsFile(fresh->identity, resolved, disk, sizeof disk) == 1) {
        fresh->watch = QRV_ArmPathWatch(disk, false);
        if (fresh->watch != 0 && QRV_NameIsFile(fresh->identity, disk, nullptr, 0) != 1)
            fresh->watch = 0;
    }
    std::shared_ptr<KeptLockFile> replaced = fresh;
    {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        g_lock_files[resolved].swap(replaced);
    }
    // The one replaced closes once nobody holds it, outside the lock.
    return fresh;
}

} // namespace

UserJournalSection::UserJournalSection(VELQUOR_OBJECT *obj, const char *user, bool make_dir)
{
    std::shared_ptr<KeptLockFile> kept = SectionLockFile(obj, user, make_dir);
    // The identity is the kept file's: the lock names it with no question.
    if (kept != nullptr && QRV_LockFileExclusiveKnown(kept->file, kept->identity) == 0)
        kept_ = std::move(kept);
}

UserJournalSection::~UserJournalSection()
{
    if (kept_ != nullptr)
        QRV_LockFileExclusive(kept_->file, false);
}

bool UserJournalSection::Read(JournalGeneration *out) const
{
    if (kept_ == nullptr)
        return false;
    out->device = kept_->identity.device;
    out->inode = kept_->identity.inode;
    // The count and the view it was read under, taken together; the view
    // is asked outside the lock (it takes the change pages' lock, which a
    // fork takes before this one).
    QRV_ChangeView kept_view;
    uint64_t kept_ends = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        kept_view = kept_->view;
        kept_ends = kept_->ends;
    }
    if (kept_view.mark != 0 && QRV_ViewHolds(kept_view)) {
        out->ends = kept_ends;
        return true;
    }
    const QRV_ChangeView view = QRV_DescriptorView(fileno(kept_->file));
    if (!ReadEndCount(kept_->file, &out->ends))
        return false;
    std::lock_guard<std::mutex> guard(g_lock_files_mutex);
    kept_->view = view;
    kept_->ends = out->ends;
    return true;
}

bool UserJournalSection::CountEnd(JournalGeneration *after)
{
    JournalGeneration now;
    if (!Read(&now))
        return false;
    uint8_t bytes[8];
    StoreLE64(bytes, now.ends + 1);
    constexpr int32_t kCountBytes = static_cast<int32_t>(sizeof bytes);
    if (QRV_WriteAt(kept_->file, int64_t{0}, bytes, kCountBytes) != kCountBytes) {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        kept_->view = QRV_ChangeView{};
        return false;
    }
    {
        // Nobody else writes the count while the section is held.
        const QRV_ChangeView view = QRV_DescriptorView(fileno(kept_->file));
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        kept_->view = view;
        kept_->ends = now.ends + 1;
    }
    if (after != nullptr) {
        *after = now;
        after->ends = now.ends + 1;
    }
    return true;
}

} // namespace transactions_internal

void ForgetKeptLockFiles()
{
    ForgetKeptTransTables();
    std::map<std::string, std::shared_ptr<KeptLockFile>, std::less<>> gone;
    {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        gone.swap(g_lock_files);
    }
    // A statement still reading one holds its own share: the file closes
    // when that statement lets go of it.
}

namespace transactions_internal {

// The count of transaction ends of the user's lock file known as `lock`,
// read through the kept descriptor; the file is opened again (and kept) when
// the kept one is another. False when it cannot be read.
bool ReadGenerationUnlocked(const char *resolved, const QRV_FileIdentity &lock, JournalGeneration *out)
{
    if (resolved == nullptr || resolved[0] == '\0')
        return false;
    const uint64_t fork = QRV_ForkGeneration();
    std::shared_ptr<KeptLockFile> kept;
    QRV_ChangeView kept_view;
    uint64_t kept_ends = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        auto it = g_lock_files.find(std::string_view(resolved));
        if (it != g_lock_files.end() && it->second->fork == fork && it->second->identity.device == lock.device &&
            it->second->identity.inode == lock.inode) {
            // The count and the view it was read under, taken together.
            kept = it->second;
            kept_view = kept->view;
            kept_ends = kept->ends;
        }
    }
    // The count still read from here.
    if (kept != nullptr && kept_view.mark != 0 && QRV_ViewHolds(kept_view)) {
        out->device = kept->identity.device;
        out->inode = kept->identity.inode;
        out->ends = kept_ends;
        return true;
    }
    if (kept == nullptr) {
        auto fresh = std::make_shared<KeptLockFile>();
        fresh->file = CwdOpenFile(resolved, "r+");
        fresh->fork = fork;
        if (fresh->file == nullptr || QRV_StreamIdentity(fresh->file, &fresh->identity) != 0)
            return false;
        kept = fresh;
        // The one replaced closes once nobody holds it, outside the lock.
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        g_lock_files[resolved].swap(fresh);
    }
    out->device = kept->identity.device;
    out->inode = kept->identity.inode;
    QRV_ChangeView view = QRV_DescriptorView(fileno(kept->file));
    if (!ReadEndCount(kept->file, &out->ends))
        return false;
    {
        std::lock_guard<std::mutex> guard(g_lock_files_mutex);
        kept->view = view;
        kept->ends = out->ends;
    }
    return true;
}

// The names of the journal last opened on this thread: its path, its kept
// set's key, and the user's lock file in full. They follow from the table,
// the user and whether it is a superuser, the thread's directory and the
// process's session directories (SessionsMoved), and are made again only
// when one of those moved: each statement of a transaction names the same
// journal.
struct NamedJournal {
    char journal_path[kNameSize * 2];
    char key[sizeof(TransactionInfo::cache_key)];
    char lock_path[kPathBufferSize];  // empty when it could not be named
};

struct JournalNames {
    UserSlot *slot = nullptr;
    uint64_t tag = 0;
    uint64_t fork = 0;
    uint64_t sessions = 0;
    bool superuser = false;
    std::string user;
    std::string base;
    std::string dir;
    NamedJournal named{};
};
thread_local JournalNames t_journal_names;

void CopyNames(const NamedJournal &from, NamedJournal *to)
{
    CopyText(to->journal_path, sizeof to->journal_path, from.journal_path);
    CopyText(to->key, sizeof to->key, from.key);
    CopyText(to->lock_path, sizeof to->lock_path, from.lock_path);
}

// The journal names of the user's table `base` (journal_name its journal's
// file name): the thread's last names when they are still these (good until
// the thread's next naming), else out filled; claim as for SessionFilePath.
// NULL when the journal cannot be named.
const NamedJournal *NameJournal(VELQUOR_OBJECT *obj, const char *user, const char *base, const char *journal_name,
                                bool claim, NamedJournal *out)
{
    const char *dir = CwdGetDir(nullptr, 0);
    const bool superuser = IsSuperUser(obj) != 0;
    const uint64_t sessions = SessionsMoved();
    JournalNames &last = t_journal_names;
    if (t_recovered_dir == nullptr && last.slot == obj->slot && last.tag == obj->session_tag &&
        last.fork == QRV_ForkGeneration() &&
        last.sessions == sessions && last.superuser == superuser && last.user == user && last.base == base &&
        last.dir == dir)
        return &last.named;
    if (!SessionFilePath(obj, user, journal_name, claim, out->journal_path, sizeof out->journal_path))
        return nullptr;
    KeptSetKey(out->journal_path, out->key, sizeof out->key);
    char lock[kNameSize * 2];
    out->lock_path[0] = '\0';
    if (UserFilePath(obj, user, kJournalLockName, lock, sizeof lock))
        CwdResolvePath(lock, out->lock_path, sizeof out->lock_path);
    if (t_recovered_dir != nullptr)
        return out;
    // A session directory claimed just now moved the count: the names hold
    // from the count as it stands after the claim.
    last.slot = obj->slot;
    last.tag = obj->session_tag;
    last.fork = QRV_ForkGeneration();
    last.sessions = claim ? SessionsMoved() : sessions;
    last.superuser = superuser;
    last.user = user;
    last.base = base;
    last.dir = dir;
    CopyNames(*out, &last.named);
    return out;
}

bool FindJournalFields(TABLEOBJECT *journal, JournalFields *out)
{
    out->rectype = FindTableField(journal, "rectype");
    out->recno = FindTableField(journal, "recno");
    out->recstring = FindTableField(journal, "recstring");
    return out->rectype != nullptr && out->recno != nullptr && out->recstring != nullptr &&
           out->rectype->width == 1 && out->recno->width == kRecnoWidth;
}

// The object's journal's fields, as found for it.
void NoteJournalFields(TransactionInfo *info, const JournalFields &fields)
{
    info->rectype_field = fields.rectype;
    info->recno_field = fields.recno;
    info->recstring_field = fields.recstring;
    info->recstring_width = fields.recstring->width;
    info->fields_of = info->journal;
}

// FindJournalFields for the object's journal, found once for it.
bool InfoJournalFields(TransactionInfo *info, JournalFields *out)
{
    if (info->fields_of != info->journal || info->journal == nullptr) {
        if (!FindJournalFields(info->journal, out))
            return false;
        NoteJournalFields(info, *out);
        return true;
    }
    *out = JournalFields{info->rectype_field, info->recno_field, info->recstring_field};
    return true;
}

// The width of the object's journal's images; -1 when its fields are not
// those of a journal.
int64_t InfoImageWidth(TransactionInfo *info)
{
    if (info->fields_of == info->journal && info->journal != nullptr)
        return info->recstring_width;
    JournalFields fields;
    return InfoJournalFields(info, &fields) ? fields.recstring->width : -1;
}

// Whether a journal can hold the data table's records whole. The width is
// the table's record length (the state byte and every field), kept in the
// journal's descriptor as a 32-bit number, never cut to 16 bits. The
// journal's transaction field gives it the record-length allowance, so an
// extended journal holds any record an extended table can have.
bool JournalHolds(int64_t record_length)
{
    return kJournalPrefix + record_length <= kMaxExtendedRecordLength + g_tunables.record_length_allowance;
}

// The rows a journal's append leaves free after its row, to take the rows
// that follow in place (record_append.h): as many as fill a few pages, for
// rows short enough to be stored rather than written.
int32_t JournalRoomRows(int64_t row_length)
{
    constexpr int64_t kRoomBytes = 64 * 1024;
    constexpr int64_t kMostRows = 256;
    constexpr int64_t kLongestStoredRow = 1024;
    if (row_length <= 0 || row_length > kLongestStoredRow)
        return 0;
    return static_cast<int32_t>(std::min(kMostRows, std::max<int64_t>(1, kRoomBytes / row_length)));
}

// The journal is internal: it is made an extended table even when the
// instance makes plain ones, since a plain descriptor cannot keep the width of
// a record longer than 255 and such a table could not be journalled at all.
TABLEOBJECT *CreateJournal(VELQUOR_OBJECT *obj, const char *path, int64_t record_length)
{
    const SystemFieldDef fields[] = {
        {"rectype", 'c', 1, 'y', 0, nullptr},
        {"recno", 'n', kRecnoWidth, 'y', 0, nullptr},
        {"recstring", 'X', static_cast<int32_t>(record_length), 'y', 0, nullptr},
    };
    MakingExtendedTables extended;
    return CreateSystemTable(obj, path, fields, std::size(fields), nullptr, nullptr);
}

// The journal object a statement freed, kept by its thread for the next
// statement's: every change opens one and frees it again.
struct SpareInfo {
    TransactionInfo *info = nullptr;
    ~SpareInfo() { std::free(info); }
};
thread_local SpareInfo t_spare_info;

TransactionInfo *NewInfo()
{
    TransactionInfo *info = std::exchange(t_spare_info.info, nullptr);
    if (info == nullptr)
        info = static_cast<TransactionInfo *>(std::malloc(sizeof(TransactionInfo)));
    if (info == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(info), 0, offsetof(TransactionInfo, user_name));
    info->user_name[0] = '\0';
    info->session_tag = 0;
    info->journal_name[0] = '\0';
    info->cache_key[0] = '\0';
    info->journal_disk_path[0] = '\0';
    return info;
}

void DeleteInfo(TransactionInfo *info)
{
    if (t_spare_info.info == nullptr)
        t_spare_info.info = info;
    else
        std::free(info);
}

void LinkInfo(UserSlot *inst, TransactionInfo *info)
{
    std::lock_guard<std::mutex> guard(g_list_mutex);
    info->next = nullptr;
    info->previous = nullptr;
    if (inst->transactions == nullptr) {
        inst->transactions = info;
        return;
    }
    TransactionInfo *last = inst->transactions;
    while (last->next != nullptr)
        last = last->next;
    last->next = info;
    info->previous = last;
}

void UnlinkInfo(UserSlot *inst, TransactionInfo *info)
{
    std::lock_guard<std::mutex> guard(g_list_mutex);
    bool linked = inst->transactions == info || info->previous != nullptr;
    if (!linked)
        return;
    if (info->previous != nullptr)
        info->previous->next = info->next;
    else
        inst->transactions = info->next;
    if (info->next != nullptr)
        info->next->previous = info->previous;
    info->next = nullptr;
    info->previous = nullptr;
}

void CloseInfoTables(TransactionInfo *info)
{
    if (info->journal != nullptr)
        CloseDf(info->journal);
    if (info->table != nullptr && !info->table_borrowed)
        CloseDf(info->table);
    info->journal = nullptr;
    info->table = nullptr;
}

JournalRowKind ClassifyJournalRow(const char *image, const JournalFields &fields, int64_t *recno)
{
    if (image[0] == kRecordRemoved)
        return JournalRowKind::Dropped;
    const char rectype = image[fields.rectype->record_offset];
    if (image[0] != kRecordLive || (rectype != ' ' && !IsAddedRowType(rectype)))
        return JournalRowKind::Damaged;
    char text[kRecnoWidth + 1];
    RawField(image, fields.recno, text, sizeof text);
    int64_t number = 0;
    const char *end = text + std::strlen(text);
    auto [stop, failed] = std::from_chars(text, end, number);
    if (failed != std::errc() || stop != end || number < 1)
        return JournalRowKind::Damaged;
    *recno = number;
    return IsAddedRowType(rectype) ? JournalRowKind::Added : JournalRowKind::Changed;
}

// The record number of journal row i; 0 for a row that puts no record in
// the set, -1 for one that cannot be read.
int64_t JournalRowRecno(TABLEOBJECT *journal, const JournalFields &fields, int64_t i)
{
    char *image = ReadRec(journal, i, 0);
    if (image == nullptr)
        return -1;
    // A row dropped with its failed statement journals no record, and an
    // added record's row leaves the record out of the set: its first change
    // after the append journals its image again, so that the row of an
    // added record is never the last one while the record differs from it.
    int64_t recno = 0;
    switch (ClassifyJournalRow(image, fields, &recno)) {
    case JournalRowKind::Damaged:
        return -1;
    case JournalRowKind::Changed:
        return recno;
    default:
        return 0;
    }
}

// The identity of the journal's file; false when it cannot be learnt.
bool JournalIdentity(TABLEOBJECT *journal, uint64_t *device, uint64_t *inode)
{
    QRV_FileIdentity id{};
    if (!TableFileIdentity(journal, &id))
        return false;
    *device = id.device;
    *inode = id.inode;
    return true;
}

// Rebuilds the record-number set from the journal's rows: from the set kept
// by the last statement and the rows added since (by this session or another
// of the user) when no transaction of the user ended in between, else from
// every row.
bool ReplayJournal(VELQUOR_OBJECT *obj, TransactionInfo *info, KeptSet *kept)
{
    JournalFields fields;
    if (!FindJournalFields(info->journal, &fields))
        return false;
    int64_t count = info->journal->RecordCount();
    int64_t start = 1;
    bool identified = JournalIdentity(info->journal, &info->journal_device, &info->journal_inode);
    if (kept->present) {
        JournalGeneration now{info->lock_device, info->lock_inode, info->transaction_ends};
        bool fits = info->generation_known && identified && kept->generation == now && kept->rows <= count && info->journal_device == kept->journal_device &&
                    info->journal_inode == kept->journal_inode;
        if (fits) {
            info->recnos = kept->tree;
            info->registered = kept->registered ? 1 : 0;
            start = kept->rows + 1;
        } else {
            RecnoTreeFree(kept->tree);
        }
        kept->tree = nullptr;
    }
    for (int64_t i = start; i <= count; ++i) {
        // A row that cannot be read names no record: the rows around it
        // still count, and the write back says which were lost.
        int64_t recno = JournalRowRecno(info->journal, fields, i);
        if (recno > 0 && !SaveBeforeImage(obj, info, recno))
            return false;
    }
    info->replayed_rows = count;
    info->journal_identified = identified ? 1 : 0;
    return true;
}

// Only this session writes its journal while its process lives (another
// process opens it only to roll back a session whose process is gone), so
// the journal's write lock stays taken from its first row to its close
// (COMMIT, ROLLBACK, the session's end): a row costs no lock call of its own.
void KeepJournalLock(TABLEOBJECT *journal)
{
    QRV_FileIdentity identity{};
    if (journal != nullptr && TableFileIdentity(journal, &identity))
        QRV_KeepFileLockBetweenHolds(journal->file, identity);
}

// Keeps the object's set for the next statement on the same journal, and
// with it the open journal when its keeper owns it and nothing of it is
// held back (no batch open, no row gathered). Its header may lag behind its
// rows until it is closed: openings and appends count the rows the file
// holds.
void KeepRecnoSet(TransactionInfo *info)
{
    KeptSet kept;
    if (info->journal == nullptr || info->cache_key[0] == '\0' || !info->generation_known ||
        !info->journal_identified) {
        RecnoTreeFree(info->recnos);
        info->recnos = nullptr;
        return;
    }
    kept.present = true;
    kept.tree = info->recnos;
    kept.rows = info->replayed_rows;
    kept.registered = info->registered != 0;
    kept.generation = JournalGeneration{info->lock_device, info->lock_inode, info->transaction_ends};
    kept.journal_device = info->journal_device;
    kept.journal_inode = info->journal_inode;
    kept.fork = QRV_ForkGeneration();
    info->recnos = nullptr;
    TABLEOBJECT *journal = info->journal;
    if (info->keeper != nullptr && journal->owner == info->keeper && info->journal_disk_path[0] != '\0' &&
        journal->write_depth == 0 && journal->gathered_size == 0) {
        kept.journal = journal;
        kept.keeper = info->keeper;
        kept.keeper_slot = info->keeper->slot;
        kept.disk_path.swap(t_path_room);
        kept.disk_path.assign(info->journal_disk_path);
        kept.watch = info->journal_watch;
        kept.unwatchable = info->journal_unwatchable != 0;
        kept.view = info->journal_view;
        kept.rows_vouched = info->journal_rows_vouched != 0;
        if (info->fields_of == journal) {
            kept.rectype_field = info->rectype_field;
            kept.recno_field = info->recno_field;
            kept.recstring_field = info->recstring_field;
            kept.recstring_width = info->recstring_width;
        }
        info->journal = nullptr;
        info->keeper = nullptr;
    }
    PutKeptSet(info->cache_key, std::move(kept),
               KeptPlace{static_cast<KeptSet *>(info->kept_entry), info->kept_removals});
}

// The journal's data table: the caller's open object of it, or the table
// opened. It is always looked up under "table/", system tables too: their
// records are not journalled.
TABLEOBJECT *DataTableOf(VELQUOR_OBJECT *obj, const char *base, TABLEOBJECT *open_table)
{
    if (open_table != nullptr)
        return open_table;
    char table_path[kNameSize + 8];
    std::snprintf(table_path, sizeof table_path, "table/%s", base);
    return OpenTable(obj, table_path);
}

// Whether the change page vouches that the journal is still where a look
// found it: the view was taken before that look, on the descriptor still open.
bool JournalStillThere(const TABLEOBJECT *journal, const QRV_ChangeView &view)
{
    return journal != nullptr && journal->file != nullptr && view.mark != 0 && view.fd == fileno(journal->file) &&
           QRV_ViewHolds(view);
}

// A journal object just opened or made in keeper's heap, taken off the
// open-table list and kept by the keeper, once the disk's name of it
// (resolved) is learnt; false (the object closed, the keeper freed) when it
// is not.
bool AdoptKeptJournal(VELQUOR_OBJECT *keeper, TABLEOBJECT *journal, const char *resolved, TransactionInfo *info)
{
    UnlinkOpenTable(journal);
    QRV_FileIdentity identity{};
    const QRV_ChangeView view = QRV_DescriptorView(fileno(journal->file));
    if (!TableFileIdentity(journal, &identity) ||
        QRV_NameIsFile(identity, resolved, info->journal_disk_path, sizeof info->journal_disk_path) != 1) {
        CloseDf(journal);
        FreeJournalKeeper(keeper);
        info->journal_disk_path[0] = '\0';
        return false;
    }
    info->keeper = keeper;
    info->journal_view = view;
    return true;
}

// Opens the journal at journal_path, which exists, in the heap of a keeper
// of its own, off the open-table list, and learns how the disk names it.
// NULL (nothing left open) when any of it fails; *absent is set when the
// journal is not there at all.
TABLEOBJECT *OpenKeptJournal(VELQUOR_OBJECT *obj, const char *journal_path, TransactionInfo *info, bool *absent)
{
    char resolved[kPathBufferSize];
    CwdResolvePath(journal_path, resolved, sizeof resolved);
    if (g_keeper_count.load() >= kMostKeptJournals || std::strlen(resolved) >= static_cast<size_t>(kNameSize))
        return nullptr;
    if (!QRV_FileExists(resolved)) {
        *absent = true;
        return nullptr;
    }
    VELQUOR_OBJECT *keeper = NewJournalKeeper(obj);
    if (keeper == nullptr)
        return nullptr;
    TABLEOBJECT *journal = OpenTable(keeper, resolved);
    if (journal == nullptr) {
        FreeJournalKeeper(keeper);
        return nullptr;
    }
    return AdoptKeptJournal(keeper, journal, resolved, info) ? journal : nullptr;
}

// Makes the journal at journal_path, which is absent, in the heap of a keeper
// of its own, as OpenKeptJournal opens one: the transaction's next statement
// then goes on with it instead of opening it again. NULL when it cannot be
// kept; *made is set when the file was made all the same (the caller opens
// it as the statement's own).
TABLEOBJECT *MakeKeptJournal(VELQUOR_OBJECT *obj, const char *journal_path, int64_t record_length,
                             TransactionInfo *info, bool *made)
{
    *made = false;
    char resolved[kPathBufferSize];
    CwdResolvePath(journal_path, resolved, sizeof resolved);
    if (g_keeper_count.load() >= kMostKeptJournals || std::strlen(resolved) >= static_cast<size_t>(kNameSize))
        return nullptr;
    VELQUOR_OBJECT *keeper = NewJournalKeeper(obj);
    if (keeper == nullptr)
        return nullptr;
    TABLEOBJECT *journal = CreateJournal(keeper, journal_path, record_length);
    if (journal == nullptr) {
        FreeJournalKeeper(keeper);
        return nullptr;
    }
    *made = true;
    // Learnt as an opening learns a journal it reads: its rows are then
    // appended on the change page's word, with no look at where the file ends.
    LearnWrittenTableFile(journal);
    return AdoptKeptJournal(keeper, journal, resolved, info) ? journal : nullptr;
}

// The journal object of the statement from what the last one kept: no file
// is opened and nothing is locked. Taken while the user's count of
// transaction ends is the kept one and the journal's name names the kept
// file; the rows appended since (by other sessions of the user) join the
// set. NULL when the kept journal does not serve (the caller closes it);
// on success what kept held belongs to the object.
TransactionInfo *ResumeKeptJournal(VELQUOR_OBJECT *obj, KeptSet *kept, const char *base, const char *user,
                                   const char *journal_name, const char *key, const char *lock_path,
                                   int64_t systable_row, int register_table, TABLEOBJECT *open_table)
{
    TABLEOBJECT *journal = kept->journal;
    // A journal its table's last transaction left empty (EmptyKeptJournal)
    // serves the next one, which lists the table again (the caller does).
    const bool emptied = !kept->registered && kept->rows == 0 && kept->tree == nullptr;
    if (journal == nullptr || kept->keeper == nullptr || kept->keeper_slot != obj->slot ||
        (register_table && !kept->registered && !emptied))
        return nullptr;
    JournalGeneration now;
    const QRV_FileIdentity lock{kept->generation.device, kept->generation.inode};
    if (!ReadGenerationUnlocked(lock_path, lock, &now) || !(now == kept->generation))
        return nullptr;
    // The statement's one look at the journal's name: a journal taken away
    // behind the engine's back is seen here. The view goes before it.
    const QRV_ChangeView view = QRV_DescriptorView(fileno(journal->file));
    uint64_t watch = kept->watch;
    int64_t whole = -1;
    if (watch != 0 && QRV_PathWatchHolds(watch, true)) {
        // The name still names the file; while nothing but this session's
        // writes through the kept descriptor touched it, its rows are those
        // its header image counts, which the set holds.
        // Records of the journal's room after them are free, and hold none.
        if (kept->rows_vouched && JournalStillThere(journal, kept->view) && RecordsInUse(journal) <= kept->rows &&
            kept->rows <= journal->RecordCount())
            whole = kept->rows;
    } else if (!kept->unwatchable) {
        watch = QRV_ArmPathWatch(kept->disk_path.c_str(), false);
    }
    if (whole < 0) {
        FileStamp stamp;
        if (!ReadFileStamp(kept->disk_path.c_str(), &stamp) || stamp.device != kept->journal_device ||
            stamp.inode != kept->journal_inode) {
            return nullptr;
        }
        whole = journal->WholeRecordsIn(stamp.size);
    }
    // Rows past the set's that are the room this object's appends left
    // (free, nobody else wrote since) hold nothing to read.
    if (whole > kept->rows && whole == journal->RecordCount() && RecordsInUse(journal) <= kept->rows &&
        RoomStillFree(journal))
        whole = kept->rows;
    if (whole < kept->rows || kept->disk_path.size() >= sizeof(TransactionInfo::journal_disk_path))
        return nullptr;
    // An emptied journal that holds rows again holds none of this session's
    // transaction: it is made anew.
    if (!kept->registered && whole > 0)
        return nullptr;

    auto *info = NewInfo();
    if (info == nullptr)
        return nullptr;
    CopyText(info->user_name, sizeof info->user_name, user);
    info->session_tag = obj->session_tag;
    CopyText(info->journal_name, sizeof info->journal_name, journal_name);
    CopyText(info->cache_key, sizeof info->cache_key, key);
    CopyText(info->journal_disk_path, sizeof info->journal_disk_path, kept->disk_path.c_str());
    info->systable_row = systable_row;
    info->table_borrowed = open_table != nullptr ? 1 : 0;
    info->table = DataTableOf(obj, base, open_table);
    // The fields of a kept journal object were found when it was first kept.
    JournalFields fields{kept->rectype_field, kept->recno_field, kept->recstring_field};
    const bool fields_known = fields.rectype != nullptr && fields.recno != nullptr && fields.recstring != nullptr;
    const bool fields_found = fields_known || FindJournalFields(journal, &fields);
    if (!fields_known && fields_found)
        kept->recstring_width = fields.recstring->width;
    if (info->table == nullptr || !fields_found || kept->recstring_width != info->table->RecordLength()) {
        CloseInfoTables(info);
        DeleteInfo(info);
        return nullptr;
    }
    int64_t rows = kept->rows;
    RecnoTreeNode *tree = kept->tree;
    if (whole > rows) {
        int64_t count = ReloadTableHeader(journal);
        for (int64_t i = rows + 1; count >= whole && i <= count; ++i) {
            int64_t recno = JournalRowRecno(journal, fields, i);
            if (recno < 0 || RecnoTreeInsert(&tree, recno) == 0) {
                count = -1;
                break;
            }
        }
        kept->tree = tree;
        if (count < whole) {
            CloseInfoTables(info);
            DeleteInfo(info);
            return nullptr;
        }
        rows = count;
    }
    info->journal = journal;
    // Found above: a statement's rows need no lookup of them by name.
    NoteJournalFields(info, fields);
    info->keeper = kept->keeper;
    info->recnos = tree;
    info->replayed_rows = rows;
    info->registered = kept->registered ? 1 : 0;
    info->generation_known = 1;
    info->lock_device = now.device;
    info->lock_inode = now.inode;
    info->transaction_ends = now.ends;
    info->journal_device = kept->journal_device;
    info->journal_inode = kept->journal_inode;
    info->journal_identified = 1;
    info->journal_view = view;
    info->journal_watch = watch;
    info->journal_unwatchable = watch == 0 ? 1 : 0;
    info->journal_rows_vouched = 1;
    kept->tree = nullptr;
    kept->journal = nullptr;
    kept->keeper = nullptr;
    LinkInfo(obj->slot, info);
    return info;
}

bool ExpectWord(VELQUOR_OBJECT *obj, const char *word)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, word) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return false;
    }
    GetSqlToken(obj);
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}

// The first TRANSTBL row that names table ("": a blank row, which a journal
// given up left); 0 for none.
int64_t TransRowNamed(TABLEOBJECT *trans, const char *table)
{
    FIELDINFO *name = FindTableField(trans, "tablename");
    const int64_t count = name != nullptr ? trans->RecordCount() : 0;
    for (int64_t i = 1; i <= count; ++i) {
        char *image = ReadRec(trans, i, 0);
        char listed[kNameSize];
        if (image == nullptr)
            continue;
        RawField(image, name, listed, sizeof listed);
        if (QRV_StrICmp(listed, table) == 0)
            return i;
    }
    return 0;
}

bool ReadTransRows(TABLEOBJECT *trans, std::vector<TransRow> *rows)
{
    FIELDINFO *name = FindTableField(trans, "tablename");
    FIELDINFO *row = FindTableField(trans, "systblrno");
    if (name == nullptr || row == nullptr)
        return false;
    int64_t count = trans->RecordCount();
    for (int64_t i = 1; i <= count; ++i) {
        char *image = ReadRec(trans, i, 0);
        if (image == nullptr)
            continue;
        TransRow r;
        RawField(image, name, r.table, sizeof r.table);
        char number[32];
        RawField(image, row, number, sizeof number);
        r.systable_row = ParseRecno(number);
        if (r.table[0] != '\0')
            rows->push_back(r);
    }
    return true;
}

} // namespace transactions_internal

// ---------------------------------------------------------------------------
// Journal objects

void ScribbleSpareTransactionInfo()
{
    if (t_spare_info.info != nullptr)
        std::memset(static_cast<void *>(t_spare_info.info), 0xA5, sizeof(TransactionInfo));
}

TransactionInfo *FindTransactionInfo(VELQUOR_OBJECT *obj, const char *table)
{
    if (obj == nullptr || obj->slot == nullptr)
        return nullptr;
    char base[kNameSize];
    char file[kNameSize];
    if (!TableBaseName(table, base, sizeof base) || !JournalFileName(base, file, sizeof file))
        return nullptr;
    return FindInfoOfJournal(obj, file);
}

TransactionInfo *OpenTransactionInfo(VELQUOR_OBJECT *obj, const char *table, int64_t systable_row,
                                     int register_table, TABLEOBJECT *open_table)
{
    if (obj == nullptr || obj->slot == nullptr)
        return nullptr;
    char base[kNameSize];
    char journal_name[sizeof(TransactionInfo::journal_name)];
    bool journal_named = false;
    if (!TableAndJournalNames(table, base, journal_name, sizeof journal_name, &journal_named) ||
        !GoToDatabaseDir(obj))
        return nullptr;
    TransactionInfo *found = journal_named ? FindInfoOfJournal(obj, journal_name) : nullptr;
    if (found != nullptr)
        return found;
    char user[kNameSize];
    CopyText(user, sizeof user, SessionUser(obj));
    TrimInPlace(user);
    NamedJournal own_names;
    const NamedJournal *names = journal_named && std::strlen(user) < sizeof(TransactionInfo::user_name)
                                    ? NameJournal(obj, user, base, journal_name, register_table != 0, &own_names)
                                    : nullptr;
    const bool named = names != nullptr;
    OpenCount open_count;
    if (named && register_table)
        open_count.Count(names->key);
    KeptSet kept;
    KeptPlace place;
    if (named)
        kept = TakeKeptSet(names->key, false, &place);
    // A statement that registers its table (a change) goes on with the
    // journal the last one kept open; COMMIT and ROLLBACK open theirs anew.
    if (kept.journal != nullptr) {
        // Resuming opens no file but, when the caller has none open, the
        // data table: only then are the thread's names copied first.
        if (open_table == nullptr && names != &own_names) {
            CopyNames(*names, &own_names);
            names = &own_names;
        }
        TransactionInfo *resumed =
            register_table ? ResumeKeptJournal(obj, &kept, base, user, journal_name, names->key, names->lock_path,
                                               systable_row, register_table, open_table)
                           : nullptr;
        // An emptied journal's table is listed again before the statement
        // journals a row in it.
        if (resumed != nullptr && !resumed->registered) {
            UserJournalSection section(obj, SessionUser(obj), true);
            if (!AddTransTableEntry(obj, base, systable_row)) {
                resumed->kept_entry = place.entry;
                resumed->kept_removals = place.removals;
                t_path_room.swap(kept.disk_path);
                FreeTransactionInfo(obj, resumed);
                return nullptr;
            }
            resumed->registered = 1;
        }
        if (resumed != nullptr) {
            open_count.HandTo(resumed);
            t_path_room.swap(kept.disk_path);
            resumed->kept_entry = place.entry;
            resumed->kept_removals = place.removals;
            return resumed;
        }
        CloseKeptJournal(&kept);
    }
    // What follows opens files: the names are the statement's own from here.
    if (named && names != &own_names)
        CopyNames(*names, &own_names);
    const char *journal_path = own_names.journal_path;
    const char *key = own_names.key;
    UserJournalSection section(obj, SessionUser(obj), true);

    auto *info = NewInfo();
    if (info == nullptr || !named) {
        RecnoTreeFree(kept.tree);
        DeleteInfo(info);
        return nullptr;
    }
    JournalGeneration generation;
    if (section.Read(&generation)) {
        info->generation_known = 1;
        info->lock_device = generation.device;
        info->lock_inode = generation.inode;
        info->transaction_ends = generation.ends;
    }
    CopyText(info->journal_name, sizeof info->journal_name, journal_name);
    CopyText(info->user_name, sizeof info->user_name, user);
    info->session_tag = obj->session_tag;
    CopyText(info->cache_key, sizeof info->cache_key, key);
    info->kept_entry = place.entry;
    info->kept_removals = place.removals;
    info->systable_row = systable_row;

    info->table_borrowed = open_table != nullptr ? 1 : 0;
    info->table = DataTableOf(obj, base, open_table);
    if (info->table == nullptr) {
        RecnoTreeFree(kept.tree);
        DeleteInfo(info);
        return nullptr;
    }
    int64_t record_length = info->table->RecordLength();

    // A change's journal is opened, or made, to be kept for the transaction's
    // next statements; one that cannot be kept is the statement's own.
    // A journal found absent is not looked for again: the user's journal
    // section, held, keeps every other session from making it meanwhile.
    bool absent = false;
    if (register_table)
        info->journal = OpenKeptJournal(obj, journal_path, info, &absent);
    if (info->journal == nullptr && !absent)
        info->journal = OpenUserTable(obj, user, info->journal_name);
    if (info->journal == nullptr) {
        if (!JournalHolds(record_length)) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' is too wide for its transaction journal.", base);
        } else if (MakeUserJournalDir(obj, user)) {
            KnownAbsentName known(journal_path, absent);
            bool made = false;
            if (register_table)
                info->journal = MakeKeptJournal(obj, journal_path, record_length, info, &made);
            if (info->journal == nullptr)
                info->journal = made ? OpenUserTable(obj, user, info->journal_name)
                                     : CreateJournal(obj, journal_path, record_length);
        }
    }
    JournalFields fields;
    // A journal that holds no row yet was made by a statement of the
    // transaction that was then refused (a statement lists its journal before
    // it asks for its lock): the table may have been restructured since by
    // another user, and the journal is made again to its layout.
    // Its count is asked of the file's size too: a header may lag behind
    // its appends.
    auto holds_no_row = [](TABLEOBJECT *journal) {
        const int64_t size = QRV_StreamSize(journal->file);
        return journal->RecordCount() == 0 && size >= 0 && journal->WholeRecordsIn(size) == 0;
    };
    // A journal that holds rows while its table is listed in no TRANSTBL
    // kept them from a transaction that has ended (a COMMIT that could not
    // empty or delete it): they are nobody's before-images any more, and
    // the journal is made anew before the table is listed again.
    const bool stale = info->journal != nullptr && register_table && !holds_no_row(info->journal) &&
                       !SessionTransTableLists(obj, user, base);
    if (info->journal != nullptr && JournalHolds(record_length) &&
        (stale || (InfoJournalFields(info, &fields) && fields.recstring->width != record_length &&
                   holds_no_row(info->journal)))) {
        CloseDf(info->journal);
        info->journal = nullptr;
        // The fields found for it go with it (a new object may take its address).
        info->fields_of = nullptr;
        FreeJournalKeeper(info->keeper);
        info->keeper = nullptr;
        info->journal_disk_path[0] = '\0';
        if (DeleteUserJournalFile(obj, user, info->journal_name))
            info->journal = CreateJournal(obj, journal_path, record_length);
    }
    // A journal whose image field no longer fits the table (restructured
    // since) would write wrong records back.
    if (info->journal == nullptr || !InfoJournalFields(info, &fields) ||
        fields.recstring->width != record_length || !ReplayJournal(obj, info, &kept) ||
        (register_table && !info->registered && !AddTransTableEntry(obj, base, systable_row))) {
        RecnoTreeFree(kept.tree);
        RecnoTreeFree(info->recnos);
        CloseInfoTables(info);
        FreeJournalKeeper(info->keeper);
        DeleteInfo(info);
        return nullptr;
    }
    if (register_table) {
        info->registered = 1;
        KeepJournalLock(info->journal);
        info->journal->room_rows = JournalRoomRows(info->journal->RecordLength());
    }
    open_count.HandTo(info);
    LinkInfo(obj->slot, info);
    return info;
}

int FreeTransactionInfo(VELQUOR_OBJECT *obj, TransactionInfo *info)
{
    if (info == nullptr)
        return 0;
    KeepRecnoSet(info);
    // Off the instance's list before its tables close: other threads' look-ups
    // walk every object's infos and read their tables.
    if (obj != nullptr && obj->slot != nullptr)
        UnlinkInfo(obj->slot, info);
    CloseInfoTables(info);
    FreeJournalKeeper(info->keeper);
    info->keeper = nullptr;
    if (info->counted_open)
        UncountOpen(info->cache_key);
    DeleteInfo(info);
    return 1;
}

bool NoteUnchangedJournal(const TransactionInfo *info, bool unchanged, UnchangedJournal *out)
{
    out->noted = false;
    if (!unchanged || info == nullptr || !info->registered || info->table == nullptr)
        return false;
    char base[kNameSize];
    if (!TableBaseName(info->table->file_name, base, sizeof base))
        return false;
    out->table = base;
    out->journal_name = info->journal_name;
    out->key = info->cache_key;
    out->noted = true;
    return true;
}

namespace transactions_internal {

JournalLayout ReadJournalLayout(FILE *file)
{
    JournalLayout layout;
    uint8_t header[kExtendedHeaderSize] = {};
    layout.size = QRV_StreamSize(file);
    layout.got = layout.size >= 0 ? QRV_ReadAt(file, int64_t{0}, header, kExtendedHeaderSize) : -1;
    layout.header_size = HeaderSizeOf(header[kHdrType]);
    layout.start = layout.got >= kPlainHeaderSize ? HeaderHeaderLength(header) : 0;
    layout.length = layout.got >= kPlainHeaderSize ? HeaderRecordLength(header) : 0;
    return layout;
}

// Whether the journal file at path holds no row but rows dropped with failed
// statements (true when it is not there).
bool JournalFileHoldsNoChange(const char *path)
{
    FILE *file = CwdOpenFile(path, "rb");
    if (file == nullptr)
        return !QRV_FileExists(path);
    const JournalLayout layout = ReadJournalLayout(file);
    const int64_t start = layout.start;
    const int64_t length = layout.length;
    const int64_t size = layout.size;
    bool none = layout.HasRows();
    for (int64_t at = start; none && at + length <= size; at += length) {
        uint8_t state = 0;
        none = QRV_ReadAt(file, at, &state, 1) == 1 && state == static_cast<uint8_t>(kRecordRemoved);
    }
    std::fclose(file);
    return none;
}

} // namespace transactions_internal

void GiveUpUnchangedJournal(VELQUOR_OBJECT *obj, const UnchangedJournal &journal)
{
    if (obj == nullptr || !journal.noted || !GoToDatabaseDir(obj))
        return;
    const char *user = SessionUser(obj);
    char path[kNameSize * 2];
    if (!SessionFilePath(obj, user, journal.journal_name.c_str(), false, path, sizeof path))
        return;
    // The statement's own answer stands: what the reads below report is not.
    std::string status = obj->status_text;
    const int32_t error_code = obj->error_code;
    struct StatusBack {
        VELQUOR_OBJECT *obj;
        const std::string &status;
        int32_t error_code;
        ~StatusBack()
        {
            CopyText(obj->status_text, sizeof obj->status_text, status.c_str());
            obj->error_code = error_code;
        }
    } status_back{obj, status, error_code};
    UserJournalSection section(obj, user, false);
    // Marked to the end: an opening that counts itself meanwhile waits, and
    // then finds the journal gone or the count of ends moved past its kept set.
    struct GivingUp {
        OpenCounts::iterator entry = g_open_counts->end();
        bool Take(const std::string &key)
        {
            std::lock_guard<std::mutex> guard(g_open_counts_mutex);
            auto found = g_open_counts->find(key);
            if (found != g_open_counts->end() && found->second != 0)
                return false;
            entry = found != g_open_counts->end() ? found : g_open_counts->emplace(key, 0).first;
            entry->second = kGivingUp;
            return true;
        }
        ~GivingUp()
        {
            if (entry == g_open_counts->end())
                return;
            std::lock_guard<std::mutex> guard(g_open_counts_mutex);
            entry->second = 0;
        }
    } giving_up;
    if (!giving_up.Take(journal.key) || !JournalFileHoldsNoChange(path))
        return;
    // Counted like a transaction's end: a set or journal object kept for the
    // file must not be taken for a journal made again under the name.
    if (!section.CountEnd() || !DropTransTableRow(obj, user, journal.table.c_str()))
        return;
    DeleteUserJournalFile(obj, user, journal.journal_name.c_str());
}

int CloseObjectTablesAndKeptJournals(VELQUOR_OBJECT *obj)
{
    if (obj != nullptr && g_keeper_count.load() > 0) {
        std::vector<KeptSet> going;
        {
            std::lock_guard<std::mutex> guard(g_kept_mutex);
            if (g_keepers.erase(obj) > 0) {
                g_keeper_count.store(g_keepers.size());
                for (auto it = g_kept_sets.begin(); it != g_kept_sets.end();) {
                    if (it->second.keeper == obj) {
                        going.push_back(it->second);
                        it = g_kept_sets.erase(it);
                        ++g_kept_removals;
                    } else {
                        ++it;
                    }
                }
            }
        }
        // The keeper itself is being freed by the caller.
        for (KeptSet &kept : going) {
            RecnoTreeFree(kept.tree);
            if (kept.journal != nullptr && kept.fork == QRV_ForkGeneration())
                CloseDf(kept.journal);
        }
    }
    return CloseObjectTables(obj);
}
