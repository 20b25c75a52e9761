/*
 * Bounded C-string helpers that cut text at a point chosen by Utf8PrefixLength, so a cut falls
 * between characters. Copy, append, prepend and formatted writes all end in CopyBounded, which
 * keeps the prefix that fits and terminates it. The search, extraction, blank-skipping and
 * decimal-parsing helpers walk NUL-terminated text and return pointers that the caller can
 * continue from. The remaining helpers replace a string owned through std::free and format
 * durations and byte counts.
 */
#include "foundation/text.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/utf8.h"

// Size 0 writes nothing. Otherwise at most size - 1 bytes are kept, and the return points at the
// new terminator so calls can be chained. memmove allows src to overlap dst.
char* CopyBounded(char* dst, size_t size, const char* src) {
    if (size == 0) return dst;
    const size_t n = Utf8PrefixLength(src, size - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return dst + n;
}

char* AppendBounded(char* dst, size_t size, const char* src) {
    // strnlen stops at size, so an unterminated dst is not read past its end.
    size_t used = strnlen(dst, size);
    if (used >= size) {
        // An unterminated destination: terminate it rather than run past it.
        if (size > 0) dst[size - 1] = '\0';
        return size > 0 ? dst + size - 1 : dst;
    }
    // The text goes into the space left after the existing text, so the whole result still fits in
    // size.
    return CopyBounded(dst + used, size - used, src);
}

char* PrependBounded(char* dst, size_t size, const char* prefix) {
    // The prefix and dst are joined in a 64 KiB heap buffer first, because dst is both the source
    // and the target; the join is then cut to size. For example, dst "b" with prefix "a" gives
    // "ab".
    constexpr size_t kWork = 65536;
    auto work = std::make_unique<char[]>(kWork);
    char* end = CopyBounded(work.get(), kWork, prefix);
    CopyBounded(end, kWork - static_cast<size_t>(end - work.get()), dst);
    return CopyBounded(dst, size, work.get());
}

void FormatBounded(char* dst, size_t size, const char* format, ...) {
    if (size == 0) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so a copy is kept for the second formatting.
    va_copy(again, args);
    const int length = std::vsnprintf(dst, size, format, args);
    va_end(args);
    // For example, with size 4 and a 6-character text, a length of 6 triggers the second pass, and
    // CopyBounded then keeps at most 3 bytes.
    if (length >= 0 && static_cast<size_t>(length) >= size) {
        // Cut: format the whole text once more so the cut can fall between characters.
        std::string whole(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        whole.resize(static_cast<size_t>(length));
        CopyBounded(dst, size, whole.c_str());
    }
    va_end(again);
    // dst is terminated even when vsnprintf reports an error.
    dst[size - 1] = '\0';
}

namespace {

using FindFn = const char* (*)(const char*, const char*);

const char* FindCase(const char* text, const char* marker) { return std::strstr(text, marker); }

const char* Extract(FindFn find, const char* text, const char* startMarker, const char* endMarker,
                    char* out, size_t outSize) {
    // The end marker is searched for only after the start marker. On any miss, out is untouched
    // and nullptr is returned.
    const char* start = find(text, startMarker);
    if (start == nullptr) return nullptr;
    start += std::strlen(startMarker);
    const char* end = find(start, endMarker);
    if (end == nullptr) return nullptr;
    if (outSize > 0) {
        // An outSize of 0 skips the copy but still reports the position.
        const size_t n = Utf8PrefixLength(std::string_view(start, static_cast<size_t>(end - start)), outSize - 1);
        std::memmove(out, start, n);
        out[n] = '\0';
    }
    // The return points past endMarker, so the caller can extract the next occurrence.
    return end + std::strlen(endMarker);
}

}  // namespace

const char* FindNoCase(const char* text, const char* marker) {
    size_t n = std::strlen(marker);
    // The comparison runs once at the terminator before the loop stops, and an empty marker
    // matches at text itself.
    for (const char* p = text;; ++p) {
        if (strncasecmp(p, marker, n) == 0) return p;
        if (*p == '\0') return nullptr;
    }
}

const char* ExtractBetween(const char* text, const char* startMarker, const char* endMarker,
                           char* out, size_t outSize) {
    return Extract(FindCase, text, startMarker, endMarker, out, outSize);
}

const char* ExtractBetweenNoCase(const char* text, const char* startMarker,
                                 const char* endMarker, char* out, size_t outSize) {
    return Extract(FindNoCase, text, startMarker, endMarker, out, outSize);
}

const char* FindAfter(const char* text, const char* marker) {
    const char* p = std::strstr(text, marker);
    return p ? p + std::strlen(marker) : nullptr;
}

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

char* SkipBlanks(char* text) {
    return const_cast<char*>(SkipBlanks(static_cast<const char*>(text)));
}

char* TrimTrailingBlanks(char* text) {
    // Only spaces and tabs are trimmed; the return points at the new terminator.
    char* end = text + std::strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
    *end = '\0';
    return end;
}

const char* ParseDecimalField(const char* text, const char* delimiters, int64_t* result) {
    // For example, "  42,7" with the delimiters "," stores 42 and returns a pointer to "7".
    // Leading blanks are skipped, but any other non-digit, including a blank after the digits,
    // returns nullptr, and so does an empty field.
    const char* p = SkipBlanks(text);
    int64_t value = 0;
    int digits = 0;
    while (*p != '\0' && std::strchr(delimiters, *p) == nullptr) {
        if (*p < '0' || *p > '9') return nullptr;
        // More than 32 digits fail outright, even though larger values that have fewer digits only
        // saturate.
        if (++digits > 32) return nullptr;
        int d = *p - '0';
        // Saturate instead of overflowing; 32 digits do not fit in 64 bits.
        value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
        ++p;
    }
    if (digits == 0) return nullptr;
    *result = value;
    // The pointer steps past the delimiter, but never past the end of the text.
    return *p != '\0' ? p + 1 : p;
}

void UpperCaseInPlace(char* text) {
    for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void AssignBytes(char** owner, const void* bytes, size_t length) {
    // The new block is filled before the old one is freed, so bytes may point into the text that
    // *owner holds.
    char* block = static_cast<char*>(AllocOrThrow(length + 1));
    std::memcpy(block, bytes, length);
    block[length] = '\0';
    std::free(*owner);
    *owner = block;
}

void AssignString(char** owner, const char* source) {
    AssignBytes(owner, source, std::strlen(source));
}

char* DuplicateString(const char* text) {
    char* copy = nullptr;
    AssignString(&copy, text);
    return copy;
}

void FreeAndNull(char** owner) {
    std::free(*owner);
    *owner = nullptr;
}

void FormatDuration(char* out, size_t size, int64_t seconds) {
    // The hours do not wrap at 24: 90061 seconds give "25:01:01".
    int64_t hours = seconds / 3600;
    int64_t rest = seconds % 3600;
    FormatBounded(out, size, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(rest / 60), static_cast<long long>(rest % 60));
}

void FormatSize(char* out, size_t size, int64_t bytes, bool longUnits) {
    if (bytes < 1024) {
        FormatBounded(out, size, "%lld bytes", static_cast<long long>(bytes));
        return;
    }
    // The unit is the largest of KB, MB and GB that the value reaches: 1536 bytes give "1.5 KB",
    // and values beyond gigabytes stay in GB.
    int steps = bytes < 1048576 ? 1 : bytes < 1073741824 ? 2 : 3;
    static const char* const kShort[] = {"KB", "MB", "GB"};
    static const char* const kLong[] = {"kilobytes", "megabytes", "gigabytes"};
    float value = static_cast<float>(bytes);
    for (int i = 0; i < steps; ++i) value *= 1.0f / 1024.0f;
    FormatBounded(out, size, "%.01f %s", static_cast<double>(value),
                  (longUnits ? kLong : kShort)[steps - 1]);
}
