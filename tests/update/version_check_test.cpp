/*
 * Tests the application's version check end to end against a local HTTP server, using a fake
 * desktop, a fake updater window and a recording shell. The fixture points the version URL at that
 * server and fixes the wall clock, so each test can move time and tick the application. A check
 * runs in the background while the application ticks. Its state goes from 0 to 1 while in flight.
 * It ends at 2 when the document names the running version, names none or cannot be fetched, and
 * at 3 when it names any other version. Accepting an offered version can lead into CUpdater, which
 * downloads into a chosen folder and reports through the shell.
 */
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/app.h"
#include "foundation/desktop.h"
#include "identify/http_test_support.h"
#include "support/fake_http_server.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tar_bytes.h"

namespace {

// Desktop whose network flag decides NetworkAvailable and which records every URL opened and every
// file revealed instead of acting on them.
class CFakeDesktop : public IDesktop {
public:
    bool NetworkAvailable() override { return network; }
    bool OpenUrl(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    void RevealFile(const std::string& path) override { revealed.push_back(path); }

    bool network = true;
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
};

// Answers the folder chooser like a user and records what the window showed.
class CFakeUpdaterWindow : public IUpdaterWindow {
public:
    // The message and client key are recorded joined by "|", and folder becomes the chosen path.
    // choice is what the dialog returns: 0 by default, IUpdaterWindow::kCancelled to cancel, or a
    // negative error code such as -34 to fail.
    int32_t ChooseFolder(const std::string& message, const std::string& clientKey, std::string& chosen) override {
        chooserMessages.push_back(message + "|" + clientKey);
        chosen = folder;
        return choice;
    }
    // Title, notes and help are recorded joined by "|". sizes keeps every size so tests can check
    // the last one, while texts keeps only the latest text of each control.
    void Prepare(const std::string& title, const std::string& notes, const std::string& help) override {
        prepared.push_back(title + "|" + notes + "|" + help);
    }
    void SetSize(int32_t width, int32_t height) override { sizes.push_back({width, height}); }
    void SetText(const std::string& control, const std::string& text) override { texts[control] = text; }
    // Only the maximum and the current value are kept; the first argument is ignored.
    void SetProgress(int64_t, int64_t maximum, int64_t value) override { progress = {maximum, value}; }
    // Modal runs and ends are only counted and return at once, so the updater's work must be
    // driven by hand through TimerStep.
    void RunModal() override { ++modalRuns; }
    void EndModal() override { ++modalEnds; }

    std::string folder;
    int32_t choice = 0;
    std::vector<std::string> chooserMessages;
    std::vector<std::string> prepared;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    std::map<std::string, std::string> texts;
    std::pair<int64_t, int64_t> progress;
    int modalRuns = 0;
    int modalEnds = 0;
};

// Builds a version document with fixed notes holding &quot; entities, a size of "1,234" and a June
// 2026 date whose day is the day argument. The download URL key is left out when url is empty, and
// a day of "0" yields messages without a date.
std::string Plist(const std::string& version, const std::string& url = "", const std::string& day = "0") {
    std::string body = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                       "<key>productVersion</key><string>" + version + "</string>\n"
                       "<key>productReleaseNotes</key><string>Fixes &quot;everything&quot;</string>\n"
                       "<key>productFileSize</key><string>1,234</string>\n"
                       "<key>fileReleaseDateD</key><integer>" + day + "</integer>\n"
                       "<key>fileReleaseDateM</key><integer>6</integer>\n"
                       "<key>fileReleaseDateY</key><integer>2026</integer>\n";
    if (!url.empty()) body += "<key>productDownloadURL</key><string>" + url + "</string>\n";
    return body + "</dict></plist>\n";
}

// Each test gets a fresh application whose two folders live in a temporary directory and whose
// version URL points at the fixture's server.
class VersionCheck : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        SetDesktop(&desktop);
        // The clock is set before the application is made; the automatic check timings in the
        // tests count from kLaunch.
        TestClock().SetWallTime(kLaunch);
        app = std::make_unique<CApp>(shell, CAppPaths{dir.File("p"), dir.File("c")});
        app->updaterWindow = &window;
        // The variable stays set for the fixture's lifetime; tests that need another address
        // shadow it with their own CScopedEnv.
        env = std::make_unique<CScopedEnv>("MELODEX_VERSION_URL", server.Url("/version.plist").c_str());
    }
    void TearDown() override {
        // The application is destroyed while the fake desktop is still installed, and only then is
        // the desktop cleared.
        app.reset();
        SetDesktop(nullptr);
    }

    // Ticks until the check in flight has ended.
    void TickToEnd() {
        // Waits at most about 10000 ms in 2 ms steps; each Tick gives the application the chance
        // to take the finished check's result.
        for (int waited = 0; waited < 10000 && app->versionCheckState == 1; waited += 2) {
            app->Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Fails the test if the check is still in flight after the wait.
        ASSERT_NE(app->versionCheckState, 1);
    }

    // Wall-clock seconds at which every test starts.
    static constexpr int64_t kLaunch = 1'800'000'000;
    CTempDir dir;
    CFakeHttpServer server;
    CFakeDesktop desktop;
    CFakeUpdaterWindow window;
    CRecordingShell shell;
    std::unique_ptr<CApp> app;
    std::unique_ptr<CScopedEnv> env;
};

TEST_F(VersionCheck, ManualCheckWithoutNetworkSaysSoAndSendsNothing) {
    desktop.network = false;
    // "hUpd" is the manual check command. Without a network it warns with a single "Oops" button,
    // stays in state 0 and never creates a request.
    EXPECT_TRUE(app->HandleCommand(Cmd("hUpd")));
    ASSERT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(shell.questions[0], "Can't check for a new version:\nInternet is not available|");
    EXPECT_EQ(shell.askedButtons[0], std::vector<std::string>{"Oops"});
    EXPECT_EQ(app->versionCheckState, 0);
    EXPECT_FALSE(app->versionCheck);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(VersionCheck, ManualCheckReportsTheLatestVersionOrAFailureAlike) {
    const struct {
        const char* label;
        CFakeResponse response;
    } cases[] = {
        {"same version", CFakeResponse::Plain(200, Plist(MELODEX_VERSION))},
        {"no version in the document", CFakeResponse::Plain(200, "<?xml version=\"1.0\"?><plist></plist>")},
        {"request failed", CFakeResponse::Plain(500, "down")},
    };
    // Each response is queued and the shell's records are cleared, so every case is checked on its
    // own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.Enqueue(c.response);
        shell.questions.clear();
        shell.told.clear();
        app->HandleCommand(Cmd("hUpd"));
        EXPECT_EQ(app->versionCheckState, 1);
        TickToEnd();
        EXPECT_EQ(app->versionCheckState, 2);
        ASSERT_EQ(shell.questions.size(), 1u);
        EXPECT_EQ(shell.questions[0], std::string("You're running the latest version of Melodex.|") + MELODEX_VERSION);
        EXPECT_EQ(shell.askedButtons.back(), std::vector<std::string>{"OK"});
        EXPECT_EQ(shell.told.size(), 1u);
        EXPECT_FALSE(app->versionCheck);
    }
}

TEST_F(VersionCheck, AutomaticCheckWaitsForItsConditions) {
    server.Enqueue(CFakeResponse::Plain(200, Plist(MELODEX_VERSION)));
    // Resets the state, the preferences and every busy flag, applies one condition, moves the
    // clock to kLaunch plus seconds and tries an automatic start. The check object is then dropped
    // at once so it never completes. Returns whether the state reached 1.
    auto startsAt = [&](int64_t seconds, auto&& arrange) {
        app->versionCheckState = 0;
        app->prefs = CPrefs{};
        app->prefs.autoVersionCheck = 1;
        app->prefsWindowShown = app->identifying = app->adding = app->findingDuplicates = app->saving = false;
        arrange();
        TestClock().SetWallTime(kLaunch + seconds);
        app->StartVersionCheck(false);
        const bool started = app->versionCheckState == 1;
        app->versionCheck.reset();
        return started;
    };
    {
        // Checks started here are dropped at once; they must not reach the server.
        const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v";
        CScopedEnv nowhere("MELODEX_VERSION_URL", closed.c_str());
        // Automatic checks wait until 15 s after kLaunch: 14 s is too early, 15 s is enough.
        EXPECT_FALSE(startsAt(14, [] {}));
        EXPECT_TRUE(startsAt(15, [] {}));
        // Disabled automatic checks, a shown preferences window and each busy flag each block a
        // start on their own.
        EXPECT_FALSE(startsAt(60, [&] { app->prefs.autoVersionCheck = 0; }));
        EXPECT_FALSE(startsAt(60, [&] { app->prefsWindowShown = true; }));
        EXPECT_FALSE(startsAt(60, [&] { app->identifying = true; }));
        EXPECT_FALSE(startsAt(60, [&] { app->adding = true; }));
        EXPECT_FALSE(startsAt(60, [&] { app->findingDuplicates = true; }));
        EXPECT_FALSE(startsAt(60, [&] { app->saving = true; }));
        // nextVersionCheck is due when it is at or before now: kLaunch + 61 blocks a start at +60,
        // while kLaunch + 60 allows it.
        EXPECT_FALSE(startsAt(60, [&] { app->prefs.nextVersionCheck = static_cast<int32_t>(kLaunch + 61); }));
        EXPECT_TRUE(startsAt(60, [&] { app->prefs.nextVersionCheck = static_cast<int32_t>(kLaunch + 60); }));
    }

    // One automatic check, then none within the hour.
    app->versionCheckState = 0;
    // The preferences still hold the last case's nextVersionCheck, so it is cleared to make the
    // check due.
    app->prefs.nextVersionCheck = 0;
    TestClock().SetWallTime(kLaunch + 100);
    app->Tick();
    // Starting an automatic check schedules the next one 3600 s later: 1'800'000'100 + 3600 =
    // 1'800'003'700.
    EXPECT_EQ(app->prefs.nextVersionCheck, kLaunch + 100 + 3600);
    TickToEnd();
    EXPECT_EQ(app->versionCheckState, 2);
    EXPECT_TRUE(shell.questions.empty());  // an automatic check is silent about the same version
    // One second before the scheduled time nothing starts; at the scheduled time a Tick starts a
    // second request.
    TestClock().SetWallTime(kLaunch + 100 + 3599);
    app->Tick();
    EXPECT_EQ(app->versionCheckState, 2);
    TestClock().SetWallTime(kLaunch + 100 + 3600);
    app->Tick();
    EXPECT_EQ(app->versionCheckState, 1);
    TickToEnd();
    // Only the two Tick-driven checks reached this server, because the ones started inside the
    // block were pointed at a closed port.
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(VersionCheck, OffersAnOlderVersionTooAndCanStopAutomaticChecks) {
    server.Enqueue(CFakeResponse::Plain(200, Plist("0.0.1", "", "0")));
    // At 20 s after launch the first Tick is past the 15 s wait, so it starts an automatic check.
    TestClock().SetWallTime(kLaunch + 20);
    // Answers pick buttons by index, so 1 is the second button.
    shell.answers = {1};  // "Don't check anymore"
    app->Tick();
    TickToEnd();
    // An older version is offered just like a newer one and ends in state 3.
    EXPECT_EQ(app->versionCheckState, 3);
    ASSERT_EQ(shell.questions.size(), 1u);
    // A zero day: the message without a date.
    EXPECT_EQ(shell.questions[0], "Version 0.0.1 of Melodex is available!|Fixes \"everything\"");
    // This automatic check offers a third button that the manual check in the next test does not.
    EXPECT_EQ(shell.askedButtons[0], (std::vector<std::string>{"Download Now...", "Don't check anymore", "Cancel"}));
    EXPECT_EQ(app->prefs.autoVersionCheck, 0);
    // Choosing to stop checks neither downloads nor asks for a folder.
    EXPECT_TRUE(window.chooserMessages.empty());
}

TEST_F(VersionCheck, DownloadNowWithoutAddressOpensTheHomePage) {
    // Without a download URL, "Download Now..." opens the home page named by the environment
    // instead of downloading.
    server.Enqueue(CFakeResponse::Plain(200, Plist("99.0", "", "5")));
    CScopedEnv home("MELODEX_HOME_PAGE", "http://home.example/");
    app->HandleCommand(Cmd("hUpd"));
    TickToEnd();
    ASSERT_EQ(shell.questions.size(), 1u);
    // Day 5 with month 6 and year 2026 gives the dated message, weekday included.
    EXPECT_EQ(shell.questions[0],
              "Version 99.0 of Melodex\nwas released on Friday, June 5, 2026.|Fixes \"everything\"");
    EXPECT_EQ(shell.askedButtons[0], (std::vector<std::string>{"Download Now...", "Cancel"}));
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"http://home.example/"});
}

TEST_F(VersionCheck, DownloadsTheUpdateIntoTheChosenFolder) {
    // A second server holds the archive, and the version document's URL points at it.
    CFakeHttpServer files;
    const std::string archive = TarBytes({{"Melodex-99/melodex", "#!/bin/sh\n"}});
    files.Enqueue(CFakeResponse::Plain(200, archive));
    server.Enqueue(CFakeResponse::Plain(200, Plist("99.0", files.Url("/dl/Melodex-99.tar"))));
    CTempDir downloads;
    window.folder = downloads.path();
    // The first answer starts the download; the second reveals the saved file.
    shell.answers = {0, 0};  // "Download Now...", then "Show it in Finder"
    app->HandleCommand(Cmd("hUpd"));
    TickToEnd();

    // The chooser is asked with the file name from the URL's last path part and the client key for
    // updates.
    ASSERT_EQ(window.chooserMessages, std::vector<std::string>{"Choose where to save Melodex-99.tar|MelodexUpdate"});
    ASSERT_EQ(window.prepared.size(), 1u);
    EXPECT_EQ(window.prepared[0],
              "Downloading Melodex 99.0...|Fixes \"everything\"|" + files.Url("/dl/Melodex-99.tar"));
    // 437 x 43 is the window before details or notes are opened.
    EXPECT_EQ(window.sizes.back(), (std::pair<int32_t, int32_t>{437, 43}));
    EXPECT_EQ(window.modalRuns, 1);
    ASSERT_TRUE(app->updater);
    // The fake modal run returns at once, so the download advances only as TimerStep is called,
    // for up to about 10000 ms.
    for (int waited = 0; waited < 10000 && app->updater->IsOpen(); waited += 5) {
        app->updater->TimerStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app->updater->IsOpen());
    EXPECT_EQ(window.texts["DOWN"], "Download Complete.");
    // Progress ends with the value equal to the maximum.
    EXPECT_EQ(window.progress, (std::pair<int64_t, int64_t>{1, 1}));
    EXPECT_EQ(window.modalEnds, 1);
    ASSERT_EQ(shell.questions.size(), 2u);
    EXPECT_EQ(shell.questions[1], "Latest version downloaded successfully!|Run \"Melodex-99.tar\" from the Finder "
                                  "to proceed with installation.");
    EXPECT_EQ(shell.askedButtons[1], (std::vector<std::string>{"Show it in Finder", "Close"}));
    EXPECT_EQ(shell.told, std::vector<std::string>{"Latest version downloaded successfully!"});
    EXPECT_EQ(desktop.revealed, std::vector<std::string>{downloads.File("Melodex-99.tar")});
    EXPECT_EQ(ReadFileBytes(downloads.File("Melodex-99.tar")), archive);
    // The tar archive is also unpacked beside the saved file.
    EXPECT_EQ(ReadFileBytes(downloads.File("Melodex-99/melodex")), "#!/bin/sh\n");
}

TEST_F(VersionCheck, DownloadFailuresAreReported) {
    CFakeHttpServer files;
    // The header promises 5000 bytes but far fewer arrive, so the transfer fails.
    files.Enqueue(CFakeResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\ncut short"));
    CTempDir downloads;
    window.folder = downloads.path();
    CUpdater updater(window, shell);
    // Start is called directly with a title, URL, notes and expected size, without any version
    // check.
    ASSERT_TRUE(updater.Start("t", files.Url("/u.zip"), "", 5000));
    for (int waited = 0; waited < 10000 && updater.IsOpen(); waited += 5) {
        updater.TimerStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(shell.questions[0].substr(0, shell.questions[0].find('|')),
              "Could not download an update as an error occured.");
    EXPECT_EQ(shell.askedButtons[0], std::vector<std::string>{"Sorry"});
    // The partial download is deleted after the failure.
    EXPECT_FALSE(std::filesystem::exists(downloads.File("u.zip")));

    // A dialog failure is reported the same way; cancelling says nothing.
    shell.questions.clear();
    // A negative chooser result counts as a failure, and its error text follows the "|".
    window.choice = -34;
    EXPECT_FALSE(updater.Start("t", files.Url("/u.zip"), "", 1));
    EXPECT_EQ(shell.questions, std::vector<std::string>{"Could not download an update as an error occured.|" +
                                                        ErrorMessage(-34)});
    window.choice = IUpdaterWindow::kCancelled;
    // Cancelling returns false as well, but no alert is added, so the count stays at 1.
    EXPECT_FALSE(updater.Start("t", files.Url("/u.zip"), "", 1));
    EXPECT_EQ(shell.questions.size(), 1u);
}

TEST_F(VersionCheck, ClosingTheWindowCancelsTheDownload) {
    CFakeHttpServer files;
    // KeepOpen holds the connection open after a few bytes, so the transfer is still running when
    // the window closes.
    files.Enqueue(CFakeResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome").KeepOpen());
    CTempDir downloads;
    window.folder = downloads.path();
    CUpdater updater(window, shell);
    ASSERT_TRUE(updater.Start("t", files.Url("/u.zip"), "notes", 100000));
    // Each toggle grows the window: details make it 437 x 113, then notes make it 437 x 294.
    updater.ToggleDetails();
    EXPECT_EQ(window.sizes.back(), (std::pair<int32_t, int32_t>{437, 113}));
    updater.ToggleNotes();
    EXPECT_EQ(window.sizes.back(), (std::pair<int32_t, int32_t>{437, 294}));
    // Waits until the server has the request, so Close cancels a transfer that has really started.
    ASSERT_TRUE(files.WaitForRequests(1));
    updater.TimerStep();
    // Closing ends the modal once, asks nothing and leaves no partial file.
    updater.Close();
    EXPECT_FALSE(updater.IsOpen());
    EXPECT_EQ(window.modalEnds, 1);
    EXPECT_TRUE(shell.questions.empty());
    EXPECT_FALSE(std::filesystem::exists(downloads.File("u.zip")));
}

}  // namespace
