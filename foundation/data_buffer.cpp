/*
 * Implements CDataBuffer, a memory block that is either built by appending (write mode, content
 * length is the position) or loaded whole from a file (read mode, content length is the capacity)
 * and then read in sequence. Appends grow the block and take ownership of it. Reads check against
 * the content length and throw eInvalidData when the data runs short, so a truncated record fails
 * instead of being read past its end. Scramble changes the content in place, and SaveToFile hands
 * it to WriteWholeFile under a given path or the buffer's own name.
 */
#include "foundation/data_buffer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace {

[[noreturn]] void ThrowInvalidData() { throw CError{eInvalidData}; }

}  // namespace

CDataBuffer::~CDataBuffer() { Release(); }

void CDataBuffer::Release() {
    if (owns_) std::free(data_);
    mode_ = kModeWrite;
    data_ = nullptr;
    capacity_ = 0;
    position_ = 0;
    owns_ = false;
    name_[0] = '\0';
}

void CDataBuffer::InitWritable(int32_t initialCapacity, const char* name) {
    // A name that does not fit would make SaveToFile write a different file.
    if (name != nullptr) CheckPathLength(name);
    // Copied before Release, which clears name_, because name may point into name_ itself.
    const std::string nameCopy = name != nullptr ? name : "";  // name may be our own
    Release();
    if (initialCapacity > 0) {
        // A capacity of 0 or less leaves data null; the first append allocates.
        data_ = static_cast<uint8_t*>(AllocOrThrow(static_cast<size_t>(initialCapacity)));
        owns_ = true;
        capacity_ = initialCapacity;
    }
    CopyBounded(name_, sizeof name_, nameCopy.c_str());
}

void CDataBuffer::LoadFromFile(const char* path) {
    CheckPathLength(path);
    const std::string pathCopy = path;  // path may be our own name
    Release();
    CFileBlock block = ReadWholeFile(pathCopy.c_str());
    // Positions are 32-bit; a larger file cannot be one of our records.
    if (block.length > static_cast<size_t>(INT32_MAX)) throw CError{EFBIG};
    mode_ = kModeRead;
    data_ = reinterpret_cast<uint8_t*>(block.data.release());
    owns_ = true;
    capacity_ = static_cast<int32_t>(block.length);
    position_ = 0;
    CopyBounded(name_, sizeof name_, pathCopy.c_str());
}

void CDataBuffer::LimitContent(int32_t length) {
    // Only shortens in read mode, never lengthens; in write mode the call only rewinds.
    if (mode_ == kModeRead && length >= 0 && length < capacity_) capacity_ = length;
    position_ = 0;
}

void CDataBuffer::AppendBytes(const void* bytes, int32_t count) {
    if (count < 0) throw CError{eParamErr};
    if (count == 0) return;
    // Computed in 64 bits so that position plus count above INT32_MAX is caught instead of
    // wrapping.
    const int64_t needed = static_cast<int64_t>(position_) + count;
    if (needed > INT32_MAX) throw CError{eOutOfMemory};
    if (capacity_ < needed) {
        // Grow by the larger of twice the request and the current size.
        int64_t grown = static_cast<int64_t>(capacity_) +
                        std::max<int64_t>(2 * static_cast<int64_t>(count), capacity_);
        // Growth example: capacity 100, position 90, count 20 gives needed 110 and grown 100 +
        // max(40, 100) = 200.
        if (grown > INT32_MAX) grown = INT32_MAX;
        uint8_t* block = static_cast<uint8_t*>(
            owns_ ? ReallocOrThrow(data_, static_cast<size_t>(grown))
                  : AllocOrThrow(static_cast<size_t>(grown)));
        // A block the buffer does not own is copied into the new allocation rather than
        // reallocated, and is left to its owner.
        if (!owns_ && data_ != nullptr && position_ > 0) std::memcpy(block, data_, static_cast<size_t>(position_));
        data_ = block;
        owns_ = true;
        capacity_ = static_cast<int32_t>(grown);
    }
    std::memcpy(data_ + position_, bytes, static_cast<size_t>(count));
    position_ += count;
}

void CDataBuffer::AppendString(const char* text) {
    // The length includes the terminating NUL, which is stored with the text.
    const size_t length = std::strlen(text) + 1;
    if (length > static_cast<size_t>(INT32_MAX)) throw CError{eOutOfMemory};
    AppendBytes(text, static_cast<int32_t>(length));
}

void CDataBuffer::AppendInt32(int32_t value) {
    // Most significant byte first: 0x01020304 is stored as 01 02 03 04.
    const uint32_t bits = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                              static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    AppendBytes(bytes, 4);
}

void CDataBuffer::AppendByte(uint8_t value) { AppendBytes(&value, 1); }

int32_t CDataBuffer::ReadInt32() {
    uint8_t bytes[4];
    ReadBytes(bytes, 4);
    return static_cast<int32_t>((static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                                (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3]);
}

int32_t CDataBuffer::ReadCount(int32_t maximum) {
    const int32_t value = ReadInt32();
    // A count below 1 or above maximum is rejected, so zero counts are invalid data too.
    if (value < 1 || value > maximum) ThrowInvalidData();
    return value;
}

uint8_t CDataBuffer::ReadByte() {
    uint8_t value = 0;
    ReadBytes(&value, 1);
    return value;
}

void CDataBuffer::ReadBytes(void* destination, int32_t count) {
    // Comparing against what remains avoids the overflow that position plus count could cause.
    if (count < 0 || ContentLength() - position_ < count) ThrowInvalidData();
    if (count == 0) return;
    std::memcpy(destination, data_ + position_, static_cast<size_t>(count));
    position_ += count;
}

void CDataBuffer::ReadString(char* destination, int32_t limit) {
    const int32_t remaining = ContentLength() - position_;
    // The destination must hold limit bytes; the NUL has to fall inside both the remaining content
    // and the limit.
    const int32_t window = std::min(remaining, limit);
    if (window <= 0) ThrowInvalidData();
    const void* nul = std::memchr(data_ + position_, 0, static_cast<size_t>(window));
    // With limit 4, "abcd" plus its NUL needs 5 bytes, so no NUL is found in the window and the
    // read fails.
    if (nul == nullptr) ThrowInvalidData();
    const int32_t length = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - (data_ + position_)) + 1;
    std::memcpy(destination, data_ + position_, static_cast<size_t>(length));
    position_ += length;
}

void CDataBuffer::Scramble(int32_t margin, const uint8_t* key, int32_t keyLength) {
    if (key == nullptr || keyLength <= 0 || margin < 0) throw CError{eParamErr};
    const int32_t length = ContentLength();
    for (int32_t i = margin; i < length - margin; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        // Each byte's mask comes from its index squared plus a key byte, modulo 256; a zero mask
        // becomes 1 so every byte between the margins changes, and margin bytes at both ends stay
        // untouched.
        uint32_t k = (index * index + key[index % static_cast<uint32_t>(keyLength)]) % 256;
        if (k == 0) k = 1;
        data_[i] ^= static_cast<uint8_t>(k);
    }
}

void CDataBuffer::SaveToFile(const char* path, EFileMode fileMode) const {
    // A null path writes to the name given at InitWritable or LoadFromFile.
    WriteWholeFile(path != nullptr ? path : name_, data_, static_cast<size_t>(ContentLength()), fileMode);
}
