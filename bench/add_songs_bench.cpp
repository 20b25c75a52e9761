// Songs per second of an add run over a folder of tagged MP3 files, against
// mutagen (python3-mutagen) reading the same files in one Python process: its
// MP3(path), which reads the tags and the stream info as an add does, over
// the same folder walk. Then `melodex-cli tags` over 1,000 of the files
// against mutagen's ID3(path) over the same files. Mutagen is timed inside
// its process (interpreter start not counted); melodex-cli as a whole process.
//
//     add_songs_bench [COUNT] [AUDIO.mp3]
//
// The files are tagged as real programs tag them: the ID3 tags of the tagged
// fixtures in tests/fixtures/tagged (written by eyeD3, mid3v2, kid3-cli,
// ffmpeg and id3v2: versions 2.3 and 2.4, ISO-8859-1, UTF-16 and UTF-8 text)
// in front of AUDIO (default: the 49 KB fixture short_44k_stereo_cbr128.mp3),
// in turn, COUNT times (default 10,000) in 100 sub-folders of a temporary
// folder. One warm-up round each, then the median of five interleaved rounds.
// The add run's system time is shown as a share of its wall time, and the
// peak memory is the process's maximum resident set size.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/work_signal.h"
#include "library/add_songs.h"
#include "library/file_ref.h"
#include "library/song_list.h"

extern "C" char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ID3v2 tag at the start of a file (header, body and footer) and its
// ID3v1 tag, if any.
std::pair<std::string, std::string> TagsOf(const std::string& file) {
    std::string head, tail;
    if (file.size() >= 10 && file.compare(0, 3, "ID3") == 0) {
        const auto b = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(file[i])); };
        size_t length = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
        if ((b(5) & 0x10) != 0) length += 10;
        head = file.substr(0, std::min(length, file.size()));
    }
    if (file.size() >= head.size() + 128 && file.compare(file.size() - 128, 3, "TAG") == 0)
        tail = file.substr(file.size() - 128);
    return {head, tail};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

struct SAddRound {
    double wall = 0, user = 0, system = 0;
    int32_t added = 0;
};

SAddRound AddFolder(const std::string& folder) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    CSongList list;
    CAddOperation op;
    op.StartAdd(list, {MakeFileRef(folder.c_str())});
    CWorkWaiter waiter;
    while (!op.Done()) waiter.Wait(0.1);
    SAddRound round;
    round.added = op.Finish(list);
    round.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    round.user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    round.system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    return round;
}

// Runs a program with its standard output in a file; returns that output,
// or an empty text when it failed.
std::string RunCapture(std::vector<std::string> args, const fs::path& output, double* wall) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    if (wall != nullptr) *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ReadBytes(output);
}

// Debian's interpreter, where python3-mutagen is installed.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Seconds mutagen takes inside its process for the script's loop; negative
// when it cannot run.
double MutagenSeconds(const std::string& script, const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> argv = {Python(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = RunCapture(argv, output, nullptr);
    return out.empty() ? -1 : std::atof(out.c_str());
}

const char* kMutagenAdd = R"(
import os, sys, time
from mutagen.mp3 import MP3
start = time.perf_counter()
n = 0
for folder, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        if name.lower().endswith('.mp3'):
            MP3(os.path.join(folder, name))
            n += 1
print(time.perf_counter() - start, n)
)";

const char* kMutagenTags = R"(
import sys, time
from mutagen.id3 import ID3
start = time.perf_counter()
for path in open(sys.argv[1]).read().split('\n'):
    if path:
        ID3(path)
print(time.perf_counter() - start)
)";

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const fs::path source = MELODEX_SOURCE_DIR;
    const fs::path audioPath = argc > 2 ? fs::path(argv[2]) : source / "tests/fixtures/short_44k_stereo_cbr128.mp3";
    const std::string audio = ReadBytes(audioPath);
    if (audio.empty() || count <= 0) {
        std::fprintf(stderr, "cannot read %s\n", audioPath.c_str());
        return 1;
    }
    std::vector<std::string> templates;
    std::vector<std::string> taggers;
    std::vector<fs::path> tagged;
    for (const auto& entry : fs::directory_iterator(source / "tests/fixtures/tagged"))
        if (entry.path().extension() == ".mp3") tagged.push_back(entry.path());
    std::sort(tagged.begin(), tagged.end());
    for (const fs::path& path : tagged) {
        const auto [head, tail] = TagsOf(ReadBytes(path));
        if (head.empty()) continue;
        templates.push_back(head + audio + tail);
        taggers.push_back(path.filename().string());
    }
    if (templates.empty()) {
        std::fprintf(stderr, "no tagged fixtures found\n");
        return 1;
    }

    const fs::path root = fs::temp_directory_path() / ("add_songs_bench_" + std::to_string(getpid()));
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "d" + std::string.
        fs::path folder = root / "d";
        folder += std::to_string(i % 100);
        if (i < 100) fs::create_directories(folder);
        fs::path file = folder / "song";
        file += std::to_string(i);
        file += ".mp3";
        const std::string& bytes = templates[static_cast<size_t>(i) % templates.size()];
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files.push_back(file.string());
    }
    const std::string folder = (root / "").string();
    const fs::path list = root / "files.txt";
    const size_t tagsCount = std::min<size_t>(1000, files.size());
    {
        std::ofstream out(list);
        for (size_t i = 0; i < tagsCount; ++i) out << files[i] << '\n';
    }
    const fs::path cli = fs::absolute(argv[0]).parent_path().parent_path() / "melodex-cli";
    std::vector<std::string> tagsArgs = {cli.string(), "--json", "tags"};
    tagsArgs.insert(tagsArgs.end(), files.begin(), files.begin() + static_cast<std::ptrdiff_t>(tagsCount));
    const fs::path output = root / "output.txt";

    // Warm-up: page cache, interpreter files, libraries.
    const int32_t added = AddFolder(folder).added;
    MutagenSeconds(kMutagenAdd, {folder}, output);

    std::vector<double> addWall, addUser, addSystem, mutagenAdd, cliTags, mutagenTags;
    for (int round = 0; round < 5; ++round) {
        const SAddRound r = AddFolder(folder);
        addWall.push_back(r.wall);
        addUser.push_back(r.user);
        addSystem.push_back(r.system);
        mutagenAdd.push_back(MutagenSeconds(kMutagenAdd, {folder}, output));
        double wall = -1;
        if (!RunCapture(tagsArgs, output, &wall).empty()) cliTags.push_back(wall);
        mutagenTags.push_back(MutagenSeconds(kMutagenTags, {list.string()}, output));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("files: %d, %zu bytes of audio with the tags of", count, audio.size());
    for (const std::string& t : taggers) std::printf(" %s", t.c_str());
    std::printf("\nmedians of 5 rounds\n");
    const double mutagen = Median(mutagenAdd);
    const double ours = Median(addWall);
    if (mutagen > 0)
        std::printf("baseline  mutagen MP3(path), one process %9.0f songs/s\n", count / mutagen);
    else
        std::printf("baseline  mutagen MP3(path): python3-mutagen not available\n");
    std::printf("add run   walk, tags, stream info       %9.0f songs/s (%d added)", added / ours, added);
    if (mutagen > 0) std::printf("  %.2fx mutagen's rate", mutagen / ours);
    std::printf("\n          CPU user %.3f s, system %.3f s: system time %.0f %% of the run's wall time\n",
                Median(addUser), Median(addSystem), 100 * Median(addSystem) / ours);
    const double tagsMutagen = Median(mutagenTags);
    const double tagsOurs = Median(cliTags);
    if (tagsOurs > 0 && tagsMutagen > 0)
        std::printf("tags over %zu files: melodex-cli %.3f s (whole process), mutagen ID3(path) %.3f s: %.2fx mutagen's rate\n",
                    tagsCount, tagsOurs, tagsMutagen, tagsMutagen / tagsOurs);
    std::printf("peak memory of this process: %ld KiB\n", usage.ru_maxrss);

    fs::remove_all(root);
    return 0;
}
