// Waiting until a 32-bit word changes, and waking every thread that waits
// on it. A waiter first spins for a while, so that a change that comes
// soon (the next loop of a call's passes, the next call) finds it awake:
// waking sleeping threads cost each loop 70 us here, C2's forward pass at
// 15 threads 0.65 ms against 0.45 ms. Then it sleeps: on Linux on a futex,
// from which the sleepers of one word wake at once, each without taking a
// lock on its way out (a condition variable's sleepers take its mutex one
// after another); elsewhere on a condition variable.
//
// The word's writer stores the new value first and then calls wake_all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace torvane {

// Returns once the word no longer holds value (read with acquire order).
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value, std::chrono::microseconds spin);
void wake_all(std::atomic<std::uint32_t>& word);

}  // namespace torvane
