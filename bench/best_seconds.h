#pragma once
// The quickest of several timed runs: the figure least disturbed by the
// rest of the machine.

#include <algorithm>
#include <chrono>

template <class F>
double BestSeconds(int rounds, F&& run) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, elapsed);
    }
    return best;
}
