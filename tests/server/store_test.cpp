// The catalogue store on both back ends: the same tests, SQLite and a
// private PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/accounts.h"
#include "server/catalogue_follower.h"
#include "server/server_support.h"

namespace {

// The parameter is the backend name, so every TEST_P below runs once on SQLite and once on
// PostgreSQL.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string whyNot;
        url_ = TestDatabaseUrl(GetParam(), dir_, &whyNot);
        // GTEST_SKIP in SetUp skips the test body, so a machine without PostgreSQL reports skips
        // rather than failures.
        if (url_.empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << whyNot;
    }

    static SSongRecord Song(const std::string& path, const std::string& md5) {
        SSongRecord song;
        song.path = path;
        song.md5 = md5;
        song.title = "T \xC3\xA9";  // UTF-8 stays UTF-8
        song.artist = "A";
        // 5000000000 exceeds 2^32 (4294967296), so a store that kept it in 32 bits would read back
        // a different number.
        song.fileSize = 5000000000;  // beyond 32 bits
        song.track = 4;
        return song;
    }

    // Frames are fully determined by the seed: value j of frame i is seed + 32i + j, wrapped to 16
    // bits, and time values run from -40 upward. Frames(2, 7) gives a second frame whose values
    // start at 39.
    static std::vector<SFrame> Frames(int count, uint16_t seed) {
        std::vector<SFrame> frames(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            frames[static_cast<size_t>(i)].rate = 48000;
            frames[static_cast<size_t>(i)].timeValue = i - 40;
            for (int j = 0; j < kFrameValues; ++j)
                frames[static_cast<size_t>(i)].values[static_cast<size_t>(j)] = static_cast<uint16_t>(seed + i * 32 + j);
        }
        return frames;
    }

    CTempDir dir_;
    std::string url_;
};

TEST_P(StoreTest, SongsAreReplacedByPathAndLogged) {
    CCatalogueStore store(url_);
    const int64_t first = store.PutSong(Song("/m/a.mp3", "aa"), Frames(3, 100));
    // A different path with the same md5 makes a second song, not a replacement.
    const int64_t other = store.PutSong(Song("/m/b.mp3", "aa"), {});
    // Putting the same path again replaces the first song under a new id and drops its old frames.
    const int64_t second = store.PutSong(Song("/m/a.mp3", "bb"), Frames(2, 7));
    EXPECT_NE(first, second);
    EXPECT_FALSE(store.SongById(first));
    const std::optional<SSongRecord> song = store.SongByPath("/m/a.mp3");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->id, second);
    EXPECT_EQ(song->md5, "bb");
    EXPECT_EQ(song->title, "T \xC3\xA9");
    EXPECT_EQ(song->fileSize, 5000000000);
    EXPECT_EQ(song->track, 4);
    EXPECT_EQ(song->frameCount, 2);
    const std::vector<SFrame> frames = store.FramesOf(second);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].values, Frames(2, 7)[1].values);
    EXPECT_EQ(frames[0].timeValue, -40);
    EXPECT_EQ(frames[0].rate, 48000);

    ASSERT_EQ(store.SongsByDigest("aa").size(), 1u);
    EXPECT_EQ(store.SongsByDigest("aa")[0].id, other);
    const std::vector<SCatalogueChange> changes = store.ChangesSince(0, 100);
    // The log holds four changes: first added, other added, first removed, second added.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_TRUE(changes[0].added && changes[0].songId == first);
    EXPECT_TRUE(!changes[2].added && changes[2].songId == first);
    EXPECT_TRUE(changes[3].added && changes[3].songId == second);
    // Asking from the seq of change 1 with a limit of 1 returns only the change after it.
    EXPECT_EQ(store.ChangesSince(changes[1].seq, 1).size(), 1u);
    const SStoreStats stats = store.Stats();
    EXPECT_EQ(stats.songs, 2);
    // Only second's two frames remain, because other was stored with none.
    EXPECT_EQ(stats.frames, 2);
}

TEST_P(StoreTest, AccountsAndTheirIdentifications) {
    CCatalogueStore store(url_);
    EXPECT_TRUE(store.AddUser(SUserRecord{"ann", "hash", 3, false, 1}));
    // A duplicate name is refused and does not overwrite the existing account.
    EXPECT_FALSE(store.AddUser(SUserRecord{"ann", "other", 9, false, 1}));
    EXPECT_TRUE(store.AddUser(SUserRecord{"intro-1", "hash", 25, true, 2}));
    EXPECT_EQ(store.User("ann")->hash, "hash");
    EXPECT_FALSE(store.User("bob"));
    EXPECT_TRUE(store.SetIdentificationsLeft("ann", 50));
    EXPECT_FALSE(store.SetIdentificationsLeft("bob", 1));
    EXPECT_EQ(store.UseIdentification("bob"), EUseResult::NoSuchUser);
    ASSERT_EQ(store.Users().size(), 2u);
    EXPECT_EQ(store.Users()[1].name, "intro-1");
    EXPECT_TRUE(store.Users()[1].intro);
    EXPECT_EQ(store.Stats().introUsers, 1);

    // Many servers at once take exactly what is left, never more.
    std::atomic<int> used{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread opens its own store, as a separate server process would.
            CCatalogueStore own(url_);
            for (int i = 0; i < 20; ++i)
                if (own.UseIdentification("ann") == EUseResult::Used) ++used;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(used.load(), 50);
    EXPECT_EQ(store.UseIdentification("ann"), EUseResult::Exhausted);
    EXPECT_EQ(store.User("ann")->identificationsLeft, 0);
    EXPECT_TRUE(store.RemoveUser("ann"));
    EXPECT_FALSE(store.RemoveUser("ann"));
}

TEST_P(StoreTest, AFollowerKeepsItsIndexInStepWithAnotherWriter) {
    CCatalogueStore writer(url_);
    const int64_t early = writer.PutSong(Song("/m/early.mp3", "aa"), Frames(4, 1));

    CCatalogueStore reader(url_);  // another serve process on the same database
    CFrameIndex index;
    CCatalogueFollower follower(reader, index);
    EXPECT_EQ(follower.Load(), 1u);
    // A CatchUp straight after Load finds nothing new.
    EXPECT_EQ(follower.CatchUp(), 0u);  // the loaded snapshot covers the log so far
    EXPECT_EQ(index.FrameCount(), 4u);

    const int64_t later = writer.PutSong(Song("/m/later.mp3", "bb"), Frames(5, 9000));
    writer.PutSong(Song("/m/early.mp3", "cc"), Frames(2, 30000));  // re-indexed: replaces
    // Three changes arrive: later added, early removed, and early's replacement added. That leaves
    // 2 songs with 5 + 2 = 7 frames.
    EXPECT_EQ(follower.CatchUp(), 3u);
    EXPECT_FALSE(index.HasSong(early));
    EXPECT_TRUE(index.HasSong(later));
    EXPECT_EQ(index.SongCount(), 2u);
    EXPECT_EQ(index.FrameCount(), 7u);
    SMatchSettings settings;
    // A query of five frames identical to later's meets minFrames = 5 and matches later alone.
    settings.minFrames = 5;
    const std::vector<SSongScore> scores = index.Match(Frames(5, 9000), settings);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].songId, later);
}

// A server started again reads its saved index back, then applies what other
// writers changed meanwhile; an index saved for another catalogue is rebuilt.
TEST_P(StoreTest, AFollowerResumesFromItsSavedIndex) {
    const std::string saved = dir_.File("frames.index");
    CCatalogueStore writer(url_);
    const int64_t early = writer.PutSong(Song("/m/early.mp3", "aa"), Frames(4, 1));
    {
        CCatalogueStore reader(url_);
        CFrameIndex index;
        CCatalogueFollower follower(reader, index, saved);
        EXPECT_EQ(follower.Load(), 1u);
        // With no saved file yet, Load builds the index from the catalogue.
        EXPECT_FALSE(follower.LoadedFromSaved());
        follower.Stop();  // saves
    }
    const int64_t later = writer.PutSong(Song("/m/later.mp3", "bb"), Frames(5, 9000));
    writer.PutSong(Song("/m/early.mp3", "cc"), Frames(2, 30000));  // replaced while no server ran

    CCatalogueStore reader(url_);
    CFrameIndex index;
    CCatalogueFollower follower(reader, index, saved);
    // Here Load returns 2, matching the two songs now in the catalogue after the saved index is
    // brought up to date.
    EXPECT_EQ(follower.Load(), 2u);
    EXPECT_TRUE(follower.LoadedFromSaved());
    EXPECT_FALSE(index.HasSong(early));
    EXPECT_EQ(index.FrameCount(), 7u);
    SMatchSettings settings;
    settings.minFrames = 5;
    ASSERT_EQ(index.Match(Frames(5, 9000), settings).size(), 1u);
    EXPECT_EQ(index.Match(Frames(5, 9000), settings)[0].songId, later);

    // The same file next to a new catalogue is not taken for its index.
    CTempDir otherDir;
    std::string whyNot;
    const std::string otherUrl = TestDatabaseUrl(GetParam(), otherDir, &whyNot);
    ASSERT_FALSE(otherUrl.empty()) << whyNot;
    CCatalogueStore other(otherUrl);
    // The two catalogues report different identities, and the follower loads nothing from the file
    // saved for the other one.
    EXPECT_NE(other.Identity(), reader.Identity());
    CFrameIndex fresh;
    CCatalogueFollower stranger(other, fresh, saved);
    EXPECT_EQ(stranger.Load(), 0u);
    EXPECT_FALSE(stranger.LoadedFromSaved());
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"));

TEST(Store, ABadDatabaseIsAClearFailure) {
    // A path below /proc cannot be created, and nothing listens on port 1. connect_timeout=2
    // bounds the wait for the refused connection.
    EXPECT_THROW(CCatalogueStore("/proc/no/such/folder/c.sqlite"), CDbError);
    EXPECT_THROW(CCatalogueStore("postgresql://nobody@127.0.0.1:1/none?connect_timeout=2"), CDbError);
}

TEST(Accounts, PasswordsAndTexts) {
    const std::string hash = HashPassword("s3cret");
    // The hash must be an argon2id string starting with "$argon2id$".
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(VerifyPassword(hash, "s3cret"));
    EXPECT_FALSE(VerifyPassword(hash, "s3cre"));
    CPasswordCheck check;
    const SUserRecord user{"ann", hash, 1, false, 0};
    EXPECT_FALSE(check.Check(user, "wrong"));
    EXPECT_TRUE(check.Check(user, "s3cret"));
    EXPECT_TRUE(check.Check(user, "s3cret"));  // remembered
    // A remembered success does not let a wrong password through afterwards.
    EXPECT_FALSE(check.Check(user, "wrong"));
    SUserRecord changed = user;
    changed.hash = HashPassword("new");  // changed elsewhere: checked afresh
    // A check remembered for the old hash does not carry over to a new hash.
    EXPECT_FALSE(check.Check(changed, "s3cret"));
    EXPECT_TRUE(check.Check(changed, "new"));

    // 63 characters are accepted and 64 are not. Spaces, '&', '=', '%', '#', '+' and non-ASCII
    // bytes are all refused.
    const std::string good[] = {"ann", "a.b-c_d~e@x", std::string(63, 'x')};
    for (const std::string& text : good) EXPECT_TRUE(IsAccountText(text)) << text;
    const std::string bad[] = {"", "a b", "a&b", "a=b", "a%20", "a#b", "a+b", "caf\xC3\xA9", std::string(64, 'x')};
    for (const std::string& text : bad) EXPECT_FALSE(IsAccountText(text)) << text;
    const SIntroAccount intro = NewIntroAccount();
    EXPECT_TRUE(IsAccountText(intro.name) && IsAccountText(intro.password));
    // Two introductory accounts made in turn get different names.
    EXPECT_NE(intro.name, NewIntroAccount().name);
}

}  // namespace
