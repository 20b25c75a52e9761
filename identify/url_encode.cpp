/*
 * Percent-escapes text into a bounded, terminated buffer, writing nothing when the size is 0.
 * UrlEncode also escapes URL delimiters, while EscapeUnsafeBytes escapes only control, space, DEL
 * and non-ASCII bytes.
 */
#include "identify/url_encode.h"

#include <cstring>
#include <string_view>

#include "foundation/utf8.h"

namespace {

// Bytes a request line can never hold raw.
bool Unsafe(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

bool Delimiter(unsigned char c) {
    static constexpr char kEscaped[] = "$&+,/:;=?@ \"<>#%{}|\\^~[]`";
    return std::memchr(kEscaped, c, sizeof kEscaped - 1) != nullptr;
}

void Escape(char* out, size_t outSize, const char* text, bool delimiters) {
    if (outSize == 0) {
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t len = 0;
    const size_t room = outSize - 1;
    // room keeps one byte for the terminator, and copying stops once it is used up.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && len < room;) {
        if (!Unsafe(*p) && !(delimiters && Delimiter(*p))) {
            out[len++] = static_cast<char>(*p++);
            continue;
        }
        size_t bytes = 1;
        if (*p >= 0x80) {
            // A character's escapes go out whole or not at all.
            const char* at = reinterpret_cast<const char*>(p);
            // A valid UTF-8 lead byte escapes its whole sequence: "é" (C3 A9) needs six
            // characters, "%C3%A9", and ends the output if fewer remain. An invalid byte is
            // escaped alone.
            bytes = Utf8SequenceLength(std::string_view(at, strnlen(at, 4)));
            if (bytes == 0) bytes = 1;
            if (len + 3 * bytes > room) break;
        }
        for (; bytes > 0; --bytes, ++p) {
            const char escape[3] = {'%', kHex[*p >> 4], kHex[*p & 0xF]};
            for (size_t i = 0; i < 3 && len < room; ++i) {
                out[len++] = escape[i];
            }
        }
    }
    out[len] = '\0';
}

}  // namespace

// For "a b&c", UrlEncode gives "a%20b%26c", while EscapeUnsafeBytes gives "a%20b&c".
void UrlEncode(char* out, size_t outSize, const char* text) { Escape(out, outSize, text, true); }

void EscapeUnsafeBytes(char* out, size_t outSize, const char* text) { Escape(out, outSize, text, false); }
