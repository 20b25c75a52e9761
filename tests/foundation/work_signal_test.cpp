#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/work_signal.h"

// A waiter wakes for a signal given while it waited and for one given before
// it started to wait (between two polls); a lost signal would leave Wait to
// its ten-minute limit and the test to the test runner's time-out.
TEST(WorkSignal, WakesForEverySignal) {
    CWorkWaiter waiter;
    SignalWork();
    waiter.Wait(600);

    std::atomic<bool> published{false};
    std::thread worker([&] {
        published.store(true, std::memory_order_release);
        SignalWork();
    });
    while (!published.load(std::memory_order_acquire)) waiter.Wait(600);
    worker.join();

    // Without a signal the waiter returns after its limit.
    CWorkWaiter idle;
    idle.Wait(0.001);
}
