/*
 * Groups songs that look like duplicates. Two songs match when both titles are non-empty and equal
 * ignoring case, when the file names are non-empty and equal ignoring case, or when the sizes are
 * equal. Groups are the connected parts of that relation. FindDuplicateLeaders builds them with a
 * union-find fed by hash maps of folded titles, names and sizes, and FindDuplicateLeadersByScan
 * merges a list of groups using SongsMatch. Both give, for each song, the index of its group's
 * leader, or -1 when it matched nothing. CDuplicateRun runs the hash version on a worker thread,
 * publishes progress through atomics, and Finish turns the indices into CSong pointers.
 */
#include "fileops/duplicates.h"

#include <algorithm>
#include <list>
#include <numeric>
#include <unordered_map>

#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "library/song_list.h"
#include "foundation/work_signal.h"

namespace {

// Groups are the connected parts of the match relation; a part's root is
// always its earliest song, which is the leader the group scan produces.
struct CEarliestRoots {
    // Every song starts as its own root.
    explicit CEarliestRoots(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int32_t Root(int32_t i) {
        while (parent[i] != i) {
            // Path halving: each node is pointed at its grandparent while walking up, which
            // shortens later lookups.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void Join(int32_t a, int32_t b) {
        a = Root(a);
        b = Root(b);
        if (a == b) return;
        // The smaller index becomes the root, which keeps each root at the earliest song of its
        // part: Join(5, 2) sets parent[5] = 2.
        if (a < b) parent[b] = a;
        else parent[a] = b;
    }
    std::vector<int32_t> parent;
};

// First counts the members of each root. Then every song in a part of two or more songs gets that
// root as its leader. Roots {0, 0, 2} give leaders {0, 0, -1}.
std::vector<int32_t> LeadersOfGroups(CEarliestRoots& roots, size_t n) {
    std::vector<int32_t> members(n, 0);
    for (size_t i = 0; i < n; ++i) ++members[roots.Root(static_cast<int32_t>(i))];
    std::vector<int32_t> leaders(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const int32_t root = roots.Root(static_cast<int32_t>(i));
        if (members[root] >= 2) leaders[i] = root;
    }
    return leaders;
}

}  // namespace

bool SongsMatch(const CDuplicateKey& a, const CDuplicateKey& b) {
    if (!a.title.empty() && !b.title.empty() && EqualIgnoringCase(a.title, b.title)) return true;
    if (!a.name.empty() && EqualIgnoringCase(a.name, b.name)) return true;
    return a.size == b.size;
}

std::vector<int32_t> FindDuplicateLeaders(const std::vector<CDuplicateKey>& keys,
                                          DuplicateProgress onSong, void* context) {
    // Songs sharing a key already sit in one group, so the first song seen
    // with each key stands for all of them.
    std::unordered_map<std::string, int32_t> byTitle;
    std::unordered_map<std::string, int32_t> byName;
    std::unordered_map<uint32_t, int32_t> bySize;
    CEarliestRoots roots(keys.size());
    int32_t found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        // A callback that returns false aborts the search with an empty vector. Finish recognizes
        // that case because its size differs from the number of songs.
        if (onSong != nullptr && !onSong(context, index, found)) return {};
        const CDuplicateKey& key = keys[i];
        bool joined = false;
        auto link = [&](auto& map, auto&& mapKey) {
            // The first song seen with a key is recorded. Each later song with the same key is
            // joined to that first song.
            auto [at, inserted] = map.try_emplace(std::forward<decltype(mapKey)>(mapKey), index);
            if (!inserted) {
                roots.Join(index, at->second);
                joined = true;
            }
        };
        // Empty titles and names are not used as keys, so songs lacking them are never linked that
        // way. A size is always linked.
        if (!key.title.empty()) link(byTitle, FoldCase(key.title));
        if (!key.name.empty()) link(byName, FoldCase(key.name));
        link(bySize, key.size);
        // Adds 2 for each song that matched any earlier song, however many of its keys matched.
        if (joined) found += 2;
    }
    // The final call reports every song as processed. Its return value is ignored.
    if (onSong != nullptr) onSong(context, static_cast<int32_t>(keys.size()), found);
    return LeadersOfGroups(roots, keys.size());
}

std::vector<int32_t> FindDuplicateLeadersByScan(const std::vector<CDuplicateKey>& keys) {
    // A song joins the first group, from newest to oldest, that holds a song it matches. Every
    // later group that also holds a match then absorbs that group's songs. Since groups are
    // created in song order, the front of each group is its lowest index.
    std::list<std::vector<int32_t>> groups;  // newest first
    for (size_t i = 0; i < keys.size(); ++i) {
        const int32_t song = static_cast<int32_t>(i);
        auto holdsMatch = [&](const std::vector<int32_t>& group) {
            return std::any_of(group.begin(), group.end(),
                               [&](int32_t member) { return SongsMatch(keys[i], keys[member]); });
        };
        auto g = std::find_if(groups.begin(), groups.end(), holdsMatch);
        if (g == groups.end()) {
            groups.push_front({song});
            continue;
        }
        g->push_back(song);
        for (auto h = std::next(g); h != groups.end();) {
            if (!holdsMatch(*h)) {
                ++h;
                continue;
            }
            // The songs are copied onto the older group, the newer one is erased, and g moves to
            // the older group, so further merges collect into the oldest matching group.
            h->insert(h->end(), g->begin(), g->end());
            groups.erase(g);
            g = h++;
        }
    }
    std::vector<int32_t> leaders(keys.size(), -1);
    for (const std::vector<int32_t>& group : groups)
        if (group.size() >= 2)
            for (int32_t member : group) leaders[member] = group.front();
    return leaders;
}

// The counts are formatted into a fixed 160-byte buffer with FormatBounded.
std::string DuplicatesProgressText(int32_t processed, int32_t count, int32_t found) {
    char text[160];
    FormatBounded(text, sizeof text, "%d songs processed of %d\n%d duplicates found so far.", processed,
                  count, found);
    return text;
}

CDuplicateRun::~CDuplicateRun() {
    // Stopping and joining here ensures the worker, which uses this, does not outlive the object.
    Stop();
    if (worker_.joinable()) worker_.join();
}

void CDuplicateRun::Start(const CSongList& songs, double now) {
    // The previous worker is joined before the vectors it writes are reset. The stored songs are
    // raw pointers that the worker dereferences while it runs.
    if (worker_.joinable()) worker_.join();
    songs_.clear();
    for (CSong& song : songs) songs_.push_back(&song);
    leaders_.clear();
    processed_.store(0, std::memory_order_relaxed);
    found_.store(0, std::memory_order_relaxed);
    cancelRequested_.store(false, std::memory_order_relaxed);
    done_.store(false, std::memory_order_relaxed);
    startTime_ = now;
    sheetShown = false;
    // The thread is started last. Its creation orders the relaxed stores above before anything the
    // worker reads.
    worker_ = std::thread([this] { Run(); });
}

void CDuplicateRun::Run() {
    // Sizes and names are gathered once; matching needs no file access.
    std::vector<CDuplicateKey> keys(songs_.size());
    for (size_t i = 0; i < songs_.size(); ++i) {
        const CSong& song = *songs_[i];
        keys[i].title = song.DisplayedValues().title;
        if (song.fileRef.IsSet()) {
            keys[i].name = LastPathComponent(song.fileRef.path.c_str());
            // The file size is cut to 32 bits for the key.
            keys[i].size = static_cast<uint32_t>(FileSize(song.fileRef.path.c_str()));
        }
    }
    // This lambda captures nothing, so it converts to the plain function pointer the search
    // expects, and context carries this.
    auto progress = [](void* context, int32_t index, int32_t found) {
        auto* run = static_cast<CDuplicateRun*>(context);
        if (run->Cancelled()) return false;
        run->processed_.store(index, std::memory_order_relaxed);
        run->found_.store(found, std::memory_order_relaxed);
        return true;
    };
    std::vector<int32_t> leaders = FindDuplicateLeaders(keys, progress, this);
    // A cancelled result is discarded, which leaves leaders_ empty.
    if (!Cancelled()) leaders_ = std::move(leaders);
    // The release store comes after leaders_ is written, so a reader that loads done_ with acquire
    // also sees the result. SignalWork is called only after that.
    done_.store(true, std::memory_order_release);
    SignalWork();
}

std::vector<CSong*> CDuplicateRun::Finish() {
    if (worker_.joinable()) worker_.join();
    std::vector<CSong*> leaders;
    // Stop counts until the main thread takes the result.
    if (Cancelled() || leaders_.size() != songs_.size()) return leaders;
    leaders.reserve(songs_.size());
    // An index of -1 becomes nullptr. Any other index becomes the leader's song pointer.
    for (int32_t leader : leaders_) leaders.push_back(leader < 0 ? nullptr : songs_[leader]);
    return leaders;
}
