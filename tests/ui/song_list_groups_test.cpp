/*
 * Tests how the song list shows groups: a leader song becomes a tree node with its members under
 * it, collapsing and expanding is kept on the songs themselves, and removing songs hands a group
 * on or dissolves it. SetUp adds y, x, other and z in that list order and makes x the leader of x,
 * y and z. The top level therefore shows x and other, and x's children are y and z. Every test
 * starts from that rebuilt model.
 */
#include <QHeaderView>
#include <QSignalSpy>

#include "song_list_fixture.h"

namespace {

using Texts = std::vector<std::string>;

struct SongListGroups : SongListFixture {
    CSong* x = nullptr;
    CSong* y = nullptr;
    CSong* z = nullptr;
    CSong* other = nullptr;

    // The leader x is deliberately not first in the list, so removing it shows that the group
    // passes to y, which precedes z in list order, rather than to the song after x. Rebuild must
    // follow the groupLeader assignments, or the model would still show four flat rows.
    void SetUp() override {
        y = &Add("y.mp3");
        x = &Add("x.mp3");
        other = &Add("other.mp3");
        z = &Add("z.mp3");
        x->groupLeader = y->groupLeader = z->groupLeader = x;
        view->Rebuild();
    }
};

TEST_F(SongListGroups, LeaderIsAContainerWithTheDisclosureInTheFirstShownColumn) {
    EXPECT_EQ(Rows(), (Texts{"x.mp3", "other.mp3"}));
    EXPECT_EQ(Rows(kName, view->Model().IndexOf(x)), (Texts{"y.mp3", "z.mp3"}));
    EXPECT_TRUE(view->isExpanded(view->Model().IndexOf(x)));
    EXPECT_TRUE(view->rootIsDecorated());
    EXPECT_EQ(view->treePosition(), SectionOf(ESongColumn::FileName));
    // Hiding the file name column moves the disclosure to the next shown column, Length.
    view->ToggleColumn(ESongColumn::FileName);
    EXPECT_EQ(view->treePosition(), SectionOf(ESongColumn::Length));
    // Section 1, the file name, is already hidden, so this loop leaves only section 0 shown, and
    // the disclosure has to move there.
    for (int section = 2; section < kSongListColumns; ++section)
        if (view->ColumnVisible(SongColumnAt(section))) view->ToggleColumn(SongColumnAt(section));
    EXPECT_EQ(view->treePosition(), 0);

    // Without groups there is no disclosure at all.
    view->HandleCommand(Cmd("RCDE"));
    app.ClearGroups();
    view->Rebuild();
    EXPECT_FALSE(view->rootIsDecorated());
}

// y is a member and other is top level; collapsing x drops y from both the view's selection and
// app.selection but keeps other.
TEST_F(SongListGroups, CollapsingHidesAndDeselectsMembersAndSurvivesRebuilds) {
    view->SelectSongs({y, other});
    view->collapse(view->Model().IndexOf(x));
    EXPECT_FALSE(x->groupExpanded);
    EXPECT_EQ(Names(view->SelectedSongs()), (Texts{"other.mp3"}));
    EXPECT_EQ(Names(app.selection), (Texts{"other.mp3"}));
    // RowCount counts only the shown rows: x and other while collapsed, and all four once x is
    // expanded.
    EXPECT_EQ(app.RowCount(), 2);
    // The collapsed state lives in x->groupExpanded, so a rebuild recreates the node collapsed.
    view->Rebuild();
    EXPECT_FALSE(view->isExpanded(view->Model().IndexOf(x)));
    EXPECT_EQ(app.RowCount(), 2);
    view->expand(view->Model().IndexOf(x));
    EXPECT_TRUE(x->groupExpanded);
    EXPECT_EQ(app.RowCount(), 4);
}

TEST_F(SongListGroups, RemovingTheLeaderHandsTheGroupToTheNextMemberInListOrder) {
    view->collapse(view->Model().IndexOf(x));
    ASSERT_EQ(app.RowCount(), 2);
    QSignalSpy removing(view.get(), &CSongListView::aboutToRemoveSongs);
    QSignalSpy removed(view.get(), &CSongListView::songsRemoved);
    view->SelectSongs({x});
    // Removing the selected leader empties the selection and sends each removal signal once.
    view->HandleCommand(Cmd("clea"));
    EXPECT_EQ(removing.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    // y comes first in the list, so it leads now.
    EXPECT_EQ(Rows(), (Texts{"y.mp3", "other.mp3"}));
    EXPECT_EQ(Rows(kName, view->Model().IndexOf(y)), (Texts{"z.mp3"}));
    EXPECT_EQ(z->groupLeader, y);
    EXPECT_TRUE(app.selection.empty());

    // The last members of a group leave no group behind.
    view->SelectSongs({z});
    // Only y is left in the group, so no group is kept: its groupLeader is cleared and GroupsShown
    // turns false.
    view->RemoveSelected();
    EXPECT_EQ(Rows(), (Texts{"y.mp3", "other.mp3"}));
    EXPECT_FALSE(view->Model().GroupsShown());
    EXPECT_EQ(y->groupLeader, nullptr);

    view->SelectSongs({y, other});
    view->RemoveSelected();
    EXPECT_EQ(app.songs.Count(), 0);
    EXPECT_EQ(view->Model().rowCount(), 0);
    // Three removals have been made in all, each reported once.
    EXPECT_EQ(removed.count(), 3);
}

}  // namespace
