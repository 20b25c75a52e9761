/*
 * Reads and writes a song's lyrics through the first unsynchronised-lyrics frame of its ID3v2 tag.
 * Reading parses the tag with this program's own ID3v2 walk; writing applies a tag edit to the
 * file.
 */
#include "library/lyrics_frame.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "library/id3lib_support.h"
#include "library/id3v2_layout.h"
#include "library/tags_read.h"
#include "library/tags_text.h"
#include "library/tags_write.h"

namespace {

int32_t WriteLyricsOrThrow(const std::string& path, const std::string& input) {
    // Text behind an embedded NUL is dropped before the UTF-8 repair and the cut, so the compared
    // and written text is what a later read returns.
    std::string text = RepairUtf8(input.substr(0, input.find('\0')));
    text.resize(Utf8CutLength(text, kLyricsLimit));
    const std::optional<std::string> stored = ReadLyrics(path);
    // Empty text matches a file without a lyrics frame, so clearing absent lyrics writes nothing.
    if (stored == (text.empty() ? std::nullopt : std::optional<std::string>(text))) {
        // Nothing to change, but a file that cannot be written still says so.
        CFileBlock unused;
        return LoadForRewrite(path, unused);
    }
    CTagEdit edit;
    edit.lyrics = text;
    return ApplyTagEdit(path, edit);
}

}  // namespace

std::optional<std::string> ReadLyrics(const std::string& path) {
    try {
        CTagRegions regions;
        if (ReadTagRegions(path, regions) != 0) return std::nullopt;
        const CId3v2Tag tag = ParseId3v2(regions.head.data(), regions.head.size());
        for (const CId3v2Frame& frame : tag.frames) {
            // "ULT" is the three-character identifier of the same frame in ID3v2.2.
            if (frame.id != "USLT" && frame.id != "ULT") continue;
            std::string text = FrameValue(frame);
            text.resize(Utf8CutLength(text, kLyricsLimit));
            return text;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

int32_t WriteLyrics(const std::string& path, const std::string& text) {
    try {
        return WriteLyricsOrThrow(path, text);
    } catch (...) {
        return CurrentExceptionCode();
    }
}
