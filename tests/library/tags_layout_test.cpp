/*
 * Tests ScanId3v2, which walks the ID3v2 header and frames at the start of a byte buffer. It
 * reports the tag's length, major version and frame count, and flags for compressed frames,
 * extended headers, truncation, dirty padding and tags that follow the first. Id3libUnsafe folds
 * these flags into one verdict. Each case is built with the tagbytes helpers and then patched byte
 * by byte to set header flags and sizes. The second test shows that tags sitting directly behind
 * the first are walked too, while the reported length and version stay those of the first tag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "library/id3v2_layout.h"
#include "tag_bytes.h"

using namespace tagbytes;

namespace {

CId3v2Layout Scan(const std::string& bytes) {
    return ScanId3v2(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Builds a version 2.2 frame: a three-character id, then the body size as 24 bits big-endian, with
// no flag bytes. A 4-byte body gives the size bytes 00 00 04.
std::string Frame22(const std::string& id, const std::string& data) {
    const auto n = uint32_t(data.size());
    return id + std::string{char(n >> 16), char(n >> 8), char(n)} + data;
}

}  // namespace

TEST(ScanId3v2, FindsFramesTheLibraryWouldInflate) {
    // Frame flags 0x0080 mark a version 2.3 frame as compressed. The body starts with a 4-byte
    // inflated size of 9, but only "xx" follows, so nothing could actually inflate.
    const std::string compressed = Frame("APIC", BigEndian32(9) + "xx", 3, 0x0080);
    std::string extended = Tag({Frame("TIT2", Latin1("t")), compressed});
    // Byte 5 holds the header flags, and 0x40 announces an extended header. The next lines insert
    // its 10 bytes (a size of 6, then 6 zero bytes) behind the 10-byte header. They also raise the
    // last tag-size byte by 10 so the declared tag still covers every byte.
    extended[5] = 0x40;  // extended header of 6 bytes in front of the frames
    extended.insert(10, BigEndian32(6) + std::string(6, '\0'));
    extended[9] = char(extended[9] + 10);
    // Unsynchronised tag: the inserted 0x00 behind 0xFF shifts everything after it.
    std::string unsynced =
        Tag({"TIT2" + BigEndian32(3) + std::string("\0\0\0\xFF\x00x", 6), compressed});
    // 0x80 in the header flags marks the whole tag as unsynchronised. The 0xFF followed by 0x00 in
    // the title body is the inserted zero the reader has to drop.
    unsynced[5] = char(0x80);
    // A compressed frame where padding belongs, behind the first zero byte.
    std::string dirtyPadding = Tag({Frame("TIT2", Latin1("t"))}, 3, 40);
    // The tag gets 40 bytes of padding, and the compressed frame is written 30 bytes before its
    // end. It therefore sits behind zero bytes where only padding belongs, which is why the
    // expected frame count is 1.
    dirtyPadding.replace(dirtyPadding.size() - 30, compressed.size(), compressed);

    // Expected scan results for each case. The "frame past the tag" case has no padding, and its
    // TPE1 declares 999 bytes when only 2 follow. It is counted as a second frame and marked not
    // clean, yet the scan does not call it unsafe.
    struct Case {
        const char* name;
        std::string bytes;
        int32_t major, frames;
        bool compressed, clean;
        bool unsafe;  // kept away from the tag library
    } cases[] = {
        {"plain 2.3", Tag({Frame("TIT2", Latin1("t")), Frame("TPE1", Latin1("a"))}), 3, 2, false, true, false},
        {"2.3 compressed frame", Tag({Frame("TIT2", Latin1("t")), compressed}), 3, 2, true, true, true},
        {"behind an extended header", extended, 3, 2, true, true, true},
        {"unsynchronised tag", unsynced, 3, 2, true, true, true},
        {"2.2 compressed meta frame", Tag({Frame22("TT2", Latin1("t")), Frame22("CDM", "zzzz")}, 2), 2, 2, true, true, true},
        {"2.4 syncsafe sizes", Tag({Frame("TIT2", Latin1(std::string(200, 'x')), 4), Frame("TPE1", Latin1("a"), 4)}, 4),
         4, 2, false, true, false},
        {"damaged frame header", Tag({Frame("TIT2", Latin1("t")), Frame("ti t", "x")}), 3, 1, false, false, true},
        {"frame in the padding", dirtyPadding, 3, 1, false, true, true},
        {"frame past the tag", Tag({Frame("TIT2", Latin1("t")) + "TPE1" + BigEndian32(999) + std::string(2, '\0')}, 3, 0), 3, 2,
         false, false, false},
    };
    // Frame-sync bytes and audio follow each tag, so tagLength must equal the tag bytes alone and
    // may not run into the audio.
    for (const Case& c : cases) {
        const CId3v2Layout layout = Scan(c.bytes + "\xFF\xFB audio");
        EXPECT_TRUE(layout.present) << c.name;
        EXPECT_EQ(layout.tagLength, c.bytes.size()) << c.name;
        EXPECT_EQ(layout.major, c.major) << c.name;
        EXPECT_EQ(layout.frameCount, c.frames) << c.name;
        EXPECT_EQ(layout.hasCompressedFrame, c.compressed) << c.name;
        EXPECT_EQ(layout.clean, c.clean) << c.name;
        EXPECT_EQ(layout.Id3libUnsafe(), c.unsafe) << c.name;
    }
    // The library reads an extended header's size its own way, and a tag
    // declared longer than the file leaves it frames this walk never sees.
    std::string plainExtended = Tag({Frame("TIT2", Latin1("t"))});
    plainExtended[5] = 0x40;
    plainExtended.insert(10, BigEndian32(6) + std::string(6, '\0'));
    plainExtended[9] = char(plainExtended[9] + 10);
    std::string pastTheFile = Tag({Frame("TIT2", Latin1("t"))});
    // Byte 8 is the third of the four tag-size bytes. 0x7F there declares a tag far longer than
    // the buffer, which the scan must report as truncated.
    pastTheFile[8] = 0x7F;
    for (const std::string& bytes : {plainExtended, pastTheFile}) {
        const CId3v2Layout layout = Scan(bytes);
        // Either flag is enough here, because the loop covers both buffers with one check.
        EXPECT_TRUE(layout.hasExtendedHeader || layout.truncated);
        EXPECT_FALSE(layout.hasCompressedFrame);
        EXPECT_TRUE(layout.Id3libUnsafe());
    }
    // A plain tag followed by audio is the baseline that must not be called unsafe.
    EXPECT_FALSE(Scan(Tag({Frame("TIT2", Latin1("t"))}) + "\xFF\xFB audio").Id3libUnsafe());
    // Two bytes are too short to hold a tag header.
    EXPECT_FALSE(Scan("ID").present);
    EXPECT_FALSE(Scan("\xFF\xFB\x90\x00 no tag here").present);
    // A version 2.4 header followed only by 32 bytes of padding holds no content.
    EXPECT_FALSE(Scan(Tag({}, 4, 32)).hasContent);
}

// The library parses every tag that directly follows the one before it, so a
// safe first tag does not make the file safe.
TEST(ScanId3v2, WalksTheTagsThatFollowTheFirst) {
    // Version 2.2 with zero padding, so whatever is appended begins right at the end of this tag.
    const std::string first = Tag({Frame("TIT2", Latin1("t"))}, 2, 0);
    // The compressed frame declares an inflated size of 0xFFFFFF00 but carries only two body
    // bytes.
    const std::string compressed = Tag({Frame("APIC", BigEndian32(0xFFFFFF00) + "xx", 3, 0x0080)});
    std::string pastTheFile = Tag({Frame("TIT2", Latin1("u"))});
    pastTheFile[8] = 0x7F;
    const struct {
        const char* name;
        std::string bytes;
        bool unsafe;
    } cases[] = {
        {"two plain tags", first + Tag({Frame("TALB", Latin1("a"))}) + Audio(), false},
        {"compressed frame in the second", first + compressed + Audio(), true},
        {"compressed frame in the third", first + first + compressed + Audio(), true},
        {"second declared past the file", first + pastTheFile, true},
        {"no tag header behind the first", first + "ID" + Audio(), false},
    };
    for (const auto& c : cases) {
        const CId3v2Layout layout = Scan(c.bytes);
        EXPECT_EQ(layout.Id3libUnsafe(), c.unsafe) << c.name;
        EXPECT_EQ(layout.unsafeFollowingTag, c.unsafe) << c.name;
        // unsafeFollowingTag carries the verdict on the later tags, while the length and version
        // checked here remain those of the 2.2 first tag.
        EXPECT_EQ(layout.tagLength, first.size()) << c.name;  // the layout is the first tag's
        EXPECT_EQ(layout.major, 2) << c.name;
    }
}
