#pragma once
// Internal to library/: the song values of a file's tags, read from the tag
// bytes themselves (both tag libraries lose text: id3lib reads no version 2.4
// frame and garbles UTF-16, so reading never goes through them).

#include <string>

#include "library/id3v2_layout.h"
#include "library/tags.h"

// The frames this module reads or writes, in the order of the slots below.
enum ETagSlot : int {
    kSlotTitle, kSlotAlbum, kSlotArtist, kSlotYear, kSlotGenre, kSlotComment, kSlotCopyright, kSlotUrl,
    kSlotDisc, kSlotTrack, kSlotMarker, kSlotCount
};

// Texts read for the numbers and the marker are cut at this many bytes.
inline constexpr size_t kWorkReadLimit = 255;

// The identifier of the slot's frame in a tag of this major version (the
// year is TDRC in version 2.4, where TYER does not exist).
std::string SlotFrameId(ETagSlot slot, int32_t major);

// Index in tag.frames of the first frame of the slot, or -1. The year is the
// first TYER, else TDRC, else TDRL (release time, as some taggers store the
// year in version 2.4) frame in any version.
int FirstSlotFrame(const CId3v2Tag& tag, ETagSlot slot);

// A frame's value as UTF-8, whole: the URL of a URL frame, else the text of
// a text, user text, comment or lyrics frame (its first value); empty for
// other frames.
std::string FrameValue(const CId3v2Frame& frame);

// The value of one slot as it reads, cut to the slot's capacity on a
// character boundary (the numbers and the marker: to kWorkReadLimit).
std::string SlotValue(const CId3v2Tag& tag, ETagSlot slot);

// The values of the ID3v2 tag, with the ID3v1 tag (128 bytes or empty)
// filling the values whose frames the ID3v2 tag lacks.
CFileTags ValuesOfTags(const CId3v2Tag& tag, const std::string& id3v1);

// The slot's capacity in bytes, terminator included (the numbers and the
// marker: kWorkReadLimit + 1).
size_t SlotCapacity(ETagSlot slot);
