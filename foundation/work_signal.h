#pragma once
// Wakes a polling loop as soon as a worker has published a result, instead of
// letting it find the result at its next timer step. Workers keep publishing
// through their job records (atomics, done flags); after a flag that the
// loop polls has been stored, the worker calls SignalWork. A loop waits
// between its polls with a CWorkWaiter, for at most its timer interval.

#include <cstdint>

// Wakes every waiting CWorkWaiter. Safe from any thread, also while the
// process ends.
void SignalWork();

class CWorkWaiter {
public:
    CWorkWaiter();
    // Waits up to seconds of real time; returns at once when work was
    // signalled since the last Wait returned (or since construction), so a
    // signal given while the loop polled is never lost.
    void Wait(double seconds);

private:
    uint64_t seen_;
};
