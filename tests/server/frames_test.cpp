// Fingerprint frames: the server reads a token exactly as the client made
// it, enrols catalogue songs with the client's own feeding, and finds songs
// by their nearest frames.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "audio/pcm_decoder.h"
#include "audio/token.h"
#include "server/frame_index.h"
#include "server/frames.h"
#include "support/temp_dir.h"

namespace {

// BuildToken fills a buffer of kTokenCapacity bytes as the client would, and ParseToken reads that
// text back into frames.
std::vector<SFrame> TokenOf(const std::string& path) {
    std::vector<char> token(kTokenCapacity);
    BuildToken(path.c_str(), token.data(), token.size());
    return ParseToken(token.data());
}

TEST(TokenFrames, AreTheFramesOfTheSongsOwnRendering) {
    for (const char* fixture : {"song_44k_stereo_4min.mp3", "song_22k_mono_3min.mp3"}) {
        const std::vector<SFrame> token = TokenOf(FixtureFile(fixture));
        // Each fixture must give at least 14 frames.
        ASSERT_GE(token.size(), 14u) << fixture;
        CPcmDecoder decoder;
        // Only kTokenByteLimit bytes are decoded, and FramesOfPcm is capped at the token's frame
        // count. The two lists must then agree value for value and in timeValue.
        ASSERT_TRUE(decoder.DecodeFile(FixtureFile(fixture).c_str(), CPcmDecoder::kTokenByteLimit));
        const std::vector<SFrame> own =
            FramesOfPcm(reinterpret_cast<const int16_t*>(decoder.PcmData()), decoder.PcmBytes() / 2,
                        decoder.DecodedRate(), decoder.DecodedChannels(), static_cast<int32_t>(token.size()));
        ASSERT_EQ(own.size(), token.size()) << fixture;
        for (size_t i = 0; i < own.size(); ++i) {
            EXPECT_EQ(own[i].values, token[i].values) << fixture << " frame " << i;
            EXPECT_EQ(own[i].timeValue, token[i].timeValue) << fixture << " frame " << i;
        }
    }
}

TEST(TokenFrames, MalformedEntriesAreSkipped) {
    std::string entry;
    // Each entry holds eight groups of four hexadecimal values joined by '_', each group followed
    // by '+', so 32 values. The time value and '+' follow, and '$' closes the entry.
    for (int g = 0; g < 8; ++g) entry += "0001_0002_0003_FFFF+";
    // The time value "0A" is 10.
    const std::string good = entry + "0A+$";
    const struct {
        std::string token;
        size_t frames;
    } cases[] = {
        {good + good, 2},
        {"", 0},
        {good + "garbage$" + good, 2},
        {entry + "FFFFFFD8+$", 1},                   // a negative time value
        {good + entry.substr(0, 40), 1},             // cut at the client's capacity
        {"0001_0002+0A+$" + good, 1},                // too few values
        {good.substr(0, 10) + "X" + good.substr(11), 0},  // not hexadecimal
        {entry + "0A$", 0},                          // no '+' behind the time value
    };
    // In these cases a malformed or cut entry is dropped, while the whole entries around it are
    // kept. 40 characters of entry is two of its eight groups. Index 10 of good is the first digit
    // of the third value.
    for (const auto& c : cases) EXPECT_EQ(ParseToken(c.token).size(), c.frames) << c.token;
    const std::vector<SFrame> frames = ParseToken(entry + "FFFFFFD8+$");
    ASSERT_EQ(frames.size(), 1u);
    // FFFFFFD8 read as a signed 32-bit value is 4294967256 - 4294967296 = -40.
    EXPECT_EQ(frames[0].timeValue, -40);
    EXPECT_EQ(frames[0].values[3], 0xFFFF);
    // 200 bytes of non-hex text before '$' yield no frame.
    EXPECT_EQ(ParseToken(std::string(200, 'x') + "$").size(), 0u);
}

TEST(Enrolment, RendersEachRateAndSkipsShortSongs) {
    // EnrolmentFrames renders the song once per rate in kEnrolmentRates and tags each frame with
    // its rate. Each rendering must give between 14 and kEnrolmentFramesPerRendering frames.
    const std::vector<SFrame> frames = EnrolmentFrames(FixtureFile("song_44k_stereo_4min.mp3"));
    for (const int32_t rate : kEnrolmentRates) {
        const auto count = std::count_if(frames.begin(), frames.end(), [rate](const SFrame& f) { return f.rate == rate; });
        EXPECT_GE(count, 14) << rate;
        EXPECT_LE(count, kEnrolmentFramesPerRendering) << rate;
    }
    // A song too short for frames gives none, and so does a file that does not exist.
    EXPECT_TRUE(EnrolmentFrames(FixtureFile("short_44k_stereo_cbr128.mp3")).empty());
    EXPECT_TRUE(EnrolmentFrames("/nonexistent.mp3").empty());
}

TEST(Resampling, KeepsTheDurationAndChannels) {
    // 2 * 44100 interleaved samples are one second of stereo at 44100 Hz. After the int16_t cast,
    // the values lie in -1000 to 999.
    std::vector<int16_t> stereo(2 * 44100);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    // As stereo, 44100 to 48000 Hz must give about 96000 samples. The same buffer read as mono,
    // 88200 samples at 44100 to 22050 Hz, must give about 44100. Both checks allow 4 samples
    // either way.
    EXPECT_NEAR(static_cast<double>(Resample(stereo.data(), stereo.size(), 2, 44100, 48000).size()), 2 * 48000, 4);
    EXPECT_NEAR(static_cast<double>(Resample(stereo.data(), stereo.size(), 1, 44100, 22050).size()), 44100, 4);
}

SFrame RandomFrame(std::mt19937& random) {
    // Values run from 0 to 65534, so 65535 is never drawn.
    std::uniform_int_distribution<int> value(0, 65534);
    SFrame frame;
    for (uint16_t& v : frame.values) v = static_cast<uint16_t>(value(random));
    return frame;
}

TEST(FrameIndex, ScoresSongsByFramesFoundAndForgetsRemovedOnes) {
    std::mt19937 random(7);
    // Song ids start at 1, so songs[4] is song 5 and songs[8] is song 9. 30 songs of 20 frames
    // make 600 frames.
    CFrameIndex index(8);  // grows as songs arrive
    std::vector<std::vector<SFrame>> songs(30);
    for (size_t s = 0; s < songs.size(); ++s) {
        for (int f = 0; f < 20; ++f) songs[s].push_back(RandomFrame(random));
        index.AddSong(static_cast<int64_t>(s + 1), songs[s]);
    }
    EXPECT_EQ(index.SongCount(), 30u);
    EXPECT_EQ(index.FrameCount(), 600u);

    SMatchSettings settings;
    // Ten frames of song 5 and four of song 9, slightly disturbed, and noise.
    std::vector<SFrame> query;
    for (int f = 0; f < 10; ++f) query.push_back(songs[4][static_cast<size_t>(f)]);
    for (int f = 0; f < 4; ++f) query.push_back(songs[8][static_cast<size_t>(f)]);
    // Flipping bit 0x40 of the first value makes each copied frame near its original, not equal to
    // it.
    for (SFrame& frame : query) frame.values[0] = static_cast<uint16_t>(frame.values[0] ^ 0x40);
    for (int f = 0; f < 6; ++f) query.push_back(RandomFrame(random));

    // The six random frames match nothing, and the scores come ordered by framesFound, highest
    // first.
    std::vector<SSongScore> scores = index.Match(query, settings);
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0].songId, 5);
    EXPECT_EQ(scores[0].framesFound, 10);
    EXPECT_EQ(scores[1].songId, 9);
    EXPECT_EQ(scores[1].framesFound, 4);

    // With minFrames at 5, song 9, found by 4 frames, is dropped and only song 5 remains.
    settings.minFrames = 5;
    EXPECT_EQ(index.Match(query, settings).size(), 1u);
    index.RemoveSong(5);
    EXPECT_FALSE(index.HasSong(5));
    // With song 5 removed, only song 9 could match, and its 4 frames are below 5.
    EXPECT_TRUE(index.Match(query, settings).empty());
    index.AddSong(9, songs[0]);  // present already: nothing changes
    // 600 frames less song 5's 20 leave 580; re-adding id 9 added nothing.
    EXPECT_EQ(index.FrameCount(), 580u);
    // A default-constructed, empty index returns no scores.
    EXPECT_TRUE(CFrameIndex().Match(query, settings).empty());
}

// Songs added in batches are found as when added one by one.
TEST(FrameIndex, BatchesFindEverySong) {
    std::mt19937 random(11);
    std::vector<std::pair<int64_t, std::vector<SFrame>>> songs(200);
    for (size_t s = 0; s < songs.size(); ++s) {
        songs[s].first = static_cast<int64_t>(s + 1);
        for (int f = 0; f < 20; ++f) songs[s].second.push_back(RandomFrame(random));
    }
    CFrameIndex index(8);
    index.AddSongs(songs);
    // Re-adding id 4 in a batch is ignored: 200 songs × 20 frames stay 4000 frames.
    index.AddSongs({songs[3]});  // present already
    EXPECT_EQ(index.SongCount(), 200u);
    EXPECT_EQ(index.FrameCount(), 4000u);
    for (const auto& [songId, frames] : songs) {
        // The first 8 frames of each song, unchanged, must find that song first with all 8
        // counted.
        const std::vector<SFrame> query(frames.begin(), frames.begin() + 8);
        const std::vector<SSongScore> scores = index.Match(query, SMatchSettings{});
        ASSERT_FALSE(scores.empty()) << songId;
        EXPECT_EQ(scores[0].songId, songId);
        EXPECT_EQ(scores[0].framesFound, 8) << songId;
    }
}

// A saved index reads back as the same index (removed songs and songs
// without frames included); a damaged, cut or foreign one is refused and
// leaves the index as it was.
TEST(FrameIndex, SavedIndexReadsBackOnlyWhenWholeAndOwn) {
    std::mt19937 random(5);
    CTempDir dir;
    const std::string path = dir.File("catalogue.index");
    CFrameIndex index(8);
    std::vector<std::vector<SFrame>> songs(40);
    for (size_t s = 0; s < songs.size(); ++s) {
        for (int f = 0; f < 12; ++f) songs[s].push_back(RandomFrame(random));
        index.AddSong(static_cast<int64_t>(s + 1), songs[s]);
    }
    // Song 100 has no frames, and song 7 is removed before saving. The file is saved under the
    // catalogue name "cat-a" with sequence number 42.
    index.AddSong(100, {});
    index.RemoveSong(7);
    index.Save(path, "cat-a", 42);

    CFrameIndex loaded;
    int64_t seq = 0;
    std::string reason;
    ASSERT_TRUE(loaded.Load(path, "cat-a", &seq, &reason)) << reason;
    EXPECT_EQ(seq, 42);
    // 40 added plus song 100 minus song 7 is 40 songs, and 39 songs × 12 frames are 468 frames.
    EXPECT_EQ(loaded.SongCount(), 40u);
    EXPECT_EQ(loaded.FrameCount(), 39u * 12);
    EXPECT_TRUE(loaded.HasSong(100));
    EXPECT_FALSE(loaded.HasSong(7));
    for (size_t s = 0; s < songs.size(); ++s) {
        const std::vector<SFrame> query(songs[s].begin(), songs[s].begin() + 6);
        const std::vector<SSongScore> scores = loaded.Match(query, SMatchSettings{});
        if (s + 1 == 7) {
            EXPECT_TRUE(scores.empty());
            continue;
        }
        ASSERT_FALSE(scores.empty()) << s + 1;
        EXPECT_EQ(scores[0].songId, static_cast<int64_t>(s + 1));
        EXPECT_EQ(scores[0].framesFound, 6);
    }
    // It goes on growing after the load.
    std::vector<SFrame> later;
    for (int f = 0; f < 12; ++f) later.push_back(RandomFrame(random));
    // A loaded index must accept new songs and find them.
    loaded.AddSong(200, later);
    EXPECT_EQ(loaded.Match(later, SMatchSettings{}).at(0).songId, 200);

    CFrameIndex other;
    // A different catalogue name is refused with a reason, and a missing file is refused too.
    EXPECT_FALSE(other.Load(path, "cat-b", &seq, &reason));
    EXPECT_NE(reason.find("another catalogue"), std::string::npos) << reason;
    EXPECT_FALSE(other.Load(dir.File("absent.index"), "cat-a", &seq, &reason));

    // damage alters one saved file and checks that Load fails on it. The target's earlier song 1
    // must still be present and matched afterwards. The file's original bytes are then written
    // back, so each damage starts from the intact pair.
    const auto damage = [&](const std::string& file, const std::function<void(std::string&)>& change) {
        std::string bytes = ReadFileBytes(dir.File(file));
        const std::string kept = bytes;
        change(bytes);
        dir.Write(file, bytes);
        CFrameIndex target;
        target.AddSong(1, songs[0]);
        EXPECT_FALSE(target.Load(path, "cat-a", &seq, &reason)) << file;
        EXPECT_EQ(target.SongCount(), 1u);
        EXPECT_EQ(target.Match(songs[0], SMatchSettings{}).at(0).songId, 1);
        dir.Write(file, kept);
    };
    const std::string description = ReadFileBytes(path);
    // The main file is cut at 0, 10 and 40 bytes, at half its size and one byte short, and then
    // given one extra byte. The graph file gets one flipped bit and loses its last 4 bytes.
    for (size_t cut : {size_t{0}, size_t{10}, size_t{40}, description.size() / 2, description.size() - 1})
        damage("catalogue.index", [cut](std::string& bytes) { bytes.resize(cut); });
    damage("catalogue.index", [](std::string& bytes) { bytes += 'x'; });
    damage("catalogue.index.graph", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 1; });
    damage("catalogue.index.graph", [](std::string& bytes) { bytes.resize(bytes.size() - 4); });
    // Once the originals are restored, the same pair loads again.
    ASSERT_TRUE(other.Load(path, "cat-a", &seq, &reason)) << reason;  // the originals are back

    // Exhaustive matching agrees with the graph on this small catalogue.
    const std::vector<SFrame> query(songs[3].begin(), songs[3].begin() + 5);
    // MatchExhaustively on five exact frames of song 4 must return only song 4, with all 5 frames
    // found.
    const std::vector<SSongScore> exact = loaded.MatchExhaustively(query, SMatchSettings{});
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].songId, 4);
    EXPECT_EQ(exact[0].framesFound, 5);
}

}  // namespace
