// Journal rows: the before-image of a record, or the mark of one added,
// written to the table's journal before the record changes, one at a time or
// gathered for one write.
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "index/key_search.h"
#include "store/record_append.h"
#include "store/record_change.h"

using namespace transactions_internal;

bool IsRecordJournalled(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno)
{
    return info != nullptr && RecnoTreeContains(info->recnos, recno) != 0;
}

int SaveBeforeImage(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno)
{
    if (info == nullptr)
        return 0;
    return RecnoTreeInsert(&info->recnos, recno);
}

namespace {

// The text of a journal row: in room of its own on the stack for the usual
// record, on the heap for a wide one.
struct RowText {
    char room[1024];
    std::vector<char> wide;
    char *Make(size_t size)
    {
        if (size <= sizeof room) {
            std::memset(room, ' ', size);
            return room;
        }
        wide.assign(size, ' ');
        return wide.data();
    }
};

// The row of record recno as one text without its state byte: rectype, recno
// left-aligned in its width, then the image byte for byte (a NUL inside the
// image as a blank: the append takes the text as a C string). NULL when the
// journal no longer fits the table (reported).
char *BuildJournalRow(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno, char rectype, const char *image,
                      RowText *row, bool *has_nul)
{
    int64_t width = info->table->RecordLength();
    if (InfoImageWidth(info) != width) {
        ReportWriteFailure(obj, "Can't Create transaction info.", kTitleSql, kMsgError);
        return nullptr;
    }
    char *text = row->Make(static_cast<size_t>(kJournalPrefix + width + 2));
    text[0] = rectype;
    // Left-aligned in the blanks; no table reaches a record number wider.
    std::to_chars(text + 1, text + kJournalPrefix, recno);
    std::memcpy(text + kJournalPrefix, image, static_cast<size_t>(width));
    text[kJournalPrefix + width] = '\0';
    *has_nul = std::memchr(image, '\0', static_cast<size_t>(width)) != nullptr;
    if (*has_nul)
        for (int64_t k = 0; k < width; ++k)
            if (text[kJournalPrefix + k] == '\0')
                text[kJournalPrefix + k] = ' ';
    return text;
}

// The set learns `added` more rows of this object: the count of rows known to
// be in it only grows past an unbroken run (rows another table object
// appended meanwhile are not in the set yet).
void CountJournalRows(TransactionInfo *info, int64_t added)
{
    if (info->journal->current_record == info->replayed_rows + added)
        info->replayed_rows += added;
}

} // namespace

int JournalRecord(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno, char rectype, const char *image)
{
    if (info == nullptr || info->journal == nullptr || info->table == nullptr || image == nullptr)
        return 0;
    const bool added = IsAddedRowType(rectype);
    if (!added && IsRecordJournalled(obj, info, recno))
        return 1;
    int64_t width = info->table->RecordLength();
    RowText row;
    bool has_nul = false;
    const char *text = BuildJournalRow(obj, info, recno, rectype, image, &row, &has_nul);
    if (text == nullptr)
        return 0;
    // A record the transaction adds is journalled before it is appended: the
    // table's header may lag by it, as every reader counts the whole records
    // the file holds, and a kill leaves the record for the recovery to take
    // back either way.
    if (added)
        info->table->header_may_lag = 1;
    // The row goes to the file at once, with the end mark after it, since
    // the record must not change before its image is in the journal (within
    // a statement's own hold of the journal the append is gathered and
    // written out here). The header that counts it follows when the journal
    // is let go of, at the latest when it is closed: every opening of the
    // journal (a ROLLBACK, the recovery of a killed session) and every
    // append takes the whole rows the file holds, so a header that lags
    // loses nothing. A row that must be written twice is written under one
    // hold.
    bool held = has_nul && HoldJournalFile(info);
    bool written = AddRecordNoTranslation(info->journal, text) && FlushGatheredRecords(info->journal);
    // A NUL inside the image went in as a blank: the row is written again
    // whole.
    bool whole_written = true;
    if (written && has_nul) {
        std::vector<char> whole(static_cast<size_t>(1 + kJournalPrefix + width + 1), ' ');
        whole[0] = kRecordLive;
        std::memcpy(whole.data() + 1, text, static_cast<size_t>(kJournalPrefix));
        std::memcpy(whole.data() + 1 + kJournalPrefix, image, static_cast<size_t>(width));
        whole_written = SaveRecordString(info->journal, whole.data()) != 0;
        // A row with a wrong image must not stay: ROLLBACK would write it.
        if (!whole_written)
            RemoveRecord(info->journal, info->journal->current_record);
    }
    if (held)
        ReleaseJournalFile(info);
    if (!written || !whole_written) {
        ReportWriteFailure(obj, "Can't write the transaction journal.", kTitleSql, kMsgError);
        return 0;
    }
    if (!added && !SaveBeforeImage(obj, info, recno)) {
        ReportWriteFailure(obj, "Can't Create transaction info.", kTitleSql, kMsgError);
        return 0;
    }
    CountJournalRows(info, 1);
    return 1;
}

int GatherJournalRecord(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno, char rectype, const char *image)
{
    if (info == nullptr || info->journal == nullptr || info->table == nullptr || image == nullptr)
        return 0;
    RowText row;
    bool has_nul = false;
    const char *text = BuildJournalRow(obj, info, recno, rectype, image, &row, &has_nul);
    if (text == nullptr)
        return 0;
    // A row that must be written twice goes the whole way at once.
    if (has_nul)
        return JournalRecord(obj, info, recno, rectype, image) != 0 ? 2 : 0;
    if (!AddRecordNoTranslation(info->journal, text)) {
        ReportWriteFailure(obj, "Can't write the transaction journal.", kTitleSql, kMsgError);
        return 0;
    }
    info->gathered_last_row = info->journal->current_record;
    return 1;
}

int WriteGatheredJournalRows(VELQUOR_OBJECT *obj, TransactionInfo *info, const int64_t *recnos, size_t count)
{
    if (info == nullptr || info->journal == nullptr)
        return 0;
    // Rows that did not reach the file are no longer counted by the journal
    // (also when an earlier write of the gathered rows failed): their records
    // stay out of the set, and none of the run may change.
    if (!FlushGatheredRecords(info->journal) ||
        (count > 0 && info->journal->RecordCount() < info->gathered_last_row)) {
        ReportWriteFailure(obj, "Can't write the transaction journal.", kTitleSql, kMsgError);
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!SaveBeforeImage(obj, info, recnos[i])) {
            ReportWriteFailure(obj, "Can't Create transaction info.", kTitleSql, kMsgError);
            return 0;
        }
    }
    CountJournalRows(info, static_cast<int64_t>(count));
    return 1;
}

bool HoldJournalFile(TransactionInfo *info)
{
    return info != nullptr && info->journal != nullptr && LockTableWrite(info->journal);
}

bool ReleaseJournalFile(TransactionInfo *info)
{
    if (info == nullptr || info->journal == nullptr)
        return false;
    // The rows are on the file when the hold ends; the header that counts
    // them may lag (JournalRecord) and is written when the journal is closed.
    TABLEOBJECT *journal = info->journal;
    const uint8_t header_pending = journal->header_pending;
    if (journal->write_depth == 1)
        journal->header_pending = 0;
    bool ok = UnlockTableWrite(journal);
    journal->header_pending |= header_pending;
    return ok;
}
