#include "audio/file_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CFileWindow::CFileWindow(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        openError_ = ENOENT;
        return;
    }
    fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd_ < 0 || fstat(fd_, &status) != 0) {
        openError_ = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return;
    }
    size_ = status.st_size;
    regular_ = S_ISREG(status.st_mode);
    if (regular_ && size_ > 0 && static_cast<uint64_t>(size_) <= kWholeFile) window_ = static_cast<size_t>(size_);
}

CFileWindow::~CFileWindow() {
    if (fd_ >= 0) close(fd_);
}

int64_t CFileWindow::EndOffset() const {
    if (fd_ < 0) return -1;
    // A regular file ends at its size; anything else says where by seeking.
    return regular_ ? size_ : lseek(fd_, 0, SEEK_END);
}

int64_t CFileWindow::StatSize() const { return size_; }

bool CFileWindow::Load(int64_t offset) {
    if (fd_ < 0 || offset < 0) return false;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(window_);
    const int64_t base = offset - offset % static_cast<int64_t>(window_);
    // A regular file holds nothing past its size: no read to find its end.
    size_t wanted = window_;
    if (regular_) {
        if (base >= size_) return false;
        wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(window_), size_ - base));
    }
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = pread(fd_, buffer_.get() + got, wanted - got, static_cast<off_t>(base + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or an error: what was read stays usable
        got += static_cast<size_t>(n);
    }
    base_ = base;
    valid_ = got;
    return offset < base + static_cast<int64_t>(got);
}

size_t CFileWindow::Read(int64_t offset, void* destination, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    if (count > window_) {
        if (fd_ < 0 || offset < 0) return 0;
        while (done < count) {
            const ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    while (done < count) {
        const int64_t at = offset + static_cast<int64_t>(done);
        if (!(at >= base_ && at < base_ + static_cast<int64_t>(valid_)) && !Load(at)) break;
        const size_t available = static_cast<size_t>(base_ + static_cast<int64_t>(valid_) - at);
        const size_t n = count - done < available ? count - done : available;
        std::memcpy(out + done, buffer_.get() + (at - base_), n);
        done += n;
    }
    return done;
}
