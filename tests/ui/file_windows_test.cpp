// The windows over the file operations, driven through the main window: the
// question before a file goes to the Trash, renaming with Rename All and
// Stop, and the iTunes playlist chooser.

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "main_window_fixture.h"
#include "support/fake_desktop.h"
#include "ui/delete_window.h"
#include "ui/itunes_chooser.h"
#include "ui/rename_window.h"

namespace {

// Calls step from the modal loop while the application-modal window of the
// form is up, until step reports it is done. After 10 s the window is closed
// (its close box) so that a failing test ends.
void DriveModal(const QString& form, std::function<bool(CWindow&)> step) {
    // Both live on the heap because the poll outlives this call; the lambda frees them once it is
    // done.
    auto* poll = new QTimer;
    auto* started = new QElapsedTimer;
    started->start();
    poll->setInterval(5);
    // step is copied in. Its references to the test's locals stay valid because the command that
    // opens the window returns only after the window closes.
    QObject::connect(poll, &QTimer::timeout, [poll, started, form, step] {
        QWidget* modal = QApplication::activeModalWidget();
        // Only the active modal window with the form's object name counts; while it is not up yet,
        // or another modal window sits on top, the poll just waits.
        CWindow* owner = modal != nullptr && modal->objectName() == form ? CWindow::OwnerOf(modal) : nullptr;
        bool done = false;
        // The limit counts from when the poll was armed, not from when the window came up.
        if (started->elapsed() > 10000) {
            ADD_FAILURE() << "the window " << form.toStdString() << " did not get through its steps";
            if (owner != nullptr) owner->HandleCommand(Sig("clos"));
            done = true;
        } else if (owner != nullptr) {
            // step is called on every 5 ms poll while the window is up, so it must tell a new
            // state from one it has already handled.
            done = step(*owner);
        }
        if (done) {
            poll->stop();
            // Uses deleteLater because the timer is still inside its own timeout signal here.
            poll->deleteLater();
            delete started;
        }
    });
    // Armed before the caller opens the window; the polls then run from within the window's modal
    // loop.
    poll->start();
}

void Click(CWindow& window, ControlSig sig) { window.Control<QAbstractButton>(sig)->click(); }

class FileWindowsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Start("ann", "secret");
    }
    std::string NameOf(const CSong& song) { return std::filesystem::path(song.fileRef.path).filename().string(); }

    // Points the Trash at dir/data/Trash, where the delete test looks for trashed files.
    CScopedEnv dataHome{"XDG_DATA_HOME", dir.File("data").c_str()};
};

TEST_F(FileWindowsTest, DeleteWindowAsksForEachSongUntilDeleteAllOrCancel) {
    struct Case {
        const char* what;
        std::vector<ControlSig> answers;
        std::vector<bool> trashed;  // per song
    };
    // Each case answers the questions in turn; trashed gives the expected outcome for each of the
    // three songs, in question order.
    const Case cases[] = {
        {"delete, skip, cancel", {Sig("DELE"), Sig("SKIP"), Sig("CANC")}, {true, false, false}},
        {"skip, then delete all", {Sig("SKIP"), Sig("DALL")}, {false, true, true}},
        {"the close box cancels", {Sig("clos")}, {false, false, false}},
    };
    // Suffixes each round's file names (a0.mp3, a1.mp3, ...), so the cases never reuse a file.
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const int32_t before = App().songs.Count();
        std::vector<CSong*> songs;
        for (const char* name : {"a", "b", "c"}) {
            songs.push_back(&AddSong(std::string(name) + std::to_string(round) + ".mp3", name));
            songs.back()->lengthSeconds = 125;
        }
        ++round;
        Rebuild();
        List().SelectSongs(songs);
        // The questions come in the selection's order, so the expectations are indexed by it.
        songs = App().selection;  // the order of the questions
        ASSERT_EQ(songs.size(), 3u);
        // The paths are taken now because trashed songs leave the list.
        const std::vector<std::string> paths = {songs[0]->fileRef.path, songs[1]->fileRef.path, songs[2]->fileRef.path};
        std::vector<std::string> asked;
        size_t next = 0;
        DriveModal(QStringLiteral("Delete"), [&](CWindow& window) {
            auto& question = dynamic_cast<CDeleteWindow&>(window);
            // A poll that finds no new question since the last answer does nothing.
            if (question.Questions() <= static_cast<int>(asked.size())) return false;
            asked.push_back(window.GetText(Sig("NAME")) + "|" + window.GetText(Sig("LENG")) + "|" +
                            window.GetText(Sig("FREQ")));
            const ControlSig answer = test.answers[next++];
            // Sig("clos") is not a button here, so the close box is imitated by closing the
            // widget.
            if (answer == Sig("clos"))
                window.Widget()->close();
            else
                Click(window, answer);
            // Polling stops after the last prepared answer.
            return next == test.answers.size();
        });
        window->HandleCommand(Sig("DELB"));
        EXPECT_EQ(next, test.answers.size());
        ASSERT_FALSE(asked.empty());
        // The first question names the first selected file, shows its 125 s as 02:05 and gives its
        // rate in kHz.
        EXPECT_EQ(asked[0], std::filesystem::path(paths[0]).filename().string() + "|02:05|44 kHz");
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(!std::filesystem::exists(paths[i]), test.trashed[i]) << i;
            if (test.trashed[i]) {
                // Trashed files are moved into the Trash folder under their own name, not deleted
                // outright.
                EXPECT_TRUE(std::filesystem::exists(dir.File("data/Trash/files/") +
                                                    std::filesystem::path(paths[i]).filename().string()));
            }
        }
        // The list keeps only the songs that were not trashed: the first case trashes 1 of 3, so
        // the count is before + 2.
        const int32_t left = static_cast<int32_t>(std::count(test.trashed.begin(), test.trashed.end(), false));
        EXPECT_EQ(App().songs.Count(), before + left);
    }
}

TEST_F(FileWindowsTest, DeleteWindowShowsTheTagEditorAndRevealsWithoutAnswering) {
    CRecordingDesktop desktop;
    CSong& song = AddSong("Keep.mp3", "Keep");
    Rebuild();
    List().SelectSongs({&song});
    bool editorSeen = false;
    DriveModal(QStringLiteral("Delete"), [&](CWindow& window) {
        EXPECT_TRUE(window.IsEnabled(Sig("PLAY")));
        // REVE reveals the file through the recording desktop and leaves the question open.
        Click(window, Sig("REVE"));
        // Armed before ADVA is clicked, because that click runs the tag editor's own modal loop
        // and returns only once this nested poll has closed it.
        DriveModal(QStringLiteral("TagEditor"), [&](CWindow& editor) {
            editorSeen = editor.GetText(Sig("NAME")) == "Keep.mp3";
            Click(editor, Sig("clos"));
            return true;
        });
        Click(window, Sig("ADVA"));
        // SKIP answers the only question and keeps the file.
        Click(window, Sig("SKIP"));
        return true;
    });
    window->HandleCommand(Sig("DELB"));
    EXPECT_TRUE(editorSeen);
    EXPECT_EQ(desktop.Revealed(), std::vector<std::string>{song.fileRef.path});
    EXPECT_TRUE(std::filesystem::exists(song.fileRef.path));
}

class RenameWindowTest : public FileWindowsTest {
protected:
    std::vector<CSong*> Songs(bool fromItunes) {
        std::vector<CSong*> songs;
        for (const char* title : {"One", "Two", "Three"}) {
            CSong& song = AddSong(std::string(title) + " old.mp3", title);
            // The colon in the artist ends up as a dash in the proposed name: for "Two" the
            // pattern gives "AC-DC - Two.mp3".
            CopyBounded(song.tags.artist, sizeof song.tags.artist, "AC:DC");
            song.savedTags = song.tags;
            // iTunes ids 1, 2 and 3, so renaming also notifies iTunes.
            if (fromItunes) song.iTunesDatabaseId = static_cast<int32_t>(songs.size()) + 1;
            songs.push_back(&song);
        }
        Rebuild();
        List().SelectSongs(songs);
        return App().selection;  // in the order of the questions
    }
    static std::string Old(const CSong& song) { return std::string(song.tags.title) + " old.mp3"; }
    static std::string New(const CSong& song) { return "AC-DC - " + std::string(song.tags.title) + ".mp3"; }
    static CRenameSession& SessionOf(CWindow& window) { return *dynamic_cast<CRenameWindow&>(window).Session(); }
    static std::string StatusOf(CWindow& window) { return dynamic_cast<CRenameWindow&>(window).StatusText(); }
    // The window is waiting for a decision on this file when Rename is enabled and the current
    // name shows it.
    static bool Asking(CWindow& window, const std::string& current) {
        return window.IsEnabled(Sig("RENA")) && window.GetText(Sig("CURN")) == current;
    }
};

TEST_F(RenameWindowTest, RenameAllRenamesTheRestByThePattern) {
    std::vector<CSong*> songs = Songs(false);
    ASSERT_TRUE(window->IsEnabled(Sig("RENB")));
    int step = 0;
    QSize compact, full, progressOnly;
    std::string proposal, cancelTitle;
    DriveModal(QStringLiteral("Rename1"), [&](CWindow& window) {
        // Each step checks that the window is asking about the expected file, since a poll can
        // land between two questions.
        if (step == 0 && Asking(window, Old(*songs[0]))) {
            compact = window.Widget()->size();
            EXPECT_FALSE(window.IsControlVisible(Sig("BUSY"))) << "waiting for the user";
            proposal = window.GetText(Sig("NEWN"));
            // The disclosure shows the pattern field, growing the window from 146 to 311 pixels
            // high.
            Click(window, Sig("DSCL"));
            full = window.Widget()->size();
            EXPECT_EQ(window.GetText(Sig("PATT")), "%artist - %title");
            window.SetText(Sig("NEWN"), "First.mp3");
            Click(window, Sig("RENA"));
            step = 1;
        } else if (step == 1 && Asking(window, Old(*songs[1]))) {
            EXPECT_EQ(StatusOf(window), "File 2 out of 3: Confirm Rename");
            // Rename All hides everything but the progress row, 46 pixels high, and turns Cancel
            // into Stop; polling ends here since no more questions come.
            Click(window, Sig("RALL"));
            progressOnly = window.Widget()->size();
            cancelTitle = window.GetText(Sig("CANC"));
            return true;
        }
        return false;
    });
    window->HandleCommand(Sig("RENB"));
    EXPECT_EQ(compact, QSize(472, 146));
    EXPECT_EQ(full, QSize(472, 311));
    EXPECT_EQ(progressOnly, QSize(472, 46));
    EXPECT_EQ(cancelTitle, "Stop");
    EXPECT_EQ(proposal, New(*songs[0]));
    EXPECT_EQ(NameOf(*songs[0]), "First.mp3");
    EXPECT_EQ(NameOf(*songs[1]), New(*songs[1]));
    EXPECT_EQ(NameOf(*songs[2]), New(*songs[2]));
    EXPECT_FALSE(App().renaming);
    EXPECT_TRUE(std::filesystem::exists(songs[2]->fileRef.path));
}

TEST_F(RenameWindowTest, StopDuringRenameAllFinishesTheFileInProgressOnly) {
    CRecordingDesktop desktop;
    std::vector<CSong*> songs = Songs(true);
    // The refresh in the music player of the first file waits until Stop.
    desktop.HoldScripts(true);
    std::string status;
    bool stopped = false;
    DriveModal(QStringLiteral("Rename1"), [&](CWindow& window) {
        // Until the run reaches notifying, the only job is to choose Rename All when the first
        // question comes.
        if (!SessionOf(window).RunRecord().notifying.load()) {
            if (Asking(window, Old(*songs[0]))) Click(window, Sig("RALL"));
            return false;
        }
        // Waits up to 2000 for the status to mention Notifying; if it has not yet, the next poll
        // tries again.
        if (!WaitUntil([&] { return StatusOf(window).find("Notifying") != std::string::npos; }, 2000)) return false;
        status = StatusOf(window);
        EXPECT_EQ(window.GetText(Sig("CANC")), "Stop");
        EXPECT_TRUE(window.IsControlVisible(Sig("BUSY")));
        EXPECT_FALSE(window.GetControl(Sig("NEWN"))->isVisible()) << "only the progress row while renaming all";
        Click(window, Sig("CANC"));
        // Stop is disabled at once, while the file in progress still finishes.
        EXPECT_FALSE(window.IsEnabled(Sig("CANC")));
        stopped = true;
        desktop.HoldScripts(false);
        return true;
    });
    window->HandleCommand(Sig("RENB"));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(status, "File 1 out of 3: Renamed. Notifying iTunes...");
    // Only the file in progress was renamed; files 2 and 3 keep their old names.
    EXPECT_EQ(NameOf(*songs[0]), New(*songs[0]));
    EXPECT_EQ(NameOf(*songs[1]), Old(*songs[1]));
    EXPECT_EQ(NameOf(*songs[2]), Old(*songs[2]));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor of Stop is restored";
}

TEST_F(RenameWindowTest, AFailedRenameOffersTheFileAgainAfterCancel) {
    std::vector<CSong*> songs = Songs(false);
    // A locked file (no owner write permission) is refused, whoever runs the test.
    const std::string path = songs[0]->fileRef.path;
    int prompts = 0;
    DriveModal(QStringLiteral("Rename1"), [&](CWindow& window) {
        if (!Asking(window, Old(*songs[0]))) return false;
        // On the first prompt the file is locked, Cancel is queued for the failure alert and
        // Rename is tried; on the second prompt the same file is offered again.
        if (++prompts == 1) {
            ::chmod(path.c_str(), 0444);
            AnswerNextAlert(QStringLiteral("Cancel"));
            Click(window, Sig("RENA"));
            return false;
        }
        EXPECT_EQ(window.GetText(Sig("NEWN")), New(*songs[0])) << "the proposal again";
        ::chmod(path.c_str(), 0644);
        Click(window, Sig("CANC"));
        return true;
    });
    window->HandleCommand(Sig("RENB"));
    EXPECT_EQ(prompts, 2);
    const std::string alert = LastAlertText().toStdString();
    EXPECT_TRUE(alert.starts_with("Could not rename file\n\n\"" + Old(*songs[0]) + "\"\n\nto\n\n\"" + New(*songs[0]) +
                                  "\"\n\nbecause file is locked.|\nError: -45"))
        << alert;
    EXPECT_EQ(NameOf(*songs[0]), Old(*songs[0]));
    EXPECT_EQ(NameOf(*songs[1]), Old(*songs[1])) << "Cancel ended the run";
}

TEST_F(FileWindowsTest, ItunesChooserImportsTheChosenPlaylist) {
    const std::string home = dir.File("home");
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the library is read from
    // home/Music/iTunes.
    CScopedEnv homeEnv("HOME", home.c_str());
    CScopedEnv configEnv("XDG_CONFIG_HOME", (home + "/.config").c_str());
    std::filesystem::create_directories(home + "/Music/iTunes");
    const std::string a = dir.Copy(FixtureFile("short_44k_stereo_cbr128.mp3"), "Road 1.mp3");
    const std::string b = dir.Copy(FixtureFile("short_48k_stereo_cbr64.mp3"), "Road 2.mp3");
    // Builds one track entry whose Location is a file URL with each space written as %20, so
    // ".../Road 1.mp3" becomes ".../Road%201.mp3".
    auto track = [](int id, const std::string& path) {
        std::string location = "file://localhost" + path;
        for (size_t at; (at = location.find(' ')) != std::string::npos;) location.replace(at, 1, "%20");
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
               "</integer><key>Location</key><string>" + location +
               "</string><key>Total Time</key><integer>3000</integer><key>Sample Rate</key><integer>44100</integer></dict>";
    };
    // marker adds the keys that make a playlist the master list or a smart one.
    auto playlist = [](const char* name, const char* marker, std::vector<int> ids) {
        std::string items;
        for (const int id : ids) items += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
        return std::string("<dict><key>Name</key><string>") + name + "</string>" + marker +
               "<key>Playlist Items</key><array>" + items + "</array></dict>";
    };
    // Zebra comes first in the file; Library is marked as the master list and Recent as a smart
    // one.
    std::ofstream(home + "/Music/iTunes/iTunes Music Library.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>"
        << track(11, a) << track(12, b) << "</dict><key>Playlists</key><array>"
        << playlist("Zebra", "", {11}) << playlist("Library", "<key>Master</key><true/>", {11, 12})
        << playlist("Road Trip", "", {11, 12}) << playlist("Recent", "<key>Smart Info</key><data>AA==</data>", {12})
        << "</array></dict></plist>\n";

    window->UpdateAllCommandStatus();
    ASSERT_TRUE(window->GetAction(Sig("ITUN"))->isEnabled());
    std::vector<std::string> rows;
    std::string selected;
    DriveModal(QStringLiteral("iTunes"), [&](CWindow& chooser) {
        auto* list = chooser.Control<QTreeWidget>(Sig("LIST"));
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            rows.push_back(list->topLevelItem(row)->text(0).toStdString() + " " +
                           list->topLevelItem(row)->text(1).toStdString());
        selected = list->currentItem()->text(0).toStdString();
        EXPECT_TRUE(chooser.IsEnabled(Sig("OKAY")));
        EXPECT_EQ(chooser.Widget()->minimumSize(), QSize(308, 259));
        EXPECT_EQ(chooser.Widget()->maximumSize(), QSize(308, 600));
        // Row 2 of the sorted list is Road Trip, which holds tracks 11 and 12.
        list->setCurrentItem(list->topLevelItem(2));
        Click(chooser, Sig("OKAY"));
        return true;
    });
    window->HandleCommand(Sig("ITUN"));
    // Rows are sorted by name and show each playlist's track count; the master and smart playlists
    // are listed too.
    EXPECT_EQ(rows, (std::vector<std::string>{"Library 2", "Recent 1", "Road Trip 2", "Zebra 1"}));
    // The first selection follows file order, not the sorted order.
    EXPECT_EQ(selected, "Zebra") << "the first playlist of the file";
    // The import runs after the chooser closes; waiting on adding lets it finish.
    ASSERT_TRUE(TickUntil([&] { return !App().adding; }));
    ASSERT_EQ(App().songs.Count(), 2);
    EXPECT_EQ(App().songs.At(0)->fileRef.path, a);
    EXPECT_EQ(App().songs.At(0)->iTunesDatabaseId, 11);
    EXPECT_EQ(App().songs.At(1)->iTunesDatabaseId, 12);

    // Without a library file the chooser offers nothing and Import stays off.
    std::filesystem::remove(home + "/Music/iTunes/iTunes Music Library.xml");
    bool importEnabled = true;
    int rowCount = -1;
    DriveModal(QStringLiteral("iTunes"), [&](CWindow& chooser) {
        rowCount = chooser.Control<QTreeWidget>(Sig("LIST"))->topLevelItemCount();
        importEnabled = chooser.IsEnabled(Sig("OKAY"));
        Click(chooser, Sig("CANC"));
        return true;
    });
    window->HandleCommand(Sig("ITUN"));
    EXPECT_EQ(rowCount, 0);
    EXPECT_FALSE(importEnabled);
    EXPECT_EQ(App().songs.Count(), 2);
}

}  // namespace
