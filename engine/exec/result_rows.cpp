#include "exec/result_rows.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/large_memory.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/result_table.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

thread_local int32_t t_forced_chunk_failures = 0;
std::atomic<int64_t> g_result_row_memory{kDefaultResultRowMemory};

constexpr int32_t kArrayColumnWidth = 512;
constexpr int64_t kPrefaultChunkBytes = int64_t{64} << 10;

int64_t RowBytes(const QUERYRESULT *query)
{
    return query->RowWidth + 1;
}

bool TakeForcedFailure()
{
    if (t_forced_chunk_failures <= 0)
        return false;
    --t_forced_chunk_failures;
    return true;
}

// State byte, then each item's text at exactly its width, blank padded.
// Each byte of the row is written once: the values mostly fill their width,
// and blank-filling the whole row first cost as much as the copies.
void WriteRow(QUERYRESULT *query, char *row)
{
    row[0] = query->RowState != '\0' ? query->RowState : ' ';
    char *at = row + 1;
    int64_t left = query->RowWidth;
    for (recordinfo *item = query->RecList; item != nullptr && left > 0; item = item->next) {
        const size_t width = static_cast<size_t>(std::min<int64_t>(std::max<int32_t>(item->width, 0), left));
        const size_t used = item->value != nullptr ? strnlen(item->value, width) : 0;
        if (used > 0)
            std::memcpy(at, item->value, used);
        std::memset(at + used, ' ', width - used);
        at += width;
        left -= static_cast<int64_t>(width);
    }
    if (left > 0)
        std::memset(at, ' ', static_cast<size_t>(left));
}

// A chunk's block: the chunk, then its rows; in the arena each block starts
// on a cache line.
size_t ChunkBlockBytes(int64_t rowBytes)
{
    return sizeof(ROWCHUNK) + static_cast<size_t>(rowBytes);
}

size_t ArenaBlockBytes(int64_t rowBytes)
{
    return (ChunkBlockBytes(rowBytes) + 63) & ~size_t{63};
}

char *ArenaStart(const QUERYRESULT *query)
{
    return static_cast<char *>(query->RowArena.data);
}

int64_t ArenaCapacity(const QUERYRESULT *query)
{
    if (query->RowArena.data == nullptr)
        return 0;
    return static_cast<int64_t>(query->RowArena.mapped) -
           (ArenaStart(query) - static_cast<const char *>(query->RowArena.base));
}

bool InArena(const QUERYRESULT *query, const ROWCHUNK *chunk)
{
    const auto *at = reinterpret_cast<const char *>(chunk);
    return query->RowArena.data != nullptr && at >= ArenaStart(query) &&
           at < ArenaStart(query) + ArenaCapacity(query);
}

// The block of a chunk of a long result, from the query's arena: the rows
// past the first kRowArenaFrom bytes lie in memory of huge pages where the
// system offers them, since the first touch of each small page cost a long
// result more than writing its rows. NULL when the arena cannot serve it
// (the heap serves then).
ROWCHUNK *ArenaChunk(QUERYRESULT *query, int64_t bytes)
{
    if (query->ChunkBytesHeld < kRowArenaFrom)
        return nullptr;
    if (query->RowArena.data == nullptr) {
        // The rows the bound still allows, a block start for each chunk.
        const int64_t rows = std::max<int64_t>(g_result_row_memory.load(std::memory_order_relaxed) -
                                                   query->ChunkBytesHeld, 0);
        const int64_t blocks = rows / std::max<int64_t>(kRowChunkBytes / 2, 1) + 2;
        if (!QRV_ReserveLarge(&query->RowArena, static_cast<size_t>(rows + blocks * int64_t{sizeof(ROWCHUNK) + 64})))
            return nullptr;
        query->RowArenaUsed = 0;
    }
    const int64_t need = static_cast<int64_t>(ArenaBlockBytes(bytes));
    if (query->RowArenaUsed + need > ArenaCapacity(query))
        return nullptr;
    auto *chunk = reinterpret_cast<ROWCHUNK *>(ArenaStart(query) + query->RowArenaUsed);
    query->RowArenaUsed += need;
    return chunk;
}

void FreeChunk(QUERYRESULT *query, ROWCHUNK *chunk)
{
    const int64_t bytes = chunk->RowsCap * RowBytes(query);
    query->ChunkBytesHeld -= bytes;
    if (!InArena(query, chunk)) {
        // The rows lie in the chunk's own block.
        QRV_ObjectFree(query->Owner, chunk);
        return;
    }
    // The arena goes whole with the last chunk; the last block carved is
    // carved again by the next chunk.
    const int64_t at = reinterpret_cast<char *>(chunk) - ArenaStart(query);
    if (at + static_cast<int64_t>(ArenaBlockBytes(bytes)) == query->RowArenaUsed)
        query->RowArenaUsed = at;
}

// Rows of the next chunk: the first holds what kFirstRowChunkBytes holds (at
// least one row), each next one twice its predecessor, up to RowsPerChunk.
int64_t NextChunkRows(const QUERYRESULT *query)
{
    int64_t rows = query->LastChunk != nullptr ? query->LastChunk->RowsCap * 2
                                               : std::max<int64_t>(kFirstRowChunkBytes / RowBytes(query), 1);
    return std::min(rows, query->RowsPerChunk);
}

} // namespace

bool EnsureResultTable(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return false;
    if (query->Result != nullptr)
        return true;
    // The paths are chosen when the file is first needed: most results never
    // leave memory and never cost a name or a directory check.
    bool named = query->ResultPath[0] != '\0' || SetResultTablePaths(query->Owner, query);
    if (named)
        query->Result = CreateResultTable(query->Owner, query->RecList, query->ResultPath);
    if (query->Result != nullptr)
        return true;
    ReportMessage(query->Owner, nullptr, "Can't create dump table", kTitleSql, kMsgError);
    return false;
}

namespace {

// Memory could not be had, or the rows outgrew their bound: from now on
// every row is a record of the result table. The rows already in memory that
// the table does not hold yet go there first, in order (a producer that keeps
// its own table may hold them all).
void MoveRowsToResultTable(QUERYRESULT *query)
{
    query->DumpMode = 1;
    int64_t held = query->Result != nullptr ? ResultTableRecordCount(query->Result) : 0;
    for (int64_t n = std::max<int64_t>(held, 0) + 1; n < query->RowCount; ++n) {
        const char *row = GetRowAddress(query, n);
        if (row == nullptr)
            continue;
        if (!EnsureResultTable(query) || !AppendRowImageToResultTable(query->Result, row, query->RowWidth)) {
            if (query->Result != nullptr)
                ReportMessage(query->Owner, nullptr, "Can't create dump table", kTitleSql, kMsgError);
            query->Aborted = 1;
            break;
        }
    }
    FreeRowChunks(query);
}

// The stored row count changed (CompactRows): chunks past the end go, the last
// one keeps only the rows below the end, so the next row lands in its place.
void TrimChunksToCount(QUERYRESULT *query, int64_t count)
{
    for (ROWCHUNK *chunk = query->FirstChunk; chunk != nullptr; chunk = chunk->NextChunk) {
        if (chunk->RowsUsed > 0 && chunk->LastRowNo > count) {
            chunk->RowsUsed = std::max<int64_t>(count - chunk->FirstRowNo + 1, 0);
            chunk->LastRowNo = chunk->FirstRowNo + chunk->RowsUsed - 1;
        }
    }
    while (query->LastChunk != nullptr && query->LastChunk->RowsUsed == 0 &&
           query->LastChunk != query->FirstChunk) {
        ROWCHUNK *gone = query->LastChunk;
        query->HintChunk = nullptr;
        query->LastChunk = gone->PrevChunk;
        query->LastChunk->NextChunk = nullptr;
        FreeChunk(query, gone);
        --query->ChunkCount;
    }
}

void TrimChunksToRowCount(QUERYRESULT *query)
{
    TrimChunksToCount(query, query->RowCount);
}

constexpr int kReorderLookahead = 8;

void PrefetchRow(const char *row, size_t bytes)
{
    for (size_t at = 0; at < bytes; at += 64)
        __builtin_prefetch(row + at, 1);
    __builtin_prefetch(row + bytes - 1, 1);
}

// The rows at slots (in stored order) put in the order of from (1-based
// numbers into slots, each once; those not named follow in their order):
// each row moves once along the cycles of the permutation, so no second copy
// of the rows is ever held.
void PermuteRows(std::vector<char *> &slots, std::vector<int64_t> from, size_t bytes)
{
    const int64_t count = static_cast<int64_t>(slots.size());
    if (static_cast<int64_t>(from.size()) < count) {
        std::vector<bool> named(static_cast<size_t>(count) + 1, false);
        for (int64_t n : from)
            named[static_cast<size_t>(n)] = true;
        for (int64_t n = 1; n <= count; ++n)
            if (!named[static_cast<size_t>(n)])
                from.push_back(n);
    }
    auto row = [&slots](int64_t n) { return slots[static_cast<size_t>(n - 1)]; };
    std::vector<char> held(bytes);
    std::vector<bool> placed(static_cast<size_t>(count) + 1, false);
    for (int64_t start = 1; start <= count; ++start) {
        if (placed[static_cast<size_t>(start)])
            continue;
        // Row start's place takes row from[start]'s, that one the next, until
        // the cycle comes back to the row held aside.
        std::memcpy(held.data(), row(start), bytes);
        // The rows of a cycle lie anywhere in memory: the row some steps
        // ahead is asked for while this one moves (each row moved is the
        // next one's place, so asking for the sources is enough).
        int64_t ahead = start;
        for (int step = 0; step < kReorderLookahead; ++step) {
            ahead = from[static_cast<size_t>(ahead - 1)];
            if (ahead == start)
                break;
            PrefetchRow(row(ahead), bytes);
        }
        int64_t at = start;
        for (;;) {
            placed[static_cast<size_t>(at)] = true;
            int64_t source = from[static_cast<size_t>(at - 1)];
            if (source == start) {
                std::memcpy(row(at), held.data(), bytes);
                break;
            }
            if (ahead != start) {
                ahead = from[static_cast<size_t>(ahead - 1)];
                if (ahead != start)
                    PrefetchRow(row(ahead), bytes);
            }
            std::memcpy(row(at), row(source), bytes);
            at = source;
        }
    }
}

void DropRowOrder(QUERYRESULT *query)
{
    if (query->RowOrder != nullptr)
        QRV_ObjectFree(query->Owner, query->RowOrder);
    query->RowOrder = nullptr;
    query->RowOrderCount = 0;
}

// The rows the order names put in that order in place, the others dropped,
// and the order given up: what follows (a row appended, marked rows
// dropped) works on the stored rows as they lie.
void ApplyRowOrder(QUERYRESULT *query)
{
    if (query->RowOrder == nullptr)
        return;
    const size_t bytes = static_cast<size_t>(RowBytes(query));
    struct Span {
        const char *start;
        int64_t first;
        int64_t used;
    };
    std::vector<char *> slots;
    std::vector<Span> spans;
    for (ROWCHUNK *chunk = query->FirstChunk; chunk != nullptr; chunk = chunk->NextChunk) {
        if (chunk->RowsUsed <= 0)
            continue;
        spans.push_back({chunk->RowData, static_cast<int64_t>(slots.size()) + 1, chunk->RowsUsed});
        for (int64_t i = 0; i < chunk->RowsUsed; ++i)
            slots.push_back(chunk->RowData + static_cast<size_t>(i) * bytes);
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    const int64_t count = query->RowOrderCount;
    std::vector<int64_t> from;
    from.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const char *address = query->RowOrder[i];
        auto span = std::upper_bound(spans.begin(), spans.end(), address,
                                     [](const char *a, const Span &s) { return a < s.start; });
        --span;
        from.push_back(span->first + (address - span->start) / static_cast<int64_t>(bytes));
    }
    DropRowOrder(query);
    PermuteRows(slots, std::move(from), bytes);
    TrimChunksToCount(query, count);
}

// Replaces the extension of the file-name part (everything after its first
// '.') or appends one.
bool ReplaceExtension(char *path, size_t size, const char *ext)
{
    char *name = path;
    for (char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    char *dot = std::strchr(name, '.');
    if (dot != nullptr)
        *dot = '\0';
    size_t used = std::strlen(path);
    int n = std::snprintf(path + used, size - used, ".%s", ext);
    return n >= 0 && static_cast<size_t>(n) < size - used;
}

bool DumpPath(VELQUOR_OBJECT *obj, const char *name, char *out, size_t size)
{
    int n = std::snprintf(out, size, "user/%s/dump/%s/%s", UserDirectoryName(obj), obj->slot->server_dir_name,
                          name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The user's dump directory exists (made when missing) and the new name's
// dump path is in out.
bool NewDumpPath(VELQUOR_OBJECT *obj, char *name, char *out, size_t size)
{
    if (obj == nullptr || obj->slot == nullptr)
        return false;
    if (!GetTempTableName(obj, name))
        return false;
    if (!QRV_CreateUserDumpDir(obj->slot, UserDirectoryName(obj), 0))
        return false;
    return DumpPath(obj, name, out, size);
}

} // namespace

void ForceRowChunkFailures(int32_t count)
{
    t_forced_chunk_failures = count;
}

void SetResultRowMemory(int64_t bytes)
{
    g_result_row_memory = bytes > 0 ? bytes : kDefaultResultRowMemory;
}

int64_t ResultRowMemory()
{
    return g_result_row_memory;
}

void SetRowGeometry(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return;
    int64_t width = 0;
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next)
        width += std::max<int32_t>(item->width, 0);
    query->RowWidth = width;
    query->RowsPerChunk = width > 0 ? kRowChunkBytes / width : kRowChunkBytes;
    if (query->RowsPerChunk < 1)
        query->RowsPerChunk = 1;
    query->ChunkBytes = query->RowsPerChunk * (width + 1);
}

ROWCHUNK *NewRowChunk(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return nullptr;
    if (query->RowsPerChunk < 1)
        SetRowGeometry(query);
    VELQUOR_OBJECT *obj = query->Owner;
    ROWCHUNK *chunk = nullptr;
    char *data = nullptr;
    const int64_t rows = NextChunkRows(query);
    const int64_t bytes = rows * RowBytes(query);
    // Past the bound the rows go on in the result table (the first chunk is
    // always had, however wide its rows).
    const bool within = query->ChunkCount == 0 ||
                        query->ChunkBytesHeld + bytes <= g_result_row_memory.load(std::memory_order_relaxed);
    if (within && !TakeForcedFailure()) {
        // One block for the chunk and its rows behind it: a one-row result
        // costs a single allocation.
        chunk = ArenaChunk(query, bytes);
        if (chunk == nullptr)
            chunk = static_cast<ROWCHUNK *>(QRV_ObjectMalloc(obj, 0, ChunkBlockBytes(bytes)));
        if (chunk != nullptr) {
            std::memset(static_cast<void *>(chunk), 0, sizeof(ROWCHUNK));
            data = reinterpret_cast<char *>(chunk) + sizeof(ROWCHUNK);
        }
    }
    if (chunk != nullptr && data != nullptr) {
        // A long result fills every page of its chunks; one call backing them
        // all costs less than a fault per page as the rows arrive.
        if (bytes >= kPrefaultChunkBytes)
            QRV_PrefaultMemory(data, static_cast<size_t>(bytes));
        chunk->RowData = data;
        chunk->RowsCap = rows;
        query->ChunkBytesHeld += bytes;
        chunk->PrevChunk = query->LastChunk;
        if (query->LastChunk != nullptr)
            query->LastChunk->NextChunk = chunk;
        else
            query->FirstChunk = chunk;
        query->LastChunk = chunk;
        ++query->ChunkCount;
        return chunk;
    }
    if (chunk != nullptr && !InArena(query, chunk))
        QRV_ObjectFree(obj, chunk);
    MoveRowsToResultTable(query);
    return nullptr;
}

int AddResultRow(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return 0;
    if (!query->DumpMode) {
        ApplyRowOrder(query);
        ROWCHUNK *chunk = query->LastChunk;
        if (chunk == nullptr || chunk->RowsUsed >= chunk->RowsCap)
            chunk = NewRowChunk(query);
        if (chunk != nullptr) {
            if (chunk->RowsUsed == 0)
                chunk->FirstRowNo = query->RowCount;
            WriteRow(query, chunk->RowData + chunk->RowsUsed * RowBytes(query));
            ++chunk->RowsUsed;
            chunk->LastRowNo = query->RowCount;
            return 1;
        }
        if (query->Aborted)
            return 0;
    }
    // The values of the row are in RecList whoever produced it.
    if (!EnsureResultTable(query))
        return 0;
    return AppendItemsToResultTable(query->Result, query->RecList) ? 1 : 0;
}

ROWCHUNK *FindRowChunk(QUERYRESULT *query, int64_t n)
{
    if (IsEmptyResult(query))
        return nullptr;
    auto holds = [n](const ROWCHUNK *chunk) {
        return chunk->RowsUsed > 0 && chunk->FirstRowNo <= n && n <= chunk->LastRowNo;
    };
    // Rows are mostly read in order: the chunk of the last row, or the next.
    if (ROWCHUNK *hint = query->HintChunk) {
        if (holds(hint))
            return hint;
        if (hint->NextChunk != nullptr && holds(hint->NextChunk))
            return query->HintChunk = hint->NextChunk;
    }
    for (ROWCHUNK *chunk = query->FirstChunk; chunk != nullptr; chunk = chunk->NextChunk)
        if (holds(chunk))
            return query->HintChunk = chunk;
    return nullptr;
}

char *GetRowAddress(QUERYRESULT *query, int64_t n)
{
    if (!IsEmptyResult(query) && query->RowOrder != nullptr)
        return n >= 1 && n <= query->RowOrderCount ? query->RowOrder[n - 1] : nullptr;
    ROWCHUNK *chunk = FindRowChunk(query, n);
    if (chunk == nullptr)
        return nullptr;
    return chunk->RowData + (n - chunk->FirstRowNo) * RowBytes(query);
}

QUERYITEMSLIST *LoadChunkRow(QUERYRESULT *query, int64_t n)
{
    if (IsEmptyResult(query) || query->DumpMode || n < 1 || n > query->RowCount)
        return nullptr;
    const char *row = GetRowAddress(query, n);
    if (row == nullptr)
        return nullptr;
    // Sorted rows are read in order from anywhere in memory: the row a few
    // ahead is asked for now.
    if (query->RowOrder != nullptr && n + kReorderLookahead <= query->RowOrderCount)
        PrefetchRow(query->RowOrder[n + kReorderLookahead - 1], static_cast<size_t>(RowBytes(query)));
    const char *at = row + 1;
    int64_t left = query->RowWidth;
    for (recordinfo *item = query->RecList; item != nullptr && left > 0; item = item->next) {
        int64_t width = std::min<int64_t>(std::max<int32_t>(item->width, 0), left);
        if (item->value != nullptr) {
            std::memcpy(item->value, at, static_cast<size_t>(width));
            item->value[width] = '\0';
        }
        if (row[0] == 'r')
            item->removed = 1;
        else if (row[0] == 'd')
            item->deleted = 1;
        at += width;
        left -= width;
    }
    query->CurrentRow = n;
    return query->RecList;
}

int MarkRowDeleted(QUERYRESULT *query, int64_t n)
{
    if (IsEmptyResult(query) || query->DumpMode || n < 1 || n > query->RowCount)
        return 0;
    char *row = GetRowAddress(query, n);
    if (row == nullptr)
        return 0;
    row[0] = 'd';
    return 1;
}

int TruncateRows(QUERYRESULT *query, int64_t count)
{
    if (IsEmptyResult(query) || query->DumpMode || count < 0 || count > query->RowCount)
        return 0;
    if (count == query->RowCount)
        return 1;
    query->RowCount = count;
    if (query->RowOrder != nullptr)
        query->RowOrderCount = std::min(query->RowOrderCount, count);
    else
        TrimChunksToRowCount(query);
    return 1;
}

int CopyRow(QUERYRESULT *query, int64_t from, int64_t to)
{
    if (IsEmptyResult(query) || from < 1 || to < 1 || from > query->RowCount || to > query->RowCount)
        return 0;
    if (from == to)
        return 1;
    if (query->DumpMode)
        return CopyResultRecord(query->Result, from, to);
    const char *source = GetRowAddress(query, from);
    char *target = GetRowAddress(query, to);
    if (source == nullptr || target == nullptr)
        return 0;
    std::memmove(target, source, static_cast<size_t>(RowBytes(query)));
    return 1;
}

int SwapRows(QUERYRESULT *query, int64_t a, int64_t b)
{
    if (IsEmptyResult(query) || a < 1 || b < 1 || a > query->RowCount || b > query->RowCount)
        return 0;
    if (a == b)
        return 1;
    if (query->DumpMode)
        return SwapResultRecords(query->Result, a, b);
    char *row_a = GetRowAddress(query, a);
    char *row_b = GetRowAddress(query, b);
    if (row_a == nullptr || row_b == nullptr)
        return 0;
    std::swap_ranges(row_a, row_a + RowBytes(query), row_b);
    return 1;
}

int CompactRows(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return 0;
    if (query->DumpMode) {
        int packed = PackResultTable(query->Result);
        query->RowCount = ResultTableRecordCount(query->Result);
        return packed;
    }
    ApplyRowOrder(query);
    int64_t kept = 0;
    for (int64_t n = 1; n <= query->RowCount; ++n) {
        const char *row = GetRowAddress(query, n);
        if (row == nullptr)
            return 0;
        if (row[0] == 'd')
            continue;
        ++kept;
        if (kept != n)
            CopyRow(query, n, kept);
    }
    query->RowCount = kept;
    TrimChunksToRowCount(query);
    return 1;
}

void FreeRowChunks(QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return;
    DropRowOrder(query);
    ROWCHUNK *chunk = query->FirstChunk;
    while (chunk != nullptr) {
        ROWCHUNK *next = chunk->NextChunk;
        FreeChunk(query, chunk);
        chunk = next;
    }
    query->ChunkBytesHeld = 0;
    QRV_ReleaseLarge(&query->RowArena);
    query->RowArenaUsed = 0;
    query->FirstChunk = nullptr;
    query->LastChunk = nullptr;
    query->HintChunk = nullptr;
    query->ChunkCount = 0;
}

char **AllocRowOrder(QUERYRESULT *query, int64_t count)
{
    if (IsEmptyResult(query) || count < 0)
        return nullptr;
    return static_cast<char **>(
        QRV_ObjectMalloc(query->Owner, 0, static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(char *)));
}

void SetRowOrder(QUERYRESULT *query, char **order, int64_t count)
{
    if (IsEmptyResult(query))
        return;
    DropRowOrder(query);
    query->RowOrder = order;
    query->RowOrderCount = count;
    query->RowCount = count;
}

int GetTempTableName(VELQUOR_OBJECT *obj, char *out)
{
    if (obj == nullptr || obj->slot == nullptr || out == nullptr)
        return 0;
    UserSlot *inst = obj->slot;
    auto *scratch = static_cast<char *>(QRV_InstanceMalloc(inst, 1, kNameSize));
    if (scratch == nullptr)
        return 0;
    int32_t counter = __atomic_fetch_add(&inst->temp_name_counter, 1, __ATOMIC_RELAXED);
    // Addresses and counter repeat in another process of the same user (a
    // forked one has them all alike), the process id does not.
    std::snprintf(scratch, kNameSize, "qrv_%08X_%08X_%08X_%08d.svr", static_cast<uint32_t>(QRV_ProcessId()),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(inst)),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(obj)), counter);
    CopyText(out, kNameSize, scratch);
    QRV_InstanceFree(inst, scratch);
    return 1;
}

void FreeTempTableNames(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    for (TempNameNode **list : {&inst->temp_names_used, &inst->temp_names_free}) {
        TempNameNode *node = *list;
        while (node != nullptr) {
            TempNameNode *next = node->next;
            QRV_InstanceFree(inst, node);
            node = next;
        }
        *list = nullptr;
    }
}

int MakeDumpFilePath(VELQUOR_OBJECT *obj, char *out, size_t size, const char *ext)
{
    char name[kNameSize];
    if (out == nullptr || size == 0 || !NewDumpPath(obj, name, out, size))
        return 0;
    return ReplaceExtension(out, size, ext != nullptr ? ext : "") ? 1 : 0;
}

int SetResultTablePaths(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (IsEmptyResult(query))
        return 0;
    char name[kNameSize];
    char dump[kQueryPathSize];
    if (!NewDumpPath(obj, name, dump, sizeof dump))
        return 0;
    CopyText(query->GroupPath, sizeof query->GroupPath, dump);
    if (!ReplaceExtension(query->GroupPath, sizeof query->GroupPath, "gbo"))
        return 0;
    if (query->IsInto) {
        const char *path = (query->GroupBy != nullptr || query->OrderBy != nullptr) ? dump : query->IntoName;
        CopyText(query->ResultPath, sizeof query->ResultPath, path);
    } else if (query->IsCursorQuery) {
        // The cursor name becomes part of a path.
        if (!IsSafeTableName(query->IntoName) || !QRV_CreateUserCursorDir(obj))
            return 0;
        int n = std::snprintf(query->ResultPath, sizeof query->ResultPath, "user/%s/cursor/%s",
                              UserDirectoryName(obj), query->IntoName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof query->ResultPath)
            return 0;
    } else {
        CopyText(query->ResultPath, sizeof query->ResultPath, query->QueryKind == QUERY_KIND_VIEW ? name : dump);
    }
    return 1;
}

int ExecArray(VELQUOR_OBJECT *obj, QUERYRESULT **slot, int32_t count, const char *column,
              const char *const *texts)
{
    return ExecArrayColumn(obj, slot, count, column, kArrayColumnWidth, texts);
}

int ExecArrayColumn(VELQUOR_OBJECT *obj, QUERYRESULT **slot, int32_t count, const char *column, int32_t width,
                    const char *const *texts)
{
    if (obj == nullptr || slot == nullptr || IsEmptyResult(*slot) || count < 0 || (count > 0 && texts == nullptr) ||
        width < 1)
        return 0;
    QUERYRESULT *query = *slot;
    UserSlot *inst = obj->slot;
    query->RowFunc = HostRowCallback(inst);
    if (!SetResultTablePaths(obj, query))
        return 0;

    // The one column: the given name, text type, width characters.
    recordinfo *item = AllocRecordinfo(obj);
    if (item == nullptr) {
        ReportMessage(obj, nullptr, "ExecArray: Record List Create Error.", kTitleSql, kMsgError);
        return 0;
    }
    CopyText(item->name, sizeof item->name, column != nullptr ? column : "");
    item->type = 'T';
    item->width = width;
    item->output_width = width;
    item->decimals = 0;
    item->notnull = 'y';
    item->selection = 1;
    item->record_offset = 1;
    item->output_column = 1;
    if (!item->AllocData()) {
        FreeRecordinfo(item);
        ReportMessage(obj, nullptr, "ExecArray: Record List Create Error.", kTitleSql, kMsgError);
        return 0;
    }
    std::memset(item->value, ' ', width);
    item->value[width] = '\0';

    TABLEOBJECT *table = CreateResultTable(obj, item, query->ResultPath);
    if (table == nullptr) {
        item->FreeData();
        FreeRecordinfo(item);
        ReportMessage(obj, nullptr, "ExecArray:Can't create  dump table.", kTitleSql, kMsgError);
        return 0;
    }
    // The table belongs to the query from here, so every way out closes it
    // and no dump file is left behind.
    query->Result = table;
    query->RecList = item;

    // The display length, the longest text, goes with the column to the
    // per-query callback.
    int32_t longest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char *text = texts[i] != nullptr ? texts[i] : "";
        longest = std::max<int32_t>(longest, static_cast<int32_t>(strnlen(text, width)));
    }
    item->output_width = longest;
    QueryItemCallback item_callback = HostItemCallback(inst);
    if (item_callback != nullptr && item_callback(obj) < 1) {
        ReportMessage(obj, nullptr, "SelectItem function return 0.", kTitleSql, kMsgError);
        CloseResultTable(query);
        return 0;
    }

    SetRowGeometry(query);

    const bool keep_rows = StatementCursorMode(obj) || !inst->server_mode || query->IsCursorQuery;
    for (int32_t i = 0; i < count; ++i) {
        const char *text = texts[i] != nullptr ? texts[i] : "";
        while (*text == ' ')
            ++text;
        size_t length = strnlen(text, width);
        std::memset(item->value, ' ', width);
        std::memcpy(item->value, text, length);
        item->value[width] = '\0';

        ++query->RowCount;
        bool stored_in_table = false;
        if (keep_rows) {
            if (!AddResultRow(query)) {
                CloseResultTable(query);
                return 0;
            }
            stored_in_table = query->DumpMode != 0;
        }
        if (query->RowFunc != nullptr && !query->IsSubQuery && query->RowFunc(obj) < 1) {
            ReportMessage(obj, nullptr, "Retrieve function return 0.", kTitleSql, kMsgError);
            CloseResultTable(query);
            return 0;
        }
        if (!stored_in_table && !AppendItemsToResultTable(table, item)) {
            ReportMessage(obj, nullptr, "ExecArray:Can't add ", kTitleSql, kMsgError);
            CloseResultTable(query);
            ReportMessage(obj, nullptr, "0 Records retrieved", "", kMsgInfo);
            return 0;
        }
    }

    obj->RowsProcessed = query->RowCount;
    obj->ResultRowCount = static_cast<int32_t>(std::min<int64_t>(query->RowCount, INT32_MAX));
    ReportFormatted(obj, "", kMsgInfo, "%ld Records retrieved", static_cast<long>(query->RowCount));
    return 1;
}
