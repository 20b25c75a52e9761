#include "server/frame_index.h"

// hnswlib's hand-written SSE paths prefetch one link past the end of a full
// neighbour list, a read past its allocation that AddressSanitizer rightly
// reports; the plain paths read only what they use, and the compiler
// vectorises the 32-value distance on its own.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Graph links per node and the candidate list while building: enough for
// high recall on clustered 32-value frames without doubling the memory.
constexpr size_t kLinks = 16;
constexpr size_t kBuildCandidates = 100;
// Candidates kept while searching (at least the neighbours asked for).
constexpr size_t kSearchCandidates = 64;

}  // namespace

CFrameIndex::CFrameIndex(size_t initialCapacity)
    : space_(std::make_unique<hnswlib::L2Space>(kFrameValues)),
      graph_(std::make_unique<hnswlib::HierarchicalNSW<float>>(space_.get(), std::max<size_t>(initialCapacity, 16),
                                                               kLinks, kBuildCandidates)) {
    graph_->setEf(kSearchCandidates);
}

CFrameIndex::~CFrameIndex() = default;

void CFrameIndex::ToVector(const SFrame& frame, float* out) {
    for (int j = 0; j < kFrameValues; ++j) out[j] = (static_cast<float>(frame.values[j]) - 32767.0f) / 32767.0f;
}

void CFrameIndex::AddSong(int64_t songId, const std::vector<SFrame>& frames) { AddSongs({{songId, frames}}, 1); }

void CFrameIndex::AddSongs(const std::vector<std::pair<int64_t, std::vector<SFrame>>>& songs, unsigned threads) {
    std::unique_lock lock(mutex_);
    struct SPending {
        const SFrame* frame;
        uint32_t label;
    };
    std::vector<SPending> pending;
    for (const auto& [songId, frames] : songs) {
        if (labelsOfSong_.count(songId) != 0) continue;
        std::vector<uint32_t>& labels = labelsOfSong_[songId];
        for (const SFrame& frame : frames) {
            const auto label = static_cast<uint32_t>(songOfLabel_.size());
            songOfLabel_.push_back(songId);
            labels.push_back(label);
            pending.push_back({&frame, label});
        }
        liveFrames_ += frames.size();
    }
    if (pending.empty()) return;
    const size_t needed = songOfLabel_.size();
    if (needed > graph_->max_elements_) graph_->resizeIndex(std::max(needed, graph_->max_elements_ * 2));

    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto insert = [&] {
        float vector[kFrameValues];
        try {
            for (size_t i; (i = next.fetch_add(1)) < pending.size();) {
                ToVector(*pending[i].frame, vector);
                graph_->addPoint(vector, pending[i].label);
            }
        } catch (...) {
            const std::lock_guard guard(failureMutex);
            if (!failure) failure = std::current_exception();
            next = pending.size();
        }
    };
    const size_t workers = std::clamp<size_t>(threads, 1, std::max<size_t>(pending.size() / 256, 1));
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < workers; ++t) helpers.emplace_back(insert);
    insert();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

void CFrameIndex::RemoveSong(int64_t songId) {
    std::unique_lock lock(mutex_);
    const auto found = labelsOfSong_.find(songId);
    if (found == labelsOfSong_.end()) return;
    for (uint32_t label : found->second) graph_->markDelete(label);
    liveFrames_ -= found->second.size();
    labelsOfSong_.erase(found);
}

bool CFrameIndex::HasSong(int64_t songId) const {
    std::shared_lock lock(mutex_);
    return labelsOfSong_.count(songId) != 0;
}

std::vector<SSongScore> CFrameIndex::Match(const std::vector<SFrame>& query, const SMatchSettings& settings) const {
    // Per song: the nearest distance found for each query frame.
    std::unordered_map<int64_t, std::vector<float>> nearest;
    {
        std::shared_lock lock(mutex_);
        if (liveFrames_ == 0) return {};
        const size_t k = std::min<size_t>(static_cast<size_t>(std::max(settings.neighbours, 1)), liveFrames_);
        float vector[kFrameValues];
        for (size_t q = 0; q < query.size(); ++q) {
            ToVector(query[q], vector);
            auto found = graph_->searchKnn(vector, k);
            while (!found.empty()) {
                const auto [distance, label] = found.top();
                found.pop();
                if (distance > settings.maxDistance) continue;
                std::vector<float>& distances = nearest[songOfLabel_[label]];
                if (distances.empty()) distances.assign(query.size(), -1.0f);
                if (distances[q] < 0 || distance < distances[q]) distances[q] = distance;
            }
        }
    }
    std::vector<SSongScore> scores;
    for (const auto& [songId, distances] : nearest) {
        SSongScore score{songId, 0, 0};
        for (float distance : distances) {
            if (distance < 0) continue;
            ++score.framesFound;
            score.distanceSum += distance;
        }
        if (score.framesFound >= settings.minFrames) scores.push_back(score);
    }
    std::sort(scores.begin(), scores.end(), [](const SSongScore& a, const SSongScore& b) {
        if (a.framesFound != b.framesFound) return a.framesFound > b.framesFound;
        if (a.distanceSum != b.distanceSum) return a.distanceSum < b.distanceSum;
        return a.songId < b.songId;
    });
    if (scores.size() > static_cast<size_t>(settings.maxAnswers)) scores.resize(static_cast<size_t>(settings.maxAnswers));
    return scores;
}

size_t CFrameIndex::SongCount() const {
    std::shared_lock lock(mutex_);
    return labelsOfSong_.size();
}

size_t CFrameIndex::FrameCount() const {
    std::shared_lock lock(mutex_);
    return liveFrames_;
}

size_t CFrameIndex::MemoryBytes() const {
    std::shared_lock lock(mutex_);
    return graph_->max_elements_ * (graph_->size_data_per_element_ + sizeof(void*)) +
           songOfLabel_.capacity() * sizeof(int64_t);
}
