// ROLLBACK: the journals' before-images written back, last row first, and
// the journals deleted; the reading of journal rows the write-back and a
// statement's own undo share.
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "core/statement.h"
#include "exec/field_rules.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_read.h"

using namespace transactions_internal;

int RestoreRecordImage(TABLEOBJECT *table, int64_t recno, char *image)
{
    if (recno < 1 || GetAbsRecord(table, recno) == nullptr)
        return 0;
    const char *current = ReadRec(table, recno, 0);
    if (current == nullptr)
        return 0;
    bool was_deleted = current[0] == kRecordDeleted;
    if (image == nullptr) {
        // An added record deleted since leaves the deleted count first.
        return (!was_deleted || RecallRecord(table) != 0) && RemoveRecord(table, recno) != 0 ? 1 : 0;
    }
    if (SaveRecordString(table, image) == 0)
        return 0;
    // The header's deleted count follows a DELETE or UNDELETE undone: the
    // image's state byte alone would leave it counting wrong.
    bool deleted = image[0] == kRecordDeleted;
    if (deleted != was_deleted && (deleted || image[0] == kRecordLive))
        return (deleted ? DeleteRecord(table) : RecallRecord(table)) != 0 ? 1 : 0;
    return 1;
}

int DropJournalRowsAfter(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t rows)
{
    if (info == nullptr || info->journal == nullptr)
        return 0;
    bool held = HoldJournalFile(info);
    int64_t count = RecordsInUse(info->journal);
    bool ok = true;
    for (int64_t i = rows + 1; ok && i <= count; ++i)
        ok = ReadRec(info->journal, i, 0) != nullptr && RemoveRecord(info->journal, i) != 0;
    if (held && !ReleaseJournalFile(info))
        ok = false;
    // The records of the dropped rows leave the set: their next change is
    // journalled again.
    RecnoTreeFree(info->recnos);
    info->recnos = nullptr;
    info->replayed_rows = 0;
    KeptSet none;
    if (!ReplayJournal(obj, info, &none))
        ok = false;
    if (!ok)
        ReportWriteFailure(obj, "Can't write the transaction journal.", kTitleSql, kMsgError);
    return ok ? 1 : 0;
}

int ReadJournalRow(TransactionInfo *info, int64_t row, int64_t *recno, char *image)
{
    JournalFields fields;
    if (info == nullptr || info->journal == nullptr || info->table == nullptr || !InfoJournalFields(info, &fields))
        return -1;
    int64_t width = info->table->RecordLength();
    if (fields.recstring->width != width)
        return -1;
    const char *text = ReadRec(info->journal, row, 0);
    if (text == nullptr)
        return -1;
    const JournalRowKind kind = ClassifyJournalRow(text, fields, recno);
    if (kind == JournalRowKind::Damaged)
        return -1;
    if (kind == JournalRowKind::Dropped)
        return 0;
    // The row is copied out before the table is read: the two reads may
    // share no buffer, but the journal's window moves on.
    std::memcpy(image, text + fields.recstring->record_offset, static_cast<size_t>(width));
    image[width] = '\0';
    return kind == JournalRowKind::Added ? 2 : 1;
}

namespace {

// Writes the journal's before-images back, last row first; the records
// counted.
int64_t ApplyJournal(VELQUOR_OBJECT *obj, TransactionInfo *info)
{
    TABLEOBJECT *table = info->table;
    // Keys stay current through the writes back: every index of the table
    // follows them, as it follows the statements they undo.
    table->recovering_killed = t_recovered_dir != nullptr ? 1 : 0;
    OpenTableIndexes(obj, table, table->file_name);
    table->recovering_killed = 0;
    // Unless the session's process was killed: perhaps inside the write of
    // an index page, which the system may cut at any of the page's memory
    // pages, leaving it new in front and old behind (a count of entries that
    // drops one, a key twice). No key is worked on in such a tree: the
    // records are written back alone and every index is built anew from them.
    const bool rebuild = t_recovered_dir != nullptr && table->indexes != nullptr;
    const uint8_t upkeep = table->index_upkeep;
    if (rebuild)
        table->index_upkeep = 0;
    std::vector<char> image(static_cast<size_t>(table->RecordLength() + 1));
    int64_t counted = 0;
    const int64_t last = info->journal->RecordCount();
    bool later_row = false;
    int64_t unread = 0;
    int64_t first_unread = 0;
    for (int64_t i = last; i >= 1; --i) {
        int64_t recno = 0;
        int kind = ReadJournalRow(info, i, &recno, image.data());
        if (kind < 0) {
            ++unread;
            first_unread = i;
        }
        // An added record's row is written before the record: a session
        // killed between the two leaves a last row whose record was never
        // appended, and its number may since be another writer's record.
        // Only that record's own image is taken away then. (Removed rows may
        // follow the last: the free room of the journal's appends.)
        const bool last_row = kind > 0 && !later_row;
        later_row = later_row || kind > 0;
        if (kind == 2 && last_row && t_recovered_dir != nullptr && !RecordHoldsImage(table, recno, image.data()))
            continue;
        if (kind > 0 && RestoreRecordImage(table, recno, kind == 2 ? nullptr : image.data()))
            ++counted;
    }
    // The rest of the transaction is written back all the same; what could
    // not be is said, or the session would stay half undone unseen.
    if (unread > 0) {
        char text[sizeof info->journal_name + 160];
        std::snprintf(text, sizeof text,
                      "Transaction journal '%s': %lld rows can't be read (the first is row %lld); their records are "
                      "not written back",
                      info->journal_name, static_cast<long long>(unread), static_cast<long long>(first_unread));
        WriteEngineLogLine(obj->slot, kTitleSql, text);
    }
    if (rebuild) {
        table->index_upkeep = upkeep;
        // A build that fails leaves its index marked unfinished, and the next
        // opening builds it again.
        RebuildIndexes(table);
    }
    return counted;
}

} // namespace

namespace transactions_internal {

// Writes back and deletes every journal of the session's transaction:
// records and tables counted. 1, 0 (opening the journals failed: every file
// is left as it was), -1 when nothing is pending.
int RollbackSessionJournals(VELQUOR_OBJECT *obj, int64_t *records, int64_t *tables)
{
    *records = 0;
    *tables = 0;
    const char *user = SessionUser(obj);
    UserJournalSection section(obj, user, false);
    if (!SessionTransRowsPending(obj, user))
        return -1;
    std::vector<TransactionInfo *> opened;
    if (!OpenJournalsOf(obj, &opened))
        return 0;
    if (!section.CountEnd()) {
        for (TransactionInfo *info : opened)
            FreeTransactionInfo(obj, info);
        Report(obj, "Table transaction buffer error !!");
        return 0;
    }
    for (TransactionInfo *info : opened) {
        ++*tables;
        *records += ApplyJournal(obj, info);
        std::vector<std::string> indexes = OpenIndexNames(info->table);
        CloseDf(info->journal);
        info->journal = nullptr;
        DeleteUserJournalFile(obj, user, info->journal_name);
        FreeTransactionInfo(obj, info);
        // The table's close wrote its file last; its indexes, kept current
        // through the writes back, must not look older and be rebuilt.
        MarkIndexesCurrent(indexes);
    }
    CutTransTable(obj, user);
    return 1;
}

} // namespace transactions_internal

namespace transactions_internal {

// Takes back the session's transaction, in the database directory the
// caller entered: *undone counts its tables, and one more for AI vectors
// dropped. 1, 0 after a message.
int RollbackTransactions(VELQUOR_OBJECT *obj, int64_t *undone)
{
    int64_t records = 0;
    int64_t tables = 0;
    *undone = 0;
    int rolled = RollbackSessionJournals(obj, &records, &tables);
    if (rolled == 0)
        return 0;
    uint32_t vectors = 0;
    AiRollback(obj, &vectors);
    *undone = (rolled > 0 ? tables : 0) + (vectors > 0 ? 1 : 0);
    if (rolled < 0) {
        if (vectors > 0)
            ReportFormatted(obj, kTitleSql, kMsgInfo, "AI transaction rolled back (vectors dropped: %u).", vectors);
        else
            ReportMessage(obj, nullptr, "Nothing to rollback!!", kTitleSql, kMsgInfo);
        return 1;
    }
    DeleteStatementLocksUnlessShared(obj);
    ReportFormatted(obj, kTitleSql, kMsgInfo, "%lld Records rolled back in %lld tables.",
                    static_cast<long long>(records), static_cast<long long>(tables));
    return 1;
}

} // namespace transactions_internal

int RollbackStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj) || !GoToDatabaseDir(obj) || !ExpectWord(obj, "rollback"))
        return 0;
    int64_t undone = 0;
    return RollbackTransactions(obj, &undone);
}
