// The companion script's request file: parsed as text, and read, applied and
// deleted from the Trash root of a private data folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fileops/itunes.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace {

const std::string& DataHome() {
    static const std::string home = [] {
        setenv("XDG_DATA_HOME", ScratchFolder().c_str(), 1);
        return ScratchFolder();
    }();
    return home;
}

}  // namespace

int FuzzRequestFile(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const CRequestRecord& record : ParseRequestText(text)) {
        if (record.path.empty()) __builtin_trap();  // parsing stops at an empty path
    }

    (void)DataHome();
    const std::string path = RequestFilePath();
    const std::string folder = path.substr(0, path.rfind('/'));
    mkdir(folder.c_str(), 0700);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written) return 0;
    bool identifyAfterAdd = true;
    size_t handed = 0;
    ProcessRequestFile(
        [&](std::vector<CFileRef> items, std::vector<int32_t> ids) {
            if (items.size() != ids.size() || items.empty()) __builtin_trap();
            handed += items.size();
            return true;
        },
        identifyAfterAdd);
    unlink(path.c_str());
    return 0;
}
