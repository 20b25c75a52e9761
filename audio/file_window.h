#pragma once
// Reads scattered bytes of a file (a tag at its end, a header at its start,
// frame headers at a few places) through one descriptor and a cached window
// filled by aligned reads, instead of a seek and a small read for each.

#include <cstddef>
#include <cstdint>
#include <memory>

class CFileWindow {
public:
    // A frame run needs a few hundred bytes at each place the scanner
    // samples; copying much more than that per read costs more than the
    // calls it saves. A file up to kWholeFile bytes is read whole at once.
    static constexpr size_t kWindowSize = 8 * 1024;
    static constexpr size_t kWholeFile = 64 * 1024;

    // Opens the path read-only, never waiting on a FIFO or device; IsOpen
    // tells whether that worked.
    explicit CFileWindow(const char* path);
    ~CFileWindow();
    CFileWindow(const CFileWindow&) = delete;
    CFileWindow& operator=(const CFileWindow&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The errno of a failed open or fstat; 0 when the file is open.
    int OpenError() const { return openError_; }
    bool IsRegular() const { return regular_; }
    // The offset of the end as seeking there reports it; -1 when it fails.
    int64_t EndOffset() const;
    // The size fstat reports; 0 when it fails.
    int64_t StatSize() const;
    // The byte at offset, or -1 past the end or on a read error.
    int Byte(int64_t offset) {
        if (offset >= base_ && offset < base_ + static_cast<int64_t>(valid_))
            return buffer_[static_cast<size_t>(offset - base_)];
        return Load(offset) ? buffer_[static_cast<size_t>(offset - base_)] : -1;
    }
    // Copies up to count bytes from offset; fewer at the end. Returns the count
    // copied. A stretch longer than the window is read straight into destination.
    size_t Read(int64_t offset, void* destination, size_t count);

private:
    // Fills the window with the aligned stretch that holds offset; false when
    // offset lies past what the file holds.
    bool Load(int64_t offset);

    int fd_ = -1;
    int openError_ = 0;
    bool regular_ = false;
    int64_t size_ = 0;  // from fstat; 0 when that failed
    size_t window_ = kWindowSize;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t base_ = -1;
    size_t valid_ = 0;
};
