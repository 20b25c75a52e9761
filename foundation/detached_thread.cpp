/*
 * Counts running detached threads so a caller can wait, up to a time limit, for all of them to
 * end; each end signals the work waiter so the wait rechecks the count at once.
 */
#include "foundation/detached_thread.h"

#include <atomic>
#include <chrono>

#include "foundation/work_signal.h"

namespace {
std::atomic<int> gRunning{0};
}  // namespace

namespace detached_thread_detail {
void Started() { gRunning.fetch_add(1); }
void Ended() {
    gRunning.fetch_sub(1);
    SignalWork();
}
}  // namespace detached_thread_detail

bool WaitForDetachedThreads(int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    CWorkWaiter waiter;
    while (gRunning.load() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Each wait lasts at most the time left, so a false return comes no later than the
        // deadline.
        waiter.Wait(std::chrono::duration<double>(deadline - now).count());
    }
    return true;
}
