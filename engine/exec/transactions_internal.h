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
// TRANSTBL while its COMMIT deletes the journals it lists: no recovery reads
// it there.
constexpr const char *kTransTableAsideName = "TRANSTBL.end";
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

class UserJournalSection {
public:
    UserJournalSection(VELQUOR_OBJECT *obj, const char *user, bool make_dir)
    {
        char path[kNameSize * 2];
        if (!UserFilePath(obj, user, kJournalLockName, path, sizeof path))
            return;
        // Read and written in place: an appending stream would put every
        // write of the count at the end. The directory is made only when the
        // file is not there yet.
        file_ = CwdOpenFile(path, "r+");
        if (file_ == nullptr && (!make_dir || MakeUserJournalDir(obj, user))) {
            FILE *made = CwdOpenFile(path, "a");
            if (made != nullptr) {
                std::fclose(made);
                file_ = CwdOpenFile(path, "r+");
            }
        }
        // The file's identity is learnt once: the lock and the reading of
        // the count both name it.
        if (file_ != nullptr &&
            (QRV_StreamIdentity(file_, &identity_) != 0 || QRV_LockFileExclusiveKnown(file_, identity_) != 0)) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    ~UserJournalSection()
    {
        if (file_ == nullptr)
            return;
        QRV_LockFileExclusive(file_, false);
        std::fclose(file_);
    }
    UserJournalSection(const UserJournalSection &) = delete;
    UserJournalSection &operator=(const UserJournalSection &) = delete;

    // The lock file and its count of transaction ends; false when the
    // section is not held or the count cannot be read whole.
    bool Read(JournalGeneration *out) const
    {
        if (file_ == nullptr || !ReadEndCount(file_, &out->ends))
            return false;
        out->device = identity_.device;
        out->inode = identity_.inode;
        return true;
    }

    // Counts one more transaction end. False when it could not be written:
    // the caller must then delete no journal, or a set kept elsewhere could
    // be taken for a journal made again.
    bool CountEnd()
    {
        JournalGeneration now;
        if (!Read(&now))
            return false;
        uint8_t bytes[8];
        StoreLE64(bytes, now.ends + 1);
        constexpr int32_t kCountBytes = static_cast<int32_t>(sizeof bytes);
        return QRV_WriteAt(file_, int64_t{0}, bytes, kCountBytes) == kCountBytes;
    }

private:
    FILE *file_ = nullptr;
    QRV_FileIdentity identity_{};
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

bool SetTransTableAside(VELQUOR_OBJECT *obj, const char *user);
bool PutTransTableBack(VELQUOR_OBJECT *obj, const char *user);
bool OpenJournalsOf(VELQUOR_OBJECT *obj, std::vector<TransactionInfo *> *opened);
int RollbackSessionJournals(VELQUOR_OBJECT *obj, int64_t *records, int64_t *tables);
int RollbackTransactions(VELQUOR_OBJECT *obj, int64_t *undone);

} // namespace transactions_internal
