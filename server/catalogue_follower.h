#pragma once
// Keeps a frame index in step with the catalogue: at start it reads back the
// index saved by an earlier run (or builds it from every song's frames), then
// applies the change log (songs indexed or replaced by this or any other
// process sharing the database) on a polling thread, and saves the index
// again after many changes and when it stops.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "server/catalogue_store.h"
#include "server/frame_index.h"

class CCatalogueFollower {
public:
    // savedIndex: where the index is kept between runs; empty for nowhere.
    CCatalogueFollower(CCatalogueStore& store, CFrameIndex& index, std::string savedIndex = {})
        : store_(store), index_(index), savedIndex_(std::move(savedIndex)) {}
    ~CCatalogueFollower() { Stop(); }
    CCatalogueFollower(const CCatalogueFollower&) = delete;
    CCatalogueFollower& operator=(const CCatalogueFollower&) = delete;

    // Fills the index, from the saved index when it belongs to this
    // catalogue (then catches up with the log), else from the store; returns
    // the songs in the index.
    size_t Load();
    bool LoadedFromSaved() const { return loadedFromSaved_; }
    // Applies the changes made since the last look; returns how many.
    size_t CatchUp();
    // Saves the index when it differs from what is saved; false when that
    // failed (said on stderr).
    bool SaveIfChanged();
    // Calls CatchUp every interval on a thread of its own until Stop, saving
    // after a rebuild and after every few thousand changes.
    void Start(std::chrono::milliseconds interval);
    // Stops the thread and saves what changed.
    void Stop();

private:
    bool SaveLocked();

    CCatalogueStore& store_;
    CFrameIndex& index_;
    const std::string savedIndex_;
    bool loadedFromSaved_ = false;
    int64_t seen_ = 0;  // change log position applied
    size_t unsaved_ = 0;       // changes since the index was last saved or loaded
    size_t sinceAttempt_ = 0;  // changes since saving was last tried
    std::mutex catchUpMutex_;
    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
};
