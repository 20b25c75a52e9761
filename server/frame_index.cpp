#include "server/frame_index.h"

// hnswlib's hand-written SSE paths prefetch one link past the end of a full
// neighbour list, a read past its allocation that AddressSanitizer rightly
// reports; the plain paths read only what they use, and the compiler
// vectorises the 32-value distance on its own.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>

#include "foundation/errors.h"
#include "foundation/files.h"

namespace {

// Graph links per node and the candidate list while building. 40 candidates
// build twice as fast as 100 and still find 136 of the 140 query frames that
// comparing every frame finds in a catalogue of 100,000 songs; the search
// breadth below matters more for recall than the building one.
constexpr size_t kLinks = 16;
constexpr size_t kBuildCandidates = 40;
// Candidates kept while searching (at least the neighbours asked for).
constexpr size_t kSearchCandidates = 64;

// Frames are kept as their 16-bit values (centred on 0), half the memory of
// floats: building and searching the graph wait on memory far more than they
// compute. The distance is that of the values scaled to unit length, summed
// in eight independent lanes that the compiler keeps in vector registers.
using SearchValue = int16_t;
constexpr float kUnitScale = 1.0f / (32767.0f * 32767.0f);

float FrameDistance(const void* a, const void* b, const void*) {
    using Shorts = int16_t __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(32)));
    const auto* x = static_cast<const char*>(a);
    const auto* y = static_cast<const char*>(b);
    Floats sum{};
    for (size_t i = 0; i < kFrameValues * sizeof(SearchValue); i += sizeof(Shorts)) {
        Shorts xs, ys;  // the graph keeps vectors unaligned
        std::memcpy(&xs, x + i, sizeof xs);
        std::memcpy(&ys, y + i, sizeof ys);
        const Floats d =
            __builtin_convertvector(__builtin_convertvector(xs, Ints) - __builtin_convertvector(ys, Ints), Floats);
        sum += d * d;
    }
    return (((sum[0] + sum[4]) + (sum[1] + sum[5])) + ((sum[2] + sum[6]) + (sum[3] + sum[7]))) * kUnitScale;
}

class CFrameSpace : public hnswlib::SpaceInterface<float> {
public:
    size_t get_data_size() override { return kFrameValues * sizeof(SearchValue); }
    hnswlib::DISTFUNC<float> get_dist_func() override { return FrameDistance; }
    void* get_dist_func_param() override { return &dimensions_; }

private:
    size_t dimensions_ = kFrameValues;
};

}  // namespace

CFrameIndex::CFrameIndex(size_t initialCapacity)
    : space_(std::make_unique<CFrameSpace>()),
      graph_(std::make_unique<hnswlib::HierarchicalNSW<float>>(space_.get(), std::max<size_t>(initialCapacity, 16),
                                                               kLinks, kBuildCandidates)) {
    graph_->setEf(kSearchCandidates);
}

CFrameIndex::~CFrameIndex() = default;

void CFrameIndex::ToVector(const SFrame& frame, int16_t* out) {
    for (int j = 0; j < kFrameValues; ++j) out[j] = static_cast<int16_t>(static_cast<int32_t>(frame.values[j]) - 32768);
}

void CFrameIndex::AddSong(int64_t songId, const std::vector<SFrame>& frames) { AddSongs({{songId, frames}}); }

void CFrameIndex::AddSongs(const std::vector<std::pair<int64_t, std::vector<SFrame>>>& songs) {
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

    // One thread inserts: hnswlib 0.6.2 holds a new node's lock for its whole
    // insertion while it locks the nodes it visits and links, so two threads
    // inserting nodes that reach each other can deadlock (and may drop each
    // other's neighbour updates). The saved index makes a full build rare.
    SearchValue vector[kFrameValues];
    for (const SPending& item : pending) {
        ToVector(*item.frame, vector);
        graph_->addPoint(vector, item.label);
    }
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
    return Score(query, settings, false);
}

std::vector<SSongScore> CFrameIndex::MatchExhaustively(const std::vector<SFrame>& query,
                                                       const SMatchSettings& settings) const {
    return Score(query, settings, true);
}

std::vector<SSongScore> CFrameIndex::Score(const std::vector<SFrame>& query, const SMatchSettings& settings,
                                           bool exhaustive) const {
    // Per song: the nearest distance found for each query frame.
    std::unordered_map<int64_t, std::vector<float>> nearest;
    {
        std::shared_lock lock(mutex_);
        if (liveFrames_ == 0) return {};
        const size_t k = std::min<size_t>(static_cast<size_t>(std::max(settings.neighbours, 1)), liveFrames_);
        SearchValue vector[kFrameValues];
        for (size_t q = 0; q < query.size(); ++q) {
            ToVector(query[q], vector);
            std::priority_queue<std::pair<float, hnswlib::labeltype>> found;
            if (exhaustive) {
                for (hnswlib::tableint i = 0; i < graph_->cur_element_count; ++i) {
                    if (graph_->isMarkedDeleted(i)) continue;
                    const float distance =
                        graph_->fstdistfunc_(vector, graph_->getDataByInternalId(i), graph_->dist_func_param_);
                    if (found.size() < k || distance < found.top().first) {
                        found.emplace(distance, graph_->getExternalLabel(i));
                        if (found.size() > k) found.pop();
                    }
                }
            } else {
                found = graph_->searchKnn(vector, k);
            }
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

namespace {

constexpr char kSavedMagic[] = "melodex frame index 1\n";

// hnswlib's loading constructor leaves the deletion count unset, and a failed
// load would free pointers it never set; this one starts from a clean state.
class CLoadedGraph : public hnswlib::HierarchicalNSW<float> {
public:
    CLoadedGraph(hnswlib::SpaceInterface<float>* space, const std::string& path, size_t maxElements)
        : HierarchicalNSW(space) {
        num_deleted_ = 0;
        cur_element_count = 0;
        data_level0_memory_ = nullptr;
        linkLists_ = nullptr;
        visited_list_pool_ = nullptr;
        try {
            loadIndex(path, space, maxElements);
        } catch (...) {
            cur_element_count = 0;
            throw;
        }
    }
};

// CRC-32 of a whole file, read in large pieces.
bool FileChecksum(const std::string& path, uint64_t* size, uint32_t* crc) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> buffer(4 << 20);
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        sum = crc32(sum, buffer.data(), static_cast<uInt>(got));
        total += static_cast<uint64_t>(got);
    }
    close(fd);
    *size = total;
    *crc = static_cast<uint32_t>(sum);
    return true;
}

template <typename T>
void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads what Put wrote; false once the bytes run out.
class CReader {
public:
    explicit CReader(const std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    bool Get(T* value) {
        if (bytes_.size() - at_ < sizeof *value) return false;
        std::memcpy(value, bytes_.data() + at_, sizeof *value);
        at_ += sizeof *value;
        return true;
    }
    bool GetText(size_t size, std::string* text) {
        if (bytes_.size() - at_ < size) return false;
        text->assign(bytes_, at_, size);
        at_ += size;
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

// hnswlib writes its graph to a path of its own: a new file beside `path`,
// renamed over it once flushed, so a reader sees the old graph or the new.
void WriteWhole(const std::string& path, const std::function<void(const std::string& temporary)>& write) {
    // Several servers may share one catalogue and so one saved index: each
    // writes a file of its own and the last rename wins.
    static std::atomic<unsigned> written{0};
    const std::string temporary =
        path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(written.fetch_add(1));
    try {
        write(temporary);
        const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!synced || rename(temporary.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    } catch (...) {
        unlink(temporary.c_str());
        throw;
    }
}

}  // namespace

void CFrameIndex::Save(const std::string& path, const std::string& identity, int64_t seq) const {
    std::shared_lock lock(mutex_);
    const std::string graphPath = path + ".graph";
    WriteWhole(graphPath, [&](const std::string& temporary) {
        graph_->saveIndex(temporary);  // hnswlib reports no write errors: the checksum below catches them
    });
    uint64_t graphSize = 0;
    uint32_t graphCrc = 0;
    if (!FileChecksum(graphPath, &graphSize, &graphCrc)) throw std::runtime_error("cannot read back " + graphPath);
    if (graphSize == 0) throw std::runtime_error("cannot write " + graphPath);

    std::string out(kSavedMagic);
    Put(out, static_cast<uint64_t>(identity.size()));
    out += identity;
    Put(out, seq);
    Put(out, graphSize);
    Put(out, graphCrc);
    Put(out, static_cast<uint64_t>(songOfLabel_.size()));
    for (int64_t song : songOfLabel_) Put(out, song);
    Put(out, static_cast<uint64_t>(labelsOfSong_.size()));
    for (const auto& [song, labels] : labelsOfSong_) {
        Put(out, song);
        Put(out, static_cast<uint64_t>(labels.size()));
        out.append(reinterpret_cast<const char*>(labels.data()), labels.size() * sizeof(uint32_t));
    }
    try {
        WriteWholeFile(path.c_str(), out.data(), out.size());
    } catch (const CError& error) {
        throw std::runtime_error("cannot write " + path + " (error " + std::to_string(error.code) + ")");
    }
}

bool CFrameIndex::Load(const std::string& path, const std::string& identity, int64_t* seq, std::string* reason) {
    std::string bytes;
    try {
        const CFileBlock block = ReadWholeFile(path.c_str());
        bytes.assign(block.data.get(), block.length);
    } catch (const CError&) {
        *reason = "no saved index at " + path;
        return false;
    }
    CReader in(bytes);
    std::string magic, savedIdentity;
    uint64_t identitySize = 0, graphSize = 0, labelCount = 0, songCount = 0;
    uint32_t graphCrc = 0;
    int64_t savedSeq = 0;
    const auto corrupt = [&](const char* what) {
        *reason = path + " is damaged (" + what + ")";
        return false;
    };
    if (!in.GetText(sizeof kSavedMagic - 1, &magic) || magic != kSavedMagic) return corrupt("not a saved index");
    if (!in.Get(&identitySize) || !in.GetText(identitySize, &savedIdentity) || !in.Get(&savedSeq) ||
        !in.Get(&graphSize) || !in.Get(&graphCrc) || !in.Get(&labelCount))
        return corrupt("cut short");
    if (savedIdentity != identity) {
        *reason = path + " belongs to another catalogue";
        return false;
    }
    if (labelCount > bytes.size() / sizeof(int64_t)) return corrupt("cut short");
    std::vector<int64_t> songOfLabel(labelCount);
    for (int64_t& song : songOfLabel)
        if (!in.Get(&song)) return corrupt("cut short");
    std::unordered_map<int64_t, std::vector<uint32_t>> labelsOfSong;
    size_t liveFrames = 0;
    if (!in.Get(&songCount) || songCount > bytes.size()) return corrupt("cut short");
    for (uint64_t s = 0; s < songCount; ++s) {
        int64_t song = 0;
        uint64_t count = 0;
        if (!in.Get(&song) || !in.Get(&count) || count > labelCount) return corrupt("cut short");
        if (labelsOfSong.count(song) != 0) return corrupt("a song listed twice");
        std::vector<uint32_t>& labels = labelsOfSong[song];
        labels.resize(count);
        for (uint32_t& label : labels)
            if (!in.Get(&label) || label >= labelCount || songOfLabel[label] != song) return corrupt("bad label");
        liveFrames += count;
    }
    if (!in.AtEnd()) return corrupt("trailing bytes");

    // The graph is trusted only when it is the very file described: hnswlib
    // follows its links without checking them.
    const std::string graphPath = path + ".graph";
    uint64_t size = 0;
    uint32_t crc = 0;
    if (!FileChecksum(graphPath, &size, &crc) || size != graphSize || crc != graphCrc)
        return corrupt("the graph does not match its description");
    std::unique_ptr<hnswlib::HierarchicalNSW<float>> graph;
    try {
        graph = std::make_unique<CLoadedGraph>(space_.get(), graphPath, std::max<size_t>(labelCount, 16));
    } catch (const std::exception& error) {
        *reason = graphPath + ": " + error.what();
        return false;
    }
    if (graph->cur_element_count != labelCount) return corrupt("the graph holds other frames");
    for (const auto& [song, labels] : labelsOfSong) {
        for (uint32_t label : labels) {
            const auto found = graph->label_lookup_.find(label);
            if (found == graph->label_lookup_.end() || graph->isMarkedDeleted(found->second))
                return corrupt("the graph holds other frames");
        }
    }
    graph->setEf(kSearchCandidates);

    std::unique_lock lock(mutex_);
    graph_ = std::move(graph);
    songOfLabel_ = std::move(songOfLabel);
    labelsOfSong_ = std::move(labelsOfSong);
    liveFrames_ = liveFrames;
    *seq = savedSeq;
    return true;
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
