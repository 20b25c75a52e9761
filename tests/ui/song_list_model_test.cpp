#include <QAbstractItemModelTester>

#include "song_list_fixture.h"

namespace {

TEST_F(SongListFixture, ModelPassesTheTesterThroughRebuildsSortsAndGroups) {
    QAbstractItemModelTester tester(&view->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    CSong& a = Add("a.mp3", "Zoe");
    CSong& b = Add("b.mp3", "Emma");
    CSong& c = Add("c.mp3", "Anna");
    Add("d.mp3", "Bert");
    view->Rebuild();
    EXPECT_EQ(view->Model().rowCount(), 4);
    a.groupLeader = b.groupLeader = c.groupLeader = &b;
    view->Rebuild();
    EXPECT_EQ(view->Model().rowCount(), 2);
    view->SetSortColumn(ESongColumn::Title, false);
    view->SetSortColumn(ESongColumn::Title, true);
    view->SortOff();
    view->SetSearch("e", true);
    EXPECT_EQ(view->Model().rowCount(), 3);  // Zoe, Emma, Bert; groups dissolved
}

}  // namespace
