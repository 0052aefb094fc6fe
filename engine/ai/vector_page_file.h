// The vector store's page file: 4096-byte checksummed pages, made atomic by a
// write-ahead log of before and after images, grouped into transactions, kept
// to one open handle by a lock file, and recovered on every open. Also the
// store's status codes, its last-error text and its checksum.
#pragma once
#include <cstddef>
#include <cstdint>

// Status codes of every zvec operation (0 is success).
constexpr int32_t ZVEC_OK = 0;
constexpr int32_t ZVEC_ERR_FAILURE = -1;
constexpr int32_t ZVEC_ERR_NOMEM = -2;
constexpr int32_t ZVEC_ERR_IO = -3;
constexpr int32_t ZVEC_ERR_NOT_FOUND = -4;
constexpr int32_t ZVEC_ERR_EXISTS = -5;
constexpr int32_t ZVEC_ERR_ARGUMENT = -6;
constexpr int32_t ZVEC_ERR_DIMENSION = -7;
constexpr int32_t ZVEC_ERR_NOT_INITIALISED = -8;
constexpr int32_t ZVEC_ERR_CORRUPT = -9;

constexpr uint32_t ZVEC_PAGE_SIZE = 4096;
constexpr uint32_t ZVEC_PAGE_MAGIC = 0x5A564543;
constexpr uint32_t ZVEC_PAGE_HEADER_SIZE = 32;
constexpr uint16_t ZVEC_PAGE_TYPE_CATALOG = 1;
constexpr uint16_t ZVEC_PAGE_TYPE_DATA = 2;
// Offsets of the page header fields.
constexpr size_t ZVEC_PH_MAGIC = 0;
constexpr size_t ZVEC_PH_VERSION = 4;
constexpr size_t ZVEC_PH_TYPE = 6;
constexpr size_t ZVEC_PH_PAGE_NO = 8;
constexpr size_t ZVEC_PH_BYTES_USED = 16;
constexpr size_t ZVEC_PH_SLOT_END = 20;
constexpr size_t ZVEC_PH_RECORD_START = 24;
constexpr size_t ZVEC_PH_CHECKSUM = 28;

constexpr size_t ZVEC_WAL_RECORD_SIZE = 56;
constexpr size_t ZVEC_CHECKPOINT_SIZE = 24;
// The most prepares recovery accepts in one log, and so the most pages one
// transaction may change.
constexpr uint32_t ZVEC_WAL_MAX_PREPARES = 4096;

constexpr int ZVEC_WAL_CRASH_EXIT = 197;
constexpr uint32_t ZVEC_LOCK_TIMEOUT_DEFAULT_MS = 30000;

struct ZVEC_File;

// Last-error text (at most 255 characters). NULL empties it. Each thread has
// its own, so one session's failure never shows in another's message.
void zvec_set_error(const char *text);
const char *zvec_last_error();

// 32-bit FNV-1a over length bytes, and the same continued from a running value.
uint32_t zvec_fnv1a(const void *data, size_t length);
uint32_t zvec_fnv1a_update(uint32_t hash, const void *data, size_t length);
// The checksum of a page image: FNV-1a of its 4096 bytes, checksum field as 0.
uint32_t zvec_page_checksum(const uint8_t *page);

// Path plus suffix into out (size bytes); the empty text when it does not fit.
bool zvec_path_with_suffix(char *out, size_t size, const char *path, const char *suffix);

// Lock time-out in milliseconds: ZVEC_LOCK_TIMEOUT_MS when it reads 1..30000.
uint32_t zvec_lock_timeout_ms();

// Takes the lock file of the page file at path (path plus ".vlck"), waiting
// up to the time-out while another handle holds it. The handle, or -1 with
// *code: -1 timed out ("zvec collection lock timeout"), -3 the lock file
// cannot be opened, -6 the path does not fit. QRV_CloseLockFile gives it back.
int zvec_lock_acquire(const char *path, int32_t *code);

ZVEC_File *zvec_file_create(const char *path);
ZVEC_File *zvec_file_open(const char *path);
// As zvec_file_open, with the failure's code: -4 the file is missing, -1 the
// lock timed out, -9 the log is damaged, -3 recovery could not write, -2 memory.
ZVEC_File *zvec_file_open_status(const char *path, int32_t *code);
int32_t zvec_file_close(ZVEC_File *file);
int zvec_file_exists(const char *path);
int32_t zvec_file_delete(const char *path);

int32_t zvec_file_read_page(ZVEC_File *file, uint64_t page_no, uint8_t *buffer);
// Reads count pages from first on into buffer (count x 4096 bytes), each
// tested as zvec_file_read_page tests it; for scans of the whole file.
int32_t zvec_file_read_pages(ZVEC_File *file, uint64_t first, uint32_t count, uint8_t *buffer);
int32_t zvec_file_write_page(ZVEC_File *file, uint64_t page_no, const uint8_t *buffer);
int32_t zvec_file_page_count(ZVEC_File *file, uint64_t *count);
int32_t zvec_file_allocate_page(ZVEC_File *file, uint64_t *page_no);
int32_t zvec_file_truncate_pages(ZVEC_File *file, uint64_t pages);

int32_t zvec_file_begin(ZVEC_File *file);
int32_t zvec_file_commit(ZVEC_File *file);
int32_t zvec_file_rollback(ZVEC_File *file);
bool zvec_file_in_transaction(const ZVEC_File *file);

// The id the next log transaction will carry.
uint64_t zvec_file_next_transaction_id(const ZVEC_File *file);
// True once a write or commit failed part-way: the log may hold what the next
// open must settle, so the handle refuses further writes until reopened.
bool zvec_file_is_broken(const ZVEC_File *file);

// For scans that read every page: the image of a page as the file's reader
// would see it (staged inside a transaction, else the file's bytes), without a
// checksum test (pages were tested when the file was opened, or written by this
// handle since). The pointer stays valid until the next write, truncate or
// call of this function for a page at or past the file's end; scratch (4096
// bytes) is used when the page cannot be viewed in place. NULL with code set
// on failure.
const uint8_t *zvec_file_page_view(ZVEC_File *file, uint64_t page_no, uint8_t *scratch, int32_t *code);
// Brings every page now in the file into view, so that the views of pages
// before the end stay put while a scan goes on. False when it cannot.
bool zvec_file_view_all(ZVEC_File *file);
// The page in the file's view, or NULL when it lies outside the view: for
// reading ahead, never for the page's contents inside a transaction.
const uint8_t *zvec_file_mapped_page(const ZVEC_File *file, uint64_t page_no);
