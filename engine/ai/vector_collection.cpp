/*
 * Creates, opens, changes and drops vector collections, each a page file whose page 0 holds its
 * encoded definition. A thread must call zvec_init before it creates, opens or drops by name,
 * because the directory is kept per thread. Create and drop each take effect with one rename; what
 * an interrupted one leaves under a temporary name is deleted by the next create of that
 * collection. Open checks the data pages and maps record ids to their places. Within a
 * transaction, the saved definition and the list of id changes let a rollback bring memory back in
 * step with the file.
 */
#include "ai/vector_collection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ai/vector_store_internal.h"
#include "core/byte_order.h"
#include "core/platform/durable_file.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"

namespace {

constexpr size_t kCollectionPathRoom = 256;
// A collection path has at most 255 characters; with ".vdrop" and the terminator that makes 262.
constexpr size_t kTempPathRoom = 264;
// A doomed path of up to 261 characters, a five-character suffix and the terminator make 267.
constexpr size_t kSidePathRoom = 300;

thread_local char g_directory[256];
// An empty directory is a valid setting that leaves paths relative, so a separate flag records
// whether zvec_init has run.
thread_local bool g_initialised = false;

// Ends the process at once when the environment variable holds this stage's name, which stops a
// create or drop just before or just after its rename. With the variable unset it does nothing.
void CrashPoint(const char *stage)
{
    const char *v = std::getenv("ZVEC_CATALOG_CRASH_STAGE");
    if (v != nullptr && std::strcmp(v, stage) == 0)
        QRV_ExitAtOnce(ZVEC_CATALOG_CRASH_EXIT);
}

// Records the message and hands the code back, so that a failing check is a single return
// statement.
int32_t Fail(const char *message, int32_t code)
{
    zvec_set_error(message);
    return code;
}

// A name that becomes part of a path: no separators, no control characters,
// no ':' or "..", not starting with '.'.
bool SafeName(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '.' || std::strstr(name, "..") != nullptr)
        return false;
    // Bytes are compared as unsigned: as signed values, the bytes of non-ASCII UTF-8 letters would
    // be negative and count as control characters.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\' || *p == ':')
            return false;
    return true;
}

void CopyField(uint8_t *out, size_t room, const char *text)
{
    // Clearing the whole field first keeps the bytes after the text zero, so equal texts encode to
    // equal bytes. A text that is too long is cut to room - 1 bytes, which leaves a terminator.
    std::memset(out, 0, room);
    size_t n = std::strlen(text);
    if (n >= room)
        n = room - 1;
    std::memcpy(out, text, n);
}

void ReadField(char *out, size_t room, const uint8_t *in)
{
    size_t n = 0;
    // Stops at room - 1 even when the stored field holds no zero byte, so a damaged page cannot
    // carry the copy past the field.
    while (n + 1 < room && in[n] != 0)
        ++n;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// Moves a page file's log and checkpoint beside another name. The lock file
// is moved only where no lock file of the new name exists (one may be held).
void MoveSideFiles(const char *from, const char *to)
{
    static const char *const suffixes[] = {".vwal", ".vchk", ".vlck"};
    for (const char *suffix : suffixes) {
        char a[kSidePathRoom];
        char b[kSidePathRoom];
        if (!zvec_path_with_suffix(a, sizeof a, from, suffix) || !zvec_path_with_suffix(b, sizeof b, to, suffix))
            continue;
        // Each side file is optional, so a missing one is skipped and not an error.
        if (!QRV_FileExists(a))
            continue;
        if (std::strcmp(suffix, ".vlck") == 0) {
            if (CwdRenameFile(a, b) != 0)
                CwdRemoveFile(a);
        } else {
            QRV_ReplaceFile(a, b);
        }
    }
}

void DeleteLeftover(const char *path)
{
    if (zvec_file_exists(path))
        zvec_file_delete(path);
}

} // namespace

// Fixed offsets and little-endian numbers keep the stored form independent of struct padding and
// of the machine's byte order. The last field ends at 556 + 4 = 560, which is
// ZVEC_DEFINITION_SIZE. An offset changed here must change in zvec_definition_decode too, and
// existing files would then be misread.
void zvec_definition_encode(const ZVEC_CollectionDef &def, uint8_t *out)
{
    std::memset(out, 0, ZVEC_DEFINITION_SIZE);
    CopyField(out + 0, 64, def.name);
    StoreLE32(out + 64, def.dimension);
    StoreLE32(out + 68, def.metric);
    StoreLE32(out + 72, def.index_kind);
    StoreLE32(out + 76, def.reserved);
    StoreLE64(out + 80, def.next_record_id);
    StoreLE64(out + 88, def.record_count);
    CopyField(out + 96, 64, def.source_table);
    CopyField(out + 160, 64, def.source_key_field);
    CopyField(out + 224, 256, def.source_text_fields);
    StoreLE32(out + 480, def.binding_flags);
    CopyField(out + 484, 64, def.provider_name);
    StoreLE32(out + 548, def.chunk_tokens);
    StoreLE32(out + 552, def.chunk_overlap);
    StoreLE32(out + 556, def.provider_flag);
}

// Reads the fields from the offsets zvec_definition_encode uses. Each text field is as wide in the
// struct as on the page, so sizeof serves for both. No values are checked here; the dimension is
// checked in zvec_catalog_page_read.
void zvec_definition_decode(const uint8_t *in, ZVEC_CollectionDef &def)
{
    std::memset(&def, 0, sizeof def);
    ReadField(def.name, sizeof def.name, in + 0);
    def.dimension = LoadLE32(in + 64);
    def.metric = LoadLE32(in + 68);
    def.index_kind = LoadLE32(in + 72);
    def.reserved = LoadLE32(in + 76);
    def.next_record_id = LoadLE64(in + 80);
    def.record_count = LoadLE64(in + 88);
    ReadField(def.source_table, sizeof def.source_table, in + 96);
    ReadField(def.source_key_field, sizeof def.source_key_field, in + 160);
    ReadField(def.source_text_fields, sizeof def.source_text_fields, in + 224);
    def.binding_flags = LoadLE32(in + 480);
    ReadField(def.provider_name, sizeof def.provider_name, in + 484);
    def.chunk_tokens = LoadLE32(in + 548);
    def.chunk_overlap = LoadLE32(in + 552);
    def.provider_flag = LoadLE32(in + 556);
}

int32_t zvec_init(const char *directory)
{
    if (directory == nullptr)
        return Fail("zvec_init: db_path is NULL", ZVEC_ERR_ARGUMENT);
    // A path that is too long is refused and not cut, since a cut path would name another
    // directory.
    if (std::strlen(directory) >= sizeof g_directory)
        return Fail("zvec_init: db_path too long", ZVEC_ERR_ARGUMENT);
    CopyText(g_directory, sizeof g_directory, directory);
    g_initialised = true;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

// After this, create, open and drop on this thread fail with ZVEC_ERR_NOT_INITIALISED until
// zvec_init runs again. Handles already open do not use the directory.
void zvec_reset()
{
    g_directory[0] = '\0';
    g_initialised = false;
}

// Does not check the name for separators: create, open and drop run SafeName before they call it.
bool zvec_collection_path(char *out, size_t size, const char *name)
{
    if (out == nullptr || size == 0)
        return false;
    out[0] = '\0';
    if (name == nullptr)
        return false;
    size_t dl = std::strlen(g_directory);
    size_t nl = std::strlen(name);
    // The 7 stands for a separator, the five characters of ".zvec" and the terminator. "data" and
    // "docs" give 4 + 4 + 7 = 15, exactly what "data/docs.zvec" needs. The separator is counted
    // even where none is added.
    if (dl + nl + 7 > kCollectionPathRoom || dl + nl + 7 > size)
        return false;
    bool sep = dl > 0 && g_directory[dl - 1] != '/' && g_directory[dl - 1] != '\\';
    std::snprintf(out, size, "%s%s%s.zvec", g_directory, sep ? "/" : "", name);
    return true;
}

int32_t zvec_catalog_page_write(ZVEC_File *file, const ZVEC_CollectionDef &def)
{
    // The page is built from zeros on each write, so nothing of an earlier definition stays
    // behind.
    uint8_t page[ZVEC_PAGE_SIZE] = {};
    StoreLE32(page + ZVEC_PH_MAGIC, ZVEC_PAGE_MAGIC);
    StoreLE16(page + ZVEC_PH_VERSION, 1);
    StoreLE16(page + ZVEC_PH_TYPE, ZVEC_PAGE_TYPE_CATALOG);
    StoreLE64(page + ZVEC_PH_PAGE_NO, 0);
    // 592 is the 32-byte page header plus the 560 bytes of the definition.
    StoreLE32(page + ZVEC_PH_BYTES_USED, 592);
    StoreLE32(page + ZVEC_PH_SLOT_END, 592);
    StoreLE32(page + ZVEC_PH_RECORD_START, ZVEC_PAGE_SIZE);
    zvec_definition_encode(def, page + ZVEC_PAGE_HEADER_SIZE);
    return zvec_file_write_page(file, 0, page);
}

// The definition is decoded before its dimension is checked, so def may be filled in on failure
// too; callers must go by the return code.
int32_t zvec_catalog_page_read(ZVEC_File *file, ZVEC_CollectionDef &def)
{
    uint8_t page[ZVEC_PAGE_SIZE];
    int32_t rc = zvec_file_read_page(file, 0, page);
    if (rc != ZVEC_OK)
        return rc;
    if (LoadLE32(page + ZVEC_PH_MAGIC) != ZVEC_PAGE_MAGIC || LoadLE16(page + ZVEC_PH_TYPE) != ZVEC_PAGE_TYPE_CATALOG)
        return Fail("zvec_catalog_page_read: bad magic/page_type - not a valid collection file", ZVEC_ERR_CORRUPT);
    zvec_definition_decode(page + ZVEC_PAGE_HEADER_SIZE, def);
    // Every record's size follows from the dimension: a value out of range
    // would have the scans misread the pages.
    if (def.dimension < 1 || def.dimension > ZVEC_MAX_DIMENSION)
        return Fail("zvec_catalog_page_read: collection definition is corrupt", ZVEC_ERR_CORRUPT);
    return ZVEC_OK;
}

// Checks its arguments before it touches the disk, then builds and closes the page file under a
// temporary name and renames it. The final name therefore never stands for a half-written
// collection. No handle is returned; the caller opens the collection separately.
int32_t zvec_collection_create(const char *name, uint32_t dimension, uint32_t metric, const char *source_table,
                               const char *key_field, const char *text_fields, const char *provider,
                               uint32_t chunk_tokens, uint32_t overlap)
{
    if (!g_initialised)
        return Fail("zvec_collection_create: zvec_init() not called", ZVEC_ERR_NOT_INITIALISED);
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= 64 || !SafeName(name))
        return Fail("zvec_collection_create: bad collection name", ZVEC_ERR_ARGUMENT);
    if (dimension == 0 || dimension > ZVEC_MAX_DIMENSION)
        return Fail("zvec_collection_create: dim must be between 1 and 4096", ZVEC_ERR_ARGUMENT);
    // The range test relies on the metrics being numbered 1 to 3 without a gap.
    if (metric < ZVEC_METRIC_L2 || metric > ZVEC_METRIC_DOT)
        return Fail("zvec_collection_create: unknown metric", ZVEC_ERR_ARGUMENT);
    // Table and key come together or not at all. When both are null, text_fields is ignored.
    if ((source_table == nullptr) != (key_field == nullptr))
        return Fail("zvec_collection_create_related: source table and key must be specified together",
                    ZVEC_ERR_ARGUMENT);
    if (source_table != nullptr &&
        (source_table[0] == '\0' || key_field[0] == '\0' || std::strlen(source_table) >= 64 ||
         std::strlen(key_field) >= 64 || (text_fields != nullptr && std::strlen(text_fields) >= 256)))
        return Fail("zvec_collection_create_related: invalid or overlong relationship field", ZVEC_ERR_ARGUMENT);
    // The overlap must stay below the chunk size or chunks would not advance: with 100 tokens and
    // an overlap of 100, the next chunk would start where the last one did.
    if (provider != nullptr &&
        (provider[0] == '\0' || std::strlen(provider) >= 64 || chunk_tokens == 0 || chunk_tokens > 8192 ||
         overlap >= chunk_tokens))
        return Fail("zvec_collection_create: invalid provider or chunking configuration", ZVEC_ERR_ARGUMENT);
    if (provider == nullptr && (chunk_tokens != 0 || overlap != 0))
        return Fail("zvec_collection_create: chunking requires a provider configuration", ZVEC_ERR_ARGUMENT);
    char path[kCollectionPathRoom];
    if (!zvec_collection_path(path, sizeof path, name))
        return Fail("zvec_collection_create: db_path/name too long", ZVEC_ERR_ARGUMENT);
    if (zvec_file_exists(path))
        return Fail("zvec_collection_create: collection already exists", ZVEC_ERR_EXISTS);
    char fresh[kTempPathRoom];
    char doomed[kTempPathRoom];
    zvec_path_with_suffix(fresh, sizeof fresh, path, ".vnew");
    zvec_path_with_suffix(doomed, sizeof doomed, path, ".vdrop");
    // Either file may remain from a create or drop that was cut short. They are deleted only once
    // the final name is known to be free.
    DeleteLeftover(fresh);
    DeleteLeftover(doomed);
    ZVEC_File *file = zvec_file_create(fresh);
    if (file == nullptr)
        return ZVEC_ERR_IO;
    ZVEC_CollectionDef def = {};
    CopyText(def.name, sizeof def.name, name);
    def.dimension = dimension;
    def.metric = metric;
    def.index_kind = ZVEC_INDEX_FLAT;
    // Ids start at 1, because the recovery scan takes a used slot with id 0 for damage. The scan
    // also expects 1 as the next id of an empty collection, so the first open of a new one has
    // nothing to repair.
    def.next_record_id = 1;
    if (source_table != nullptr) {
        CopyText(def.source_table, sizeof def.source_table, source_table);
        CopyText(def.source_key_field, sizeof def.source_key_field, key_field);
        if (text_fields != nullptr)
            CopyText(def.source_text_fields, sizeof def.source_text_fields, text_fields);
        def.binding_flags = 1;
    }
    if (provider != nullptr) {
        CopyText(def.provider_name, sizeof def.provider_name, provider);
        def.chunk_tokens = chunk_tokens;
        def.chunk_overlap = overlap;
        def.provider_flag = 1;
    }
    int32_t rc = zvec_catalog_page_write(file, def);
    // The file is closed before the rename, so no handle is left that knows it by its temporary
    // name.
    zvec_file_close(file);
    if (rc != ZVEC_OK) {
        zvec_file_delete(fresh);
        return rc;
    }
    CrashPoint("create_before_commit");
    if (CwdRenameFile(fresh, path) != 0) {
        zvec_file_delete(fresh);
        return Fail("zvec_collection_create: atomic commit rename failed", ZVEC_ERR_IO);
    }
    // The rename changes a directory entry, so it is the directory that has to be synced for the
    // new name to last through a power loss.
    QRV_SyncDirectoryOf(path);
    // Side files are found by the page file's name, so they have to follow it to the new one.
    MoveSideFiles(fresh, path);
    CrashPoint("create_after_commit");
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

int32_t zvec_collection_create_simple(const char *name, uint32_t dimension, uint32_t metric)
{
    return zvec_collection_create(name, dimension, metric, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

int32_t zvec_collection_create_related(const char *name, uint32_t dimension, uint32_t metric,
                                       const char *source_table, const char *key_field, const char *text_fields)
{
    return zvec_collection_create(name, dimension, metric, source_table, key_field, text_fields, nullptr, 0, 0);
}

namespace {

// Rebuilds the id map and both counters from the data pages, which win when the definition
// disagrees with them. Only the counters and an unformatted last page are repaired; a broken
// layout makes the open fail.
int32_t RecoveryScan(ZVEC_Collection *c)
{
    uint64_t n = 0;
    int32_t rc = zvec_file_page_count(c->file, &n);
    if (rc != ZVEC_OK)
        return rc;
    uint64_t live = 0;
    uint64_t largest = 0;
    // Pages are read and tested in runs; the records are taken from the
    // run's buffer.
    constexpr uint32_t kRun = 64;
    std::unique_ptr<uint8_t[]> run(new (std::nothrow) uint8_t[size_t(kRun) * ZVEC_PAGE_SIZE]);
    if (!run)
        return Fail("zvec_collection_open: out of memory", ZVEC_ERR_NOMEM);
    uint64_t run_first = 0;
    uint32_t run_count = 0;
    c->ids.clear();
    // Page 0 is the catalog, so data starts at page 1. In a file of 150 pages the reads cover
    // pages 1-64, 65-128 and, cut short by n - j, 129-149.
    for (uint64_t j = 1; j < n; ++j) {
        if (j >= run_first + run_count) {
            run_first = j;
            run_count = n - j < kRun ? static_cast<uint32_t>(n - j) : kRun;
            rc = zvec_file_read_pages(c->file, run_first, run_count, run.get());
            if (rc != ZVEC_OK)
                return rc;
        }
        const uint8_t *page = run.get() + size_t(j - run_first) * ZVEC_PAGE_SIZE;
        // Only the last page is treated this way; elsewhere a zero magic goes on to the layout
        // checks below.
        if (LoadLE32(page + ZVEC_PH_MAGIC) == 0 && j == n - 1) {
            // Allocated but never formatted: a crash between the two writes.
            rc = zvec_file_truncate_pages(c->file, j);
            if (rc != ZVEC_OK)
                return ZVEC_ERR_IO;
            break;
        }
        uint32_t slot_end = LoadLE32(page + ZVEC_PH_SLOT_END);
        uint32_t record_start = LoadLE32(page + ZVEC_PH_RECORD_START);
        // Header size, slot_end, record_start and page size must stand in this rising order before
        // the slots are counted and read.
        if (!zvec_is_data_page(page) || LoadLE64(page + ZVEC_PH_PAGE_NO) != j || slot_end < ZVEC_PAGE_HEADER_SIZE ||
            record_start < slot_end || record_start > ZVEC_PAGE_SIZE)
            return Fail("zvec recovery: corrupt data page layout", ZVEC_ERR_CORRUPT);
        uint32_t slots = zvec_slot_count(page);
        for (uint32_t s = 0; s < slots; ++s) {
            ZVEC_SlotView slot = zvec_slot_read(page, s);
            if (slot.offset == 0)
                continue;
            ZVEC_RecordParts parts;
            // The record's end is summed in 64 bits so that it cannot wrap round to a small value
            // and pass. Deleted records are checked as well, because the test for deletion comes
            // afterwards.
            if (slot.offset < record_start || uint64_t(slot.offset) + slot.length > ZVEC_PAGE_SIZE || slot.id == 0 ||
                !zvec_record_parts(page, slot, parts) || parts.dimension != c->def.dimension)
                return Fail("zvec recovery: corrupt slot or ID map", ZVEC_ERR_CORRUPT);
            if (slot.deleted != 0)
                continue;
            ++live;
            if (slot.id > largest)
                largest = slot.id;
            // Growing the map can throw; the exception is turned into a code here, as the callers
            // work with return codes.
            try {
                c->ids.emplace(slot.id, ZVEC_RecordPlace{j, s});
            } catch (...) {
                return Fail("zvec_collection_open: out of memory", ZVEC_ERR_NOMEM);
            }
        }
    }
    // Live ids 3 and 7 give a count of 2 and a next id of 8. When both stored counters already
    // agree, the catalog page is not written.
    uint64_t expected_next = live == 0 ? 1 : largest + 1;
    if (live == c->def.record_count && expected_next == c->def.next_record_id)
        return ZVEC_OK;
    c->def.record_count = live;
    c->def.next_record_id = expected_next;
    return zvec_catalog_page_write(c->file, c->def);
}

} // namespace

// Once the arguments have passed, *out is null until the scan has succeeded. The caller then owns
// the handle and gives it back through zvec_collection_close, which frees it.
int32_t zvec_collection_open(const char *name, ZVEC_Collection **out)
{
    if (!g_initialised)
        return Fail("zvec_collection_open: zvec_init() not called", ZVEC_ERR_NOT_INITIALISED);
    if (name == nullptr || out == nullptr || !SafeName(name))
        return Fail("zvec_collection_open: bad argument", ZVEC_ERR_ARGUMENT);
    *out = nullptr;
    char path[kCollectionPathRoom];
    if (!zvec_collection_path(path, sizeof path, name))
        return Fail("zvec_collection_open: db_path/name too long", ZVEC_ERR_ARGUMENT);
    // Only a missing file is "does not exist": a lock time-out or a damaged
    // log keeps its own message and code.
    if (!zvec_file_exists(path))
        return Fail("zvec_collection_open: collection does not exist", ZVEC_ERR_NOT_FOUND);
    int32_t code = ZVEC_OK;
    ZVEC_File *file = zvec_file_open_status(path, &code);
    if (file == nullptr) {
        if (code == ZVEC_ERR_NOT_FOUND)
            zvec_set_error("zvec_collection_open: collection does not exist");
        return code;
    }
    ZVEC_Collection *c = new (std::nothrow) ZVEC_Collection;
    if (c == nullptr) {
        zvec_file_close(file);
        return Fail("zvec_collection_open: out of memory", ZVEC_ERR_NOMEM);
    }
    c->file = file;
    int32_t rc = zvec_catalog_page_read(file, c->def);
    if (rc == ZVEC_OK)
        rc = RecoveryScan(c);
    // The caller has not received the handle yet, so the file and the object must be released
    // here.
    if (rc != ZVEC_OK) {
        zvec_file_close(file);
        delete c;
        return rc;
    }
    c->dirty = false;
    std::memset(&c->saved, 0, sizeof c->saved);
    zvec_set_error(nullptr);
    *out = c;
    return ZVEC_OK;
}

namespace {

// Goes from the newest change to the oldest, so that the oldest state of an id wins. If a record
// was moved from page 2 to page 3 and then deleted, the first step restores page 3 and the second
// page 2; the other order would end on page 3. An id that was not live before its change is
// erased.
void UndoIdChanges(ZVEC_Collection *c)
{
    for (size_t i = c->id_changes.size(); i-- > 0;) {
        const ZVEC_Collection::IdChange &change = c->id_changes[i];
        if (change.was_live)
            c->ids[change.id] = change.place;
        else
            c->ids.erase(change.id);
    }
    c->id_changes.clear();
}

} // namespace

// An open transaction is undone, not committed, so a caller must commit before closing to keep its
// changes. The id map needs no undoing because it is deleted with the collection.
int32_t zvec_collection_close(ZVEC_Collection *collection)
{
    if (collection == nullptr)
        return ZVEC_ERR_ARGUMENT;
    if (zvec_file_in_transaction(collection->file)) {
        zvec_file_rollback(collection->file);
        collection->def = collection->saved;
        collection->dirty = false;
    }
    // Saves a definition changed outside a transaction. After the rollback above dirty is false,
    // so no second write follows.
    if (collection->dirty)
        zvec_catalog_page_write(collection->file, collection->def);
    zvec_file_close(collection->file);
    delete collection;
    return ZVEC_OK;
}

int32_t zvec_collection_begin(ZVEC_Collection *collection)
{
    if (collection == nullptr)
        return ZVEC_ERR_ARGUMENT;
    int32_t rc = zvec_file_begin(collection->file);
    if (rc != ZVEC_OK)
        return rc;
    // The commit writes the catalog page with the new counters. Staged from
    // the start it holds its room under the transaction's page cap, so the
    // record that would pass the cap is the one refused, on its insert,
    // and not the whole transaction at commit.
    rc = zvec_catalog_page_write(collection->file, collection->def);
    if (rc != ZVEC_OK) {
        zvec_file_rollback(collection->file);
        return rc;
    }
    // This is the state that rollback and close return to. It is taken only after the file
    // transaction has begun and the catalog page is staged.
    collection->saved = collection->def;
    collection->id_changes.clear();
    return ZVEC_OK;
}

// The catalog page is written before the file commit, so the counters and the records they
// describe go into the same transaction. On failure dirty and the id changes are kept, which a
// following rollback needs to restore the map.
int32_t zvec_collection_commit(ZVEC_Collection *collection)
{
    if (collection == nullptr || !zvec_file_in_transaction(collection->file))
        return ZVEC_ERR_ARGUMENT;
    if (collection->dirty) {
        int32_t rc = zvec_catalog_page_write(collection->file, collection->def);
        if (rc != ZVEC_OK)
            return rc;
    }
    int32_t rc = zvec_file_commit(collection->file);
    if (rc != ZVEC_OK)
        return rc;
    collection->dirty = false;
    collection->id_changes.clear();
    return ZVEC_OK;
}

// The file is rolled back first; if that fails, memory is left as it was. Otherwise the definition
// and the id map return to their state at begin.
int32_t zvec_collection_rollback(ZVEC_Collection *collection)
{
    if (collection == nullptr)
        return ZVEC_ERR_ARGUMENT;
    int32_t rc = zvec_file_rollback(collection->file);
    if (rc != ZVEC_OK)
        return rc;
    collection->def = collection->saved;
    collection->dirty = false;
    UndoIdChanges(collection);
    return ZVEC_OK;
}

// The rename to the doomed name is the point at which the collection is gone. Deleting the file
// comes after it, so a failed delete is reported although the name is already free.
int32_t zvec_collection_drop(const char *name)
{
    if (!g_initialised)
        return Fail("zvec_collection_drop: zvec_init() not called", ZVEC_ERR_NOT_INITIALISED);
    if (name == nullptr || !SafeName(name))
        return Fail("zvec_collection_drop: bad argument", ZVEC_ERR_ARGUMENT);
    char path[kCollectionPathRoom];
    if (!zvec_collection_path(path, sizeof path, name))
        return Fail("zvec_collection_drop: db_path/name too long", ZVEC_ERR_ARGUMENT);
    if (!zvec_file_exists(path))
        return Fail("zvec_collection_drop: collection does not exist", ZVEC_ERR_NOT_FOUND);
    // The collection is dropped only while no handle has it open: a handle
    // would go on writing into a file that is gone. Its lock file is removed
    // while this drop holds it, and no other.
    int32_t lock_code = ZVEC_OK;
    int lock = zvec_lock_acquire(path, &lock_code);
    if (lock < 0)
        return lock_code;
    char doomed[kTempPathRoom];
    zvec_path_with_suffix(doomed, sizeof doomed, path, ".vdrop");
    // A doomed file from an earlier drop would be in the way of the rename.
    DeleteLeftover(doomed);
    CrashPoint("drop_before_commit");
    if (CwdRenameFile(path, doomed) != 0) {
        QRV_CloseLockFile(lock);
        return Fail("zvec_collection_drop: atomic commit rename failed", ZVEC_ERR_IO);
    }
    QRV_SyncDirectoryOf(path);
    // Log and checkpoint leave with the page file, so a new collection of this name does not find
    // them beside it. The lock file is not in this list because the drop still holds it under the
    // old name.
    static const char *const moved[] = {".vwal", ".vchk"};
    for (const char *suffix : moved) {
        char a[kSidePathRoom];
        char b[kSidePathRoom];
        if (zvec_path_with_suffix(a, sizeof a, path, suffix) && zvec_path_with_suffix(b, sizeof b, doomed, suffix) &&
            QRV_FileExists(a))
            QRV_ReplaceFile(a, b);
    }
    CrashPoint("drop_after_commit");
    int32_t rc = zvec_file_delete(doomed);
    char lock_path[kSidePathRoom];
    // The lock file is removed before the lock is released, since after the release another
    // process could already be holding it.
    if (zvec_path_with_suffix(lock_path, sizeof lock_path, path, ".vlck"))
        CwdRemoveFile(lock_path);
    QRV_CloseLockFile(lock);
    return rc;
}

// Hands out a copy, so later changes to the collection do not show in it. Inside a transaction the
// copy includes counters that are not yet committed.
int32_t zvec_collection_get_definition(const ZVEC_Collection *collection, ZVEC_CollectionDef *out)
{
    if (collection == nullptr || out == nullptr)
        return Fail("zvec_collection_get_definition: bad argument", ZVEC_ERR_ARGUMENT);
    *out = collection->def;
    zvec_set_error(nullptr);
    return ZVEC_OK;
}
