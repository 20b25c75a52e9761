// Memory per song of a big song list, against the size of the song record
// itself (the baseline: sizeof(CSong)).
//
//     song_memory_bench [COUNT] [FILE.mp3]
//
// Two measurements, each in a process of its own (this program runs itself
// again), so that one does not inherit the other's peak:
//   memory  COUNT songs made in memory (realistic paths and tag values) and
//           appended to a CSongList: resident memory added per song;
//   add     an add run over a folder of COUNT hard links to copies of FILE (default:
//           the tagged fixture of tests/fixtures), adopted by the list: the
//           peak resident memory added per song, and what stays after the
//           run has ended.
// COUNT defaults to 100,000.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/text.h"
#include "foundation/work_signal.h"
#include "library/add_songs.h"
#include "library/file_ref.h"
#include "library/song_list.h"

extern "C" char** environ;

namespace fs = std::filesystem;

namespace {

// Resident and peak resident memory in KiB, from /proc/self/status.
long StatusKilobytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, length) == 0) value = std::atol(line + length + 1);
    std::fclose(f);
    return value;
}

void Report(const char* what, int count, long beforeKb, long afterKb) {
    const double perSong = (afterKb - beforeKb) * 1024.0 / count;
    std::printf("%-44s %8.0f bytes/song  record %zu  beyond the record %7.0f bytes (%.2f KB)\n", what, perSong,
                sizeof(CSong), perSong - static_cast<double>(sizeof(CSong)),
                (perSong - static_cast<double>(sizeof(CSong))) / 1000.0);
}

int InMemory(int count) {
    const long before = StatusKilobytes("VmRSS:");
    CSongList list;
    for (int i = 0; i < count; ++i) {
        auto song = std::make_unique<CSong>();
        song->fileRef.path = "/home/listener/Music/Artist " + std::to_string(i % 997) + "/Album " +
                             std::to_string(i % 4999) + "/" + std::to_string(i % 20 + 1) + " Song title " +
                             std::to_string(i) + ".mp3";
        song->fileRef.device = 2049;
        song->fileRef.inode = static_cast<ino_t>(1000000 + i);
        CopyBounded(song->tags.title, sizeof song->tags.title, ("Song title " + std::to_string(i)).c_str());
        CopyBounded(song->tags.artist, sizeof song->tags.artist, ("Artist " + std::to_string(i % 997)).c_str());
        CopyBounded(song->tags.album, sizeof song->tags.album, ("Album " + std::to_string(i % 4999)).c_str());
        CopyBounded(song->tags.genre, sizeof song->tags.genre, "Rock");
        CopyBounded(song->tags.year, sizeof song->tags.year, "1999");
        song->tags.track = i % 20 + 1;
        song->savedTags = song->tags;
        song->lengthSeconds = 200;
        song->sampleRate = 44100;
        list.Append(std::move(song));
    }
    const long after = StatusKilobytes("VmRSS:");
    std::printf("in memory: %d songs in the list\n", list.Count());
    Report("  resident memory added", count, before, after);
    return 0;
}

int AddRun(int count, const std::string& file) {
    const fs::path root = fs::temp_directory_path() / ("song_memory_bench_" + std::to_string(getpid()));
    fs::create_directories(root);
    // Links to copies of the file, each copy within the file system's link limit.
    constexpr int kLinksPerCopy = 50000;
    for (int i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "d" + std::string.
        fs::path folder = root / "d";
        folder += std::to_string(i % 100);
        if (i < 100) fs::create_directories(folder);
        const fs::path copy = root / ("original" + std::to_string(i / kLinksPerCopy) + ".mp3.bin");
        if (i % kLinksPerCopy == 0) fs::copy_file(file, copy);
        fs::create_hard_link(copy, folder / ("song" + std::to_string(i) + ".mp3"));
    }
    const long before = StatusKilobytes("VmRSS:");
    CSongList list;
    CAddOperation op;
    op.StartAdd(list, {MakeFileRef(root.c_str())});
    CWorkWaiter waiter;
    while (!op.Done()) waiter.Wait(0.1);
    op.Finish(list);
    const long after = StatusKilobytes("VmRSS:");
    const long peak = StatusKilobytes("VmHWM:");
    fs::remove_all(root);
    std::printf("add run: %d songs added from %d hard links to %s\n", list.Count(), count, file.c_str());
    Report("  peak resident memory added", count, before, peak);
    Report("  resident memory added, after the run", count, before, after);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0) return InMemory(std::atoi(argv[2]));
    if (argc > 3 && std::strcmp(argv[1], "--add") == 0) return AddRun(std::atoi(argv[2]), argv[3]);

    const std::string count = argc > 1 ? argv[1] : "100000";
    const std::string file =
        argc > 2 ? argv[2]
                 : (fs::path(MELODEX_SOURCE_DIR) / "tests/fixtures/short_44k_stereo_cbr128.mp3").string();
    int status = 0;
    for (const char* mode : {"--memory", "--add"}) {
        const char* args[] = {argv[0], mode, count.c_str(), file.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(args), environ) != 0) return 1;
        int result = 0;
        waitpid(pid, &result, 0);
        status |= WIFEXITED(result) ? WEXITSTATUS(result) : 1;
    }
    return status;
}
