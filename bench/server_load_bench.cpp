// Load of the identification server: fingerprint and digest queries per
// second, median and 99th-percentile latency, memory and start-up time, for
// catalogues of synthetic songs made from the frames of real ones.
//
//     server_load_bench SONGS [THREADS] [SOURCE.mp3...]
//
// The catalogue's songs are synthesised: each takes the enrolment frames of
// one of the source songs (default: the test fixtures' long songs), its 32
// values put in an order of its own (a random permutation per song, the same
// for all its frames) and every value moved by uniform noise of +-4096, so
// songs differ as different recordings do while the frames keep the engine's
// value distribution. They are stored in a SQLite catalogue. Start-up is
// measured twice, as serve does it: building the graph from the catalogue,
// then reading back the index that the first start saved. Queries are the
// real tokens of the source songs (with the originals enrolled too) and
// digests; they run through the service's request handler on THREADS threads
// (default 2), without the network. The graph's recall is the share of the
// query frames found by comparing every frame that the graph finds too.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "audio/file_digest.h"
#include "audio/token.h"
#include "server/accounts.h"
#include "server/catalogue_follower.h"
#include "server/frames.h"
#include "server/id_service.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long ResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    if (status != nullptr) std::fclose(status);
    return kib;
}

void Report(const char* what, std::vector<double> latencies, double wall) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
    std::printf("%-12s %8zu queries %9.1f q/s   median %7.2f ms   p99 %7.2f ms\n", what, latencies.size(),
                static_cast<double>(latencies.size()) / wall, at(0.5) * 1000, at(0.99) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SONGS [THREADS] [SOURCE.mp3...]\n", argv[0]);
        return 2;
    }
    const int64_t songs = std::atoll(argv[1]);
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    std::vector<std::string> sources(argv + std::min(argc, 3), argv + argc);
    if (sources.empty())
        sources = {MELODEX_FIXTURE_DIR "/song_44k_stereo_4min.mp3", MELODEX_FIXTURE_DIR "/song_22k_mono_3min.mp3"};

    // MELODEX_LOAD_DB=FILE keeps the catalogue and its saved index in FILE
    // for another run, which then skips the filling and the build.
    const char* kept = std::getenv("MELODEX_LOAD_DB");
    std::string dbPath;
    if (kept != nullptr && kept[0] != '\0') {
        dbPath = kept;
    } else {
        char pattern[] = "/tmp/melodex-load-XXXXXX";
        close(mkstemp(pattern));
        dbPath = pattern;
    }
    const std::string url = "sqlite:" + dbPath;
    const std::string savedIndex = dbPath + ".index";
    // Removes the files after the last connection has closed (SQLite keeps
    // its log beside the database until then).
    struct SRemover {
        std::vector<std::string> files;
        ~SRemover() {
            for (const std::string& file : files) std::remove(file.c_str());
        }
    } remover;
    if (kept == nullptr || kept[0] == '\0')
        remover.files = {dbPath, dbPath + "-wal", dbPath + "-shm", savedIndex, savedIndex + ".graph"};
    const bool filled = CCatalogueStore(url).Stats().songs > 0;
    if (filled) {
        std::printf("catalogue: %lld songs kept in %s\n", static_cast<long long>(CCatalogueStore(url).Stats().songs),
                    dbPath.c_str());
    } else {
        CCatalogueStore store(url);
        std::mt19937 random(1);
        std::vector<std::vector<SFrame>> real;
        std::vector<std::string> tokens, digests;
        for (const std::string& source : sources) {
            real.push_back(EnrolmentFrames(source));
            SSongRecord song;
            song.path = source;
            song.title = "Source " + std::to_string(real.size());
            song.artist = "Bench";
            char digest[kDigestTextSize];
            int32_t size = 0;
            DigestFile(source.c_str(), digest, &size, &song.lengthSeconds, &song.bitrate);
            song.md5 = digest;
            song.fileSize = size;
            store.PutSong(song, real.back());
        }
        const auto fillStart = Clock::now();
        std::uniform_int_distribution<int> noise(-4096, 4096);
        std::array<int, kFrameValues> order;
        for (int64_t s = 0; s < songs; ++s) {
            std::vector<SFrame> frames = real[static_cast<size_t>(s) % real.size()];
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            for (SFrame& frame : frames) {
                const SFrame source = frame;
                for (int j = 0; j < kFrameValues; ++j)
                    frame.values[static_cast<size_t>(j)] = static_cast<uint16_t>(
                        std::clamp(source.values[static_cast<size_t>(order[static_cast<size_t>(j)])] + noise(random),
                                   0, 65534));
            }
            SSongRecord song;
            song.path = "/synthetic/" + std::to_string(s) + ".mp3";
            song.md5 = std::to_string(1000000000 + s) + "0000000000000000000000";
            song.title = "Synthetic " + std::to_string(s);
            song.artist = "Bench";
            store.PutSong(song, frames);
        }
        std::printf("catalogue: %lld synthetic + %zu real songs written in %.1f s\n", static_cast<long long>(songs),
                    sources.size(), Seconds(fillStart));
    }

    CCatalogueStore store(url);
    if (access((savedIndex + ".graph").c_str(), F_OK) == 0) {
        std::printf("start-up, building the graph: skipped, a saved index is kept\n");
    } else {
        const long before = ResidentKiB();
        const auto startUp = Clock::now();
        CFrameIndex built;
        CCatalogueFollower follower(store, built, savedIndex);
        follower.Load();
        std::printf("start-up, building the graph: %zu songs, %zu frames in %.1f s; resident memory +%.0f MiB\n",
                    built.SongCount(), built.FrameCount(), Seconds(startUp), (ResidentKiB() - before) / 1024.0);
        const auto saving = Clock::now();
        follower.SaveIfChanged();
        std::printf("saving the index: %.1f s\n", Seconds(saving));
    }
    const long before = ResidentKiB();
    const auto startUp = Clock::now();
    CFrameIndex index;
    CCatalogueFollower follower(store, index, savedIndex);
    follower.Load();
    std::printf("start-up, reading the saved index%s: %zu songs, %zu frames in %.1f s; resident memory +%.0f MiB\n",
                follower.LoadedFromSaved() ? "" : " (FAILED: built instead)", index.SongCount(), index.FrameCount(),
                Seconds(startUp), (ResidentKiB() - before) / 1024.0);

    store.AddUser(SUserRecord{"bench", HashPassword("pw"), 1000000000, false, 0});
    CIdService service(store, index, SServiceSettings{});
    std::vector<std::string> fingerprint, digest;
    for (const std::string& source : sources) {
        std::vector<char> token(kTokenCapacity);
        BuildToken(source.c_str(), token.data(), token.size());
        fingerprint.push_back("/cgi-bin/search.cgi?&u=bench&p=pw&mode=2&file_size=1&song_length=1&filename=a.mp3"
                              "&bitrate=128&md5=00000000000000000000000000000000&t=" + std::string(token.data()) +
                              "&version=5.0&");
        char md5[kDigestTextSize];
        int32_t size = 0, length = 0, bitrate = 0;
        DigestFile(source.c_str(), md5, &size, &length, &bitrate);
        digest.push_back("/cgi-bin/search.cgi?&u=bench&p=pw&mode=1&file_size=" + std::to_string(size) +
                         "&song_length=1&filename=a.mp3&bitrate=128&md5=" + md5 + "&version=5.0&");
    }

    // Recall of the graph against comparing every frame, per source query.
    for (size_t q = 0; q < sources.size(); ++q) {
        const size_t from = fingerprint[q].find("&t=") + 3;
        const std::vector<SFrame> query =
            ParseToken(fingerprint[q].substr(from, fingerprint[q].find("&version=") - from));
        const SMatchSettings settings = SServiceSettings{}.match;
        const std::vector<SSongScore> graph = index.Match(query, settings);
        const auto exactStart = Clock::now();
        const std::vector<SSongScore> exact = index.MatchExhaustively(query, settings);
        const auto framesOf = [](const std::vector<SSongScore>& scores) {
            return scores.empty() ? 0 : scores[0].framesFound;
        };
        std::printf("recall, source %zu: top song %s; %d of %d query frames found by the graph, %d by comparing "
                    "every frame (%.1f s)\n",
                    q + 1,
                    !exact.empty() && !graph.empty() && graph[0].songId == exact[0].songId ? "the same" : "DIFFERENT",
                    framesOf(graph), static_cast<int>(query.size()), framesOf(exact), Seconds(exactStart));
    }

    // And on copies of catalogue songs: 14 frames of a sampled song, each
    // value moved again by +-2048, as another encoding of it would be.
    {
        std::mt19937 random(2);
        std::uniform_int_distribution<int64_t> pick(1, static_cast<int64_t>(index.SongCount()));
        std::uniform_int_distribution<int> noise(-2048, 2048);
        const SMatchSettings settings = SServiceSettings{}.match;
        int same = 0, graphFrames = 0, exactFrames = 0;
        constexpr int kSamples = 10;
        const auto exactStart = Clock::now();
        for (int n = 0; n < kSamples; ++n) {
            std::vector<SFrame> query = store.FramesOf(pick(random));
            query.resize(std::min<size_t>(query.size(), 14));
            for (SFrame& frame : query)
                for (uint16_t& v : frame.values) v = static_cast<uint16_t>(std::clamp(v + noise(random), 0, 65534));
            const std::vector<SSongScore> graph = index.Match(query, settings);
            const std::vector<SSongScore> exact = index.MatchExhaustively(query, settings);
            if (!exact.empty() && !graph.empty() && graph[0].songId == exact[0].songId) ++same;
            graphFrames += graph.empty() ? 0 : graph[0].framesFound;
            exactFrames += exact.empty() ? 0 : exact[0].framesFound;
        }
        std::printf("recall, %d sampled catalogue songs: top song the same for %d; %d query frames found by the "
                    "graph, %d by comparing every frame (%.1f s)\n",
                    kSamples, same, graphFrames, exactFrames, Seconds(exactStart));
    }

    for (const auto& [name, targets] : {std::pair{"fingerprint", &fingerprint}, std::pair{"digest", &digest}}) {
        const int perThread = std::string(name) == "digest" ? 2000 : 300;
        std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
        std::atomic<int> wrong{0};
        const auto start = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const std::string& target = (*targets)[static_cast<size_t>(i + t) % targets->size()];
                    SRequestNote note;
                    const auto begin = Clock::now();
                    service.Handle(target, "127.0.0.1", note);
                    latencies[static_cast<size_t>(t)].push_back(Seconds(begin));
                    if (note.outcome != "match") ++wrong;
                }
            });
        }
        for (std::thread& thread : pool) thread.join();
        const double wall = Seconds(start);
        std::vector<double> all;
        for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
        Report(name, all, wall);
        if (wrong > 0) std::printf("  %d queries found no match\n", wrong.load());
    }
    follower.Stop();
    return 0;
}
