#include "audio/file_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reads up to count bytes at offset, retrying interrupted and short reads;
// stops at the end or an error, keeping what was read.
size_t ReadAt(int fd, uint8_t* out, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

CFileWindow::CFileWindow(const char* path) { Open(AT_FDCWD, path); }

CFileWindow::CFileWindow(int folder, const char* name, CStorage* storage) {
    if (storage != nullptr) storage_ = storage;
    Open(folder, name);
}

void CFileWindow::Open(int folder, const char* name) {
    std::fill(std::begin(blocks_), std::end(blocks_), -1);
    std::fill(std::begin(valid_), std::end(valid_), 0);
    if (name == nullptr || name[0] == '\0') {
        openError_ = ENOENT;
        return;
    }
    fd_ = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd_ < 0 || fstat(fd_, &status) != 0) {
        openError_ = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return;
    }
    size_ = status.st_size;
    regular_ = S_ISREG(status.st_mode);
    device_ = status.st_dev;
    inode_ = status.st_ino;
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

const uint8_t* CFileWindow::Cached(int64_t offset, size_t blocks, size_t* available) {
    if (offset < 0) return nullptr;
    const int64_t block = offset / kBlock;
    const size_t slot = SlotOf(block);
    const auto within = static_cast<size_t>(offset % kBlock);
    if (!(blocks_[slot] == block && within < valid_[slot]) && (!Load(block, blocks) || within >= valid_[slot]))
        return nullptr;
    *available = valid_[slot] - within;
    return buffer_ + slot * kBlockSize + within;
}

int CFileWindow::LoadByte(int64_t offset) {
    size_t available = 0;
    const uint8_t* byte = Cached(offset, 1, &available);
    return byte != nullptr ? *byte : -1;
}

bool CFileWindow::Load(int64_t block, size_t blocks) {
    if (fd_ < 0 || block < 0) return false;
    // A regular file holds nothing past its size: no read to find its end.
    if (regular_ && block * kBlock >= size_) return false;
    if (buffer_ == nullptr) {
        if (!storage_->bytes_) storage_->bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize * kBlockCount);
        buffer_ = storage_->bytes_.get();
    }

    // A scan going forward block by block reads ever more at once (a tag of
    // several hundred KiB is passed over in few calls); a jump reads one.
    if (block == nextBlock_) {
        blocks = std::max(blocks, run_);
        run_ = std::min(run_ * 2, kBlockCount / 2);
    } else {
        run_ = 1;
    }
    const size_t slot = SlotOf(block);
    blocks = std::clamp<size_t>(blocks, 1, kBlockCount - slot);
    for (size_t i = 1; i < blocks; ++i) {
        if (blocks_[slot + i] == block + static_cast<int64_t>(i)) {
            blocks = i;
            break;
        }
    }
    size_t wanted = blocks * kBlockSize;
    if (regular_) wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), size_ - block * kBlock));
    const size_t got = ReadAt(fd_, buffer_ + slot * kBlockSize, wanted, block * kBlock);
    // What was read stays usable, even when the end or an error cut it short.
    for (size_t i = 0; i < blocks; ++i) {
        const size_t start = i * kBlockSize;
        valid_[slot + i] = got > start ? std::min(got - start, kBlockSize) : 0;
        blocks_[slot + i] = valid_[slot + i] > 0 ? block + static_cast<int64_t>(i) : -1;
    }
    nextBlock_ = block + static_cast<int64_t>(blocks);
    return valid_[slot] > 0;
}

int64_t CFileWindow::Find(int64_t offset, uint8_t value) {
    size_t count = 0;
    while (const uint8_t* start = Cached(offset, 1, &count)) {
        if (const void* hit = std::memchr(start, value, count))
            return offset + (static_cast<const uint8_t*>(hit) - start);
        offset += static_cast<int64_t>(count);
    }
    return -1;
}

size_t CFileWindow::Read(int64_t offset, void* destination, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    if (fd_ < 0 || offset < 0) return 0;
    if (count > kDirectRead) return ReadAt(fd_, out, count, offset);
    const int64_t lastBlock = (offset + static_cast<int64_t>(count) - 1) / kBlock;
    size_t done = 0;
    while (done < count) {
        const int64_t at = offset + static_cast<int64_t>(done);
        size_t available = 0;
        const uint8_t* bytes = Cached(at, static_cast<size_t>(lastBlock - at / kBlock + 1), &available);
        if (bytes == nullptr) break;
        const size_t n = std::min(count - done, available);
        std::memcpy(out + done, bytes, n);
        done += n;
    }
    return done;
}
