#pragma once
// An independent walk over the frames of the ID3v2 tag at the start of a file.
// The tag library is old and trusts what it parses; this walk finds, before
// the library sees a file, the layouts that it mishandles.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFileWindow;

struct CId3v2Layout {
    bool present = false;       // the data starts with an ID3v2 header
    int32_t major = 0;          // 2, 3 or 4 (any other value: no frames are walked)
    size_t tagLength = 0;       // header and declared body, bytes
    int32_t frameCount = 0;     // frames with a valid identifier and a body
    bool hasContent = false;    // the body holds anything but zero padding
    // A frame the library would inflate (compression flag, or a compressed
    // meta frame of version 2). The library overruns its inflate buffer on
    // these, so it must never parse such a tag.
    bool hasCompressedFrame = false;
    // The walk met a frame identifier that is no identifier. The library reads
    // on past such a header and may reach frames this walk never saw (a
    // compressed frame whose declared size it allocates in full).
    bool hasBadFrameId = false;
    // An extended header, whose size the library reads its own way; or a
    // tag declared longer than the file. On either the library may walk
    // frames this walk never saw.
    bool hasExtendedHeader = false;
    bool truncated = false;
    // Another ID3v2 tag follows directly, in one of the layouts above. The
    // library parses every tag that follows the one before it and merges
    // their frames, so the tags behind the first must be as safe as it.
    bool unsafeFollowingTag = false;
    // Bytes other than zero behind the frames, where padding belongs; the
    // library can read frames there.
    bool hasDirtyPadding = false;
    // The walk ended at padding or at the end of the tag, not at a damaged
    // frame header or a frame running past the tag.
    bool clean = true;

    // Whether the library must not parse the tag at all.
    bool Id3libUnsafe() const {
        return hasCompressedFrame || hasBadFrameId || hasExtendedHeader || truncated || unsafeFollowingTag ||
               hasDirtyPadding;
    }
};

constexpr size_t kId3v2HeaderLength = 10;

// Header plus declared body of the tag whose first 10 bytes are given; 0 when
// they are no ID3v2 header.
size_t Id3v2TagLength(const uint8_t* header, size_t available);

// Walks the tag in data (the file's first bytes, at least the whole tag when
// the file holds it), and the tags that directly follow it within data.
CId3v2Layout ScanId3v2(const uint8_t* data, size_t size);

// A frame of an ID3v2 tag as its content reads.
struct CId3v2Frame {
    std::string id;         // as stored: four characters, three in version 2.2
    std::string body;       // unsynchronisation undone, inflated, extra header data removed
    bool readable = true;   // false when encrypted, or when it does not inflate
};

struct CId3v2Tag {
    int32_t major = 0;      // 0 when there is no tag whose frames could be read
    size_t tagLength = 0;   // header and declared body, bytes (0: no tag)
    std::vector<CId3v2Frame> frames;  // in tag order, up to the padding or a damaged frame
};

// The frames of the ID3v2.2, 2.3 or 2.4 tag at the start of data (the tag's
// bytes, or fewer when the file ends early): tag and frame unsynchronisation,
// extended headers, grouping, data length indicators and compressed frames.
CId3v2Tag ParseId3v2(const uint8_t* data, size_t size);

// The bytes where a file's tags sit, read with one open: the ID3v2 tag at the
// start (whole, or the first bytes when there is none) and the last 128 bytes
// when they hold an ID3v1 tag behind that tag.
struct CTagRegions {
    std::vector<uint8_t> head;
    std::string id3v1;      // 128 bytes starting with "TAG", or empty
};

// 0, or an errno code when the file cannot be read (-43 missing), -50 when it
// is no regular file (a FIFO is never waited on).
int32_t ReadTagRegions(const std::string& path, CTagRegions& regions);
// The same through a file already open (the add run reads the stream info
// through the same descriptor and cached bytes).
int32_t ReadTagRegions(CFileWindow& file, CTagRegions& regions);
