// The change page of a database home: a small file beside the home's system
// tables (`qvgchange`), mapped into every process that works in the home,
// holding two counters per slot. A path below the home falls on one slot (a
// hash of its folded form below the home; the files below a session's
// journal directory on slots that no other file falls on). Every write,
// truncation, rename, removal or creation of a file through the file
// wrappers raises the first counter of the file's slot before it reaches the
// system and the second after, so a reader learns that nothing moved by
// comparing two counters in memory, with no system call.
//
// The wrappers that count are those of files.cpp, file_lock.cpp and
// dir_tree.cpp, which every table, index, journal, catalog and session-list
// file goes through; a writer that goes around them (a stdio stream written
// between flushes, as the variable-length record store does) counts its
// changes itself with the stream calls below. Only what is read from such
// files may be trusted on the page's word.
//
// The counters only grow. A process killed between the two leaves the slot
// with more begun than ended changes: readers then treat the slot as changing
// and go back to the file itself, from then on (the files of that slot are
// looked at as if there were no page; nothing is ever vouched for wrongly).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Maps the change page of the home directory root (made when missing). Cheap
// once done for the root; false when the page cannot be made or mapped (the
// home's files are then simply not tracked).
bool QRV_AttachChangePage(const char *root);
// The same after a look found the home anew (something on its way moved):
// when the home's page file is not the one mapped (the home was deleted and
// made again at its path, by this process or another), the new page is
// mapped and the old one holds no name any more. Nothing vouched for on the
// old page is vouched for on the new one: what this process kept of the old
// home's files is looked at again. False when the page cannot be mapped.
bool QRV_ReattachChangePage(const char *root);
// How many pages the process has mapped: it moves with every page mapped,
// the new page of a home made again included.
size_t QRV_ChangePagesMapped();

// The mark of the slot of name (resolved as the file wrappers resolve it):
// nonzero while no change of the slot is under way, and the same nonzero
// value until the next change begins. 0: the name is below no mapped home, or
// a change of its slot is under way (or was cut off by a killed process).
uint64_t QRV_ChangeMark(const char *name);

// Where the mark of name is read, found once for a caller that asks the
// mark of the same file at every statement: the slot QRV_ChangeMark would
// read for name from the thread directory of the finding. The slot a name
// falls on moves only with the name's text, that directory and the pages
// mapped, and pages are only ever added: the place vouches for nothing once
// another page has been mapped, and its finder keeps the text and the
// directory the same. Plain data: it may be copied with its finder's bytes.
struct QRV_MarkPlace {
    const void *page;  // NULL: below no mapped home
    uint32_t slot;
    size_t pages;  // pages mapped when it was found
};
QRV_MarkPlace QRV_FindMarkPlace(const char *name);
// QRV_ChangeMark of the place's name, read with no look at the name: 0
// also once a page has been mapped since the place was found.
uint64_t QRV_PlaceMark(const QRV_MarkPlace &place);

// The slot of name on the innermost page that holds it; -1 for none. Two
// names on one slot move each other's marks.
int32_t QRV_ChangeSlot(const char *name);

// A change of name that the wrappers cannot see (a stream written with stdio
// or a mapping): begun before the first byte, ended after the last reached
// the system. Unbalanced calls leave the slot changing (safe, never stale).
void QRV_ChangeBegun(const char *name);
void QRV_ChangeEnded(const char *name);

// The same for the file under a descriptor that the wrappers opened.
void QRV_DescriptorChangeBegun(int fd);
void QRV_DescriptorChangeEnded(int fd);
// A change through the descriptor that may not have done what its writer
// believes (a short or failed write): no view spanning it holds any more.
void QRV_DescriptorChangeSpoiled(int fd);

// What a reader of the file under a descriptor saw of its slot: the slot's
// mark and how many changes this process had made through that descriptor.
// A copy of the file's bytes taken with the view (the view first, then the
// read) stays the file's for as long as every change of the slot since was
// made through the descriptor by the copy's owner, who applied it to the
// copy: a change of any other writer, of any other file sharing the slot,
// of another descriptor, or one that failed, breaks the view, and so does a
// change under way. A writer that holds the file's lock can so keep what it
// read across its own writes and find it still good at its next statement
// with no system call. Changes are counted per descriptor, so two objects
// writing through one descriptor must not both rely on one view.
struct QRV_ChangeView {
    int fd = -1;
    uint64_t mark = 0;  // 0: nothing vouched for
    uint64_t own = 0;
};
QRV_ChangeView QRV_DescriptorView(int fd);
// True while view still vouches for the bytes (as above).
bool QRV_ViewHolds(const QRV_ChangeView &view);
// The same on a view of the same descriptor the caller has just taken (now),
// so that a reader who needs both asks the page once.
bool QRV_ViewHoldsAt(const QRV_ChangeView &view, const QRV_ChangeView &now);

// The cells in which exclusive takers of the hold of the file under a
// descriptor announce that they wait (hold_waiters.h): kQRV_WaitCells of
// them, on the innermost page that holds the file, shared with the files of
// the same slot. NULL when the descriptor names no file below a mapped home.
constexpr int kQRV_WaitCells = 4;
std::atomic<uint64_t> *QRV_DescriptorWaitCells(int fd);
// How many cells of the page that holds cells are set (kept by
// hold_waiters.cpp, which wakes futex waiters on the word when it rises; the
// page is a shared file mapping, so the wait and the wake work across
// processes): 0 while no exclusive taker waits for any file of the home.
// NULL when cells is on no mapped page.
std::atomic<uint32_t> *QRV_WaitCellsCount(const std::atomic<uint64_t> *cells);
// All cells of the page whose count word that is, and how many
// (*cells): NULL when count is no page's word.
std::atomic<uint64_t> *QRV_CountedWaitCells(const std::atomic<uint32_t> *count, int *cells);

// Stdio writes whose bytes reach the system at a later flush: each write
// begins a change of the stream's file, and the flush that took them to the
// system (or the close) ends them all.
void QRV_StreamChangeBegun(FILE *fp);
void QRV_StreamChangesEnded(FILE *fp);
// fflush, then ends the stream's changes; fflush's result.
int QRV_FlushStreamChanges(FILE *fp);
// Flushes, ends the stream's changes and closes it; fclose's result.
int QRV_CloseStreamChanges(FILE *fp);

// Whether this process's last change of the file `later` began after its
// last change of `earlier`, both through descriptors still open (a file's
// modification time then cannot be older than the other's). False when
// either is not known so.
bool QRV_ChangedAfter(const char *later, const char *earlier);

// Directories found to be there, vouched for on the page's word: the marks
// of the slots of the directory's own name and of every directory above it
// below the home, taken before the look that found it. A directory goes only
// by a removal or a rename through the wrappers, which move the slot of the
// name removed or renamed (a tree removal moves each directory's), so while
// none of those marks moved it is still there, under the spelling the look
// found. Taken before the look; empty (never vouching) outside every home or
// while a slot is changing.
struct QRV_DirectoryMarks {
    std::string path;  // folded absolute form
    std::vector<uint64_t> marks;
};
QRV_DirectoryMarks QRV_TakeDirectoryMarks(const char *name);
// True when the directory was kept with these very marks; disk (when not
// NULL) receives the spelling its look found.
bool QRV_DirectoryKnown(const QRV_DirectoryMarks &marks, std::string *disk);
// After a look found the directory there (disk: its spelling on disk).
void QRV_KeepDirectory(const QRV_DirectoryMarks &marks, const char *disk);
// QRV_IsDirectory on the page's word when it can, with one look otherwise.
bool QRV_IsKnownDirectory(const char *name);

// The folded absolute form of name that the page hashes ("//", "/./" and
// "x/.." taken out): one text for every spelling of one file.
std::string QRV_CanonicalPath(const char *name);

// Used by the file wrappers: the descriptor now names the file of name, or
// names nothing tracked any more.
void QRV_NoteDescriptorPath(int fd, const char *name);
void QRV_ForgetDescriptor(int fd);
