// Songs per minute of `melodex-cli identify` over a batch of songs against the
// local fake identification service (tests/support), which answers at once:
// what is left is the application's own work and waits, and the protocol's
// pacing (a connection works in passes of its own).
//
//     identify_bench [SONGS] MELODEX-CLI...
//
// Each program given is timed on the same batch (copies of the 3-second
// fixture, digest queries only), in a fresh preferences folder, so that the
// first can serve as the baseline of the others. SONGS defaults to 10.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_id_service.h"

extern "C" char** environ;

namespace fs = std::filesystem;

namespace {

int Run(std::vector<std::string> args, const std::string& host) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = {"MELODEX_ID_HOST=" + host};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("MELODEX_", 0) != 0) envText.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    int songs = 10;
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        songs = std::atoi(argv[1]);
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: identify_bench [SONGS] MELODEX-CLI...\n");
        return 2;
    }
    const fs::path fixture = fs::path(MELODEX_SOURCE_DIR) / "tests/fixtures/short_44k_stereo_cbr128.mp3";
    const fs::path root = fs::temp_directory_path() / ("identify_bench_" + std::to_string(getpid()));
    fs::create_directories(root / "songs");
    for (int i = 0; i < songs; ++i) fs::copy_file(fixture, root / "songs" / ("song" + std::to_string(i) + ".mp3"));

    CFakeIdService service;
    double baseline = 0;
    for (int i = first; i < argc; ++i) {
        const std::string cli = argv[i];
        const std::string prefs = (root / ("prefs" + std::to_string(i))).string();
        fs::create_directories(prefs);
        if (Run({cli, "--prefs-dir", prefs, "prefs", "set", "userName", "ann", "password", "pw",
                 "identificationsLeft", "100000", "fingerprintFallback", "0", "fingerprintAlways", "0",
                 "requestRetries", "0"},
                service.Host()) != 0) {
            std::fprintf(stderr, "%s: prefs set failed\n", cli.c_str());
            continue;
        }
        const size_t asked = service.Count("/cgi-bin/search.cgi");
        const auto start = std::chrono::steady_clock::now();
        const int status = Run({cli, "--prefs-dir", prefs, "identify", (root / "songs").string()}, service.Host());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = songs / seconds * 60;
        if (baseline == 0) baseline = rate;
        std::printf("%-50s exit %d  %zu queries  %6.1f s  %7.1f songs/min  ratio %.2f\n", cli.c_str(), status,
                    service.Count("/cgi-bin/search.cgi") - asked, seconds, rate, rate / baseline);
    }
    fs::remove_all(root);
    return 0;
}
