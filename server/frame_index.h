#pragma once
// Nearest-frame search over every catalogue frame (hnswlib). Searches share
// a lock that additions and removals take alone. Each song's frames carry
// dense labels; removed songs stay in the graph, marked deleted.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/catalogue_store.h"

namespace hnswlib {
template <typename T>
class HierarchicalNSW;
template <typename T>
class SpaceInterface;
}  // namespace hnswlib

struct SMatchSettings {
    // Squared distance between unit-scaled frames under which a query frame
    // counts as found in a song.
    float maxDistance = 0.10f;
    // Query frames that must be found before a song is an answer.
    int32_t minFrames = 3;
    // Neighbours fetched per query frame.
    int32_t neighbours = 40;
    // Answers at most.
    int32_t maxAnswers = 5;
};

struct SSongScore {
    int64_t songId = 0;
    int32_t framesFound = 0;
    float distanceSum = 0;  // over the found frames; ties go to the closer song
};

class CFrameIndex {
public:
    explicit CFrameIndex(size_t initialCapacity = 1024);
    ~CFrameIndex();
    CFrameIndex(const CFrameIndex&) = delete;
    CFrameIndex& operator=(const CFrameIndex&) = delete;

    // Adding a song that is present already does nothing.
    void AddSong(int64_t songId, const std::vector<SFrame>& frames);
    // Many songs at once (one lock for the batch).
    void AddSongs(const std::vector<std::pair<int64_t, std::vector<SFrame>>>& songs);
    void RemoveSong(int64_t songId);
    bool HasSong(int64_t songId) const;

    // The songs that hold enough of the query's frames, best first.
    std::vector<SSongScore> Match(const std::vector<SFrame>& query, const SMatchSettings& settings) const;
    // The same by comparing every frame: what Match answers when the graph
    // finds every true neighbour (for measuring its recall).
    std::vector<SSongScore> MatchExhaustively(const std::vector<SFrame>& query, const SMatchSettings& settings) const;

    // Building the graph for a large catalogue takes far longer than reading
    // it back, so it is kept between runs: the graph in PATH.graph and what
    // ties it to the catalogue (its identity, the change log position it is
    // complete up to, the songs) in PATH. Both are replaced atomically, the
    // description last. Throws std::runtime_error when they cannot be written.
    void Save(const std::string& path, const std::string& identity, int64_t seq) const;
    // Replaces this index with the saved one when it belongs to the catalogue
    // `identity` and is whole; otherwise leaves the index as it is and says
    // why in *reason.
    bool Load(const std::string& path, const std::string& identity, int64_t* seq, std::string* reason);

    size_t SongCount() const;
    size_t FrameCount() const;  // live frames
    size_t MemoryBytes() const;

    // The vector a frame is searched by: its values centred on 0.
    static void ToVector(const SFrame& frame, int16_t* out);

private:
    std::vector<SSongScore> Score(const std::vector<SFrame>& query, const SMatchSettings& settings,
                                  bool exhaustive) const;

    mutable std::shared_mutex mutex_;
    std::unique_ptr<hnswlib::SpaceInterface<float>> space_;
    std::unique_ptr<hnswlib::HierarchicalNSW<float>> graph_;
    std::vector<int64_t> songOfLabel_;
    std::unordered_map<int64_t, std::vector<uint32_t>> labelsOfSong_;
    size_t liveFrames_ = 0;
};
