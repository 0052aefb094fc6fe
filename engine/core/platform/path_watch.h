// Watches on the paths a statement must vouch for (the database directory,
// a kept journal), so that one that finds nothing moved asks the system one
// question for all of them instead of one look per path.
//
// One inotify descriptor per process. A path is armed by watching every
// directory on its way from "/" and the path itself: a component renamed,
// removed, replaced by a rename over it, or its rights changed, queues an
// event on the watch of that component. The kernel queues it inside the
// call that made the change, so a change that returned before a reader drains
// the queue is always in what the reader reads. Any event that can change
// what a watched path names raises the process's watch generation; a look
// that found a path as it should be is vouched for by the generation taken
// before its watches were armed, for as long as the generation stays.
//
// A thread with a bell on the queue (queue_bell.h) reads it only when the
// bell rang since its last read: the bell is rung inside the call that
// queues the event, as the event itself is queued.
//
// Whatever cannot be watched exactly is never vouched for (the caller looks
// as before): a descriptor or watch the system refuses, a component that is a
// symbolic link, an overflow of the queue, a forked child (it gets a queue of
// its own), and everything while watches are refused.
#pragma once
#include <cstdint>

// Drains the queue (once per statement, see below), arms the watches on every
// component of the absolute path (a directory when directory is set, else a
// file) and returns the generation a look made after this call is vouched
// by; 0 when the path cannot be watched.
uint64_t QRV_ArmPathWatch(const char *absolute, bool directory);

// True when nothing watched moved since the generation was returned: a look
// made after QRV_ArmPathWatch still holds. Reads the queue; with
// statement_read, not when the thread's running statement read it already
// (what moved since that read, while the statement runs, is not seen).
bool QRV_PathWatchHolds(uint64_t generation, bool statement_read);

// Marks the beginning and the end of a statement on the calling thread
// (statements may nest; both forget the thread's read): within a statement the
// queue is read at most once, by its first question, so every change made
// before the statement began is seen by it.
void QRV_PathWatchStatementBegun();
void QRV_PathWatchStatementEnded();

// While set, no path is watched or vouched for (every caller looks each
// time, as without a descriptor). For tests of that way, and for a host that
// wants it.
void QRV_RefusePathWatches(bool refuse);

// Lets the descriptor go (the next question makes one again, if it can);
// nothing is vouched for by what was armed before. Deleting an instance does
// it, with the other files the engine kept open.
void QRV_ClosePathWatches();

// For tests: the reads of the queue the process made, and whether the
// calling thread has a bell on the queue (queue_bell.h), with which a
// question that finds nothing queued since its last read reads nothing.
uint64_t QRV_PathWatchQueueReads();
bool QRV_PathWatchBellSet();
