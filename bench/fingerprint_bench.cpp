// Throughput of the fingerprint engine on synthetic 44.1 kHz stereo PCM, in
// seconds of audio per second, against a baseline measured in the same run:
// one pass of the same audio through a single band of the filter bank.
//
//   fingerprint_bench [seconds of audio, default 160]
//
// Given MP3 files instead, it times for each the token (decoding on demand,
// and decoding 160 s first as the token used to) and the file digest against
// libmad decoding 160 s of the file's audio (the baseline), and, when they
// are installed, against `fpcalc -length 160` and `md5sum` on the same file
// (their CPU time as child processes), as medians of interleaved rounds; it
// checks that both tokens are identical and reports the peak memory of
// `melodex-cli token` on the file:
//
//   fingerprint_bench FILE.mp3...

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/file_digest.h"
#include "audio/pcm_decoder.h"
#include "audio/token.h"
#include "audio/trdobj/band_filters.h"
#include "audio/trdobj/fingerprinter.h"

using namespace trdobj;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBytesPerSecond = kRate * 4;

std::vector<uint8_t> MakePcm(int seconds) {
    std::mt19937 rng(2024);
    const double pitches[] = {330, 440, 620, 880, 1250, 1760, 2500, 3300};
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(seconds) * kBytesPerSecond);
    double pitch = 440;
    for (int64_t i = 0; i < static_cast<int64_t>(seconds) * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inBeat = std::fmod(t, 0.5);
        if (i % (kRate / 2) == 0) pitch = pitches[rng() % 8];
        const double noise = (static_cast<double>(rng() >> 16) - 32768.0) / 32768.0;
        const double s = 20000.0 * std::exp(-6.0 * inBeat) * std::sin(2 * std::numbers::pi * pitch * t) + 1500.0 * noise;
        for (int16_t v : {static_cast<int16_t>(s), static_cast<int16_t>(0.7 * s)}) {
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    }
    return bytes;
}

// CPU time of this thread, which other processes on a busy machine disturb
// far less than wall time.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

template <typename F>
double BestOf(int runs, F&& body) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const double start = CpuSeconds();
        body();
        best = std::min(best, CpuSeconds() - start);
    }
    return best;
}

extern "C" char** environ;

// CPU time (user + system) of an external command run on the file; negative
// when the command is not installed or fails.
double ToolSeconds(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void PrintAgainst(const char* label, double seconds, double decodeTime, const char* toolLabel, double toolTime) {
    std::printf("%-34s %9.4f s  ratio %.2f", label, seconds, seconds / decodeTime);
    if (toolTime > 0) std::printf("  vs %s %.2f", toolLabel, seconds / toolTime);
    std::printf("\n");
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Peak resident memory of `melodex-cli token FILE` in MiB (the program next
// to this one in the build tree), as /usr/bin/time reports it, or negative
// when it cannot be run. (A child spawned from here directly would report
// this process's peak: Linux carries it across the exec.)
double CliTokenPeakMiB(const char* self, const char* path) {
    std::string cli = self;
    const size_t slash = cli.rfind('/');
    cli = (slash == std::string::npos ? std::string(".") : cli.substr(0, slash)) + "/../melodex-cli";
    char output[] = "/tmp/fingerprint_bench_XXXXXX";
    const int fd = mkstemp(output);
    if (fd < 0) return -1;
    close(fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/usr/bin/time", "-f", "%M", "-o", output, cli.c_str(), "token", path, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    long kilobytes = -1;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (FILE* f = std::fopen(output, "r")) {
            if (std::fscanf(f, "%ld", &kilobytes) != 1) kilobytes = -1;
            std::fclose(f);
        }
    }
    unlink(output);
    return kilobytes < 0 ? -1 : kilobytes / 1024.0;
}

int TokenOfFile(const char* self, const char* path, int runs) {
    // The baseline: libmad decoding 160 seconds of this file's audio, at its
    // own rate and channel count.
    CPcmDecoder probe;
    if (!probe.DecodeFile(path, 4 * 44100 * 2 * 2)) {
        std::fprintf(stderr, "%s: not decoded\n", path);
        return 1;
    }
    const int32_t limit160 = 160 * probe.DecodedRate() * probe.DecodedChannels() * 2;
    static char token[kTokenCapacity], whole[kTokenCapacity];
    std::vector<double> decode, onDemand, wholeDecode, fpcalc, digest, md5sum;
    // Interleaved rounds, so that a busy spell of the machine hits all alike.
    for (int r = 0; r < runs; ++r) {
        decode.push_back(BestOf(1, [&] {
            CPcmDecoder decoder;
            decoder.DecodeFile(path, limit160);
        }));
        onDemand.push_back(BestOf(1, [&] { BuildToken(path, token, sizeof token); }));
        wholeDecode.push_back(BestOf(1, [&] { BuildTokenDecoding(path, whole, sizeof whole, ETokenDecoding::Whole); }));
        fpcalc.push_back(ToolSeconds({"fpcalc", "-length", "160", path}));
        digest.push_back(BestOf(1, [&] {
            char text[kDigestTextSize];
            int32_t size = 0, seconds = 0, bitrate = 0;
            DigestFile(path, text, &size, &seconds, &bitrate);
        }));
        md5sum.push_back(ToolSeconds({"md5sum", path}));
    }
    int entries = 0;
    for (const char* p = token; *p != '\0'; ++p) entries += *p == '$';
    const double base = Median(decode);
    const double fp = fpcalc.front() < 0 ? -1 : Median(fpcalc);
    const double md5 = md5sum.front() < 0 ? -1 : Median(md5sum);

    std::printf("%s (%d Hz, %d channels), median CPU time of %d rounds\n", path, probe.DecodedRate(),
                probe.DecodedChannels(), runs);
    std::printf("%-34s %9.4f s  ratio 1.00\n", "baseline: libmad decoding 160 s", base);
    PrintAgainst("token (on demand)", Median(onDemand), base, "fpcalc", fp);
    PrintAgainst("token (whole decode, as before)", Median(wholeDecode), base, "fpcalc", fp);
    std::printf("%-34s %d entries, %s\n", "", entries, std::strcmp(token, whole) == 0 ? "identical" : "DIFFERENT");
    if (fp > 0) PrintAgainst("fpcalc -length 160", fp, base, "fpcalc", fp);
    else std::printf("%-34s not installed\n", "fpcalc -length 160");
    PrintAgainst("digest of the audio region", Median(digest), base, "md5sum", md5);
    if (md5 > 0) PrintAgainst("md5sum", md5, base, "md5sum", md5);
    const double peak = CliTokenPeakMiB(self, path);
    if (peak > 0) std::printf("%-34s %9.1f MiB peak resident\n", "melodex-cli token", peak);
    return std::strcmp(token, whole) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::atoi(argv[1]) == 0) {
        int status = 0;
        for (int i = 1; i < argc; ++i) status |= TokenOfFile(argv[0], argv[i], 7);
        return status;
    }
    const int seconds = argc > 1 ? std::max(25, std::atoi(argv[1])) : 160;
    const std::vector<uint8_t> pcm = MakePcm(seconds);
    const int runs = 3;

    // Baseline: the mono mix of every second through one band (two 4-pole filters).
    std::vector<int16_t> mono(static_cast<size_t>(seconds) * kRate), out(kRate);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<int16_t>((static_cast<int16_t>(pcm[4 * i] | pcm[4 * i + 1] << 8) +
                                        static_cast<int16_t>(pcm[4 * i + 2] | pcm[4 * i + 3] << 8)) / 2);
    FingerprintBand bank[kBandCount];
    BuildBank(bank, kRate);
    long checksum = 0;
    const double filterTime = BestOf(runs, [&] {
        ResetBand(bank[5]);
        for (int s = 0; s < seconds; ++s) {
            FilterBlock(bank[5], kRate, mono.data() + static_cast<size_t>(s) * kRate, out.data());
            checksum += out[kRate - 1];
        }
    });

    // The engine over the whole stream, fed one second at a time.
    int32_t frames = 0;
    const double engineTime = BestOf(runs, [&] {
        EnginePtr engine(Create(kRate, 2, 16));
        for (int s = 0; s < seconds; ++s)
            Feed(engine.get(), kBytesPerSecond, pcm.data() + static_cast<size_t>(s) * kBytesPerSecond);
        frames = FrameCount(engine.get());
    });

    // The engine as the token uses it: from 40 s in, until 14 frames exist.
    int32_t tokenSeconds = 0;
    const double tokenTime = BestOf(runs, [&] {
        EnginePtr engine(Create(kRate, 2, 16));
        int s = std::min(40, seconds - 21);
        tokenSeconds = 0;
        for (; s < seconds && FrameCount(engine.get()) < 14; ++s, ++tokenSeconds)
            Feed(engine.get(), kBytesPerSecond, pcm.data() + static_cast<size_t>(s) * kBytesPerSecond);
    });

    std::printf("audio: %d s of synthetic 44.1 kHz stereo PCM, best CPU time of %d runs (checksum %ld)\n", seconds, runs,
                checksum % 1000);
    std::printf("%-34s %9.4f s  %9.1f s audio/s  ratio 1.00\n", "baseline: one band, one pass", filterTime,
                seconds / filterTime);
    std::printf("%-34s %9.4f s  %9.1f s audio/s  ratio %.2f  (%d frames)\n", "engine: whole stream", engineTime,
                seconds / engineTime, engineTime / filterTime, frames);
    std::printf("%-34s %9.4f s  %9.1f s audio/s  ratio %.2f  (%d s fed)\n", "engine: 14 frames from 40 s", tokenTime,
                tokenSeconds / tokenTime, tokenTime / filterTime, tokenSeconds);
    return 0;
}
