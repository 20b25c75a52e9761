/*
 * Exercises the foundation text helpers through table-driven cases: error-code messages, errno
 * translated into thrown CError codes, throwing allocators, bounded copy, append, prepend and
 * format that never split a multi-byte character, marker extraction and scanning helpers, decimal
 * field parsing, heap-owned string assignment, and duration and size formatting. Each row pairs
 * one input with the exact text or code expected, so a row states one rule of the helper it feeds.
 * The streamed value after each expectation names the row that failed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "foundation/text.h"

TEST(ErrorMessage, FormatsTableRowsAndUnknownCodes) {
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {-3263, "Host Not Found (Error# -3263)"},
        {-43, "File Not Found (Error# -43)"},
        {0, "Unknown Error (Error# 0)"},
        {-1, "Unspecified Eror (Error# -1)"},
        {-2415, "Nework Timeout Error (Error# -2415)"},
        {13, "Permission denied (Error# 13)"},
        {66, "Can't delete folder: it is not empty (Error# 66)"},
    };
    // Each message ends with the code in parentheses after its text, and the streamed code
    // identifies the row that did not match.
    for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.code), c.text) << c.code;

    char small[8];
    // An 8-byte buffer holds seven characters plus the terminator, so the message is cut to its
    // first seven bytes.
    ErrorMessage(-43, small, sizeof small);
    EXPECT_STREQ(small, "File No");
}

TEST(ThrowErrno, TranslatesErrnoOrKeepsInitialCode) {
    struct Case {
        int32_t initial;
        int err;
        int32_t expected;
    } cases[] = {
        {0, 2, -43}, {0, 1, -45}, {0, 12, -41}, {0, 17, -1301}, {0, 89, -128},
        {0, 0, -1},  {0, 28, 28}, {-68, 2, -68}, {13, 0, 13},
    };
    for (const Case& c : cases) {
        // ThrowErrno reads errno when it is called, so errno is set just before. With a zero
        // initial code the errno is translated: 28 has no mapping and is thrown as itself, and 0
        // becomes -1. A nonzero initial code wins over any errno.
        errno = c.err;
        try {
            ThrowErrno(c.initial);
            FAIL() << "did not throw";
        } catch (CError e) {
            EXPECT_EQ(e.code, c.expected) << c.initial << "/" << c.err;
        }
    }
}

TEST(Allocators, ThrowOutOfMemory) {
    try {
        // More than any address space can give; the allocator must throw, not return null.
        void* p = AllocOrThrow(SIZE_MAX / 2);
        std::free(p);
        FAIL() << "did not throw";
    } catch (CError e) {
        EXPECT_EQ(e.code, -41);
    }
    // A zero-byte request still yields a non-null block, which ReallocOrThrow can then grow.
    void* p = AllocOrThrow(0);
    EXPECT_NE(p, nullptr);
    p = ReallocOrThrow(p, 100);
    EXPECT_NE(p, nullptr);
    std::free(p);
}

TEST(BoundedText, CopyAppendPrependCut) {
    char buf[4] = "xyz";
    // Six bytes into a 4-byte buffer keep three plus the terminator, and the result points at that
    // terminator, buf + 3.
    char* end = CopyBounded(buf, sizeof buf, "abcdef");
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(end, buf + 3);
    // With size 1 only the terminator fits, so the result is empty.
    CopyBounded(buf, 1, "abc");
    EXPECT_STREQ(buf, "");

    char app[8] = "ab";
    // Append fills the 8 - 2 - 1 = 5 free bytes, giving ab plus cdefg.
    AppendBounded(app, sizeof app, "cdefghij");
    EXPECT_STREQ(app, "abcdefg");

    char pre[8] = "world";
    // Prepend keeps the new prefix whole and cuts the old tail: 3 + 5 bytes need 9 with the
    // terminator, so the final d of world is dropped.
    PrependBounded(pre, sizeof pre, "hi ");
    EXPECT_STREQ(pre, "hi worl");

    char fmt[6];
    // The formatted 1234-abcd needs ten bytes, but six hold only five characters, so the text
    // stops after the dash.
    FormatBounded(fmt, sizeof fmt, "%d-%s", 1234, "abcd");
    EXPECT_STREQ(fmt, "1234-");
}

// Every bounded operation cuts in front of a character that does not fit whole.
TEST(BoundedText, CutsFallBetweenCharacters) {
    const char* const title = "\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4";  // four 2-byte letters
    char buf[6];
    CopyBounded(buf, sizeof buf, title);
    EXPECT_STREQ(buf, "\xD0\x92\xD0\xBB");  // 5 bytes fit, 4 are kept

    char app[7] = "ab";
    // Four bytes are free, enough for one three-byte character, so the second character is dropped
    // whole.
    AppendBounded(app, sizeof app, "\xE5\xA4\x9C\xE5\xA4\x9C");  // two 3-byte characters
    EXPECT_STREQ(app, "ab\xE5\xA4\x9C");

    char pre[5] = "\xF0\x9D\x84\x9E";  // 4 bytes, the whole buffer
    // After the one new byte only three bytes of the old text fit, which would split its four-byte
    // character, so all of it goes.
    PrependBounded(pre, sizeof pre, "x");
    EXPECT_STREQ(pre, "x");

    char fmt[6];
    // ab plus the 3-byte character fill the five usable bytes, so only the trailing ! is cut.
    FormatBounded(fmt, sizeof fmt, "%s!", "ab\xE2\x82\xAC");
    EXPECT_STREQ(fmt, "ab\xE2\x82\xAC");
    // abc plus the same character would need six bytes, so the character is left out whole.
    FormatBounded(fmt, sizeof fmt, "%s", "abc\xE2\x82\xAC");
    EXPECT_STREQ(fmt, "abc");

    char out[4];
    // Extraction follows the same rule: out holds three bytes, a plus one two-byte character.
    ASSERT_NE(ExtractBetween("<t>a\xC3\xA9\xC3\xA9</t>", "<t>", "</t>", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "a\xC3\xA9");
}

TEST(BoundedText, ExtractBetweenAndFind) {
    char out[16] = "untouched";
    const char* text = "x<b>bold</b> <I>it</i>";
    // The result points just past the end marker, so a caller can continue searching from there.
    const char* after = ExtractBetween(text, "<b>", "</b>", out, sizeof out);
    EXPECT_STREQ(out, "bold");
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after, " <I>it</i>");

    // The end marker only before the start marker: nothing found, output kept.
    CopyBounded(out, sizeof out, "untouched");
    // The end marker must follow the start marker. On failure the result is null and out is left
    // unwritten.
    EXPECT_EQ(ExtractBetween("</b> <b>x", "<b>", "</b>", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "untouched");
    // Markers match case-sensitively, so <i> misses <I>, while the NoCase variant below matches
    // both markers regardless of case.
    EXPECT_EQ(ExtractBetween(text, "<i>", "</i>", out, sizeof out), nullptr);

    ASSERT_NE(ExtractBetweenNoCase(text, "<i>", "</I>", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "it");

    char tiny[3];
    // A 3-byte output takes the first two characters of bold.
    ExtractBetween(text, "<b>", "</b>", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "bo");

    // FindAfter returns the text behind the first occurrence of its needle, or null when there is
    // none. SkipBlanks skips leading spaces and tabs.
    EXPECT_STREQ(FindAfter("key=value", "="), "value");
    EXPECT_EQ(FindAfter("key", "="), nullptr);
    EXPECT_STREQ(SkipBlanks(" \t x "), "x ");
    char trim[] = "ab \t ";
    // TrimTrailingBlanks writes a terminator after the last non-blank character and returns its
    // address, here trim + 2.
    EXPECT_EQ(TrimTrailingBlanks(trim), trim + 2);
    EXPECT_STREQ(trim, "ab");
    char up[] = "Mixed 1a";
    UpperCaseInPlace(up);
    EXPECT_STREQ(up, "MIXED 1A");
}

TEST(BoundedText, ParseDecimalField) {
    struct Case {
        const char* text;
        const char* delims;
        bool ok;
        int64_t value;
        const char* rest;
    } cases[] = {
        {"  204\r\n", "\r", true, 204, "\n"},
        {"42", " ", true, 42, ""},
        {"\t7 OK", " ", true, 7, "OK"},
        {"123456789012345678901234567890123", "\r", false, 0, nullptr},  // 33 digits
        {"12345678901234567890123456789012", "\r", true, INT64_MAX, ""},  // 32 digits saturate
        {"", "\r", false, 0, nullptr},
        {"\r\n", "\r", false, 0, nullptr},
        {"2a4\r", "\r", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        // value starts at -5, so a match after success proves the parser wrote it.
        int64_t value = -5;
        // Leading blanks are skipped and digits are read up to a character in delims or the end.
        // The result points just past that delimiter, or at the end. A non-digit, no digits, or
        // more than 32 digits return null, while 32 digits too large for int64 saturate to
        // INT64_MAX.
        const char* rest = ParseDecimalField(c.text, c.delims, &value);
        EXPECT_EQ(rest != nullptr, c.ok) << c.text;
        if (c.ok && rest) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
    }
}

TEST(OwnedStrings, AssignDuplicateFree) {
    char* s = nullptr;
    AssignString(&s, "first");
    AssignString(&s, "second");
    EXPECT_STREQ(s, "second");
    // AssignBytes copies an exact count, embedded zero included, and adds a terminator, which the
    // four-byte compare checks.
    AssignBytes(&s, "a\0b", 3);
    EXPECT_EQ(std::memcmp(s, "a\0b\0", 4), 0);
    char* d = DuplicateString("copy");
    EXPECT_STREQ(d, "copy");
    // FreeAndNull releases the block and resets the pointer to null.
    FreeAndNull(&s);
    FreeAndNull(&d);
    EXPECT_EQ(s, nullptr);
}

TEST(Formatting, DurationAndSize) {
    struct Dur {
        int64_t seconds;
        const char* text;
    } durations[] = {{3725, "01:02:05"}, {59, "00:00:59"}, {360000, "100:00:00"}, {0, "00:00:00"}};
    char out[32];
    for (const Dur& d : durations) {
        // Hours do not wrap at 24 and widen past two digits: 360000 s is 100 h.
        FormatDuration(out, sizeof out, d.seconds);
        EXPECT_STREQ(out, d.text);
    }

    struct Size {
        int64_t bytes;
        bool longUnits;
        const char* text;
    } sizes[] = {
        {1023, false, "1023 bytes"},          {1024, false, "1.0 KB"},
        {1536, true, "1.5 kilobytes"},        {1048575, false, "1024.0 KB"},
        {1048576, false, "1.0 MB"},           {1073741824, false, "1.0 GB"},
        {-5, false, "-5 bytes"},              {5368709120LL, true, "5.0 gigabytes"},
        {1572864, true, "1.5 megabytes"},
    };
    for (const Size& s : sizes) {
        // Below 1024 the value prints as bytes, and negative values stay in bytes. Above that it
        // is divided by 1024 per unit with one decimal, so 1536 / 1024 = 1.5 KB. 1048575 stays in
        // KB as 1024.0 because it is below 1048576.
        FormatSize(out, sizeof out, s.bytes, s.longUnits);
        EXPECT_STREQ(out, s.text) << s.bytes;
    }
}
