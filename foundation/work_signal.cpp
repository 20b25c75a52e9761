/*
 * Keeps one process-wide generation counter under a mutex. SignalWork raises it and wakes all
 * waiters, and each CWorkWaiter remembers the last value it saw. A Wait returns at once when the
 * counter moved since then, and a single Wait absorbs any number of signals.
 */
#include "foundation/work_signal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct CWorkSignalState {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t generation = 0;
};

// Never destroyed: a detached worker may signal after exit handlers ran.
CWorkSignalState& State() {
    static CWorkSignalState* state = new CWorkSignalState;
    return *state;
}

}  // namespace

void SignalWork() {
    CWorkSignalState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.generation;
    }
    // Notifying after the lock is released spares woken waiters from blocking on the signaller's
    // mutex.
    state.changed.notify_all();
}

CWorkWaiter::CWorkWaiter() {
    CWorkSignalState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    seen_ = state.generation;
}

void CWorkWaiter::Wait(double seconds) {
    CWorkSignalState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return state.generation != seen_; });
    seen_ = state.generation;
}
