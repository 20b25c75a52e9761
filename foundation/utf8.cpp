/*
 * Decodes, validates, repairs and case-folds UTF-8 held in string_views. Utf8SequenceLength is the
 * one check of a well-formed sequence; DecodeUtf8At builds on it and takes any byte that starts no
 * sequence as its ISO-8859-1 value, so RepairUtf8, Utf8ToLatin1 and the folding, comparing and
 * searching functions can walk any bytes without failing. Folding goes upper then lower through a
 * UTF-8 locale object, cached in a table for code points below U+0800; when no such locale can be
 * made, characters from U+0080 up stay as they are.
 */
#include "foundation/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstring>

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

char32_t AsciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The wide-character functions of a UTF-8 locale object, so the process's
// own locale (often "C") does not matter. Created once, never freed.
locale_t Utf8Locale() {
    // Both newlocale attempts may fail; the null result is then kept, and FoldWithLocale returns
    // its input unchanged.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, char32_t* character) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        if (character != nullptr) *character = lead;
        return 1;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 to 0xFF only codes
    // beyond U+10FFFF, so they fall to the last branch and return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut by the end of the view is refused before any continuation byte is read.
    if (length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if (!IsContinuation(byte(k))) return 0;
        value = value << 6 | (byte(k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below the three-byte minimum 0x800 (overlong), and ED A0 80
    // decodes to 0xD800 (a surrogate); both return 0.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (character != nullptr) *character = value;
    return length;
}

char32_t DecodeUtf8At(std::string_view text, size_t* pos) {
    // Precondition: *pos < text.size(); the byte is read without a bounds check.
    const unsigned char lead = static_cast<unsigned char>(text[*pos]);
    if (lead < 0x80) {
        ++*pos;
        return lead;
    }
    char32_t character = 0;
    const size_t length = Utf8SequenceLength(text.substr(*pos), &character);
    // A byte that starts no sequence moves on by one and comes back as its own value, so a lone
    // 0xE9 decodes to U+00E9.
    if (length == 0) {
        ++*pos;
        return lead;
    }
    *pos += length;
    return character;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string RepairUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // Room for growth: each repaired byte from 0x80 up becomes two bytes.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (size_t i = 0; i < bytes.size();) AppendUtf8(out, DecodeUtf8At(bytes, &i));
    return out;
}

void RepairUtf8InPlace(char* text, size_t size) {
    if (size == 0) return;
    // Reads at most size - 1 bytes, so a text with no terminator in the buffer is taken as filling
    // it; the terminator written below then ends it there.
    const std::string_view current(text, strnlen(text, size - 1));
    if (IsValidUtf8(current)) {
        text[current.size()] = '\0';
        return;
    }
    const std::string repaired = RepairUtf8(current);
    // Repair can lengthen the text, so it is cut again on a character boundary to fit size - 1
    // bytes.
    const size_t n = Utf8PrefixLength(repaired, size - 1);
    std::memcpy(text, repaired.data(), n);
    text[n] = '\0';
}

size_t Utf8PrefixLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // A byte at maxBytes that is not a continuation starts a new character (or stands alone), so
    // cutting right before it splits nothing.
    if (!IsContinuation(static_cast<unsigned char>(text[maxBytes]))) return maxBytes;
    // The cut falls on a continuation byte: find the lead of its sequence.
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const size_t lead = maxBytes - back;
        if (IsContinuation(static_cast<unsigned char>(text[lead]))) continue;
        const size_t length = Utf8SequenceLength(text.substr(lead));
        // Example: "aé" is 61 C3 A9 and maxBytes is 2; text[2] is a continuation, back 1 finds the
        // lead C3 at 1, its length 2 exceeds 1, so the cut moves to 1. A lead that starts no valid
        // sequence (length 0) counts as a single byte, and maxBytes stands.
        return length > back ? lead : maxBytes;
    }
    // Reached when the three bytes before the cut, or all of a shorter prefix, are continuations:
    // no lead lies within a four-byte sequence's reach, so the cut stays.
    return maxBytes;
}

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() * 2);
    for (unsigned char c : latin1) AppendUtf8(out, c);
    return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = DecodeUtf8At(utf8, &i);
        // A stray byte was decoded as its own value, so it passes through unchanged.
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return out;
}

bool FitsLatin1(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();)
        if (DecodeUtf8At(utf8, &i) > 0xFF) return false;
    return true;
}

namespace {

constexpr char32_t kTableEnd = 0x800;  // the two-byte range: Latin, Greek, Cyrillic, ...

char32_t FoldWithLocale(char32_t c) {
    const locale_t locale = Utf8Locale();
    if (locale == static_cast<locale_t>(nullptr)) return c;
    // Upper then lower, so that final sigma, long s and the like fold with their kin.
    const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
    return static_cast<char32_t>(towlower_l(upper, locale));
}

// The commonest characters fold through a table made once.
const std::array<char32_t, kTableEnd>& FoldTable() {
    static const std::array<char32_t, kTableEnd> table = [] {
        std::array<char32_t, kTableEnd> folded{};
        // Filled on first use, with one locale call for each of the 0x780 non-ASCII entries; the
        // language makes this static initialization thread-safe.
        for (char32_t c = 0; c < kTableEnd; ++c) folded[c] = c < 0x80 ? AsciiLower(c) : FoldWithLocale(c);
        return folded;
    }();
    return table;
}

}  // namespace

char32_t FoldCase(char32_t c) {
    if (c < 0x80) return AsciiLower(c);
    return c < kTableEnd ? FoldTable()[c] : FoldWithLocale(c);
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // ASCII bytes skip decoding; a stray high byte folds as its ISO-8859-1 character and is
        // written back as two bytes, so the result can be longer than the input.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(AsciiLower(byte));
            ++i;
        } else {
            AppendUtf8(out, FoldCase(DecodeUtf8At(text, &i)));
        }
    }
    return out;
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        char32_t fa, fb;
        // Identical ASCII bytes need no folding, which keeps the common case cheap.
        if (ca == cb && ca < 0x80) {
            ++i, ++j;
            continue;
        }
        // When both bytes are ASCII, lowercase bytes are compared, ordering as strcasecmp does.
        // Otherwise each side decodes one character; with the locale present, É (C3 89) and é (C3
        // A9) both fold to U+00E9.
        if ((ca | cb) < 0x80) {
            fa = AsciiLower(ca), fb = AsciiLower(cb);
            ++i, ++j;
        } else {
            fa = FoldCase(DecodeUtf8At(a, &i));
            fb = FoldCase(DecodeUtf8At(b, &j));
        }
        // Order follows folded code points, not the raw bytes.
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    // When one text is a folded prefix of the other, the longer one orders after it.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) { return CompareIgnoringCase(a, b) == 0; }

size_t FindIgnoringCase(std::string_view text, std::string_view marker) {
    // Moves i through text and j through marker one character at a time; text running out first
    // fails the match, and an empty marker matches at once.
    const auto matchesAt = [&](size_t i) {
        for (size_t j = 0; j < marker.size();) {
            if (i >= text.size() || FoldCase(DecodeUtf8At(text, &i)) != FoldCase(DecodeUtf8At(marker, &j)))
                return false;
        }
        return true;
    };
    // Start moves one character at a time, so matches are reported only on character boundaries.
    // Start == text.size() is tried as well, where only an empty marker can match, and the break
    // stops DecodeUtf8At from reading past the end.
    for (size_t start = 0; start <= text.size(); DecodeUtf8At(text, &start)) {
        if (matchesAt(start)) return start;
        if (start == text.size()) break;
    }
    return std::string_view::npos;
}
