/*
 * Tests reading and writing the unsynchronised lyrics (USLT) frame of an MP3's ID3v2 tag through
 * ReadLyrics, WriteLyrics and HasLyricsFrame. Files are built from the shared tagbytes helpers.
 * Each test changes the lyrics, then checks that the other frames, the audio and any trailing
 * ID3v1 tag are unchanged. The encoding written follows the text and the tag version, and a failed
 * write returns an error code and leaves the file alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/errors.h"
#include "library/lyrics_frame.h"
#include "library/tags.h"
#include "support/temp_dir.h"
#include "tag_bytes.h"

using namespace tagbytes;

namespace {

// Returns the last n bytes, or the whole string when it is shorter, so tail comparisons never go
// out of range.
std::string LastBytes(const std::string& bytes, size_t n) {
    return bytes.substr(bytes.size() - std::min(n, bytes.size()));
}

// Builds a USLT body: an encoding byte (0 by default), a three-letter language, an empty
// description ended by one NUL, then the text.
std::string Lyrics(const std::string& text, char encoding = '\0') {
    return std::string(1, encoding) + "eng" + std::string(1, '\0') + text;
}

TEST(Lyrics, ReadSetReplaceAndRemoveKeepEverythingElse) {
    CTempDir dir;
    const std::string v1 = V1("V1 title", "V1 artist", 3, 13);
    const std::string path = dir.Write(
        "song.mp3", Tag({Frame("TIT2", Latin1("Title")), Frame("USLT", Lyrics("Old words")),
                         Frame("APIC", std::string("\0image/png\0\3\0PIC", 15))}) + Audio() + v1);
    EXPECT_EQ(ReadLyrics(path), "Old words");

    // The carriage return is kept as given, and every character fits ISO-8859-1.
    const std::string words = "Line one\rLine two \xC3\xA9t\xC3\xA9";
    ASSERT_EQ(WriteLyrics(path, words), 0);
    EXPECT_EQ(ReadLyrics(path), words);
    std::string bytes = ReadFileBytes(path);
    // Writing replaces the old frame instead of adding a second one.
    EXPECT_EQ(Count(bytes, "USLT"), 1u);
    EXPECT_NE(bytes.find("Line two \xE9t\xE9"), std::string::npos);  // ISO-8859-1: every character fits
    EXPECT_EQ(FrameBody(bytes, "TIT2"), Latin1("Title"));
    EXPECT_EQ(Count(bytes, "image/png"), 1u);
    // The audio and the ID3v1 tag at the end stay byte for byte the same.
    EXPECT_EQ(LastBytes(bytes, v1.size() + Audio().size()), Audio() + v1);

    // Clearing the text removes the frame.
    ASSERT_EQ(WriteLyrics(path, ""), 0);
    EXPECT_EQ(ReadLyrics(path), std::nullopt);
    EXPECT_FALSE(HasLyricsFrame(path));
    bytes = ReadFileBytes(path);
    EXPECT_EQ(FrameBody(bytes, "TIT2"), Latin1("Title"));
    EXPECT_EQ(LastBytes(bytes, v1.size() + Audio().size()), Audio() + v1);
}

TEST(Lyrics, UntaggedFileGetsATagAndLongTextIsCut) {
    CTempDir dir;
    const std::string path = dir.Write("plain.mp3", Audio());
    EXPECT_EQ(ReadLyrics(path), std::nullopt);
    ASSERT_EQ(WriteLyrics(path, ""), 0);  // nothing to remove: untouched
    EXPECT_EQ(ReadFileBytes(path), Audio());
    const std::string longText(kLyricsLimit + 10, 'w');
    // Text longer than kLyricsLimit is cut to that many characters, and the audio stays at the end
    // of the file behind the new tag.
    ASSERT_EQ(WriteLyrics(path, longText), 0);
    EXPECT_EQ(ReadLyrics(path), longText.substr(0, kLyricsLimit));
    EXPECT_EQ(LastBytes(ReadFileBytes(path), Audio().size()), Audio());
}

TEST(Lyrics, UnicodeLyricsReadAndWriteInTheEncodingTheyNeed) {
    CTempDir dir;
    const std::string greek = "\xCE\x9B\xCF\x8C\xCE\xB3\xCE\xB9\xCE\xB1";
    const std::string path =
        dir.Write("u.mp3", Tag({Frame("USLT", "\x01" "eng" + std::string(2, '\0') + Utf16("hi").substr(1))}) + Audio());
    EXPECT_EQ(ReadLyrics(path), "hi");
    ASSERT_EQ(WriteLyrics(path, greek), 0);
    EXPECT_EQ(ReadLyrics(path), greek);
    const std::string body = FrameBody(ReadFileBytes(path), "USLT");  // UTF-16 with a byte order mark
    EXPECT_EQ(body.substr(0, 4), "\x01" "eng");
    // The last 12 bytes are the two-byte FF FE mark and five little-endian two-byte units.
    EXPECT_EQ(body.substr(body.size() - 12), "\xFF\xFE" + Utf16Units(greek, false));
    ASSERT_EQ(WriteLyrics(path, "plain"), 0);
    EXPECT_EQ(ReadLyrics(path), "plain");

    // Version 2.4 stays 2.4, in UTF-8.
    const std::string v24 = dir.Write("v24.mp3", Tag({Frame("TIT2", Latin1("Four"), 4)}, 4) + Audio());
    ASSERT_EQ(WriteLyrics(v24, greek), 0);
    EXPECT_EQ(ReadLyrics(v24), greek);
    const std::string bytes = ReadFileBytes(v24);
    EXPECT_EQ(bytes[3], 4);
    // Here the frame uses encoding 3, with the text stored as UTF-8.
    EXPECT_EQ(FrameBody(bytes, "USLT"), Lyrics(greek, '\x03'));
    EXPECT_EQ(FrameBody(bytes, "TIT2"), Latin1("Four"));
}

TEST(Lyrics, FailedWritesLeaveTheFile) {
    CTempDir dir;
    const std::string bytes = Tag({Frame("USLT", Lyrics("Kept"))}) + Audio();
    const std::string path = dir.Write("ro.mp3", bytes);
    // With mode 0444, the write reports eFileReadOnly and the bytes are unchanged.
    chmod(path.c_str(), 0444);
    EXPECT_EQ(WriteLyrics(path, "New"), eFileReadOnly);
    EXPECT_EQ(ReadFileBytes(path), bytes);
    // A path that does not exist gives eFileNotFound.
    EXPECT_EQ(WriteLyrics(dir.File("missing.mp3"), "New"), eFileNotFound);
}

}  // namespace
