#pragma once
// Every frame of a file's ID3 tag as the tag editor shows it, and deleting a
// single frame from the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A frame's value is cut at this many bytes.
inline constexpr size_t kFrameValueLimit = 2047;

struct CTagFrame {
    std::string id;           // four-character identifier ("TIT2"); unknown frames keep the file's own
    std::string description;  // the tag library's description of the identifier; empty for unknown ones
    std::string value;        // the URL field's text, or when that is empty the text field's, as
                              // UTF-8 (its first value); empty for frames without text

    bool operator==(const CTagFrame&) const = default;
};

// The frames of the merged view of every tag kind id3lib reads (ID3v2 at the
// front, then what ID3v1 and the other appended tags add), in tag order; for
// a tag TagLib serves (version 2.4, compressed or encrypted frames) the
// frames of the ID3v2 tag alone. Returns 0, or an error code with an empty
// list: an errno code when the file cannot be opened (-43 missing), -50 when
// it is no regular file.
[[nodiscard]] int32_t ListTagFrames(const std::string& path, std::vector<CTagFrame>& frames);

// Removes frame index (from 0, in the order of ListTagFrames) and writes the
// tag back. Through id3lib, with every tag kind: the ID3v2 tag (revision 2.3)
// holding all the remaining frames, also those that came from the appended
// tags, and the ID3v1 tag rendered from them. Through TagLib: the ID3v2 tag
// alone, in its version; -68 when TagLib does not see the file's frames. Returns 0 when the new ID3v2 tag holds exactly
// the remaining frames over the same audio; otherwise an error code and the
// file stays as it was: -50 index out of range, the refusals of WriteTags
// (-43 vanished, -45 read-only, -68 a tag the library would destroy), -68 also
// when merging the ID3v1 tag rewrites one of the ID3v2 frames, -1 when the
// rewritten tag does not read back as the remaining frames.
[[nodiscard]] int32_t DeleteTagFrame(const std::string& path, int32_t index);
