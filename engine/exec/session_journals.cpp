// The session's files in the user's journal directory: TRANSTBL, which lists
// the tables with a journal, and the journals themselves, opened again for
// COMMIT and ROLLBACK (a torn last row cut first).
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "catalog/catalog_rows.h"
#include "index/key_search.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"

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

namespace transactions_internal {

// Renames the session's file `from` to `to`, its open objects closed first;
// a `to` left by an earlier failure gives way.
bool RenameSessionFile(VELQUOR_OBJECT *obj, const char *user, const char *from, const char *to)
{
    char from_path[kNameSize * 2];
    char to_path[kNameSize * 2];
    if (!SessionFilePath(obj, user, from, false, from_path, sizeof from_path) ||
        !SessionFilePath(obj, user, to, false, to_path, sizeof to_path))
        return false;
    CloseTableByName(obj, from_path);
    // The rename never replaces a file: a target an earlier run left (the
    // one a rename is refused for) is deleted and the rename tried again, so
    // that the disk is asked about the target only when there is one.
    if (QRV_RenameFile(from_path, to_path) == 0)
        return true;
    if (!QRV_FileExists(to_path) || !DeleteUserJournalFile(obj, user, to))
        return false;
    return QRV_RenameFile(from_path, to_path) == 0;
}

bool SetTransTableAside(VELQUOR_OBJECT *obj, const char *user)
{
    return RenameSessionFile(obj, user, kTransTableName, kTransTableAsideName);
}

bool PutTransTableBack(VELQUOR_OBJECT *obj, const char *user)
{
    return RenameSessionFile(obj, user, kTransTableAsideName, kTransTableName);
}

} // namespace transactions_internal

int AddTransTableEntry(VELQUOR_OBJECT *obj, const char *table, int64_t systable_row)
{
    if (obj == nullptr)
        return 0;
    const char *user = SessionUser(obj);
    char row_text[32];
    std::snprintf(row_text, sizeof row_text, "%lld", static_cast<long long>(systable_row));
    bool absent = false;
    TABLEOBJECT *trans = OpenUserTable(obj, user, kTransTableName, &absent);
    if (trans != nullptr) {
        int result = 1;
        if (ResetAndSearchField(trans, "tablename", table) <= 0) {
            // A row a journal given up left blank is taken again.
            const int64_t blank = TransRowNamed(trans, "");
            if (blank > 0) {
                result = trans->GoToEx(blank) != nullptr && UpdateRecordField(trans, "tablename", table) != 0 &&
                                 UpdateRecordField(trans, "systblrno", row_text) != 0
                             ? 1
                             : 0;
            } else {
                ResetRecordList(trans->records);
                SetRecordField(trans->records, "tablename", table);
                SetRecordField(trans->records, "systblrno", row_text);
                result = AddCurrentRecord(trans) ? 1 : 0;
            }
        }
        CloseDf(trans);
        return result;
    }
    char path[kNameSize * 2];
    if (!SessionFilePath(obj, user, kTransTableName, true, path, sizeof path))
        return 0;
    const SystemFieldDef fields[] = {
        {"tablename", 'c', 255, 'y', 0, nullptr},
        {"systblrno", 'n', 20, 'y', 0, nullptr},
    };
    {
        // Called under the user's journal section: no other session makes
        // a TRANSTBL here meanwhile.
        KnownAbsentName known(path, absent);
        trans = CreateSystemTable(obj, path, fields, std::size(fields), nullptr, nullptr);
    }
    if (trans == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't create user info file '%s'", path);
        return 0;
    }
    ResetRecordList(trans->records);
    SetRecordField(trans->records, "tablename", table);
    SetRecordField(trans->records, "systblrno", row_text);
    int result = AddCurrentRecord(trans) ? 1 : 0;
    CloseDf(trans);
    return result;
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
    TABLEOBJECT *trans = OpenTransTable(obj, SessionUser(obj));
    if (trans == nullptr)
        return false;
    std::vector<TransRow> rows;
    bool read = ReadTransRows(trans, &rows);
    CloseDf(trans);
    if (!read)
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
