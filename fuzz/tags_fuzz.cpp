// Reading tags and listing frames, through whichever tag library serves the
// file. Readers open files by path and some refuse anything but a regular
// file, so the input goes to a real file. One file, kept open and rewritten
// in place, on tmpfs when there is one: truncating and rewriting a disk file
// for every input made the file system flush it, and the target waited on
// the disk more than it ran.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "library/tag_frames.h"
#include "library/tags.h"

namespace {

struct SInputFile {
    std::string folder;
    std::string path;
    int fd = -1;

    SInputFile() {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/melodex-fuzz-tags-XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr) continue;
            folder = pattern;
            path = folder + "/input.mp3";
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) return;
            rmdir(folder.c_str());
        }
    }
    ~SInputFile() {
        if (fd < 0) return;
        close(fd);
        unlink(path.c_str());
        rmdir(folder.c_str());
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
