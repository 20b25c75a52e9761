#pragma once
// Moving tag values between an MP3 file's ID3 tags and a CTagValues record.
//
// Frames: title TIT2, album TALB, artist TPE1, year TYER (else TDRC or TDRL),
// genre TCON, comment COMM, copyright TCOP, url WXXX (URL field), disc TPOS,
// track TRCK, and the application's marker: a TXXX frame whose text is
// "melodex". The first frame of an identifier is the one used, and of a frame
// holding several values its first. Values are UTF-8 whatever the tag's
// encoding; ID3v1 text is ISO-8859-1.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/tag_values.h"

class CFileWindow;

// The marker text, compared byte for byte.
inline constexpr char kMarkerText[] = "melodex";
inline constexpr size_t kMarkerLength = sizeof kMarkerText - 1;

struct CFileTags {
    CTagValues values{};
    bool marked = false;  // the tag carries the application's marker
};

// Reads the ID3v2 tag (version 2.2, 2.3 or 2.4) at the front, with the ID3v1
// tag at the end filling the values whose frames it lacks; each value is cut
// to its field's capacity on a character boundary. Never fails: a file that
// cannot be opened or parsed reads as empty values, 0 numbers, no marker.
CFileTags ReadTags(const std::string& path);
// The same through a file already open.
CFileTags ReadTags(CFileWindow& file);

enum class EMarker {
    Remove,  // TXXX frames holding the marker go; other TXXX frames stay
    Set,     // the first TXXX frame holds the marker: a new frame goes in
             // front of other programs' TXXX frames instead of over them
};

// Writes the values into the file's ID3v2 tag in its version (2.4 stays 2.4,
// 2.2 and 2.3 become 2.3) and renders its ID3v1 tag from them (ISO-8859-1,
// "?" for what it cannot hold). Only a value that differs from what the frame
// reads is written, in ISO-8859-1 when every character fits, else in UTF-16
// with a byte order mark (2.3) or UTF-8 (2.4); every other frame keeps its
// content, so a value cut on reading is never cut in the file.
//
// Returns 0 when the file holds the new values, or an error code (the file
// then stays as it was): -43 vanished, -45 read-only (no owner write
// permission), -50 no regular file, an errno code when it cannot be opened
// for writing or replaced, -1 when no tag library's update reads back as
// written (a file without MPEG audio, frames no library keeps as they were).
[[nodiscard]] int32_t WriteTags(const std::string& path, const CTagValues& values, EMarker marker);

// True when the file's ID3v2 tag holds an unsynchronised lyrics (USLT) frame.
bool HasLyricsFrame(const std::string& path);

// A tag text as a number: optional leading white space and sign, then digits
// up to the first non-digit; no digits give 0. Saturates at the int32 range.
int32_t ParseTagNumber(const char* text);
