#pragma once
// Reads scattered bytes of a file (a tag at its end, a header at its start,
// frame headers at a few places) through one descriptor and a small cache of
// aligned blocks, instead of a seek and a small read for each, and without
// copying the stretches nobody looks at: the kernel's copy of each byte read
// is most of the cost of looking at a file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class CFileWindow {
public:
    // A frame run needs a few hundred bytes at each place the scanner
    // samples: one block holds it. The cache holds kBlockCount blocks, each
    // in the slot its number modulo kBlockCount names, so a small file stays
    // whole in it and bytes looked at twice (the tags, then the stream scan
    // from the start) are read once.
    static constexpr size_t kBlockSize = 4096;
    static constexpr size_t kBlockCount = 16;
    // Stretches longer than this go straight to the caller's buffer.
    static constexpr size_t kDirectRead = kBlockSize * kBlockCount / 2;

    // Storage for the cache that a caller reading many files one after the
    // other keeps and lends to each window, so that no file's bytes land in
    // fresh memory (a page fault for each page).
    class CStorage {
    public:
        void Release() { bytes_.reset(); }

    private:
        std::unique_ptr<uint8_t[]> bytes_;
        friend class CFileWindow;
    };

    // Opens the path read-only, never waiting on a FIFO or device; IsOpen
    // tells whether that worked.
    explicit CFileWindow(const char* path);
    // The same for a name inside an open folder (only that name is looked
    // up), caching in the storage when one is lent.
    CFileWindow(int folder, const char* name, CStorage* storage = nullptr);
    ~CFileWindow();
    CFileWindow(const CFileWindow&) = delete;
    CFileWindow& operator=(const CFileWindow&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The errno of a failed open or fstat; 0 when the file is open.
    int OpenError() const { return openError_; }
    bool IsRegular() const { return regular_; }
    // The file's identity from fstat; 0 when it is not open.
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }
    // The offset of the end as seeking there reports it; -1 when it fails.
    int64_t EndOffset() const;
    // The size fstat reports; 0 when it fails.
    int64_t StatSize() const;
    // The byte at offset, or -1 past the end or on a read error.
    int Byte(int64_t offset) {
        if (offset >= 0) {
            const size_t slot = SlotOf(offset / kBlock);
            const auto at = static_cast<size_t>(offset % kBlock);
            if (blocks_[slot] == offset / kBlock && at < valid_[slot]) return buffer_[slot * kBlockSize + at];
        }
        return LoadByte(offset);
    }
    // The offset of the first byte equal to value at or after offset, or -1
    // when the file ends or stops reading before one: as Byte would find it
    // byte by byte, but searched inside the cached blocks with no copy.
    int64_t Find(int64_t offset, uint8_t value);
    // Copies up to count bytes from offset; fewer at the end. Returns the count
    // copied. A stretch longer than kDirectRead is read straight into destination.
    size_t Read(int64_t offset, void* destination, size_t count);

private:
    static constexpr auto kBlock = static_cast<int64_t>(kBlockSize);
    static size_t SlotOf(int64_t block) { return static_cast<size_t>(block) % kBlockCount; }
    void Open(int folder, const char* name);
    int LoadByte(int64_t offset);
    // The cached bytes from offset to the end of its block (their count in
    // *available), loading it (and up to `blocks` in all) when it is not
    // cached; nullptr when nothing can be read there.
    const uint8_t* Cached(int64_t offset, size_t blocks, size_t* available);
    // Reads block and, to make up at least `blocks` blocks (more while the
    // reads go forward block by block), the ones after it that are not
    // cached, in one call. False when block lies past what the file holds.
    bool Load(int64_t block, size_t blocks);

    int fd_ = -1;
    int openError_ = 0;
    bool regular_ = false;
    int64_t size_ = 0;  // from fstat; 0 when that failed
    dev_t device_ = 0;
    ino_t inode_ = 0;
    CStorage own_;
    CStorage* storage_ = &own_;
    uint8_t* buffer_ = nullptr;  // storage_'s bytes once allocated
    int64_t blocks_[kBlockCount];   // the block each slot holds, -1 for none
    size_t valid_[kBlockCount];     // bytes of it that were read
    int64_t nextBlock_ = -1;        // the block after the last load
    size_t run_ = 1;                // blocks the next forward load reads
};
