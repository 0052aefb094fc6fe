#include "store/open_table.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/chain.h"
#include "core/display.h"
#include "core/heap.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/file_times.h"
#include "core/platform/files.h"
#include "core/platform/fork_guard.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/storage_field.h"
#include "store/store_hooks.h"
#include "store/table_lock.h"
#include "store/table_structure.h"

static TABLEOBJECT *FindTableOf(VELQUOR_OBJECT *obj, const char *file_name, bool shared_only);

namespace {
// A field of the list as its descriptor says (counted in the table's fields,
// its width added to width_sum when not NULL).
void FillFieldInfo(TABLEOBJECT *table, const uint8_t *descriptor, FIELDINFO *field, int64_t *width_sum);
// Whether the fields lie inside the record and fill it (their widths summed
// in width_sum).
bool FieldsFitRecord(const TABLEOBJECT *table, int64_t width_sum);
void FillTableRecordNode(TABLEOBJECT *table, const FIELDINFO *f, recordinfo *node);
bool FieldsAsDecoded(const TABLEOBJECT *table);
void NoteFieldsAsDecoded(TABLEOBJECT *table, bool as_decoded);

// A record node cleared as a fresh one for FillTableRecordNode.
void ClearNodeForFill(recordinfo *node, VELQUOR_OBJECT *owner)
{
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    node->owner = owner;
    node->node_kind = kNodeKindField;
}

// A field cleared for FillFieldInfo.
void ClearFieldForDecode(FIELDINFO *field)
{
    std::memset(static_cast<void *>(field), 0, sizeof *field);
}

// What an opening reads from the start of a table file at once.
constexpr int32_t kHeadReadBytes = 32768;

constexpr const char *kStoreTitle = kTitleStore;

// Copies the table file's bytes into "<file>.rpr" (".rpr2" to ".rpr9" when
// that is taken: an earlier repair's copy is kept too) before a repair
// changes the file. false when no copy could be made: the repair is then not
// done, and the table does not open.
bool KeepOriginalBytes(const TABLEOBJECT *table, FILE *file, int64_t file_size)
{
    char backup[kNameSize];
    bool named = false;
    for (int k = 1; k <= 9 && !named; ++k) {
        int n = k == 1 ? std::snprintf(backup, sizeof backup, "%s.rpr", table->file_name)
                       : std::snprintf(backup, sizeof backup, "%s.rpr%d", table->file_name, k);
        if (n < 0 || static_cast<size_t>(n) >= sizeof backup)
            return false;
        named = !QRV_FileExists(backup);
    }
    if (!named || file_size < 0 || static_cast<uint64_t>(file_size) >= SIZE_MAX)
        return false;
    char *bytes = static_cast<char *>(std::malloc(static_cast<size_t>(file_size) + 1));
    if (bytes == nullptr)
        return false;
    bool read = QRV_SeekFile(file, 0, 0) == 0;
    for (int64_t done = 0; read && done < file_size;) {
        int32_t piece = static_cast<int32_t>(file_size - done < kChunkSize ? file_size - done : kChunkSize);
        read = QRV_ReadChunked(file, bytes + done, piece) == piece;
        done += piece;
    }
    bool kept = read && QRV_ReplaceFileAtomic(backup, bytes, static_cast<size_t>(file_size)) == 0;
    std::free(bytes);
    return kept;
}

// Table files left open by the last close of a table that a statement
// changed (keep_file), for the next opening of the same name in this
// process: a session that changes one table statement after statement opens
// its file once. An open descriptor is no trust in what the name names now:
// the opening's hold checks that the name still names the file it holds (a
// rewrite, or a drop and create, by anyone gives another file) and else opens
// the name anew, and the header and descriptors are read under the lock as at
// any opening. What stays locked through a kept file (the write lock its
// statements kept) is let go as soon as another session or process wants it.
// A child process never uses or closes what its parent kept.
struct KeptDataFile {
    std::string path;  // the name resolved, as the hold resolved it
    FILE *file;
    QRV_FilePin *pin;  // the description the holds lock through, kept too
    uint64_t fork;     // QRV_ForkGeneration when kept
    // What the closing object knew of the file (known.size -1: nothing),
    // valid while `view` holds: only that object's own writes moved the
    // file's slot since its opening found that the name names the file.
    KnownTableFile known;
    QRV_ChangeView view;
};

constexpr size_t kMostKeptDataFiles = 16;
// Held for the lists alone: a child forked meanwhile finds it free.
std::mutex g_kept_files_mutex;
const bool g_kept_files_mutex_guarded = QRV_GuardAcrossFork(g_kept_files_mutex);
// Never destroyed: kept files live as long as the process, and threads may
// still open tables while static objects are torn down at exit.
std::deque<KeptDataFile> &g_kept_files = *new std::deque<KeptDataFile>;

FILE *TakeKeptDataFile(const char *resolved, QRV_FilePin **pin, KnownTableFile *known, QRV_ChangeView *view)
{
    *pin = nullptr;
    const uint64_t fork = QRV_ForkGeneration();
    std::lock_guard<std::mutex> guard(g_kept_files_mutex);
    for (auto it = g_kept_files.begin(); it != g_kept_files.end();) {
        if (it->fork != fork) {
            it = g_kept_files.erase(it);
            continue;
        }
        if (it->path == resolved) {
            FILE *file = it->file;
            *pin = it->pin;
            *known = it->known;
            *view = it->view;
            g_kept_files.erase(it);
            return file;
        }
        ++it;
    }
    return nullptr;
}

// Keeps the file of a closing table object; the oldest kept file is closed
// when there are too many.
void KeepDataFile(const char *resolved, FILE *file, QRV_FilePin *pin, const KnownTableFile &known,
                  const QRV_ChangeView &view)
{
    const uint64_t fork = QRV_ForkGeneration();
    KeptDataFile evicted{std::string(), nullptr, nullptr, 0, KnownTableFile{}, QRV_ChangeView{}};
    {
        std::lock_guard<std::mutex> guard(g_kept_files_mutex);
        if (g_kept_files.size() >= kMostKeptDataFiles) {
            if (g_kept_files.front().fork == fork)
                evicted = g_kept_files.front();
            g_kept_files.pop_front();
        }
        g_kept_files.push_back(KeptDataFile{resolved, file, pin, fork, known, view});
    }
    QRV_CloseFile(evicted.file);
    QRV_UnpinHeldFile(evicted.pin);
}

}  // namespace

void ForgetKeptDataFiles()
{
    const uint64_t fork = QRV_ForkGeneration();
    std::deque<KeptDataFile> gone;
    {
        std::lock_guard<std::mutex> guard(g_kept_files_mutex);
        gone.swap(g_kept_files);
    }
    for (const KeptDataFile &kept : gone) {
        if (kept.fork != fork)
            continue;  // a parent's, not this process's to close
        QRV_CloseFile(kept.file);
        QRV_UnpinHeldFile(kept.pin);
    }
}

namespace {
// The file's first bytes (as CheckDbf reads them) without the lock, when
// nothing but the kept object's own writes moved the file since known_view
// up to a view taken before the read (steady), and nothing at all from there
// to after it: the bytes and the size known with known_view are then the
// file's at steady.
bool ReadHeadSteady(FILE *file, const QRV_ChangeView &known_view, std::vector<uint8_t> *out,
                    QRV_ChangeView *steady)
{
    const int fd = fileno(file);
    QRV_ChangeView before = QRV_DescriptorView(fd);
    if (before.mark == 0 || !QRV_ViewHoldsAt(known_view, before))
        return false;
    out->resize(kHeadReadBytes);
    int32_t got = QRV_ReadAtOnce(file, 0, out->data(), kHeadReadBytes);
    QRV_ChangeView after = QRV_DescriptorView(fd);
    if (got < 0 || after.mark != before.mark || after.own != before.own)
        return false;
    out->resize(static_cast<size_t>(got));
    *steady = before;
    return true;
}

// What a closing table object leaves known of its file for the next opening
// of the kept file: its identity, its size and the staging name's mark, with
// the view under which its opening found that the name names the file. Only
// when that view still holds (nothing but the object's own writes moved the
// file since), the object's own view of its header and end does too, and
// the file holds records: its size is then the header, the records and the
// end mark. Else nothing (size -1).
KnownTableFile KnownAtClose(TABLEOBJECT *table, QRV_ChangeView *view)
{
    KnownTableFile known;
    view->fd = table->name_view_fd;
    view->mark = table->name_view_mark;
    view->own = table->name_view_own;
    if (table->identity_of != table->file || table->file == nullptr || view->fd != fileno(table->file) ||
        table->stage_mark == 0 || !QRV_ViewHolds(*view)) {
        view->mark = 0;
        return known;
    }
    int64_t records = KnownWholeRecords(table);
    int64_t bytes = 0;
    if (records < 1 || __builtin_mul_overflow(records, table->RecordLength(), &bytes) ||
        __builtin_add_overflow(bytes, table->HeaderLength() + 1, &bytes)) {
        view->mark = 0;
        return known;
    }
    known.device = table->identity_device;
    known.inode = table->identity_inode;
    known.size = bytes;
    known.stage_mark = table->stage_mark;
    return known;
}

// The description the table object's hold locks through, pinned for the
// next opening of the file; NULL when the object's identity is not known.
QRV_FilePin *PinTableFile(const TABLEOBJECT *table)
{
    if (table->identity_of != table->file || table->file == nullptr)
        return nullptr;
    return QRV_PinHeldFile(QRV_FileIdentity{table->identity_device, table->identity_inode});
}

// Frees what an opening built, closes the file and frees the object.
void DiscardOpening(TABLEOBJECT *table)
{
    QRV_CloseFile(table->file);
    table->file = nullptr;
    ReleaseTableHold(table);
    FreeRecordBuffer(table);
    FreeFieldList(&table->fields);
    FreeRecordList(&table->records);
    FreeTableObject(table);
}

// Table objects whose last close would have kept their file (above), kept
// whole for their statement object's next opening of the same name: header
// image, field list, record list and record buffer, with what the object
// knew of its file. They live in that object's heap, their blocks tagged to
// outlive the statement, so they serve that object alone and go with it;
// an opening takes one only while nothing but the object's own writes moved
// the file since its opening looked at the name (the change page's view),
// and else reads the file as any opening does. A child process never uses
// or closes what its parent kept. They count against the bound of kept
// files.
struct KeptTable {
    std::string path;  // the name resolved, as the hold resolved it
    VELQUOR_OBJECT *owner;
    TABLEOBJECT *table;
    FILE *file;
    QRV_FilePin *pin;
    uint64_t fork;
    KnownTableFile known;
    QRV_ChangeView view;
};

std::deque<KeptTable> &g_kept_tables = *new std::deque<KeptTable>;
// Kept objects pushed out by another statement object's keeping: their files
// are closed at once, their blocks wait for their owner, the only one that
// may touch its heap between statements.
std::deque<KeptTable> &g_spent_tables = *new std::deque<KeptTable>;
std::atomic<uint64_t> g_kept_table_reuses{0};

// Room for the pointers to count blocks of a table's lists, handed to the
// heap in one call: on the stack for the few fields a table mostly has.
class BlockPointers {
public:
    explicit BlockPointers(size_t count)
    {
        if (count > kOnStack) {
            on_heap_.resize(count);
            data_ = on_heap_.data();
        }
    }
    BlockPointers(const BlockPointers &) = delete;
    BlockPointers &operator=(const BlockPointers &) = delete;
    void **data() { return data_; }

private:
    static constexpr size_t kOnStack = 64;
    void *on_stack_[kOnStack];
    std::vector<void *> on_heap_;
    void **data_ = on_stack_;
};

// Gives every block of the heap a kept object holds on to the lifetime (its
// record list's value buffers alone when values_only); false when the heap
// refused (nothing changed then).
bool SetKeptBlocksLifetime(VELQUOR_OBJECT *obj, TABLEOBJECT *table, int32_t lifetime, bool values_only = false)
{
    size_t count = values_only ? 0 : 5;
    if (!values_only)
        for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
            ++count;
    for (recordinfo *r = table->records; r != nullptr; r = r->next)
        count += values_only ? 1 : 2;
    BlockPointers room(count);
    void **blocks = room.data();
    size_t n = 0;
    if (!values_only) {
        blocks[n++] = table;
        blocks[n++] = table->record_buffer;
        blocks[n++] = table->descriptor_images;
        if (table->looked_records.set != nullptr)
            blocks[n++] = table->looked_records.set;
        if (table->decoded_lists != nullptr)
            blocks[n++] = table->decoded_lists;
        for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
            blocks[n++] = f;
    }
    for (recordinfo *r = table->records; r != nullptr; r = r->next) {
        if (!values_only)
            blocks[n++] = r;
        blocks[n++] = r->value;
    }
    return QRV_ObjectSetLifetime(obj, blocks, n, lifetime);
}

// Frees what the parsing of the file built (field list, record list with its
// values, record buffer, descriptor bytes): the object is as a fresh one
// before its header is read.
void FreeParsedTable(TABLEOBJECT *table)
{
    for (recordinfo *r = table->records; r != nullptr; r = r->next)
        r->FreeData();
    FreeRecordList(&table->records);
    FreeFieldList(&table->fields);
    FreeRecordBuffer(table);
    ForgetDescriptorImages(table);
    table->field_count = 0;
    table->storage_flag = 0;
    table->filesystem_flag = 0;
    table->allowance = 0;
    table->header_known_of = nullptr;
    table->header_serial = 0;
    table->known_mark = 0;
}

// Closes the file of a kept object (NULL when another object's keeping
// closed it already) and frees the object in its owner's heap.
void DiscardKept(const KeptTable &kept)
{
    QRV_CloseFile(kept.file);
    QRV_UnpinHeldFile(kept.pin);
    ForgetSetAsideHold(kept.table);
    FreeParsedTable(kept.table);
    FreeTableObject(kept.table);
}

// Keeps a closing table object, with its file and the pin of its hold's
// description, for its owner's next opening of the name (resolved), when it
// holds nothing of the statement and its header and descriptors are the
// file's as the view vouches (known.size is then known); its hold is given
// back. False: nothing kept or given back, the caller closes as before.
bool KeepTableObject(TABLEOBJECT *table, const char *resolved, const KnownTableFile &known,
                     const QRV_ChangeView &view)
{
    VELQUOR_OBJECT *obj = table->owner;
    // A header that lags by the object's own appends alone is carried to the
    // next opening, which takes the count from the size the close knew. A
    // known size was found by KnownAtClose, just now, for a file that ends
    // with the last record counted: HeaderLagsByAppends' look at the file is
    // made, and its look at the header image alone is left.
    const bool lags = known.size >= 0 && table->header_pending && HeaderImageLagsByCount(table);
    if (obj == nullptr || known.size < 0 || view.mark == 0 || table->remote || table->dirty ||
        (table->header_pending && !lags) || table->write_depth != 0 || table->statement_held || table->gathered != nullptr ||
        table->changes_open || table->pending_first != 0 || table->indexes != nullptr ||
        table->result_list != nullptr || table->storage_file != nullptr || table->fields == nullptr ||
        table->records == nullptr || table->record_buffer == nullptr || table->header_known_of != table->file ||
        table->descriptors_known_of != table->file || table->descriptor_images == nullptr ||
        table->descriptor_images_size != static_cast<int64_t>(table->field_count) * table->DescriptorSize() ||
        (!lags && std::memcmp(table->header, table->stored_header, static_cast<size_t>(table->HeaderSize())) != 0))
        return false;
    if (!SetKeptBlocksLifetime(obj, table, VESH_LIFETIME_KEEP))
        return false;
    const uint64_t fork = QRV_ForkGeneration();
    KeptTable kept{resolved, obj, table, table->file, PinTableFile(table), fork, known, view};
    // Given back before the object is listed: once listed, another object's
    // keeping may push it out and close its file. The names the hold made
    // wait for the object's next opening.
    SetTableHoldAside(table);
    // Mostly empty: a vector takes no memory for none (a deque does).
    std::vector<KeptTable> evicted;
    {
        std::lock_guard<std::mutex> guard(g_kept_files_mutex);
        if (g_kept_tables.size() >= kMostKeptDataFiles) {
            // The owner's oldest goes first; another object's only when the
            // owner has none.
            auto oldest = std::find_if(g_kept_tables.begin(), g_kept_tables.end(),
                                       [obj](const KeptTable &k) { return k.owner == obj; });
            if (oldest == g_kept_tables.end())
                oldest = g_kept_tables.begin();
            if (oldest->fork == fork)
                evicted.push_back(std::move(*oldest));
            g_kept_tables.erase(oldest);
        }
        g_kept_tables.push_back(std::move(kept));
        for (const KeptTable &gone : evicted)
            if (gone.owner != obj)
                g_spent_tables.push_back(KeptTable{gone.path, gone.owner, gone.table, nullptr, nullptr, fork,
                                                   KnownTableFile{}, QRV_ChangeView{}});
    }
    for (const KeptTable &gone : evicted) {
        if (gone.owner == obj) {
            DiscardKept(gone);
        } else {
            QRV_CloseFile(gone.file);
            QRV_UnpinHeldFile(gone.pin);
        }
    }
    return true;
}

// The object obj kept on the name (resolved), taken out of the kept ones,
// with its file's pin and what was known of the file; NULL when none. Its
// blocks go with the statement again, as a fresh object's do, where nothing
// else frees them: its record list's value buffers, which a freed list
// leaves to the statement's end (FreeRecordList). Every other block is freed
// by name wherever the object or its lists go (FreeTableObject, FreeFieldList,
// FreeRecordList, FreeRecordBuffer, ForgetDescriptorImages), or kept again
// by its close; a close that fails hands them to the statement (CloseSteps),
// and a statement's end closes the tables it left open before its memory
// goes: meanwhile they keep the tag that lets them outlive a statement.
TABLEOBJECT *TakeKeptTable(VELQUOR_OBJECT *obj, const char *resolved, QRV_FilePin **pin, KnownTableFile *known,
                           QRV_ChangeView *view)
{
    *pin = nullptr;
    const uint64_t fork = QRV_ForkGeneration();
    std::vector<KeptTable> spent;
    // A parent's kept objects: only the names their holds left go.
    std::vector<const TABLEOBJECT *> orphaned;
    KeptTable found{std::string(), nullptr, nullptr, nullptr, nullptr, 0, KnownTableFile{}, QRV_ChangeView{}};
    {
        std::lock_guard<std::mutex> guard(g_kept_files_mutex);
        for (auto it = g_spent_tables.begin(); it != g_spent_tables.end();) {
            if (it->fork != fork || it->owner == obj) {
                if (it->fork == fork)
                    spent.push_back(*it);
                else
                    orphaned.push_back(it->table);
                it = g_spent_tables.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = g_kept_tables.begin(); it != g_kept_tables.end();) {
            if (it->fork != fork) {
                orphaned.push_back(it->table);
                it = g_kept_tables.erase(it);
                continue;
            }
            if (found.table == nullptr && it->owner == obj && it->path == resolved) {
                found = std::move(*it);
                it = g_kept_tables.erase(it);
                continue;
            }
            ++it;
        }
    }
    for (const KeptTable &gone : spent)
        DiscardKept(gone);
    for (const TABLEOBJECT *gone : orphaned)
        ForgetSetAsideHold(gone);
    if (found.table == nullptr)
        return nullptr;
    if (!SetKeptBlocksLifetime(obj, found.table, VESH_LIFETIME_STATEMENT, true)) {
        // Not the blocks it kept: nothing of it is touched again.
        QRV_CloseFile(found.file);
        QRV_UnpinHeldFile(found.pin);
        ForgetSetAsideHold(found.table);
        return nullptr;
    }
    *pin = found.pin;
    *known = found.known;
    *view = found.view;
    return found.table;
}

// Directory part of a path in its resolved (absolute) form: what two names of
// one file have in common whatever directory each was given from.
void DirectoryOfResolved(const char *resolved, char *out, size_t size)
{
    if (size == 0)
        return;
    const char *last = std::strrchr(resolved, '/');
    size_t length = last == nullptr ? std::strlen(resolved) : static_cast<size_t>(last - resolved);
    if (last == resolved)
        length = 1;  // the root keeps its separator
    if (length > size - 1)
        length = size - 1;
    std::memcpy(out, resolved, length);
    out[length] = '\0';
}

void ResolvedDirectory(const char *name, char *out, size_t size)
{
    char resolved[kPathBufferSize];
    CwdResolvePath(name, resolved, sizeof resolved);
    DirectoryOfResolved(resolved, out, size);
}

bool LockEngine(UserSlot *inst)
{
    return inst != nullptr && QRV_WaitForMutex(inst, inst->engine_mutex) != 0;
}

void UnlockEngine(UserSlot *inst)
{
    QRV_ReleaseMutex(inst, inst->engine_mutex);
}

UserSlot *InstanceOf(TABLEOBJECT *table)
{
    return (table != nullptr && table->owner != nullptr) ? table->owner->slot : nullptr;
}

bool InList(UserSlot *inst, TABLEOBJECT *table)
{
    for (TABLEOBJECT *t = inst->open_tables; t != nullptr; t = t->next)
        if (t == table)
            return true;
    return false;
}

// The closing steps after the table left the list: header and descriptors
// when dirty, then (unless other holders remain) file and memory.
// count_holders: CloseDf's reference counting; false closes at once.
// locked: the caller holds a level of the file's lock (LockTableFile), given
// back after the close's writes and before the file is closed.
bool CloseSteps(TABLEOBJECT *table, bool count_holders, bool locked = false)
{
    auto give_back = [&locked, table]() {
        if (locked)
            UnlockTableFile(table);
        locked = false;
    };
    if (count_holders && table->open_count > 0)
        --table->open_count;
    if (!table->remote) {
        UnlinkOpenTable(table);
        // A batch left open ends here: its records go to the file and the
        // file lock is given back.
        while (table->write_depth > 0)
            UnlockTableWrite(table);
        bool as_decoded = false;
        if (table->dirty || table->header_pending) {
            // A count the header lags by goes with a kept object (below); an
            // object that cannot be kept writes it here, while its indexes
            // are open: the writes record no change of a record, and the
            // indexes are left as current as they were before them.
            const bool last_close = !(count_holders && table->open_count > 0);
            const bool may_keep = table->keep_file && table->file != nullptr;
            const bool lags = HeaderLagsByAppends(table);
            const bool header_now = !lags || (last_close && !may_keep);
            as_decoded = FieldsAsDecoded(table);
            // A header the statement already wrote makes no write here.
            const bool writes = (header_now && !TableHeaderWriteIsEmpty(table)) || !as_decoded;
            if (writes)
                CallHook(g_store_hooks.keep_indexes_not_older, table, true);
            if (!as_decoded)
                WriteFieldDescriptors(table);
            // A lagging count's write that fails is tried again below, as
            // it was before it was written here.
            const bool written = !header_now || WriteTableHeader(table) || lags;
            if (writes)
                CallHook(g_store_hooks.keep_indexes_not_older, table, false);
            if (!written) {
                give_back();
                // Left out of the list, alive: its memory goes with its
                // owner's statement, a kept object's taken up again too.
                if (table->owner != nullptr)
                    SetKeptBlocksLifetime(table->owner, table, VESH_LIFETIME_STATEMENT);
                return false;
            }
            table->dirty = 0;
        }
        if (count_holders && table->open_count > 0) {
            give_back();
            return true;
        }
        // Indexes, the storage-field file and result lists are closed here by
        // their own modules.
        CallHook(g_store_hooks.close_all_indexes, table);
        CloseStorageFile(table->owner, table->storage_file);
        table->storage_file = nullptr;
        CallHook(g_store_hooks.free_table_list_info, table);
        give_back();
        char kept_path[kPathBufferSize];
        const bool keep =
            table->keep_file && table->file != nullptr && PlainHeldPath(table, kept_path, sizeof kept_path);
        QRV_ChangeView view;
        KnownTableFile known;
        if (keep) {
            known = KnownAtClose(table, &view);
            // Nothing since the comparison above touched the fields: the
            // next opening of the kept object may lean on it.
            NoteFieldsAsDecoded(table, as_decoded);
            // Kept whole (file, hold's pin and all) when it can be, and given
            // its hold back as any closed object.
            if (KeepTableObject(table, kept_path, known, view))
                return true;
        }
        if (table->header_pending && WriteHeaderKeepingIndexes(table) && keep)
            known = KnownAtClose(table, &view);
        if (keep)
            KeepDataFile(kept_path, table->file, PinTableFile(table), known, view);
        else
            QRV_CloseFile(table->file);
        table->file = nullptr;
        ReleaseTableHold(table);
    }
    give_back();
    FreeRecordBuffer(table);
    FreeFieldList(&table->fields);
    table->window_on = 0;
    FreeRecordList(&table->records);
    FreeTableObject(table);
    return true;
}

// Why the thread's last opening of a table found its file unusable: the
// statement that gives up on the table says so, where "not found" would send
// its user looking for a table that is there.
thread_local char t_open_fault[96] = "";
constexpr const char *kDamagedHeader = "its header is damaged";

void NoteOpenFault(const char *cause)
{
    CopyText(t_open_fault, sizeof t_open_fault, cause);
}

// What makes the header's record length unusable, as an opening reports
// it; NULL when nothing does. allowance: with the room a table of such
// fields may take beyond the longest record.
const char *RecordLengthFault(TABLEOBJECT *table, bool allowance)
{
    if (table->RecordLength() <= 1)
        return "OpenDf: Record length is 0";
    int64_t limit = GetMaxRecordLength(table) + (allowance ? g_tunables.record_length_allowance : 0);
    if (table->RecordLength() > limit)
        return "OpenDf: Record length is too big.";
    return nullptr;
}

// The parse an opening makes of the file it holds: the header checked (from
// a steady unlocked read of a kept file when known_holds allows, else under
// the header lock), the field list, the record list, the record buffer and
// the data position. False after a message (the caller discards the
// opening). head receives the bytes read from the file's start.
bool ParseHeldTable(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *name, bool known_holds,
                    const KnownTableFile &known, const QRV_ChangeView &known_view, QRV_ChangeView opened,
                    std::vector<uint8_t> *head)
{
    // Checked under the header lock: an append of another table object
    // writes its record and then the header, and the size seen between the
    // two must not be taken for a damaged file and "repaired".
    // A kept file that nothing but this process's own object changed since
    // is read without the lock: the read counts when no change of anyone
    // began from before it to after it (the change page's view), which is
    // all the lock would have made sure of.
    bool valid = false;
    bool header_locked = false;
    bool unlocked_read = false;
    QRV_ChangeView steady;
    if (known_holds && table->identity_of == table->file && fileno(table->file) == known_view.fd &&
        table->hold_size == known.size) {
        std::vector<uint8_t> early;
        if (ReadHeadSteady(table->file, known_view, &early, &steady)) {
            int unfit = 0;
            valid = CheckDbf(table, table->file, head, &early, &unfit);
            unlocked_read = unfit == 0;
        }
    }
    if (unlocked_read) {
        opened = steady;
    } else {
        header_locked = LockTableFile(table);
        valid = CheckDbf(table, table->file, head);
    }
    if (valid && (header_locked || unlocked_read))
        NoteTableFileKnown(table, opened, table->RecordCount());
    if (header_locked)
        UnlockTableFile(table);
    if (!valid) {
        NoteOpenFault(kDamagedHeader);
        StoreMessage(obj, name, "OpenDf: Invalid dbf file");
        return false;
    }
    // Checked before any buffer is sized from it.
    if (const char *fault = RecordLengthFault(table, true)) {
        NoteOpenFault(kDamagedHeader);
        StoreMessage(obj, name, fault);
        return false;
    }
    if (!ReadFieldDescriptors(table)) {
        NoteOpenFault(kDamagedHeader);
        StoreMessage(obj, name, "OpenDf: Invalid field structure");
        return false;
    }
    table->records = CreateTableRecordList(table);
    if (table->records == nullptr) {
        StoreMessage(obj, name, "OpenDf: Can't create record list");
        return false;
    }
    if (!AllocRecordBuffer(table)) {
        StoreMessage(obj, name, "OpenDf: Can't allocate data buffer");
        return false;
    }
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        f->data = table->record_buffer + f->record_offset;
    if (!GotoAbsDataPos(table)) {
        StoreMessage(obj, name, "OpenDf: can't go to absolute position");
        return false;
    }
    if (const char *fault = RecordLengthFault(table, table->allowance != 0)) {
        StoreMessage(obj, name, fault);
        return false;
    }
    EnableReadWindow(table);
    return true;
}

// A kept object taken for a new opening: as fresh as a new one but for its
// parse and what it knew of its stream, which ResumeKeptParse takes up or
// FreeParsedTable lets go.
void RefreshKeptObject(TABLEOBJECT *table)
{
    FIELDINFO *fields = table->fields;
    recordinfo *records = table->records;
    char *record_buffer = table->record_buffer;
    int64_t record_buffer_size = table->record_buffer_size;
    uint8_t *descriptor_images = table->descriptor_images;
    int64_t descriptor_images_size = table->descriptor_images_size;
    uint8_t *decoded_lists = table->decoded_lists;
    FILE *descriptors_known_of = table->descriptors_known_of;
    FILE *header_known_of = table->header_known_of;
    FILE *identity_of = table->identity_of;
    unsigned long long identity_device = table->identity_device;
    unsigned long long identity_inode = table->identity_inode;
    int32_t known_fd = table->known_fd;
    uint64_t known_mark = table->known_mark;
    uint64_t known_own = table->known_own;
    int64_t known_records = table->known_records;
    int32_t name_limit = table->name_limit;
    int16_t field_count = table->field_count;
    int32_t first_fd = table->first_fd;
    uint64_t first_mark = table->first_mark;
    uint64_t first_own = table->first_own;
    int64_t first_offset = table->first_offset;
    int64_t first_length = table->first_length;
    LookedRecords looked_records = table->looked_records;
    ResetTableObjectButStoredHeader(table);
    table->fields = fields;
    table->records = records;
    table->record_buffer = record_buffer;
    table->record_buffer_size = record_buffer_size;
    PlaceRecordCopies(table);
    table->looked_records = looked_records;
    table->first_fd = first_fd;
    table->first_mark = first_mark;
    table->first_own = first_own;
    table->first_offset = first_offset;
    table->first_length = first_length;
    table->descriptor_images = descriptor_images;
    table->descriptor_images_size = descriptor_images_size;
    table->decoded_lists = decoded_lists;
    table->descriptors_known_of = descriptors_known_of;
    table->header_known_of = header_known_of;
    table->identity_of = identity_of;
    table->identity_device = identity_device;
    table->identity_inode = identity_inode;
    table->known_fd = known_fd;
    table->known_mark = known_mark;
    table->known_own = known_own;
    table->known_records = known_records;
    table->name_limit = name_limit;
    table->field_count = field_count;
}

// What decoded_lists holds: the header of the block, then for each field
// its FIELDINFO and its record node as the decoding of the descriptor
// images left them, links and value buffers aside. The decoding depends on
// nothing else than the images (any change of them drops the block), the
// table's type, its name limit and its record length (kept here and
// compared), the field's place in the list and the record buffer (the
// field's data pointer, set again at each copy).
struct DecodedLists {
    // The sizes of a field and of a node, kept here rather than taken as
    // constants: a copy of a size known only when it runs goes to the C
    // library's, which moves these few kilobytes in wide pieces.
    size_t field_size;
    size_t node_size;
    int64_t count;
    int64_t record_length;
    int64_t width_sum;
    int32_t name_limit;
    uint8_t type;
    uint8_t storage;     // a storage field is listed
    uint8_t filesystem;  // a file-system field is listed
    uint8_t allowance;   // a field takes the record-length allowance
    // Encoding the decoded fields gives the images back, byte for byte: a
    // field still as decoded has no descriptor to write.
    uint8_t encodes_back;
    // Set by the close that keeps the object when it found every field, up
    // to its selection number, byte for byte as decoded here; the next
    // opening then copies only the rest of each field. Taken (cleared) by
    // that opening.
    uint8_t fields_as_decoded;
};

struct DecodedPair {
    FIELDINFO field;
    recordinfo node;
};

constexpr size_t kDecodedPairsAt =
    (sizeof(DecodedLists) + alignof(DecodedPair) - 1) / alignof(DecodedPair) * alignof(DecodedPair);

DecodedPair *DecodedPairs(const DecodedLists *decoded)
{
    return reinterpret_cast<DecodedPair *>(reinterpret_cast<uint8_t *>(const_cast<DecodedLists *>(decoded)) +
                                           kDecodedPairsAt);
}

// The decoded lists of the object when they serve its field list of
// `listed` fields as it stands now; NULL when they do not.
const DecodedLists *DecodedListsFor(const TABLEOBJECT *table, int64_t listed)
{
    const auto *decoded = reinterpret_cast<const DecodedLists *>(table->decoded_lists);
    if (decoded == nullptr || decoded->count != listed || decoded->type != table->Type() ||
        decoded->name_limit != table->name_limit || decoded->record_length != table->RecordLength())
        return nullptr;
    return decoded;
}

// Whether the node's value buffer, sized for the width the node had, holds
// the field's values.
bool ValueFitsField(const recordinfo *node, const FIELDINFO *f)
{
    return node != nullptr && node->value != nullptr && node->width == f->width;
}

// The node's value blank, as a fresh node's.
void BlankValue(recordinfo *node)
{
    std::memset(node->value, ' ', static_cast<size_t>(node->width));
    node->value[node->width] = '\0';
}

// Decodes the field list again from the descriptor images the object holds
// and fills the record list from it, as a fresh opening would: nothing a
// statement changed in either list survives. False when they do not fit the
// record or the value buffers (sized for the widths they had).
bool DecodeKeptLists(TABLEOBJECT *table)
{
    const int32_t size = table->DescriptorSize();
    table->field_count = 0;
    int64_t sum = 0;
    const uint8_t *descriptor = table->descriptor_images;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, descriptor += size) {
        FIELDINFO *next = f->next;
        FIELDINFO *prev = f->prev;
        VELQUOR_OBJECT *owner = f->owner;
        ClearFieldForDecode(f);
        f->owner = owner;
        f->next = next;
        f->prev = prev;
        FillFieldInfo(table, descriptor, f, &sum);
    }
    if (!FieldsFitRecord(table, sum))
        return false;
    recordinfo *node = table->records;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, node = node->next) {
        if (!ValueFitsField(node, f))
            return false;
        recordinfo *next = node->next;
        recordinfo *prev = node->prev;
        char *value = node->value;
        ClearNodeForFill(node, node->owner);
        node->next = next;
        node->prev = prev;
        node->value = value;
        FillTableRecordNode(table, f, node);
        BlankValue(node);
    }
    return node == nullptr;
}

// The same lists as DecodeKeptLists makes, copied from the decoded ones:
// byte for byte what the decoding gives, each field and node keeping its own
// links, owner and value buffer.
bool CopyDecodedLists(TABLEOBJECT *table, const DecodedLists *decoded, bool as_decoded)
{
    // Each field's bytes before its selection number are the decoded ones
    // already when the close found them so (FieldsAsDecoded): the owner,
    // among them, is put back below either way.
    const size_t from = as_decoded ? offsetof(FIELDINFO, selection) : 0;
    const DecodedPair *pair = DecodedPairs(decoded);
    table->field_count = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, ++pair) {
        FIELDINFO *next = f->next;
        FIELDINFO *prev = f->prev;
        VELQUOR_OBJECT *owner = f->owner;
        std::memcpy(reinterpret_cast<uint8_t *>(f) + from, reinterpret_cast<const uint8_t *>(&pair->field) + from,
                    decoded->field_size - from);
        f->owner = owner;
        f->next = next;
        f->prev = prev;
        f->data = table->record_buffer ? table->record_buffer + f->record_offset : nullptr;
        ++table->field_count;
    }
    if (decoded->storage)
        table->storage_flag = 1;
    if (decoded->filesystem)
        table->filesystem_flag = 1;
    if (!FieldsFitRecord(table, decoded->width_sum))
        return false;
    pair = DecodedPairs(decoded);
    recordinfo *node = table->records;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, node = node->next, ++pair) {
        if (!ValueFitsField(node, f))
            return false;
        recordinfo *next = node->next;
        recordinfo *prev = node->prev;
        char *value = node->value;
        VELQUOR_OBJECT *owner = node->owner;
        std::memcpy(static_cast<void *>(node), &pair->node, decoded->node_size);
        node->owner = owner;
        node->next = next;
        node->prev = prev;
        node->value = value;
        node->table = table;
        BlankValue(node);
    }
    if (decoded->allowance)
        table->allowance = 1;
    return node == nullptr;
}

// Keeps the lists just decoded (`listed` fields) for the next opening of
// the kept object; nothing is kept when the heap has no room.
void KeepDecodedLists(TABLEOBJECT *table, int64_t listed)
{
    ForgetDecodedLists(table);
    auto *block = static_cast<uint8_t *>(
        QRV_ObjectMalloc(table->owner, 0, kDecodedPairsAt + static_cast<size_t>(listed) * sizeof(DecodedPair)));
    if (block == nullptr)
        return;
    auto *decoded = reinterpret_cast<DecodedLists *>(block);
    decoded->field_size = sizeof(FIELDINFO);
    decoded->node_size = sizeof(recordinfo);
    decoded->count = listed;
    decoded->record_length = table->RecordLength();
    decoded->width_sum = 0;
    decoded->name_limit = table->name_limit;
    decoded->type = table->Type();
    decoded->storage = 0;
    decoded->filesystem = 0;
    decoded->allowance = 0;
    decoded->encodes_back = 1;
    decoded->fields_as_decoded = 0;
    alignas(8) uint8_t room[kExtendedDescriptorSize > kPlainDescriptorSize ? kExtendedDescriptorSize
                                                                           : kPlainDescriptorSize];
    const int32_t size = table->DescriptorSize();
    const uint8_t *image = table->descriptor_images;
    DecodedPair *pair = DecodedPairs(decoded);
    const recordinfo *node = table->records;
    for (const FIELDINFO *f = table->fields; f != nullptr; f = f->next, node = node->next, ++pair, image += size) {
        if (decoded->encodes_back && (size > static_cast<int32_t>(sizeof room) ||
                                      !DescriptorHolds(f, table->Type(), image, room)))
            decoded->encodes_back = 0;
        std::memcpy(static_cast<void *>(&pair->field), f, sizeof *f);
        std::memcpy(static_cast<void *>(&pair->node), node, sizeof *node);
        decoded->width_sum += f->width;
        decoded->storage |= IsStorageFieldType(f->type) ? 1 : 0;
        decoded->filesystem |= IsFileSystemFieldType(f->type) ? 1 : 0;
        decoded->allowance |= f->type == 'X' ? 1 : 0;
    }
    table->decoded_lists = block;
}

// Whether every field is still, in each byte a descriptor is encoded from,
// as the decoding of the descriptor images the object holds of its file gave
// it, and encoding gives those images back: the close then has no
// descriptor to write, as WriteFieldDescriptors would find by encoding each.
bool FieldsAsDecoded(const TABLEOBJECT *table)
{
    int64_t listed = 0;
    for (const FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        ++listed;
    const DecodedLists *decoded = DecodedListsFor(table, listed);
    if (listed == 0 || decoded == nullptr || !decoded->encodes_back || table->file == nullptr ||
        table->descriptors_known_of != table->file || table->descriptor_images == nullptr ||
        table->descriptor_images_size != listed * table->DescriptorSize())
        return false;
    // The owner, the selection number, the data pointer and the links are
    // not encoded.
    constexpr size_t kOwner = offsetof(FIELDINFO, owner);
    constexpr size_t kAfterOwner = kOwner + sizeof(VELQUOR_OBJECT *);
    constexpr size_t kSelection = offsetof(FIELDINFO, selection);
    static_assert(kAfterOwner <= kSelection, "the encoded attributes after the owner end at the selection");
    const DecodedPair *pair = DecodedPairs(decoded);
    for (const FIELDINFO *f = table->fields; f != nullptr; f = f->next, ++pair) {
        const auto *live = reinterpret_cast<const uint8_t *>(f);
        const auto *kept = reinterpret_cast<const uint8_t *>(&pair->field);
        if (std::memcmp(live, kept, kOwner) != 0 ||
            std::memcmp(live + kAfterOwner, kept + kAfterOwner, kSelection - kAfterOwner) != 0)
            return false;
    }
    return true;
}

// What the closing object's fields were found to be (FieldsAsDecoded) just
// before it is kept.
void NoteFieldsAsDecoded(TABLEOBJECT *table, bool as_decoded)
{
    if (table->decoded_lists != nullptr)
        reinterpret_cast<DecodedLists *>(table->decoded_lists)->fields_as_decoded = as_decoded ? 1 : 0;
}

// What the close that kept the object found of its fields, taken for this
// opening alone.
bool TakeFieldsAsDecoded(TABLEOBJECT *table)
{
    if (table->decoded_lists == nullptr)
        return false;
    auto *decoded = reinterpret_cast<DecodedLists *>(table->decoded_lists);
    const bool as_decoded = decoded->fields_as_decoded != 0;
    decoded->fields_as_decoded = 0;
    return as_decoded;
}

// A kept object's parse taken up again, only while nothing but its own
// writes moved the file since its opening found that the name names it
// (known_view), the hold took the very file at the size known, and what the
// object knows of its header still holds: the header, the descriptors and
// the file's size are then the file's with nothing read. Each part is set as
// a fresh parse sets it; the descriptors are decoded again from the bytes
// the object holds of them, so nothing a statement changed in its lists
// survives. False: nothing is vouched for (the caller frees the parse and
// reads the file).
bool ResumeKeptParse(TABLEOBJECT *table, FILE *kept_file, const KnownTableFile &known,
                     const QRV_ChangeView &known_view)
{
    // Taken whatever follows: it speaks of this opening's lists alone.
    const bool as_decoded = TakeFieldsAsDecoded(table);
    if (table->file != kept_file || table->identity_of != table->file || !table->hold_size_known ||
        table->hold_size != known.size || fileno(table->file) != known_view.fd)
        return false;
    QRV_ChangeView now = QRV_DescriptorView(known_view.fd);
    if (now.mark == 0 || !QRV_ViewHoldsAt(known_view, now))
        return false;
    std::memset(table->header, 0, sizeof table->header);
    std::memcpy(table->header, table->stored_header, static_cast<size_t>(HeaderSizeOf(table->stored_header[kHdrType])));
    table->header_serial = QRV_HeldSerial(table->file);
    table->hold_size_known = 0;
    // Records the close counted beyond the disk's header were its own
    // appends (the header lagged by them alone): the view still vouches that
    // the file ends after them, as the size the close knew says.
    const int64_t length = table->RecordLength();
    const int64_t closed_with = length > 0 && known.size > table->HeaderLength()
                                    ? (known.size - table->HeaderLength() - 1) / length
                                    : 0;
    if (closed_with > table->RecordCount()) {
        table->SetRecordCount(closed_with);
        table->header_pending = 1;
    }
    if (KnownWholeRecords(table) != table->RecordCount() || RecordLengthFault(table, true) != nullptr ||
        RecordBufferSize(table->RecordLength()) != table->record_buffer_size)
        return false;
    const int32_t size = table->DescriptorSize();
    int64_t listed = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        ++listed;
    if (listed * size != table->descriptor_images_size)
        return false;
    const DecodedLists *decoded = DecodedListsFor(table, listed);
    if (decoded != nullptr ? !CopyDecodedLists(table, decoded, as_decoded) : !DecodeKeptLists(table))
        return false;
    if (RecordLengthFault(table, table->allowance != 0) != nullptr)
        return false;
    if (decoded == nullptr)
        KeepDecodedLists(table, listed);
    NoteTableFileKnown(table, now, table->RecordCount());
    table->current_record = 0;
    table->sequential_position = 0;
    EnableReadWindow(table);
    return true;
}

// Whether the object's copy of record 1 is the file's: nothing moved the
// file's slot since the view under which it was the file's but the object's
// own writes that left record 1 alone (NoteOwnWrite carried the view past
// them), and record 1 still lies where the copy was taken.
bool FirstRecordHolds(TABLEOBJECT *table)
{
    if (table->first_mark == 0 || table->first_image == nullptr || table->file == nullptr ||
        table->first_fd != fileno(table->file) || table->RecordCount() < 1 ||
        table->first_offset != table->RecordOffset(1) || table->first_length != table->RecordLength())
        return false;
    QRV_ChangeView now = QRV_DescriptorView(table->first_fd);
    return now.mark == table->first_mark && now.own == table->first_own;
}

// After the opening's move to record 1: its image in the record buffer is
// copied when it was read (from the head or alone) after the view under
// which the header was the file's, and nothing at all moved the file since
// that view; the copy then is the file's record 1 under the view.
void KeepFirstRecord(TABLEOBJECT *table)
{
    table->first_mark = 0;
    if (table->current_record != 1 || table->first_image == nullptr || table->known_mark == 0 ||
        table->known_fd != fileno(table->file) || table->RecordLength() + 1 > table->record_buffer_size)
        return;
    QRV_ChangeView now = QRV_DescriptorView(table->known_fd);
    if (now.mark != table->known_mark || now.own != table->known_own)
        return;
    std::memcpy(table->first_image, table->record_buffer, static_cast<size_t>(table->RecordLength()));
    table->first_fd = now.fd;
    table->first_mark = now.mark;
    table->first_own = now.own;
    table->first_offset = table->RecordOffset(1);
    table->first_length = table->RecordLength();
}

// hold: the table is held shared for the object's life (table_lock.h; every
// opening but the one of a rewrite's backup, which the rewrite's own
// exclusive hold covers).
TABLEOBJECT *OpenTableObject(VELQUOR_OBJECT *obj, const char *file_name, bool shared, bool hold = true)
{
    t_open_fault[0] = '\0';
    if (obj == nullptr)
        return nullptr;
    char name[kNameSize];
    if (!CopyTrimmedName(file_name, name, sizeof name)) {
        if (file_name == nullptr || *file_name == '\0')
            StoreMessage(obj, "Open Dbf", "OpenDf: No File name ?");
        else
            StoreMessage(obj, file_name, "OpenDf: Can't open dbf file");
        return nullptr;
    }
    UserSlot *inst = obj->slot;
    if (inst != nullptr && inst->catalog_table_guard && GetSystemTableCode(obj, name) != 0)
        return nullptr;

    if (shared) {
        TABLEOBJECT *open = FindTableOf(obj, name, true);
        if (open != nullptr) {
            StoreMessage(obj, open->file_name, "Table is open", kMsgInfo);
            ++open->open_count;
            obj->current_table_object = open;
            return open;
        }
    }

    // An object this statement object kept whole from an earlier close of
    // the name, or else a file kept from one, serves when the hold below
    // finds the name still names its file; an opening without a hold (or of
    // a result table, which takes none) opens the name.
    FILE *file = nullptr;
    TABLEOBJECT *kept = nullptr;
    QRV_FilePin *pin = nullptr;
    KnownTableFile known;
    QRV_ChangeView known_view;
    char resolved[kPathBufferSize];
    resolved[0] = '\0';
    const char *base = PathFileName(name);
    const bool result_table = QRV_StrNICmp(base, "qrv_", 4) == 0;
    if (hold && !result_table) {
        CwdResolvePath(name, resolved, sizeof resolved);
        kept = TakeKeptTable(obj, resolved, &pin, &known, &known_view);
        file = kept != nullptr ? kept->file : TakeKeptDataFile(resolved, &pin, &known, &known_view);
    }
    if (file == nullptr) {
        file = OpenTableDataFile(name);
        if (file == nullptr && errno != ENOENT && errno != ENOTDIR)
            NoteOpenFault(std::strerror(errno));
    }
    if (file == nullptr) {
        StoreMessage(obj, name, "OpenDf: Can't open dbf file");
        return nullptr;
    }
    TABLEOBJECT *table = kept;
    if (kept != nullptr)
        RefreshKeptObject(kept);
    else
        table = AllocTableObject(obj);
    if (table == nullptr) {
        QRV_CloseFile(file);
        QRV_UnpinHeldFile(pin);
        StoreMessage(obj, "Open dbf", "OpenDf: Can't Allocate Header for Dbf");
        return nullptr;
    }
    CopyText(table->file_name, sizeof table->file_name, name);
    table->file = file;
    if (resolved[0] != '\0')
        DirectoryOfResolved(resolved, table->directory, sizeof table->directory);
    else
        SetTableDirectory(table);
    // Taken before the hold learns the file's size: when nothing moved from
    // here to the end of the header check, the header and that size are the
    // file's under this view (NoteTableFileKnown).
    QRV_ChangeView opened = QRV_DescriptorView(fileno(file));
    // What the last close left known of a kept file serves while nothing but
    // that object's writes moved the file since its opening looked at the
    // name (checked after `opened` was taken: the size is the file's then).
    bool known_holds = known.size >= 0 && opened.mark != 0 && known_view.fd == fileno(file) &&
                       QRV_ViewHoldsAt(known_view, opened);
    // Held before the header is read: no rewrite swaps the file meanwhile.
    bool known_held = false;
    bool held = !hold || HoldTableFile(table, known_holds ? &known : nullptr, resolved, &known_held);
    known_holds = known_holds && known_held;
    // The hold has its own use of the description by now.
    QRV_UnpinHeldFile(pin);
    if (!held) {
        if (kept != nullptr)
            FreeParsedTable(table);
        DiscardOpening(table);
        return nullptr;
    }
    if (!result_table)
        table->lock_entry = GetResourceEntry(obj->home_dir, obj->database_name, obj->user_name, base, kResourceTable);
    table->second_entry = nullptr;
    table->third_entry = nullptr;
    // The name was found to name the file after `opened` was taken (or,
    // for a kept file, after the view the last close left).
    QRV_ChangeView named = known_holds && table->identity_of == table->file ? known_view : opened;
    table->name_view_fd = named.fd;
    table->name_view_mark = named.mark;
    table->name_view_own = named.own;
    bool resumed = kept != nullptr && known_holds && ResumeKeptParse(table, file, known, known_view);
    std::vector<uint8_t> head;
    if (resumed) {
        g_kept_table_reuses.fetch_add(1, std::memory_order_relaxed);
    } else {
        if (kept != nullptr)
            FreeParsedTable(table);
        if (!ParseHeldTable(obj, table, name, known_holds, known, known_view, opened, &head)) {
            DiscardOpening(table);
            return nullptr;
        }
    }
    // The header was read just now, under the lock: not again.
    table->private_flag = shared ? 0 : 1;
    // The first record, when the opening's read of the file's start held it
    // whole, is taken from there: no lock was taken since that read, so it
    // is what a read now could have found. So is a resumed object's copy of
    // it while nothing at all changed the file since the copy was made.
    int64_t first_end = table->HeaderLength() + table->RecordLength();
    const char *first = nullptr;
    if (table->RecordCount() > 0 && first_end <= static_cast<int64_t>(head.size()))
        first = reinterpret_cast<const char *>(head.data()) + table->HeaderLength();
    else if (resumed && FirstRecordHolds(table))
        first = table->first_image;
    OpeningTop(table, shared, reinterpret_cast<const uint8_t *>(first));
    if (!shared)
        KeepFirstRecord(table);
    ++table->open_count;
    // A storage file that cannot be opened leaves the table usable without
    // it: every storage operation on the table then fails on its own.
    if (HasStorageField(table))
        OpenStorageFile(obj, table);
    if (AddOpenTable(table) == nullptr) {
        CloseStorageFile(obj, table->storage_file);
        DiscardOpening(table);
        return nullptr;
    }
    return table;
}

} // namespace

void ForgetKeptTables(VELQUOR_OBJECT *obj)
{
    const uint64_t fork = QRV_ForkGeneration();
    std::deque<KeptTable> gone;
    {
        std::lock_guard<std::mutex> guard(g_kept_files_mutex);
        for (std::deque<KeptTable> *from : {&g_kept_tables, &g_spent_tables}) {
            for (auto it = from->begin(); it != from->end();) {
                if (it->owner == obj) {
                    gone.push_back(*it);
                    it = from->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // The blocks go with the object's heap; the names their holds left go
    // now. A spent object's file was closed already (file and pin NULL).
    for (const KeptTable &kept : gone) {
        ForgetSetAsideHold(kept.table);
        if (kept.fork != fork)
            continue;
        QRV_CloseFile(kept.file);
        QRV_UnpinHeldFile(kept.pin);
    }
}

uint64_t KeptTableReuses()
{
    return g_kept_table_reuses.load();
}

// ---------------------------------------------------------------------------
// Opening

TABLEOBJECT *OpenDf(VELQUOR_OBJECT *obj, const char *file_name)
{
    return OpenTableObject(obj, file_name, false);
}

TABLEOBJECT *OpenTable(VELQUOR_OBJECT *obj, const char *file_name)
{
    return OpenTableObject(obj, file_name, false);
}

TABLEOBJECT *OpenTableFile(VELQUOR_OBJECT *obj, const char *file_name)
{
    return OpenTableObject(obj, file_name, false);
}

TABLEOBJECT *OpenDfShared(VELQUOR_OBJECT *obj, const char *file_name)
{
    return OpenTableObject(obj, file_name, true);
}

TABLEOBJECT *OpenRewriteSource(VELQUOR_OBJECT *obj, const char *file_name)
{
    return OpenTableObject(obj, file_name, true, false);
}

FILE *OpenTableDataFile(const char *name)
{
    FILE *file = QRV_OpenDataFile(name, QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    // Unbuffered, so that another table object on the same file sees every
    // write at once.
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

bool TableOpenFaultText(const char *name, char *out, size_t size)
{
    if (t_open_fault[0] == '\0' || name == nullptr || out == nullptr || size == 0)
        return false;
    std::snprintf(out, size, "Table '%s' can't be opened: %s", name, t_open_fault);
    return true;
}

bool SetTableDirectory(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    ResolvedDirectory(table->file_name, table->directory, sizeof table->directory);
    return true;
}

bool IsSafeTableName(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
        if (c == '.' && p[1] == '.')
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Checking and repairing

namespace {

// The records of a file that ends with whole records and the end mark after
// them; 0 for any other shape.
int64_t CompleteRecords(TABLEOBJECT *table, FILE *file, int64_t size)
{
    int64_t header_length = table->HeaderLength();
    int64_t length = table->RecordLength();
    if (length < 2 || size < header_length + 1 + length || (size - header_length - 1) % length != 0)
        return 0;
    uint8_t last = 0;
    if (QRV_ReadAt(file, size - 1, &last, 1) != 1 || last != kEndMark)
        return 0;
    return (size - header_length - 1) / length;
}

} // namespace

// What an opening reads from the start of a table file at once: the header,
// and the descriptors of up to ten extended or a thousand plain fields.
constexpr int32_t kHeadRead = kHeadReadBytes;

bool CheckDbf(TABLEOBJECT *table, FILE *file, std::vector<uint8_t> *head_out, const std::vector<uint8_t> *read_head,
              int *unfit)
{
    if (table == nullptr || file == nullptr)
        return false;
    VELQUOR_OBJECT *obj = table->owner;
    const char *title = table->file_name;
    if (head_out != nullptr)
        head_out->clear();
    std::memset(table->header, 0, sizeof table->header);
    // Positioned reads and the size the system knows: the stream's position
    // is left alone (the caller goes to the data when the table is built).
    // The header is read with what follows it, which mostly holds the field
    // descriptors and the terminator as well.
    // A head read without the lock (read_head) serves only a file that
    // needs nothing more than it: anything else is left to a locked check,
    // with nothing said or written here.
    auto refuse = [&](const char *message) {
        if (read_head != nullptr)
            *unfit = 1;
        else if (message != nullptr)
            StoreMessage(obj, title, message);
        return false;
    };
    std::vector<uint8_t> head(kHeadRead);
    int32_t head_got = -1;
    if (read_head != nullptr) {
        *unfit = 0;
        head_got = static_cast<int32_t>(std::min(read_head->size(), static_cast<size_t>(kHeadRead)));
        std::memcpy(head.data(), read_head->data(), static_cast<size_t>(head_got));
    } else {
        head_got = QRV_ReadAtOnce(file, 0, head.data(), kHeadRead);
    }
    // A short read ended at the file's end: its length is the file's size
    // as that read found it, under the same lock.
    int64_t size_read = head_got >= 0 && head_got < kHeadRead ? head_got : -1;
    int32_t got = head_got < kExtendedHeaderSize ? head_got : kExtendedHeaderSize;
    if (got > 0)
        std::memcpy(table->header, head.data(), static_cast<size_t>(got));
    if (got < 32) {
        return refuse("CheckDbf: Invalid Table Header Too Little Data");
    }
    uint8_t type = table->header[kHdrType];
    if (type == kExtendedTableType && got != kExtendedHeaderSize) {
        return refuse("CheckDbf: Invalid Table Header Incorrect Size");
    }
    if (type != kPlainTableType && type != kExtendedTableType) {
        return refuse("CheckDbf: Invalid Table type");
    }
    if (type == kPlainTableType)
        std::memset(table->header + kPlainHeaderSize, 0, kExtendedHeaderSize - kPlainHeaderSize);
    table->name_limit = NameLimitOf(type);

    int64_t header_length = table->HeaderLength();
    if (header_length < 1) {
        return refuse("CheckDbf: Invalid Position of data");
    }
    uint8_t terminator = 0;
    bool in_head = header_length <= head_got;
    if (in_head)
        terminator = head[static_cast<size_t>(header_length - 1)];
    else if (read_head != nullptr)
        return refuse(nullptr);
    else if (QRV_ReadAt(file, header_length - 1, &terminator, 1) != 1)
        terminator = 0;
    if (terminator != kDescriptorTerminator) {
        return refuse("CheckDbf: Terminator False");
    }
    table->terminator = terminator;
    // The descriptor bytes read with the header serve the reading of the
    // field list (ReadFieldDescriptors) that follows.
    int32_t header_size = table->HeaderSize();
    if (file == table->file) {
        if (in_head && header_length > header_size)
            KeepDescriptorImages(table, head.data() + header_size, header_length - header_size);
        else
            ForgetDescriptorImages(table);
    }
    int64_t after_terminator = header_length;
    int64_t count = table->RecordCount();
    int64_t expected = 0;
    auto fits_size = [&](int64_t size) {
        if (count == 0)
            return size == header_length || size == header_length + 1;
        int64_t records_bytes = 0;
        return count > 0 && !__builtin_mul_overflow(count, table->RecordLength(), &records_bytes) &&
               !__builtin_add_overflow(header_length + 1, records_bytes, &expected) && size == expected;
    };
    // The size the short read found serves when it fits; so does the size
    // the opening's hold saw just before the header was read under the
    // lock, when the header fits it: the header and that size then describe
    // the file as it stood before whatever another writer did in between,
    // which is what an opening just before that writer would have found.
    // Anything else is judged by the size the system reports now.
    bool fits = size_read >= 0 && fits_size(size_read);
    if (!fits && size_read < 0 && file == table->file && table->hold_size_known) {
        size_read = table->hold_size;
        fits = fits_size(size_read);
    }
    if (file == table->file)
        table->hold_size_known = 0;
    if (!fits && read_head != nullptr)
        return refuse(nullptr);
    int64_t size = fits ? size_read : QRV_StreamSize(file);
    if (size < 0) {
        return refuse("CheckDbf: Invalid Table");
    }
    if (!fits)
        fits = fits_size(size);
    if (fits) {
        // The image is the file's: a close that changes nothing in it has
        // nothing to write back.
        if (file == table->file) {
            std::memcpy(table->stored_header, table->header, static_cast<size_t>(table->HeaderSize()));
            table->header_known_of = file;
            table->header_serial = QRV_HeldSerial(file);
        }
        if (head_out != nullptr && head_got > 0) {
            head.resize(static_cast<size_t>(head_got));
            head_out->swap(head);
        }
        return true;
    }
    // More whole records than the header counts, and the end mark after
    // them: appends whose header write had not happened yet (the writer may
    // still be running, or it died before). Nothing is damaged: the count
    // follows the file and the header is written with it.
    int64_t complete = count >= 0 ? CompleteRecords(table, file, size) : 0;
    if (count < complete) {
        table->SetRecordCount(complete);
        // Only the count catches up with records the file held already, so
        // the file keeps its time: dated by this write it would look newer
        // than every index made with those records, and each would be built
        // anew (a sort of the whole table) at its next opening anywhere.
        QRV_StreamFacts before;
        const bool dated = QRV_ReadStreamFacts(file, &before);
        WriteTableHeader(table);
        if (dated)
            QRV_SetStreamModifiedNs(file, before.modified_ns);
        QRV_SeekFile(file, after_terminator, 0);
        return true;
    }
    // The counts do not fit the size: rebuild the count from the size, also
    // for a header that says 0 records while the file holds some.
    if (RepairTable(table, file, size)) {
        QRV_SeekFile(file, after_terminator, 0);
        return true;
    }
    StoreMessageAlways(obj, title, "CheckDbf: Table is courrupted");
    return false;
}

bool RepairTable(TABLEOBJECT *table, FILE *file, int64_t file_size)
{
    if (table == nullptr || file == nullptr)
        return false;
    if (table->owner != nullptr)
        DisplayMessage(table->owner->slot, "RepairTable");
    int64_t length = table->RecordLength();
    int64_t header_length = table->HeaderLength();
    // A record length no table can have leaves nothing to rebuild from.
    if (length < 2 || length > kMaxExtendedRecordLength + g_tunables.record_length_allowance)
        return false;
    // Everything is decided and read before the file is touched. The records
    // follow the header; the file ends with an end mark or without one.
    int64_t data = file_size - header_length;
    if (data < 0)
        return false;
    uint8_t last = 0;
    if (data > 0 && (QRV_SeekFile(file, file_size - 1, 0) != file_size - 1 || QRV_ReadChunked(file, &last, 1) != 1))
        return false;
    const bool end_mark_there = data > 0 && last == kEndMark && (data - 1) % length == 0;
    int64_t n = end_mark_there ? (data - 1) / length : data / length;
    const int64_t rest = end_mark_there ? 0 : data % length;
    const int64_t torn_at = header_length + n * length;
    if (rest != 0) {
        // A torn last record is completed with blanks: its bytes are read now.
        if (!AllocRecordBuffer(table))
            return false;
        std::memset(table->record_buffer, ' ', static_cast<size_t>(length));
        if (QRV_SeekFile(file, torn_at, 0) != torn_at ||
            QRV_ReadChunked(file, table->record_buffer, static_cast<int32_t>(rest)) != rest)
            return false;
        // Its write was cut short (a writer killed as its record crossed a
        // page, or a full disk), so the statement that wrote it failed: the
        // record keeps its place and its bytes but is no row. Completed as
        // a live row, a half-written uncommitted insert came back with its
        // last fields blank, and no journal row could take it away since its
        // image no longer matched.
        table->record_buffer[0] = kRecordRemoved;
    }
    // The bytes as they were stay beside the table before anything changes.
    if (!KeepOriginalBytes(table, file, file_size))
        return false;
    if (rest != 0) {
        if (QRV_SeekFile(file, torn_at, 0) != torn_at ||
            QRV_WriteChunked(file, table->record_buffer, static_cast<int32_t>(length)) != length)
            return false;
        ++n;
    }
    if (!end_mark_there && n > 0) {
        uint8_t end_mark = kEndMark;
        const int64_t end = header_length + n * length;
        if (QRV_SeekFile(file, end, 0) != end || QRV_WriteChunked(file, &end_mark, 1) != 1)
            return false;
    }
    table->SetRecordCount(n);
    if (table->DeletedCount() > n)
        table->SetDeletedCount(static_cast<int32_t>(n));
    table->window_first = 0;
    table->window_last = 0;
    table->dirty = 1;
    // The count comes from the size, downwards too: no larger-count rule here.
    return WriteTableHeaderExact(table);
}

int64_t ReloadTableHeader(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr || !KeepTableHold(table, "ReloadTableHeader"))
        return -2;
    // Another table object may have written the header since this stream
    // last read it: what the stream holds read ahead must not answer.
    QRV_RefreshStream(table->file);
    int64_t length = table->RecordLength();
    int64_t header_length = table->HeaderLength();
    uint8_t image[kExtendedHeaderSize];
    int32_t size = table->HeaderSize();
    const bool known = DiskHeaderKnown(table);
    if (known)
        std::memcpy(image, table->stored_header, static_cast<size_t>(size));
    else if (QRV_ReadAt(table->file, 0, image, size) != size)
        return -2;
    // On a structural change the image keeps the geometry the buffers were
    // sized for; the caller refuses and the table must be reopened.
    if (HeaderRecordLength(image) != length || image[kHdrType] != table->Type())
        return -1;
    if (HeaderHeaderLength(image) != header_length)
        return -2;
    // The larger count holds, as in every header write: records this object
    // appended without a header write yet (or whose header write failed) stay
    // counted, and so do the whole records another writer appended ahead of
    // its header write.
    int64_t own = table->RecordCount();
    // While this object holds the file for writing no one else writes the
    // header: a deleted count it changed and has yet to write stays its own.
    bool own_deleted = table->write_depth > 0 && table->header_pending;
    int32_t deleted = table->DeletedCount();
    std::memcpy(table->header, image, static_cast<size_t>(size));
    // A header known under the hold is stored_header already, learnt under
    // the hold's number.
    if (!known) {
        std::memcpy(table->stored_header, image, static_cast<size_t>(size));
        table->header_known_of = table->file;
        table->header_serial = QRV_HeldSerial(table->file);
    }
    if (own > table->RecordCount())
        table->SetRecordCount(own);
    if (own_deleted)
        table->SetDeletedCount(deleted);
    // Right after this object's own append, under the same hold, the file
    // ends with that record.
    if (AppendedEndKnown(table))
        return table->RecordCount();
    // Nor does the file hold more than this object counts while only its
    // own writes moved it since it last learnt the file's end.
    if (KnownWholeRecords(table) >= 0)
        return table->RecordCount();
    int64_t whole = table->WholeRecordsIn(QRV_StreamSize(table->file));
    if (whole > table->RecordCount())
        table->SetRecordCount(whole);
    return table->RecordCount();
}

// ---------------------------------------------------------------------------
// Field descriptors and the record list

FIELDINFO *InsertField(TABLEOBJECT *table, const uint8_t *descriptor, int64_t *width_sum)
{
    if (table == nullptr || descriptor == nullptr)
        return nullptr;
    FIELDINFO *field = AllocFieldInfo(table->owner);
    if (field == nullptr) {
        StoreMessage(table->owner, kTitleSql, "Out of ram space: InsertField");
        if (table->fields != nullptr)
            FreeFieldList(&table->fields);
        table->field_count = 0;
        return nullptr;
    }
    AppendToChain(table->fields, field);
    FillFieldInfo(table, descriptor, field, width_sum);
    return field;
}

namespace {

void FillFieldInfo(TABLEOBJECT *table, const uint8_t *descriptor, FIELDINFO *field, int64_t *width_sum)
{
    ++table->field_count;
    DecodeFieldDescriptor(descriptor, table->Type(), field);
    if (IsStorageFieldType(field->type))
        table->storage_flag = 1;
    if (IsFileSystemFieldType(field->type))
        table->filesystem_flag = 1;
    if (field == table->fields && field->record_offset == 0)
        field->record_offset = 1;
    field->data = table->record_buffer ? table->record_buffer + field->record_offset : nullptr;
    if (width_sum != nullptr)
        *width_sum += field->width;
}

bool FieldsFitRecord(const TABLEOBJECT *table, int64_t width_sum)
{
    // Every field must lie inside the record: the readers copy by these
    // offsets and widths.
    int64_t length = table->RecordLength();
    for (const FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        if (f->width < 0 || f->record_offset < 1 || static_cast<int64_t>(f->record_offset) + f->width > length)
            return false;
    return length - 1 == width_sum;
}

} // namespace

namespace {

// The descriptor area of a table file, read with as few positioned reads as
// the header length allows: all of it at once when the header length is
// right, more only when the descriptors run on past it.
class DescriptorArea {
public:
    // known: bytes of the area already read (count of them), taken as the
    // file's.
    DescriptorArea(FILE *file, int64_t start, int32_t size, int64_t expected, const uint8_t *known, int64_t count)
        : file_(file), start_(start), size_(size), expected_(expected)
    {
        if (known != nullptr && count > 0)
            bytes_.assign(known, known + count);
    }
    // The bytes of descriptor k the file holds (at most size), reading on
    // until `least` of them are there or the file ends; *bytes points at
    // them.
    int32_t Get(int64_t k, int32_t least, const uint8_t **bytes)
    {
        size_t need = static_cast<size_t>(k * size_ + least);
        while (bytes_.size() < need && !at_end_) {
            size_t have = bytes_.size();
            size_t want = have == 0 ? static_cast<size_t>(expected_) : have;
            if (want < need - have)
                want = need - have;
            if (want > static_cast<size_t>(kMaxPiece))
                want = static_cast<size_t>(kMaxPiece);
            bytes_.resize(have + want);
            int32_t got = QRV_ReadAt(file_, start_ + static_cast<int64_t>(have), bytes_.data() + have,
                                     static_cast<int32_t>(want));
            if (got < 0)
                got = 0;
            if (static_cast<size_t>(got) < want)
                at_end_ = true;
            bytes_.resize(have + static_cast<size_t>(got));
        }
        size_t from = static_cast<size_t>(k * size_);
        *bytes = bytes_.data() + from;
        if (bytes_.size() <= from)
            return 0;
        size_t left = bytes_.size() - from;
        return static_cast<int32_t>(left < static_cast<size_t>(size_) ? left : static_cast<size_t>(size_));
    }
    const uint8_t *Data() const { return bytes_.data(); }

private:
    static constexpr int32_t kMaxPiece = 1 << 22;
    FILE *file_;
    int64_t start_;
    int32_t size_;
    int64_t expected_;
    std::vector<uint8_t> bytes_;
    bool at_end_ = false;
};

} // namespace

bool ReadFieldDescriptors(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr)
        return false;
    int32_t header_size = table->HeaderSize();
    int32_t size = table->DescriptorSize();
    // The descriptors and the terminator after them end at the header length.
    int64_t expected = table->HeaderLength() - header_size;
    if (expected < size)
        expected = size;
    // The bytes the header check read with the header, when it did.
    bool known = table->descriptors_known_of == table->file && table->descriptor_images != nullptr;
    DescriptorArea area(table->file, header_size, size, expected, known ? table->descriptor_images : nullptr,
                        known ? table->descriptor_images_size : 0);
    const uint8_t *descriptor = nullptr;
    // The first descriptor's place must be whole, even for a table of no
    // fields, whose terminator stands there.
    if (area.Get(0, size, &descriptor) != size)
        return false;
    FreeFieldList(&table->fields);
    table->field_count = 0;
    ForgetDescriptorImages(table);
    int64_t sum = 0;
    int64_t k = 0;
    while (descriptor[0] != kDescriptorTerminator) {
        if (InsertField(table, descriptor, &sum) == nullptr)
            return false;
        ++k;
        // The terminator ends the list at its first byte; a descriptor must
        // be whole.
        int32_t got = area.Get(k, 1, &descriptor);
        if (got > 0 && descriptor[0] == kDescriptorTerminator)
            break;
        if (got > 0 && got < size)
            got = area.Get(k, size, &descriptor);
        if (got != size) {
            FreeFieldList(&table->fields);
            return false;
        }
    }
    if (!FieldsFitRecord(table, sum)) {
        FreeFieldList(&table->fields);
        return false;
    }
    KeepDescriptorImages(table, area.Data(), k * size);
    return true;
}

namespace {

// The text's bytes up to its NUL (at most size - 1 of them) into a
// destination ClearNodeForFill left zero, which then ends the text: what
// CopyText leaves there, with no call and no scan ahead for the empty and
// short texts a field's attributes mostly are (four per node, every INSERT).
void CopyTextIntoCleared(char *dst, size_t size, const char *src)
{
    for (size_t k = 0; k + 1 < size && src[k] != '\0'; ++k)
        dst[k] = src[k];
}

// A node of the table's record list as the field describes it, into a node
// ClearNodeForFill cleared; its value is left alone.
void FillTableRecordNode(TABLEOBJECT *table, const FIELDINFO *f, recordinfo *node)
{
    CopyTextIntoCleared(node->name, sizeof node->name, f->name);
    node->table = table;
    node->name_limit = table->name_limit;
    node->width = f->width;
    node->output_width = f->width;
    node->type = f->type;
    node->notnull = f->notnull;
    node->keytype = f->keytype;
    node->foreign_key_flags = f->foreign_key_flags;
    node->autoinc = f->autoinc;
    node->unique = f->unique;
    node->lastincval = f->lastincval;
    node->International_Language = static_cast<uint8_t>(f->International_Language);
    node->enum_count = f->enum_count;
    node->enum_values = f->enum_values;
    CopyTextIntoCleared(node->parent, sizeof node->parent, f->parent);
    CopyTextIntoCleared(node->reference_tablename, sizeof node->reference_tablename, f->reference_tablename);
    CopyTextIntoCleared(node->defaultvalue, sizeof node->defaultvalue, f->defaultvalue);
    node->longest_value = static_cast<uint32_t>(f->longest_value);
    node->decimals = f->decimals;
    node->record_offset = static_cast<int32_t>(f->record_offset);
    node->output_column = node->record_offset;
    node->record_length = static_cast<int32_t>(table->RecordLength());
    if (f->type == 'X')
        table->allowance = 1;
}

recordinfo *MakeTableRecordList(TABLEOBJECT *table, bool rooms)
{
    if (table == nullptr)
        return nullptr;
    recordinfo *head = nullptr;
    recordinfo *last = nullptr;
    const size_t node_size = rooms ? RecordinfoWithValueRoomSize() : sizeof(recordinfo);
    // The nodes are had together, under one hold of the heap's lock.
    size_t count = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        ++count;
    BlockPointers room(count);
    void **nodes = room.data();
    if (const size_t had = count > 0 ? QRV_ObjectMallocEach(table->owner, node_size, count, nodes) : 0;
        had < count) {
        StoreMessage(table->owner, table->file_name,
                     had == 0 ? "Record node allocation error" : "Record Node allocation error");
        return nullptr;
    }
    size_t taken = 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        auto *node = static_cast<recordinfo *>(nodes[taken++]);
        ClearNodeForFill(node, table->owner);
        FillTableRecordNode(table, f, node);
        if (head == nullptr) {
            head = node;
        } else {
            last->next = node;
            node->prev = last;
        }
        last = node;
        // A room is cleared as AllocData clears its block: the bytes past
        // the value's end are the same either way.
        if (!(rooms && PutValueInRoom(node)) && !node->AllocData()) {
            StoreMessage(table->owner, table->file_name, "Record Data allocation error");
            FreeRecordList(&head);
            // The nodes not yet in the list go too.
            QRV_ObjectFreeBlocks(table->owner, nodes + taken, count - taken);
            return nullptr;
        }
        std::memset(node->value, ' ', static_cast<size_t>(node->width));
        node->value[node->width] = '\0';
    }
    return head;
}

} // namespace

recordinfo *CreateTableRecordList(TABLEOBJECT *table) { return MakeTableRecordList(table, false); }

recordinfo *CreateTableRecordListWithRooms(TABLEOBJECT *table) { return MakeTableRecordList(table, true); }

// ---------------------------------------------------------------------------
// Copying

bool CopyTableFile(TABLEOBJECT *table, const char *target_name)
{
    if (table == nullptr || table->owner == nullptr || target_name == nullptr)
        return false;
    VELQUOR_OBJECT *obj = table->owner;
    obj->buffered_owner = nullptr;
    char target[kNameSize];
    if (!CopyTrimmedName(target_name, target, sizeof target))
        return false;
    char own[kNameSize];
    CopyText(own, sizeof own, table->file_name);
    if (QRV_StrICmp(AllTrim(own), target) == 0)
        return false;
    // The copy takes the file's bytes: the records and the header this
    // object still holds back go to the file first.
    if (!FlushGatheredRecords(table) || !FlushTableHeader(table))
        return false;
    FILE *out = QRV_OpenDataFile(target, QRV_O_BINARY | QRV_O_RDWR | QRV_O_CREAT | QRV_O_TRUNC, QRV_S_IWRITE);
    if (out == nullptr)
        return false;
    int64_t current = table->current_record;
    QRV_SeekFile(table->file, 0, 0);
    int32_t piece = GetMaxRecordLength(table) +
                    (table->allowance ? static_cast<int32_t>(g_tunables.record_length_allowance) : 0);
    if (piece > static_cast<int32_t>(sizeof obj->record_swap_buffer))
        piece = static_cast<int32_t>(sizeof obj->record_swap_buffer);
    for (;;) {
        int32_t got = QRV_ReadChunked(table->file, obj->record_swap_buffer, piece);
        if (got <= 0)
            break;
        if (QRV_WriteChunked(out, obj->record_swap_buffer, got) != got) {
            QRV_CloseFile(out);
            QRV_RemoveFile(target);
            table->GoToEx(current);
            return false;
        }
    }
    table->GoToEx(current);
    QRV_CloseFile(out);
    return true;
}

// ---------------------------------------------------------------------------
// Closing

bool CloseDf(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    if (table->private_flag)
        return ForceCloseDf(table);
    return CloseSteps(table, true);
}

bool CloseDfLocked(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    return CloseSteps(table, !table->private_flag, true);
}

bool ForceCloseDf(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    if (!table->private_flag)
        return CloseDf(table);
    return CloseSteps(table, false);
}

bool CloseTableByName(VELQUOR_OBJECT *obj, const char *file_name)
{
    TABLEOBJECT *table = FindOpenTable(obj, file_name);
    if (table == nullptr)
        return false;
    return CloseDf(table);
}

// ---------------------------------------------------------------------------
// The open-table list

TABLEOBJECT *AddOpenTable(TABLEOBJECT *table)
{
    UserSlot *inst = InstanceOf(table);
    if (!LockEngine(inst))
        return nullptr;
    if (!InList(inst, table)) {
        table->next = nullptr;
        table->prev = nullptr;
        AppendToChain(inst->open_tables, table);
    }
    table->owner->current_table_object = table;
    UnlockEngine(inst);
    return table;
}

int UnlinkOpenTable(TABLEOBJECT *table)
{
    UserSlot *inst = InstanceOf(table);
    if (!LockEngine(inst))
        return 0;
    if (InList(inst, table)) {
        // Closing the only open table also empties the system-variable table.
        if (table->next == nullptr && table->prev == nullptr)
            CallHook(g_store_hooks.free_sysvar_table, table->owner);
        TABLEOBJECT *replacement = nullptr;
        if (inst->open_tables == table) {
            inst->open_tables = table->next;
            if (table->next != nullptr)
                table->next->prev = nullptr;
            replacement = table->next;
        } else {
            table->prev->next = table->next;
            if (table->next != nullptr)
                table->next->prev = table->prev;
            replacement = table->prev;
        }
        VELQUOR_OBJECT *obj = table->owner;
        if (inst->open_tables == nullptr)
            obj->current_table_object = nullptr;
        else if (obj->current_table_object == table)
            obj->current_table_object = replacement;
    } else if (table->owner->current_table_object == table) {
        table->owner->current_table_object = nullptr;
    }
    table->next = nullptr;
    table->prev = nullptr;
    UnlockEngine(inst);
    return 1;
}

// The open table of obj on that file; shared_only skips private objects,
// which their first close ends whatever other holders think.
static TABLEOBJECT *FindTableOf(VELQUOR_OBJECT *obj, const char *file_name, bool shared_only)
{
    if (obj == nullptr || obj->slot == nullptr)
        return nullptr;
    char name[kNameSize];
    if (!CopyTrimmedName(file_name, name, sizeof name))
        return nullptr;
    char directory[kPathBufferSize];
    ResolvedDirectory(name, directory, sizeof directory);
    const char *base = PathFileName(name);
    UserSlot *inst = obj->slot;
    if (!LockEngine(inst))
        return nullptr;
    TABLEOBJECT *found = nullptr;
    for (TABLEOBJECT *t = inst->open_tables; t != nullptr; t = t->next) {
        // Another statement object's table lives in a heap released at that
        // object's next statement: it is never handed out here.
        if (t->owner != obj || (shared_only && t->private_flag))
            continue;
        if (QRV_StrICmp(PathFileName(t->file_name), base) == 0 && QRV_StrICmp(t->directory, directory) == 0) {
            found = t;
            break;
        }
    }
    UnlockEngine(inst);
    return found;
}

TABLEOBJECT *FindOpenTable(VELQUOR_OBJECT *obj, const char *file_name)
{
    return FindTableOf(obj, file_name, false);
}

TABLEOBJECT *IsOpenTable(TABLEOBJECT *table)
{
    if (table == nullptr)
        return nullptr;
    // The pointer may name a table that was closed and freed: it is compared,
    // never followed, so the instances are searched instead of asked of it.
    for (UserSlot *inst = g_first_instance; inst != nullptr; inst = inst->next) {
        if (!LockEngine(inst))
            continue;
        bool found = InList(inst, table);
        UnlockEngine(inst);
        if (found)
            return table;
    }
    return nullptr;
}

// Closes every table of the list that matches (all when obj is NULL).
static int CloseListed(UserSlot *inst, VELQUOR_OBJECT *only)
{
    if (!LockEngine(inst))
        return 0;
    TABLEOBJECT *t = inst->open_tables;
    while (t != nullptr) {
        TABLEOBJECT *next = t->next;
        if (only == nullptr || t->owner == only) {
            if (!CloseSteps(t, false)) {
                // A header that cannot be written leaves the object alive but
                // out of the list; its memory goes with its owner's heap.
                QRV_CloseFile(t->file);
                t->file = nullptr;
                ReleaseTableHold(t);
            }
        }
        t = next;
    }
    if (only == nullptr)
        inst->open_tables = nullptr;
    UnlockEngine(inst);
    return 1;
}

void FlushTableHeaders(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return;
    UserSlot *inst = obj->slot;
    // Collected under the engine mutex, written after it: a header write
    // waits for the file lock, whose holder may want the mutex.
    std::vector<TABLEOBJECT *> due;
    if (!LockEngine(inst))
        return;
    for (TABLEOBJECT *t = inst->open_tables; t != nullptr; t = t->next)
        if (t->owner == obj && t->header_pending && t->write_depth == 0)
            due.push_back(t);
    UnlockEngine(inst);
    for (TABLEOBJECT *t : due)
        FlushTableHeader(t);
}

int CloseAllTables(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return 0;
    return CloseListed(obj->slot, nullptr);
}

int CloseObjectTables(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return 0;
    return CloseListed(obj->slot, obj);
}

bool ShowOpenTables(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return false;
    UserSlot *inst = obj->slot;
    if (!LockEngine(inst))
        return false;
    bool any = false;
    for (TABLEOBJECT *t = inst->open_tables; t != nullptr; t = t->next) {
        ReportMessage(obj, nullptr, t->file_name, kStoreTitle, kMsgInfo);
        any = true;
    }
    UnlockEngine(inst);
    return any;
}

void DisplayOpenTables(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    obj->work_message[0] = '\0';
    if (!QRV_WaitForMutex(inst, inst->engine_mutex))
        return;
    for (TABLEOBJECT *table = inst->open_tables; table != nullptr; table = table->next) {
        AppendText(obj->work_message, sizeof obj->work_message, table->file_name);
        AppendText(obj->work_message, sizeof obj->work_message, ";");
    }
    QRV_ReleaseMutex(inst, inst->engine_mutex);
    DisplayMessage(inst, obj->work_message);
}

bool ForgetClosedTable(TABLEOBJECT **table)
{
    if (table != nullptr && *table != nullptr && IsOpenTable(*table) == nullptr)
        *table = nullptr;
    return true;
}

bool ClearTablePointer(TABLEOBJECT **table)
{
    if (table != nullptr)
        *table = nullptr;
    return true;
}

// After a close: the caller's pointer is cleared once the table object has
// left the instance's open-table list.
static void ClearIfClosed(TABLEOBJECT **table, UserSlot *inst, TABLEOBJECT *closing)
{
    if (!LockEngine(inst))
        return;
    bool still_open = InList(inst, closing);
    UnlockEngine(inst);
    if (!still_open)
        *table = nullptr;
}

bool ForceCloseTablePointer(TABLEOBJECT **table)
{
    if (table == nullptr || *table == nullptr)
        return true;
    if (IsOpenTable(*table) == nullptr)
        return false;
    UserSlot *inst = InstanceOf(*table);
    TABLEOBJECT *closing = *table;
    ForceCloseDf(closing);
    ClearIfClosed(table, inst, closing);
    return true;
}

bool RemoveTablePointer(TABLEOBJECT **table)
{
    if (table == nullptr || *table == nullptr)
        return true;
    UserSlot *inst = InstanceOf(*table);
    TABLEOBJECT *closing = *table;
    CloseAndRemoveTable(closing);
    ClearIfClosed(table, inst, closing);
    return true;
}

int CloseAndRemoveTable(TABLEOBJECT *table)
{
    if (table == nullptr || table->owner == nullptr)
        return -1;
    VELQUOR_OBJECT *obj = table->owner;
    CopyText(obj->work_message, sizeof obj->work_message, table->file_name);
    ForceCloseDf(table);
    return QRV_RemoveFile(obj->work_message);
}

// ---------------------------------------------------------------------------
// Switches and accessors

// Every statement of every thread sets the switch (a SET turns it off): the
// instance's one byte is stored and read atomically.
int StorageMessagesOn(UserSlot *inst)
{
    if (inst != nullptr)
        __atomic_store_n(&inst->storage_messages, 1, __ATOMIC_RELAXED);
    return 1;
}

int StorageMessagesOff(UserSlot *inst)
{
    if (inst != nullptr)
        __atomic_store_n(&inst->storage_messages, 0, __ATOMIC_RELAXED);
    return 0;
}

TABLEOBJECT *GetCurrentTable(VELQUOR_OBJECT *obj)
{
    return obj ? obj->current_table_object : nullptr;
}

recordinfo *GetCurrentRecordList(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *t = GetCurrentTable(obj);
    return t ? t->records : nullptr;
}

INDEXOBJECT *GetCurrentIndexes(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *t = GetCurrentTable(obj);
    return t ? t->indexes : nullptr;
}

LISTINFO *GetCurrentList(VELQUOR_OBJECT *obj)
{
    TABLEOBJECT *t = GetCurrentTable(obj);
    return t ? t->result_list : nullptr;
}

int64_t GetHeaderRecordCount(TABLEOBJECT *table)
{
    return table ? table->RecordCount() : 0;
}

bool SetIndexBuildCallback(TABLEOBJECT *table, TableRecordCallback callback)
{
    if (table == nullptr || callback == nullptr)
        return false;
    table->index_build_callback = callback;
    return true;
}

TABLEOBJECT *ClearIndexBuildCallback(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->index_build_callback = nullptr;
    return table;
}

bool ClearCurrentRecordNumber(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->current_record = 0;
    return true;
}

UserSlot *SetDebugMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->DebugMode = 1;
    return inst;
}

UserSlot *ClearDebugMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->DebugMode = 0;
    return inst;
}

int IsExtendedTable(TABLEOBJECT *table)
{
    return (table != nullptr && table->Type() == kExtendedTableType) ? 1 : 0;
}

bool IsMemoTableVersion(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    uint8_t type = table->Type();
    return type == kMemoTableType8B || type == kMemoTableType83 || type == kMemoTableTypeF5;
}

bool HasPlainTableVersion(TABLEOBJECT *table)
{
    return table != nullptr && (table->Type() == kPlainTableType || IsExtendedTable(table));
}

bool IsSupportedTableVersion(TABLEOBJECT *table)
{
    return !IsMemoTableVersion(table) && HasPlainTableVersion(table);
}

char *GetFieldValue(recordinfo *list, const char *field_name)
{
    recordinfo *node = findfield(list, field_name);
    return node ? node->value : nullptr;
}

char *GetCurrentRecordField(TABLEOBJECT *table, const char *field_name)
{
    return table ? GetFieldValue(table->records, field_name) : nullptr;
}

char *GetRecordText(TABLEOBJECT *table)
{
    if (table == nullptr || table->record_buffer == nullptr)
        return nullptr;
    table->record_buffer[table->RecordLength()] = '\0';
    return table->record_buffer + 1;
}

char *CopyRecordText(TABLEOBJECT *table, char *buffer)
{
    if (table == nullptr || buffer == nullptr || table->record_buffer == nullptr)
        return nullptr;
    int64_t length = table->RecordLength() - 1;
    if (length < 0)
        length = 0;
    std::memcpy(buffer, table->record_buffer + 1, static_cast<size_t>(length));
    buffer[length] = '\0';
    return buffer;
}

bool ResetCurrentRecord(TABLEOBJECT *table)
{
    return table != nullptr && ResetRecordList(table->records);
}

char *GetCurrentFieldBuffer(TABLEOBJECT *table, int32_t n)
{
    return table != nullptr ? GetRecordFieldBuffer(table->records, n) : nullptr;
}

int32_t GetCurrentFieldSerial(TABLEOBJECT *table, const char *field_name)
{
    return table != nullptr ? GetRecordFieldSerial(table->records, field_name) : -1;
}

bool SetCurrentFieldBySerial(TABLEOBJECT *table, int32_t n, const char *text)
{
    if (table == nullptr)
        return false;
    recordinfo *node = GetRecordObject(table->records, n);
    if (node == nullptr || node->value == nullptr || node->width < 0)
        return false;
    const char *source = text != nullptr ? text : "";
    size_t length = strnlen(source, static_cast<size_t>(node->width));
    std::memset(node->value, ' ', static_cast<size_t>(node->width));
    std::memcpy(node->value, source, length);
    node->value[node->width] = '\0';
    return true;
}

int64_t GetTableRecordCountByName(VELQUOR_OBJECT *obj, const char *path)
{
    TABLEOBJECT *table = OpenDfShared(obj, path);
    if (table == nullptr)
        return -1;
    int64_t count = GetRecordCount(table);
    CloseDf(table);
    return count;
}
