// The AI layer's process-wide lock words: 0 free, 1 held. Taking one retries
// a compare-and-swap from 0 to 1, giving up the processor between tries;
// releasing it exchanges the word back to 0. They guard short sections only
// (or, for the statement-level journal lock, one statement at a time).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

inline void ai_spin_lock(std::atomic<uint32_t> &word)
{
    uint32_t expected = 0;
    while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        std::this_thread::yield();
    }
}

inline void ai_spin_unlock(std::atomic<uint32_t> &word) { word.exchange(0, std::memory_order_release); }
