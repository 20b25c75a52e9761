// Reading tags and listing frames, through whichever tag library serves the
// file. Readers open files by path and some refuse anything but a regular
// file, so the input goes to a real file: one, kept open and rewritten in
// place in the scratch folder (truncating and rewriting a disk file for
// every input made the file system flush it, and the target waited on the
// disk more than it ran).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "library/tag_frames.h"
#include "library/tags.h"

namespace {

struct SInputFile {
    std::string path = ScratchFolder() + "/input.mp3";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    ~SInputFile() {
        if (fd >= 0) close(fd);
    }

    // The file holds exactly the input afterwards.
    bool Hold(const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return ftruncate(fd, static_cast<off_t>(size)) == 0;
    }
};

}  // namespace

int FuzzTags(const uint8_t* data, size_t size) {
    static SInputFile input;
    if (input.fd < 0 || !input.Hold(data, size)) return 0;
    const std::string& path = input.path;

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
