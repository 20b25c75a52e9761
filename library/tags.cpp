#include "library/tags.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "audio/file_window.h"
#include "library/id3lib_support.h"
#include "library/id3v2_layout.h"
#include "library/tags_read.h"
#include "library/tags_text.h"
#include "library/tags_write.h"

namespace {

// A value of the record as UTF-8 within its capacity: unterminated arrays end
// at their capacity, invalid bytes are read as ISO-8859-1, the cut falls on a
// character boundary.
template <size_t N>
std::string Text(const char (&field)[N]) {
    std::string text = RepairUtf8(std::string_view(field, strnlen(field, N)));
    text.resize(Utf8CutLength(text, N - 1));
    return text;
}

// The values as the record holds them after a write: every text within its
// capacity, and the URL with what ISO-8859-1 can hold (its field has no other
// encoding).
CTagValues Normalized(const CTagValues& in) {
    CTagValues out{};
    auto store = [](auto& field, const std::string& text) {
        std::memcpy(field, text.data(), text.size());
        field[text.size()] = '\0';
    };
    store(out.title, Text(in.title));
    store(out.album, Text(in.album));
    store(out.artist, Text(in.artist));
    store(out.genre, Text(in.genre));
    store(out.comment, Text(in.comment));
    store(out.year, Text(in.year));
    store(out.copyright, Text(in.copyright));
    std::string url = Latin1ToUtf8(Utf8ToLatin1Lossy(Text(in.url)));
    url.resize(Utf8CutLength(url, sizeof out.url - 1));
    store(out.url, url);
    out.track = in.track;
    out.disc = in.disc;
    return out;
}

int32_t WriteTagsOrThrow(const std::string& path, const CTagValues& input, EMarker marker) {
    CTagRegions regions;
    if (const int32_t failed = ReadTagRegions(path, regions)) return failed;
    const CId3v2Tag tag = ParseId3v2(regions.head.data(), regions.head.size());
    const CTagValues values = Normalized(input);

    // A frame is written only when its value changed, so that a frame whose
    // text was cut on reading, or whose number carried a total, stays as it was.
    CTagEdit edit;
    const char* texts[kSlotCount] = {values.title, values.album, values.artist, values.year, values.genre,
                                     values.comment, values.copyright, values.url};
    for (int s = kSlotTitle; s <= kSlotUrl; ++s) {
        const auto slot = ETagSlot(s);
        edit.text[slot] = texts[slot];
        edit.change[slot] = FirstSlotFrame(tag, slot) < 0 || SlotValue(tag, slot) != edit.text[slot];
    }
    for (const auto& [slot, number] : {std::pair{kSlotDisc, values.disc}, std::pair{kSlotTrack, values.track}}) {
        edit.text[slot] = NumberText(number);
        edit.change[slot] =
            FirstSlotFrame(tag, slot) < 0 || ParseTagNumber(SlotValue(tag, slot).c_str()) != number;
    }
    edit.marker = marker;
    edit.id3v1 = values;
    return ApplyTagEdit(path, edit);
}

}  // namespace

int32_t ParseTagNumber(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), kCap);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

CFileTags ReadTags(const std::string& path) {
    CFileWindow file(path.c_str());
    return ReadTags(file);
}

CFileTags ReadTags(CFileWindow& file) {
    try {
        CTagRegions regions;
        if (ReadTagRegions(file, regions) != 0) return CFileTags{};
        return ValuesOfTags(ParseId3v2(regions.head.data(), regions.head.size()), regions.id3v1);
    } catch (...) {
        return CFileTags{};
    }
}

int32_t WriteTags(const std::string& path, const CTagValues& values, EMarker marker) {
    try {
        return WriteTagsOrThrow(path, values, marker);
    } catch (...) {
        return CurrentExceptionCode();
    }
}

bool HasLyricsFrame(const std::string& path) {
    try {
        CTagRegions regions;
        if (ReadTagRegions(path, regions) != 0) return false;
        const CId3v2Tag tag = ParseId3v2(regions.head.data(), regions.head.size());
        return std::any_of(tag.frames.begin(), tag.frames.end(),
                           [](const CId3v2Frame& frame) { return frame.id == "USLT" || frame.id == "ULT"; });
    } catch (...) {
        return false;
    }
}
