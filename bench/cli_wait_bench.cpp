// How long melodex-cli takes beyond its work when a command waits for a
// worker: `add FILE` (an add run on a worker thread, polled by the command)
// against `tags FILE` (the same file read on the main thread, nothing to wait
// for), each run as a child process; medians of wall and CPU time.
//
//     cli_wait_bench [MELODEX-CLI] [FILE.mp3] [ROUNDS]
//
// Defaults: the melodex-cli next to this program's folder in the build tree,
// the 3-second fixture of tests/fixtures, 21 rounds. The idle time of a run
// is its wall time less its CPU time.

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
#include <string>
#include <vector>

extern "C" char** environ;

namespace {

struct SRun {
    double wall = -1;
    double cpu = -1;
};

SRun RunOnce(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    SRun run;
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path self = fs::absolute(argv[0]);
    const std::string cli = argc > 1 ? argv[1] : (self.parent_path().parent_path() / "melodex-cli").string();
    const std::string file =
        argc > 2 ? argv[2] : (fs::path(MELODEX_SOURCE_DIR) / "tests/fixtures/short_44k_stereo_cbr128.mp3").string();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;

    char folder[] = "/tmp/cli_wait_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string prefs = std::string(folder) + "/prefs";

    std::vector<double> addWall, addCpu, tagsWall, tagsCpu;
    for (int r = 0; r < rounds; ++r) {
        const SRun add = RunOnce({cli, "--prefs-dir", prefs, "add", file});
        const SRun tags = RunOnce({cli, "--prefs-dir", prefs, "tags", file});
        if (add.wall < 0 || tags.wall < 0) {
            std::fprintf(stderr, "%s failed on %s\n", cli.c_str(), file.c_str());
            fs::remove_all(folder);
            return 1;
        }
        addWall.push_back(add.wall);
        addCpu.push_back(add.cpu);
        tagsWall.push_back(tags.wall);
        tagsCpu.push_back(tags.cpu);
    }
    fs::remove_all(folder);

    std::printf("%s on %s, medians of %d rounds\n", cli.c_str(), file.c_str(), rounds);
    std::printf("%-32s wall %7.1f ms  CPU %6.1f ms  idle %6.1f ms\n", "baseline: tags FILE", Median(tagsWall) * 1e3,
                Median(tagsCpu) * 1e3, (Median(tagsWall) - Median(tagsCpu)) * 1e3);
    std::printf("%-32s wall %7.1f ms  CPU %6.1f ms  idle %6.1f ms  wall ratio %.2f\n", "add FILE (worker, polled)",
                Median(addWall) * 1e3, Median(addCpu) * 1e3, (Median(addWall) - Median(addCpu)) * 1e3,
                Median(addWall) / Median(tagsWall));
    return 0;
}
