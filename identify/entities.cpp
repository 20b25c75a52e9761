#include "identify/entities.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/errors.h"

namespace {

struct SEntity {
    const char* pattern;
    const char* replacement;
};

// Table order is part of the behaviour (see DecodeEntities). Replacements are
// the UTF-8 bytes of the characters the entities stand for (a few stand for
// plain substitutes: spaces, hyphens, an apostrophe).
constexpr SEntity kEntities[] = {
    {"&lt;", "<"},
    {"&lt ", "< "},
    {"&gt;", ">"},
    {"&gt ", "> "},
    {"&amp;", "&"},
    {"&amp ", "& "},
    {"&quot;", "\""},
    {"&quot ", "\" "},
    {"&nbsp;", " "},
    {"&reg;", "\xC2\xAE"},
    {"&reg ", "\xC2\xAE "},
    {"&copy;", "\xC2\xA9"},
    {"&copy ", "\xC2\xA9 "},
    {"&ensp;", " "},
    {"&emsp;", " "},
    {"&endash;", "-"},
    {"&emdash;", "-"},
    // UTF-8 sequences (acute accent, and two that stand for apostrophes in
    // answers produced from Windows text) and the commonest UTF-8 letters,
    // which stay as they are but keep their place in the search order.
    {"\xC2\xB4", "'"},
    {"\xC2\xE2", "'"},
    {"\xC2\x92", "'"},
    {"\xC3\xA4", "\xC3\xA4"},
    {"\xC3\xB6", "\xC3\xB6"},
    {"\xC3\x9F", "\xC3\x9F"},
    {"\xC3\xB1", "\xC3\xB1"},
    {"\xC3\xB3", "\xC3\xB3"},
    {"&Aacute;", "\xC3\x81"},
    {"&aacute;", "\xC3\xA1"},
    {"&Eacute;", "\xC3\x89"},
    {"&eacute;", "\xC3\xA9"},
    {"&Iacute;", "\xC3\x8D"},
    {"&iacute;", "\xC3\xAD"},
    {"&Oacute;", "\xC3\x93"},
    {"&oacute;", "\xC3\xB3"},
    {"&Uacute;", "\xC3\x9A"},
    {"&uacute;", "\xC3\xBA"},
    {"&Yacute;", "\xC3\x9D"},
    {"&yacute;", "\xC3\xBD"},
    {"&Acirc;", "\xC3\x82"},
    {"&acirc;", "\xC3\xA2"},
    {"&Ecirc;", "\xC3\x8A"},
    {"&ecirc;", "\xC3\xAA"},
    {"&Icirc;", "\xC3\x8E"},
    {"&icirc;", "\xC3\xAE"},
    {"&Ocirc;", "\xC3\x94"},
    {"&ocirc;", "\xC3\xB4"},
    {"&Ucirc;", "\xC3\x9B"},
    {"&ucirc;", "\xC3\xBB"},
    {"&Agrave;", "\xC3\x80"},
    {"&agrave;", "\xC3\xA0"},
    {"&Egrave;", "\xC3\x88"},
    {"&egrave;", "\xC3\xA8"},
    {"&Igrave;", "\xC3\x8C"},
    {"&igrave;", "\xC3\xAC"},
    {"&Ograve;", "\xC3\x92"},
    {"&ograve;", "\xC3\xB2"},
    {"&Ugrave;", "\xC3\x99"},
    {"&ugrave;", "\xC3\xB9"},
    {"&Auml;", "\xC3\x84"},
    {"&auml;", "\xC3\xA4"},
    {"&Euml;", "\xC3\x8B"},
    {"&euml;", "\xC3\xAB"},
    {"&Iuml;", "\xC3\x8F"},
    {"&iuml;", "\xC3\xAF"},
    {"&Ouml;", "\xC3\x96"},
    {"&ouml;", "\xC3\xB6"},
    {"&Atilde;", "\xC3\x83"},
    {"&atilde;", "\xC3\xA3"},
    {"&Otilde;", "\xC3\x95"},
    {"&otilde;", "\xC3\xB5"},
    {"&Aring;", "\xC3\x85"},
    {"&aring;", "\xC3\xA5"},
    {"&Oslash;", "\xC3\x98"},
    {"&oslash;", "\xC3\xB8"},
    {"&AElig;", "\xC3\x86"},
    {"&aelig;", "\xC3\xA6"},
    {"&Ntilde;", "\xC3\x91"},
    {"&Ntilde ", "\xC3\x91 "},
    {"&ntilde;", "\xC3\xB1"},
    {"&ntilde ", "\xC3\xB1 "},
    {"&Ccedil;", "\xC3\x87"},
    {"&ccedil;", "\xC3\xA7"},
    {"&szlig;", "\xC3\x9F"},
    {"&pound;", "\xC2\xA3"},
    {"&cent;", "\xC2\xA2"},
    {"&laquo;", "\xC2\xAB"},
    {"&raquo;", "\xC2\xBB"},
};
constexpr size_t kEntityCount = sizeof kEntities / sizeof kEntities[0];
static_assert(kEntityCount == 86);

// Output side: appends bounded by the buffer size, tracking the length so
// that long answers do not pay for a strlen per append.
class CBoundedOut {
public:
    CBoundedOut(char* buffer, size_t size) : buffer_(buffer), room_(size - 1) { buffer_[0] = '\0'; }
    void Append(const char* bytes, size_t count) {
        const size_t n = count < room_ - len_ ? count : room_ - len_;
        std::memcpy(buffer_ + len_, bytes, n);
        len_ += n;
        buffer_[len_] = '\0';
    }
    size_t length() const { return len_; }

private:
    char* buffer_;
    size_t room_;
    size_t len_ = 0;
};

}  // namespace

void DecodeEntities(char* text, size_t size) {
    if (size == 0) {
        return;
    }
    std::unique_ptr<char, decltype(&std::free)> work(static_cast<char*>(AllocOrThrow(size)), &std::free);
    CBoundedOut out(work.get(), size);

    // The remaining text only moves forward and the source is never written
    // while it is read, so each row's first occurrence at or behind the
    // current position stays valid until the position passes it. Caching it
    // keeps the scan linear in the text length for every row instead of
    // rescanning the whole remainder after each replacement.
    const char* found[kEntityCount];
    for (size_t row = 0; row < kEntityCount; ++row) {
        found[row] = std::strstr(text, kEntities[row].pattern);
    }
    const char* rest = text;
    for (;;) {
        size_t chosen = kEntityCount;
        for (size_t row = 0; row < kEntityCount; ++row) {
            if (found[row] && found[row] < rest) {
                found[row] = std::strstr(rest, kEntities[row].pattern);
            }
            if (found[row]) {
                chosen = row;
                break;
            }
        }
        if (chosen == kEntityCount) {
            break;
        }
        const SEntity& entity = kEntities[chosen];
        out.Append(rest, static_cast<size_t>(found[chosen] - rest));
        out.Append(entity.replacement, std::strlen(entity.replacement));
        rest = found[chosen] + std::strlen(entity.pattern);
    }
    out.Append(rest, std::strlen(rest));
    std::memcpy(text, work.get(), out.length() + 1);
}
