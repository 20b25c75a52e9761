#include "library/tags_write.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "library/genre_table.h"
#include "library/id3lib_support.h"
#include "library/tags_text.h"

namespace {

constexpr size_t kId3v1Length = 128;

std::string_view Bytes(const CFileBlock& block) { return {block.data.get(), block.length}; }

CId3v2Tag ParseBlock(const CFileBlock& block) {
    return ParseId3v2(reinterpret_cast<const uint8_t*>(block.data.get()), block.length);
}

bool HasId3v1(std::string_view file, size_t tagLength) {
    return file.size() >= tagLength + kId3v1Length && file.substr(file.size() - kId3v1Length, 3) == "TAG";
}

// The ID3v1 genre byte for a genre text: "(n)" as the ID3v1 conversion
// writes it, else a name of the table; -1 when neither.
int V1Genre(const std::string& genre) {
    if (genre.size() >= 3 && genre[0] == '(') {
        int number = 0;
        size_t i = 1;
        for (; i < genre.size() && i < 4 && genre[i] >= '0' && genre[i] <= '9'; ++i) number = number * 10 + (genre[i] - '0');
        if (i > 1 && i < genre.size() && genre[i] == ')' && number <= 255) return number;
    }
    for (int32_t n = 0; n < kGenreCount; ++n)
        if (strcasecmp(GenreName(n), genre.c_str()) == 0) return n;
    return -1;
}

// The ID3v1 tag for the values: over the file's own one when it has one (so
// bytes no value maps to stay), else over an empty one. Its texts are
// ISO-8859-1; characters it cannot hold become "?".
std::string RenderId3v1(const CTagValues& values, std::string_view old) {
    std::string v1 = old.size() == kId3v1Length ? std::string(old)
                                                : "TAG" + std::string(124, '\0') + char(0xFF);
    auto put = [&](size_t offset, size_t length, const char* text) {
        const std::string latin1 = Utf8ToLatin1Lossy(text).substr(0, length);
        v1.replace(offset, length, latin1 + std::string(length - latin1.size(), '\0'));
    };
    put(3, 30, values.title);
    put(33, 30, values.artist);
    put(63, 30, values.album);
    put(93, 4, values.year);
    if (values.track > 0 && values.track <= 255) {
        put(97, 28, values.comment);
        v1[125] = '\0';
        v1[126] = char(values.track);
    } else {
        put(97, 30, values.comment);
    }
    if (values.genre[0] == '\0') {
        v1[127] = char(0xFF);
    } else if (const int genre = V1Genre(values.genre); genre >= 0) {
        v1[127] = char(genre);
    }
    return v1;
}

bool IsMarkerFrame(const CId3v2Frame& frame) {
    return (frame.id == "TXXX" || frame.id == "TXX") && FrameValue(frame) == kMarkerText;
}

bool IsLyricsFrame(const CId3v2Frame& frame) { return frame.id == "USLT" || frame.id == "ULT"; }

int FirstLyricsFrame(const CId3v2Tag& tag) {
    for (size_t i = 0; i < tag.frames.size(); ++i)
        if (IsLyricsFrame(tag.frames[i])) return static_cast<int>(i);
    return -1;
}

// Frames an edit may change, add or remove, in the tag before or after it.
std::vector<bool> Touched(const CId3v2Tag& tag, const CTagEdit& edit, bool after) {
    std::vector<bool> touched(tag.frames.size(), false);
    for (int slot = 0; slot < kSlotMarker; ++slot) {
        const int index = edit.change[slot] ? FirstSlotFrame(tag, ETagSlot(slot)) : -1;
        if (index >= 0) touched[size_t(index)] = true;
    }
    for (size_t i = 0; i < tag.frames.size(); ++i)
        if (edit.marker && IsMarkerFrame(tag.frames[i])) touched[i] = true;
    const bool removed = after && edit.lyrics && edit.lyrics->empty();
    if (const int lyrics = edit.lyrics && !removed ? FirstLyricsFrame(tag) : -1; lyrics >= 0)
        touched[size_t(lyrics)] = true;
    return touched;
}

// What must survive of a frame the edit does not touch: its identifier in the
// same version, its text or URL, and for frames without text their content.
struct CKept {
    std::string id, value, body;
    auto operator<=>(const CKept&) const = default;
};

std::vector<CKept> Untouched(const CId3v2Tag& tag, const CTagEdit& edit, bool after, bool sameVersion) {
    const std::vector<bool> touched = Touched(tag, edit, after);
    std::vector<CKept> kept;
    for (size_t i = 0; i < tag.frames.size(); ++i) {
        if (touched[i]) continue;
        const CId3v2Frame& frame = tag.frames[i];
        const std::string value = FrameValue(frame);
        const bool textual = frame.id[0] == 'T' || frame.id[0] == 'W' || !value.empty();
        kept.push_back({sameVersion ? frame.id : "", value, sameVersion && !textual ? frame.body : ""});
    }
    // Frame order carries no meaning, and the libraries move frames: a new
    // marker goes in front of the other TXXX frames, TagLib sorts some frames.
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::string ExpectedText(const CTagEdit& edit, ETagSlot slot) {
    std::string text = edit.text[slot];
    text.resize(Utf8CutLength(text, SlotCapacity(slot) - 1));
    return text;
}

bool ReadsAsEdited(const CFileBlock& original, const CFileBlock& updated, const CTagEdit& edit) {
    const CId3v2Tag before = ParseBlock(original);
    const CId3v2Tag after = ParseBlock(updated);
    const int32_t major = before.major == 4 ? 4 : 3;
    if (after.tagLength != 0 && after.major != major) return false;

    for (int s = 0; s < kSlotMarker; ++s) {
        const auto slot = ETagSlot(s);
        if (edit.change[slot]) {
            // TagLib renders no empty frame: an empty value may leave none.
            if (SlotValue(after, slot) != ExpectedText(edit, slot)) return false;
        } else if (SlotValue(after, slot) != SlotValue(before, slot)) {
            return false;
        }
    }
    const bool markerBefore = SlotValue(before, kSlotMarker) == kMarkerText;
    const bool markerAfter = SlotValue(after, kSlotMarker) == kMarkerText;
    if (edit.marker == EMarker::Set && !markerAfter) return false;
    if (edit.marker == EMarker::Remove &&
        std::any_of(after.frames.begin(), after.frames.end(), IsMarkerFrame))
        return false;
    if (!edit.marker && markerAfter != markerBefore) return false;
    if (edit.lyrics && !edit.lyrics->empty()) {
        const int lyrics = FirstLyricsFrame(after);
        if (lyrics < 0 || FrameValue(after.frames[size_t(lyrics)]) != *edit.lyrics) return false;
    }
    // Every other frame stays (a removed lyrics frame is gone
    // from the tag after the edit, the next one is not touched there).
    const bool sameVersion = before.major == major;
    if (Untouched(before, edit, false, sameVersion) != Untouched(after, edit, true, sameVersion)) return false;

    // The audio between the tags stays byte for byte.
    const std::string_view old = Bytes(original), now = Bytes(updated);
    const size_t oldStart = std::min(before.tagLength, old.size());
    const size_t newStart = std::min(after.tagLength, now.size());
    const bool oldV1 = HasId3v1(old, oldStart);
    size_t oldEnd = old.size(), newEnd = now.size();
    if (edit.id3v1) {
        if (!HasId3v1(now, newStart)) return false;
        const std::string v1 = RenderId3v1(*edit.id3v1, oldV1 ? old.substr(old.size() - kId3v1Length) : "");
        if (now.substr(now.size() - kId3v1Length) != v1) return false;
        oldEnd -= oldV1 ? kId3v1Length : 0;
        newEnd -= kId3v1Length;
    }
    return old.substr(oldStart, oldEnd - oldStart) == now.substr(newStart, newEnd - newStart);
}

// id3lib handles what it parses and renders correctly: tags of version 2.2
// and 2.3 (or none) without compressed or encrypted frames, changed to texts
// that fit ISO-8859-1, in frames that are ISO-8859-1 already or hold a text
// field alone (a Unicode description would be garbled). It rewrites the
// frames it parsed into the same bytes, where TagLib converts some (a
// version 2.3 TCON "(3)Dance" becomes "Dance"). Anything else goes to TagLib.
bool Id3libServes(const CId3v2Tag& tag, const CFileBlock& original, const CTagEdit& edit) {
    if (tag.major == 4) return false;
    if (tag.major == 0 && tag.tagLength != 0) return false;  // a version id3lib cannot parse
    const CId3v2Layout layout =
        ScanId3v2(reinterpret_cast<const uint8_t*>(original.data.get()), original.length);
    if (layout.Id3libUnsafe()) return false;
    for (const CId3v2Frame& frame : tag.frames)
        if (!frame.readable) return false;
    std::string latin1;
    auto editable = [&](int index, const std::string& text) {
        if (!Utf8ToLatin1(text, latin1)) return false;
        if (index < 0) return true;
        const CId3v2Frame& frame = tag.frames[size_t(index)];
        const bool textOnly = frame.id[0] == 'T' && frame.id != "TXXX" && frame.id != "TXX";
        return textOnly || (!frame.body.empty() && frame.body[0] == '\0');
    };
    for (int s = 0; s < kSlotMarker; ++s)
        if (edit.change[s] && !editable(FirstSlotFrame(tag, ETagSlot(s)), edit.text[s])) return false;
    if (edit.lyrics && !edit.lyrics->empty() && !editable(FirstLyricsFrame(tag), *edit.lyrics)) return false;
    return true;
}

// Runs one library over a fresh copy; the result when it reads back as edited.
std::optional<CFileBlock> TryLibrary(const CFileBlock& original, const CTagEdit& edit, bool id3lib,
                                     int32_t major) {
    try {
        CWorkFolder folder;
        const std::string work = folder.File("work.mp3");
        WritePlainFile(work, original);
        if (id3lib) {
            ApplyWithId3lib(work, edit);
        } else {
            ApplyWithTagLib(work, edit, major);
        }
        CFileBlock updated = ReadWholeFile(work.c_str());
        if (edit.id3v1) {
            const CId3v2Tag tag = ParseBlock(updated);
            std::string bytes(Bytes(updated));
            const CId3v2Tag old = ParseBlock(original);
            const std::string_view source = Bytes(original);
            const bool oldV1 = HasId3v1(source, std::min(old.tagLength, source.size()));
            const std::string v1 = RenderId3v1(*edit.id3v1, oldV1 ? source.substr(source.size() - kId3v1Length) : "");
            if (HasId3v1(bytes, std::min(tag.tagLength, bytes.size()))) {
                bytes.replace(bytes.size() - kId3v1Length, kId3v1Length, v1);
            } else {
                bytes += v1;
            }
            CStreamPtr stream(OpenFile(work.c_str(), "wb"));
            WriteAll(stream.get(), bytes.data(), bytes.size());
            CloseStream(stream.release());
            updated = ReadWholeFile(work.c_str());
        }
        if (!ReadsAsEdited(original, updated, edit)) return std::nullopt;
        return updated;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string NumberText(int32_t number) { return std::to_string(number); }

int32_t ApplyTagEdit(const std::string& path, const CTagEdit& edit) {
    CFileBlock original;
    if (const int32_t refused = LoadForRewrite(path, original)) return refused;
    const CId3v2Tag tag = ParseBlock(original);
    const int32_t major = tag.major == 4 ? 4 : 3;

    std::optional<CFileBlock> updated;
    if (Id3libServes(tag, original, edit)) updated = TryLibrary(original, edit, true, major);
    // TagLib also takes over when id3lib's result does not read back as
    // edited (frames of version 2.2 it renders badly, for one).
    if (!updated) updated = TryLibrary(original, edit, false, major);
    if (!updated) return eUnspecified;
    WriteWholeFile(path.c_str(), updated->data.get(), updated->length, EFileMode::Shared, &original.stamp);
    return 0;
}
