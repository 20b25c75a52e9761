#pragma once
// Internal to library/: one change to a file's tags, carried out by the tag
// library that serves the file, on a private copy that replaces the file only
// once it reads back as intended.

#include <cstdint>
#include <optional>
#include <string>

#include "library/tags.h"
#include "library/tags_read.h"

struct CTagEdit {
    // Slots whose first frame gets a new text (created when missing); the
    // marker slot is handled by marker below.
    bool change[kSlotCount] = {};
    std::string text[kSlotCount];         // UTF-8; the URL holds ISO-8859-1 characters only
    std::optional<EMarker> marker;        // place or remove the marker frame
    std::optional<std::string> lyrics;    // text of the first USLT frame; empty removes it
    std::optional<CTagValues> id3v1;      // values the ID3v1 tag is rendered from
};

// The two libraries' share of an edit: the ID3v2 tag of the file at path is
// updated in place, nothing else. Both throw CError on failure.
// id3lib: only texts that fit ISO-8859-1 (it garbles UTF-16), in frames that
// are new or already ISO-8859-1; writes version 2.3.
void ApplyWithId3lib(const std::string& path, const CTagEdit& edit);
// TagLib: writes the given major version (3 or 4).
void ApplyWithTagLib(const std::string& path, const CTagEdit& edit, int32_t major);

// Removes frame index of the ID3v2 tag (as parsed into own) from the file at
// path and saves the tag in its version. 0, or -68 when TagLib does not see
// the same frames, or another error code.
int32_t DeleteFrameWithTagLib(const std::string& path, const CId3v2Tag& own, size_t index);

// Carries the edit out: 0 when the file holds it, else an error code and the
// file is unchanged (-43 vanished, -45 read-only, -50 no regular file, an
// errno code when it cannot be read or replaced, -1 when no library's result
// reads back as intended, or a library fails, as TagLib does on a file
// without MPEG audio).
int32_t ApplyTagEdit(const std::string& path, const CTagEdit& edit);

// The text of the ID3 number slots, as written.
std::string NumberText(int32_t number);
