/*
 * Reads ID3v2 tags at the front of an MP3 and the ID3v1 tag at its end. ScanId3v2 walks the frame
 * headers of each leading tag and records layout traits, decoding no content; ParseId3v2 walks the
 * first tag again and returns each frame's body with unsynchronisation and zlib compression
 * undone. ReadTagRegions reads through a file window just the bytes the header declares, plus the
 * last 128 bytes when they hold an ID3v1 tag.
 */
#include "library/id3v2_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audio/file_window.h"
#include "foundation/errors.h"

namespace {

uint32_t BigEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// 7 bits a byte; the high bit of each byte is ignored, as the library does.
uint32_t Syncsafe(const uint8_t* bytes) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 7) | (bytes[i] & 0x7F);
    return value;
}

bool IsIdChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Tag-level unsynchronisation: every 0x00 that follows 0xFF was inserted.
std::vector<uint8_t> Resynchronise(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // FF 00 E0 becomes FF E0; the test looks at the input byte before, so FF 00 00 becomes FF
        // 00.
        if (i > 0 && data[i] == 0x00 && data[i - 1] == 0xFF) continue;
        out.push_back(data[i]);
    }
    return out;
}

}  // namespace

size_t Id3v2TagLength(const uint8_t* header, size_t available) {
    // The full 10-byte header is needed, and anything not starting with "ID3" is no tag; 0 can
    // mean "none" because a real tag is at least 10 bytes long.
    if (available < kId3v2HeaderLength || std::memcmp(header, "ID3", 3) != 0) return 0;
    // The size field counts the bytes after the header: size bytes 00 00 02 01 give 2 × 128 + 1 =
    // 257, so the tag is 10 + 257 = 267 bytes.
    return kId3v2HeaderLength + Syncsafe(header + 6);
}

namespace {

CId3v2Layout ScanOneTag(const uint8_t* data, size_t size) {
    CId3v2Layout layout;
    layout.tagLength = Id3v2TagLength(data, size);
    if (layout.tagLength == 0) return layout;
    layout.present = true;
    layout.major = data[3];
    const uint8_t flags = data[5];
    if (layout.major < 2 || layout.major > 4) return layout;

    layout.truncated = layout.tagLength > size;
    const size_t bodyEnd = std::min(layout.tagLength, size);
    std::vector<uint8_t> body(data + kId3v2HeaderLength, data + bodyEnd);
    // Content is judged on the raw body before resynchronisation: a body of zero bytes only, pure
    // padding, counts as empty.
    layout.hasContent = std::any_of(body.begin(), body.end(), [](uint8_t b) { return b != 0; });
    if (flags & 0x80) body = Resynchronise(body.data(), body.size());
    const uint8_t* bytes = body.data();
    const size_t length = body.size();

    size_t pos = 0;
    layout.hasExtendedHeader = layout.major >= 3 && (flags & 0x40);
    if (layout.major >= 3 && (flags & 0x40) && length >= 4) {
        // Version 3 counts the extended header without its size field, 4 with it.
        pos = layout.major == 3 ? 4 + static_cast<size_t>(BigEndian(bytes, 4)) : Syncsafe(bytes);
    }

    const size_t headerLength = layout.major == 2 ? 6 : 10;
    // Frames run until a zero byte, where padding starts, or the body's end; the first malformed
    // header ends the walk with clean set to false.
    while (pos < length && bytes[pos] != 0) {
        if (pos + headerLength > length) {
            layout.clean = false;
            break;
        }
        const uint8_t* frame = bytes + pos;
        const int idLength = layout.major == 2 ? 3 : 4;
        if (!std::all_of(frame, frame + idLength, IsIdChar)) {
            layout.clean = false;
            layout.hasBadFrameId = true;
            break;
        }
        size_t frameSize = 0;
        if (layout.major == 2) {
            frameSize = BigEndian(frame + 3, 3);
            if (std::memcmp(frame, "CDM", 3) == 0) layout.hasCompressedFrame = true;
        } else {
            frameSize = layout.major == 3 ? BigEndian(frame + 4, 4) : Syncsafe(frame + 4);
            // The library reads the version 3 flag layout for every version.
            if (BigEndian(frame + 8, 2) & 0x0080) layout.hasCompressedFrame = true;
        }
        // Zero-size frames are stepped over but not counted.
        if (frameSize > 0) ++layout.frameCount;
        // The check above keeps pos + headerLength within length, so this subtraction cannot wrap;
        // a frame running past the body ends the walk.
        if (frameSize > length - pos - headerLength) {
            layout.clean = false;
            break;
        }
        pos += headerLength + frameSize;
    }
    // A fuzzed tag led the library past the first zero byte to a compressed
    // frame in the padding.
    if (pos < length && bytes[pos] == 0)
        layout.hasDirtyPadding = std::any_of(bytes + pos, bytes + length, [](uint8_t b) { return b != 0; });
    return layout;
}

}  // namespace

CId3v2Layout ScanId3v2(const uint8_t* data, size_t size) {
    CId3v2Layout layout = ScanOneTag(data, size);
    // Tags directly behind the first are scanned as well, each step advancing at least 10 bytes;
    // the first one for which Id3libUnsafe holds sets the flag and stops the loop, and the result
    // otherwise describes only the first tag.
    for (size_t at = layout.tagLength; at < size && Id3v2TagLength(data + at, size - at) > 0;) {
        const CId3v2Layout next = ScanOneTag(data + at, size - at);
        if (next.Id3libUnsafe()) {
            layout.unsafeFollowingTag = true;
            break;
        }
        at += next.tagLength;
    }
    return layout;
}

namespace {

// Inflated frames larger than this are taken as damaged.
constexpr size_t kMaxInflated = 64u << 20;
constexpr size_t kId3v1Length = 128;

// True where a frame could begin: at the end of the body, at padding, or where a whole header fits
// and its identifier bytes are letters or digits.
bool FrameStartsAt(const uint8_t* bytes, size_t length, size_t pos, size_t headerLength, int idLength) {
    if (pos >= length || bytes[pos] == 0) return true;  // end or padding
    return pos + headerLength <= length && std::all_of(bytes + pos, bytes + pos + idLength, IsIdChar);
}

// A version 2.4 frame size is syncsafe, but some programs wrote plain ones:
// the plain reading is taken when the syncsafe one cannot be and it can.
size_t Id3v24FrameSize(const uint8_t* bytes, size_t length, size_t pos) {
    const uint8_t* field = bytes + pos + 4;
    const size_t plain = BigEndian(field, 4);
    // A set high bit cannot occur in a syncsafe number, so the field must be plain.
    if ((field[0] | field[1] | field[2] | field[3]) & 0x80) return plain;
    const size_t syncsafe = Syncsafe(field);
    // Example: size bytes 00 00 01 00 read 256 plain and 128 syncsafe; 128 is taken when a frame,
    // padding or the end lies 10 + 128 bytes on, else 256 when a frame starts there, else 128
    // still.
    if (plain == syncsafe || FrameStartsAt(bytes, length, pos + 10 + syncsafe, 10, 4)) return syncsafe;
    return FrameStartsAt(bytes, length, pos + 10 + plain, 10, 4) ? plain : syncsafe;
}

bool Inflate(std::string& body, size_t inflatedLength) {
    if (inflatedLength == 0 || inflatedLength > kMaxInflated) return false;
    // The declared length only bounds the result: the output grows as the
    // stream fills it, so a few damaged bytes declaring 64 MB cost little.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(body.data());
    stream.avail_in = static_cast<uInt>(body.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        // Output grows only once inflate has filled it: 64 KiB first, then doubling, capped at the
        // declared length, so a declared 100000 gives 65536, then 100000.
        if (stream.total_out == out.size()) {
            // Full at the declared length with the stream not yet ended: the loop leaves with
            // Z_OK, which fails below.
            if (out.size() == inflatedLength) break;  // longer than declared
            out.resize(std::min(inflatedLength, std::max<size_t>(out.size() * 2, 64 * 1024)));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    // Anything short of a complete stream, including input that runs out or damaged data, fails
    // and leaves body as it was.
    if (status != Z_STREAM_END) return false;
    out.resize(produced);
    body = std::move(out);
    return true;
}

// The content of a frame of version 3 or 4 from the bytes behind its header.
CId3v2Frame FrameContent(int32_t major, bool tagUnsynchronised, const uint8_t* header, const uint8_t* data,
                         size_t size) {
    CId3v2Frame frame;
    frame.id.assign(reinterpret_cast<const char*>(header), 4);
    const uint8_t format = header[9];
    size_t skip = 0;
    size_t inflated = 0;
    bool compressed = false, encrypted = false, unsynchronised = false;
    // Version 3 flags: 0x80 compression, preceded by a 4-byte big-endian inflated length; 0x40
    // encryption and 0x20 grouping each add one byte before the data.
    if (major == 3) {
        compressed = format & 0x80;
        encrypted = format & 0x40;
        if (compressed && size >= 4) inflated = BigEndian(data, 4), skip += 4;
        skip += (encrypted ? 1 : 0) + ((format & 0x20) ? 1 : 0);
    } else {
        // Version 4 flags: 0x40 grouping and 0x04 encryption add a byte each, 0x01 a 4-byte
        // syncsafe data length that bounds inflation; a compressed frame without it keeps inflated
        // at 0, which Inflate refuses, so the frame ends up unreadable.
        compressed = format & 0x08;
        encrypted = format & 0x04;
        unsynchronised = tagUnsynchronised || (format & 0x02);
        skip += ((format & 0x40) ? 1 : 0) + (encrypted ? 1 : 0);
        if (format & 0x01) {
            if (size >= skip + 4) inflated = Syncsafe(data + skip);
            skip += 4;
        }
    }
    // Encrypted frames, and frames too short for their flagged extra bytes, are kept with no body.
    if (skip > size || encrypted) {
        frame.readable = false;
        return frame;
    }
    if (unsynchronised) {
        const std::vector<uint8_t> plain = Resynchronise(data + skip, size - skip);
        frame.body.assign(plain.begin(), plain.end());
    } else {
        frame.body.assign(reinterpret_cast<const char*>(data + skip), size - skip);
    }
    if (compressed && !Inflate(frame.body, inflated)) {
        frame.body.clear();
        frame.readable = false;
    }
    return frame;
}

}  // namespace

CId3v2Tag ParseId3v2(const uint8_t* data, size_t size) {
    CId3v2Tag tag;
    tag.tagLength = Id3v2TagLength(data, size);
    if (tag.tagLength == 0) return tag;
    const int32_t major = data[3];
    const uint8_t flags = data[5];
    // A version 2.2 tag flagged as compressed has no defined compression.
    if (major < 2 || major > 4 || (major == 2 && (flags & 0x40))) return tag;
    tag.major = major;

    const size_t bodyEnd = std::min(tag.tagLength, size);
    std::vector<uint8_t> body(data + kId3v2HeaderLength, data + bodyEnd);
    // Version 4 unsynchronises frame by frame; earlier versions the whole tag.
    if ((flags & 0x80) && major < 4) body = Resynchronise(body.data(), body.size());
    const uint8_t* bytes = body.data();
    const size_t length = body.size();

    size_t pos = 0;
    if (major >= 3 && (flags & 0x40) && length >= 4) {
        pos = major == 3 ? 4 + static_cast<size_t>(BigEndian(bytes, 4)) : Syncsafe(bytes);
    }
    const size_t headerLength = major == 2 ? 6 : 10;
    const int idLength = major == 2 ? 3 : 4;
    // The walk stops at padding, at the end, at a header that does not fit or has a bad
    // identifier, or at a frame running past the body; frames read before the stop are kept.
    while (pos < length && bytes[pos] != 0 && pos + headerLength <= length) {
        const uint8_t* header = bytes + pos;
        if (!std::all_of(header, header + idLength, IsIdChar)) break;
        const size_t frameSize = major == 2   ? BigEndian(header + 3, 3)
                                 : major == 3 ? BigEndian(header + 4, 4)
                                              : Id3v24FrameSize(bytes, length, pos);
        if (frameSize > length - pos - headerLength) break;
        const uint8_t* content = header + headerLength;
        if (major == 2) {
            CId3v2Frame frame;
            frame.id.assign(reinterpret_cast<const char*>(header), 3);
            frame.body.assign(reinterpret_cast<const char*>(content), frameSize);
            // CDM is the version 2.2 compressed frame; it is kept with its raw body but marked
            // unreadable.
            frame.readable = frame.id != "CDM";
            tag.frames.push_back(std::move(frame));
        } else {
            // For version 4 the tag-level unsynchronisation flag is passed on, since FrameContent
            // resynchronises each frame body itself.
            tag.frames.push_back(FrameContent(major, flags & 0x80, header, content, frameSize));
        }
        pos += headerLength + frameSize;
    }
    return tag;
}

int32_t ReadTagRegions(const std::string& path, CTagRegions& regions) {
    CFileWindow file(path.c_str());
    return ReadTagRegions(file, regions);
}

int32_t ReadTagRegions(CFileWindow& file, CTagRegions& regions) {
    regions = CTagRegions{};
    if (!file.IsOpen()) return TranslateErrno(file.OpenError());
    if (!file.IsRegular()) return eParamErr;
    const auto fileSize = static_cast<size_t>(file.StatSize());

    // The header, then exactly the tag it declares: bytes behind the tag are
    // left to the stream scan, which reads only the ones it looks at.
    regions.head.resize(std::min(fileSize, kId3v2HeaderLength));
    regions.head.resize(file.Read(0, regions.head.data(), regions.head.size()));
    // The declared length is clamped to the file size, so a damaged size field cannot make the
    // read larger than the file; with no tag the head keeps only the first bytes read.
    const size_t tagLength = std::min(Id3v2TagLength(regions.head.data(), regions.head.size()), fileSize);
    if (tagLength > regions.head.size()) {
        const size_t have = regions.head.size();
        regions.head.resize(tagLength);
        regions.head.resize(have + file.Read(static_cast<int64_t>(have), regions.head.data() + have, tagLength - have));
    }
    // The last 128 bytes count as ID3v1 only when they lie wholly behind the ID3v2 tag: a
    // 1000-byte file with a 900-byte tag is not checked, since 1000 < 900 + 128.
    if (fileSize >= tagLength + kId3v1Length) {
        char tail[kId3v1Length];
        const size_t got = file.Read(static_cast<int64_t>(fileSize - kId3v1Length), tail, kId3v1Length);
        if (got == kId3v1Length && std::memcmp(tail, "TAG", 3) == 0) regions.id3v1.assign(tail, kId3v1Length);
    }
    return 0;
}
