// Percent-encoding of query values and entity decoding of service answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identify/entities.h"
#include "identify/url_encode.h"

namespace {

std::string Encode(const std::string& text, size_t size = 1024) {
    std::vector<char> out(size + 1, 'X');
    UrlEncode(out.data(), size, text.c_str());
    EXPECT_EQ(out[size], 'X') << "wrote past the given size";
    return out.data();
}

std::string Decode(const std::string& text, size_t size = 0) {
    if (size == 0) {
        size = text.size() + 1;
    }
    std::vector<char> buffer(size + 1, 'X');
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
    DecodeEntities(buffer.data(), size);
    EXPECT_EQ(buffer[size], 'X') << "wrote past the given size";
    return buffer.data();
}

TEST(UrlEncode, EscapesExactlyTheDelimiterSet) {
    const std::string escaped = "$&+,/:;=?@ \"<>#%{}|\\^~[]`";
    ASSERT_EQ(escaped.size(), 25u);
    for (char c : escaped) {
        char expected[4];
        std::snprintf(expected, sizeof expected, "%%%02X", static_cast<unsigned char>(c));
        EXPECT_EQ(Encode(std::string(1, c)), expected) << "character " << c;
    }
    // Control bytes and bytes above 127 are escaped too (raw, they make an
    // invalid request line); every other byte passes unchanged.
    for (int b = 1; b < 256; ++b) {
        if (escaped.find(static_cast<char>(b)) == std::string::npos) {
            const std::string one(1, static_cast<char>(b));
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(Encode(one), b < 0x20 || b >= 0x7F ? std::string(expected) : one) << "byte " << b;
        }
    }
}

TEST(UrlEncode, FileNamesAndCuts) {
    struct Case {
        const char* text;
        size_t size;
        const char* expected;
    } cases[] = {
        {"Rock & Roll.mp3", 1024, "Rock%20%26%20Roll.mp3"},
        {"Caf\xE9 ~1.mp3", 1024, "Caf%E9%20%7E1.mp3"},  // a file name's bytes, not UTF-8
        {"Caf\xC3\xA9", 1024, "Caf%C3%A9"},
        {"\xD0\x92\xE5\xA4\x9C\xF0\x9F\x8E\xB5", 1024, "%D0%92%E5%A4%9C%F0%9F%8E%B5"},
        {"a\r\nHost: x", 1024, "a%0D%0AHost%3A%20x"},
        // A character is escaped whole or not at all.
        {"a\xC3\xA9!", 7, "a"},
        {"a\xC3\xA9!", 8, "a%C3%A9"},
        {"a\xE5\xA4\x9C", 11, "a%E5%A4%9C"},
        {"a\xE5\xA4\x9C", 10, "a"},
        {"", 1024, ""},
        {"abc", 1, ""},
        {"abcdef", 4, "abc"},
        // An escape that does not fit whole is cut.
        {"ab cd", 5, "ab%2"},
        {"ab cd", 6, "ab%20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.text, c.size), c.expected) << c.text << " size " << c.size;
    }
}

TEST(DecodeEntities, ReplacesRowsWithUtf8Text) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"&lt;", "<"},
        {"&lt ", "< "},
        {"a &amp b", "a & b"},
        {"&quot;x&quot;", "\"x\""},
        {"&nbsp;&ensp;&emsp;", "   "},
        {"&endash;&emdash;", "--"},
        {"&reg; &copy ", "\xC2\xAE \xC2\xA9 "},
        {"Bj&ouml;rk", "Bj\xC3\xB6rk"},
        {"Sigur R&oacute;s", "Sigur R\xC3\xB3s"},
        {"&Aring;&aelig;&szlig;", "\xC3\x85\xC3\xA6\xC3\x9F"},
        {"&Ntilde &ntilde;", "\xC3\x91 \xC3\xB1"},
        {"&Yacute;&yacute;", "\xC3\x9D\xC3\xBD"},
        {"&pound;&cent;&laquo;&raquo;", "\xC2\xA3\xC2\xA2\xC2\xAB\xC2\xBB"},
        // UTF-8 sequences of the table: letters stay, odd apostrophes become one.
        {"M\xC3\xA4" "dchen", "M\xC3\xA4" "dchen"},
        {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        {"don\xC2\x92t", "don't"},
        {"&amp; Don\xC2\xB4t \xD0\x92\xD0\xBB\xE5\xA4\x9C", "& Don't \xD0\x92\xD0\xBB\xE5\xA4\x9C"},
        // Unknown entities, numeric references and other UTF-8 stay.
        {"&hellip; &#233; \xC3\xA9", "&hellip; &#233; \xC3\xA9"},
        {"no entities", "no entities"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.text), c.expected) << c.text;
    }
}

TEST(DecodeEntities, SearchRestartsAtTheFirstRow) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        // "&lt;" (row 1) is found first; the text in front of it is copied as it is.
        {"&amp;&lt;", "&amp;<"},
        {"&lt;&amp;", "<&"},
        {"&eacute; &gt; &eacute;", "&eacute; > \xC3\xA9"},
        {"&AElig;&Oslash;", "&AElig;\xC3\x98"},
        // The UTF-8 letters of the table keep their place in that order.
        {"&eacute; \xC3\xB6", "&eacute; \xC3\xB6"},
        // A replacement is never scanned again.
        {"&amp;lt;", "&lt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.text), c.expected) << c.text;
    }
}

TEST(DecodeEntities, LongAnswerWithManyEntities) {
    std::string text, expected;
    for (int i = 0; i < 2500; ++i) {
        text += "<song_name>Caf&eacute; &eacute;t&eacute;</song_name>";
        expected += "<song_name>Caf\xC3\xA9 \xC3\xA9t\xC3\xA9</song_name>";
    }
    // One earlier row at the end keeps every entity in front of it as it is.
    EXPECT_EQ(Decode(text, 131072), expected);
    EXPECT_EQ(Decode(text + "&amp;", 131072), text + "&");
}

}  // namespace
