// Exclusive takers of a file hold (file_lock.h) that wait, announced in the
// cells of the change page every process of a home maps
// (QRV_DescriptorWaitCells), so that a shared taker who finds no announcement
// may take the hold byte at once instead of passing the turnstile, at no
// cost to fairness: once a waiter is announced, later shared takers queue
// behind the turnstile again.
//
// A cell holds its announcer's process id and start time. A process killed
// while announced leaves its cell set, which only sends shared takers the
// turnstile's way; the first of them to pass the turnstile while it is free
// finds the announcer gone and clears the cell.
//
// Each page also counts its set cells (QRV_WaitCellsCount), so that a
// process may learn with one read that no exclusive taker waits for any file
// of the home, and sleep on the count until one does.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/platform/change_page.h"

// True while one of the first n cells is set.
bool QRV_HoldWaitAnnounced(const std::atomic<uint64_t> *cells, int n = kQRV_WaitCells);
// Sets a free cell to the calling process: the cell's index, or -1 when all
// are taken (others are announced: the caller tries again while it waits).
int QRV_AnnounceHoldWait(std::atomic<uint64_t> *cells);
// Clears the caller's own cell (left alone when another cleared it meanwhile).
void QRV_WithdrawHoldWait(std::atomic<uint64_t> *cells, int cell);
// Clears the cells of announcers that are no longer running.
void QRV_ClearGoneHoldWaiters(std::atomic<uint64_t> *cells);
// The same for every cell of the page whose count word count is
// (QRV_WaitCellsCount): a count left standing by an announcer killed before
// it withdrew comes down.
void QRV_ClearGoneHoldWaitersCounted(std::atomic<uint32_t> *count);
