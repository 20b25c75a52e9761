// Accuracy of the identification server's fingerprint matching on real
// music, beside fpcalc (Chromaprint's command-line tool) with a simple
// matcher on the same files. Files: bench/server_accuracy_data.sh.
//
//     server_accuracy_bench DATA_DIR [--grid]
//
// For each query folder (every folder but catalogue/): top-1 accuracy (the
// first answer is the song the query was made from) and false accepts (an
// answer to a song of unknown/, or a wrong first answer). --grid repeats the
// count over distance thresholds and minimum frame counts.
#include <dirent.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audio/token.h"
#include "server/frame_index.h"
#include "server/frames.h"

namespace {

// Lists the names in folder that are folders when folders is true and non-folders otherwise,
// skipping names that begin with a dot. A folder that cannot be opened gives an empty list. The
// list is sorted, which fixes the order in which main numbers the catalogue songs.
std::vector<std::string> Entries(const std::string& folder, bool folders) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] == '.') continue;
            if (folders == (entry->d_type == DT_DIR)) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the name without its last extension. A name with no dot comes back whole, since substr
// with npos takes everything.
std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// Runs fpcalc on up to 120 seconds of the file and returns the comma-separated numbers after
// FINGERPRINT= as 32-bit values. The result is empty when the pipe cannot be opened or the marker
// is absent.
std::vector<uint32_t> Chromaprint(const std::string& path) {
    std::vector<uint32_t> values;
    const std::string command = "fpcalc -raw -length 120 '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return values;
    char line[1 << 16];
    std::string text;
    while (fgets(line, sizeof line, pipe) != nullptr) text += line;
    pclose(pipe);
    const size_t start = text.find("FINGERPRINT=");
    if (start == std::string::npos) return values;
    // Skips the 12 characters of FINGERPRINT=. Parsing stops at the end of that line.
    const char* p = text.c_str() + start + 12;
    while (*p != '\0' && *p != '\n') {
        char* end = nullptr;
        // strtoll reads a 64-bit value, and the cast keeps its low 32 bits.
        values.push_back(static_cast<uint32_t>(std::strtoll(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

// The simple matcher: the lowest bit error rate over offsets of up to 5 s.
double BitErrorRate(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // Starts at 1.0, which is what comes back when no offset overlaps by at least 100 values.
    double best = 1.0;
    for (int offset = -40; offset <= 40; ++offset) {
        int64_t bits = 0, count = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int64_t j = static_cast<int64_t>(i) + offset;
            if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
            bits += std::popcount(a[i] ^ b[static_cast<size_t>(j)]);
            ++count;
        }
        // The rate is differing bits over all bits compared. For example, 800 differing bits over
        // 100 overlapping values gives 800 / 3200 = 0.25.
        if (count >= 100) best = std::min(best, static_cast<double>(bits) / (32.0 * count));
    }
    return best;
}

// One query file, with its server frames and, when fpcalc is installed, its fpcalc values.
struct SQuery {
    std::string variant;
    int64_t expected;  // 0: not in the catalogue
    std::vector<SFrame> frames;
    std::vector<uint32_t> chroma;
};

struct SCount {
    int total = 0, correct = 0, falseAccepts = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR [--grid]\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1];
    const bool grid = argc > 2 && std::string(argv[2]) == "--grid";
    // Without fpcalc, every chroma vector stays empty and the fpcalc columns count no answers.
    const bool withChroma = system("fpcalc -version >/dev/null 2>&1") == 0;

    CFrameIndex index;
    std::map<std::string, int64_t> ids;
    // Slot 0 is left empty so that a catalogue id indexes its fpcalc values directly. Ids start at
    // 1 because 0 means not in the catalogue.
    std::vector<std::vector<uint32_t>> catalogueChroma(1);
    const auto enrolStart = std::chrono::steady_clock::now();
    for (const std::string& name : Entries(data + "/catalogue", false)) {
        const int64_t id = static_cast<int64_t>(ids.size()) + 1;
        ids[Stem(name)] = id;
        index.AddSong(id, EnrolmentFrames(data + "/catalogue/" + name));
        catalogueChroma.push_back(withChroma ? Chromaprint(data + "/catalogue/" + name) : std::vector<uint32_t>());
    }
    std::printf("catalogue: %zu songs, %zu frames, enrolled in %.1f s\n", index.SongCount(), index.FrameCount(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - enrolStart).count());

    std::vector<SQuery> queries;
    for (const std::string& variant : Entries(data, true)) {
        if (variant == "catalogue") continue;
        for (const std::string& name : Entries(data + "/" + variant, false)) {
            const std::string path = data + "/" + variant + "/" + name;
            std::vector<char> token(kTokenCapacity);
            BuildToken(path.c_str(), token.data(), token.size());
            const auto known = ids.find(Stem(name));
            // The expected song is found by matching the query's file stem to a catalogue stem.
            // Queries in unknown/ expect 0 even when a stem matches.
            queries.push_back(SQuery{variant, known != ids.end() && variant != "unknown" ? known->second : 0,
                                     ParseToken(token.data()), withChroma ? Chromaprint(path) : std::vector<uint32_t>()});
        }
    }

    // Counts per variant. A query with no answer adds to total only. Any first answer that is not
    // the expected song is a false accept, so every answer to an unknown query is one.
    const auto count = [&](const SMatchSettings& settings) {
        std::map<std::string, SCount> counts;
        for (const SQuery& query : queries) {
            SCount& c = counts[query.variant];
            ++c.total;
            const std::vector<SSongScore> scores = index.Match(query.frames, settings);
            if (scores.empty()) continue;
            if (scores[0].songId == query.expected) {
                ++c.correct;
            } else {
                ++c.falseAccepts;
            }
        }
        return counts;
    };

    if (grid) {
        std::printf("\nmaxDistance minFrames: correct of known, false accepts\n");
        // Each of the 8 distances is tried with each of the 7 minimum frame counts, which makes 56
        // full passes over the queries.
        for (const float distance : {0.02f, 0.04f, 0.06f, 0.08f, 0.10f, 0.14f, 0.20f, 0.30f}) {
            for (const int32_t frames : {1, 2, 3, 4, 5, 6, 8}) {
                SMatchSettings settings;
                settings.maxDistance = distance;
                settings.minFrames = frames;
                int correct = 0, known = 0, falseAccepts = 0;
                for (const auto& [variant, c] : count(settings)) {
                    // known leaves out unknown queries, which can never be correct, while their
                    // false accepts are still added.
                    if (variant != "unknown") known += c.total;
                    correct += c.correct;
                    falseAccepts += c.falseAccepts;
                }
                std::printf("%.2f %d: %d of %d, %d false\n", static_cast<double>(distance), frames, correct, known,
                            falseAccepts);
            }
        }
    }

    const SMatchSettings settings;
    // The margin: frames found for the right song against the most found for
    // any other song, at the default distance and with no minimum.
    std::map<std::string, std::pair<int, int>> margins;  // variant: fewest right, most wrong
    // Keeps the default distance but sets minFrames to 1 and allows up to 1000 answers, so weak
    // matches for every song appear.
    SMatchSettings all = settings;
    all.minFrames = 1;
    all.maxAnswers = 1000;
    for (const SQuery& query : queries) {
        // Each variant starts at 1000 for fewest right and 0 for most wrong. A variant with no
        // known query keeps 1000, which is printed as -1.
        auto& margin = margins.try_emplace(query.variant, 1000, 0).first->second;
        int right = 0;
        for (const SSongScore& score : index.Match(query.frames, all)) {
            if (score.songId == query.expected) {
                // right stays 0 when the expected song is not among the answers, which pulls the
                // variant's fewest down to 0.
                right = score.framesFound;
            } else {
                margin.second = std::max(margin.second, score.framesFound);
            }
        }
        if (query.expected != 0) margin.first = std::min(margin.first, right);
    }
    std::printf("\nframes found (of about 14 a query): fewest for the right song, most for another song\n");
    for (const auto& [variant, margin] : margins)
        std::printf("%-10s %4d %4d\n", variant.c_str(), margin.first == 1000 ? -1 : margin.first, margin.second);

    std::printf("\nmelodex-idserver (maxDistance %.2f, minFrames %d) beside fpcalc -raw -length 120 with a "
                "bit-error-rate matcher (offsets up to 5 s, accept below 0.35)\n",
                static_cast<double>(settings.maxDistance), settings.minFrames);
    std::printf("%-10s %6s %18s %18s %16s %16s\n", "variant", "songs", "top-1 melodex", "top-1 fpcalc",
                "false melodex", "false fpcalc");
    std::map<std::string, SCount> chroma;
    for (const SQuery& query : queries) {
        SCount& c = chroma[query.variant];
        ++c.total;
        // Queries without fpcalc values still count in total, so the fpcalc percentage is taken
        // over the same songs as the melodex one.
        if (!withChroma || query.chroma.empty()) continue;
        double best = 1.0;
        int64_t bestId = 0;
        // Compares the query with every catalogue song and keeps the lowest rate. Ties go to the
        // lower id, since only a strictly lower rate replaces best.
        for (size_t id = 1; id < catalogueChroma.size(); ++id) {
            const double rate = BitErrorRate(query.chroma, catalogueChroma[id]);
            if (rate < best) {
                best = rate;
                bestId = static_cast<int64_t>(id);
            }
        }
        // A rate at or above 0.35 means no answer, counted neither as correct nor as false.
        if (best >= 0.35) continue;
        if (bestId == query.expected) {
            ++c.correct;
        } else {
            ++c.falseAccepts;
        }
    }
    // Rows come in the map order of the variants that count returns. chroma has an entry for each
    // variant because both maps saw every query.
    for (const auto& [variant, c] : count(settings)) {
        const SCount& f = chroma[variant];
        // Integer percentages round down, so 7 correct of 9 prints 77%.
        std::printf("%-10s %6d %12d (%3d%%) %12d (%3d%%) %16d %16d\n", variant.c_str(), c.total, c.correct,
                    c.total ? 100 * c.correct / c.total : 0, f.correct, f.total ? 100 * f.correct / f.total : 0,
                    c.falseAccepts, f.falseAccepts);
    }
    return 0;
}
