// Files tagged by the taggers Debian ships, in several scripts: each reads
// exactly, and a write of one value keeps the version and every other frame
// as another library (mutagen) reads it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/text.h"
#include "library/tags.h"
#include "support/temp_dir.h"

namespace {

// Every frame of the ID3v2 tag as mutagen reads it, one "version" line then
// one line a frame, sorted; the title frame is left out.
std::string MutagenFrames(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1], load_v1=False); "
        "print(t.version); [print(repr(f)) for f in sorted(t.values(), key=repr) "
        "if f.FrameID != 'TIT2' and str(f) != '']\" '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

std::string MutagenTitle(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; "
        "sys.stdout.buffer.write(str(ID3(sys.argv[1])['TIT2']).encode())\" '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

}  // namespace

TEST(TaggedFixtures, ReadExactlyAndWriteOneValueKeepingTheRest) {
    struct Case {
        const char* file;
        const char* title;
        const char* artist;
        const char* album;
        const char* year;
        int32_t track, disc;
        char major;
    } cases[] = {
        {"eyed3_v24.mp3", "夜に駆ける", "Владивосток 2000", "Ελληνικά", "2020", 4, 0, 4},
        {"eyed3_v23.mp3", "Don’t Look Back", "Beyoncé", "𝄞 Clef", "", 7, 0, 3},
        {"mid3v2_v24.mp3", "Владивосток 2000", "Sigur Rós", "夜に駆ける", "2019", 4, 1, 4},
        {"kid3_v23.mp3", "Ελληνικά", "Don’t Look Back", "Crème brûlée", "", 4, 0, 3},
        {"ffmpeg_v24.mp3", "Café del Mar", "夜に駆ける", "", "", 3, 0, 4},
        {"ffmpeg_v23.mp3", "Ελληνικά 𝄞", "Motörhead", "", "", 0, 0, 3},
        {"id3v2_v23.mp3", "Motörhead", "Café", "", "", 2, 0, 3},
        {"utf8_as_latin1_v23.mp3", "Crème brûlée", "Café", "", "", 0, 0, 3},
    };
    const char* newTitles[] = {"Новое имя 夜", "Plain title"};
    CTempDir dir;
    for (const Case& c : cases) {
        const std::string source = FixtureFile((std::string("tagged/") + c.file).c_str());
        const CFileTags read = ReadTags(source);
        EXPECT_STREQ(read.values.title, c.title) << c.file;
        EXPECT_STREQ(read.values.artist, c.artist) << c.file;
        EXPECT_STREQ(read.values.album, c.album) << c.file;
        EXPECT_STREQ(read.values.year, c.year) << c.file;
        EXPECT_EQ(read.values.track, c.track) << c.file;
        EXPECT_EQ(read.values.disc, c.disc) << c.file;

        const std::string before = MutagenFrames(source);
        for (const char* title : newTitles) {
            const std::string path = dir.Write("w.mp3", ReadFileBytes(source));
            CTagValues values = read.values;
            CopyBounded(values.title, sizeof values.title, title);
            ASSERT_EQ(WriteTags(path, values, EMarker::Remove), 0) << c.file;
            EXPECT_EQ(ReadFileBytes(path)[3], c.major) << c.file;
            EXPECT_STREQ(ReadTags(path).values.title, title) << c.file;
            EXPECT_EQ(MutagenTitle(path), title) << c.file;
            // Every frame stays; frames for values the file lacked (disc 0) may join them.
            const std::string after = MutagenFrames(path);
            for (size_t start = 0, end; (end = before.find('\n', start)) != std::string::npos; start = end + 1)
                EXPECT_NE(after.find(before.substr(start, end - start + 1)), std::string::npos)
                    << c.file << " " << title << ": " << before.substr(start, end - start);
        }
    }
}
