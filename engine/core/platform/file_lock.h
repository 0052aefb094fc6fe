// An exclusive lock on a whole data file, held around the read-modify-write
// of its header and the choice of the slot a new record goes into. Two table
// objects on one file (two threads of this process, or two processes on one
// home) each have their own stream; without this lock both could read the
// same record count and write their records into the same slot.
//
// Inside the process the lock is a mutex keyed by the file's identity (device
// and inode), so every stream of the file meets in it whatever name opened
// it. Between processes it is an open-file-description lock on the file's
// first byte, which the byte-range record locks (they start at the header
// length) never touch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// lock true: waits until the calling thread holds the file exclusively, then
// drops whatever the stream had read ahead, so that what follows reads the
// file as it is now. The same thread may lock again (through this or another
// stream of the same file); each lock is balanced by one unlock.
// lock false: gives one level back; the last one releases the file.
// 0 on success, -1 on failure (NULL stream, the file cannot be identified, a
// system error, or an unlock by a thread that holds nothing).
int QRV_LockFileExclusive(FILE *fp, bool lock);

// The identity of a stream's file (device and inode), which the lock above
// is keyed by. A caller that locks one stream often learns it once and hands
// it in, so that a lock costs no question to the system about the file.
struct QRV_FileIdentity {
    unsigned long long device;
    unsigned long long inode;
};
// 0, or -1 (NULL stream, system error).
int QRV_StreamIdentity(FILE *fp, QRV_FileIdentity *identity);
// QRV_LockFileExclusive(fp, true) for a stream whose file identity is known.
int QRV_LockFileExclusiveKnown(FILE *fp, const QRV_FileIdentity &identity);

// A description that only its own holder writes through for a long while (a
// session's journal) may keep the lock on the first byte after its last
// unlock, so that its next lock asks the system nothing. Other processes go
// on waiting for the file until the lock ends: at QRV_EndKeptFileLock (which
// QRV_CloseFile calls), or when another description of the file in this
// process locks it (the kept lock is let go first: two descriptions of one
// process would shut each other out). For a stream that is closed only
// through QRV_CloseFile; identity is its file's (QRV_StreamIdentity).
void QRV_KeepFileLockBetweenHolds(FILE *fp, const QRV_FileIdentity &identity);
// QRV_LockFileExclusiveKnown for a file that its holder writes again and
// again (a table or index its statements change): the stream's description
// keeps the first byte after its last unlock while no exclusive taker of the
// file's home is announced (hold_waiters.h), so that the next lock through
// it asks the system nothing. A lock of another process that finds the byte
// taken announces itself there and waits; the keeping process's watcher
// thread lets the byte go at once, and any byte kept unused for a few
// seconds goes whatever the announcements say. Another description of this
// process that locks the file lets it go first; so does a fork (a child
// never shares a kept byte), QRV_CloseFile, and the end of the process. A
// change made under the lock is on the file before the unlock all the same.
// A stream keeps from its second such lock on (one locked once is often
// closed at once), and then locks through a description of its own. For a
// stream closed only through QRV_CloseFile.
int QRV_LockFileExclusiveLingering(FILE *fp, const QRV_FileIdentity &identity);
// Locks (through either function above) that found their byte kept by a
// lingering description and asked the system nothing, from the process's
// start.
uint64_t QRV_KeptExclusiveLocks();
// Lets the kept lock of descriptor fd go, if it has one, and ends its keeping.
void QRV_EndKeptFileLock(int fd);
// Whether the stream's description holds its file's lock kept so: a lock
// through it then waits for no other process. Asks the system nothing.
bool QRV_HoldsKeptFileLock(FILE *fp, const QRV_FileIdentity &identity);

// While this thread holds fp's file (QRV_LockFileExclusive) through fp, a
// number that stays the same as long as the hold lasts and no other stream
// of the file enters it: what fp learnt of the file under one number is still
// so under the same number, since nobody else can have written meanwhile.
// 0 when fp does not hold the file, or another stream entered last.
uint64_t QRV_HeldSerial(FILE *fp);

// Work the holder of a file keeps back (records gathered in memory, not yet
// written): while the calling thread holds fp's file, a lock taken again by
// the same thread through another stream of the file first runs
// flush(context), once, so that the other stream finds the file complete.
// flush NULL withdraws what fp registered. Ends with the hold.
void QRV_SetLockedFileFlush(FILE *fp, void (*flush)(void *), void *context);

// Drops what the stream has buffered (pending output is written first), so
// that the next read comes from the file: another stream of the same file may
// have written since. 0 or -1.
int QRV_RefreshStream(FILE *fp);

// ---------------------------------------------------------------------------
// Holding a file shared or exclusively
//
// For files that are replaced as a whole (written anew beside themselves and
// renamed over the old file). A hold is on the file, not on its name: whoever
// takes one must then check that the name still names the file it holds
// (QRV_StreamIsFile) and otherwise open the name again and hold that, so a
// replacer that holds the old file exclusively until its new file, held
// exclusively from its creation, has taken the name leaves no moment in which
// either is free. Between the threads of this process the holds meet in a
// registry keyed by the file's device and inode, whatever stream reached it;
// between processes they are open-file-description locks on a byte far beyond
// any data (the header lock above and the record locks never reach it), with
// the byte next to it as a turnstile that an exclusive taker holds while it
// waits, so that shared takers arriving after it queue behind it instead of
// keeping it out for ever. Waiting is bounded. The holds end with the process.
struct QRV_LockHold;

// Holds the stream's file shared or exclusively, waiting at most wait_ms
// milliseconds. A thread may hold a file again: shared on top of shared, and
// either way on top of its own exclusive hold. A thread that holds it shared
// cannot also take it exclusively (it would wait for itself): that fails at
// once. NULL on failure, errno ETIMEDOUT (waited out), EDEADLK (the caller
// holds it shared) or the system's error. Below a home with a change page an
// exclusive taker waits a few tens of milliseconds at the least, however
// short wait_ms is: what other processes keep between their holds
// (QRV_KeptSharedHolds) takes that long to be let go.
QRV_LockHold *QRV_HoldFile(FILE *fp, bool exclusive, int wait_ms);
// The same for a stream whose file's identity the caller knows, with the
// size it knows the file to have (-1: none): the system is not asked.
QRV_LockHold *QRV_HoldKnownFile(FILE *fp, const QRV_FileIdentity &identity, int64_t size, bool exclusive,
                                int wait_ms);
// Where the file's name lies below a home with a change page, an exclusive
// taker announces on the page that it waits, and a shared taker that finds
// no announcement takes the file with one lock of the main byte, without the
// turnstile. Shared holds this process took so, counted from its start.
uint64_t QRV_DirectSharedHolds();
// A process keeps a file's byte shared after its last hold of a file ends
// while the file's description is pinned (QRV_PinHeldFile) and no exclusive
// taker of the home is announced, so that its next hold asks the system
// nothing. A thread of the process lets it go as soon as an exclusive taker
// of any process announces itself; so does the last unpin, and an exclusive
// taker of this process. A child forked without an exec closes its copies of
// the process's descriptions at once: the lock lasts no longer than the
// parent keeps it. Shared holds this process took so, from its start.
uint64_t QRV_KeptSharedHolds();
// Gives a hold back (NULL does nothing). When the last exclusive hold of a
// thread goes while that thread still holds the file shared, the file goes
// from exclusive to shared without a moment in which another could take it.
void QRV_ReleaseFileHold(QRV_LockHold *hold);
// The identity of the file a hold holds (learnt when it was taken), so that
// its holder need not ask the system again.
QRV_FileIdentity QRV_HoldIdentity(const QRV_LockHold *hold);
// The file's size as the taking of the hold found it, before the hold was
// had (the same look that learnt its identity): what it says may have
// changed since, by any writer. -1 for NULL.
int64_t QRV_HoldSize(const QRV_LockHold *hold);
// Keeps the process's description of a file that a hold of this process has
// open (identity as QRV_HoldIdentity says) after its holds end, so that the
// next hold of the file needs no new one; nothing is locked through it. NULL
// when no hold has the file open. What a parent process pinned is never used
// by its child.
struct QRV_FilePin;
QRV_FilePin *QRV_PinHeldFile(const QRV_FileIdentity &identity);
// Lets the pinned description go (closed unless a hold still uses it). NULL
// does nothing; a parent's pin is left alone in a child.
void QRV_UnpinHeldFile(QRV_FilePin *pin);

// ---------------------------------------------------------------------------
// Replacing a file: the new file is written beside the old one, synced, and
// renamed over it. Names are resolved as every wrapper resolves them.

// Permission bits (07777) of a regular file; -1 when it is missing.
int QRV_FilePermissions(const char *name);
// Creates or empties a file and gives it exactly these permission bits (the
// umask does not narrow them further). 0 or -1.
int QRV_CreateFileWithPermissions(const char *name, int mode);
// Gives the file `from` the second name `to`, which must not exist: a hard
// link, or where the file system has none, a synced copy with the same
// permission bits. 0 or -1.
int QRV_LinkOrCopyFile(const char *from, const char *to);
// Writes out what the stream holds and syncs the file to the disk. 0 or -1.
int QRV_SyncStream(FILE *fp);
// Renames from over to (an existing to is replaced in one step) and syncs the
// directory. 0 once renamed (a directory that cannot be synced is no failure:
// the rename is done), -1 when the rename failed.
int QRV_ReplaceFile(const char *from, const char *to);
// 1 when the stream is the file that name names now, 0 when name is missing or
// another file (the stream's file was replaced or removed), -1 on error.
int QRV_StreamIsFile(FILE *fp, const char *name);
// The same for a file of known identity; the on-disk path name resolved to
// goes into resolved when that is not NULL (empty when name is missing).
int QRV_NameIsFile(const QRV_FileIdentity &identity, const char *name, char *resolved, size_t size);

// ---------------------------------------------------------------------------
// Holding a directory
//
// Serialises work that makes a directory's first files (a home's first start
// creates the database list and the system tables): a lock on the directory
// itself, so nothing is left behind in it. Each call opens its own
// description, so two threads of this process exclude each other as two
// processes do. Waits at most wait_ms milliseconds; a handle (>= 0) to give
// back with QRV_ReleaseDirectory, or -1 (errno ETIMEDOUT or the system's).
int QRV_HoldDirectory(const char *name, int wait_ms);
void QRV_ReleaseDirectory(int handle);

// A hold of a directory for the scope that takes it.
class QRV_DirectoryHold {
public:
    QRV_DirectoryHold(const char *name, int wait_ms) : handle_(QRV_HoldDirectory(name, wait_ms)) {}
    ~QRV_DirectoryHold()
    {
        if (handle_ >= 0)
            QRV_ReleaseDirectory(handle_);
    }
    QRV_DirectoryHold(const QRV_DirectoryHold &) = delete;
    QRV_DirectoryHold &operator=(const QRV_DirectoryHold &) = delete;
    bool held() const { return handle_ >= 0; }

private:
    int handle_;
};
