#include "library/tags_read.h"

#include <cstring>

#include "library/tags_text.h"

namespace {

struct CSlotIds {
    const char* v22;
    const char* v23;
};

// Indexed by ETagSlot, so the order must match the enum. The four-letter identifier serves both
// 2.3 and 2.4.
constexpr CSlotIds kSlotIds[kSlotCount] = {
    {"TT2", "TIT2"}, {"TAL", "TALB"}, {"TP1", "TPE1"}, {"TYE", "TYER"}, {"TCO", "TCON"}, {"COM", "COMM"},
    {"TCR", "TCOP"}, {"WXX", "WXXX"}, {"TPA", "TPOS"}, {"TRK", "TRCK"}, {"TXX", "TXXX"},
};

bool Is(const CId3v2Frame& frame, const char* id22, const char* id) {
    return frame.id == id || frame.id == id22;
}

// Either identifier matches, so one search covers a tag of any version; the lowest index wins.
int FirstWithId(const CId3v2Tag& tag, const char* id22, const char* id) {
    for (size_t i = 0; i < tag.frames.size(); ++i)
        if (Is(tag.frames[i], id22, id)) return static_cast<int>(i);
    return -1;
}

// The capacity counts the terminator and must be at least 1: capacity 31 keeps at most 30 bytes,
// fewer when a multi-byte character would straddle the cut.
std::string Cut(std::string text, size_t capacity) {
    text.resize(Utf8CutLength(text, capacity - 1));
    return text;
}

// An ID3v1 text field: up to its first NUL, without trailing spaces.
std::string V1Text(const std::string& v1, size_t offset, size_t length) {
    std::string field = v1.substr(offset, length);
    // Stops at the first NUL inside the fixed-width field.
    field.resize(strnlen(field.c_str(), field.size()));
    while (!field.empty() && field.back() == ' ') field.pop_back();
    return Latin1ToUtf8(field);
}

// N counts the terminator, so out always ends in NUL even when the text is longer than the array.
template <size_t N>
void Store(char (&out)[N], const std::string& text) {
    const size_t length = Utf8CutLength(text, N - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace

std::string SlotFrameId(ETagSlot slot, int32_t major) {
    if (major == 2) return kSlotIds[slot].v22;
    // Version 2.4 has no TYER, so the year is written to TDRC there.
    if (slot == kSlotYear && major == 4) return "TDRC";
    return kSlotIds[slot].v23;
}

int FirstSlotFrame(const CId3v2Tag& tag, ETagSlot slot) {
    const int first = FirstWithId(tag, kSlotIds[slot].v22, kSlotIds[slot].v23);
    if (first >= 0 || slot != kSlotYear) return first;
    // No version 2.2 frame has an empty name.
    const int recorded = FirstWithId(tag, "", "TDRC");
    return recorded >= 0 ? recorded : FirstWithId(tag, "", "TDRL");
}

size_t SlotCapacity(ETagSlot slot) {
    switch (slot) {
        case kSlotTitle: return sizeof CTagValues::title;
        case kSlotAlbum: return sizeof CTagValues::album;
        case kSlotArtist: return sizeof CTagValues::artist;
        case kSlotYear: return sizeof CTagValues::year;
        case kSlotGenre: return sizeof CTagValues::genre;
        case kSlotComment: return sizeof CTagValues::comment;
        case kSlotCopyright: return sizeof CTagValues::copyright;
        case kSlotUrl: return sizeof CTagValues::url;
        // Disc, track and marker: 256, leaving 255 bytes of text.
        default: return kWorkReadLimit + 1;
    }
}

std::string FrameValue(const CId3v2Frame& frame) {
    const std::string_view body = frame.body;
    if (!frame.readable || body.empty() || frame.id.empty()) return {};
    // The first body byte is the text encoding for every frame kind handled below except plain URL
    // frames.
    const auto encoding = static_cast<uint8_t>(body[0]);
    const bool v22 = frame.id.size() == 3;
    // URL frames other than WXXX carry no encoding byte; the whole body is the ISO-8859-1 URL.
    if (frame.id[0] == 'W') {
        if (frame.id != "WXXX" && frame.id != "WXX") return DecodeId3Text(kId3Latin1, body);
        // Encoding, description in that encoding, then the URL in ISO-8859-1.
        const size_t url = SkipId3Text(encoding, body, 1);
        return DecodeId3Text(kId3Latin1, body.substr(std::min(url, body.size())));
    }
    if (frame.id == "TXXX" || frame.id == "TXX") {
        const size_t text = SkipId3Text(encoding, body, 1);
        return DecodeId3Text(encoding, body.substr(std::min(text, body.size())));
    }
    // Text frames skip only the encoding byte; DecodeId3Text stops at the first terminator, which
    // yields the first value.
    if (frame.id[0] == 'T') return DecodeId3Text(encoding, body.substr(1));
    const bool commentLike = v22 ? (frame.id == "COM" || frame.id == "ULT")
                                 : (frame.id == "COMM" || frame.id == "USLT");
    if (commentLike) {
        // Encoding, language (3 bytes), description, text.
        if (body.size() < 4) return {};
        // Offset 4 skips the encoding byte and the three language bytes. The std::min keeps substr
        // in range when no description terminator exists.
        const size_t text = SkipId3Text(encoding, body, 4);
        return DecodeId3Text(encoding, body.substr(std::min(text, body.size())));
    }
    return {};
}

std::string SlotValue(const CId3v2Tag& tag, ETagSlot slot) {
    const int index = FirstSlotFrame(tag, slot);
    if (index < 0) return {};
    return Cut(FrameValue(tag.frames[static_cast<size_t>(index)]), SlotCapacity(slot));
}

CFileTags ValuesOfTags(const CId3v2Tag& tag, const std::string& id3v1) {
    CFileTags result;
    CTagValues& v = result.values;
    // Only a block of exactly 128 bytes counts as an ID3v1 tag; otherwise every value comes from
    // ID3v2.
    const bool v1 = id3v1.size() == 128;
    // The ID3v1 tag fills what the ID3v2 tag has no frame for.
    auto value = [&](ETagSlot slot, size_t offset, size_t length) -> std::string {
        // A slot that has an ID3v2 frame uses it even when that frame's value is empty.
        if (FirstSlotFrame(tag, slot) >= 0 || !v1 || length == 0) return SlotValue(tag, slot);
        return Cut(V1Text(id3v1, offset, length), SlotCapacity(slot));
    };
    // ID3v1.1: a zero byte in front of a non-zero last comment byte is a track number.
    const bool v11 = v1 && id3v1[125] == '\0' && id3v1[126] != '\0';
    Store(v.title, value(kSlotTitle, 3, 30));
    // ID3v1 layout: title at 3, artist at 33, album at 63 (30 bytes each), year at 93 (4 bytes),
    // comment at 97, genre byte at 127.
    Store(v.album, value(kSlotAlbum, 63, 30));
    Store(v.artist, value(kSlotArtist, 33, 30));
    Store(v.year, value(kSlotYear, 93, 4));
    Store(v.comment, value(kSlotComment, 97, v11 ? 28 : 30));
    Store(v.copyright, SlotValue(tag, kSlotCopyright));
    Store(v.url, SlotValue(tag, kSlotUrl));
    // Genre byte 0xFF means no genre; byte 17 becomes "(17)".
    if (FirstSlotFrame(tag, kSlotGenre) < 0 && v1 && static_cast<uint8_t>(id3v1[127]) != 0xFF) {
        // The number as the ID3v1 conversion of tag libraries renders it.
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "(" + s + ")".
        std::string genre = "(";
        genre += std::to_string(static_cast<uint8_t>(id3v1[127]));
        genre += ')';
        Store(v.genre, genre);
    } else {
        Store(v.genre, SlotValue(tag, kSlotGenre));
    }
    // ParseTagNumber stops at the first non-digit, so a disc of "2/3" reads as 2.
    v.disc = ParseTagNumber(SlotValue(tag, kSlotDisc).c_str());
    if (FirstSlotFrame(tag, kSlotTrack) < 0 && v11) {
        v.track = static_cast<uint8_t>(id3v1[126]);
    } else {
        v.track = ParseTagNumber(SlotValue(tag, kSlotTrack).c_str());
    }
    // Only the first TXXX frame is compared, so a marker in a later TXXX frame reads as unmarked.
    result.marked = SlotValue(tag, kSlotMarker) == kMarkerText;
    return result;
}
