#pragma once
// A song's lyrics: the unsynchronised lyrics (USLT) frame of its ID3 tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Lyrics are read and written up to this many bytes of UTF-8.
inline constexpr size_t kLyricsLimit = 32767;

// The text of the first USLT frame of the file's ID3v2 tag, as UTF-8 (cut at
// kLyricsLimit on a character boundary); none when there is no such frame or
// the file cannot be read.
std::optional<std::string> ReadLyrics(const std::string& path);

// Sets the text of the first USLT frame of the ID3v2 tag, adding the frame
// when there is none, or removes that frame when the text is empty; the text
// is written as WriteTags writes a value, and text equal to what reads from
// the file changes nothing. Only the ID3v2 tag is rewritten (in its version);
// other frames and the ID3v1 tag stay. Returns 0 or an error code as
// WriteTags does; the file then stays as it was.
[[nodiscard]] int32_t WriteLyrics(const std::string& path, const std::string& text);
