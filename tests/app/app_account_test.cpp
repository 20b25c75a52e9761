/*
 * Tests the application's account handling against a fake identification service: logging in with
 * given credentials, requesting an introductory account, the status lines each outcome leaves, and
 * what startup does with stored preferences. Each test starts a request, ticks the app until its
 * job or request handle is cleared, then checks the recorded requests, the preferences and the
 * shell's controls. Cases within a test share the fixture's app and service, so each case first
 * resets the account.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_account.h"
#include "app_run_support.h"

namespace {

// Paths under which the fake service records the requests it receives.
constexpr const char* kRelogin = "/cgi-bin/relogin.cgi";
constexpr const char* kIntro = "/cgi-bin/get_anon.cgi";

class AccountTest : public AppRunTest {
protected:
    // True once the login job has ended within TickUntil's limit.
    bool FinishLogin() {
        return TickUntil([this] { return !app.reloginJob; });
    }
    bool FinishIntro() {
        return TickUntil([this] { return !app.introRequest; });
    }
};

TEST_F(AccountTest, LogInCheckAnswers) {
    // 70 characters, more than the user name field holds, so both the name sent and the name
    // stored are its first 63 characters.
    const std::string longName(70, 'n');
    // Login succeeds only when "requests_available=" is followed by digits and a line feed: 42 is
    // taken in the first case, the same text without a line feed fails. With an introductory
    // account in use, a failed check (404) keeps the introductory name and its 7 and sets
    // introLoginFailed.
    struct Case {
        const char* what;
        CFakeResponse answer;
        bool intro;
        int32_t left;
        bool serverDown;
        bool introLoginFailed;
        std::string status;
    } cases[] = {
        {"count", CFakeResponse::Plain(200, "ok\nrequests_available=42\nmore"), false, 42, false, false,
         "You have 42 identifications left."},
        {"no line feed after the digits", CFakeResponse::Plain(200, "requests_available=42"), false, -1,
         false, false, "Sorry, Log-in as " + longName.substr(0, 63) + " failed."},
        {"no marker", CFakeResponse::Plain(200, "welcome\n"), false, -1, false, false,
         "Sorry, Log-in as " + longName.substr(0, 63) + " failed."},
        {"server down", CFakeResponse::Plain(500, "down"), false, -1, true, false,
         "Sorry, Log-in as " + longName.substr(0, 63) + " failed."},
        {"introductory account kept", CFakeResponse::Plain(404, ""), true, 7, false, true,
         "Using free introductory account. 7 identifications left."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetAccount("intro", "intropw", 7);
        app.prefs.introAccount = c.intro ? 1 : 0;
        // Removing the preferences file lets every case show that the login saves them again,
        // whether it succeeds or fails.
        std::filesystem::remove(dir.File("Melodex.prefs"));
        service.SetRelogin(c.answer);
        const size_t before = service.Count(kRelogin);
        StartLoginFromPrefs(app, longName.c_str(), "pw");
        ASSERT_TRUE(FinishLogin());
        const auto checks = service.Requests(kRelogin);
        ASSERT_GT(checks.size(), before);  // failed checks are retried
        EXPECT_EQ(checks.back().keys.at("u"), longName.substr(0, 63));
        EXPECT_EQ(checks.back().keys.at("p"), "pw");
        EXPECT_EQ(app.prefs.identificationsLeft, c.left);
        EXPECT_EQ(app.serverDown, c.serverDown);
        EXPECT_EQ(app.introLoginFailed, c.introLoginFailed);
        EXPECT_EQ(std::string(app.prefs.userName), c.intro ? "intro" : longName.substr(0, 63));
        EXPECT_EQ(app.prefs.introAccount, c.intro ? 1 : 0);
        EXPECT_TRUE(std::filesystem::exists(dir.File("Melodex.prefs")));
        EXPECT_EQ(shell.controls.statusLine, c.status);
    }
}

TEST_F(AccountTest, StatusWhileLoggingInAndWithoutAccount) {
    // A silent answer keeps the login pending so its status can be read; cancelling clears it
    // before the account-less texts are checked.
    service.SetRelogin(CFakeResponse::Silent());
    StartLoginFromPrefs(app, "someone", "pw");
    app.UpdateControls();
    EXPECT_EQ(shell.controls.statusLine, "Logging in as user...");
    CancelLogin(app);
    SetAccount("", "", -1);
    app.UpdateControls();
    EXPECT_EQ(shell.controls.statusLine,
              "Welcome to Melodex! You don't have an account. Go to Preferences to create one.");
    // With the preferences window shown, the hint to open it is left out.
    app.prefsWindowShown = true;
    app.UpdateControls();
    EXPECT_EQ(shell.controls.statusLine, "Welcome to Melodex!");
}

TEST_F(AccountTest, IntroductoryAccountRequest) {
    // 260 bytes push the password past byte 255 of the answer, where it is no longer found, so
    // that case fails.
    const std::string padding(260, 'x');
    struct Case {
        const char* what;
        CFakeResponse answer;
        bool account;
        std::string status;
    } cases[] = {
        {"account", CFakeResponse::Plain(200, "<r><username>anon7</username><password>pw7</password></r>"), true,
         "Using free introductory account. 25 identifications left."},
        {"password beyond byte 255",
         CFakeResponse::Plain(200, "<username>anon7</username>" + padding + "<password>pw7</password>"), false,
         "Sorry, error creating free introductory account."},
        {"missing end marker", CFakeResponse::Plain(200, "<username>anon7</username><password>pw7"), false,
         "Sorry, error creating free introductory account."},
        {"request error", CFakeResponse::Plain(404, ""), false, "Sorry, error creating free introductory account."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without an account, so a success shows the count going from -1 to the
        // introductory 25.
        SetAccount("", "", -1);
        app.prefs.introAccount = 0;
        service.SetIntro(c.answer);
        StartIntroRequest(app);
        EXPECT_EQ(shell.controls.statusLine, "Requesting introductory account...");
        ASSERT_TRUE(FinishIntro());
        EXPECT_EQ(app.introRequestFailed, !c.account);
        EXPECT_EQ(std::string(app.prefs.userName), c.account ? "anon7" : "");
        EXPECT_EQ(app.prefs.identificationsLeft, c.account ? 25 : -1);
        EXPECT_EQ(shell.controls.statusLine, c.status);
    }
    // Not saved until the preferences window closes or the application quits.
    EXPECT_FALSE(std::filesystem::exists(dir.File("Melodex.prefs")));
    // Checks the id key sent with the last introductory request.
    EXPECT_EQ(service.Requests(kIntro).back().keys.at("id"), "harbormoss");
}

// Raw, bytes above 127 would make the request line invalid; an answer's
// bytes that are not UTF-8 are read as ISO-8859-1.
TEST_F(AccountTest, AccountTextsAreUtf8OnTheWayOutAndIn) {
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=3\n"));
    // Texts sent are percent-encoded byte by byte in UTF-8: "ö" as %C3%B6, the space as %20, while
    // the name stored keeps the raw bytes.
    StartLoginFromPrefs(app, "J\xC3\xB6rg \xD0\x96", "p\xE2\x82\xAC&");
    ASSERT_TRUE(FinishLogin());
    const auto checks = service.Requests(kRelogin);
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks.back().keys.at("u"), "J%C3%B6rg%20%D0%96");
    EXPECT_EQ(checks.back().keys.at("p"), "p%E2%82%AC");  // "&" goes in as it is
    EXPECT_STREQ(app.prefs.userName, "J\xC3\xB6rg \xD0\x96");

    SetAccount("", "", -1);
    // The lone byte E9 is not valid UTF-8, so it is read as ISO-8859-1 "é" and stored as C3 A9;
    // the valid D0 96 of the password is kept as it is.
    service.SetIntro(CFakeResponse::Plain(200, "<username>an\xE9</username><password>\xD0\x96</password>"));
    StartIntroRequest(app);
    ASSERT_TRUE(FinishIntro());
    EXPECT_STREQ(app.prefs.userName, "an\xC3\xA9");
    EXPECT_STREQ(app.prefs.password, "\xD0\x96");
}

TEST_F(AccountTest, CancelledIntroductoryRequestIsForgotten) {
    SetAccount("", "", -1);
    service.SetIntro(CFakeResponse::Silent());
    StartIntroRequest(app);
    ASSERT_TRUE(app.introRequest);
    // Setting the failure flag first shows that cancelling clears it as well as the request.
    app.introRequestFailed = true;
    CancelIntroRequest(app);
    EXPECT_FALSE(app.introRequest);
    EXPECT_FALSE(app.introRequestFailed);
}

// Each case saves preferences through one app, then starts a second app on the same files. No
// account or no identifications left opens the preferences; a stored regular account starts a
// check; an introductory account does neither.
TEST_F(AccountTest, StartupOpensPreferencesOrChecksTheStoredAccount) {
    struct Case {
        const char* what;
        const char* name;
        int32_t left;
        uint8_t intro;
        int prefsOpened;
        bool check;
    } cases[] = {
        {"no account", "", -1, 0, 1, false},
        {"no identifications left", "user", 0, 0, 1, false},
        {"stored account", "user", 5, 0, 0, true},
        {"introductory account", "anon", 5, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir caseDir;
        {
            CApp writer{NullShell(), {caseDir.File("p"), caseDir.File("c")}};
            CopyBounded(writer.prefs.userName, sizeof writer.prefs.userName, c.name);
            CopyBounded(writer.prefs.password, sizeof writer.prefs.password, c.name[0] ? "pw" : "");
            writer.prefs.identificationsLeft = c.left;
            writer.prefs.introAccount = c.intro;
            ASSERT_TRUE(writer.SaveSettings());
        }
        CRecordingShell caseShell;
        CApp caseApp{caseShell, {caseDir.File("p"), caseDir.File("c")}};
        const size_t before = service.Count(kRelogin);
        caseApp.Startup();
        EXPECT_EQ(caseShell.preferencesOpened, c.prefsOpened);
        EXPECT_EQ(static_cast<bool>(caseApp.reloginJob), c.check);
        if (c.check) {
            // Ticks up to 5000 times with short sleeps while the check runs on its job; the stored
            // 5 is then replaced by the count the check returned.
            for (int i = 0; i < 5000 && caseApp.reloginJob; ++i) {
                caseApp.Tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_EQ(service.Count(kRelogin), before + 1);
            EXPECT_EQ(caseApp.prefs.identificationsLeft, 10);
        }
    }
}

TEST_F(AccountTest, FinishedCheckStartsTheRunTheCompanionScriptAskedFor) {
    AddSong("a.mp3");
    // The flag waits for the login: a Tick during the check leaves it set, and only the finished
    // check clears it, beeps once and starts the run.
    app.identifyAfterAdd = true;
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=3\n").Then("", 200));
    StartLoginFromPrefs(app, "user", "secret");
    app.Tick();
    // Still waiting for the check: the request stays.
    EXPECT_TRUE(app.identifyAfterAdd);
    ASSERT_TRUE(FinishLogin());
    EXPECT_FALSE(app.identifyAfterAdd);
    EXPECT_EQ(shell.beeps, 1);
    EXPECT_TRUE(app.identifying);
    ASSERT_TRUE(RunToEnd());
}

}  // namespace
