#pragma once
// UTF-8 text: validity, repair of bytes from outside, cuts on character
// boundaries, conversion from and to ISO-8859-1, and comparisons that ignore
// letter case for all of Unicode.

#include <cstddef>
#include <string>
#include <string_view>

// Length of the well-formed sequence that starts the text (1 for ASCII), or 0
// when its first byte starts none: a stray continuation byte, an overlong
// form, a surrogate, a code beyond U+10FFFF or a sequence cut by the end.
size_t Utf8SequenceLength(std::string_view text, char32_t* character = nullptr);

// The character at *pos, moving *pos behind it. A byte that starts no
// well-formed sequence is taken as its ISO-8859-1 character.
char32_t DecodeUtf8At(std::string_view text, size_t* pos);
void AppendUtf8(std::string& out, char32_t character);

bool IsValidUtf8(std::string_view text);
// Every byte that starts no well-formed sequence becomes its ISO-8859-1
// character; valid text comes back unchanged.
std::string RepairUtf8(std::string_view bytes);
// The same for a NUL-terminated text in a buffer of size bytes; the result
// is cut on a character boundary to fit.
void RepairUtf8InPlace(char* text, size_t size);

// The longest prefix of at most maxBytes bytes that does not end inside a
// character (bytes that are not UTF-8 count as characters of their own).
size_t Utf8PrefixLength(std::string_view text, size_t maxBytes);

std::string Latin1ToUtf8(std::string_view latin1);
// Characters beyond U+00FF become "?"; bytes that are not UTF-8 pass as they are.
std::string Utf8ToLatin1(std::string_view utf8);
// True when every character lies within ISO-8859-1 (U+0000 to U+00FF).
bool FitsLatin1(std::string_view utf8);

// Simple case folding: "É" and "é", "Σ", "σ" and "ς" fold alike.
char32_t FoldCase(char32_t character);
std::string FoldCase(std::string_view text);
// Orders and compares by folded characters; ASCII text orders as strcasecmp does.
int CompareIgnoringCase(std::string_view a, std::string_view b);
bool EqualIgnoringCase(std::string_view a, std::string_view b);
// Position of the first occurrence of marker in text ignoring case, or npos.
size_t FindIgnoringCase(std::string_view text, std::string_view marker);
