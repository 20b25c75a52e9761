#pragma once
// Internal to library/: the conversions between the text encodings of ID3
// tags and UTF-8, the encoding of the application's texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/utf8.h"

// ID3v2 text encodings, as the byte in front of a frame's text.
enum EId3Encoding : uint8_t {
    kId3Latin1 = 0,   // ISO-8859-1
    kId3Utf16 = 1,    // UTF-16 with a byte order mark
    kId3Utf16Be = 2,  // UTF-16 big-endian, no mark (version 2.4)
    kId3Utf8 = 3,     // version 2.4
};

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
size_t Utf8CutLength(std::string_view utf8, size_t maxBytes);

// The text in ISO-8859-1 when every character fits; false otherwise.
bool Utf8ToLatin1(std::string_view utf8, std::string& latin1);
// Every character that ISO-8859-1 cannot hold becomes "?".
std::string Utf8ToLatin1Lossy(std::string_view utf8);

// UTF-16 code units in the given byte order, without a mark.
std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian);

// The first value of an ID3 text in the given encoding, as UTF-8: it ends at
// the first terminator of its encoding. Text marked ISO-8859-1 that is valid
// UTF-8 and holds a byte above 127 was written as UTF-8 by its program, and
// reads as such.
std::string DecodeId3Text(uint8_t encoding, std::string_view bytes);

// Position behind the terminator of the text starting at pos (the end of the
// bytes when there is none): one NUL for ISO-8859-1 and UTF-8, two for UTF-16,
// on a code unit boundary.
size_t SkipId3Text(uint8_t encoding, std::string_view bytes, size_t pos);
