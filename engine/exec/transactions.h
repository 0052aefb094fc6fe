// The session's statement journals: one per table changed since the last
// COMMIT or ROLLBACK. A change goes straight into the table file; the journal
// keeps the record's image from before the transaction's first change of it,
// which is what ROLLBACK writes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/platform/change_page.h"

struct VELQUOR_OBJECT;
struct UserSlot;
struct TABLEOBJECT;
struct RecnoTreeNode;
struct FIELDINFO;

// The journal object of one table for one user.
// An object is reused from one statement to the next: it starts with
// everything before user_name zeroed and the texts after it empty, so any
// field added goes before user_name (the texts are written before they are
// read, and clearing them would cost more than the rest of the opening).
struct TransactionInfo {
    TABLEOBJECT *table;           // the open data table
    TABLEOBJECT *journal;         // the open journal table
    int64_t systable_row;
    RecnoTreeNode *recnos;        // every record number with a journal row
    TransactionInfo *next;
    TransactionInfo *previous;
    // The journal rows 1..replayed_rows are all in recnos: the set is kept
    // for the next statement under cache_key (the journal's full path) when
    // the object is freed, and only the rows added since are read again.
    int64_t replayed_rows;
    // The kept-set entry the opening took its set from (an entry of the
    // kept sets, opaque here), valid while the kept sets' count of removals
    // is kept_removals: the set goes back there with no search by its key.
    void *kept_entry;
    uint64_t kept_removals;
    // The user's lock file and its count of transaction ends when the object
    // was opened: a kept set is taken up only while both are the same.
    uint64_t lock_device;
    uint64_t lock_inode;
    uint64_t transaction_ends;
    uint8_t generation_known;
    // The journal's file as it was opened, which a kept set names.
    uint64_t journal_device;
    uint64_t journal_inode;
    uint8_t journal_identified;
    // The journal row GatherJournalRecord last gathered: the rows of a run
    // are on the file when the journal counts it.
    int64_t gathered_last_row;
    // The journal's fields, found by name once for the journal object
    // fields_of (a bulk change journals many rows through them).
    const TABLEOBJECT *fields_of;
    FIELDINFO *rectype_field;
    FIELDINFO *recno_field;
    FIELDINFO *recstring_field;
    // recstring_field's width, beside the fields: a statement checks it
    // against its table without reaching into the journal's field list.
    int32_t recstring_width;
    uint8_t registered;           // the table is in the user's TRANSTBL
    uint8_t table_borrowed;       // `table` is the caller's: not closed here
    // When set, `journal` lives in this statement object's heap rather than
    // the statement's, and is kept open for the next statement of the
    // transaction when the object is freed (journal_disk_path names its file
    // as the disk spells it).
    VELQUOR_OBJECT *keeper;
    // The change page's view of the journal's descriptor, taken before the
    // statement's look that found journal_disk_path naming that file: while
    // it holds, nothing but this session's writes through it touched the
    // file since, and the journal is still there without another look.
    QRV_ChangeView journal_view;
    // The path watch's word that journal_disk_path still names the file
    // (path_watch.h); 0 none. Set from the view on: the header image counts
    // every row of the file while journal_view holds.
    uint64_t journal_watch;
    uint8_t journal_unwatchable;  // its watches could not be armed: not tried again
    uint8_t journal_rows_vouched;
    // Counted among the statements that have the journal open for a change
    // (GiveUpUnchangedJournal leaves such a journal alone).
    uint8_t counted_open;

    char user_name[64];
    uint64_t session_tag;         // the statement object's session_tag
    char journal_name[260];       // "<table>.trn"
    char cache_key[520];          // the kept set's key: the journal's full path
    char journal_disk_path[1024];
};

// Opens (or finds) the journal object of a table for the statement's user;
// with `register_table` set, the table is entered in the user's TRANSTBL.
// NULL when the journal cannot be created, read back or registered. The
// journal lies in the session's directory below UserJournalDir (taken with
// register_table when the session has none yet); the data table is always
// "table/<name>".
// The object lives in the statement object's heap and in the instance's
// list: the statement frees it before it returns.
// open_table: the caller's own open object of that data table, used instead
// of opening it again; it must stay open until the journal object is freed.
TransactionInfo *OpenTransactionInfo(VELQUOR_OBJECT *obj, const char *table, int64_t systable_row,
                                     int register_table, TABLEOBJECT *open_table = nullptr);
// The statement object's own open object for the table, or NULL.
// For tests: fills the calling thread's spare journal object, if it has one,
// with garbage, as another use of the memory would leave it.
void ScribbleSpareTransactionInfo();
TransactionInfo *FindTransactionInfo(VELQUOR_OBJECT *obj, const char *table);
// A journal that a statement leaves without a change of its table: no row,
// or only rows dropped with failed statements. A statement lists its journal
// before it asks for its lock and finds its records, so one that was refused
// or found nothing to change leaves such a journal, which would keep the
// table pending until COMMIT or ROLLBACK: the user's statement locks on it
// holding off other users, and ALTER and PACK refused to the user.
struct UnchangedJournal {
    bool noted = false;
    std::string table;         // the TRANSTBL name of its table
    std::string journal_name;  // "<table>.trn"
    std::string key;           // the kept set's key
};
// Notes the statement's journal object (before it is freed) when the
// statement says it leaves it unchanged: it held no row when the statement
// opened it, and the statement kept no change. False when not noted.
bool NoteUnchangedJournal(const TransactionInfo *info, bool unchanged, UnchangedJournal *out);
// Takes a noted journal out of the session's transaction as a COMMIT would
// (it holds nothing to write back): its TRANSTBL row and its file go, so the
// statement's locks on the table may go with it. Left as it is while another
// statement of the process has it open for a change, or when its file holds
// a change after all. Called once the statement has let its table go (the
// user's journal section is never taken while a table file is held).
void GiveUpUnchangedJournal(VELQUOR_OBJECT *obj, const UnchangedJournal &journal);
// Closes both tables and unlinks the object; its record-number set (and,
// when it can be, the open journal) is kept for the next statement on the
// journal (dropped when the journal is deleted). 1, 0 for NULL.
int FreeTransactionInfo(VELQUOR_OBJECT *obj, TransactionInfo *info);
// The release of a statement object's tables (the instance frees its objects
// through it): journal objects kept in the heap of that object are closed
// first. Answers as CloseObjectTables.
int CloseObjectTablesAndKeptJournals(VELQUOR_OBJECT *obj);
// Closes the users' journal lock files the process keeps open to read their
// counts of transaction ends (a deleted instance's must not outlive it).
void ForgetKeptLockFiles();
bool IsRecordJournalled(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno);
int SaveBeforeImage(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno);

// The statements' journal step: unless record `recno` already has a journal
// row, appends one holding `image` (the table's raw record, state byte first,
// before this change) with rectype 'n' for a record INSERT added or ' ' for
// one that UPDATE, DELETE or UNDELETE changed. 1 on success (also when the
// record was journalled before), 0 after a message.
int JournalRecord(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno, char rectype, const char *image);

// JournalRecord for a run of records journalled before any of them changes:
// the row is gathered (with the journal held, HoldJournalFile) and reaches the
// file, and the record the set, only at WriteGatheredJournalRows, which must
// come before the first change of any record of the run. Only for a record
// the caller has just found without a journal row (IsRecordJournalled): the
// set is not searched again. 1 when a row was gathered for the run, 2 when
// none is due (its row went to the file at once), 0 after a message.
int GatherJournalRecord(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno, char rectype, const char *image);
// Writes the rows gathered for the records recnos[0..count) (those of
// GatherJournalRecord's answers 1) and enters the records in the set. 1, or 0
// after a message: then none of the run's records may change.
int WriteGatheredJournalRows(VELQUOR_OBJECT *obj, TransactionInfo *info, const int64_t *recnos, size_t count);

// Writes record recno of the table back as `image` (its raw record, state
// byte first), the header's deleted count and the open indexes following; or
// removes the record for image NULL (one its transaction added). 1, 0 when
// the record cannot be read or written.
int RestoreRecordImage(TABLEOBJECT *table, int64_t recno, char *image);
// Journal row `row` of the object: its record number, and the record's image
// from before the transaction's first change of it (its table's record
// length, state byte first, NUL after) into image. 1, 2 for the row of a
// record the transaction added, 0 for a row dropped with a failed statement,
// -1 when it cannot be read.
int ReadJournalRow(TransactionInfo *info, int64_t row, int64_t *recno, char *image);
// Drops the journal rows after the first `rows` (those of a statement that
// failed and whose changes were written back) and takes their records out of
// the set, so that ROLLBACK and COMMIT settle the earlier statements only.
// 1, or 0 after a message.
int DropJournalRowsAfter(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t rows);

// Holds the journal's file across a run of JournalRecord calls (a statement
// over many records): each row still reaches the file before JournalRecord
// returns, but the file's lock is not taken and its end not learnt again per
// row. Taken after the table files the run changes, and only for a run that
// waits for no other file meanwhile: other sessions of the user wait for the
// journal until ReleaseJournalFile. False when the file cannot be held
// (JournalRecord then locks per row as before).
bool HoldJournalFile(TransactionInfo *info);
// Ends the hold; the rows are on the file, and the header that counts them
// follows when the journal is closed (openings and appends count the whole
// rows the file holds). False when something of the run could not be
// written (reported).
bool ReleaseJournalFile(TransactionInfo *info);

int AddTransTableEntry(VELQUOR_OBJECT *obj, const char *table, int64_t systable_row);
TABLEOBJECT *OpenTransTable(VELQUOR_OBJECT *obj, const char *user);
// The session's file opened as a table; NULL when it cannot be, with
// *absent (when given) set when there is no such file.
TABLEOBJECT *OpenUserTable(VELQUOR_OBJECT *obj, const char *user, const char *file, bool *absent = nullptr);
bool DeleteTransTable(VELQUOR_OBJECT *obj, const char *user);
bool DeleteUserJournalFile(VELQUOR_OBJECT *obj, const char *user, const char *file);
// Opens the journal object of every table in the user's TRANSTBL (register
// off); they stay in the instance's list for the caller to free. 1, or 0 when
// TRANSTBL is missing or one failed (none left open then).
int OpenTransTableJournals(VELQUOR_OBJECT *obj);

// The COMMIT executor: deletes the journal of every table in the session's
// transaction list, then the list, then runs the AI commit hook; reports its
// own messages. 1 on success. The user's statement locks, which stay while
// changes are pending, go with the journals of the last of the user's
// sessions that has changes pending.
int CommitTransactions(VELQUOR_OBJECT *obj);
// CommitTransactions, with the tables whose changes it committed counted.
int CommitTransactionsCounted(VELQUOR_OBJECT *obj, int32_t *tables);

// Each session (an instance, for one user in one database) journals into a
// directory of its own below the user's journal directory, so its COMMIT and
// ROLLBACK settle its own changes only (exec/journal_sessions.h).
//
// Ends the statement object's session: commits what it has pending, as
// LOGOUT does, and gives its journal directory up. The number of tables
// committed (0 when nothing was pending; the status text then says nothing
// new), or -1 when the commit failed (reported). For a host's end of a
// session: a shell's quit or end of input, a server dropping a client.
int32_t EndSession(VELQUOR_OBJECT *obj);
// Whether value was the key (the field field_name of table) of a record
// that another session's pending change deleted or gave another key: its
// ROLLBACK would give the value back, so no other record may take it. Every
// session of the database is asked but the statement object's own.
bool KeyHeldByOtherPendingChange(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *field_name, const char *value);
// Whether record recno holds value in its key field (field_name of table)
// only by another session's pending change (which added the record, brought
// it back from deleted, or gave it that key): the change's ROLLBACK would take the value away again, so a
// foreign key may not rest on it.
bool KeyGivenByOtherPendingChange(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *field_name, int64_t recno,
                                  const char *value);
// The records of table that another session's pending changes added or
// changed: their ROLLBACK writes those records back, over whatever this
// session would make of them. Exact while the table's file is held.
struct OtherPendingRecords {
    std::vector<std::shared_ptr<const std::set<int64_t>>> kept;  // a set per journal, shared
    bool Contains(int64_t recno) const;
};
OtherPendingRecords RecordsOfOtherPendingChanges(VELQUOR_OBJECT *obj, TABLEOBJECT *table);
// Ends every session of the instance that journalled (the instance is being
// deleted).
void EndInstanceSessions(UserSlot *inst);
// Ends the sessions of one session tag (a server's login token has gone),
// as EndInstanceSessions does.
void EndTaggedSessions(uint64_t tag);
// Rolls back what the sessions of one session tag have pending (a server's
// session left it untouched too long) and gives up their journal
// directories; the tag goes on serving. The tables taken back (one more for
// AI vectors dropped): 0 when nothing was pending. A session whose journals
// could not be written back is left to be recovered as a gone one.
int32_t RollBackTaggedSessions(uint64_t tag);
// Rolls back the journals of every session of the statement object's
// database whose process is gone (one left by a process that died, or killed,
// in the middle of a statement or a transaction), before the statement goes
// on; waits while another process does the same. Asks the system a few
// questions only when there is nothing to do.
void RecoverGoneSessions(VELQUOR_OBJECT *obj);

// The directory of the user's journals below the database directory:
// "user/<user>" for an ordinary user, "user/system/<user>" for a superuser, so
// that two superusers never share (and roll back) one another's transaction.
// False when the name cannot be part of a path or the path does not fit.
bool UserJournalDir(VELQUOR_OBJECT *obj, const char *user, char *out, size_t size);

// Whether a session of the user other than the statement object's own has
// a transaction pending: the user's statement locks, which every session of
// the user shares, must stay for it.
bool OtherSessionsPending(VELQUOR_OBJECT *obj);

// The user's statement locks, unless another session of the user still
// needs them.
void DeleteStatementLocksUnlessShared(VELQUOR_OBJECT *obj);

// True while a session of the statement object's user (this one or another,
// live or gone) has a journal for the table (a name or a path, its file-name
// part counts) in the current directory's database: the table has changes
// that a COMMIT or ROLLBACK has yet to settle.
bool HasPendingJournal(VELQUOR_OBJECT *obj, const char *table);

// The AI subsystem's transaction, finished by COMMIT and ROLLBACK with the
// relational one. The commit hook answers false only when an enlisted
// collection failed to commit, with the reason in why (why_size bytes).
// *vectors, when given, is set to the count of vectors the hook committed
// (or dropped). Unset hooks: nothing to finish.
typedef bool (*AiCommitHook)(VELQUOR_OBJECT *obj, uint32_t *vectors, char *why, size_t why_size);
typedef bool (*AiTransactionHook)(VELQUOR_OBJECT *obj, uint32_t *vectors);
void SetAiTransactionHooks(AiCommitHook commit, AiTransactionHook rollback);
