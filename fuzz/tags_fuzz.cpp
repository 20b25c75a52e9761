// Reading tags and listing frames, through whichever tag library serves the
// file. Readers open files by path and some refuse anything but a regular
// file, so the input goes to a real temporary file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "library/tag_frames.h"
#include "library/tags.h"

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/melodex-fuzz-tags-XXXXXX";
        const char* dir = mkdtemp(pattern);
        return std::string(dir != nullptr ? dir : "/tmp") + "/input.mp3";
    }();
    return path;
}

}  // namespace

int FuzzTags(const uint8_t* data, size_t size) {
    const std::string& path = InputPath();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written) return 0;

    const CFileTags tags = ReadTags(path);
    const CTagValues& v = tags.values;
    if (v.title[sizeof v.title - 1] != '\0' || v.comment[sizeof v.comment - 1] != '\0' ||
        v.year[sizeof v.year - 1] != '\0' || v.url[sizeof v.url - 1] != '\0')
        __builtin_trap();
    std::vector<CTagFrame> frames;
    if (ListTagFrames(path, frames) == 0) {
        for (const CTagFrame& frame : frames) {
            if (frame.value.size() > kFrameValueLimit) __builtin_trap();
        }
    }
    (void)HasLyricsFrame(path);
    return 0;
}
