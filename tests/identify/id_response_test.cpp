// Turning the identification service's answers into a song's matches.

#include "identify/id_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/prefs.h"
#include "foundation/text.h"
#include "identify/entities.h"
#include "identify/id_cache.h"
#include "library/song.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// Index 0 is unused, and indices 1 to 8 select the fields listed in
// KeepOriginalCopiesTheSongsOwnValues. All zero means every field comes from the answer.
constexpr uint8_t kKeepNothing[9] = {};

// A document with one song element holding `content`.
std::string OneSong(const std::string& content) {
    // Places the song element as a direct child of the root and gives it the match_number
    // attribute, both of which a song needs to count.
    return "<?xml version=\"1.0\"?>\n<result>\n<song match_number=\"1\">\n" + content + "\n</song>\n</result>";
}

// The answer as the driver hands it over: entities decoded in place.
std::string Decoded(const std::string& answer) {
    // The buffer is padded with zeros to 131,072 bytes, so DecodeEntities has room and the result
    // ends at the first NUL.
    std::vector<char> buffer(answer.begin(), answer.end());
    buffer.resize(131072, '\0');
    DecodeEntities(buffer.data(), buffer.size());
    return buffer.data();
}

class IdResponseTest : public ::testing::Test {
protected:
    // Every own tag is set and differs from the service's values, so any kept field can be told
    // apart.
    IdResponseTest() : cache_(dir_.File("Melodex.cache")) {
        song_.fileRef.path = dir_.Write("song.mp3", "0123456789");
        CopyBounded(song_.tags.title, sizeof song_.tags.title, "Own Title");
        CopyBounded(song_.tags.artist, sizeof song_.tags.artist, "Own Artist");
        CopyBounded(song_.tags.album, sizeof song_.tags.album, "Own Album");
        CopyBounded(song_.tags.year, sizeof song_.tags.year, "2001");
        CopyBounded(song_.tags.genre, sizeof song_.tags.genre, "Own Genre");
        CopyBounded(song_.tags.copyright, sizeof song_.tags.copyright, "Own Label");
        CopyBounded(song_.tags.url, sizeof song_.tags.url, "http://own");
        CopyBounded(song_.tags.comment, sizeof song_.tags.comment, "Own Comment");
    }

    CTempDir dir_;
    // URLs pointing at this vendor host are replaced with the home page below.
    CScopedEnv vendor_{"MELODEX_FP_VENDOR_HOST", "fp-vendor.test"};
    CScopedEnv home_{"MELODEX_HOME_PAGE", "http://home.test/"};
    CIdCache cache_;
    CSong song_;
    CPrefs prefs_;
};

TEST_F(IdResponseTest, SavedAnswerGivesMatchesInDocumentOrder) {
    const std::string answer = Decoded(ReadFileBytes(FixtureFile("id_answers/two_matches.xml")));
    prefs_.keepOriginal[7] = 0;  // let the service's url through
    // Parsing builds the matches, selects the first and stores the answer in the cache.
    ASSERT_EQ(ParseIdResponse(answer.c_str(), song_, prefs_, cache_), EIdResponse::Parsed);

    // The first song element has no album name and gives no match.
    ASSERT_EQ(song_.matches.Count(), 2);
    EXPECT_EQ(song_.currentMatch, 0);
    const CTagValues& m = song_.matches[0];
    EXPECT_STREQ(m.title, "Caf\xC3\xA9 del Mar");
    EXPECT_STREQ(m.album, "Caf\xC3\xA9 del Mar Volumen Cuatro");
    EXPECT_STREQ(m.artist, "Energy 52");
    EXPECT_STREQ(m.copyright, "Eye Q Records");
    EXPECT_STREQ(m.year, "1997");
    EXPECT_STREQ(m.url, "http://home.test/") << "links to the fingerprint vendor are replaced";
    // Genre ids index a table of 148 names, 0 to 147, so 17 is the 18th name and 148 falls
    // outside.
    EXPECT_STREQ(m.genre, "Rock") << "genre 17 is the 18th name";
    EXPECT_EQ(m.track, 7);
    EXPECT_EQ(m.disc, 2);
    EXPECT_STREQ(m.comment, "Own Comment") << "keepOriginal[8] is set by default";

    const CTagValues& second = song_.matches[1];
    EXPECT_STREQ(second.album, "Trance Classics") << "any element whose name contains album";
    EXPECT_STREQ(second.url, "http://example.org/remix");
    EXPECT_STREQ(second.copyright, "") << "empty label_name";
    EXPECT_STREQ(second.year, "") << "album_year 0 means no year";
    EXPECT_STREQ(second.genre, "") << "genre 148 is outside the table";
    EXPECT_EQ(second.track, 0);

    // The answer went to the cache with all its matches.
    const auto stored = cache_.LookUp(song_.fileRef.path);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 2u);
}

// With nothing kept, absent fields stay empty, and comment is always empty because the answer
// never supplies it.
TEST_F(IdResponseTest, SongElementFields) {
    const std::string album = "<album><album_name>A</album_name></album>";
    struct Case {
        const char* what;
        std::string content;
        const char* title;
        const char* genre;
        const char* year;
    } cases[] = {
        {"first song_name counts", "<song_name>One</song_name><song_name>Two</song_name>" + album, "One", "", ""},
        {"empty song_name is an empty title", "<song_name></song_name>" + album, "", "", ""},
        {"names compare case-sensitively", "<Song_Name>X</Song_Name>" + album, "", "", ""},
        {"only direct children of the song",
         "<extra><song_name>Deep</song_name></extra>" + album, "", "", ""},
        {"title cut to 95", "<song_name>" + std::string(120, 't') + "</song_name>" + album,
         "ttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt", "", ""},
        {"year cut to 4", "<album><album_name>A</album_name><album_year>19999</album_year></album>", "", "", "1999"},
        {"genre 0", "<album><album_name>A</album_name><genre_id>0</genre_id></album>", "", "Blues", ""},
        {"genre 147", "<album><album_name>A</album_name><genre_id>147</genre_id></album>", "", "Synthpop", ""},
        {"genre -1", "<album><album_name>A</album_name><genre_id>-1</genre_id></album>", "", "", ""},
        {"genre without digits", "<album><album_name>A</album_name><genre_id>pop</genre_id></album>", "", "", ""},
        {"empty genre", "<album><album_name>A</album_name><genre_id></genre_id></album>", "", "", ""},
    };
    for (const Case& c : cases) {
        const auto matches = ParseIdMatches(OneSong(c.content).c_str(), song_.tags, kKeepNothing);
        ASSERT_EQ(matches.size(), 1u) << c.what;
        EXPECT_STREQ(matches[0].title, c.title) << c.what;
        EXPECT_STREQ(matches[0].genre, c.genre) << c.what;
        EXPECT_STREQ(matches[0].year, c.year) << c.what;
        EXPECT_STREQ(matches[0].comment, "") << c.what;
    }
}

// A song is a direct child of the root named song with a match_number attribute. It must hold an
// album element whose child is album_name.
TEST_F(IdResponseTest, WhichElementsAreSongs) {
    const std::string album = "<album><album_name>A</album_name></album>";
    struct Case {
        const char* what;
        std::string document;
        size_t matches;
    } cases[] = {
        {"no album name", OneSong("<song_name>T</song_name><album><album_year>1999</album_year></album>"), 0},
        {"album_name directly inside the song", OneSong("<album_name>A</album_name>"), 0},
        {"no match_number", "<?xml?><r><song id=\"1\">" + album + "</song></r>", 0},
        {"match_number before song", "<?xml?><r><x match_number=\"1\" song =\"\">" + album + "</x></r>", 0},
        {"song element below the root's child",
         "<?xml?><r><list><song match_number=\"1\">" + album + "</song></list></r>", 0},
        {"three songs", "<?xml?><r>" + std::string(3, ' ') +
                            "<song match_number=\"1\">" + album + "</song><song match_number=\"2\">" + album +
                            "</song><song match_number=\"3\">" + album + "</song></r>", 3},
        {"no songs at all", ReadFileBytes(FixtureFile("id_answers/no_match.xml")), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseIdMatches(c.document.c_str(), song_.tags, kKeepNothing).size(), c.matches) << c.what;
    }
}

// Each case keeps exactly one flag. The others must not copy the own value, so one flag keeps only
// its field.
TEST_F(IdResponseTest, KeepOriginalCopiesTheSongsOwnValues) {
    const std::string document = OneSong(
        "<song_name>S</song_name><song_url>http://s</song_url><artist><artist_name>S</artist_name></artist>"
        "<label><label_name>S</label_name></label>"
        "<album><album_name>S</album_name><album_year>1999</album_year><genre_id>1</genre_id></album>");
    struct Case {
        int flag;
        const char* own;
    } cases[] = {
        {1, "Own Title"}, {2, "Own Artist"}, {3, "Own Album"}, {4, "2001"},
        {5, "Own Genre"}, {6, "Own Label"},  {7, "http://own"}, {8, "Own Comment"},
    };
    auto field = [](const CTagValues& m, int flag) -> std::string {
        switch (flag) {
            case 1: return m.title;
            case 2: return m.artist;
            case 3: return m.album;
            case 4: return m.year;
            case 5: return m.genre;
            case 6: return m.copyright;
            case 7: return m.url;
            default: return m.comment;
        }
    };
    for (const Case& c : cases) {
        uint8_t keep[9] = {};
        keep[c.flag] = 1;
        const auto matches = ParseIdMatches(document.c_str(), song_.tags, keep);
        ASSERT_EQ(matches.size(), 1u);
        for (int flag = 1; flag <= 8; ++flag) {
            if (flag == c.flag) {
                EXPECT_EQ(field(matches[0], flag), c.own) << "flag " << flag;
            } else {
                EXPECT_NE(field(matches[0], flag), std::string(field(song_.tags, flag)))
                    << "flag " << c.flag << " also kept field " << flag;
            }
        }
    }
}

// The refusal lowers a positive quota to 0 and leaves 0 and -1 as they are, giving 5 to 0, 0 to 0
// and -1 to -1. The song's matches and choice stay, and nothing is cached.
TEST_F(IdResponseTest, QuotaRefusalLeavesTheSongAlone) {
    song_.matches.Append(song_.tags);
    song_.currentMatch = 0;
    struct Case {
        int32_t left;
        int32_t after;
    } cases[] = {{5, 0}, {0, 0}, {-1, -1}};
    for (const Case& c : cases) {
        prefs_.identificationsLeft = c.left;
        EXPECT_EQ(ParseIdResponse("<html>ERROR 602: Exceeded quota</html>", song_, prefs_, cache_),
                  EIdResponse::QuotaRefused);
        EXPECT_EQ(prefs_.identificationsLeft, c.after);
        EXPECT_EQ(song_.matches.Count(), 1);
        EXPECT_EQ(song_.currentMatch, 0);
    }
    EXPECT_EQ(cache_.EntryCount(), 0);
}

// Plain text and an unclosed album both throw code -68. Before throwing, the song's matches are
// emptied and currentMatch is set to -1.
TEST_F(IdResponseTest, RejectedDocumentLeavesNoMatchChosen) {
    const char* documents[] = {
        "Internal Server Error",
        "<?xml?><r><song match_number=\"1\"><album></song></r>",
    };
    for (const char* document : documents) {
        song_.matches.Append(song_.tags);
        song_.currentMatch = 0;
        try {
            ParseIdResponse(document, song_, prefs_, cache_);
            ADD_FAILURE() << "accepted " << document;
        } catch (const CError& error) {
            EXPECT_EQ(error.code, -68);
        }
        EXPECT_TRUE(song_.matches.Empty());
        EXPECT_EQ(song_.currentMatch, -1);
    }
    EXPECT_EQ(cache_.EntryCount(), 0);
}

// Any script comes through the answer, the cache file and back; bytes that
// are not UTF-8 are read as ISO-8859-1; long texts are cut between characters.
TEST_F(IdResponseTest, TextsInEveryScriptAreParsedCachedAndReadBack) {
    std::string longTitle;
    // Forty three-byte characters make 120 bytes, over the 95-byte limit.
    for (int i = 0; i < 40; ++i) longTitle += "\xE5\xA4\x9C";  // 120 bytes of CJK
    const std::string answer = Decoded(OneSong(
        "<song_name>" + longTitle + "</song_name>\n"
        "<artist><artist_name>\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4 &amp; \xCE\x9A\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82</artist_name></artist>\n"
        "<label><label_name>Caf&eacute; \xE9t\xE9</label_name></label>\n"
        "<album><album_name>\xF0\x9F\x8E\xB5 Don\xE2\x80\x99t</album_name></album>"));
    prefs_.saveToCache = 1;
    ASSERT_EQ(ParseIdResponse(answer.c_str(), song_, prefs_, cache_), EIdResponse::Parsed);
    ASSERT_EQ(song_.matches.Count(), 1);
    const CTagValues& m = song_.matches[0];
    // 31 characters fill 93 bytes, and a 32nd would end at byte 96, so the cut falls between
    // characters.
    EXPECT_EQ(std::string(m.title), longTitle.substr(0, 93));  // 95 bytes allowed, 31 characters fit
    EXPECT_STREQ(m.artist, "\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4 & \xCE\x9A\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82");
    // The named entity and the raw bytes that are not UTF-8 both end up as UTF-8.
    EXPECT_STREQ(m.copyright, "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9");
    EXPECT_STREQ(m.album, "\xF0\x9F\x8E\xB5 Don\xE2\x80\x99t");

    // A fresh cache reading the file proves the texts survive the file round trip, not just
    // memory.
    CIdCache reloaded(dir_.File("Melodex.cache"));
    reloaded.LoadCache();
    CSong again;
    again.fileRef.path = song_.fileRef.path;
    ASSERT_TRUE(reloaded.LookUpSong(again));
    ASSERT_EQ(again.matches.Count(), 1);
    EXPECT_TRUE(SameTagValues(again.matches[0], m));
}

// The answer holds no song elements. With saveToCache at 0 nothing is stored, while at 1 an empty
// answer is stored and later returned as present but empty.
TEST_F(IdResponseTest, AnswerWithoutMatchesIsCachedOnlyWhenAsked) {
    const std::string answer = ReadFileBytes(FixtureFile("id_answers/no_match.xml"));
    prefs_.saveToCache = 0;
    ASSERT_EQ(ParseIdResponse(answer.c_str(), song_, prefs_, cache_), EIdResponse::Parsed);
    EXPECT_EQ(song_.currentMatch, -1);
    EXPECT_EQ(cache_.EntryCount(), 0);

    prefs_.saveToCache = 1;
    ParseIdResponse(answer.c_str(), song_, prefs_, cache_);
    const auto stored = cache_.LookUp(song_.fileRef.path);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->empty());
}

}  // namespace
