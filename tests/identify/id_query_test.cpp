// The identification query URL.

#include "identify/id_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "foundation/prefs.h"
#include "foundation/text.h"
#include "library/song.h"
#include "support/scoped_env.h"

namespace {

// The 32-character digest goes into md5= exactly as given.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef";

class IdQueryTest : public ::testing::Test {
protected:
    // The path's space and ampersand show up percent-encoded in filename=.
    IdQueryTest() {
        CopyBounded(prefs_.userName, sizeof prefs_.userName, "ann");
        CopyBounded(prefs_.password, sizeof prefs_.password, "secret");
        song_.fileRef.path = "/music/Rock & Roll.mp3";
    }

    // The fixed size, length and bitrate appear as file_size=4000000, song_length=245 and
    // bitrate=128. released_ controls whether the title and artist are sent.
    std::string Query(EIdQuery kind, const char* token = "") {
        return BuildIdQuery(song_, kind, kDigest, 4000000, 245, 128, token, released_, prefs_);
    }
    void SetShown(CTagValues& values, const char* title, const char* artist) {
        CopyBounded(values.title, sizeof values.title, title);
        CopyBounded(values.artist, sizeof values.artist, artist);
    }

    // The host comes from MELODEX_ID_HOST, so every URL starts with id.test:8080.
    CScopedEnv host_{"MELODEX_ID_HOST", "id.test:8080"};
    CPrefs prefs_;
    CSong song_;
    std::atomic<bool> released_{false};
};

// The chosen match, not the song's own tags, supplies song_name and artist_name. Spaces, ':' and
// '/' are encoded, while the apostrophe stays.
TEST_F(IdQueryTest, DigestQueryCarriesTheShownTitleAndArtist) {
    SetShown(song_.tags, "Own", "Mine");
    song_.matches.Append(CTagValues{});
    SetShown(song_.matches[0], "Let's go: now", "AC/DC");
    song_.currentMatch = 0;
    EXPECT_EQ(Query(EIdQuery::Digest),
              "id.test:8080/cgi-bin/search.cgi?&u=ann&p=secret&mode=1&file_size=4000000&song_length=245"
              "&filename=Rock%20%26%20Roll.mp3&bitrate=128&md5=0123456789abcdef0123456789abcdef&version=5.0"
              "&song_name=Let's%20go%3A%20now&artist_name=AC%2FDC&");
}

// Fingerprint mode sends mode=2 and the token raw after md5, and sends no title or artist.
// introAccount adds conf=melodex.
TEST_F(IdQueryTest, FingerprintQueryCarriesTheTokenAndNoTitle) {
    SetShown(song_.tags, "Title", "Artist");
    prefs_.introAccount = 1;
    EXPECT_EQ(Query(EIdQuery::Fingerprint, "0001_0002_0003_0004+05+$"),
              "id.test:8080/cgi-bin/search.cgi?&u=ann&p=secret&mode=2&file_size=4000000&song_length=245"
              "&filename=Rock%20%26%20Roll.mp3&bitrate=128&md5=0123456789abcdef0123456789abcdef"
              "&t=0001_0002_0003_0004+05+$&version=5.0&conf=melodex&");
}

// Each case checks only the URL's tail. An empty title or artist is left out, and a released job
// drops both but keeps conf.
TEST_F(IdQueryTest, OptionalParts) {
    struct Case {
        const char* what;
        const char* title;
        const char* artist;
        bool intro;
        bool released;
        const char* tail;
    } cases[] = {
        {"intro account, no artist", "Song", "", true, false, "&version=5.0&song_name=Song&conf=melodex&"},
        {"no title", "", "Band", false, false, "&version=5.0&artist_name=Band&"},
        {"nothing shown", "", "", false, false, "&version=5.0&"},
        {"job already released", "Song", "Band", true, true, "&version=5.0&conf=melodex&"},
    };
    for (const Case& c : cases) {
        // The song has no matches here, so its own tags are what gets sent.
        SetShown(song_.tags, c.title, c.artist);
        prefs_.introAccount = c.intro;
        released_ = c.released;
        const std::string url = Query(EIdQuery::Digest);
        const std::string tail = c.tail;
        ASSERT_GE(url.size(), tail.size()) << c.what;
        EXPECT_EQ(url.substr(url.size() - tail.size()), tail) << c.what << ": " << url;
    }
}

// Only the name after the last '/' or backslash is sent. In the user name, '&' and '=' stay raw,
// while in the filename the space, '#' and the byte above 0x7F are encoded.
TEST_F(IdQueryTest, AccountAndFileNameGoInAsTheyAre) {
    CopyBounded(prefs_.userName, sizeof prefs_.userName, "a&b=c");
    song_.fileRef.path = "/music/dir\\Caf\xE9 #1.mp3";
    const std::string url = Query(EIdQuery::Digest);
    EXPECT_NE(url.find("?&u=a&b=c&p=secret&"), std::string::npos) << url;
    EXPECT_NE(url.find("&filename=Caf%E9%20%231.mp3&"), std::string::npos) << url;
}

// Raw, these bytes would make the request line invalid.
TEST_F(IdQueryTest, BytesARequestLineCannotHoldArePercentEncoded) {
    CopyBounded(prefs_.userName, sizeof prefs_.userName, "J\xC3\xB6rg R");
    CopyBounded(prefs_.password, sizeof prefs_.password, "p\xE2\x82\xAC&");
    song_.fileRef.path = "/music/\xD0\x92\xD0\xBB.mp3";
    SetShown(song_.tags, "Caf\xC3\xA9 \xE5\xA4\x9C", "\xF0\x9F\x8E\xB5");
    const std::string url = Query(EIdQuery::Digest);
    // Each byte above 0x7F becomes its own %XX, and the password's '&' stays raw, which gives
    // "&&".
    EXPECT_NE(url.find("?&u=J%C3%B6rg%20R&p=p%E2%82%AC&&"), std::string::npos) << url;
    EXPECT_NE(url.find("&filename=%D0%92%D0%BB.mp3&"), std::string::npos) << url;
    EXPECT_NE(url.find("&song_name=Caf%C3%A9%20%E5%A4%9C&artist_name=%F0%9F%8E%B5&"), std::string::npos) << url;
    // Every character must be printable ASCII other than space.
    for (char c : url) EXPECT_TRUE(c > 0x20 && c < 0x7F) << url;
}

// The 12,000-byte token is cut so the URL is exactly kMaxIdQueryLength long and ends inside the
// token, with no closing '&'.
TEST_F(IdQueryTest, LongTokenIsCutAtTheLimit) {
    const std::string token(12000, 'A');
    const std::string url = Query(EIdQuery::Fingerprint, token.c_str());
    ASSERT_EQ(url.size(), kMaxIdQueryLength);
    EXPECT_EQ(url.back(), 'A');
}

}  // namespace
