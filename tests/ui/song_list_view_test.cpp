/*
 * Tests the song list view's behaviour beyond its model: the selection kept across rebuilds and
 * mirrored into app.selection, the selection commands, column visibility and widths stored in
 * app.prefs.columns, keys and clicks on rows and the status cell, drops of files and folders, and
 * the row and header context menus. Commands go in through HandleCommand with ids made by Cmd, and
 * their state is read back through CommandStatus. Requests going out of the view are signals,
 * watched with QSignalSpy.
 */
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <filesystem>

#include "song_list_fixture.h"

namespace {

using Texts = std::vector<std::string>;

TEST_F(SongListFixture, SelectionIsKeptAcrossRebuildsAndReportedToTheApplication) {
    CSong& a = Add("a.mp3");
    CSong& b = Add("b.mp3");
    CSong& c = Add("c.mp3");
    view->Rebuild();
    QSignalSpy changed(view.get(), &CSongListView::songSelectionChanged);
    view->SelectSongs({&c, &b});
    EXPECT_GE(changed.count(), 1);
    // Enumeration order: largest key first, here the list position.
    EXPECT_EQ(Names(app.selection), (Texts{"c.mp3", "b.mp3"}));

    Add("d.mp3");
    // The rebuild adds d but brings back the same two songs as the selection.
    view->Rebuild();
    EXPECT_EQ(Names(view->SelectedSongs()), (Texts{"c.mp3", "b.mp3"}));

    // A remembered selection wins over the current one.
    view->SetReselect({&a});
    view->Rebuild();
    EXPECT_EQ(Names(app.selection), (Texts{"a.mp3"}));
    // RememberSelection stores the current selection, a. So even after the selection is emptied,
    // the following rebuild selects a again.
    view->RememberSelection();
    view->SelectSongs({});
    view->Rebuild();
    EXPECT_EQ(Names(app.selection), (Texts{"a.mp3"}));
}

// complete.mp3 has title, artist, album and genre and is marked by the application, and neither
// command picks it. identified.mp3 is picked by the first command but not the second, because it
// is identified.
TEST_F(SongListFixture, SelectIncompleteAndNeedingIdentification) {
    CSong& complete = Add("complete.mp3", "T", "A");
    CopyBounded(complete.tags.album, sizeof complete.tags.album, "B");
    CopyBounded(complete.tags.genre, sizeof complete.tags.genre, "Pop");
    complete.markedByApp = true;
    CSong& identified = Add("identified.mp3");
    identified.identified = true;
    Add("bare.mp3");
    view->Rebuild();
    EXPECT_TRUE(view->HandleCommand(Cmd("sein")));
    EXPECT_EQ(Names(app.selection), (Texts{"bare.mp3", "identified.mp3"}));
    EXPECT_TRUE(view->HandleCommand(Cmd("seun")));
    EXPECT_EQ(Names(app.selection), (Texts{"bare.mp3"}));
    EXPECT_TRUE(view->HandleCommand(Cmd("sall")));
    EXPECT_EQ(app.selection.size(), 3u);
    // With these songs HandleCommand returns false for this command.
    EXPECT_FALSE(view->HandleCommand(Cmd("IDEN")));
}

TEST_F(SongListFixture, ColumnsResetHideAndShowWithTheirWidths) {
    view->ResetColumns();
    // Prefs index i belongs to header section SectionOfPrefsColumn(i); the width checks further
    // down use section minus one as the prefs index.
    for (int i = 0; i < kPrefsColumnCount; ++i) {
        const CColumnPrefs& column = app.prefs.columns[i];
        const CColumnSpec& limits = ColumnSpec(SectionOfPrefsColumn(i));
        EXPECT_EQ(column.visible != 0, i != kFreqColumn) << i;
        // Every column starts at half its maximum width but never below its minimum. For example,
        // max 200 and min 120 would give 120.
        EXPECT_EQ(column.width, std::max(limits.maxWidth / 2, limits.minWidth)) << i;
        EXPECT_EQ(column.minWidth, limits.minWidth);
        EXPECT_EQ(column.maxWidth, limits.maxWidth);
        EXPECT_EQ(view->header()->isSectionHidden(SectionOfPrefsColumn(i)), i == kFreqColumn);
    }
    // The hidden column takes no room.
    const QHeaderView* head = view->header();
    // The section just before the title is the hidden frequency column. The title therefore starts
    // exactly where section kTitle−2 ends.
    EXPECT_EQ(head->sectionPosition(kTitle), head->sectionPosition(kTitle - 2) + head->sectionSize(kTitle - 2));
    view->header()->resizeSection(kTitle, 123);
    // The width of 123 is kept while the column is hidden, and showing the column again through
    // the command restores it.
    view->ToggleColumn(ESongColumn::Title);
    EXPECT_TRUE(view->header()->isSectionHidden(kTitle));
    EXPECT_FALSE(view->CommandStatus(Cmd("TITL"))->checked);
    EXPECT_TRUE(view->HandleCommand(Cmd("TITL")));
    EXPECT_EQ(view->header()->sectionSize(kTitle), 123);
    EXPECT_TRUE(view->CommandStatus(Cmd("TITL"))->checked);

    // Stored widths are kept inside the column's limits.
    app.prefs.columns[kTitle - 1].width = 5000;
    app.prefs.columns[kName - 1].width = 1;
    view->ApplyColumnWidths();
    EXPECT_EQ(view->header()->sectionSize(kTitle), ColumnSpec(kTitle).maxWidth);
    EXPECT_EQ(view->header()->sectionSize(kName), ColumnSpec(kName).minWidth);
    view->header()->resizeSection(kName, 77);
    // CollectColumnWidths copies the header's current widths back into the prefs.
    view->CollectColumnWidths();
    EXPECT_EQ(app.prefs.columns[kName - 1].width, 77);

    // A new view leaves loaded settings alone.
    app.prefs.columns[0].visible = 0;
    // The constructor takes visibility from the stored prefs instead of resetting them, so the
    // hidden first column stays hidden.
    CSongListView second(app);
    EXPECT_TRUE(second.header()->isSectionHidden(kName));
}

TEST_F(SongListFixture, KeysRemoveRowsAndStepMatchesUnlessIdentifying) {
    CSong& a = Add("a.mp3");
    Add("b.mp3");
    view->Rebuild();
    Show();
    view->SelectSongs({&a});
    QSignalSpy steps(view.get(), &CSongListView::matchStepRequested);
    // Right asks for the next match (true) and Left for the previous one (false), both through
    // matchStepRequested.
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Left);
    ASSERT_EQ(steps.count(), 2);
    EXPECT_TRUE(steps[0][0].toBool());
    EXPECT_FALSE(steps[1][0].toBool());

    // While app.identifying is set, Delete removes nothing and the remove command is disabled.
    // Once it is cleared, Delete removes the selected a.
    app.identifying = true;
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(app.songs.Count(), 2);
    EXPECT_FALSE(view->CommandStatus(Cmd("clea"))->enabled);
    app.identifying = false;
    EXPECT_TRUE(view->CommandStatus(Cmd("clea"))->enabled);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(Rows(), (Texts{"b.mp3"}));
    // Delete sends no match step.
    EXPECT_EQ(steps.count(), 2);
}

TEST_F(SongListFixture, StatusClickWithAModifierForgetsTheIdentification) {
    CSong& song = Add("a.mp3", "Own");
    Add("b.mp3");
    CTagValues match{};
    CopyBounded(match.title, sizeof match.title, "Match");
    song.matches.Append(match);
    song.currentMatch = 0;
    song.identified = true;
    song.markedByApp = true;
    song.RecomputeModified();
    view->Rebuild();
    Show();

    // A plain click on the status cell just selects the row and keeps the chosen match.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, CellCenter(song, 0));
    EXPECT_EQ(song.currentMatch, 0);
    EXPECT_EQ(Names(app.selection), (Texts{"a.mp3"}));

    // With Control held, the click forgets the identification. The matches, the identified and
    // markedByApp flags and the modified state are cleared, and the row shows the song's own title
    // again. The selection stays unchanged.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCenter(song, 0));
    EXPECT_EQ(song.currentMatch, -1);
    EXPECT_EQ(song.matches.Count(), 0);
    EXPECT_FALSE(song.identified);
    EXPECT_FALSE(song.markedByApp);
    EXPECT_FALSE(song.modified);
    EXPECT_EQ(view->Model().IndexOf(&song, kTitle).data().toString(), "Own");
    EXPECT_EQ(Names(app.selection), (Texts{"a.mp3"}));
}

TEST_F(SongListFixture, DoubleClickActivatesTheSong) {
    CSong& song = Add("a.mp3");
    view->Rebuild();
    Show();
    QSignalSpy activated(view.get(), &CSongListView::songActivated);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, CellCenter(song, kTitle));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].value<CSong*>(), &song);
}

// A folder and a file ending in .MP3 in any letter case are accepted; a .txt file alone is
// refused. While app.adding is set, even a folder is refused. Each accepted drop emits
// pathsDropped once with every dropped path.
TEST_F(SongListFixture, DropsOfFoldersAndMp3FilesAreHandedOnWhole) {
    std::filesystem::create_directories(dir.File("music/album"));
    const std::string notes = dir.Write("music/notes.txt", "x");
    const std::string song = dir.Write("music/Song.MP3", "x");
    Show();
    QSignalSpy dropped(view.get(), &CSongListView::pathsDropped);
    const auto drop = [&](const std::vector<std::string>& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
        mime.setUrls(urls);
        // Acceptance is decided by the drag-enter event, so it is sent first, and the lambda
        // returns its verdict. A refused enter is followed by no pathsDropped signal.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drop);
        return enter.isAccepted();
    };
    const std::string folder = dir.File("music/album");
    EXPECT_TRUE(drop({folder}));
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped[0][0].toStringList(), QStringList{QString::fromStdString(folder)});

    EXPECT_FALSE(drop({notes}));
    EXPECT_EQ(dropped.count(), 1);
    // One acceptable item carries the others along.
    EXPECT_TRUE(drop({notes, song}));
    ASSERT_EQ(dropped.count(), 2);
    // Both paths are handed on, including notes.txt.
    EXPECT_EQ(dropped[1][0].toStringList().size(), 2);

    app.adding = true;
    EXPECT_FALSE(drop({folder}));
    EXPECT_EQ(dropped.count(), 2);
    app.adding = false;
}

TEST_F(SongListFixture, ContextMenusFollowTheSelectionAndTheColumns) {
    CSong& a = Add("a.mp3");
    Add("b.mp3");
    view->Rebuild();
    const auto enabled = [](QMenu& menu) {
        std::vector<bool> states;
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) states.push_back(action->isEnabled());
        return states;
    };
    // IDEN, RENB, REVE, PLAY, ITUN, AFIL, DFIL, sall
    EXPECT_EQ(enabled(*view->MakeRowMenu()), (std::vector<bool>{false, false, false, false, true, true, false, true}));
    view->SelectSongs({&a});
    EXPECT_EQ(enabled(*view->MakeRowMenu()), (std::vector<bool>{false, true, true, true, true, true, true, true}));
    view->HandleCommand(Cmd("sall"));
    EXPECT_EQ(enabled(*view->MakeRowMenu()), (std::vector<bool>{false, true, false, false, true, true, true, false}));

    QSignalSpy requested(view.get(), &CSongListView::commandRequested);
    // Menu actions do not act themselves: triggering one emits commandRequested with that item's
    // command.
    view->MakeRowMenu()->actions().at(1)->trigger();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested[0][0].value<CommandId>(), Cmd("RENB"));

    view->ResetColumns();
    std::unique_ptr<QMenu> header = view->MakeHeaderMenu();
    const QList<QAction*> items = header->actions();
    // The header menu has one item per prefs column in prefs order plus one more. That last item,
    // at index 12, is enabled only once a sort column is set.
    ASSERT_EQ(items.size(), 13);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[kFreqColumn]->isChecked());
    EXPECT_FALSE(items[12]->isEnabled());
    // Triggering the unchecked frequency item shows the SampleRate column.
    items[kFreqColumn]->trigger();
    EXPECT_TRUE(view->ColumnVisible(ESongColumn::SampleRate));
    view->SetSortColumn(ESongColumn::Title, true);
    EXPECT_TRUE(view->MakeHeaderMenu()->actions().at(12)->isEnabled());
}

}  // namespace
