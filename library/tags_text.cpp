/*
 * Converts between ID3 text encodings and UTF-8: UTF-16 decoding with surrogate pairs and
 * byte-order guessing, UTF-8 to UTF-16 encoding, and terminator scanning. DecodeId3Text combines
 * these to read the first value of a frame's text. The ISO-8859-1 conversions and UTF-8 repair
 * come from foundation/utf8.h.
 */
#include "library/tags_text.h"

#include "foundation/utf8.h"

namespace {

// The caller guarantees pos + 1 is inside s.
uint16_t Unit(std::string_view s, size_t pos, bool bigEndian) {
    const auto a = static_cast<uint8_t>(s[pos]);
    const auto b = static_cast<uint8_t>(s[pos + 1]);
    return bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
}

// UTF-16 without a mark: the byte order whose high bytes are zero more often
// (text in any script repeats its high byte; Latin text has it zero).
bool GuessBigEndian(std::string_view s) {
    // "A" in little-endian is 41 00, giving oddZero 1 and evenZero 0, so little-endian. A tie also
    // gives little-endian.
    size_t evenZero = 0, oddZero = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        evenZero += s[i] == '\0';
        oddZero += s[i + 1] == '\0';
    }
    return evenZero > oddZero;
}

std::string Utf16ToUtf8(std::string_view s, bool bigEndian) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        uint32_t code = Unit(s, i, bigEndian);
        // A high surrogate joins only a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < s.size()) {
            const uint16_t low = Unit(s, i + 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // Covers an unpaired high surrogate, or a low surrogate without a preceding high one.
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;  // a lone surrogate
        AppendUtf8(out, static_cast<char32_t>(code));
    }
    return out;
}

}  // namespace

size_t Utf8CutLength(std::string_view utf8, size_t maxBytes) { return Utf8PrefixLength(utf8, maxBytes); }

bool Utf8ToLatin1(std::string_view utf8, std::string& latin1) {
    if (!FitsLatin1(utf8)) return false;
    latin1 = Utf8ToLatin1(utf8);
    return true;
}

std::string Utf8ToLatin1Lossy(std::string_view utf8) { return Utf8ToLatin1(utf8); }

std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    auto put = [&](uint32_t unit) {
        const char hi = char(unit >> 8), lo = char(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (size_t pos = 0; pos < utf8.size();) {
        uint32_t code = DecodeUtf8At(utf8, &pos);
        // The reverse of the pairing above: 0x1F600 becomes D83D DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

size_t SkipId3Text(uint8_t encoding, std::string_view bytes, size_t pos) {
    // UTF-16 terminators are checked only at even offsets from pos, so a zero byte that ends one
    // unit and starts the next does not end the text.
    if (encoding == kId3Utf16 || encoding == kId3Utf16Be) {
        for (size_t i = pos; i + 1 < bytes.size(); i += 2)
            if (bytes[i] == '\0' && bytes[i + 1] == '\0') return i + 2;
        return bytes.size();
    }
    const size_t end = bytes.find('\0', pos);
    return end == std::string_view::npos ? bytes.size() : end + 1;
}

std::string DecodeId3Text(uint8_t encoding, std::string_view bytes) {
    size_t end = SkipId3Text(encoding, bytes, 0);
    if (encoding == kId3Utf16 || encoding == kId3Utf16Be) {
        std::string_view text = bytes.substr(0, end);
        // The terminator that SkipId3Text included is dropped before decoding.
        if (text.size() >= 2 && text[text.size() - 1] == '\0' && text[text.size() - 2] == '\0')
            text.remove_suffix(2);
        bool bigEndian = encoding == kId3Utf16Be;
        if (text.size() >= 2) {
            const auto a = static_cast<uint8_t>(text[0]), b = static_cast<uint8_t>(text[1]);
            // A byte order mark overrides the encoding byte, even for encoding 2.
            if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
                bigEndian = a == 0xFE;
                text.remove_prefix(2);
            } else if (encoding == kId3Utf16) {
                bigEndian = GuessBigEndian(text);
            }
        }
        return Utf16ToUtf8(text, bigEndian);
    }
    // Drops the single NUL terminator included by SkipId3Text.
    if (end > 0 && end <= bytes.size() && bytes[end - 1] == '\0') --end;
    const std::string_view text = bytes.substr(0, end);
    if (encoding == kId3Utf8) return RepairUtf8(text);
    // Any other encoding byte is taken as ISO-8859-1, as readers commonly do.
    bool high = false;
    for (char c : text) high |= static_cast<uint8_t>(c) > 127;
    // The bytes C3 A9 marked ISO-8859-1 therefore read as "é" rather than "Ã©". Pure ASCII reads
    // the same either way.
    if (high && IsValidUtf8(text)) return std::string(text);
    return Latin1ToUtf8(text);
}
