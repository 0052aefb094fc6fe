// The change page of a database home: a small file beside the home's system
// tables (`qvgchange`), mapped into every process that works in the home,
// holding two counters per slot. A path below the home falls on one slot (a
// hash of its folded form below the home). Every write, truncation, rename,
// removal or creation of a file through the file wrappers raises the first
// counter of the file's slot before it reaches the system and the second
// after, so a reader learns that nothing moved by comparing two counters in
// memory, with no system call.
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
#include <cstdint>
#include <cstdio>
#include <string>

// Maps the change page of the home directory root (made when missing). Cheap
// once done for the root; false when the page cannot be made or mapped (the
// home's files are then simply not tracked).
bool QRV_AttachChangePage(const char *root);

// The mark of the slot of name (resolved as the file wrappers resolve it):
// nonzero while no change of the slot is under way, and the same nonzero
// value until the next change begins. 0: the name is below no mapped home, or
// a change of its slot is under way (or was cut off by a killed process).
uint64_t QRV_ChangeMark(const char *name);

// A change of name that the wrappers cannot see (a stream written with stdio
// or a mapping): begun before the first byte, ended after the last reached
// the system. Unbalanced calls leave the slot changing (safe, never stale).
void QRV_ChangeBegun(const char *name);
void QRV_ChangeEnded(const char *name);

// The same for the file under a descriptor that the wrappers opened.
void QRV_DescriptorChangeBegun(int fd);
void QRV_DescriptorChangeEnded(int fd);

// Stdio writes whose bytes reach the system at a later flush: each write
// begins a change of the stream's file, and the flush that took them to the
// system (or the close) ends them all.
void QRV_StreamChangeBegun(FILE *fp);
void QRV_StreamChangesEnded(FILE *fp);
// fflush, then ends the stream's changes; fflush's result.
int QRV_FlushStreamChanges(FILE *fp);
// Flushes, ends the stream's changes and closes it; fclose's result.
int QRV_CloseStreamChanges(FILE *fp);

// The folded absolute form of name that the page hashes ("//", "/./" and
// "x/.." taken out): one text for every spelling of one file.
std::string QRV_CanonicalPath(const char *name);

// Used by the file wrappers: the descriptor now names the file of name, or
// names nothing tracked any more.
void QRV_NoteDescriptorPath(int fd, const char *name);
void QRV_ForgetDescriptor(int fd);
