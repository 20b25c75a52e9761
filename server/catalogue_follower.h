#pragma once
// Keeps a frame index in step with the catalogue: loads every song's frames
// at start, then applies the change log (songs indexed or replaced by this
// or any other process sharing the database) on a polling thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "server/catalogue_store.h"
#include "server/frame_index.h"

class CCatalogueFollower {
public:
    CCatalogueFollower(CCatalogueStore& store, CFrameIndex& index) : store_(store), index_(index) {}
    ~CCatalogueFollower() { Stop(); }
    CCatalogueFollower(const CCatalogueFollower&) = delete;
    CCatalogueFollower& operator=(const CCatalogueFollower&) = delete;

    // Fills the index from the store; returns the songs loaded.
    size_t Load();
    // Applies the changes made since the last look; returns how many.
    size_t CatchUp();
    // Calls CatchUp every interval on a thread of its own until Stop.
    void Start(std::chrono::milliseconds interval);
    void Stop();

private:
    CCatalogueStore& store_;
    CFrameIndex& index_;
    int64_t seen_ = 0;  // change log position applied
    std::mutex catchUpMutex_;
    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
};
