#pragma once
// Runs the built melodex-cli as a child in a sandbox of its own (home, data,
// config and temporary folders, a music folder for the files it changes and a
// preferences folder), with the library that can kill it at a chosen call
// preloaded, and optionally a limit on the size of the files it writes.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace robustness {

namespace fs = std::filesystem;

struct SRun {
    int status = -1;  // exit status, 128 + signal when killed
    std::string out;
    std::string killedAt;  // the call the kill came before
};

// One sandbox: home, data, config and temporary folders, the music folder
// (the user's folder the commands work in) and the preferences folder.
class CSandbox {
public:
    CSandbox() {
        for (const char* sub : {"home", "data", "config", "tmp", "music", "prefs"}) fs::create_directories(dir_.File(sub));
    }
    std::string Music(const std::string& name = "") const { return dir_.File("music") + (name.empty() ? "" : "/" + name); }
    std::string Prefs() const { return dir_.File("prefs"); }
    std::string Data() const { return dir_.File("data"); }
    std::string Tmp() const { return dir_.File("tmp"); }
    std::map<std::string, std::string>& Env() { return env_; }

    // melodex-cli --prefs-dir PREFS ARGS; killAt 0 runs to the end. With
    // count, the number of kill points passed is stored there.
    // fileSizeLimit (bytes, 0 for none) makes writes beyond it fail with EFBIG,
    // as on a full disk.
    SRun Run(const std::vector<std::string>& args, long killAt, long* count = nullptr, long fileSizeLimit = 0) const {
        std::vector<std::string> argv = {MELODEX_CLI_PATH, "--prefs-dir", Prefs()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        env["HOME"] = dir_.File("home");
        env["XDG_DATA_HOME"] = Data();
        env["XDG_CONFIG_HOME"] = dir_.File("config");
        env["TMPDIR"] = Tmp();
        env["LD_PRELOAD"] = MELODEX_KILL_POINTS;
        // The sanitizer runtimes would otherwise insist on being loaded first.
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + (env["ASAN_OPTIONS"].empty() ? "" : ":") + "verify_asan_link_order=0";
        env["MELODEX_KILL_AT"] = std::to_string(killAt);
        const std::string countFile = dir_.File("kill-count");
        env["MELODEX_KILL_COUNT"] = countFile;
        for (const auto& [name, value] : env_) env[name] = value;

        std::vector<std::string> envText;
        for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string outFile = dir_.File("out");
        SRun run;
        // Only async-signal-safe calls between fork and exec: the test
        // program may run server threads.
        const pid_t pid = fork();
        if (pid == 0) {
            if (fileSizeLimit > 0) {
                const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, SIG_IGN);
            }
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(126);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        if (pid > 0) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        run.out = ReadFileBytes(outFile);
        if (count != nullptr) *count = std::atol(ReadFileBytes(countFile).c_str());
        if (fs::exists(countFile + ".at")) {
            run.killedAt = ReadFileBytes(countFile + ".at");
            fs::remove(countFile + ".at");
        }
        return run;
    }

    // Files below a folder (relative paths), without the runner's own files.
    static std::set<std::string> Listing(const std::string& folder) {
        std::set<std::string> names;
        if (!fs::is_directory(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
        }
        return names;
    }

private:
    CTempDir dir_;
    std::map<std::string, std::string> env_;
};

// Points (from 1) to try out of count: all of them when MELODEX_KILL_SWEEP is
// "full", else a spread of about `spread` that keeps the first and the last.
inline std::vector<long> KillPoints(long count, long spread) {
    const char* sweep = std::getenv("MELODEX_KILL_SWEEP");
    const bool full = sweep != nullptr && std::string(sweep) == "full";
    std::vector<long> points;
    const long step = full || count <= spread ? 1 : (count + spread - 1) / spread;
    for (long k = 1; k <= count; k += step) points.push_back(k);
    if (points.empty() || points.back() != count) points.push_back(count);
    return points;
}

}  // namespace robustness
