// The tag editor: the frames of v2.3 and v2.4 files with Unicode values, the
// file and stream panes, deleting a frame only after the user confirms, and
// its route from the main window.

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "foundation/clock.h"
#include "foundation/text.h"
#include "library/file_ref.h"
#include "library/song.h"
#include "main_window_fixture.h"
#include "support/fake_desktop.h"
#include "support/temp_dir.h"
#include "ui/tag_editor_window.h"
#include "ui_test_env.h"

namespace {

// Fixture that swaps in a manual clock for each test, so file ages come out fixed, and holds the
// one song and the one editor window that every helper reads and writes.
class TagEditorTest : public ::testing::Test {
protected:
    // The clock in force before (other tests' own) comes back afterwards.
    void SetUp() override {
        // Saved before the swap so that TearDown puts back exactly the clock that was in force,
        // whichever test set it.
        previous = &Clock();
        SetClock(&clock);
    }
    void TearDown() override {
        // The editor is closed and pending events, deferred deletes among them, are run while the
        // manual clock is still set; only then does the earlier clock come back.
        editor.Close();
        ProcessEvents();
        SetClock(previous);
    }
    IClock* previous = nullptr;

    // A song of a copy of the tagged fixture, its file modified `age` seconds ago.
    CSong& Song(const std::string& fixture, const std::string& folder = "", int64_t age = 7200) {
        // Builds the copy's path under the temporary folder: with folder "a/b" and fixture "f.mp3"
        // it is dir/a/b/f.mp3.
        std::string path = dir.path();
        if (!folder.empty()) {
            path += "/" + folder;
            std::string made = dir.path();
            // Makes each level of the folder in turn: for "a/b", next is 1, so dir/a is made and
            // at becomes 2; then next is npos, so dir/a/b is made and at becomes npos, which ends
            // the loop. A level that already exists makes mkdir fail, and the result is ignored.
            for (size_t at = 0; at != std::string::npos;) {
                const size_t next = folder.find('/', at);
                made = dir.path() + "/" + folder.substr(0, next);
                ::mkdir(made.c_str(), 0700);
                at = next == std::string::npos ? next : next + 1;
            }
        }
        path += "/" + fixture;
        const std::string source = FixtureFile("tagged/" + fixture);
        // dir.Write takes a path relative to the temporary folder, so the folder's own path and
        // the slash after it are cut off, leaving "a/b/f.mp3".
        dir.Write(path.substr(dir.path().size() + 1), ReadFileBytes(source));
        struct stat info{};
        ::stat(path.c_str(), &info);
        // The wall clock is set to the copy's modification time plus age, so the editor sees a
        // file exactly that old; the default of 7200 seconds gives "About 2 hours ago", because
        // 7200 / 3600 = 2.
        clock.SetWallTime(info.st_mtime + age);
        // song is one fixture member, so each call overwrites it and returns the same reference;
        // two calls in one test leave both references naming the latest file.
        song.fileRef = MakeFileRef(path.c_str());
        // 61 seconds is what the TIME field shows as "01:01".
        song.lengthSeconds = 61;
        return song;
    }

    // Looked up again on every call, so it always gives the TAGS tree of the editor as it is now.
    QTreeWidget* List() { return editor.Control<QTreeWidget>(Sig("TAGS")); }
    // Linear search of column 0 for a frame id; the first row that matches wins, and -1 means no
    // row has the id.
    int RowOf(const char* id) {
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            if (List()->topLevelItem(row)->text(0) == QLatin1String(id)) return row;
        return -1;
    }
    void Select(const char* id) {
        const int row = RowOf(id);
        // A fatal assertion in a void helper returns only from the helper, so the test goes on
        // after a missing id, with the failure recorded.
        ASSERT_GE(row, 0) << id;
        List()->setCurrentItem(List()->topLevelItem(row));
    }
    // Reads the frames straight from the file, apart from the editor, so comparing with ListedIds
    // checks that the list matches what is on disk. A nonzero result is recorded as a failure, and
    // whatever frames were filled are still returned.
    std::vector<std::string> FileFrameIds() {
        std::vector<CTagFrame> frames;
        EXPECT_EQ(ListTagFrames(song.fileRef.path, frames), 0);
        std::vector<std::string> ids;
        for (const CTagFrame& frame : frames) ids.push_back(frame.id);
        return ids;
    }
    // The ids in column 0 of each top-level row, in display order, for comparing whole lists.
    std::vector<std::string> ListedIds() {
        std::vector<std::string> ids;
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            ids.push_back(List()->topLevelItem(row)->text(0).toStdString());
        return ids;
    }

    // Members are destroyed in reverse order, so the editor goes first, then the song and the
    // temporary folder with its files, and the clock last.
    CManualClock clock;
    CTempDir dir;
    CSong song;
    CTagEditorWindow editor;
};

// Pins each boundary of FileAgeText: under 600 seconds, under 3600, whole hours rounded down
// (86399 seconds is still 23 hours), "a day" below 172800, whole days up to 2678399, and nothing
// from 2678400 on or for a negative age.
TEST(FileAgeTextTest, ByTheSecondsElapsed) {
    const struct {
        int64_t age;
        const char* text;
    } kCases[] = {
        {-5, ""},  // a date in the future has no age
        {0, "  (Less than ten minutes ago)"},
        {599, "  (Less than ten minutes ago)"},
        {600, "  (Less than an hour ago)"},
        {3599, "  (Less than an hour ago)"},
        {3600, "  (About 1 hours ago)"},
        {86399, "  (About 23 hours ago)"},
        {86400, "  (About a day ago)"},
        {172799, "  (About a day ago)"},
        {172800, "  (About 2 days ago)"},
        {2678399, "  (About 30 days ago)"},
        {2678400, ""},
    };
    // The age is streamed with each failure so that the failing row of the table can be told
    // apart.
    for (const auto& test : kCases) EXPECT_EQ(FileAgeText(test.age), test.text) << test.age;
}

// For three fixtures with v2.3 and v2.4 tags and non-ASCII values, checks the frame list, the
// value shown for the selected frame and every field of the file and stream panes.
TEST_F(TagEditorTest, ShowsEveryFrameAndTheFileAndStreamOfV23AndV24Files) {
    const struct {
        const char* fixture;
        const char* titleId;
        const char* title;
        const char* artist;
    } kCases[] = {
        {"id3v2_v23.mp3", "TIT2", "Motörhead", "Café"},
        {"mid3v2_v24.mp3", "TIT2", "Владивосток 2000", "Sigur Rós"},
        {"eyed3_v24.mp3", "TIT2", "夜に駆ける", "Владивосток 2000"},
    };
    // One editor serves every case: Close at the end of each pass lets Prepare run again, and Song
    // overwrites the one fixture song.
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.fixture);
        ASSERT_TRUE(editor.Prepare(Song(test.fixture)));
        // The list must hold the file's frames in the file's order, with none left out or added.
        EXPECT_EQ(ListedIds(), FileFrameIds());
        // Delete stays disabled until a row is selected.
        EXPECT_FALSE(editor.IsEnabled(Sig("DELT")));
        // Column 1 must show the description that Frames() holds at the same index as the row, so
        // Frames() is in list order.
        EXPECT_EQ(List()->topLevelItem(RowOf("TIT2"))->text(1).toStdString(), editor.Frames()[RowOf("TIT2")].description);
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            EXPECT_FALSE(List()->topLevelItem(row)->text(1).isEmpty()) << ListedIds()[row] << " has a description";
        // Selecting a row puts the frame's decoded value in VALU and enables Delete.
        Select("TIT2");
        EXPECT_EQ(editor.GetText(Sig("VALU")), test.title);
        EXPECT_TRUE(editor.IsEnabled(Sig("DELT")));
        Select("TPE1");
        EXPECT_EQ(editor.GetText(Sig("VALU")), test.artist);

        char size[32];
        // The expected size comes from the same FormatSize over the copy's byte count, so this
        // checks that the pane agrees with that formatting rather than pinning one string.
        FormatSize(size, sizeof size, static_cast<int64_t>(ReadFileBytes(song.fileRef.path).size()), false);
        EXPECT_EQ(editor.GetText(Sig("SIZE")), size);
        EXPECT_EQ(editor.GetText(Sig("TIME")), "01:01");
        EXPECT_EQ(editor.GetText(Sig("NAME")), test.fixture);
        // The default age from Song is two hours, and " at " separates the date from the time, as
        // in FileDateText.
        EXPECT_TRUE(editor.GetText(Sig("MODI")).ends_with("  (About 2 hours ago)")) << editor.GetText(Sig("MODI"));
        EXPECT_NE(editor.GetText(Sig("MODI")).find(" at "), std::string::npos);

        // Stream values that the fixtures share.
        EXPECT_EQ(editor.GetText(Sig("BITR")), "32 kbps");
        EXPECT_EQ(editor.GetText(Sig("SAMR")), "22 kHz");
        EXPECT_EQ(editor.GetText(Sig("FORM")), "MPEG 2, Layer III");
        EXPECT_EQ(editor.GetText(Sig("CHAN")), "Single Channel");
        EXPECT_EQ(editor.GetText(Sig("EMPH")), "None");
        // These header bits only have to read Yes or No, whichever the fixture holds.
        for (const ControlSig bit : {Sig("PADD"), Sig("PRIV"), Sig("COPY"), Sig("ORIG")}) {
            const std::string text = editor.GetText(bit);
            EXPECT_TRUE(text == "Yes" || text == "No") << text;
        }
        EXPECT_EQ(editor.GetValue(Sig("TABB")), 1);
        // An editor prepared directly has no player routed to it, unlike the one the main window
        // opens.
        EXPECT_FALSE(editor.IsEnabled(Sig("PLAY"))) << "no player";
        editor.Close();
    }
}

TEST(FileDateTextTest, LongDateThenTimeWithoutSecondsThenAge) {
    // 90000 seconds lies between 86400 and 172800, so the age reads "About a day ago".
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    const QLocale locale;
    const std::string date = locale.toString(when.date(), QLocale::LongFormat).toStdString();
    const std::string text = FileDateText(when, 1'700'000'000 + 90'000);
    EXPECT_TRUE(text.starts_with(date + " at ")) << text;
    EXPECT_TRUE(text.ends_with("  (About a day ago)")) << text;
    // The part between " at " and the age text must have exactly one colon, meaning hours and
    // minutes with no seconds.
    const std::string time = text.substr(date.size() + 4, text.size() - date.size() - 4 - 20);
    EXPECT_EQ(std::count(time.begin(), time.end(), ':'), 1) << "no seconds: " << time;
}

TEST_F(TagEditorTest, ShortensALongPathInTheMiddleAndRevealsTheFile) {
    CRecordingDesktop desktop;
    // The long folder names and the non-ASCII last level make the path too wide for the label,
    // which forces the shortening.
    const std::string folder = "a very long folder name for a music collection/" + std::string(60, 'x') + "/Ünïcødé";
    ASSERT_TRUE(editor.Prepare(Song("id3v2_v23.mp3", folder, 3 * 86400)));
    auto* label = editor.Control<QLabel>(Sig("PATH"));
    const QString shown = label->text();
    // The middle is replaced by U+2026, keeping the leading slash and the file name, within 376
    // pixels; the tooltip keeps the full path.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QLatin1Char('/')));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/id3v2_v23.mp3")));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), 376);
    EXPECT_EQ(label->toolTip().toStdString(), song.fileRef.path);
    EXPECT_TRUE(editor.GetText(Sig("MODI")).ends_with("  (About 3 days ago)"));

    // Both the reveal button and the file icon ask the desktop to reveal the file, so the
    // recording holds the path twice, in click order.
    editor.Control<QAbstractButton>(Sig("REVE"))->click();
    editor.Control<QAbstractButton>(Sig("ICON"))->click();
    EXPECT_EQ(desktop.Revealed(), (std::vector<std::string>{song.fileRef.path, song.fileRef.path}));
}

TEST_F(TagEditorTest, DeletesAFrameOnlyAfterTheUserChoosesDelete) {
    ASSERT_TRUE(editor.Prepare(Song("mid3v2_v24.mp3")));
    // The bytes before any attempt, to prove that Cancel writes nothing.
    const std::string before = ReadFileBytes(song.fileRef.path);
    const std::vector<std::string> ids = FileFrameIds();
    ASSERT_GE(RowOf("TPE1"), 0);

    Select("TPE1");
    // The answer must be armed before the click, because the click runs the alert's modal loop and
    // the polling timer fires inside it.
    AnswerNextAlert(QStringLiteral("Cancel"));
    editor.Control<QAbstractButton>(Sig("DELT"))->click();
    // The alert's text and informative text, joined by '|'.
    EXPECT_EQ(LastAlertText().toStdString(), "Delete selected tag (TPE1)?|WARNING: This action can not be undone.");
    EXPECT_EQ(ReadFileBytes(song.fileRef.path), before) << "Cancel deletes nothing";
    EXPECT_EQ(ListedIds(), ids);

    AnswerNextAlert(QStringLiteral("Delete"));
    editor.Control<QAbstractButton>(Sig("DELT"))->click();
    std::vector<std::string> remaining = ids;
    // std::erase removes every TPE1, so duplicate frames would all be expected gone.
    std::erase(remaining, "TPE1");
    EXPECT_EQ(FileFrameIds(), remaining);
    // After a delete the list is read from the file again and the selection is cleared, so Delete
    // is disabled and VALU is empty.
    EXPECT_EQ(ListedIds(), remaining) << "the list is read again";
    EXPECT_FALSE(editor.IsEnabled(Sig("DELT")));
    EXPECT_EQ(editor.GetText(Sig("VALU")), "");
    Select("TIT2");
    EXPECT_EQ(editor.GetText(Sig("VALU")), "Владивосток 2000");
}

TEST_F(TagEditorTest, ReportsAFrameThatCouldNotBeDeleted) {
    ASSERT_TRUE(editor.Prepare(Song("id3v2_v23.mp3")));
    const std::vector<std::string> ids = FileFrameIds();
    ::chmod(song.fileRef.path.c_str(), 0444);
    Select("TIT2");
    AnswerNextAlert(QStringLiteral("Delete"));
    AnswerNextAlert(QStringLiteral("OK"));
    editor.Control<QAbstractButton>(Sig("DELT"))->click();
    ::chmod(song.fileRef.path.c_str(), 0644);
    // Permission bits do not stop root, so there the delete may succeed and the failure checks are
    // skipped.
    if (::geteuid() != 0) {
        EXPECT_TRUE(LastAlertText().startsWith(QStringLiteral("The frame TIT2 could not be deleted.|")))
            << LastAlertText().toStdString();
        EXPECT_EQ(ListedIds(), ids);
    }
}

TEST_F(TagEditorTest, SaysWhenTheTagCannotBeRead) {
    // The file is removed after the song is made, so Prepare sees a song whose tag cannot be read.
    CSong& gone = Song("id3v2_v23.mp3");
    ::unlink(gone.fileRef.path.c_str());
    // Prepare still succeeds, and the failure shows as an empty list, a message in VALU and Delete
    // disabled.
    ASSERT_TRUE(editor.Prepare(gone));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_TRUE(editor.GetText(Sig("VALU")).starts_with("The tag could not be read.\n")) << editor.GetText(Sig("VALU"));
    EXPECT_FALSE(editor.IsEnabled(Sig("DELT")));
}

class TagEditorRouteTest : public MainWindowTest {};

// The single-shot timer runs inside the modal loop that HandleCommand starts. It waits until the
// editor is the modal widget, copies what it needs into locals and presses clos, which ends the
// loop so HandleCommand can return.
TEST_F(TagEditorRouteTest, AdvaOpensTheEditorModallyForTheOneSelectedSong) {
    Start("ann", "secret");
    CSong& song = AddSong("Song.mp3", "Title");
    Rebuild();
    List().SelectSongs({&song});
    // Command status is brought up to date for the new selection before the command is sent.
    window->UpdateAllCommandStatus();
    std::string shownName;
    bool playEnabled = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitUntil([] {
            QWidget* modal = QApplication::activeModalWidget();
            return modal != nullptr && modal->objectName() == QLatin1String("TagEditor");
        }));
        CWindow* editor = CWindow::OwnerOf(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        shownName = editor->GetText(Sig("NAME"));
        playEnabled = editor->IsEnabled(Sig("PLAY"));
        editor->Control<QAbstractButton>(Sig("clos"))->click();
    });
    window->HandleCommand(Sig("ADVA"));
    EXPECT_EQ(shownName, "Song.mp3");
    EXPECT_TRUE(playEnabled) << "the player is routed";
    // After clos nothing modal is left up.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
