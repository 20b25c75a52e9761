#include "library/tags_text.h"

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at pos, with its code point; 0 when the
// byte there starts none (overlong forms and surrogates are invalid).
size_t Utf8Sequence(std::string_view s, size_t pos, uint32_t& code) {
    const auto b0 = static_cast<uint8_t>(s[pos]);
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    size_t length = 0;
    uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, min = 0x80, code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, min = 0x800, code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, min = 0x10000, code = b0 & 0x07;
    } else {
        return 0;
    }
    if (pos + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

uint16_t Unit(std::string_view s, size_t pos, bool bigEndian) {
    const auto a = static_cast<uint8_t>(s[pos]);
    const auto b = static_cast<uint8_t>(s[pos + 1]);
    return bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
}

// UTF-16 without a mark: the byte order whose high bytes are zero more often
// (text in any script repeats its high byte; Latin text has it zero).
bool GuessBigEndian(std::string_view s) {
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
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < s.size()) {
            const uint16_t low = Unit(s, i + 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;  // a lone surrogate
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char c : latin1) AppendUtf8(out, static_cast<uint8_t>(c));
    return out;
}

std::string RepairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(bytes, pos, code);
        if (length == 0) {
            AppendUtf8(out, static_cast<uint8_t>(bytes[pos++]));
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(bytes, pos, code);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

size_t Utf8CutLength(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8.size();
    size_t cut = maxBytes;
    // Back over continuation bytes to the start of the character cut through.
    while (cut > 0 && (static_cast<uint8_t>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

bool Utf8ToLatin1(std::string_view utf8, std::string& latin1) {
    latin1.clear();
    for (size_t pos = 0; pos < utf8.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(utf8, pos, code);
        if (length == 0) code = static_cast<uint8_t>(utf8[pos]);
        if (code > 0xFF) return false;
        latin1 += char(code);
        pos += length == 0 ? 1 : length;
    }
    return true;
}

std::string Utf8ToLatin1Lossy(std::string_view utf8) {
    std::string out;
    for (size_t pos = 0; pos < utf8.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(utf8, pos, code);
        if (length == 0) code = static_cast<uint8_t>(utf8[pos]);
        out += code > 0xFF ? '?' : char(code);
        pos += length == 0 ? 1 : length;
    }
    return out;
}

std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    auto put = [&](uint32_t unit) {
        const char hi = char(unit >> 8), lo = char(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (size_t pos = 0; pos < utf8.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(utf8, pos, code);
        if (length == 0) code = static_cast<uint8_t>(utf8[pos]);
        pos += length == 0 ? 1 : length;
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
        if (text.size() >= 2 && text[text.size() - 1] == '\0' && text[text.size() - 2] == '\0')
            text.remove_suffix(2);
        bool bigEndian = encoding == kId3Utf16Be;
        if (text.size() >= 2) {
            const auto a = static_cast<uint8_t>(text[0]), b = static_cast<uint8_t>(text[1]);
            if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
                bigEndian = a == 0xFE;
                text.remove_prefix(2);
            } else if (encoding == kId3Utf16) {
                bigEndian = GuessBigEndian(text);
            }
        }
        return Utf16ToUtf8(text, bigEndian);
    }
    if (end > 0 && end <= bytes.size() && bytes[end - 1] == '\0') --end;
    const std::string_view text = bytes.substr(0, end);
    if (encoding == kId3Utf8) return RepairUtf8(text);
    // Any other encoding byte is taken as ISO-8859-1, as readers commonly do.
    bool high = false;
    for (char c : text) high |= static_cast<uint8_t>(c) > 127;
    if (high && IsValidUtf8(text)) return std::string(text);
    return Latin1ToUtf8(text);
}
