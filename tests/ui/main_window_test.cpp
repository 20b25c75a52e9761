// The main window driven by control ID: start-up, the identify button, adding
// through the progress sheet, the quit sequence and identification against
// the local fake service.

#include <QAction>
#include <QMessageBox>
#include <QProgressBar>
#include <QToolButton>
#include <QtTest/QTest>

#include "main_window_fixture.h"
#include "ui/song_list_model.h"

#include <atomic>

namespace {

// The preferences file is deleted, so the window starts with no account.
TEST_F(MainWindowTest, FirstStartWithoutPreferencesAsksForThem) {
    ::unlink(dir.File("Melodex.prefs").c_str());
    window = std::make_unique<CMainWindow>(Paths());
    window->SetTerminateHandler([this] { ++terminations; });
    // The preferences open modally during the start; the user cancels them.
    const auto closer = CancelWhenShown("Prefs");
    ASSERT_TRUE(window->Start());
    EXPECT_EQ(window->PreferencesRequests(), 1);
    EXPECT_EQ(Text(Sig("SONC")), "Welcome to Melodex! You don't have an account. Go to Preferences to create one.");
    EXPECT_EQ(Text(Sig("IDEN")), "ID Songs");
    EXPECT_FALSE(window->IsEnabled(Sig("IDEN")));
    EXPECT_FALSE(window->IsDrawerOpen(window->Drawer()));
    EXPECT_TRUE(window->IsVisible());
    // With no account there is nothing to check, so the service never gets a log-in request.
    EXPECT_EQ(service.Count("/cgi-bin/relogin.cgi"), 0u);
    // Windows that are not built yet are offered nowhere; the iTunes chooser is.
    window->UpdateAllCommandStatus();
    EXPECT_TRUE(window->GetAction(Sig("pref"))->isEnabled());
    EXPECT_FALSE(window->GetAction(Sig("ADVA"))->isEnabled());
    EXPECT_TRUE(window->IsEnabled(Sig("ITUN")));
}

TEST_F(MainWindowTest, StartWithAnAccountChecksTheLogIn) {
    Start("ann", "secret", 5);
    EXPECT_EQ(window->PreferencesRequests(), 0);
    EXPECT_EQ(service.Count("/cgi-bin/relogin.cgi"), 1u);
    // The preferences store 5 identifications, yet after the log-in check the status line reads
    // 10.
    EXPECT_EQ(Text(Sig("SONC")), "You have 10 identifications left.");
}

TEST_F(MainWindowTest, IdentifyButtonFollowsTheSelection) {
    Start("ann", "secret");
    CSong& a = AddSong("a.mp3", "A");
    CSong& b = AddSong("b.mp3", "B");
    CSong& c = AddSong("c.mp3", "C");
    Rebuild();
    struct Case {
        std::vector<CSong*> selected;
        std::vector<CSong*> identified;
        int32_t left;
        std::string title;
        bool enabled;
    };
    // Rows with all three selected: a and b identified leaves only c, so the button says "ID
    // Song"; none identified gives "ID 3 Songs"; all identified disables it. With no selection it
    // offers "ID All", and zero identifications left disables the button whatever the selection.
    const Case cases[] = {
        {{}, {}, 10, "ID All", true},
        {{&a, &b, &c}, {&a, &b}, 10, "ID Song", true},
        {{&a, &b, &c}, {}, 10, "ID 3 Songs", true},
        {{&a, &b, &c}, {&a, &b, &c}, 10, "ID Songs", false},
        {{&a}, {}, 0, "ID Songs", false},
        {{}, {}, 0, "ID Songs", false},
    };
    for (const Case& test : cases) {
        // Every song's identified flag is reset from the case, so no row carries state over from
        // the row before.
        for (CSong* song : {&a, &b, &c})
            song->identified = std::find(test.identified.begin(), test.identified.end(), song) != test.identified.end();
        App().prefs.identificationsLeft = test.left;
        List().SelectSongs(test.selected);
        // The titles and states are refreshed only through UpdateControls, so it must run before
        // the checks.
        App().UpdateControls();
        EXPECT_EQ(Text(Sig("IDEN")), test.title);
        EXPECT_EQ(window->IsEnabled(Sig("IDEN")), test.enabled) << test.title;
        // The toolbar button and the menu action follow the same title and state as the main
        // button.
        EXPECT_EQ(window->IsEnabled(Sig("IDET")), test.enabled) << test.title;
        EXPECT_EQ(window->GetControl(Sig("IDET"))->toolTip().toStdString(), test.title);
        EXPECT_EQ(window->GetAction(Sig("IDEN"))->text().toStdString(), test.title);
    }
}

TEST_F(MainWindowTest, AddingAFolderShowsTheSheetThenTheRows) {
    Start("ann", "secret");
    const std::string folder = dir.File("music");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/sub").c_str(), 0755);
    const std::string fixture = FixtureFile("short_44k_stereo_cbr128.mp3");
    // The run should add a, b and sub/d and skip c.mp3.txt; the extension test ignores case and
    // looks into subfolders. With the gate file that makes 4 songs, and while the gate blocks, the
    // sheet reads "Added 3 songs of 4".
    dir.Copy(fixture, "music/a.MP3");
    dir.Copy(fixture, "music/b.mp3");
    dir.Copy(fixture, "music/c.mp3.txt");
    dir.Copy(fixture, "music/sub/d.Mp3");
    // The last item blocks its reader until the test writes to it, so the
    // run is still going when the sheet is due.
    CGate gate(App(), dir.File("gate.mp3"));

    window->OpenPaths({QString::fromStdString(folder), QString::fromStdString(gate.Path())});
    // The run is already under way when OpenPaths returns, so the add command is turned off.
    EXPECT_TRUE(App().adding);
    window->UpdateAllCommandStatus();
    EXPECT_FALSE(window->GetAction(Sig("AFIL"))->isEnabled());
    CProgressSheet* sheet = window->Sheet("AddProgress");
    ASSERT_NE(sheet, nullptr);
    // The sheet is created at once but only shown by a progress tick.
    EXPECT_FALSE(sheet->IsVisible()) << "no sheet before the first progress tick";
    ASSERT_TRUE(TickUntil([&] { return sheet->IsVisible() && sheet->GetText(Sig("STAT")) == "Added 3 songs of 4"; }));
    EXPECT_EQ(sheet->Widget()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->IsEnabled(Sig("STOP")));

    // Lets the blocked read finish so the run can end.
    gate.Release();
    ASSERT_TRUE(TickUntil([&] { return !App().adding; }));
    EXPECT_FALSE(sheet->IsVisible());
    EXPECT_EQ(List().RowCount(), 4);
    // One row is selected and shown in the opened drawer.
    EXPECT_EQ(App().selection.size(), 1u);
    EXPECT_TRUE(window->IsDrawerOpen(window->Drawer()));
    EXPECT_EQ(window->Drawer().Song(), App().selection.front());
    EXPECT_TRUE(window->IsEnabled(Sig("AFIL")));
}

TEST_F(MainWindowTest, StopOnTheSheetEndsTheRunWithWhatWasStaged) {
    Start("ann", "secret");
    CGate gate(App(), dir.File("gate.mp3"));
    const std::string song = dir.Copy(FixtureFile("short_44k_stereo_cbr128.mp3"), "first.mp3");
    // The order is first, gate, last, so the stop arrives while the gate file is still being read.
    window->OpenPaths({QString::fromStdString(song), QString::fromStdString(gate.Path()),
                       QString::fromStdString(dir.Copy(FixtureFile("short_48k_stereo_cbr64.mp3"), "last.mp3"))});
    CProgressSheet* sheet = window->Sheet("AddProgress");
    ASSERT_TRUE(TickUntil([&] { return sheet->IsVisible(); }));
    sheet->Control<QPushButton>(Sig("STOP"))->click();
    // Once pressed, STOP turns itself off so it cannot be pressed a second time.
    EXPECT_FALSE(sheet->IsEnabled(Sig("STOP")));
    gate.Release();
    ASSERT_TRUE(TickUntil([&] { return !App().adding; }));
    // The song after the stop was never examined.
    EXPECT_EQ(App().songs.Count(), 2);
    EXPECT_STREQ(App().songs.At(0)->FileName(), "first.mp3");
}

TEST_F(MainWindowTest, QuitWithoutChangesEndsAtOnceAndSavesThePreferences) {
    Start("ann", "secret");
    AddSong("a.mp3", "A");
    Rebuild();
    ::unlink(dir.File("Melodex.prefs").c_str());
    window->Widget()->close();  // the close box
    // The close box goes through the same quit path and calls the terminate handler once.
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(window->Terminated());
    struct stat info{};
    EXPECT_EQ(::stat(dir.File("Melodex.prefs").c_str(), &info), 0);
}

TEST_F(MainWindowTest, QuitWithChangesAsksOnASheet) {
    struct Case {
        QString answer;
        bool ends;
        bool saved;
    };
    // Cancel keeps the window; Don't Save ends it without saving; Save ends it only after the save
    // run.
    for (const Case& test : {Case{QStringLiteral("Cancel"), false, false}, Case{QStringLiteral("Don't Save"), true, false},
                             Case{QStringLiteral("Save"), true, true}}) {
        SCOPED_TRACE(test.answer.toStdString());
        // Each case starts a new window, so the counter is reset.
        terminations = 0;
        Start("ann", "secret");
        CSong& a = AddSong("a.mp3", "A");
        CSong& b = AddSong("b.mp3", "B");
        Rebuild();
        for (CSong* song : {&a, &b}) {
            CopyBounded(song->tags.title, sizeof song->tags.title, "Changed");
            // The changed titles only count once RecomputeModified runs, and UpdateControls then
            // sets the window's modified mark.
            song->RecomputeModified();
        }
        App().UpdateControls();
        EXPECT_TRUE(window->Widget()->isWindowModified());

        // The answer is queued before the command because the alert is handled inside the quit
        // command.
        AnswerNextAlert(test.answer);
        window->HandleCommand(Sig("quit"));
        // The alert counts the two changed songs.
        EXPECT_EQ(LastAlertText(), QStringLiteral("You have made changes to 2 songs.\nSave those changes before quitting?|"));
        if (test.saved) {
            // The save runs in the background, so the test ticks until it is done before it looks
            // at the result.
            ASSERT_TRUE(TickUntil([&] { return !App().saving; }));
        }
        EXPECT_EQ(terminations, test.ends ? 1 : 0);
        EXPECT_FALSE(App().quitSheetShown && !test.ends);
        EXPECT_EQ(a.modified, !test.saved);
        // Each case destroys its window before the next Start.
        window.reset();
        ProcessEvents();
    }
}

// An analysis that waits until the test lets it go: identification stays
// under way while the window's own timer keeps ticking behind an alert.
std::atomic<bool> holdAnalysis{false};
void HeldDigest(const char*, char* digest, int32_t* fileSize, int32_t* playingTime, int32_t* bitrate) {
    while (holdAnalysis.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CopyBounded(digest, 33, "0123456789abcdef0123456789abcdef");
    *fileSize = 1;
    *playingTime = 1;
    *bitrate = 128;
}
void NoToken(const char*, char* destination, size_t capacity) { CopyBounded(destination, capacity, ""); }

TEST_F(MainWindowTest, QuitWhileIdentifyingCanBeCancelled) {
    Start("ann", "secret");
    AddSong("a.mp3", "A");
    Rebuild();
    // Set before identification starts, so the first song's digest cannot finish.
    holdAnalysis = true;
    App().idAnalysis = CIdAnalysis{HeldDigest, NoToken};
    window->HandleCommand(Sig("IDEN"));
    // One tick starts the identification.
    TickOnce();
    ASSERT_TRUE(App().identifying);
    AnswerNextAlert(QStringLiteral("Cancel"));
    window->HandleCommand(Sig("quit"));
    EXPECT_EQ(LastAlertText(), QStringLiteral("Song identification is in progress. Quit anyway?|"));
    // Cancel leaves the identification running, and the button still offers to stop it.
    EXPECT_TRUE(App().identifying);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(Text(Sig("IDEN")), "Stop ID");

    AnswerNextAlert(QStringLiteral("Quit"));
    window->HandleCommand(Sig("quit"));
    // The second alert is answered Quit: it shows a warning icon, stops the identification and
    // ends the window.
    EXPECT_EQ(LastAlertIcon(), QMessageBox::Warning);
    EXPECT_FALSE(App().identifying);
    EXPECT_EQ(terminations, 1);
    // Lets the waiting digest return so nothing is left blocked.
    holdAnalysis = false;
}

TEST_F(MainWindowTest, IdentificationChangesTheRowsStatus) {
    Start("ann", "secret");
    // Searches are answered in order: the first song gets two albums, the second gets none.
    service.QueueSearch(CFakeResponse::Plain(200, CFakeIdService::Answer({"First Album", "Second Album"})));
    service.QueueSearch(CFakeResponse::Plain(200, CFakeIdService::NoMatch()));
    CSong& a = AddSong("a.mp3", "A");
    CSong& b = AddSong("b.mp3", "B");
    Rebuild();
    const auto status = [&](CSong& song) {
        return List().Model().IndexOf(&song).data(CSongListModel::StatusRole).toInt();
    };
    // A row has status -1 before it is identified.
    EXPECT_EQ(status(a), -1);
    window->Control<QPushButton>(Sig("IDEN"))->click();
    EXPECT_TRUE(App().identifying);
    EXPECT_EQ(Text(Sig("IDEN")), "Stop ID");
    // While identifying, one button replaces the other and the progress bar is shown.
    EXPECT_TRUE(window->IsControlVisible(Sig("IDES")));
    EXPECT_FALSE(window->IsControlVisible(Sig("IDET")));
    EXPECT_TRUE(window->IsControlVisible(Sig("PROG")));
    ASSERT_TRUE(TickUntil([&] { return !App().identifying; }));
    EXPECT_EQ(status(a), 0) << "a match is chosen";
    EXPECT_EQ(status(b), 1) << "no matches";
    EXPECT_FALSE(window->IsControlVisible(Sig("PROG")));
    // Two songs are processed but only the one with a match counts as identified.
    EXPECT_EQ(Text(Sig("SONC")), "Id complete: 2 songs, 2 processed, 1 identified");
}

TEST_F(MainWindowTest, ToolbarTogglesBackToItsPlace) {
    Start("ann", "secret");
    QWidget* pane = window->GetControl(Sig("USR2"));
    // Records where the pane sits, so the test can check it comes back to the same place.
    const QPoint first = pane->mapTo(window->Widget(), QPoint(0, 0));
    window->HandleCommand(Sig("TULB"));
    // Lets the layout settle before the visibility and position are read.
    ProcessEvents();
    EXPECT_FALSE(window->IsControlVisible(Sig("USR1")));
    EXPECT_EQ(App().prefs.toolbarVisible, 0);
    window->HandleCommand(Sig("TULB"));
    ProcessEvents();
    EXPECT_TRUE(window->IsControlVisible(Sig("USR1")));
    EXPECT_EQ(pane->mapTo(window->Widget(), QPoint(0, 0)), first);
}

TEST_F(MainWindowTest, DuplicatesRunBehindTheirSheetAndGroupTheRows) {
    Start("ann", "secret");
    AddSong("a.mp3", "Intro");
    AddSong("b.mp3", "INTRO");
    AddSong("c.mp3", "Other");
    Rebuild();
    window->HandleCommand(Sig("GROU"));
    // The duplicate search runs in the background, so the test ticks until it ends.
    ASSERT_TRUE(TickUntil([&] { return !App().findingDuplicates; }));
    // Same title, and all three copies of one fixture have the same size.
    EXPECT_EQ(List().Model().rowCount(), 1);
    window->HandleCommand(Sig("UNGR"));
    // Ungrouping brings back one row per song.
    EXPECT_EQ(List().Model().rowCount(), 3);
}

}  // namespace
