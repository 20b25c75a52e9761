// The preferences window driven by control ID inside its modal loop: storing
// with the clamps, defaults that only change the controls, the account tab's
// states and default buttons against the local fake service, the cache and
// the companion script, and the hand-over to the purchase form.

#include <QLineEdit>
#include <QTabWidget>

#include <cstring>
#include <sys/stat.h>

#include "account_windows_fixture.h"
#include "fileops/itunes.h"
#include "support/fake_http_server.h"

namespace {

using Prefs = AccountWindowsTest;

bool FileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// OK must store the clamped settings, close the window and start one account check, and the stored
// values must also be written to the preferences file.
TEST_F(Prefs, OkayStoresTheSettingsWithTheirClampsAndChecksTheAccount) {
    Start("ann", "secret");
    // The relogin count is taken before opening, so the +1 below shows that opening makes exactly
    // one check.
    const size_t checks = service.Count("/cgi-bin/relogin.cgi");
    InPrefs([&](CPrefsWindow& prefs) {
        EXPECT_TRUE(App().prefsWindowShown);
        // The main window's SONC text already reports the log-in while the check is still running.
        EXPECT_EQ(Text(Sig("SONC")), "Logging in as ann...");
        // Opening with a stored account checks it at once.
        ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
        EXPECT_EQ(service.Count("/cgi-bin/relogin.cgi"), checks + 1);
        // Once the check ends, STAT reports the 10 identifications the fake service gives when no
        // other relogin answer is set.
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "You have 10 identifications left on your account.");

        // Tab 2 is where IDME, TIME, RETR and the keep boxes are edited, and OK is its default
        // button.
        prefs.SetValue(Sig("TABB"), 2);
        EXPECT_EQ(prefs.GetValue(Sig("IDME")), 3);
        EXPECT_EQ(prefs.GetText(Sig("TIME")), "160");
        EXPECT_EQ(DefaultButton(prefs), Sig("OKAY"));
        prefs.SetValue(Sig("IDME"), 2);
        // A timeout of 3 is below the floor: the expectations below show it is stored as 15.
        prefs.SetText(Sig("TIME"), "3");
        // A retry count of -1 is raised to 0 when stored.
        prefs.SetText(Sig("RETR"), "-1");
        // The test expects TITL on to set keepOriginal[1], and COMM off to clear keepOriginal[8].
        prefs.SetValue(Sig("TITL"), 1);
        prefs.SetValue(Sig("COMM"), 0);
        prefs.SetValue(Sig("SCSH"), 0);
        prefs.SetValue(Sig("ITUR"), 0);
        // OKAY stores the controls into App().prefs and ends the modal loop, so the window is no
        // longer visible.
        prefs.HandleCommand(Sig("OKAY"));
        EXPECT_FALSE(prefs.IsVisible());
    });
    // This is read after InPrefs returns, so it sees only what OK stored.
    const CPrefs& stored = App().prefs;
    EXPECT_FALSE(App().prefsWindowShown);
    EXPECT_EQ(stored.requestTimeout, 15);
    EXPECT_EQ(stored.requestRetries, 0);
    EXPECT_EQ(stored.fingerprintFallback, 1);
    // The test expects IDME value 2 to store both fingerprintFallback and fingerprintAlways as 1.
    EXPECT_EQ(stored.fingerprintAlways, 1);
    EXPECT_EQ(stored.keepOriginal[1], 1);
    EXPECT_EQ(stored.keepOriginal[7], 1);
    EXPECT_EQ(stored.keepOriginal[8], 0);
    EXPECT_EQ(stored.saveToCache, 0);
    // SCSH was turned off but useCache stays 1: only saveToCache follows that box.
    EXPECT_EQ(stored.useCache, 1);
    EXPECT_EQ(stored.notifyItunesOnRename, 0);
    // And in the file.
    CApp reader(NullShell(), Paths());
    // A separate CApp loads the file, so these checks prove OK wrote to disk and not only to
    // memory.
    ASSERT_TRUE(LoadPrefs(reader.prefs, NullShell(), dir.File("Melodex.prefs").c_str()));
    EXPECT_EQ(reader.prefs.requestTimeout, 15);
    EXPECT_EQ(reader.prefs.keepOriginal[1], 1);
    EXPECT_EQ(reader.prefs.fingerprintAlways, 1);
}

TEST_F(Prefs, DefaultsChangeOnlyTheControlsUntilOk) {
    Start("ann", "secret");
    CPrefs& prefs = App().prefs;
    // The introductory account is not checked on opening, so nothing changes behind the test.
    prefs.introAccount = 1;
    // Each of these values differs from the defaults, so every control DEFA resets shows a visible
    // change.
    prefs.fingerprintFallback = 0;
    prefs.requestTimeout = 40;
    prefs.requestRetries = 7;
    prefs.keepOriginal[1] = 1;
    prefs.keepOriginal[8] = 0;
    prefs.saveToCache = 0;
    prefs.useCache = 0;
    prefs.fingerprintAlways = 0;
    // A byte copy of the whole CPrefs lets one memcmp after Cancel catch a change to any field.
    unsigned char before[sizeof(CPrefs)];
    std::memcpy(before, &prefs, sizeof before);
    InPrefs([&](CPrefsWindow& window) {
        // DEFA is hidden on the tab the window opens on and appears only after a switch to tab 2.
        EXPECT_FALSE(window.IsControlVisible(Sig("DEFA"))) << "no defaults on the account tab";
        window.SetValue(Sig("TABB"), 2);
        EXPECT_TRUE(window.IsControlVisible(Sig("DEFA")));
        // IDME 1 reflects the fingerprintFallback and fingerprintAlways values of 0 set above.
        EXPECT_EQ(window.GetValue(Sig("IDME")), 1);
        EXPECT_EQ(window.GetText(Sig("RETR")), "7");
        // DEFA changes only the current tab's controls, leaving App().prefs alone until OK.
        window.HandleCommand(Sig("DEFA"));
        EXPECT_EQ(window.GetValue(Sig("IDME")), 3);
        EXPECT_EQ(window.GetText(Sig("TIME")), "160");
        EXPECT_EQ(window.GetText(Sig("RETR")), "3");
        // After the defaults, all six of these keep boxes are off; the control's name goes in the
        // failure message to say which one failed.
        for (const ControlSig off : {Sig("TITL"), Sig("ARTI"), Sig("ALBU"), Sig("YEAR"), Sig("GENR"), Sig("COPY")})
            EXPECT_EQ(window.GetValue(off), 0) << SigName(off).toStdString();
        EXPECT_EQ(window.GetValue(Sig("URLL")), 1);
        EXPECT_EQ(window.GetValue(Sig("COMM")), 1);
        // Each tab has its own defaults, so tab 3's DEFA is what turns on SCSH and UCSH.
        window.SetValue(Sig("TABB"), 3);
        window.HandleCommand(Sig("DEFA"));
        EXPECT_EQ(window.GetValue(Sig("SCSH")), 1);
        EXPECT_EQ(window.GetValue(Sig("UCSH")), 1);
        // Cancel throws away both tabs' defaults, so the snapshot below must match byte for byte.
        window.HandleCommand(Sig("CANC"));
    });
    EXPECT_EQ(std::memcmp(before, &prefs, sizeof before), 0) << "Cancel stores nothing";

    // The same defaults with OK are stored.
    InPrefs([&](CPrefsWindow& window) {
        // The same steps as above, but ending with OK, so the tab 2 defaults reach App().prefs.
        window.SetValue(Sig("TABB"), 2);
        window.HandleCommand(Sig("DEFA"));
        window.HandleCommand(Sig("OKAY"));
    });
    // 160 and 3 are the defaults that TIME and RETR showed after DEFA, now stored.
    EXPECT_EQ(prefs.requestTimeout, 160);
    EXPECT_EQ(prefs.requestRetries, 3);
    EXPECT_EQ(prefs.fingerprintFallback, 1);
    // The defaults clear keepOriginal[1] and set keepOriginal[8], the reverse of the values set
    // before opening.
    EXPECT_EQ(prefs.keepOriginal[1], 0);
    EXPECT_EQ(prefs.keepOriginal[8], 1);
}

TEST_F(Prefs, AccountTabStatesTextsIconsAndDefaultButtons) {
    Start("ann", "secret");
    // Each row sets the app's state, types a name into USER and PASS, and then lists what the
    // account tab must show after a refresh; a defaultButton of 0 means no default button.
    struct Case {
        const char* what;
        std::function<void(CApp&)> state;
        const char* user;  // typed into USER and PASS before the refresh
        std::string status;
        int icon;  // -1: the busy wheel instead of the icon
        std::vector<const char*> shown;  // of MORE, INTR, INTC
        ControlSig defaultButton;
    };
    // This builds a state function for an introductory account with a given number of
    // identifications left and a given log-in result.
    const auto intro = [](int32_t left, bool failed) {
        return [left, failed](CApp& app) {
            app.prefs.introAccount = 1;
            app.prefs.identificationsLeft = left;
            app.introLoginFailed = failed;
        };
    };
    // This builds a state function for an ordinary account; a count of -1 together with serverDown
    // picks between the two failed log-in texts.
    const auto account = [](int32_t left, bool serverDown) {
        return [left, serverDown](CApp& app) {
            app.prefs.identificationsLeft = left;
            app.serverDown = serverDown;
        };
    };
    // The expected texts are compared exactly, spelling included, so any change to the window's
    // wording must be copied here.
    const Case cases[] = {
        {"introductory request", [](CApp& app) { app.introRequest = CHttpRequest::Create("http://127.0.0.1:9/"); },
         "ann", "Requesting free introductory account...", -1, {"INTC"}, 0},
        {"log-in check", [](CApp& app) { app.reloginJob = std::make_unique<CReloginJob>(); }, "ann",
         "Logging in...", -1, {}, 0},
        {"introductory, log-in failed", intro(5, true), "ann",
         "Log-in failed.\nYou're currently using an introductory account.\n5 free identifications left.", 2, {},
         Sig("OKAY")},
        {"introductory in use", intro(25, false), "ann",
         "You're currently using an intruductory account.\nClick the OK button below to use 25 free "
         "indetificatons.\nYou dont need to enter username/password or create a new account at this time.",
         1, {}, Sig("OKAY")},
        {"introductory used up", intro(0, false), "ann",
         "There is no more free identifications left on your introductory account.\n\nTo get more "
         "identifications click on\n\"Create New Account...\"",
         2, {}, Sig("NEWA")},
        {"introductory request failed", [](CApp& app) { app.introRequestFailed = true; }, "", 
         "Failed to create introductory account.\n", 0, {"INTR"}, Sig("OKAY")},
        {"log-in failed", account(-1, false), "ann",
         "Log-in failed.\nTo identify songs you need to have a valid account.", 0, {"INTR"}, Sig("LOGI")},
        {"server down", account(-1, true), "ann",
         "Log-in failed.\nTo identify songs you need to have a valid account.\n(HTTP Error 500: Server is down.)", 0,
         {"INTR"}, Sig("LOGI")},
        {"no identifications left", account(0, false), "ann", "You have 0 identifications left on your account.", 1,
         {"MORE"}, Sig("MORE")},
        {"identifications left", account(12, false), "ann", "You have 12 identifications left on your account.", 1,
         {"MORE"}, Sig("LOGI")},
        {"no account",
         [](CApp& app) {
             // Clearing the stored name and password gives the no-account state that shows the
             // welcome text.
             app.prefs.userName[0] = '\0';
             app.prefs.password[0] = '\0';
         },
         "", "Welcome to Melodex!\nTo identify songs you need to have an account.\n", 1, {"INTR"}, Sig("INTR")},
    };
    InPrefs([&](CPrefsWindow& prefs) {
        // The opening check must end first; otherwise its result could overwrite the state a row
        // sets up.
        ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
        // Every row starts from this copy, so no row sees state left behind by an earlier one.
        const CPrefs saved = App().prefs;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            App().prefs = saved;
            App().introRequest.reset();
            App().reloginJob.reset();
            // The flags are cleared as a group so that each row only has to set the flags it
            // needs.
            App().introLoginFailed = App().introRequestFailed = App().serverDown = false;
            c.state(App());
            // The same string goes into both fields; for the rows where it is empty, the test then
            // checks the tab with nothing typed.
            prefs.SetText(Sig("USER"), c.user);
            prefs.SetText(Sig("PASS"), c.user);
            // The tab is rebuilt by hand here, because these state changes don't go through the
            // main timer.
            prefs.RefreshAccountTab();
            EXPECT_EQ(prefs.GetText(Sig("STAT")), c.status);
            // The busy wheel and the icon are never shown together, and the icon's value is
            // checked only when the icon is shown.
            EXPECT_EQ(prefs.IsControlVisible(Sig("WHEE")), c.icon == -1);
            EXPECT_EQ(prefs.IsControlVisible(Sig("ICON")), c.icon != -1);
            if (c.icon != -1) {
                EXPECT_EQ(prefs.GetValue(Sig("ICON")), c.icon);
            }
            // Each of the three buttons must be visible exactly when the row lists it, so a button
            // that is shown but not listed also fails.
            for (const char* button : {"MORE", "INTR", "INTC"}) {
                const bool shown = std::find_if(c.shown.begin(), c.shown.end(), [&](const char* s) {
                                       return std::strcmp(s, button) == 0;
                                   }) != c.shown.end();
                EXPECT_EQ(prefs.IsControlVisible(SigFromName(QString::fromLatin1(button))), shown) << button;
            }
            // Buttons are compared by name so that a failure prints readable IDs; the ID 0 stands
            // for no default button.
            EXPECT_EQ(SigName(DefaultButton(prefs)).toStdString(), SigName(c.defaultButton).toStdString());
            // The LOGI caption depends only on whether a relogin job exists.
            EXPECT_EQ(prefs.GetText(Sig("LOGI")), App().reloginJob ? "Cancel Login" : "Login");
            if (App().prefs.introAccount != 0) {
                // "ann" was typed into USER, yet for an introductory account the refresh empties
                // the field and disables LOGI.
                EXPECT_EQ(prefs.GetText(Sig("USER")), "") << "the introductory account's name is not shown";
                EXPECT_FALSE(prefs.IsEnabled(Sig("LOGI")));
            }
        }
        // The no-account row, which comes last, is the one that brings up the welcome.
        EXPECT_TRUE(prefs.WelcomeShown());
        // Any other tab has OK as its default button.
        prefs.SetValue(Sig("TABB"), 3);
        EXPECT_EQ(DefaultButton(prefs), Sig("OKAY"));
        // The fake jobs and the changed prefs are cleared so that closing the window at the end of
        // InPrefs sees the original state.
        App().introRequest.reset();
        App().reloginJob.reset();
        App().prefs = saved;
    });
}

TEST_F(Prefs, NoIdentificationsLeftMakesMoreTheDefaultOnceTheCheckEnds) {
    Start("ann", "secret");
    // The service reports zero identifications, so once the check ends MORE becomes the default
    // button.
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=0\n"));
    InPrefs([&](CPrefsWindow& prefs) {
        EXPECT_TRUE(App().reloginJob != nullptr);
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "Logging in...");
        // While the wheel turns there is no default button, because the account's state is not
        // known yet.
        EXPECT_EQ(DefaultButton(prefs), 0u) << "none while the wheel turns";
        // The tab follows the account as soon as the check ends.
        ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "You have 0 identifications left on your account.");
        EXPECT_TRUE(prefs.IsControlVisible(Sig("MORE")));
        // No refresh is called by hand here: ticking alone updates the open tab when the job
        // finishes.
        EXPECT_EQ(DefaultButton(prefs), Sig("MORE"));
    });
}

TEST_F(Prefs, QuotaRefusedDuringIdentificationOpensThemWithTheirCheckRunning) {
    Start("ann", "secret");
    // The search is refused with a quota error, and the relogin answer that follows reports zero
    // left.
    service.QueueSearch(CFakeResponse::Plain(200, "ERROR 602: Exceeded"));
    service.SetRelogin(CFakeResponse::Plain(200, "requests_available=0\n"));
    AddSong("a.mp3", "A");
    Rebuild();
    bool shown = false;
    // The callback runs when the Prefs modal opens and sets shown, which is how the test sees that
    // the refusal opened the preferences.
    WhenModal<CPrefsWindow>("Prefs", [&](CPrefsWindow& prefs) {
        // The main timer goes on while the window is up, so the check ends.
        ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "You have 0 identifications left on your account.");
        EXPECT_EQ(DefaultButton(prefs), Sig("MORE"));
    }, &shown);
    // IDEN starts identifying the song added above; its search gets the queued refusal.
    window->HandleCommand(Sig("IDEN"));
    ASSERT_TRUE(TickUntil([&] { return shown; }));
    // After the refusal the identification run has stopped.
    EXPECT_FALSE(App().identifying);
}

TEST_F(Prefs, LoginDuringACheckCancelsItAndLoginStartsOneWithTheTypedAccount) {
    Start("ann", "secret");
    // A silent answer keeps the check running, so LOGI reads "Cancel Login" for as long as the
    // test needs.
    service.SetRelogin(CFakeResponse::Silent());
    InPrefs([&](CPrefsWindow& prefs) {
        ASSERT_TRUE(App().reloginJob != nullptr);
        EXPECT_EQ(prefs.GetText(Sig("LOGI")), "Cancel Login");
        // LOGI during a check cancels it; STAT falls back to the stored count of 10.
        prefs.HandleCommand(Sig("LOGI"));
        EXPECT_FALSE(App().reloginJob);
        EXPECT_EQ(prefs.GetText(Sig("LOGI")), "Login");
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "You have 10 identifications left on your account.");

        // The next check gets a different count, so the test can tell that a new check ran.
        service.SetRelogin(CFakeResponse::Plain(200, "requests_available=33\n"));
        // Changes on tab 2 before the log-in show that LOGI stores the other settings as well.
        prefs.SetValue(Sig("TABB"), 2);
        prefs.SetText(Sig("TIME"), "90");
        prefs.SetValue(Sig("TITL"), 1);
        prefs.SetValue(Sig("TABB"), 1);
        prefs.SetText(Sig("USER"), "bob");
        prefs.SetText(Sig("PASS"), "pw");
        // With no check running, LOGI stores the settings and starts a check for the typed name
        // and password without closing the window.
        prefs.HandleCommand(Sig("LOGI"));
        EXPECT_TRUE(prefs.InModalLoop()) << "the window stays open";
        EXPECT_EQ(App().prefs.requestTimeout, 90) << "the settings are stored first";
        EXPECT_EQ(App().prefs.keepOriginal[1], 0) << "but not the values kept";
        ASSERT_TRUE(TickInside([&] { return !App().reloginJob; }));
        // Only when the check succeeds are the typed name and the new count stored.
        EXPECT_STREQ(App().prefs.userName, "bob");
        EXPECT_EQ(App().prefs.identificationsLeft, 33);
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "You have 33 identifications left on your account.");
    });
    const std::vector<SIdServiceRequest> checks = service.Requests("/cgi-bin/relogin.cgi");
    ASSERT_FALSE(checks.empty());
    // keys.at throws if the request had no "u" key, so a missing name fails the test too.
    EXPECT_EQ(checks.back().keys.at("u"), "bob");
}

TEST_F(Prefs, IntroductoryAccountFromTheWelcomeAtFirstStart) {
    // The fake service's answer carries the introductory name and password that the app must
    // store.
    service.SetIntro(CFakeResponse::Plain(200, "<username>guest7</username><password>pw7</password>"));
    // Without an account the preferences open during the start.
    bool ran = false;
    // With no account given to Start, the preferences open during the start and this callback runs
    // inside them.
    WhenModal<CPrefsWindow>("Prefs", [&](CPrefsWindow& prefs) {
        EXPECT_EQ(Text(Sig("SONC")), "Welcome to Melodex!");
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "Welcome to Melodex!\nTo identify songs you need to have an account.\n");
        EXPECT_EQ(DefaultButton(prefs), Sig("INTR"));
        // LOGI stays disabled while there is no name to log in with.
        EXPECT_FALSE(prefs.IsEnabled(Sig("LOGI")));
        // INTR starts the request; the tab shows the busy text and the INTC button until the
        // request ends.
        prefs.HandleCommand(Sig("INTR"));
        EXPECT_EQ(prefs.GetText(Sig("STAT")), "Requesting free introductory account...");
        EXPECT_TRUE(prefs.IsControlVisible(Sig("INTC")));
        // The request ends on a tick, and the tab then shows the introductory account's text with
        // icon 1.
        ASSERT_TRUE(TickInside([&] { return !App().introRequest; }));
        EXPECT_EQ(prefs.GetValue(Sig("ICON")), 1);
        EXPECT_NE(prefs.GetText(Sig("STAT")).find("to use 25 free indetificatons"), std::string::npos);
        prefs.HandleCommand(Sig("OKAY"));
    }, &ran);
    // This lets the preferences opened during the start reach the WhenModal callback above.
    closePrefsAtStart = false;
    Start();
    EXPECT_TRUE(ran);
    EXPECT_STREQ(App().prefs.userName, "guest7");
    EXPECT_EQ(App().prefs.introAccount, 1);
    // After OK, SONC on the main window reports the 25 identifications of the new introductory
    // account.
    EXPECT_EQ(Text(Sig("SONC")), "Using free introductory account. 25 identifications left.");
}

TEST_F(Prefs, CacheDescriptionsAndDeletingTheCache) {
    EXPECT_EQ(CacheDescription(0, 0), "Cache is empty.");
    // 3584 bytes is 3584 / 1024 = 3.5 kilobytes, and a count of 1 reads "one song" rather than "1
    // songs".
    EXPECT_EQ(CacheDescription(1, 3584),
              "Currently the cache file contains identification results\nfor one song. It takes 3.5 kilobytes on "
              "your hard disk.");
    // 3 * 1048576 bytes is 3.0 megabytes, with one decimal kept even when it is zero.
    EXPECT_EQ(CacheDescription(12, 3 * 1048576),
              "Currently the cache file contains identification results\nfor 12 songs. It takes 3.0 megabytes on "
              "your hard disk.");

    Start("ann", "secret");
    const std::string song = dir.Copy(FixtureFile("short_44k_stereo_cbr128.mp3"), "cached.mp3");
    // Storing one entry makes the cache non-empty, so TCSH describes one song and DCSH is enabled.
    App().cache->Store(song, {});
    InPrefs([&](CPrefsWindow& prefs) {
        prefs.SetValue(Sig("TABB"), 3);
        // The expected text uses the cache's actual file size, so it doesn't depend on how big an
        // entry is.
        EXPECT_EQ(prefs.GetText(Sig("TCSH")), CacheDescription(1, App().cache->CacheFileSize()));
        EXPECT_TRUE(prefs.IsEnabled(Sig("DCSH")));
        // The first confirmation is answered Cancel, so the entry must survive.
        AnswerNextAlert(QStringLiteral("Cancel"));
        prefs.HandleCommand(Sig("DCSH"));
        // The alert's text and its detail are joined with '|', and the detail is the cache file's
        // path.
        EXPECT_EQ(LastAlertText().toStdString(), "Really delete cache file?|" + dir.File("Melodex.cache"));
        EXPECT_EQ(App().cache->EntryCount(), 1);
        AnswerNextAlert(QStringLiteral("Delete"));
        prefs.HandleCommand(Sig("DCSH"));
        EXPECT_EQ(App().cache->EntryCount(), 0);
        EXPECT_EQ(prefs.GetText(Sig("TCSH")), "Cache is empty.");
        // After deleting, the description is rebuilt at once and DCSH is disabled because there is
        // nothing left to delete.
        EXPECT_FALSE(prefs.IsEnabled(Sig("DCSH")));
    });
    // The deletion also removes the cache file from disk, not only the entries in memory.
    EXPECT_FALSE(FileExists(dir.File("Melodex.cache")));
}

TEST_F(Prefs, ScriptBoxInstallsAndRemovesTheScriptAtOnce) {
    Start("ann", "secret");
    // The stored flag says installed, but no script exists, so opening must set both the box and
    // the flag to 0.
    App().prefs.iTunesScriptMenu = 1;  // stored, but not installed: the box tells the truth
    InPrefs([&](CPrefsWindow& prefs) {
        EXPECT_EQ(prefs.GetValue(Sig("ITUM")), 0);
        EXPECT_EQ(App().prefs.iTunesScriptMenu, 0);
        prefs.SetValue(Sig("TABB"), 4);
        AnswerNextAlert(QStringLiteral("OK"));
        // A click installs the script at once, before OK; the alert it raises is answered ahead of
        // time.
        prefs.Control<QAbstractButton>(Sig("ITUM"))->click();
        EXPECT_TRUE(FileExists(CompanionScriptPath()));
        EXPECT_EQ(App().prefs.iTunesScriptMenu, 1);
        EXPECT_EQ(LastAlertText().left(9), QStringLiteral("\"Sonaria\""));
        AnswerNextAlert(QStringLiteral("OK"));
        // A second click removes the script, also at once.
        prefs.Control<QAbstractButton>(Sig("ITUM"))->click();
        EXPECT_FALSE(FileExists(CompanionScriptPath()));
        EXPECT_EQ(App().prefs.iTunesScriptMenu, 0);
        // The tab's defaults install it too, before OK.
        AnswerNextAlert(QStringLiteral("OK"));
        // The tab's defaults turn the box on, which installs the script straight away.
        prefs.HandleCommand(Sig("DEFA"));
        EXPECT_TRUE(FileExists(CompanionScriptPath()));
        // Cancel doesn't undo the install, so the flag below is still 1.
        prefs.HandleCommand(Sig("CANC"));
    });
    EXPECT_EQ(App().prefs.iTunesScriptMenu, 1);
    // rfind(prefix, 0) == 0 is a prefix test: the script lives under the test directory's data
    // folder.
    EXPECT_EQ(CompanionScriptPath().rfind(dir.File("data"), 0), 0u);
}

TEST_F(Prefs, AccountWebPageOpensInTheBrowser) {
    // The account page's address comes from this environment variable for as long as the scope
    // lasts.
    CScopedEnv page("MELODEX_ACCOUNT_PAGE", "http://127.0.0.1:9/account/");
    Start("ann", "secret");
    InPrefs([&](CPrefsWindow& prefs) {
        prefs.Control<QAbstractButton>(Sig("URLI"))->click();
        // Opening the page leaves the preferences in their modal loop.
        EXPECT_TRUE(prefs.InModalLoop());
    });
    // urls records every address handed to the browser, so exactly one page was opened.
    EXPECT_EQ(urls.opened, std::vector<std::string>{"http://127.0.0.1:9/account/"});
}

}  // namespace
