#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// e-acute (2 bytes), euro sign (3 bytes), G clef (4 bytes).
const std::string kE = "\xC3\xA9";
const std::string kEuro = "\xE2\x82\xAC";
const std::string kClef = "\xF0\x9D\x84\x9E";

TEST(Utf8, SequencesAndValidity) {
    struct Case {
        std::string bytes;
        size_t length;  // of the first sequence, 0 when none starts there
        char32_t character;
    };
    const Case cases[] = {
        {"A", 1, 'A'},
        {kE, 2, 0xE9},
        {kEuro, 3, 0x20AC},
        {kClef, 4, 0x1D11E},
        {"\xC3", 0, 0},              // cut by the end
        {"\xE2\x82", 0, 0},          // cut by the end
        {"\xE9t\xE9", 0, 0},         // ISO-8859-1 bytes
        {"\x80", 0, 0},              // stray continuation byte
        {"\xC0\xAF", 0, 0},          // overlong "/"
        {"\xE0\x80\xAF", 0, 0},      // overlong "/"
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
        {"\xFF", 0, 0},
    };
    for (const Case& c : cases) {
        char32_t character = 0;
        EXPECT_EQ(Utf8SequenceLength(c.bytes, &character), c.length) << c.bytes;
        if (c.length != 0) {
            EXPECT_EQ(character, c.character) << c.bytes;
        }
        EXPECT_EQ(IsValidUtf8(c.bytes), c.length == c.bytes.size()) << c.bytes;
    }
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4 \xE5\xA4\x9C" + kClef));
}

TEST(Utf8, RepairReadsBadBytesAsLatin1) {
    struct Case {
        std::string bytes;
        std::string repaired;
    };
    const Case cases[] = {
        {"Caf" + kE, "Caf" + kE},                     // valid text is kept
        {"Caf\xE9", "Caf" + kE},                      // ISO-8859-1 byte
        {"\xC3", "\xC3\x83"},                         // cut sequence: its lead byte
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},             // overlong: two characters
        {"a\xE2\x82" + kEuro, "a\xC3\xA2\xC2\x82" + kEuro},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepairUtf8(c.bytes), c.repaired) << c.bytes;
        EXPECT_TRUE(IsValidUtf8(RepairUtf8(c.bytes)));
    }

    // In place, the repaired text is cut to the buffer on a boundary.
    char buf[6] = "ab\xE9\xE9";  // repaired: a b e e = 6 bytes, only 5 fit
    RepairUtf8InPlace(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "ab" + kE);
}

TEST(Utf8, CutsFallBetweenCharacters) {
    const std::string text = "a" + kE + kEuro + kClef;  // bytes: 1, 2-3, 4-6, 7-10
    struct Case {
        size_t maxBytes;
        size_t length;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6},
                          {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const Case& c : cases) EXPECT_EQ(Utf8PrefixLength(text, c.maxBytes), c.length) << c.maxBytes;

    // Bytes that are not UTF-8 count as characters of their own.
    EXPECT_EQ(Utf8PrefixLength("\xFF\xA9\xA9x", 2), 2u);
    EXPECT_EQ(Utf8PrefixLength("\xE9\xA9x\xA9", 2), 2u);  // a cut sequence, then "x"
    EXPECT_EQ(Utf8PrefixLength("\x80\x80\x80\x80\x80", 3), 3u);
}

TEST(Utf8, Latin1Conversions) {
    EXPECT_EQ(Latin1ToUtf8("Caf\xE9 \xFF\x7F"), "Caf" + kE + " \xC3\xBF\x7F");
    struct Case {
        std::string utf8;
        std::string latin1;
        bool fits;
    };
    const Case cases[] = {
        {"Caf" + kE, "Caf\xE9", true},
        {kEuro + " 5", "? 5", false},
        {kClef, "?", false},
        {"\xD0\x92\xD0\xBB", "??", false},  // Cyrillic
        {"Caf\xE9", "Caf\xE9", true},       // not UTF-8: kept as ISO-8859-1
        {"\xC0\xAF", "\xC0\xAF", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
        EXPECT_EQ(FitsLatin1(c.utf8), c.fits) << c.utf8;
    }
}

TEST(Utf8, CaseFoldingCoversAllScripts) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"Intro", "INTRO", true},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},                                // ÉTÉ, été
        {"\xD0\x92\xD0\x9B\xD0\x90\xD0\x94", "\xD0\xB2\xD0\xBB\xD0\xB0\xD0\xB4", true},  // ВЛАД, влад
        {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x82", true},                  // ΣΟΣ, σος
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},                                  // Deseret, beyond the BMP
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},                                          // fullwidth A, a
        {"\xE5\xA4\x9C", "\xE5\xA4\x9C", true},                                          // CJK has no case
        {"\xC3\x89t\xE9", "\xC3\xA9T\xC3\xA9", true},  // an ISO-8859-1 byte is its character
        {"e", "\xC3\xA9", false},
        {"Intro", "Intro ", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(EqualIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
        if (c.equal) {
            EXPECT_EQ(FoldCase(c.a), FoldCase(c.b)) << c.a;
        }
    }
    // ASCII orders as strcasecmp does; a prefix comes first.
    EXPECT_LT(CompareIgnoringCase("apple", "Banana"), 0);
    EXPECT_GT(CompareIgnoringCase("b", "A"), 0);
    EXPECT_LT(CompareIgnoringCase("ab", "AB c"), 0);
    EXPECT_LT(CompareIgnoringCase("z", "\xC3\xA9"), 0);

    EXPECT_EQ(FindIgnoringCase("Les \xC3\x89T\xC3\x89S", "\xC3\xA9t\xC3\xA9"), 4u);
    EXPECT_EQ(FindIgnoringCase("abc", ""), 0u);
    EXPECT_EQ(FindIgnoringCase("abc", "abcd"), std::string_view::npos);
    EXPECT_EQ(FindIgnoringCase("\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\x98\xD0\xA0"), 2u);  // Мир / ИР
}

}  // namespace
