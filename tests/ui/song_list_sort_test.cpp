/*
 * Tests sorting the song list: header clicks, the comparison rules of each column kind, sorting
 * switched off by command or by the application, and sorting inside groups. The sort state lives
 * in app.sortColumn and app.sortDescending, and the view mirrors it in the header's sort
 * indicator. app.Rows reports rows largest key first in both directions.
 */
#include <QHeaderView>
#include <QTest>

#include "song_list_fixture.h"

namespace {

using Texts = std::vector<std::string>;

struct SongListSort : SongListFixture {
    // Clicks the middle of a section in header viewport coordinates. Show must come first, or the
    // sections have no size to hit.
    void ClickHeader(int section) {
        QHeaderView* head = view->header();
        const QPoint at(head->sectionViewportPosition(section) + head->sectionSize(section) / 2, head->height() / 2);
        QTest::mouseClick(head->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

TEST_F(SongListSort, HeaderClicksShowTheLargestKeyFirstThenFlipInTheUsersCollation) {
    for (const char* title : {"Zoe", "emma", "Émile", "Anna", "Bert"}) Add(std::string(title) + ".mp3", title);
    view->Rebuild();
    Show();
    // The first click on a column sorts it descending, and a second click on the same column flips
    // it to ascending.
    ClickHeader(kTitle);
    EXPECT_EQ(app.sortColumn, ESongColumn::Title);
    EXPECT_TRUE(app.sortDescending);
    // Accented letters sort beside their base letter, case is ignored.
    EXPECT_EQ(Rows(kTitle), (Texts{"Zoe", "emma", "Émile", "Bert", "Anna"}));
    ClickHeader(kTitle);
    EXPECT_FALSE(app.sortDescending);
    EXPECT_EQ(Rows(kTitle), (Texts{"Anna", "Bert", "Émile", "emma", "Zoe"}));
    EXPECT_EQ(view->header()->sortIndicatorSection(), kTitle);
    EXPECT_EQ(view->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(SongListSort, KeysOfEveryKind) {
    struct Case {
        ESongColumn column;
        Texts ascending;  // file names
    };
    CSong& a = Add("a.mp3", "Track 10");
    CSong& b = Add("B.mp3", "Track 2");
    CSong& c = Add("c10.mp3", "track 1");
    CSong& d = Add("c9.mp3", "Track 2");
    // b's length of −1 is the smallest key, so it comes first in ascending Length order before 60,
    // 61 and 300.
    a.lengthSeconds = 300, b.lengthSeconds = -1, c.lengthSeconds = 60, d.lengthSeconds = 61;
    a.sampleRate = 8000, b.sampleRate = 48000, c.sampleRate = 44100, d.sampleRate = 22050;
    a.idFailed = true;  // status 3
    b.markedByApp = true;  // status 5
    c.modified = true;  // status 4
    const Case cases[] = {
        // Numbers in texts compare as numbers; equal keys keep list order.
        {ESongColumn::Title, {"c10.mp3", "B.mp3", "c9.mp3", "a.mp3"}},
        {ESongColumn::FileName, {"a.mp3", "B.mp3", "c9.mp3", "c10.mp3"}},
        {ESongColumn::Length, {"B.mp3", "c10.mp3", "c9.mp3", "a.mp3"}},
        {ESongColumn::SampleRate, {"a.mp3", "c9.mp3", "c10.mp3", "B.mp3"}},
        {ESongColumn::Status, {"c9.mp3", "a.mp3", "c10.mp3", "B.mp3"}},
        {ESongColumn::None, {"a.mp3", "B.mp3", "c10.mp3", "c9.mp3"}},
    };
    view->Rebuild();
    for (const Case& test : cases) {
        SCOPED_TRACE(SectionOf(test.column));
        view->SetSortColumn(test.column, false);
        EXPECT_EQ(Rows(), test.ascending);
        view->SetSortColumn(test.column, true);
        // For Title, reversing gives a, c9, B, c10; the swap restores B before c9 for the tied
        // titles.
        Texts descending = test.ascending;
        std::reverse(descending.begin(), descending.end());
        // Equal titles stay in list order in both directions.
        if (test.column == ESongColumn::Title) std::swap(descending[1], descending[2]);
        EXPECT_EQ(Rows(), descending);
    }
}

TEST_F(SongListSort, SortOffShowsListOrderAndRowsAreReportedLargestKeyFirst) {
    for (const char* name : {"c.mp3", "a.mp3", "b.mp3"}) Add(name, name);
    view->Rebuild();
    view->SetSortColumn(ESongColumn::Title, false);
    // The rows are shown ascending, yet app.Rows still reports c, b, a, so the reported order does
    // not depend on the direction.
    EXPECT_EQ(Rows(), (Texts{"a.mp3", "b.mp3", "c.mp3"}));
    // The application walks these from the end when the order ascends.
    EXPECT_EQ(Names(app.Rows()), (Texts{"c.mp3", "b.mp3", "a.mp3"}));
    view->SetSortColumn(ESongColumn::Title, true);
    EXPECT_EQ(Names(app.Rows()), (Texts{"c.mp3", "b.mp3", "a.mp3"}));
    // The command is enabled only while a sort column is set. After it runs, the rows return to
    // list order and the header shows no indicator (−1).
    EXPECT_TRUE(view->CommandStatus(Cmd("DNTS"))->enabled);
    EXPECT_TRUE(view->HandleCommand(Cmd("DNTS")));
    EXPECT_EQ(app.sortColumn, ESongColumn::None);
    EXPECT_EQ(Rows(), (Texts{"c.mp3", "a.mp3", "b.mp3"}));
    EXPECT_EQ(view->header()->sortIndicatorSection(), -1);
    EXPECT_FALSE(view->CommandStatus(Cmd("DNTS"))->enabled);
    // A rebuild keeps the order.
    Add("0.mp3");
    view->Rebuild();
    EXPECT_EQ(Rows(), (Texts{"c.mp3", "a.mp3", "b.mp3", "0.mp3"}));
}

TEST_F(SongListSort, FollowsTheCoreSwitchingStatusSortingOff) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) Add(name);
    view->Rebuild();
    view->SetSortColumn(ESongColumn::Status, true);
    // What starting identification does to a status-sorted list.
    app.sortColumn = ESongColumn::None;
    // Tick is where the view notices that the application changed app.sortColumn, and it clears
    // the header's indicator.
    view->Tick();
    EXPECT_EQ(view->header()->sortIndicatorSection(), -1);
    EXPECT_EQ(Rows(), (Texts{"c.mp3", "b.mp3", "a.mp3"}));
}

// Top-level rows sort by their own key: the leader a (Delta) against d (Bravo). The members b and
// c sort among themselves under a. In descending order app.Rows follows the shown tree from top to
// bottom, each leader followed by its members.
TEST_F(SongListSort, GroupMembersSortUnderTheirLeader) {
    CSong& a = Add("a.mp3", "Delta");
    CSong& b = Add("b.mp3", "Alpha");
    CSong& c = Add("c.mp3", "Charlie");
    Add("d.mp3", "Bravo");
    a.groupLeader = b.groupLeader = c.groupLeader = &a;
    view->Rebuild();
    view->SetSortColumn(ESongColumn::Title, false);
    EXPECT_EQ(Rows(kTitle), (Texts{"Bravo", "Delta"}));
    EXPECT_EQ(Rows(kTitle, view->Model().IndexOf(&a)), (Texts{"Alpha", "Charlie"}));
    view->SetSortColumn(ESongColumn::Title, true);
    EXPECT_EQ(Rows(kTitle), (Texts{"Delta", "Bravo"}));
    EXPECT_EQ(Rows(kTitle, view->Model().IndexOf(&a)), (Texts{"Charlie", "Alpha"}));
    EXPECT_EQ(Names(app.Rows()), (Texts{"a.mp3", "c.mp3", "b.mp3", "d.mp3"}));
}

}  // namespace
