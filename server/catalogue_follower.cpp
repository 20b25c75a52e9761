#include "server/catalogue_follower.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {
constexpr int64_t kChangeBatch = 1000;
constexpr size_t kLoadBatch = 1000;
}

size_t CCatalogueFollower::Load() {
    std::lock_guard lock(catchUpMutex_);
    // Batches of songs are inserted on every processor: building the graph
    // is what start-up spends its time on.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::pair<int64_t, std::vector<SFrame>>> batch;
    size_t songs = 0;
    seen_ = store_.ForEachSongFrames([&](int64_t songId, const std::vector<SFrame>& frames) {
        batch.emplace_back(songId, frames);
        ++songs;
        if (batch.size() == kLoadBatch) {
            index_.AddSongs(batch, threads);
            batch.clear();
        }
    });
    index_.AddSongs(batch, threads);
    return songs;
}

size_t CCatalogueFollower::CatchUp() {
    std::lock_guard lock(catchUpMutex_);
    size_t applied = 0;
    for (;;) {
        const std::vector<SCatalogueChange> changes = store_.ChangesSince(seen_, kChangeBatch);
        for (const SCatalogueChange& change : changes) {
            // A snapshot taken at start may hold songs whose addition is still
            // in the log; adding is idempotent.
            if (change.added) {
                if (!index_.HasSong(change.songId)) index_.AddSong(change.songId, store_.FramesOf(change.songId));
            } else {
                index_.RemoveSong(change.songId);
            }
            seen_ = change.seq;
            ++applied;
        }
        if (static_cast<int64_t>(changes.size()) < kChangeBatch) return applied;
    }
}

void CCatalogueFollower::Start(std::chrono::milliseconds interval) {
    thread_ = std::thread([this, interval] {
        std::unique_lock lock(stopMutex_);
        while (!stopChanged_.wait_for(lock, interval, [this] { return stop_; })) {
            lock.unlock();
            try {
                CatchUp();
            } catch (const std::exception& error) {
                // The database is away for a moment; the next round tries again.
                std::fprintf(stderr, "melodex-idserver: catalogue update: %s\n", error.what());
            }
            lock.lock();
        }
    });
}

void CCatalogueFollower::Stop() {
    {
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopChanged_.notify_all();
    if (thread_.joinable()) thread_.join();
}
