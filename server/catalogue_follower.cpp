/*
 * Fills a frame index at start, from a saved copy when that copy carries the catalogue's identity,
 * or else from every song's frames. It then keeps the index current by replaying the catalogue's
 * change log from seen_, on demand or from a polling thread. catchUpMutex_ guards the index and
 * the counters, so loading, catching up and saving never overlap; stopMutex_ guards only stop_.
 * unsaved_ decides whether a save is needed, and sinceAttempt_ decides when the polling thread
 * tries one.
 */
#include "server/catalogue_follower.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {
constexpr int64_t kChangeBatch = 1000;
constexpr size_t kLoadBatch = 1000;
// Changes after which the polling thread saves the index again: often enough
// that a crash costs little rebuilding, rarely enough that writing the whole
// graph stays a small share of the time.
constexpr size_t kSaveAfterChanges = 5000;
}

size_t CCatalogueFollower::Load() {
    {
        std::lock_guard lock(catchUpMutex_);
        loadedFromSaved_ = false;
        if (!savedIndex_.empty()) {
            std::string reason;
            int64_t seq = 0;
            if (index_.Load(savedIndex_, store_.Identity(), &seq, &reason)) {
                seen_ = seq;
                loadedFromSaved_ = true;
                unsaved_ = sinceAttempt_ = 0;
            } else if (access(savedIndex_.c_str(), F_OK) == 0) {
                std::fprintf(stderr, "melodex-idserver: %s; building the index from the catalogue\n", reason.c_str());
            }
        }
    }
    if (loadedFromSaved_) {
        // Called after the lock is released, because CatchUp takes catchUpMutex_ itself.
        CatchUp();
        return index_.SongCount();
    }
    std::lock_guard lock(catchUpMutex_);
    std::vector<std::pair<int64_t, std::vector<SFrame>>> batch;
    size_t songs = 0;
    // seen_ becomes the log position read before the songs, so changes made during the rebuild are
    // replayed afterwards.
    seen_ = store_.ForEachSongFrames([&](int64_t songId, const std::vector<SFrame>& frames) {
        batch.emplace_back(songId, frames);
        ++songs;
        if (batch.size() == kLoadBatch) {
            index_.AddSongs(batch);
            batch.clear();
        }
    });
    index_.AddSongs(batch);
    // A rebuild is worth saving at the first chance.
    unsaved_ = std::max<size_t>(songs, 1);
    sinceAttempt_ = kSaveAfterChanges;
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
            // seen_ advances with each change, so a failure partway through keeps what was already
            // applied.
            seen_ = change.seq;
            ++applied;
            ++unsaved_;
            ++sinceAttempt_;
        }
        // A short batch means the log is used up. For example, 2,500 changes are read as batches
        // of 1,000, 1,000 and 500.
        if (static_cast<int64_t>(changes.size()) < kChangeBatch) return applied;
    }
}

bool CCatalogueFollower::SaveIfChanged() {
    std::lock_guard lock(catchUpMutex_);
    return unsaved_ == 0 || SaveLocked();
}

bool CCatalogueFollower::SaveLocked() {
    if (savedIndex_.empty()) return true;
    // Reset before trying, so after a failed save the thread waits for another kSaveAfterChanges
    // changes. unsaved_ is untouched on failure, so Stop still tries to save.
    sinceAttempt_ = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        index_.Save(savedIndex_, store_.Identity(), seen_);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "melodex-idserver: the index was not saved: %s\n", error.what());
        return false;
    }
    unsaved_ = 0;
    std::fprintf(stderr, "Saved the index (%zu frames) to %s in %lld ms\n", index_.FrameCount(), savedIndex_.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()));
    return true;
}

void CCatalogueFollower::Start(std::chrono::milliseconds interval) {
    thread_ = std::thread([this, interval] {
        std::unique_lock lock(stopMutex_);
        // wait_for returns true only once stop_ is set; on a timeout it returns false and a round
        // runs.
        while (!stopChanged_.wait_for(lock, interval, [this] { return stop_; })) {
            // stopMutex_ is released during the round, so Stop can set stop_ without waiting for
            // the round to end.
            lock.unlock();
            try {
                CatchUp();
            } catch (const std::exception& error) {
                // The database is away for a moment; the next round tries again.
                std::fprintf(stderr, "melodex-idserver: catalogue update: %s\n", error.what());
            }
            {
                std::lock_guard saving(catchUpMutex_);
                if (sinceAttempt_ >= kSaveAfterChanges) SaveLocked();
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
    SaveIfChanged();
}
