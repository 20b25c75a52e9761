// The service's answers, read back by the application's own parser, and the
// search, log-in and introductory-account flows without the network.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/text.h"
#include "identify/entities.h"
#include "identify/id_response.h"
#include "server/id_service.h"
#include "server/server_support.h"

namespace {

constexpr uint8_t kKeepNothing[9] = {};

// The matches the application takes from an answer, as its driver does it.
std::vector<CTagValues> ClientMatches(const std::string& answer) {
    // The answer is copied into a 131072-byte buffer padded with zeros, so DecodeEntities gets a
    // terminated text and a fixed size to work on.
    std::vector<char> buffer(answer.begin(), answer.end());
    buffer.resize(131072, '\0');
    DecodeEntities(buffer.data(), buffer.size());
    return ParseIdMatches(buffer.data(), CTagValues{}, kKeepNothing);
}

SSongRecord Song(const std::string& title, const std::string& artist, const std::string& album) {
    SSongRecord song;
    song.title = title;
    song.artist = artist;
    song.album = album;
    return song;
}

TEST(AnswerXml, TheClientReadsEveryFieldBack) {
    // Ampersands and angle brackets check the escaping round trip. "A&B" comes back exactly, and
    // "Hits &amp; Misses" comes back literally, so text that already looks like an entity is
    // escaped again rather than passed through.
    SSongRecord full = Song("Rock & Roll <Live>", "A&B", "Hits &amp; Misses");
    full.year = "1999";
    full.track = 7;
    full.disc = 2;
    full.genre = "(17)";
    full.copyright = "Label & Co";
    full.url = "http://example.org/a?b=1&c=2";
    SSongRecord bare = Song("Single", "Solo", "");  // no album: its own single
    // A year of "0" and a genre name not in the table both come back empty.
    bare.year = "0";
    bare.genre = "Nonsense";
    SSongRecord named = Song("Named genre", "X", "Y");
    named.genre = "jazz";

    const std::vector<CTagValues> matches = ClientMatches(AnswerXml({full, bare, named}));
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_STREQ(matches[0].title, "Rock & Roll \xE2\x80\xB9Live>");
    EXPECT_STREQ(matches[0].artist, "A&B");
    EXPECT_STREQ(matches[0].album, "Hits &amp; Misses");
    EXPECT_STREQ(matches[0].year, "1999");
    EXPECT_EQ(matches[0].track, 7);
    EXPECT_EQ(matches[0].disc, 2);
    // The bracketed number "(17)" comes back as the name "Rock", the same pairing GenreNumber maps
    // back to 17.
    EXPECT_STREQ(matches[0].genre, "Rock");
    EXPECT_STREQ(matches[0].copyright, "Label & Co");
    EXPECT_STREQ(matches[0].url, "http://example.org/a?b=1&c=2");

    EXPECT_STREQ(matches[1].title, "Single");
    // An empty album is answered with the title as the album.
    EXPECT_STREQ(matches[1].album, "Single");
    EXPECT_STREQ(matches[1].year, "");
    EXPECT_STREQ(matches[1].genre, "");
    EXPECT_STREQ(matches[1].copyright, "");
    EXPECT_EQ(matches[1].track, 0);
    // A lowercase name is answered in the table's spelling.
    EXPECT_STREQ(matches[2].genre, "Jazz");
}

TEST(AnswerXml, NoSongsIsAnEmptyDocument) { EXPECT_TRUE(ClientMatches(AnswerXml({})).empty()); }

TEST(QueryKeys, AreSplitAsTheClientWritesThem) {
    // Each piece between '&' splits at its first '=' only, so "p=a=b" gives "a=b". Empty pieces
    // from the leading '&' and from "&&" are dropped, "flag" without '=' maps to "", and the
    // second u wins. That leaves the five keys u, p, t, empty and flag.
    const auto keys = ParseQueryKeys("&u=ann&p=a=b&t=0001_0002+05+$&empty=&flag&&u=bob");
    EXPECT_EQ(keys.at("u"), "bob");  // the later key wins
    EXPECT_EQ(keys.at("p"), "a=b");
    EXPECT_EQ(keys.at("t"), "0001_0002+05+$");  // '+' is no space here
    EXPECT_EQ(keys.at("empty"), "");
    EXPECT_EQ(keys.at("flag"), "");
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_TRUE(ParseQueryKeys("").empty());
}

TEST(GenreNumbers, ComeFromNumbersAndNames) {
    const struct {
        const char* text;
        int32_t number;
    } cases[] = {{"17", 17}, {"(17)", 17}, {"Rock", 17}, {"rock", 17}, {"Blues", 0}, {"147", 147},
                 {"148", -1}, {"(999)", -1}, {"", -1}, {"Unknown Style", -1}, {"-1", -1}};
    for (const auto& c : cases) EXPECT_EQ(GenreNumber(c.text), c.number) << c.text;
}

class ServiceFlow : public ::testing::Test {
protected:
    ServiceFlow() : store_("sqlite:" + dir_.File("c.sqlite")), service_(store_, index_, SServiceSettings{}) {
        SSongRecord song = Song("Known", "Artist", "Album");
        song.path = "/music/known.mp3";
        song.md5 = "0123456789abcdef0123456789abcdef";
        song.fileSize = 1000;
        store_.PutSong(song, {});
        // The second row shares the first row's md5 under another path, so one digest matches two
        // songs.
        song.path = "/music/copy.mp3";  // the same audio with other tags
        song.fileSize = 1200;
        song.title = "Known copy";
        store_.PutSong(song, {});
        // ann starts with 2 identifications, which the flows below count down.
        store_.AddUser(SUserRecord{"ann", HashPassword("pw"), 2, false, 0});
    }

    // A caller that does not need the note gets a throwaway local one.
    SServiceAnswer Get(const std::string& target, SRequestNote* note = nullptr) {
        SRequestNote local;
        return service_.Handle(target, "127.0.0.1", note != nullptr ? *note : local);
    }

    // The user argument is pasted straight after "u=", so "ann&p=pw" supplies the password key as
    // well, and "ann" alone sends no p key. The default size of 1200 is the copy's file size.
    static std::string Digest(const std::string& user, const std::string& md5, int size = 1200) {
        return "/cgi-bin/search.cgi?&u=" + user + "&mode=1&file_size=" + std::to_string(size) +
               "&song_length=200&filename=a.mp3&bitrate=128&md5=" + md5 + "&version=5.0&";
    }

    CTempDir dir_;
    CCatalogueStore store_;
    CFrameIndex index_;
    CIdService service_;
};

TEST_F(ServiceFlow, DigestSearchAnswersAndCountsIdentifications) {
    SRequestNote note;
    const SServiceAnswer match = Get(Digest("ann&p=pw", "0123456789abcdef0123456789abcdef"), &note);
    EXPECT_EQ(match.status, 200u);
    EXPECT_FALSE(match.chunked);
    const std::vector<CTagValues> matches = ClientMatches(match.body);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_STREQ(matches[0].title, "Known copy");  // the same file size first
    EXPECT_EQ(note.outcome, "match");
    EXPECT_EQ(note.user, "ann");
    // One matching search used one of ann's two identifications.
    EXPECT_EQ(store_.User("ann")->identificationsLeft, 1);

    // No match: the chunked one-character answer, and nothing used.
    const SServiceAnswer none = Get(Digest("ann&p=pw", "ffffffffffffffffffffffffffffffff"));
    EXPECT_TRUE(none.chunked);
    EXPECT_EQ(none.body, "0");
    // A search without a match does not use an identification.
    EXPECT_EQ(store_.User("ann")->identificationsLeft, 1);

    EXPECT_EQ(Get(Digest("ann&p=pw", "0123456789abcdef0123456789abcdef")).status, 200u);
    EXPECT_EQ(store_.User("ann")->identificationsLeft, 0);
    // The third matching search finds none left and gets the quota refusal instead of matches.
    const SServiceAnswer refused = Get(Digest("ann&p=pw", "0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(IsQuotaRefusal(refused.body.c_str()));
}

TEST_F(ServiceFlow, RefusesWrongLoginsAndIncompleteQueries) {
    // Login failures answer 200 with kLoginRefusal rather than an error status: a wrong password,
    // an unknown user, and a search with no p key at all. Modes 2 and 3 without their other keys
    // answer 400.
    const struct {
        std::string target;
        unsigned status;
        std::string body;
    } cases[] = {
        {Digest("ann&p=wrong", "0123456789abcdef0123456789abcdef"), 200, kLoginRefusal},
        {Digest("nobody&p=pw", "0123456789abcdef0123456789abcdef"), 200, kLoginRefusal},
        {Digest("ann", "0123456789abcdef0123456789abcdef"), 200, kLoginRefusal},
        {"/cgi-bin/search.cgi?&u=ann&p=pw&mode=2&md5=0123456789abcdef0123456789abcdef&", 400, "Incomplete query\n"},
        {"/cgi-bin/search.cgi?&u=ann&p=pw&mode=3&md5=0123456789abcdef0123456789abcdef&", 400, "Incomplete query\n"},
        {"/cgi-bin/relogin.cgi?&u=ann&p=wrong", 200, kLoginRefusal},
        {"/cgi-bin/nothing.cgi", 404, "Not found\n"},
    };
    for (const auto& c : cases) {
        const SServiceAnswer answer = Get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }
    // None of the refused requests used an identification.
    EXPECT_EQ(store_.User("ann")->identificationsLeft, 2);
    // The unreadable file's digest never matches, even if a song carried it.
    EXPECT_EQ(Get(Digest("ann&p=pw", "00000000000000000000000000000000")).body, "0");
}

TEST_F(ServiceFlow, LoginReportsIdentificationsLeft) {
    EXPECT_EQ(Get("/cgi-bin/relogin.cgi?&u=ann&p=pw").body, "requests_available=2\n");
    store_.SetIdentificationsLeft("ann", 0);
    EXPECT_EQ(Get("/cgi-bin/relogin.cgi?&u=ann&p=pw").body, "requests_available=0\n");
}

TEST_F(ServiceFlow, IntroductoryAccountsWorkAndAreLimitedPerAddress) {
    const std::string answer = Get("/cgi-bin/get_anon.cgi?id=harbormoss").body;
    // The client reads only 255 bytes, so the whole password element must end before that.
    ASSERT_LT(answer.find("</password>"), 255u);  // the client reads 255 bytes
    char name[256] = {}, password[256] = {};
    ASSERT_NE(ExtractBetween(answer.c_str(), "<username>", "</username>", name, sizeof name), nullptr);
    ASSERT_NE(ExtractBetween(answer.c_str(), "<password>", "</password>", password, sizeof password), nullptr);
    EXPECT_TRUE(store_.User(name)->intro);
    // A new introductory account starts with 25 identifications.
    EXPECT_EQ(Get(std::string("/cgi-bin/relogin.cgi?&u=") + name + "&p=" + password).body, "requests_available=25\n");
    for (int i = 1; i < SServiceSettings{}.introPerAddressHourly; ++i)
        EXPECT_NE(Get("/cgi-bin/get_anon.cgi?id=harbormoss").body.find("<username>"), std::string::npos);
    EXPECT_EQ(Get("/cgi-bin/get_anon.cgi?id=harbormoss").body.find("<username>"), std::string::npos);
    SRequestNote note;
    // Another address still gets an account, because the limit counts per address.
    service_.Handle("/cgi-bin/get_anon.cgi?id=harbormoss", "10.0.0.2", note);
    EXPECT_EQ(note.outcome, "intro");
}

}  // namespace
