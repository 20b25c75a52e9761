// The inspector drawer inside a real main window: what it shows, edits that
// reach the displayed record, stepping through matches, genre completion.

#include <QTimer>
#include <QtTest/QTest>

#include "main_window_fixture.h"
#include "library/genre_table.h"

namespace {

class DrawerTest : public MainWindowTest {
protected:
    // The window is made active so that moving focus between the drawer's fields produces the
    // focus changes on which the drawer stores edits.
    void SetUp() override {
        MainWindowTest::SetUp();
        Start("ann", "secret");
        QApplication::setActiveWindow(window->Widget());
    }

    CInspectorDrawer& Drawer() { return window->Drawer(); }
    QLineEdit* Field(ControlSig sig) { return Drawer().Control<QLineEdit>(sig); }

    // Shows the song alone in the list, selected, in the open drawer.
    void Show(CSong& song) {
        Rebuild();
        List().SelectSongs({&song});
        window->HandleCommand(Sig("DRAW"));
        ASSERT_TRUE(window->IsDrawerOpen(Drawer()));
        ASSERT_EQ(Drawer().Song(), &song);
    }

    void Type(ControlSig sig, const QString& text) {
        Drawer().FocusControl(sig);
        // Selecting everything first makes the typed text replace the field's content instead of
        // adding to it.
        Field(sig)->selectAll();
        // Key events that carry their text, as an input method sends them
        // (QTest types ASCII only).
        for (const QChar character : text) {
            // The key code 0 carries no key, so the field inserts the event's text. This lets
            // characters beyond ASCII be typed.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
            QApplication::sendEvent(Field(sig), &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
            QApplication::sendEvent(Field(sig), &release);
        }
    }

    // Match 0 becomes current and the song counts as identified, so the drawer shows the first
    // match's values.
    static void GiveMatches(CSong& song, std::vector<const char*> titles) {
        for (const char* title : titles) {
            CTagValues match{};
            CopyBounded(match.title, sizeof match.title, title);
            song.matches.Append(match);
        }
        song.currentMatch = 0;
        song.identified = true;
    }
};

TEST_F(DrawerTest, ShowsTheSongsValuesAndStream) {
    CSong& song = AddSong("Café.mp3", "Título");
    CopyBounded(song.tags.artist, sizeof song.tags.artist, "Владивосток 2000");
    song.tags.track = 7;
    song.savedTags = song.tags;
    song.lengthSeconds = 125;
    song.sampleRate = 44100;
    Show(song);
    EXPECT_EQ(DrawerText(Sig("FNAM")), "Café.mp3");
    EXPECT_EQ(DrawerText(Sig("TITE")), "Título");
    EXPECT_EQ(DrawerText(Sig("ARTI")), "Владивосток 2000");
    EXPECT_EQ(DrawerText(Sig("TRAC")), "7");
    // A disc number of 0 shows as an empty field.
    EXPECT_EQ(DrawerText(Sig("DISC")), "") << "0 means none";
    // 125 s shows as 02:05. The rate shows as 44 kHz, unlike the list's 44K.
    EXPECT_EQ(DrawerText(Sig("LENG")), "02:05");
    EXPECT_EQ(DrawerText(Sig("FREQ")), "44 kHz");
    EXPECT_TRUE(Field(Sig("FNAM"))->isReadOnly());
    EXPECT_FALSE(Drawer().IsControlVisible(Sig("PREV")));
    EXPECT_FALSE(Drawer().IsControlVisible(Sig("INFO")));
    EXPECT_FALSE(Drawer().IsEnabled(Sig("SAVE")));

    // With nothing selected the drawer holds no song, its texts are empty and the group control is
    // disabled.
    List().SelectSongs({});
    EXPECT_EQ(Drawer().Song(), nullptr);
    EXPECT_EQ(DrawerText(Sig("TITE")), "");
    EXPECT_FALSE(Drawer().IsEnabled(Sig("GRUP")));
    EXPECT_FALSE(Drawer().IsControlVisible(Sig("REVE")));
}

TEST_F(DrawerTest, AnEditedFieldMarksTheSongModifiedWhenTheFocusLeaves) {
    CSong& song = AddSong("a.mp3", "Old");
    Show(song);
    Type(Sig("TITE"), QString::fromUtf8("Café del Mar"));
    // The typed text stays in the field until the focus moves to another field; only then is it
    // stored in song.tags.
    EXPECT_FALSE(song.modified) << "nothing is stored while typing";
    Drawer().FocusControl(Sig("ARTI"));
    EXPECT_STREQ(song.tags.title, "Café del Mar");
    EXPECT_TRUE(song.modified);
    EXPECT_EQ(DrawerText(Sig("INFO")), "Id is modified");
    EXPECT_TRUE(Drawer().IsEnabled(Sig("UNDO")));
    // Status code 4 is the list's modified status, and the window is marked modified as well.
    EXPECT_EQ(List().Model().IndexOf(&song).data(CSongListModel::StatusRole).toInt(), 4);
    EXPECT_TRUE(window->Widget()->isWindowModified());

    // UNDO restores the title and clears the modified state.
    Drawer().Control<QPushButton>(Sig("UNDO"))->click();
    EXPECT_STREQ(song.tags.title, "Old");
    EXPECT_FALSE(song.modified);
}

TEST_F(DrawerTest, ReturnStoresAndSelectsTheField) {
    CSong& song = AddSong("a.mp3", "");
    Show(song);
    Type(Sig("YEAR"), QStringLiteral("1997"));
    // Return stores the field and selects its whole text. The keypad Enter does the same, and the
    // track text is stored as the number 12.
    QTest::keyClick(Field(Sig("YEAR")), Qt::Key_Return);
    EXPECT_STREQ(song.tags.year, "1997");
    EXPECT_EQ(Field(Sig("YEAR"))->selectedText(), QStringLiteral("1997"));
    Type(Sig("TRAC"), QStringLiteral("12"));
    QTest::keyClick(Field(Sig("TRAC")), Qt::Key_Enter);
    EXPECT_EQ(song.tags.track, 12);
}

TEST_F(DrawerTest, FieldsTheUserLeftAloneKeepTheirBytes) {
    // A title read from a file that is no valid UTF-8 must not change by
    // being shown and stored with another field.
    CSong& song = AddSong("a.mp3", "Caf\xE9");
    Show(song);
    // Only the artist, the field that was typed in, is written back; the title's byte \xE9 is kept
    // as read.
    Type(Sig("ARTI"), QStringLiteral("Someone"));
    QTest::keyClick(Field(Sig("ARTI")), Qt::Key_Return);
    EXPECT_STREQ(song.tags.artist, "Someone");
    EXPECT_STREQ(song.tags.title, "Caf\xE9");
}

TEST_F(DrawerTest, TextsAreCutOnACharacterBoundary) {
    CSong& song = AddSong("a.mp3", "");
    Show(song);
    // 199 takes three bytes and é needs two more, so only three bytes fit whole and the é is
    // dropped.
    Type(Sig("YEAR"), QString::fromUtf8("199é"));  // five bytes into four
    QTest::keyClick(Field(Sig("YEAR")), Qt::Key_Return);
    EXPECT_STREQ(song.tags.year, "199");
}

TEST_F(DrawerTest, ArrowKeysOnTheListStepThroughTheMatches) {
    CSong& song = AddSong("a.mp3", "Own");
    GiveMatches(song, {"First", "Second", "Third"});
    Show(song);
    EXPECT_EQ(DrawerText(Sig("INFO")), "Id Match 1 of 3");
    EXPECT_EQ(DrawerText(Sig("TITE")), "First");
    List().setFocus();
    const std::pair<Qt::Key, std::string> steps[] = {{Qt::Key_Right, "Id Match 2 of 3"},
                                                     {Qt::Key_Right, "Id Match 3 of 3"},
                                                     {Qt::Key_Right, "Keep Original Id"},
                                                     {Qt::Key_Left, "Id Match 3 of 3"}};
    // Stepping right past the last of three matches reaches Keep Original Id, the song's own
    // values. Stepping left from there returns to match 3, whose title the drawer shows.
    for (const auto& [key, info] : steps) {
        QTest::keyClick(&List(), key);
        EXPECT_EQ(DrawerText(Sig("INFO")), info);
    }
    EXPECT_EQ(DrawerText(Sig("TITE")), "Third");
    EXPECT_TRUE(Drawer().IsControlVisible(Sig("PREV")));
}

TEST_F(DrawerTest, EditingAMatchThenChoosingAnotherSongStoresIntoTheMatch) {
    CSong& song = AddSong("a.mp3", "Own");
    CSong& other = AddSong("b.mp3", "Other");
    GiveMatches(song, {"Match"});
    // savedTags equals the match, so the song starts unmodified with the match shown.
    song.savedTags = song.matches[0];
    song.RecomputeModified();
    Show(song);
    Type(Sig("TITE"), QStringLiteral("Better"));
    // Selecting another song stores the pending edit into the shown match, not into the song's own
    // tags, and that makes the song modified.
    List().SelectSongs({&other});
    EXPECT_EQ(Drawer().Song(), &other);
    EXPECT_STREQ(song.matches[0].title, "Better");
    EXPECT_STREQ(song.tags.title, "Own");
    EXPECT_TRUE(song.modified);
}

TEST_F(DrawerTest, IdentifiedWithoutMatchesSaysSo) {
    CSong& song = AddSong("a.mp3", "Own");
    song.identified = true;
    Show(song);
    EXPECT_EQ(DrawerText(Sig("INFO")), "No matches found");
    EXPECT_FALSE(Drawer().IsControlVisible(Sig("NEXT")));
    song.identified = false;
    song.idFailed = true;
    // The flags were changed directly on the song, so Refresh makes the drawer read them again.
    Drawer().Refresh();
    EXPECT_EQ(DrawerText(Sig("INFO")), "Network error occured");
}

TEST_F(DrawerTest, QuittingCountsAPendingEditAndTheSheetEmptiesTheDrawerUntilCancelled) {
    CSong& song = AddSong("a.mp3", "Old");
    Show(song);
    Type(Sig("TITE"), QStringLiteral("New"));  // still in the field
    QString shownDuringSheet = QStringLiteral("unset");
    // The zero-delay timer fires from the event loop that runs while the quit alert is up. It thus
    // samples the title field during the sheet, and the field is empty then.
    QTimer::singleShot(0, [&] { shownDuringSheet = Field(Sig("TITE"))->text(); });
    AnswerNextAlert(QStringLiteral("Cancel"));
    window->HandleCommand(Sig("quit"));
    EXPECT_EQ(LastAlertText(), QStringLiteral("You have made changes to one song.\nSave those changes before quitting?|"));
    // Cancel stops the quit. The pending edit was stored before the sheet and shows in the field
    // again afterwards.
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(shownDuringSheet.isEmpty());
    EXPECT_STREQ(song.tags.title, "New");
    EXPECT_EQ(DrawerText(Sig("TITE")), "New");
}

TEST_F(DrawerTest, GenreCompletesAfterTypingAndTheMenuSetsIt) {
    CSong& song = AddSong("a.mp3", "");
    Show(song);
    QLineEdit* genre = Field(Sig("genn"));
    // After a Tick, typing "ro" completes to the first genre that starts with it, with the untyped
    // rest selected.
    Type(Sig("genn"), QStringLiteral("ro"));
    Drawer().Tick();
    EXPECT_EQ(genre->text(), QStringLiteral("Rock & Roll"));
    EXPECT_EQ(genre->selectedText(), QStringLiteral("ck & Roll"));

    // A full name in the wrong case is replaced by the genre's spelling, with all of it selected.
    Type(Sig("genn"), QStringLiteral("blues"));
    Drawer().Tick();
    EXPECT_EQ(genre->text(), QStringLiteral("Blues"));
    EXPECT_EQ(genre->selectedText(), QStringLiteral("Blues"));

    // Menu item GENN+17 writes genre 17's name into the field. The GENM popup shows 18, the
    // genre's index plus one, and the focus stays in the field.
    Drawer().HandleCommand(Sig("GENN") + 17);
    EXPECT_EQ(genre->text().toStdString(), GenreName(17));
    EXPECT_EQ(Drawer().GetValue(Sig("GENM")), 18);
    EXPECT_TRUE(Drawer().HasFocus(Sig("genn")));
    Drawer().Tick();  // the pending edit is stored by the timer
    EXPECT_STREQ(song.tags.genre, GenreName(17));
}

}  // namespace
