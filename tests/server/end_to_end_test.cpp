// The application's own command-line client against the service, end to
// end over loopback, on both back ends: log-in, introductory account,
// identification in both query modes, the quota, no match and a bad password.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "cli/cli_runner.h"
#include "server/indexer.h"
#include "server/server_support.h"

namespace {

class EndToEnd : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string whyNot;
        url_ = TestDatabaseUrl(GetParam(), dir_, &whyNot);
        if (url_.empty()) GTEST_SKIP() << "PostgreSQL tests skipped: " << whyNot;
    }
    CTempDir dir_;
    std::string url_;
};

// A copy whose audio bytes differ near the end: another digest, the same
// fingerprint (the token never reaches that far).
std::string AlteredCopy(const CTempDir& dir, const std::string& fixture, const std::string& name) {
    const std::string path = dir.Copy(FixtureFile(fixture), name);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-2000, std::ios::end);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(-2000, std::ios::end);
    file.put(byte);
    return path;
}

CCliSandbox& Account(CCliSandbox& box, const std::string& host, const std::string& user, const std::string& password) {
    box.SetEnv("MELODEX_ID_HOST", host);
    box.Json({"prefs", "set", "userName", user, "password", password});
    return box;
}

TEST_P(EndToEnd, TheApplicationIdentifiesSongsAgainstTheService) {
    CTestServer server(url_);
    const std::string catalogue = TaggedCopy(dir_, "song_44k_stereo_4min.mp3", "catalogue.mp3",
                                             STags{"Blue Hour", "The Testers", "Night Album", "2004", 3, "Jazz"});
    ASSERT_EQ(IndexFile(server.Store(), catalogue).status, EIndexStatus::Added);
    server.Follower().CatchUp();
    server.AddUser("ann", "pw-ann", 5);
    server.AddUser("bob", "pw-bob", 1);
    server.AddUser("fay", "pw-fay", 5);
    const std::string host = server.Host();

    // Independent users at once, each scenario in its own sandbox.
    std::vector<std::function<void()>> scenarios;
    scenarios.push_back([&] {  // the digest query finds the same audio under other tags
        CCliSandbox box;
        Account(box, host, "ann", "pw-ann");
        EXPECT_EQ(box.Json({"login"})["identificationsLeft"].number, 5);
        const std::string copy = box.CopyFixture("song_44k_stereo_4min.mp3", "untagged.mp3");
        const CJson songs = box.Json({"identify", copy});
        ASSERT_EQ(songs.size(), 1u);
        ASSERT_EQ(songs[0]["matches"].size(), 1u);
        const CJson& match = songs[0]["matches"][0];
        EXPECT_EQ(match["title"].text, "Blue Hour");
        EXPECT_EQ(match["artist"].text, "The Testers");
        EXPECT_EQ(match["album"].text, "Night Album");
        EXPECT_EQ(match["year"].text, "2004");
        EXPECT_EQ(match["genre"].text, "Jazz");
        EXPECT_EQ(match["track"].number, 3);
        EXPECT_EQ(box.Json({"login"})["identificationsLeft"].number, 4);
    });
    scenarios.push_back([&] {  // no digest match: the fingerprint pass finds it
        CCliSandbox box;
        Account(box, host, "fay", "pw-fay");
        box.Json({"login"});
        const std::string altered = AlteredCopy(box.Dir(), "song_44k_stereo_4min.mp3", "altered.mp3");
        const CJson songs = box.Json({"identify", altered});
        ASSERT_EQ(songs[0]["matches"].size(), 1u);
        EXPECT_EQ(songs[0]["matches"][0]["title"].text, "Blue Hour");
        // Fingerprint only, on a song the catalogue lacks: no match, nothing used.
        box.Json({"prefs", "set", "fingerprintAlways", "1", "fingerprintFallback", "0"});
        const std::string other = box.CopyFixture("song_22k_mono_3min.mp3", "other.mp3");
        const CJson none = box.Json({"identify", other});
        EXPECT_TRUE(none[0]["identified"].boolean);
        EXPECT_EQ(none[0]["matches"].size(), 0u);
        EXPECT_EQ(box.Json({"login"})["identificationsLeft"].number, 4);
    });
    scenarios.push_back([&] {  // the last identification, then the quota refusal
        CCliSandbox box;
        Account(box, host, "bob", "pw-bob");
        box.Json({"login"});
        const std::string first = box.CopyFixture("song_44k_stereo_4min.mp3", "first.mp3");
        // A normal account's count is the service's: the client learns of the
        // used-up quota with the next query.
        EXPECT_EQ(box.Json({"identify", first})[0]["matches"].size(), 1u);
        const std::string second = box.CopyFixture("song_44k_stereo_4min.mp3", "second.mp3");
        const CCliResult refused = box.Run({"--json", "identify", second});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("no identifications are left"), std::string::npos) << refused.err;
        EXPECT_EQ(box.Json({"prefs", "show"})["identificationsLeft"].number, 0);
    });
    scenarios.push_back([&] {  // a wrong password
        CCliSandbox box;
        Account(box, host, "ann", "not-the-password");
        const CCliResult login = box.Run({"login"});
        EXPECT_EQ(login.status, 1);
        EXPECT_NE(login.err.find("Sorry, Log-in as ann failed."), std::string::npos) << login.err;
    });
    scenarios.push_back([&] {  // an introductory account, used at once
        CCliSandbox box;
        box.SetEnv("MELODEX_ID_HOST", host);
        const CJson intro = box.Json({"intro"});
        EXPECT_TRUE(intro["introAccount"].boolean);
        EXPECT_EQ(intro["identificationsLeft"].number, 25);
        const std::string copy = box.CopyFixture("song_44k_stereo_4min.mp3", "intro.mp3");
        EXPECT_EQ(box.Json({"identify", copy})[0]["matches"].size(), 1u);
        EXPECT_EQ(box.Json({"prefs", "show"})["identificationsLeft"].number, 24);
        const std::string name = box.Json({"prefs", "show"})["userName"].text;
        EXPECT_EQ(server.Store().User(name)->identificationsLeft, 24);
    });
    std::vector<std::thread> threads;
    for (auto& scenario : scenarios) threads.emplace_back(scenario);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(server.Store().User("bob")->identificationsLeft, 0);
    EXPECT_EQ(server.Log().find("pw-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, EndToEnd, ::testing::Values("sqlite", "postgresql"));

}  // namespace
