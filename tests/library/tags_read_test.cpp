/*
 * Tests ReadTags, which turns a file's ID3v2 tag, with an ID3v1 tag filling in missing frames,
 * into fixed-size UTF-8 strings, track and disc numbers, and a marked flag. The cases cover frame
 * mapping, per-field length limits, every text encoding, tag versions 2.2 to 2.4 with
 * unsynchronisation, compression and extended headers, and files that cannot be read.
 * ParseTagNumber, HasLyricsFrame and GenreName are tested here as well. Most inputs are written to
 * a temporary directory from tagbytes helpers. Tests that use the corpus skip when it is absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>

#include "library/genre_table.h"
#include "library/tags.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "tag_bytes.h"

using namespace tagbytes;

TEST(ReadTags, MapsEveryFrameAndCutsAtTheReadLimits) {
    CTempDir dir;
    // 120 bytes is longer than the 95 bytes the title field keeps, so reading must cut it.
    const std::string title120(120, 'T');
    const std::string path = dir.Write(
        "all.mp3",
        Tag({Frame("TIT2", Latin1(title120)), Frame("TALB", Latin1("Album")),
             Frame("TPE1", Latin1("Art\xE9st")),  // ISO-8859-1 becomes UTF-8
             Frame("TYER", Latin1("19999")), Frame("TCON", Latin1(std::string(60, 'g'))),
             Frame("COMM", Comment(std::string(300, 'c'))), Frame("TCOP", Latin1(std::string(80, 'p'))),
             Frame("WXXX", UserUrl(std::string(80, 'u'))), Frame("TPOS", Latin1("2")),
             Frame("TRCK", Latin1("07/12")), Frame("TXXX", UserText("melodex", "any"))}) +
            Audio());

    const CFileTags tags = ReadTags(path);
    EXPECT_EQ(std::string(tags.values.title), title120.substr(0, 95));
    EXPECT_STREQ(tags.values.album, "Album");
    EXPECT_STREQ(tags.values.artist, "Art\xC3\xA9st");
    EXPECT_STREQ(tags.values.year, "1999");
    EXPECT_EQ(std::string(tags.values.genre), std::string(47, 'g'));
    EXPECT_EQ(std::string(tags.values.comment), std::string(255, 'c'));
    EXPECT_EQ(std::string(tags.values.copyright), std::string(63, 'p'));
    EXPECT_EQ(std::string(tags.values.url), std::string(63, 'u'));
    EXPECT_EQ(tags.values.disc, 2);
    EXPECT_EQ(tags.values.track, 7);
    // Marked because a TXXX frame with the text "melodex" is present. Its description "any" does
    // not prevent the match.
    EXPECT_TRUE(tags.marked);
}

TEST(ReadTags, UnicodeFramesReadAndTheFirstFrameOfAnIdentifierCounts) {
    struct Case {
        const char* name;
        std::string file;
        const char* title;
        int32_t track, disc;
        bool marked;
    } cases[] = {
        {"UTF-16 TRCK next to a Latin-1 TPOS",
         Tag({Frame("TRCK", Utf16("5/9")), Frame("TPOS", Latin1("2")), Frame("TIT2", Utf16("Uni"))}) + Audio(), "Uni",
         5, 2, false},
        // The frames between the two TXXX make a cursor-relative search land
        // on the second one.
        {"capitalised marker first",
         Tag({Frame("TXXX", UserText("Melodex")), Frame("TIT2", Latin1("One")), Frame("TIT2", Latin1("Two")),
              Frame("TXXX", UserText("melodex"))}) +
             Audio(),
         "One", 0, 0, false},
        {"marker with description", Tag({Frame("TXXX", UserText("melodex", "Tagger"))}) + Audio(), "", 0, 0, true},
        {"marker text with a suffix", Tag({Frame("TXXX", UserText("melodex2"))}) + Audio(), "", 0, 0, false},
        {"ID3v1 under an ID3v2 tag fills missing frames",
         Tag({Frame("TIT2", Latin1("Two"))}) + Audio() + V1("One", "V1 Artist", 4, 13), "Two", 4, 0, false},
        {"no tag", Audio(), "", 0, 0, false},
    };
    // Every case reuses one file name, so each write replaces the previous case's file. In the
    // cases above, a description still marks the file, while the text "melodex2" does not, so the
    // text must match exactly. In the ID3v1 case, the title comes from the ID3v2 frame and only
    // the missing track, 4, comes from ID3v1.
    CTempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("case.mp3", c.file);
        const CFileTags tags = ReadTags(path);
        EXPECT_STREQ(tags.values.title, c.title) << c.name;
        EXPECT_EQ(tags.values.track, c.track) << c.name;
        EXPECT_EQ(tags.values.disc, c.disc) << c.name;
        EXPECT_EQ(tags.marked, c.marked) << c.name;
    }
}

TEST(ReadTags, Id3v1OnlyFileReadsThroughTheMergedView) {
    SKIP_WITHOUT_CORPUS();
    // This corpus file carries only an ID3v1 tag, so every value comes through the merged view.
    const CFileTags tags = ReadTags(CorpusFile("mp3/mutagen__silence-44-s-v1.mp3"));
    EXPECT_STREQ(tags.values.title, "Silence");
    EXPECT_STREQ(tags.values.artist, "piman");
    EXPECT_STREQ(tags.values.album, "Quod Libet Test Data");
    EXPECT_STREQ(tags.values.year, "2004");
    EXPECT_STREQ(tags.values.genre, "(50)");  // the number is shown as the library renders it
    EXPECT_EQ(tags.values.track, 2);
    EXPECT_FALSE(tags.marked);
}

// Every ID3 text encoding reads as UTF-8, cut to the field on a character boundary.
TEST(ReadTags, EveryTextEncodingBecomesUtf8) {
    // 48 two-byte characters make 96 bytes. The title keeps 95 bytes, but cutting at 95 would
    // split the last character, so the expected value stops at 94.
    const std::string e48 = [] {
        std::string s;
        for (int i = 0; i < 48; ++i) s += "\xC3\xA9";  // 96 bytes: one more than the title holds
        return s;
    }();
    struct Case {
        const char* name;
        int major;
        std::string body;
        std::string title;
    } cases[] = {
        {"ISO-8859-1", 3, Latin1("Caf\xE9 \xC0 la carte"), "Caf\xC3\xA9 \xC3\x80 la carte"},
        {"UTF-8 bytes marked ISO-8859-1", 3, Latin1("Caf\xC3\xA9"), "Caf\xC3\xA9"},
        {"UTF-16, little-endian mark", 3, Utf16("\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4 2000"), "\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4 2000"},
        {"UTF-16, big-endian mark", 3, Utf16Be("Don\xE2\x80\x99t Look Back"), "Don\xE2\x80\x99t Look Back"},
        {"UTF-16BE", 4, Utf16BeNoMark("\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"), "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"},
        {"UTF-8", 4, Utf8("\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B"), "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B"},
        {"outside the BMP", 3, Utf16("\xF0\x9D\x84\x9E clef"), "\xF0\x9D\x84\x9E clef"},
        {"first of several values", 4, Utf8(std::string("First\0Second", 12)), "First"},
        {"first of several UTF-16 values", 3, Utf16("One") + std::string(2, '\0') + Utf16("Two").substr(1), "One"},
        {"invalid UTF-8 repaired", 4, Utf8("a\xFF" "b"), "a\xC3\xBF" "b"},
        {"lone surrogate", 3, std::string("\x01\xFF\xFE\x00\xD8\x41\x00", 7), "\xEF\xBF\xBD" "A"},
        {"cut on a character boundary", 4, Utf8(e48), e48.substr(0, 94)},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        // The frame and the tag are both built with the case's major version, so a version 2.4
        // body uses syncsafe frame sizes.
        const std::string path = dir.Write("enc.mp3", Tag({Frame("TIT2", c.body, c.major)}, c.major) + Audio());
        EXPECT_EQ(std::string(ReadTags(path).values.title), c.title) << c.name;
    }
}

// Tag versions and layouts: each gives its title, year and track.
TEST(ReadTags, EveryVersionAndLayoutReads) {
    // Builds a version 2.2 frame: a three-byte id and a 24-bit big-endian size, with no flags.
    auto frame2 = [](const std::string& id, const std::string& data) {
        const auto n = uint32_t(data.size());
        return id + std::string{char(n >> 16), char(n >> 8), char(n)} + data;
    };
    // Compresses into a buffer of compressBound size, then shrinks it to the length compress
    // reports. The return code is not checked.
    auto zlib = [](const std::string& data) {
        uLongf length = compressBound(data.size());
        std::string out(length, '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()), data.size());
        out.resize(length);
        return out;
    };
    // The frame body is an encoding byte plus 9 characters, 10 bytes in all. Unsynchronisation
    // stores 11 bytes, because a zero follows the 0xFF.
    const std::string title = Latin1("T\xFF\xE9 title");  // 0xFF: unsynchronisation inserts a zero behind it
    // The frame size written is the 10-byte resynchronised size, while 11 bytes of data follow.
    // The reader has to undo the unsynchronisation before it cuts the frame.
    std::string unsync23 = Tag({"TIT2" + BigEndian32(uint32_t(title.size())) + std::string(2, '\0') +
                                    std::string("\0T\xFF\x00\xE9 title", 11),
                                Frame("TRCK", Latin1("3"))});
    unsync23[5] = char(0x80);
    // Version 2.4 extended header: a syncsafe size of 6 that counts the header itself, one flag
    // byte, and empty flags. The replace then rewrites the syncsafe tag size as everything after
    // the 10-byte header.
    std::string extended24 = Tag({Frame("TIT2", Latin1("Ext title"), 4), Frame("TDRC", Latin1("2004-05-06"), 4)}, 4);
    extended24[5] = 0x40;
    extended24.insert(10, Syncsafe(6) + std::string("\x01\x00", 2));
    extended24.replace(6, 4, Syncsafe(uint32_t(extended24.size() - 10)));
    const std::string inflated = Latin1("Packed title");
    // In the cases, frame flags 0x0003 mean unsynchronised with a data length indicator, 0x0009
    // means compressed with a data length indicator, and version 2.3 flags 0x0040 mean encrypted.
    // The plain TIT2 behind the encrypted one is not used, so the title stays empty.
    struct Case {
        const char* name;
        std::string tag;
        const char* title;
        const char* year;
        int32_t track;
    } cases[] = {
        {"version 2.2", Tag({frame2("TT2", Latin1("Two two")), frame2("TYE", Latin1("1999")), frame2("TRK", Latin1("4/9"))}, 2),
         "Two two", "1999", 4},
        {"unsynchronised version 2.3 tag", unsync23, "T\xC3\xBF\xC3\xA9 title", "", 3},
        {"version 2.4 frame unsynchronised, with a data length indicator",
         Tag({Frame("TIT2", Syncsafe(uint32_t(title.size())) + std::string("\0T\xFF\x00\xE9 title", 11), 4, 0x0003),
              Frame("TYER", Latin1("2001"), 4)}, 4),
         "T\xC3\xBF\xC3\xA9 title", "2001", 0},
        {"version 2.4 extended header, year from TDRC", extended24, "Ext title", "2004", 0},
        // Some programs wrote version 3 sizes into version 2.4 tags.
        {"version 2.4 with plain frame sizes",
         Tag({Frame("TIT2", Latin1(std::string(300, 'p')), 3), Frame("TRCK", Latin1("8"), 3)}, 4),
         "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp", "", 8},
        {"release time as the year", Tag({Frame("TDRL", Utf8("2020-01-02"), 4)}, 4), "", "2020", 0},
        {"compressed version 2.3 frame", Tag({Frame("TIT2", BigEndian32(uint32_t(inflated.size())) + zlib(inflated), 3, 0x0080)}),
         "Packed title", "", 0},
        {"compressed version 2.4 frame",
         Tag({Frame("TIT2", Syncsafe(uint32_t(inflated.size())) + zlib(inflated), 4, 0x0009), Frame("TRCK", Utf8("7"), 4)}, 4),
         "Packed title", "", 7},
        {"encrypted frame skipped", Tag({Frame("TIT2", "\x80" + Latin1("Secret"), 3, 0x0040), Frame("TIT2", Latin1("Plain"))}),
         "", "", 0},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        const CFileTags tags = ReadTags(dir.Write("v.mp3", c.tag + Audio()));
        EXPECT_STREQ(tags.values.title, c.title) << c.name;
        EXPECT_STREQ(tags.values.year, c.year) << c.name;
        EXPECT_EQ(tags.values.track, c.track) << c.name;
    }
}

// Every path must give empty values and no marker instead of failing. The cases are a missing
// file, a directory, an empty file, a FIFO, a tag cut to 14 bytes, and a compressed frame that
// does not inflate.
TEST(ReadTags, UnreadableFilesGiveEmptyValues) {
    SKIP_WITHOUT_CORPUS();
    CTempDir dir;
    const std::string paths[] = {
        dir.File("missing.mp3"),
        dir.path(),
        dir.Write("empty.mp3", ""),
        dir.File("fifo.mp3"),  // made below: the library must not wait for a writer
        dir.Write("truncated.mp3", Tag({Frame("TIT2", Latin1("Cut"))}).substr(0, 14)),
        // A compressed title that does not inflate.
        dir.Write("badzlib.mp3", Tag({Frame("TIT2", BigEndian32(40) + "not zlib", 3, 0x0080)}) + Audio()),
    };
    // dir.File only names a path, so the FIFO is created here, after the array is built and before
    // any read.
    ASSERT_EQ(mkfifo(dir.File("fifo.mp3").c_str(), 0644), 0);
    for (const std::string& path : paths) {
        const CFileTags tags = ReadTags(path);
        EXPECT_STREQ(tags.values.title, "") << path;
        EXPECT_EQ(tags.values.track, 0) << path;
        EXPECT_FALSE(tags.marked) << path;
    }
}

// The cases show the rules: leading whitespace is skipped, one optional sign must be followed
// directly by a digit, digits end at the first non-digit ("1e3" gives 1), and the result is
// clamped to the int32 range rather than wrapping.
TEST(ParseTagNumber, ReadsLeadingDecimalNumber) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"5/12", 5},    {"07", 7},           {"", 0},           {"abc", 0},         {"  -3x", -3},
        {"\t+4", 4},    {"- 4", 0},          {"2147483647", INT32_MAX},             {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},          {"-99999999999", INT32_MIN},           {"1e3", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTagNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(HasLyricsFrame, FindsUsltInAnyTagVersion) {
    SKIP_WITHOUT_CORPUS();
    CTempDir dir;
    const std::string lyrics = dir.Write(
        "lyrics.mp3", Tag({Frame("USLT", std::string("\0eng\0Words", 10))}) + Audio());
    EXPECT_TRUE(HasLyricsFrame(lyrics));
    // This corpus file holds its lyrics in a version 2.2 ULT frame, so the three-character id must
    // count too.
    EXPECT_TRUE(HasLyricsFrame(CorpusFile("mp3/taglib__itunes10.mp3")));  // version 2.2 ULT
    // A fixture with no lyrics frame, and a missing file, must both give false rather than an
    // error.
    EXPECT_FALSE(HasLyricsFrame(FixtureFile("short_22k_mono_cbr32.mp3")));
    EXPECT_FALSE(HasLyricsFrame(dir.File("missing.mp3")));
}

// The table's texts are kept exactly as shown, including the spellings at 67 and 85 and the
// trailing space at 141. Numbers outside 0 to 147 give an empty string.
TEST(GenreName, HoldsTheFixedTextsAndRejectsOtherNumbers) {
    struct Case {
        int32_t number;
        const char* name;
    } cases[] = {
        {0, "Blues"},         {17, "Rock"},           {40, "AlternRock"},
        {67, "Psychadelic"},  {78, "Rock & Roll"},    {79, "Hard Rock"},
        {80, "Folk"},         {85, "Bebob"},          {123, "A capella"},
        {127, "Drum & Bass"}, {132, "Britpop"},       {136, "Christian Gangsta Rap"},
        {140, "Contemporary Christian"},              {141, "Christian Rock "},
        {146, "JPop"},        {147, "Synthpop"},      {-1, ""},
        {148, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(GenreName(c.number), c.name) << c.number;
    // Every index below kGenreCount has a non-empty name, so no slot in the table is left blank.
    for (int32_t n = 0; n < kGenreCount; ++n) EXPECT_GT(std::strlen(GenreName(n)), 0u) << n;
}
