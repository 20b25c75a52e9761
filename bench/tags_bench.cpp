// Time to read the tags of a file, against two baselines run in the same
// command: the bare reads (open, the first 16 KB and the last 128 bytes) and
// the id3lib read of the merged view that reading used before (link with all
// tag kinds, find the title frame; on the files id3lib may parse).
//
//     tags_bench FOLDER... [--rounds N]
//
// For example the tagged fixtures and the real-world corpus:
//     tags_bench tests/fixtures/tagged ../shared/corpus/mp3
// Each run goes over every file once to warm the page cache, then the best
// of N rounds (default 20) is reported per file.

#include <fcntl.h>
#include <id3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/id3lib_support.h"
#include "library/tags.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double BestRound(int rounds, F&& run) {
    run();
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

size_t BareRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char head[16384];
    char tail[128];
    size_t got = static_cast<size_t>(std::max<ssize_t>(0, pread(fd, head, sizeof head, 0)));
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size > 128) got += static_cast<size_t>(std::max<ssize_t>(0, pread(fd, tail, sizeof tail, size - 128)));
    close(fd);
    return got;
}

size_t Id3libRead(const std::string& path) {
    CTagPtr tag = NewTag();
    ID3Tag_LinkWithFlags(tag.get(), path.c_str(), ID3TT_ALL);
    char title[96];
    ReadField(ID3Tag_FindFrameWithID(tag.get(), ID3FID_TITLE), ID3FN_TEXT, title, sizeof title - 1);
    return std::strlen(title);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            folders.emplace_back(argv[i]);
        }
    }
    if (folders.empty()) {
        std::fprintf(stderr, "usage: tags_bench FOLDER... [--rounds N]\n");
        return 2;
    }
    std::vector<std::string> files, id3libFiles;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        if (SafeToParse(file)) id3libFiles.push_back(file);
    if (files.empty()) {
        std::fprintf(stderr, "no files\n");
        return 1;
    }

    size_t sink = 0;
    const double bare = BestRound(rounds, [&] {
        for (const std::string& file : files) sink += BareRead(file);
    });
    const double read = BestRound(rounds, [&] {
        for (const std::string& file : files) sink += std::strlen(ReadTags(file).values.title);
    });
    const double bareSome = BestRound(rounds, [&] {
        for (const std::string& file : id3libFiles) sink += BareRead(file);
    });
    const double readSome = BestRound(rounds, [&] {
        for (const std::string& file : id3libFiles) sink += std::strlen(ReadTags(file).values.title);
    });
    const double id3lib = BestRound(rounds, [&] {
        for (const std::string& file : id3libFiles) sink += Id3libRead(file);
    });

    auto perFile = [](double seconds, size_t count) { return seconds * 1e6 / static_cast<double>(count); };
    std::printf("files: %zu (id3lib may parse %zu), best of %d rounds\n", files.size(), id3libFiles.size(), rounds);
    std::printf("all files:    bare reads %8.1f us/file   ReadTags %8.1f us/file   ReadTags/bare %.2f\n",
                perFile(bare, files.size()), perFile(read, files.size()), read / bare);
    std::printf("id3lib files: bare reads %8.1f us/file   ReadTags %8.1f us/file   id3lib %8.1f us/file\n",
                perFile(bareSome, id3libFiles.size()), perFile(readSome, id3libFiles.size()),
                perFile(id3lib, id3libFiles.size()));
    std::printf("ReadTags/id3lib %.2f   (sink %zu)\n", readSome / id3lib, sink);
    return 0;
}
