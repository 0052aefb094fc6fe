// The pages of an open index held in memory between key operations, found
// by offset, replaced oldest unused first. An open index holds at most
// kPageCacheSlots pages (32 MB) for searches, whatever the file's size; while
// key work holds the file across many records (a batch or a statement, see
// key_upkeep.h) it may hold up to the write cache memory (a process-wide
// setting), so that the changed pages of a batch of random keys stay in
// memory until its end instead of being written and read back one by one,
// and it gives the extra pages back when that hold ends.
//
// Changed pages stay in memory until FlushIndexPages writes each of them
// with one positioned write and then the header's changing fields; the key
// maintenance flushes at the end of every record's key work, or of a batch or
// statement of them (key_upkeep.h), while it holds the index file's lock. A
// changed page pushed out to make room is written then.
//
// Another writer (another object of this process or another process) is
// noticed through the header: every flush counts a change in its first
// eight bytes, and RefreshIndexHeader compares the header's leading fields
// with the file's, dropping every held page when they differ. A search that
// starts while nothing changed reads no more than those few bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <type_traits>

struct INDEXOBJECT;
struct QRV_StreamFacts;

constexpr int32_t kPageCacheSlots = 2048;     // 32 MB of node pages for searches
constexpr int32_t kMostPageCacheSlots = 65536;  // 1 GB: the most the setting allows
constexpr int64_t kDefaultIndexWriteCacheMemory = int64_t{64} << 20;
// The header bytes that change with the tree: change count, root, end of
// file, leaf count, keys per node, key count ... up to the first key name.
constexpr int32_t kHeaderChangingBytes = 96;

// The memory one index may hold in pages while key work holds its file across
// many records; 0 restores the default, values below the search cache's
// 32 MB count as 32 MB. Process-wide; indexes opened afterwards follow it.
void SetIndexWriteCacheMemory(int64_t bytes);
int64_t IndexWriteCacheMemory();

struct PAGECACHESLOT {
    uint8_t *page;    // kIndexPageSize bytes from the owner's heap, or NULL
    int64_t offset;   // the page's offset; 0 for a free slot
    int32_t next;     // next slot of the same bucket, -1 at the end
    // While dirty, the bytes [changed_from, changed_to) of the page are all
    // that may differ from the file's; the write takes only those.
    int32_t changed_from;
    int32_t changed_to;
    // ... but for [same_from, same_to) inside them, when that is not empty:
    // bytes known unchanged between two changes (a node's count at its head
    // and the key added at its end), which a store need not go over.
    int32_t same_from;
    int32_t same_to;
    uint8_t dirty;
    uint8_t referenced;
    // The whole page lies inside the file: it was read whole from it, or
    // written up to its end, under the lock that keeps the file from being
    // shortened. Its changes may then be stored through a mapping.
    uint8_t in_file;
};

// One block from the owner's heap: this record, then the bucket heads, then
// the slots.
struct PAGECACHE {
    int32_t limit;        // slots for searches (kPageCacheSlots unless set lower)
    int32_t write_limit;  // slots while key work spans records (>= limit)
    int32_t capacity;     // slots in the block: the larger of the two
    int32_t used;         // slots handed out so far (free slots lie behind them)
    int32_t hand;         // the replacement clock's hand
    int32_t dirty;        // slots changed since their page was last written
    // While any slot is dirty, every dirty one lies in [dirty_low, dirty_high]:
    // a flush looks at those slots only, not at every page held.
    int32_t dirty_low;
    int32_t dirty_high;
    int32_t bucket_mask;  // buckets - 1 (a power of two)
    int32_t *buckets;
    PAGECACHESLOT *slots;
};
static_assert(std::is_trivially_destructible_v<PAGECACHE>, "lives in the engine heap");

// The page at offset, read from the file when not held; NULL when it lies
// outside the file, cannot be read, or memory is short. The pointer holds
// until the next call that may bring in another page.
const uint8_t *PeekIndexPage(INDEXOBJECT *index, int64_t offset);
// The same page, to be changed: written at the next flush.
uint8_t *ChangeIndexPage(INDEXOBJECT *index, int64_t offset);
// The same, when the caller changes only the bytes [from, to) of the page:
// the flush writes no more of it than the bytes changed so far (a byte
// changed outside the range may never reach the file).
uint8_t *ChangeIndexPage(INDEXOBJECT *index, int64_t offset, int32_t from, int32_t to);
// The same, when a key goes into a node or out of it: the node's count and
// the entries [entries_from, entries_to) change, noted as two stretches so
// that a store into the file leaves out the entries between them.
uint8_t *ChangeNodeEntries(INDEXOBJECT *index, int64_t offset, int32_t entries_from, int32_t entries_to);
// Stores a whole page at its own offset (node header), written at the next
// flush; the file need not reach that offset yet. Of a page held as the file
// has it, only the bytes from the first to the last that differ are written.
bool PutIndexPage(INDEXOBJECT *index, const uint8_t *page);
// The header's changing fields need writing at the next flush.
void MarkIndexHeaderChanged(INDEXOBJECT *index);
// Writes every changed page, then (when it changed) the header with its
// change count raised. False when a write failed.
bool FlushIndexPages(INDEXOBJECT *index);
// Forgets every held page (changed ones are lost: callers flush first).
void DropIndexPages(INDEXOBJECT *index);
// Returns the cache's memory to the owner's heap.
void ReleaseIndexPages(INDEXOBJECT *index);
// Reads the header's changing fields from the file; when another writer
// changed them, takes them over and drops every held page. False when the
// file is shorter than those fields.
bool RefreshIndexHeader(INDEXOBJECT *index);
// The change page's view of the index's file, taken before a read of its
// header that follows (NoteIndexHeaderRead), or the test that the one noted
// still holds: then nothing but this object's own writes moved the file
// since that read, and its header's changing bytes are still the file's.
struct QRV_ChangeView IndexFileView(const INDEXOBJECT *index);
void NoteIndexHeaderRead(INDEXOBJECT *index, const struct QRV_ChangeView &view);
bool IndexHeaderStillRead(INDEXOBJECT *index);
// No header read stands for the file any more (it was made anew under the
// object): the next refresh reads it.
void ForgetIndexHeaderRead(INDEXOBJECT *index);
// Header reads of index files the process has made (for tests).
uint64_t IndexHeaderReads();
// Node pages the process has read from index files (for tests).
uint64_t IndexPageReads();
// Index writes of the process so far (each flush that wrote anything counts
// one): while the count stands still, no index file was written through the
// process's objects.
uint64_t IndexWritesSoFar();
// Lowers (or restores) the number of pages the index may hold, 1 to
// kPageCacheSlots, for searches and key work alike; held pages are written
// and given back first.
bool SetIndexPageLimit(INDEXOBJECT *index, int32_t limit);
// Gives back the pages held beyond the search limit (written first when
// changed). False when a write failed.
bool TrimIndexPages(INDEXOBJECT *index);
// Pages held now (for tests and the benchmark's memory figure).
int32_t HeldIndexPages(const INDEXOBJECT *index);
// The end of the file as the tree knows it (appended pages included).
int64_t IndexFileEnd(INDEXOBJECT *index);
// Whether the page at offset is held (nothing is read).
bool IndexPageHeld(const INDEXOBJECT *index, int64_t offset);
// Whether the page at offset is held and changed since it was last written.
bool IndexPageChanged(const INDEXOBJECT *index, int64_t offset);
// Readies the held pages of an index that is to be kept between statements:
// false when they cannot stand for the file as they are (a changed page, the
// root not held, limits other than an opening sets); otherwise at most
// `most` of them stay, the root among them, and the rest go back (the pages
// used last stay first).
bool PrepareKeptIndexPages(INDEXOBJECT *index, int32_t most);

// Pages kept between statements, by the sessions' kept index objects
// (kept_index_object.h) and the process's kept trees together, stay within
// one memory bound of the process, so that a session that looks up keys all
// over an index finds the pages it read before without reading them again,
// and a process of many indexes and sessions does not grow without end.
// Whatever the bound, a kept index keeps its root and kKeptPagesAtLeast
// pages in all. 0 restores the default.
constexpr int64_t kDefaultKeptIndexMemory = int64_t{32} << 20;
constexpr int32_t kKeptPagesAtLeast = 16;
void SetKeptIndexMemory(int64_t bytes);
int64_t KeptIndexMemory();
// Pages kept now by this process (a forked child starts with none).
int64_t KeptIndexPages();
// Counts pages a session keeps (positive) or takes back or lets go
// (negative).
void CountKeptIndexPages(int64_t delta);
// How many of `wanted` pages a keeping may add within the bound now; the
// kept trees give back their pages, least recently used first, to make room
// before the answer falls short.
int32_t KeptIndexPageRoom(int32_t wanted);
// The pages an index's cache holds memory for (kept or to be kept).
int32_t IndexPageMemory(const INDEXOBJECT *index);

// Searches. Outside key maintenance a search reads the tree under the index
// file's lock, one hold per seek or rewind (IndexSearchFrame), never page by
// page without it: a writer of another session may be halfway through its
// pages. Inside one statement of this thread, a header image found to be the
// file's under the lock stands for the tree for the rest of the statement as
// long as no index write of this process came between, so the held pages of
// that tree serve a search with no question to the file; a page that is not
// held is read under the lock, once the header is found unchanged (a changed
// one drops the held pages and the search starts again). Another process's
// change made during a statement is seen by the first search that must read
// the file, and in any case by the next statement.
// A search that starts while the change page vouches that nothing but this
// object's own writes moved the file since its header was read under the
// lock takes no lock for the pages it holds. Such searches of the process
// so far (for tests).
uint64_t UnlockedIndexSearches();
void BeginIndexStatement();
void EndIndexStatement();
// The header image is the file's now: read or written under the lock.
void NoteIndexHeaderChecked(INDEXOBJECT *index);

class IndexSearchFrame {
public:
    explicit IndexSearchFrame(INDEXOBJECT *index);
    ~IndexSearchFrame();
    IndexSearchFrame(const IndexSearchFrame &) = delete;
    IndexSearchFrame &operator=(const IndexSearchFrame &) = delete;
    // True (once) when the tree was found changed under the search since the
    // last call: its position is stale, the caller starts it again.
    bool TakeMoved();

private:
    INDEXOBJECT *index_ = nullptr;
};

// Trees kept by the process between openings of an index file. A closing
// index leaves its stream (unlocked), its header page and its held pages
// (the root first; as many as the bound on kept pages allows, the pages used
// last before the others) with the process, under the file's identity and
// the path it was opened by. An opening of that path takes the stream back
// when one stat shows the path still names the kept file (the kept stream
// holds that identity, so a file made anew at the path has another one);
// and when the header page it then reads is the kept one (its change count
// not zero) it takes the pages over instead of reading them again. The
// change count is the trust: every change of the tree raises it (a build
// starts it from a number no earlier file of the same identity had), so an
// equal header means the kept pages are the file's pages of that count. A forked child keeps
// nothing and closes nothing of its parent's. An index that its session keeps
// whole (kept_index_object.h) keeps its stream and pages itself, and leaves
// them here only when it is let go.
// True when the index's stream went to the process (index->file is NULL
// then); the caller closes it otherwise. path: the name the opening used
// (NULL: the index's file name).
bool KeepIndexTree(INDEXOBJECT *index, const char *path);
// The kept stream of the file name resolves to, with what the stat told of
// the file; NULL when none is kept or the path names another file now (the
// kept one is closed then).
FILE *TakeKeptIndexFile(const char *name, QRV_StreamFacts *facts);
// Closes what is kept of the file the name resolves to: the index is built
// anew or removed by this process.
void ForgetKeptIndexFile(const char *name);
// Closes everything kept (the engine lets go of its files).
void ForgetKeptIndexFiles();
// Streams kept now by this process, here and by its sessions' kept index
// objects (kept_index_object.h; for tests).
int32_t KeptIndexFileCount();
// The kept tree of the index's file when the header page just read into
// header (kIndexPageSize bytes) is the kept one: its header becomes the
// index's and its pages are held. False when there is none (nothing held).
bool AdoptKeptIndexTree(INDEXOBJECT *index, const uint8_t *header);
// A change count for a file built anew: never zero, and not one an earlier
// file of the same identity could have had.
uint64_t FreshIndexChangeCount();
