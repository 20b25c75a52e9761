// Tags, the fingerprint token and the query URL through the front end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "audio/file_digest.h"
#include "audio/token.h"
#include "cli/cli_runner.h"
#include "library/tags.h"

namespace {

// Three paths go in and only two records come back, so the missing path adds no entry; each record
// is compared field by field with what the library's own ReadTags reports.
TEST(CliTags, ReadsTheMergedTagsOfEachFile) {
    SKIP_WITHOUT_CORPUS();
    CCliSandbox box;
    const std::string tagged = box.Dir().Copy(CorpusFile("mp3/mutagen__silence-44-s.mp3"));
    const std::string v1Only = box.Dir().Copy(CorpusFile("mp3/mp3agic__v1tag.mp3"));
    const CJson out = box.Json({"tags", tagged, v1Only, box.Dir().File("missing.mp3")}, 1);
    // ASSERT rather than EXPECT, so the loop below never indexes past the records returned.
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Record 0 belongs to the tagged copy and record 1 to the v1-only copy: the output keeps
        // argument order.
        const CFileTags tags = ReadTags(i == 0 ? tagged : v1Only);
        EXPECT_EQ(out[i]["title"].text, tags.values.title);
        EXPECT_EQ(out[i]["artist"].text, tags.values.artist);
        EXPECT_EQ(out[i]["track"].number, tags.values.track);
        EXPECT_EQ(out[i]["marked"].boolean, tags.marked);
        // Each record has twelve keys, of which only four are compared, so adding or dropping an
        // output field changes this count.
        EXPECT_EQ(out[i].size(), 12u);
    }
    // One fixed value, so the comparisons above cannot pass with both sides empty.
    EXPECT_EQ(out[0]["title"].text, "Silence");

    // A folder and a named pipe are reported, never read, and the files after them still shown.
    const std::string pipe = box.Dir().File("pipe.mp3");
    // A named pipe opened for reading waits for a writer, so the command has to reject it by its
    // file type rather than by reading it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Plain text output this time: the two refusals go to err and the listed tags to out.
    const CCliResult text = box.Run({"tags", box.Dir().path(), pipe, tagged});
    // Status 1 because some arguments were refused, even though the last file was listed.
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find(box.Dir().path() + ": is a folder, not a file"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find(pipe + ": not a regular file"), std::string::npos) << text.err;
    EXPECT_NE(text.out.find("Silence"), std::string::npos) << text.out;
}

TEST(CliWriteTags, ChangesOnlyTheGivenValuesAndKeepsTheMarkerUnlessTold) {
    SKIP_WITHOUT_CORPUS();
    CCliSandbox box;
    const std::string file = box.Dir().Copy(CorpusFile("mp3/mutagen__silence-44-s.mp3"));
    // Read before any write, so fields the command is not told to change can be compared
    // afterwards.
    const CFileTags before = ReadTags(file);

    // A non-ASCII title, a numeric track and the marker flag are set in one call; the JSON echo is
    // checked first, then the file itself.
    const CJson written = box.Json({"write-tags", file, "--title", "Caf\xc3\xa9", "--track", "7", "--marker"});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["title"].text, "Caf\xc3\xa9");
    EXPECT_TRUE(written[0]["marked"].boolean);
    CFileTags after = ReadTags(file);
    EXPECT_STREQ(after.values.title, "Caf\xc3\xa9");
    // No artist option was given, so the artist must still equal the value read before.
    EXPECT_STREQ(after.values.artist, before.values.artist);
    EXPECT_EQ(after.values.track, 7);
    EXPECT_TRUE(after.marked);

    // No marker option: the marker stays as read.
    box.Json({"write-tags", file, "--album", "Other"});
    // Read back from disk, so the check covers what was stored and not only what the command
    // printed.
    after = ReadTags(file);
    EXPECT_TRUE(after.marked);
    EXPECT_STREQ(after.values.album, "Other");
    EXPECT_STREQ(after.values.title, "Caf\xc3\xa9");

    // The option comes before the path here, so options and the file may appear in either order.
    box.Json({"write-tags", "--no-marker", file});
    EXPECT_FALSE(ReadTags(file).marked);

    // Any script: a Cyrillic title of 16 characters in 29 bytes.
    const std::string cyrillic = "\xd0\x92\xd0\xbb\xd0\xb0\xd0\xb4\xd0\xb8\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xba 2000";
    // The JSON echo, the tag read from disk and the text listing must all carry the same bytes.
    EXPECT_EQ(box.Json({"write-tags", file, "--title", cyrillic})[0]["title"].text, cyrillic);
    EXPECT_EQ(ReadTags(file).values.title, cyrillic);
    // The text listing puts the title on its own "title: " line ending in a newline.
    EXPECT_NE(box.Run({"tags", file}).out.find("title: " + cyrillic + "\n"), std::string::npos);
}

TEST(CliWriteTags, RefusedInputLeavesTheFileAsItWas) {
    SKIP_WITHOUT_CORPUS();
    CCliSandbox box;
    const std::string file = box.CopyFixture("short_44k_stereo_cbr128.mp3");
    // A whole-file snapshot; every refusal below must leave the bytes equal to it.
    const std::string original = ReadFileBytes(file);
    // Each case gives the arguments appended after the file, the expected exit status and a
    // fragment that must appear on stderr.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--year", "12345"}, 2, "--year holds at most 4 bytes"},
        {{"--year", "\xd9\xa2\xd9\xa0\xd9\xa0"}, 2, "--year holds at most 4 bytes"},  // three digits, six bytes
        {{"--track", "x"}, 2, "--track must be a whole number"},
        {{"--disc", "-1"}, 2, "--disc must be a whole number"},
        {{"--title", "Caf\xe9"}, 2, "--title: the text is not valid UTF-8"},
        {{"--marker", "--no-marker"}, 2, "exclude each other"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"write-tags", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CCliResult r = box.Run(args);
        // Every option error here exits with 2, while the file-level refusals further down exit
        // with 1.
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A single comparison after all the cases shows that none of the refused calls wrote anything.
    EXPECT_EQ(ReadFileBytes(file), original);

    // Content that is not MP3 is refused with status 1, and the copy stays byte-equal to the
    // corpus file it came from.
    const std::string notMp3 = box.Dir().Copy(CorpusFile("mp3/mp3agic__notanmp3.mp3"));
    const CCliResult refused = box.Run({"write-tags", notMp3, "--title", "x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not an MP3 file"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFileBytes(notMp3), ReadFileBytes(CorpusFile("mp3/mp3agic__notanmp3.mp3")));

    ::chmod(file.c_str(), 0444);
    const CCliResult locked = box.Run({"write-tags", file, "--title", "x"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.err.find("the tags could not be written"), std::string::npos) << locked.err;
    // The failed write leaves the bytes as they were, too.
    EXPECT_EQ(ReadFileBytes(file), original);
}

TEST(CliToken, MatchesTheCoreTokenAndRefusesShortSongs) {
    CCliSandbox box;
    const std::string song = box.CopyFixture("song_8k_mono_75s.mp3");
    // The buffer is sized by kTokenCapacity and its size is passed along, so BuildToken writes
    // within bounds.
    std::vector<char> token(kTokenCapacity);
    BuildToken(song.c_str(), token.data(), token.size());
    // An empty token would make the comparison below meaningless, so one must have been built.
    ASSERT_NE(token[0], '\0');
    // The CLI must print exactly the token that the core builds for the same file.
    EXPECT_EQ(box.Json({"token", song})["token"].text, token.data());

    // The short fixture yields no token, so the command fails with status 1 and says so.
    const CCliResult shortSong = box.Run({"token", box.CopyFixture("short_22k_mono_cbr32.mp3")});
    EXPECT_EQ(shortSong.status, 1);
    EXPECT_NE(shortSong.err.find("no fingerprint token"), std::string::npos) << shortSong.err;
}

TEST(CliQuery, DescribesTheSongWithTheStoredAccount) {
    CCliSandbox box;
    // Copied under a name containing a space.
    const std::string song = box.CopyFixture("song_8k_mono_75s.mp3", "my song.mp3");
    // The stored user name and password must reappear as u= and p= in the URL.
    box.Json({"prefs", "set", "userName", "ann", "password", "pw"});
    box.Json({"write-tags", song, "--title", "Caf\xc3\xa9", "--artist", "Bo"});
    // DigestFile fills the digest text and the size, seconds and bitrate; only the digest and the
    // size are looked for in the URL.
    char digest[kDigestTextSize];
    int32_t size = 0, seconds = 0, bitrate = 0;
    DigestFile(song.c_str(), digest, &size, &seconds, &bitrate);

    // Bytes above 127 go out percent-encoded.
    const std::string url = box.Json({"query", song})["url"].text;
    // Fragments are searched for one by one, so parameter order and any extra parameters do not
    // matter.
    for (const std::string& part :
         {std::string("/cgi-bin/search.cgi?"), std::string("u=ann&p=pw"), std::string("mode=1"),
          "md5=" + std::string(digest), "file_size=" + std::to_string(size), std::string("song_name=Caf%C3%A9"),
          std::string("artist_name=Bo")})
        EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;

    // --fingerprint switches to mode=2 and adds t= with the same token that the token command
    // prints.
    const std::string acoustic = box.Json({"query", "--fingerprint", song})["url"].text;
    EXPECT_NE(acoustic.find("mode=2"), std::string::npos) << acoustic;
    EXPECT_NE(acoustic.find("t=" + box.Json({"token", song})["token"].text), std::string::npos) << acoustic;

    // A missing file makes query fail with status 1.
    EXPECT_EQ(box.Run({"query", box.Dir().File("gone.mp3")}).status, 1);
}

}  // namespace
