// Songs per second of an add run over a folder of tagged MP3 files, against
// mutagen (python3-mutagen) reading the same files in one Python process: its
// MP3(path), which reads the tags and the stream info as an add does, over
// the same folder walk. Then `melodex-cli tags` over 1,000 of the files
// against mutagen's ID3(path) over the same files. Mutagen is timed inside
// its process (interpreter start not counted); melodex-cli as a whole process
// (its start-up, about 10 ms of CPU, counted).
//
//     add_songs_bench [COUNT] [AUDIO.mp3] [REPEAT]
//
// The files are tagged as real programs tag them: the ID3 tags of the tagged
// fixtures in tests/fixtures/tagged (written by eyeD3, mid3v2, kid3-cli,
// ffmpeg and id3v2: versions 2.3 and 2.4, ISO-8859-1, UTF-16 and UTF-8 text)
// in front of AUDIO (default: the 49 KB fixture short_44k_stereo_cbr128.mp3)
// repeated REPEAT times (default 1; 80 makes 3.9 MB songs of valid frames),
// in turn, COUNT times (default 10,000) in 100 sub-folders of a temporary
// folder. One warm-up round each, then the median of five interleaved rounds.
//
// User and system time and page faults are shown for the add run and for
// mutagen's loop (both measured by the process itself around its work), per
// file and as shares of the wall time and of the CPU time. Bare loops over
// the same folder walk, in this process, show the kernel's floor step by
// step: the walk, opening and closing each file, its fstat, reading the five
// 4 KiB blocks an add reads of a small song, or reading it whole. The peak
// memory is the process's maximum resident set size.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Wall, user and system seconds of one round.
struct SRound {
    double wall = -1, user = 0, system = 0;
    int32_t files = 0;
    double faults = 0;  // minor page faults
};

// Times work() in this process, run `passes` times; files is their sum.
template <typename Work>
SRound Timed(int passes, Work work) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    SRound round;
    for (int pass = 0; pass < passes; ++pass) round.files += work();
    round.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    round.user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    round.system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    round.faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
    return round;
}

SRound AddFolder(const std::string& folder, int passes) {
    return Timed(passes, [&] {
        CSongList list;
        CAddOperation op;
        op.StartAdd(list, {MakeFileRef(folder.c_str())});
        CWorkWaiter waiter;
        while (!op.Done()) waiter.Wait(0.1);
        return op.Finish(list);
    });
}

// The floor loops, each a step further: the folder walk alone; each .mp3
// file opened and closed; and fstat'ed; and five 4 KiB blocks read as an add
// reads a small song (its start, its end and three places between); and the
// file read whole. One reused buffer.
enum class EFloor { Walk, Open, Stat, Blocks, Whole };

int32_t BareWalk(const std::string& folder, EFloor floor, std::vector<char>& buffer) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int32_t files = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            files += BareWalk(path, floor, buffer);
            continue;
        }
        if (entry->d_type != DT_REG || !path.ends_with(".mp3")) continue;
        ++files;
        if (floor == EFloor::Walk) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        if (floor >= EFloor::Stat && fstat(fd, &info) == 0) {
            const off_t size = info.st_size;
            if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
            if (floor == EFloor::Blocks) {
                constexpr off_t kBlock = 4096;
                const off_t step = size / 4 + 1;
                for (const off_t at : {off_t{0}, size - 1, step, 2 * step, 3 * step})
                    if (pread(fd, buffer.data(), kBlock, at - at % kBlock) < 0) break;
            }
            for (off_t at = 0; floor == EFloor::Whole && at < size;) {
                const ssize_t n = pread(fd, buffer.data() + at, static_cast<size_t>(size - at), at);
                if (n <= 0) break;
                at += n;
            }
        }
        close(fd);
    }
    closedir(dir);
    return files;
}

// Runs a program with its standard output in a file; returns that output,
// or an empty text when it failed. The process's wall, user and system time
// and page faults go to *round when given.
std::string RunCapture(std::vector<std::string> args, const fs::path& output, SRound* round) {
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
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    if (round != nullptr) {
        round->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        round->user = CpuSeconds(usage.ru_utime);
        round->system = CpuSeconds(usage.ru_stime);
        round->faults = static_cast<double>(usage.ru_minflt);
    }
    return ReadBytes(output);
}

// Debian's interpreter, where python3-mutagen is installed.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// The wall, user and system seconds mutagen takes inside its process for
// the script's loop; a wall of -1 when it cannot run.
SRound MutagenRound(const std::string& script, const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> argv = {Python(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = RunCapture(argv, output, nullptr);
    SRound round;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %d %lf", &round.wall, &round.user, &round.system, &round.files,
                    &round.faults) != 5)
        round.wall = -1;
    return round;
}

const char* kMutagenAdd = R"(
import os, resource, sys, time
from mutagen.mp3 import MP3
t, start, f = os.times(), time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF).ru_minflt
n = 0
for p in range(int(sys.argv[2])):
    for folder, dirs, files in os.walk(sys.argv[1]):
        for name in files:
            if name.lower().endswith('.mp3'):
                MP3(os.path.join(folder, name))
                n += 1
wall, u = time.perf_counter() - start, os.times()
print(wall, u.user - t.user, u.system - t.system, n, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f)
)";

const char* kMutagenTags = R"(
import os, resource, sys, time
from mutagen.id3 import ID3
t, start, f = os.times(), time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF).ru_minflt
n = 0
for path in open(sys.argv[1]).read().split('\n'):
    if path:
        ID3(path)
        n += 1
wall, u = time.perf_counter() - start, os.times()
print(wall, u.user - t.user, u.system - t.system, n, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f)
)";

// Medians of each figure over the rounds.
SRound MedianRound(const std::vector<SRound>& rounds) {
    std::vector<double> wall, user, system, faults;
    for (const SRound& r : rounds) {
        if (r.wall < 0) return SRound{};
        wall.push_back(r.wall);
        user.push_back(r.user);
        system.push_back(r.system);
        faults.push_back(r.faults);
    }
    SRound m;
    m.wall = rounds.empty() ? -1 : Median(wall);
    m.user = Median(user);
    m.system = Median(system);
    m.faults = Median(faults);
    m.files = rounds.empty() ? 0 : rounds.front().files;
    return m;
}

// One line of figures: songs/s, then CPU and page faults per file and the
// system share.
void PrintRound(const char* name, const SRound& r) {
    const double cpu = r.user + r.system;
    const double files = r.files;
    std::printf("%-34s %8.0f songs/s  user %5.1f us, system %5.1f us, %4.2f faults a file;"
                " system %3.0f %% of wall, %3.0f %% of CPU\n",
                name, files / r.wall, 1e6 * r.user / files, 1e6 * r.system / files, r.faults / files,
                100 * r.system / r.wall, cpu > 0 ? 100 * r.system / cpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const fs::path source = MELODEX_SOURCE_DIR;
    const fs::path audioPath =
        argc > 2 && argv[2][0] != '\0' ? fs::path(argv[2]) : source / "tests/fixtures/short_44k_stereo_cbr128.mp3";
    const int repeat = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string once = ReadBytes(audioPath);
    if (once.empty() || count <= 0 || repeat <= 0) {
        std::fprintf(stderr, "cannot read %s\n", audioPath.c_str());
        return 1;
    }
    std::string audio;
    for (int i = 0; i < repeat; ++i) audio += once;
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
    std::vector<char> buffer;
    const std::string walked = root.string();

    // Warm-up: page cache, interpreter files, libraries. The add run,
    // mutagen's loop and the floor loops make at least 10,000 file visits a
    // round (passes over a smaller folder): the kernel splits a process's
    // time into user and system time by sampling at its clock tick.
    const int32_t added = AddFolder(folder, 1).files;
    const int passes = std::max(1, 10000 / count);
    MutagenRound(kMutagenAdd, {folder, "1"}, output);

    constexpr EFloor kFloors[] = {EFloor::Walk, EFloor::Open, EFloor::Stat, EFloor::Blocks, EFloor::Whole};
    constexpr const char* kFloorNames[] = {"floor     walk", "floor     walk, open, close", "floor     and fstat",
                                           "floor     and five 4 KiB blocks", "floor     or the whole file"};
    std::vector<SRound> adds, mutagenAdds, mutagenTags;
    std::vector<std::vector<SRound>> floors(std::size(kFloors));
    std::vector<SRound> cliTags;
    for (int round = 0; round < 5; ++round) {
        adds.push_back(AddFolder(folder, passes));
        mutagenAdds.push_back(MutagenRound(kMutagenAdd, {folder, std::to_string(passes)}, output));
        for (size_t f = 0; f < std::size(kFloors); ++f)
            floors[f].push_back(Timed(passes, [&] { return BareWalk(walked, kFloors[f], buffer); }));
        SRound tags;
        tags.files = static_cast<int32_t>(tagsCount);
        if (!RunCapture(tagsArgs, output, &tags).empty()) cliTags.push_back(tags);
        mutagenTags.push_back(MutagenRound(kMutagenTags, {list.string()}, output));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("files: %d of %zu bytes of audio with the tags of", count, audio.size());
    for (const std::string& t : taggers) std::printf(" %s", t.c_str());
    std::printf("\nmedians of 5 rounds of %d pass%s over the folder\n", passes, passes > 1 ? "es" : "");
    const SRound mutagen = MedianRound(mutagenAdds);
    const SRound ours = MedianRound(adds);
    if (mutagen.wall > 0)
        PrintRound("baseline  mutagen MP3(path)", mutagen);
    else
        std::printf("baseline  mutagen MP3(path): python3-mutagen not available\n");
    PrintRound("add run   walk, tags, stream info", ours);
    std::printf("          %d added", added);
    if (mutagen.wall > 0) std::printf(", %.2fx mutagen's rate", (ours.files / ours.wall) / (mutagen.files / mutagen.wall));
    std::printf("\n");
    std::vector<SRound> floor;
    for (size_t f = 0; f < std::size(kFloors); ++f) {
        floor.push_back(MedianRound(floors[f]));
        PrintRound(kFloorNames[f], floor.back());
    }
    const SRound& blocks = floor[3];
    std::printf("          add run's system time beyond opening each file: %.1f us a file;"
                " beyond opening it and reading five blocks: %.1f us a file\n",
                1e6 * (ours.system - floor[1].system) / ours.files, 1e6 * (ours.system - blocks.system) / ours.files);
    const SRound tagsMutagen = MedianRound(mutagenTags);
    const SRound tagsOurs = MedianRound(cliTags);
    std::printf("tags over %zu files\n", tagsCount);
    if (tagsMutagen.wall > 0) PrintRound("baseline  mutagen ID3(path)", tagsMutagen);
    if (tagsOurs.wall > 0) PrintRound("tags      melodex-cli, whole process", tagsOurs);
    if (tagsOurs.wall > 0 && tagsMutagen.wall > 0)
        std::printf("          %.2fx mutagen's rate\n", tagsMutagen.wall / tagsOurs.wall);
    std::printf("peak memory of this process: %ld KiB\n", usage.ru_maxrss);

    fs::remove_all(root);
    return 0;
}
