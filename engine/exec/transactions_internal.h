// What the transaction files share: the names of a session's files, the
// user's journal section, the layout of journal rows and TRANSTBL rows, and
// the routines more than one of them calls. Only those files include it,
// and journal_sessions.cpp, which keys its sessions as the kept sets are
// keyed (KeptSetKey); every name is in transactions_internal, which each of
// the transaction files uses whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/instance.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "exec/recno_tree.h"
#include "exec/transactions.h"

struct UserSlot;

namespace transactions_internal {

constexpr const char *kTransTableName = "TRANSTBL";
constexpr const char *kJournalLockName = "journal.lck";
constexpr int32_t kRecnoWidth = 16;
// rectype and recno come before the image in a journal row.
constexpr int32_t kJournalPrefix = 1 + kRecnoWidth;
// How long a statement waits for another process's recovery of a gone
// session's journals (a long transaction's take a while to write back).
constexpr int kRecoveryWaitMs = 10 * 60 * 1000;

bool IsAddedRowType(char rectype);
bool RecordHoldsImage(TABLEOBJECT *table, int64_t recno, const char *image);

extern std::mutex g_list_mutex;

extern AiCommitHook g_ai_commit;
extern AiTransactionHook g_ai_rollback;
bool AiCommit(VELQUOR_OBJECT *obj, uint32_t *vectors, char *why, size_t why_size);
void AiRollback(VELQUOR_OBJECT *obj, uint32_t *vectors);
void Report(VELQUOR_OBJECT *obj, const char *text);

bool TableBaseName(const char *table, char *out, size_t size);
bool JournalFileName(const char *name, char *out, size_t size);
bool UserFilePath(VELQUOR_OBJECT *obj, const char *user, const char *file, char *out, size_t size);
bool MakeUserJournalDir(VELQUOR_OBJECT *obj, const char *user);
extern thread_local const char *t_recovered_dir;
bool SessionFilePath(VELQUOR_OBJECT *obj, const char *user, const char *file, bool claim, char *out, size_t size);
const char *SessionUser(VELQUOR_OBJECT *obj);

// Mutual exclusion between the sessions of one user (threads and processes)
// around the making, registering and deleting of the user's journals: they
// share the journal files and TRANSTBL. Without it one session's COMMIT could
// delete a journal between another's making it and entering it in TRANSTBL,
// and two sessions could make one journal at once, the later emptying what
// the earlier had written. Held through a lock file in the user's journal
// directory; sections nest on one thread. Never taken while a table file is
// held, so it comes first in every order of locks.
//
// The lock file also counts the ends of the user's transactions (COMMIT and
// ROLLBACK each add one before they delete a journal): a record-number set
// kept from an earlier statement is still the set of the journal's first rows
// while the count and the lock file are the same, since journals only grow
// between two ends. The count is 8 bytes, little-endian, at the file's start;
// an empty file counts 0.
struct JournalGeneration {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t ends = 0;

    bool operator==(const JournalGeneration &other) const
    {
        return device == other.device && inode == other.inode && ends == other.ends;
    }
};

bool ReadEndCount(FILE *file, uint64_t *ends);

// The user's lock file as the process keeps it open (transactions.cpp).
struct KeptLockFile;

class UserJournalSection {
public:
    // The lock file is kept open by the process from one section to the
    // next, while the path watch vouches that its name still names it (a
    // dropped user's directory goes with it); made when missing, and with
    // make_dir the user's journal directory too.
    UserJournalSection(VELQUOR_OBJECT *obj, const char *user, bool make_dir);
    ~UserJournalSection();
    UserJournalSection(const UserJournalSection &) = delete;
    UserJournalSection &operator=(const UserJournalSection &) = delete;

    // The lock file and its count of transaction ends; false when the
    // section is not held or the count cannot be read whole.
    bool Read(JournalGeneration *out) const;

    // Counts one more transaction end. False when it could not be written:
    // the caller must then delete no journal, or a set kept elsewhere could
    // be taken for a journal made again. *after, when given, receives the
    // generation the end makes.
    bool CountEnd(JournalGeneration *after = nullptr);

private:
    std::shared_ptr<KeptLockFile> kept_;
};

int64_t ParseRecno(const char *text);
void KeptSetKey(const char *journal_path, char *out, size_t size);

// A record-number set kept between statements: the set of the journal's
// rows 1..rows, valid while the user's transaction ends count the same
// (JournalGeneration) and the journal is the same file.
//
// The journal's open table object may be kept with it, so that the next
// statement of the transaction appends without opening the file again. The
// object lives in the heap of a statement object of its own (its keeper),
// which runs no statement and so never releases it; it is taken off the
// instance's open-table list, where no statement of the instance can find or
// close it. It is trusted under the set's own check (the count of
// transaction ends unchanged: no COMMIT or ROLLBACK deleted the journal) and
// while the journal's name still names the file it holds open; rows other
// sessions appended meanwhile are read as they are for a set alone. A child
// process never uses (or closes) what its parent kept: it shares the
// parent's open files and their locks.
struct KeptSet {
    // Whether a set was kept at all: a journal with no rows keeps an empty
    // one (no tree), which spares the next statement its opening as much.
    bool present = false;
    RecnoTreeNode *tree = nullptr;
    int64_t rows = 0;
    JournalGeneration generation;
    uint64_t journal_device = 0;
    uint64_t journal_inode = 0;
    bool registered = false;  // its table was entered in TRANSTBL
    TABLEOBJECT *journal = nullptr;
    VELQUOR_OBJECT *keeper = nullptr;
    std::string disk_path;  // the journal as the disk names it
    uint64_t fork = 0;      // QRV_ForkGeneration when kept
    // What vouches for the journal with no look at it: the path watch's
    // generation for disk_path naming it, and the view of its descriptor
    // under which its header image counted every row (the statement's view,
    // taken before its look).
    uint64_t watch = 0;
    bool unwatchable = false;
    QRV_ChangeView view;
    bool rows_vouched = false;
    // The kept journal object's fields, found by name once for it.
    FIELDINFO *rectype_field = nullptr;
    FIELDINFO *recno_field = nullptr;
    FIELDINFO *recstring_field = nullptr;
    int32_t recstring_width = 0;
    // The keeper's instance, noted with it: the next statement's test of it
    // needs nothing of the keeper object itself.
    UserSlot *keeper_slot = nullptr;
};

// After the end of the journal's transaction (its TRANSTBL row cut): the
// journal's kept object, when there is one, is emptied where it stands and
// kept with an empty set, under the count of ends `after` the end made, for
// the table's next transaction; the file stays. False when there is no such
// object or it could not be emptied (it is closed then, and the caller
// deletes the file).
bool EmptyKeptJournal(const char *key, const JournalGeneration &after);
// Drops the kept sets (and closes the kept journals) of the journals in the
// directory dir_key (a session's directory as KeptSetKey makes a path),
// whose files are about to go with it.
void DropKeptSetsIn(const char *dir_key);
// Whether the session's TRANSTBL lists the table (true when it cannot be
// read).
bool SessionTransTableLists(VELQUOR_OBJECT *obj, const char *user, const char *table);

VELQUOR_OBJECT *NewEngineObject(UserSlot *inst, const char *user, char privilege, const char *database_name,
                                const char *database_root, const char *home_dir);
void DropKeptSet(const char *key);

// The journal's three fields, found by name.
struct JournalFields {
    FIELDINFO *rectype;
    FIELDINFO *recno;
    FIELDINFO *recstring;
};

bool InfoJournalFields(TransactionInfo *info, JournalFields *out);
int64_t InfoImageWidth(TransactionInfo *info);

// What a journal row holds: a row dropped with its failed statement (or
// room left free after the last row), the row of a record the transaction
// added or of one it changed, or a row no writer of the journal leaves (its
// state or type byte none of theirs, or its record number not a number),
// damaged since it was written: nothing in it can be trusted.
enum class JournalRowKind { Damaged, Dropped, Added, Changed };

JournalRowKind ClassifyJournalRow(const char *image, const JournalFields &fields, int64_t *recno);
bool ReplayJournal(VELQUOR_OBJECT *obj, TransactionInfo *info, KeptSet *kept);
bool JournalStillThere(const TABLEOBJECT *journal, const QRV_ChangeView &view);
bool ExpectWord(VELQUOR_OBJECT *obj, const char *word);

// Reads the tablename and systblrno of every readable TRANSTBL row.
struct TransRow {
    char table[kNameSize];
    int64_t systable_row;
};

int64_t TransRowNamed(TABLEOBJECT *trans, const char *table);
bool ReadTransRows(TABLEOBJECT *trans, std::vector<TransRow> *rows);
void RawField(const char *image, const FIELDINFO *field, char *out, size_t size);

// The session's TRANSTBL stays from its first change on: a COMMIT or
// ROLLBACK cuts it back to its header, and a TRANSTBL with no row has nothing
// pending, as one that is not there. The process keeps its own session's
// file open and its rows known (session_journals.cpp); a gone session's
// (t_recovered_dir) is read as it stands.
//
// The rows naming a table; false when there is no TRANSTBL or it cannot be
// read.
bool ReadSessionTransRows(VELQUOR_OBJECT *obj, const char *user, std::vector<TransRow> *rows);
// Whether the session's TRANSTBL names a table.
bool SessionTransRowsPending(VELQUOR_OBJECT *obj, const char *user);
// Ends the session's transaction: TRANSTBL cut back to its header (a gone
// session's deleted). True also when there is none.
bool CutTransTable(VELQUOR_OBJECT *obj, const char *user);
// Takes the table's row out of the session's TRANSTBL: blanked while other
// tables are listed (AddTransTableEntry takes a blank row again), the file
// cut with the last. False when it cannot be done.
bool DropTransTableRow(VELQUOR_OBJECT *obj, const char *user, const char *table);
// Whether the TRANSTBL or journal file at path (another session's) holds a
// row.
bool TransTableFileHoldsRows(const char *path);
// Closes the TRANSTBL files the process keeps open (every session's, or
// the statement object's session's alone) before their directories go.
void ForgetKeptTransTables();
void ForgetSessionTransTable(VELQUOR_OBJECT *obj, const char *user);

TransactionInfo *FindInfoOfJournal(VELQUOR_OBJECT *obj, const char *file);

// A journal file's size, and where its rows start and how long each is as
// its header gives them; got: the header bytes read (-1 when the size or the
// read failed).
struct JournalLayout {
    int64_t size = -1;
    int32_t got = -1;
    int32_t header_size = 0;
    int64_t start = 0;
    int64_t length = 0;

    bool Read() const { return size >= 0 && got >= 0; }
    // A whole header that places rows (none may follow it yet).
    bool HasRows() const
    {
        return Read() && got >= header_size && start >= header_size && length >= 1 && size >= start;
    }
};

JournalLayout ReadJournalLayout(FILE *file);

bool OpenJournalsOf(VELQUOR_OBJECT *obj, std::vector<TransactionInfo *> *opened);
int RollbackSessionJournals(VELQUOR_OBJECT *obj, int64_t *records, int64_t *tables);
int RollbackTransactions(VELQUOR_OBJECT *obj, int64_t *undone);

} // namespace transactions_internal
