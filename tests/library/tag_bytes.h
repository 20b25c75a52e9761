#pragma once
// Hand-built ID3 tags for the tag tests: a frame a call, bytes as a string.

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tagbytes {

inline std::string BigEndian32(uint32_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

inline std::string Syncsafe(uint32_t n) {
    return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

// A version 3 frame; version 4 frames carry a syncsafe size.
inline std::string Frame(const std::string& id, const std::string& data, int major = 3,
                         uint16_t flags = 0) {
    const std::string size = major == 4 ? Syncsafe(uint32_t(data.size())) : BigEndian32(uint32_t(data.size()));
    return id + size + char(flags >> 8) + char(flags & 0xFF) + data;
}

// Text frame body in encoding 0.
inline std::string Latin1(const std::string& text) { return std::string(1, '\0') + text; }

// UTF-16 code units of UTF-8 text (no byte order mark).
inline std::string Utf16Units(const std::string& utf8, bool bigEndian) {
    std::string out;
    auto unit = [&](uint32_t u) {
        out += bigEndian ? char(u >> 8) : char(u & 0xFF);
        out += bigEndian ? char(u & 0xFF) : char(u >> 8);
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = uint8_t(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t code = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) code = (code << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        i += n;
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// Text frame body in UTF-16 with a little-endian byte order mark.
inline std::string Utf16(const std::string& utf8) { return std::string("\x01\xFF\xFE", 3) + Utf16Units(utf8, false); }
// ... with a big-endian mark, in UTF-16BE (version 2.4) and in UTF-8 (version 2.4).
inline std::string Utf16Be(const std::string& utf8) { return std::string("\x01\xFE\xFF", 3) + Utf16Units(utf8, true); }
inline std::string Utf16BeNoMark(const std::string& utf8) { return std::string(1, '\x02') + Utf16Units(utf8, true); }
inline std::string Utf8(const std::string& utf8) { return std::string(1, '\x03') + utf8; }

// COMM / TXXX bodies: encoding, (language,) description, text.
inline std::string Comment(const std::string& text) {
    return std::string("\0eng", 4) + std::string(1, '\0') + text;
}
inline std::string UserText(const std::string& text, const std::string& description = "") {
    return std::string(1, '\0') + description + std::string(1, '\0') + text;
}
inline std::string UserUrl(const std::string& url) { return std::string(2, '\0') + url; }

inline std::string Tag(const std::vector<std::string>& frames, int major = 3, size_t padding = 64) {
    std::string body;
    for (const std::string& f : frames) body += f;
    body += std::string(padding, '\0');
    return "ID3" + std::string{char(major), '\0', '\0'} + Syncsafe(uint32_t(body.size())) + body;
}

// An ID3v1.1 tag: 128 bytes.
inline std::string V1(const std::string& title, const std::string& artist, uint8_t track, uint8_t genre) {
    auto field = [](const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); };
    return "TAG" + field(title, 30) + field(artist, 30) + field("", 30) + field("", 4) + field("", 28) +
           std::string(1, '\0') + char(track) + char(genre);
}

// Audio of a small untagged fixture.
inline const std::string& Audio() {
    static const std::string audio = ReadFileBytes(FixtureFile("short_22k_mono_cbr32.mp3"));
    return audio;
}

inline size_t Count(const std::string& bytes, const std::string& what) {
    size_t n = 0;
    for (size_t pos = bytes.find(what); pos != std::string::npos; pos = bytes.find(what, pos + 1)) ++n;
    return n;
}

// The body of the first frame with this identifier in a version 3 tag (4:
// syncsafe frame sizes), or "?".
inline std::string FrameBody(const std::string& file, const std::string& id) {
    const bool v4 = file.size() > 3 && file[3] == 4;
    if (file.compare(0, 3, "ID3") != 0) return "?";
    const size_t end = 10 + ((uint8_t(file[6]) << 21) | (uint8_t(file[7]) << 14) |
                             (uint8_t(file[8]) << 7) | uint8_t(file[9]));
    size_t pos = 10;
    while (pos + 10 <= end && end <= file.size() && file[pos] != '\0') {
        const int shift = v4 ? 7 : 8;
        const uint32_t size = (uint8_t(file[pos + 4]) << (3 * shift)) | (uint8_t(file[pos + 5]) << (2 * shift)) |
                              (uint8_t(file[pos + 6]) << shift) | uint8_t(file[pos + 7]);
        if (file.compare(pos, 4, id) == 0) return file.substr(pos + 10, size);
        pos += 10 + size;
    }
    return "?";
}

}  // namespace tagbytes
