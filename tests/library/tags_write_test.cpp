/*
 * Tests WriteTags, which saves CTagValues into a file's ID3v2 tag, rewrites an existing ID3v1 tag,
 * and returns 0 or an error code. The results are checked in two ways: on the raw bytes through
 * FrameBody, which gives "?" where a frame is absent, and by reading the file back with ReadTags.
 * The tests cover which frames are written and kept, the marker TXXX frame, the choice of text
 * encoding, cutting to field capacity, and failures that leave the file unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "library/tags.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "tag_bytes.h"

using namespace tagbytes;

namespace {

// Value-initialised, so the bytes behind each string are zero. The artist holds a non-ASCII
// character, so the encoding choice comes into play.
CTagValues SampleValues() {
    CTagValues v{};
    CopyBounded(v.title, sizeof v.title, "A Title");
    CopyBounded(v.album, sizeof v.album, "An Album");
    CopyBounded(v.artist, sizeof v.artist, "Caf\xC3\xA9 Artist");
    CopyBounded(v.genre, sizeof v.genre, "Synthpop");
    CopyBounded(v.comment, sizeof v.comment, "A comment");
    CopyBounded(v.year, sizeof v.year, "1984");
    CopyBounded(v.copyright, sizeof v.copyright, "A Label");
    CopyBounded(v.url, sizeof v.url, "http://example.invalid/song");
    v.track = 7;
    v.disc = 3;
    return v;
}

// Compares every field with its own expectation, so a failure names the field that differs.
void ExpectSameValues(const CTagValues& a, const CTagValues& b) {
    EXPECT_STREQ(a.title, b.title);
    EXPECT_STREQ(a.album, b.album);
    EXPECT_STREQ(a.artist, b.artist);
    EXPECT_STREQ(a.genre, b.genre);
    EXPECT_STREQ(a.comment, b.comment);
    EXPECT_STREQ(a.year, b.year);
    EXPECT_STREQ(a.copyright, b.copyright);
    EXPECT_STREQ(a.url, b.url);
    EXPECT_EQ(a.track, b.track);
    EXPECT_EQ(a.disc, b.disc);
}

// n must not exceed bytes.size(). Otherwise the start position wraps around and substr throws
// std::out_of_range.
std::string LastBytes(const std::string& bytes, size_t n) { return bytes.substr(bytes.size() - n); }

}  // namespace

TEST(WriteTags, WritesTheTenFramesAsVersion23AndRewritesId3v1) {
    CTempDir dir;
    // The file starts with a tag holding TRCK "07/12", an APIC picture and a TPE2 frame that
    // WriteTags does not manage. Audio and an ID3v1 tag follow.
    const std::string path = dir.Write(
        "song.mp3", Tag({Frame("TRCK", Latin1("07/12")), Frame("APIC", std::string("\0image/png\0\3\0PIC", 15)),
                         Frame("TPE2", Latin1("Band"))}) +
                        Audio() + V1("Old v1 title", "Old", 1, 13));
    const CTagValues values = SampleValues();
    ASSERT_EQ(WriteTags(path, values, EMarker::Set), 0);

    const CFileTags read = ReadTags(path);
    ExpectSameValues(read.values, values);
    EXPECT_TRUE(read.marked);

    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.compare(0, 4, "ID3\x03"), 0);
    EXPECT_EQ(FrameBody(bytes, "TIT2"), Latin1("A Title"));
    EXPECT_EQ(FrameBody(bytes, "TPE1"), Latin1("Caf\xE9 Artist"));  // ISO-8859-1: every character fits
    EXPECT_EQ(FrameBody(bytes, "TRCK"), Latin1("07/12"));           // the number did not change
    EXPECT_EQ(FrameBody(bytes, "TPOS"), Latin1("3"));
    EXPECT_EQ(FrameBody(bytes, "TXXX"), UserText("melodex"));
    EXPECT_EQ(FrameBody(bytes, "WXXX"), UserUrl("http://example.invalid/song"));
    // These frames must exist. Their exact bytes are covered by the round trip through ReadTags
    // above.
    for (const char* id : {"TALB", "TYER", "TCON", "COMM", "TCOP"}) EXPECT_NE(FrameBody(bytes, id), "?") << id;
    // Frames it does not manage survive.
    EXPECT_EQ(FrameBody(bytes, "TPE2"), Latin1("Band"));
    EXPECT_NE(FrameBody(bytes, "APIC"), "?");
    // One ID3v1 tag, rewritten in place from the same frames, after the untouched audio.
    EXPECT_EQ(Count(bytes, "TAG"), 1u);
    // The ID3v1 tag is the last 128 bytes: "TAG" followed by the title field.
    const std::string v1 = LastBytes(bytes, 128);
    EXPECT_EQ(v1.substr(0, 3 + 7), "TAGA Title");
    EXPECT_EQ(v1[126], 7);  // ID3v1.1 track
    EXPECT_NE(bytes.find(Audio()), std::string::npos);
    // Exactly 128 bytes follow the audio, so the old ID3v1 tag was replaced, not joined by a
    // second one.
    EXPECT_EQ(bytes.size() - bytes.find(Audio()) - Audio().size(), 128u);
}

TEST(WriteTags, Id3v1OnlyFileGetsAnId3v2TagAndKeepsOneId3v1Tag) {
    SKIP_WITHOUT_CORPUS();
    CTempDir dir;
    const std::string original = ReadFileBytes(CorpusFile("mp3/mutagen__silence-44-s-v1.mp3"));
    const std::string path = dir.Write("v1.mp3", original);
    // Values read from a file that has only ID3v1 become the input for a new ID3v2 tag.
    CTagValues values = ReadTags(path).values;
    ASSERT_EQ(WriteTags(path, values, EMarker::Remove), 0);

    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.compare(0, 3, "ID3"), 0);
    for (const char* id : {"TIT2", "TALB", "TPE1", "TYER", "TCON", "COMM", "TCOP", "WXXX", "TPOS", "TRCK"})
        EXPECT_NE(FrameBody(bytes, id), "?") << id;
    // With EMarker::Remove, no TXXX frame is written.
    EXPECT_EQ(FrameBody(bytes, "TXXX"), "?");
    EXPECT_EQ(FrameBody(bytes, "TCON"), Latin1("(50)"));
    // A disc number of 0 is still written, as the text "0".
    EXPECT_EQ(FrameBody(bytes, "TPOS"), Latin1("0"));
    // The old ID3v1 tag was overwritten, not a second one appended.
    EXPECT_EQ(bytes.size(), original.size() + bytes.find(original.substr(0, 64)));
    EXPECT_EQ(LastBytes(bytes, 128).substr(0, 10), "TAGSilence");
    EXPECT_EQ(LastBytes(bytes, 128)[127], char(50));  // genre number from "(50)"

    const CFileTags read = ReadTags(path);
    ExpectSameValues(read.values, values);
    EXPECT_FALSE(read.marked);
}

TEST(WriteTags, EmptyValuesStillWriteEveryFrame) {
    CTempDir dir;
    const std::string path = dir.Write("e.mp3", Tag({Frame("COMM", Comment("old"))}) + Audio());
    // All strings are empty and both numbers are zero.
    ASSERT_EQ(WriteTags(path, CTagValues{}, EMarker::Remove), 0);
    const std::string bytes = ReadFileBytes(path);
    // An empty comment leaves a COMM frame with empty text.
    EXPECT_EQ(FrameBody(bytes, "COMM"), std::string("\0eng\0", 5));
    EXPECT_EQ(FrameBody(bytes, "TIT2"), Latin1(""));
    EXPECT_EQ(FrameBody(bytes, "WXXX"), UserUrl(""));
    // Zero track and disc numbers are written as "0", not left out.
    EXPECT_EQ(FrameBody(bytes, "TRCK"), Latin1("0"));
    EXPECT_EQ(FrameBody(bytes, "TPOS"), Latin1("0"));
    EXPECT_EQ(FrameBody(bytes, "TXXX"), "?");
}

// The marker is the first TXXX frame; TXXX frames of other programs survive
// setting and removing it.
TEST(WriteTags, MarkerComesAndGoesWithoutTouchingOtherUserTexts) {
    // A TXXX frame with a description, standing for another program's user text that must survive.
    const std::string gain = UserText("-1.02 dB", "replaygain_track_gain");
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        EMarker marker;
        std::vector<std::string> userTexts;  // TXXX bodies after the save, in order
        bool marked;
    } cases[] = {
        {"set with no TXXX", {}, EMarker::Set, {UserText("melodex")}, true},
        {"set before another program's TXXX", {Frame("TXXX", gain)}, EMarker::Set, {UserText("melodex"), gain}, true},
        {"set keeps an existing marker", {Frame("TXXX", UserText("melodex", "d")), Frame("TXXX", gain)},
         EMarker::Set, {UserText("melodex", "d"), gain}, true},
        {"capitalised text is no marker and stays",
         {Frame("TXXX", UserText("Melodex")), Frame("TXXX", gain)}, EMarker::Remove,
         {UserText("Melodex"), gain}, false},
        {"remove takes every marker frame",
         {Frame("TXXX", UserText("melodex")), Frame("TXXX", gain), Frame("TXXX", UserText("melodex", "x"))},
         EMarker::Remove, {gain}, false},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("m.mp3", Tag(c.frames) + Audio());
        ASSERT_EQ(WriteTags(path, SampleValues(), c.marker), 0) << c.name;
        const std::string bytes = ReadFileBytes(path);
        std::vector<std::string> userTexts;
        // Scans the raw bytes for each "TXXX" id. The body size is taken from size bytes 6 and 7
        // only, which is enough for these short bodies. The body starts 10 bytes after the id.
        for (size_t pos = bytes.find("TXXX"); pos != std::string::npos; pos = bytes.find("TXXX", pos + 1)) {
            const uint32_t size = (uint8_t(bytes[pos + 6]) << 8) | uint8_t(bytes[pos + 7]);
            userTexts.push_back(bytes.substr(pos + 10, size));
        }
        EXPECT_EQ(userTexts, c.userTexts) << c.name;
        EXPECT_EQ(ReadTags(path).marked, c.marked) << c.name;
    }
}

// A changed value is written in ISO-8859-1 when every character fits, else
// in UTF-16 with a byte order mark (version 2.3) or UTF-8 (version 2.4); a
// frame whose value did not change keeps its bytes, and the version stays.
TEST(WriteTags, ChangedValuesChooseTheirEncodingAndOthersKeepTheirBytes) {
    const std::string cyrillic = "\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4\xD0\xB8\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD0\xBA 2000";
    const std::string longTitle(120, 'T');
    struct Case {
        const char* name;
        int major;
        std::string artist;          // new value
        std::string artistBody;      // TPE1 as written
    } cases[] = {
        {"2.3, fits ISO-8859-1", 3, "Caf\xC3\xA9", Latin1("Caf\xE9")},
        {"2.3, Cyrillic", 3, cyrillic, Utf16(cyrillic)},
        {"2.4, fits ISO-8859-1", 4, "New artist", Latin1("New artist")},
        {"2.4, Cyrillic", 4, cyrillic, Utf8(cyrillic)},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        // TPE1, TALB and TRCK start out in UTF-16 encodings and TIT2 is longer than the title
        // field. Only the artist is changed below, so the other frames show whether unchanged
        // values keep their bytes.
        const std::vector<std::string> frames = {
            Frame("TIT2", Latin1(longTitle), c.major), Frame("TPE1", Utf16("Unicode artist"), c.major),
            Frame("TALB", Utf16BeNoMark("\xCE\x95\xCE\xBB"), c.major), Frame("TRCK", Utf16("5/9"), c.major),
            Frame("TPOS", Latin1("2"), c.major)};
        const std::string path = dir.Write("u.mp3", Tag(frames, c.major) + Audio());
        CTagValues values = ReadTags(path).values;
        EXPECT_STREQ(values.album, "\xCE\x95\xCE\xBB") << c.name;
        EXPECT_EQ(values.track, 5) << c.name;
        CopyBounded(values.artist, sizeof values.artist, c.artist.c_str());
        ASSERT_EQ(WriteTags(path, values, EMarker::Remove), 0) << c.name;

        const std::string bytes = ReadFileBytes(path);
        // Byte 3 is the major version, which must stay what the file had.
        EXPECT_EQ(bytes[3], char(c.major)) << c.name;
        EXPECT_EQ(FrameBody(bytes, "TPE1"), c.artistBody) << c.name;
        // Cut to 95 bytes on reading, never in the file.
        EXPECT_EQ(FrameBody(bytes, "TIT2"), Latin1(longTitle)) << c.name;
        // The track read back is still 5, so TRCK keeps its UTF-16 body rather than being
        // re-encoded.
        EXPECT_EQ(FrameBody(bytes, "TRCK"), Utf16("5/9")) << c.name;
        const CFileTags after = ReadTags(path);
        // The title read back was 95 bytes and its frame was kept, so the round trip still
        // matches.
        ExpectSameValues(after.values, values);
    }
}

TEST(WriteTags, OverlongAndUnterminatedValuesAreCutToTheirCapacity) {
    CTempDir dir;
    const std::string path = dir.Write("long.mp3", Audio());
    CTagValues values = SampleValues();
    // The title is filled to its full size without a terminator, so WriteTags must stop at the
    // field's capacity instead of reading past it.
    std::memset(values.title, 'x', sizeof values.title);  // no terminator
    std::memset(values.year, '2', sizeof values.year);
    ASSERT_EQ(WriteTags(path, values, EMarker::Set), 0);
    const CFileTags read = ReadTags(path);
    EXPECT_EQ(std::string(read.values.title), std::string(95, 'x'));
    // The year field filled with '2' reads back as four characters.
    EXPECT_STREQ(read.values.year, "2222");
    EXPECT_STREQ(read.values.album, "An Album");
}

TEST(WriteTags, FailuresLeaveTheFileAsItWas) {
    CTempDir dir;
    const std::string tagged = Tag({Frame("TIT2", Latin1("Old"))}) + Audio();
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file
        mode_t mode;
        int32_t code;
    } cases[] = {
        {"read-only file", tagged, 0444, eFileReadOnly},
        {"vanished file", "", 0644, eFileNotFound},
        // A frame that does not inflate cannot be rewritten as it was.
        {"compressed frame that does not inflate",
         Tag({Frame("APIC", BigEndian32(4000) + std::string(64, 'x'), 3, 0x0080)}) + Audio(), 0644, eUnspecified},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("f.mp3");
        // Removes any file left by the previous case, so the "vanished file" case really has no
        // file.
        std::remove(path.c_str());
        if (!c.bytes.empty()) {
            dir.Write("f.mp3", c.bytes);
            // The mode is set after writing, so the read-only case can still be created.
            chmod(path.c_str(), c.mode);
        }
        EXPECT_EQ(WriteTags(path, SampleValues(), EMarker::Set), c.code) << c.name;
        if (c.bytes.empty()) {
            EXPECT_FALSE(FileExists(path.c_str())) << c.name;
        } else {
            EXPECT_EQ(ReadFileBytes(path), c.bytes) << c.name;
            // Restores write permission before the next case reuses the name.
            chmod(path.c_str(), 0644);
        }
    }
    // A directory path is refused with eParamErr.
    EXPECT_EQ(WriteTags(dir.path(), SampleValues(), EMarker::Set), eParamErr);
}
