// The session's files in the user's journal directory: TRANSTBL, which lists
// the tables with a journal, and the journals themselves, opened again for
// COMMIT and ROLLBACK (a torn last row cut first).
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_rows.h"
#include "core/platform/fork_guard.h"
#include "core/platform/path_watch.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/key_search.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_file.h"
#include "store/table_object.h"

using namespace transactions_internal;

// ---------------------------------------------------------------------------
// The user's files

TABLEOBJECT *OpenUserTable(VELQUOR_OBJECT *obj, const char *user, const char *file, bool *absent)
{
    char path[kNameSize * 2];
    if (obj == nullptr || !SessionFilePath(obj, user, file, false, path, sizeof path))
        return nullptr;
    if (!QRV_FileExists(path)) {
        if (absent != nullptr)
            *absent = true;
        return nullptr;
    }
    return OpenTable(obj, path);
}

TABLEOBJECT *OpenTransTable(VELQUOR_OBJECT *obj, const char *user)
{
    return OpenUserTable(obj, user, kTransTableName);
}

bool DeleteUserJournalFile(VELQUOR_OBJECT *obj, const char *user, const char *file)
{
    char path[kNameSize * 2];
    if (obj == nullptr || !SessionFilePath(obj, user, file, false, path, sizeof path))
        return false;
    char key[sizeof(TransactionInfo::cache_key)];
    KeptSetKey(path, key, sizeof key);
    DropKeptSet(key);
    CloseTableByName(obj, path);
    // A journal already gone leaves nothing to delete.
    return QRV_RemoveFile(path) == 0 || !QRV_FileExists(path);
}

bool DeleteTransTable(VELQUOR_OBJECT *obj, const char *user)
{
    return DeleteUserJournalFile(obj, user, kTransTableName);
}

// ---------------------------------------------------------------------------
// The session's TRANSTBL, kept open between transactions

namespace transactions_internal {

namespace {

// Only the session writes its TRANSTBL while its process lives (another
// process opens it only to roll back a session whose process is gone), so
// the process keeps it open from the session's first change on and knows
// its rows without reading them: a change appends its table's row, and a
// COMMIT or ROLLBACK cuts the file back to its header. The file stays, and
// "no row" is "nothing pending", as "no file" was (and still is, for the
// files of older runs and of sessions that never changed anything).
//
// What is kept is trusted while the path watch vouches that the name still
// names the kept file and the change page that nothing but the writes
// through the kept descriptor changed it; otherwise the file is read again.
// Its header's record count is left behind the rows, as after any append
// (every reader counts the file's whole rows); a cut writes it as 0 before
// the rows go.
struct KeptTransTable {
    FILE *file = nullptr;
    uint64_t fork = 0;
    uint64_t watch = 0;
    QRV_ChangeView view;
    int64_t start = 0;       // where the rows start
    int64_t row_length = 0;  // state byte included
    int32_t name_offset = 0;
    int32_t name_width = 0;
    int32_t number_offset = 0;
    int32_t number_width = 0;
    // The header as the file holds it (its record and deleted counts are
    // those a cut must set to 0 first).
    std::vector<uint8_t> header;
    // One entry per whole row of the file: the table it names ("" for a row
    // given up) and its catalog row.
    std::vector<TransRow> rows;

    ~KeptTransTable()
    {
        if (file != nullptr && fork == QRV_ForkGeneration())
            std::fclose(file);
    }
};

std::mutex g_trans_tables_mutex;
const bool g_trans_tables_mutex_guarded = QRV_GuardAcrossFork(g_trans_tables_mutex);
// By the TRANSTBL's path as KeptSetKey makes it.
std::map<std::string, std::unique_ptr<KeptTransTable>, std::less<>> *g_trans_tables =
    new std::map<std::string, std::unique_ptr<KeptTransTable>, std::less<>>;

bool KeptTransTableHolds(const KeptTransTable &kept)
{
    return kept.file != nullptr && kept.fork == QRV_ForkGeneration() && kept.watch != 0 &&
           QRV_PathWatchHolds(kept.watch, true) && kept.view.mark != 0 && kept.view.fd == fileno(kept.file) &&
           QRV_ViewHolds(kept.view);
}

// Reads the TRANSTBL at path through a table object (whose opening settles
// a torn last row) and then keeps it open as `kept`. False when it cannot be
// opened or read; *absent when there is none.
bool LoadTransTable(VELQUOR_OBJECT *obj, const char *path, KeptTransTable *kept, bool *absent)
{
    if (!QRV_FileExists(path)) {
        *absent = true;
        return false;
    }
    TABLEOBJECT *trans = OpenTable(obj, path);
    if (trans == nullptr)
        return false;
    FIELDINFO *name = FindTableField(trans, "tablename");
    FIELDINFO *number = FindTableField(trans, "systblrno");
    bool ok = name != nullptr && number != nullptr && trans->RecordLength() > 0;
    if (ok) {
        kept->start = trans->HeaderLength();
        kept->row_length = trans->RecordLength();
        kept->name_offset = name->record_offset;
        kept->name_width = name->width;
        kept->number_offset = number->record_offset;
        kept->number_width = number->width;
        const int64_t count = trans->RecordCount();
        for (int64_t i = 1; i <= count; ++i) {
            TransRow row{};
            const char *image = ReadRec(trans, i, 0);
            if (image != nullptr && image[0] != kRecordRemoved) {
                RawField(image, name, row.table, sizeof row.table);
                char text[32];
                RawField(image, number, text, sizeof text);
                row.systable_row = ParseRecno(text);
            }
            kept->rows.push_back(row);
        }
    }
    CloseDf(trans);
    if (!ok)
        return false;
    // Kept open only when the file is still what was read, as the disk
    // names it: watched, and seen with the view taken before the look.
    kept->file = CwdOpenFile(path, "r+b");
    if (kept->file == nullptr)
        return false;
    kept->fork = QRV_ForkGeneration();
    kept->view = QRV_DescriptorView(fileno(kept->file));
    const int32_t header_size = kExtendedHeaderSize;
    kept->header.assign(static_cast<size_t>(header_size), 0);
    QRV_FileIdentity identity{};
    char resolved[kPathBufferSize];
    char disk[kPathBufferSize];
    CwdResolvePath(path, resolved, sizeof resolved);
    const int64_t size = QRV_StreamSize(kept->file);
    const int32_t got = QRV_ReadAt(kept->file, int64_t{0}, kept->header.data(), header_size);
    if (got < kPlainHeaderSize || got < HeaderSizeOf(kept->header[kHdrType]) ||
        HeaderHeaderLength(kept->header.data()) != kept->start ||
        static_cast<int64_t>(HeaderRecordLength(kept->header.data())) != kept->row_length || size < kept->start ||
        QRV_StreamIdentity(kept->file, &identity) != 0)
        return false;
    // The rows are those the file holds whole: a header counting more
    // (written before a cut that did not happen) names none past them.
    const int64_t whole = (size - kept->start) / kept->row_length;
    if (whole > static_cast<int64_t>(kept->rows.size()))
        return false;
    kept->rows.resize(static_cast<size_t>(whole));
    kept->header.resize(static_cast<size_t>(HeaderSizeOf(kept->header[kHdrType])));
    kept->watch = QRV_ArmPathWatch(resolved, false);
    if (QRV_NameIsFile(identity, resolved, disk, sizeof disk) != 1)
        kept->watch = 0;
    return true;
}

// The session's kept TRANSTBL, taken out of the kept ones for the caller's
// use and put back after it (the process-wide lock is held for that alone,
// never across the file's work, so that a child forked meanwhile finds it
// free): read again when what is kept does not hold, and with make, made
// when there is none. get() is NULL when there is none (absent()) or it
// cannot be had. Used under the user's journal section by every writer; a
// reader without it that meets a writer takes a copy of its own, and the
// one that no longer holds is read again at its next use.
class SessionTransTable {
public:
    SessionTransTable(VELQUOR_OBJECT *obj, const char *user, bool make)
    {
        char path[kNameSize * 2];
        if (obj == nullptr || !SessionFilePath(obj, user, kTransTableName, make, path, sizeof path))
            return;
        KeptSetKey(path, key_, sizeof key_);
        {
            std::lock_guard<std::mutex> guard(g_trans_tables_mutex);
            auto it = g_trans_tables->find(std::string_view(key_));
            if (it != g_trans_tables->end()) {
                kept_ = std::move(it->second);
                g_trans_tables->erase(it);
            }
        }
        if (kept_ != nullptr && KeptTransTableHolds(*kept_))
            return;
        kept_ = std::make_unique<KeptTransTable>();
        bool missing = false;
        if (LoadTransTable(obj, path, kept_.get(), &missing))
            return;
        kept_.reset();
        if (!missing || !make) {
            absent_ = missing;
            return;
        }
        const SystemFieldDef fields[] = {
            {"tablename", 'c', 255, 'y', 0, nullptr},
            {"systblrno", 'n', 20, 'y', 0, nullptr},
        };
        TABLEOBJECT *made = nullptr;
        {
            // Made under the user's journal section: no other session makes
            // a TRANSTBL here meanwhile.
            KnownAbsentName known(path, true);
            made = CreateSystemTable(obj, path, fields, std::size(fields), nullptr, nullptr);
        }
        if (made == nullptr) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Can't create user info file '%s'", path);
            return;
        }
        CloseDf(made);
        kept_ = std::make_unique<KeptTransTable>();
        if (!LoadTransTable(obj, path, kept_.get(), &missing))
            kept_.reset();
    }
    ~SessionTransTable()
    {
        // A file that cannot be watched is not kept: it is read at each use.
        if (kept_ == nullptr || kept_->watch == 0)
            return;
        std::unique_ptr<KeptTransTable> other;
        {
            std::lock_guard<std::mutex> guard(g_trans_tables_mutex);
            auto &slot = (*g_trans_tables)[key_];
            other = std::move(slot);
            slot = std::move(kept_);
        }
        // What another use put back meanwhile closes outside the lock.
    }
    SessionTransTable(const SessionTransTable &) = delete;
    SessionTransTable &operator=(const SessionTransTable &) = delete;

    KeptTransTable *get() const { return kept_.get(); }
    bool absent() const { return absent_; }

private:
    char key_[sizeof(TransactionInfo::cache_key)] = "";
    std::unique_ptr<KeptTransTable> kept_;
    bool absent_ = false;
};

// A row's image: its table and catalog row, as the store writes a
// character and a number field (left-aligned, blank-filled).
std::vector<char> TransRowImage(const KeptTransTable &kept, const char *table, int64_t systable_row)
{
    std::vector<char> image(static_cast<size_t>(kept.row_length), ' ');
    char number[32];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(systable_row));
    const size_t name_length = std::min(std::strlen(table), static_cast<size_t>(kept.name_width));
    const size_t number_length = std::min(std::strlen(number), static_cast<size_t>(kept.number_width));
    std::memcpy(image.data() + kept.name_offset, table, name_length);
    std::memcpy(image.data() + kept.number_offset, number, number_length);
    return image;
}

// Writes bytes at offset through the kept descriptor; the view moves past
// the write when it succeeds, and the kept file is dropped when it does not.
bool WriteKeptTrans(KeptTransTable *kept, int64_t offset, const void *bytes, int32_t count)
{
    if (QRV_WriteAt(kept->file, offset, bytes, count) != count) {
        kept->view = QRV_ChangeView{};
        return false;
    }
    kept->view = QRV_DescriptorView(fileno(kept->file));
    return true;
}

// Cuts the kept TRANSTBL back to its header: its counts written as 0 first,
// then the rows cut off, which is the step that ends the transaction (a
// process killed between the two leaves the rows, which every reader counts
// from the file's size).
bool CutKeptTransTable(KeptTransTable *kept)
{
    uint8_t *header = kept->header.data();
    if (HeaderRecordCount(header) != 0 || HeaderDeletedCount(header) != 0) {
        std::vector<uint8_t> image = kept->header;
        SetHeaderRecordCount(image.data(), 0);
        SetHeaderDeletedCount(image.data(), 0);
        if (!WriteKeptTrans(kept, 0, image.data(), static_cast<int32_t>(image.size())))
            return false;
        kept->header = std::move(image);
    }
    if (QRV_ChangeSize(fileno(kept->file), kept->start) != 0) {
        kept->view = QRV_ChangeView{};
        return false;
    }
    kept->rows.clear();
    kept->view = QRV_DescriptorView(fileno(kept->file));
    return true;
}

} // namespace

bool ReadSessionTransRows(VELQUOR_OBJECT *obj, const char *user, std::vector<TransRow> *rows)
{
    rows->clear();
    // A gone session's files are read as they stand: its directory goes
    // with its recovery.
    if (t_recovered_dir != nullptr) {
        TABLEOBJECT *trans = OpenTransTable(obj, user);
        if (trans == nullptr)
            return false;
        bool read = ReadTransRows(trans, rows);
        CloseDf(trans);
        return read;
    }
    SessionTransTable use(obj, user, false);
    KeptTransTable *kept = use.get();
    if (kept == nullptr)
        return false;
    for (const TransRow &row : kept->rows)
        if (row.table[0] != '\0')
            rows->push_back(row);
    return true;
}

bool SessionTransTableLists(VELQUOR_OBJECT *obj, const char *user, const char *table)
{
    if (t_recovered_dir != nullptr)
        return true;
    SessionTransTable use(obj, user, false);
    KeptTransTable *kept = use.get();
    // A TRANSTBL that cannot be read may list it.
    if (kept == nullptr)
        return !use.absent();
    for (const TransRow &row : kept->rows)
        if (QRV_StrICmp(row.table, table) == 0)
            return true;
    return false;
}

bool SessionTransRowsPending(VELQUOR_OBJECT *obj, const char *user)
{
    std::vector<TransRow> rows;
    return ReadSessionTransRows(obj, user, &rows) && !rows.empty();
}

bool CutTransTable(VELQUOR_OBJECT *obj, const char *user)
{
    if (t_recovered_dir != nullptr)
        return DeleteTransTable(obj, user);
    SessionTransTable use(obj, user, false);
    KeptTransTable *kept = use.get();
    return kept != nullptr ? CutKeptTransTable(kept) : use.absent();
}

bool DropTransTableRow(VELQUOR_OBJECT *obj, const char *user, const char *table)
{
    SessionTransTable use(obj, user, false);
    KeptTransTable *kept = use.get();
    if (kept == nullptr)
        return use.absent();
    bool others = false;
    for (const TransRow &row : kept->rows)
        others = others || (row.table[0] != '\0' && QRV_StrICmp(row.table, table) != 0);
    if (!others)
        return CutKeptTransTable(kept);
    // Blanked while other tables are listed (AddTransTableEntry takes a blank
    // row again).
    const std::vector<char> blank(static_cast<size_t>(kept->name_width), ' ');
    for (size_t i = 0; i < kept->rows.size(); ++i) {
        if (QRV_StrICmp(kept->rows[i].table, table) != 0)
            continue;
        const int64_t at = kept->start + static_cast<int64_t>(i) * kept->row_length + kept->name_offset;
        if (!WriteKeptTrans(kept, at, blank.data(), kept->name_width))
            return false;
        kept->rows[i].table[0] = '\0';
    }
    return true;
}

bool TransTableFileHoldsRows(const char *path)
{
    FILE *file = CwdOpenFile(path, "rb");
    if (file == nullptr)
        return false;
    const JournalLayout layout = ReadJournalLayout(file);
    std::fclose(file);
    // Any whole row, a blank one too: held as pending until its session's
    // COMMIT or ROLLBACK cuts it.
    return layout.HasRows() && layout.size - layout.start >= layout.length;
}

void ForgetSessionTransTable(VELQUOR_OBJECT *obj, const char *user)
{
    char path[kNameSize * 2];
    if (obj == nullptr || !SessionFilePath(obj, user, kTransTableName, false, path, sizeof path))
        return;
    char key[sizeof(TransactionInfo::cache_key)];
    KeptSetKey(path, key, sizeof key);
    std::unique_ptr<KeptTransTable> gone;
    {
        std::lock_guard<std::mutex> guard(g_trans_tables_mutex);
        auto it = g_trans_tables->find(std::string_view(key));
        if (it != g_trans_tables->end()) {
            gone = std::move(it->second);
            g_trans_tables->erase(it);
        }
    }
}

void ForgetKeptTransTables()
{
    std::map<std::string, std::unique_ptr<KeptTransTable>, std::less<>> gone;
    {
        std::lock_guard<std::mutex> guard(g_trans_tables_mutex);
        gone.swap(*g_trans_tables);
    }
}

} // namespace transactions_internal

int AddTransTableEntry(VELQUOR_OBJECT *obj, const char *table, int64_t systable_row)
{
    if (obj == nullptr)
        return 0;
    SessionTransTable use(obj, SessionUser(obj), true);
    KeptTransTable *kept = use.get();
    if (kept == nullptr)
        return 0;
    int64_t blank = -1;
    for (size_t i = 0; i < kept->rows.size(); ++i) {
        if (QRV_StrICmp(kept->rows[i].table, table) == 0)
            return 1;
        if (blank < 0 && kept->rows[i].table[0] == '\0')
            blank = static_cast<int64_t>(i);
    }
    std::vector<char> image = TransRowImage(*kept, table, systable_row);
    const int64_t row = blank >= 0 ? blank : static_cast<int64_t>(kept->rows.size());
    // An appended row carries the end mark after it, in the same write.
    if (blank < 0)
        image.push_back(static_cast<char>(kEndMark));
    if (!WriteKeptTrans(kept, kept->start + row * kept->row_length, image.data(),
                        static_cast<int32_t>(image.size())))
        return 0;
    TransRow entry{};
    CopyText(entry.table, sizeof entry.table, table);
    entry.systable_row = systable_row;
    if (blank >= 0)
        kept->rows[static_cast<size_t>(blank)] = entry;
    else
        kept->rows.push_back(entry);
    return 1;
}

// ---------------------------------------------------------------------------
// The session's journals, opened for COMMIT and ROLLBACK

namespace transactions_internal {

// What a journal file holds after CutTornJournalRow.
enum class JournalTail { Rows, NoRows, Unreadable };

// A journal's rows reach the file, in one write, before any of their
// records changes; a process killed inside that write leaves the last row
// torn, and no record of that write changed. Opened as it is, the torn row
// would be completed with blanks like a torn record of any table, and its
// blanks (or the image of whatever record the torn number names) written
// back. The journal is cut after its last whole row instead, with the end
// mark after it, under its file lock: a writer of the journal leaves it torn
// only when it died or its write failed. A journal whose header did not
// reach the file whole was made by a process killed before it journalled
// anything, and one that is not there has no rows either.
JournalTail CutTornJournalRow(const char *path)
{
    FILE *file = CwdOpenFile(path, "r+");
    if (file == nullptr)
        return QRV_FileExists(path) ? JournalTail::Unreadable : JournalTail::NoRows;
    if (QRV_LockFileExclusive(file, true) != 0) {
        std::fclose(file);
        return JournalTail::Unreadable;
    }
    JournalTail tail = JournalTail::Rows;
    const JournalLayout layout = ReadJournalLayout(file);
    const int64_t size = layout.size;
    const int64_t start = layout.start;
    const int64_t length = layout.length;
    if (!layout.Read()) {
        tail = JournalTail::Unreadable;
    } else if (!layout.HasRows()) {
        tail = JournalTail::NoRows;
    } else {
        const int64_t data = size - start;
        uint8_t last = 0;
        bool whole = data == 0 || (data % length == 1 && QRV_ReadAt(file, size - 1, &last, 1) == 1 &&
                                   last == kEndMark);
        const int64_t end = start + data / length * length;
        uint8_t end_mark = kEndMark;
        if (!whole && (QRV_WriteAt(file, end, &end_mark, 1) != 1 ||
                       QRV_ChangeSize(QRV_FileDescriptor(file), end + 1) != 0))
            tail = JournalTail::Unreadable;
    }
    QRV_LockFileExclusive(file, false);
    std::fclose(file);
    return tail;
}

// Opens the journal object of every TRANSTBL row into opened; false (with
// every one of them freed) when one fails or TRANSTBL is missing. A row
// whose journal has no rows (a TRANSTBL row torn by a process killed while
// writing it names none) has nothing to write back.
bool OpenJournalsOf(VELQUOR_OBJECT *obj, std::vector<TransactionInfo *> *opened)
{
    if (!GoToDatabaseDir(obj))
        return false;
    std::vector<TransRow> rows;
    if (!ReadSessionTransRows(obj, SessionUser(obj), &rows))
        return false;
    for (const TransRow &row : rows) {
        char base[kNameSize];
        char file[kNameSize];
        char path[kNameSize * 2];
        char table[kNameSize + 8];
        bool named = TableBaseName(row.table, base, sizeof base) && JournalFileName(base, file, sizeof file) &&
                     SessionFilePath(obj, SessionUser(obj), file, false, path, sizeof path) &&
                     std::snprintf(table, sizeof table, "table/%s", base) < static_cast<int>(sizeof table);
        // A table gone since has nothing to take its records back.
        JournalTail tail = named && QRV_FileExists(table) ? CutTornJournalRow(path) : JournalTail::NoRows;
        if (tail == JournalTail::Unreadable) {
            Report(obj, "Table transaction buffer error !!");
        } else if (tail == JournalTail::NoRows) {
            continue;
        } else {
            TransactionInfo *info = OpenTransactionInfo(obj, row.table, row.systable_row, 0);
            // A table named twice is written back once.
            if (info != nullptr && std::find(opened->begin(), opened->end(), info) == opened->end())
                opened->push_back(info);
            if (info != nullptr)
                continue;
        }
        for (TransactionInfo *done : *opened)
            FreeTransactionInfo(obj, done);
        opened->clear();
        return false;
    }
    return true;
}

} // namespace transactions_internal

int OpenTransTableJournals(VELQUOR_OBJECT *obj)
{
    std::vector<TransactionInfo *> opened;
    return OpenJournalsOf(obj, &opened) ? 1 : 0;
}
