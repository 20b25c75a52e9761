/*
 * Tests the song list model: its structure under Qt's model tester through rebuilds, sorting,
 * grouping and searching; the text each column shows; the free helpers that format length, sample
 * rate and comment; and the status column's role values and drawn icon. Songs come from the
 * fixture and are made in memory, and cells are read through IndexOf with a column's section.
 */
#include <QAbstractItemModelTester>
#include <QImage>

#include "song_list_fixture.h"

namespace {

TEST_F(SongListFixture, ModelPassesTheTesterThroughRebuildsSortsAndGroups) {
    // Fatal mode stops the test at the first broken model rule. Each step below (reset,
    // regrouping, sort in both directions, collapse, sort off, filter) is therefore checked
    // structurally as it happens.
    QAbstractItemModelTester tester(&view->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    CSong& a = Add("a.mp3", "Zoe");
    CSong& b = Add("b.mp3", "Emma");
    CSong& c = Add("c.mp3", "Anna");
    Add("d.mp3", "Bert");
    view->Rebuild();
    EXPECT_EQ(view->Model().rowCount(), 4);
    // b leads a, b and c, so the top level holds b and d: two rows.
    a.groupLeader = b.groupLeader = c.groupLeader = &b;
    view->Rebuild();
    EXPECT_EQ(view->Model().rowCount(), 2);
    view->SetSortColumn(ESongColumn::Title, false);
    view->SetSortColumn(ESongColumn::Title, true);
    view->collapse(view->Model().IndexOf(&b));
    view->SortOff();
    view->SetSearch("e", true);
    EXPECT_EQ(view->Model().rowCount(), 3);  // Zoe, Emma, Bert; groups dissolved
    // The search dissolved the groups, so clearing it shows four top-level rows, not two.
    view->SetSearch("", true);
    EXPECT_EQ(view->Model().rowCount(), 4);
}

TEST_F(SongListFixture, CellTextsFollowTheDisplayedValuesAsUtf8) {
    CSong& song = Add("Café.mp3", "Café del Mar", "Energy 52");
    // 3725 s is 62 min 5 s, shown as 62:05; minutes are not carried into hours.
    song.lengthSeconds = 3725;
    // 44100 Hz is shown as 44K: divided by 1000 with the fraction dropped.
    song.sampleRate = 44100;
    CopyBounded(song.tags.year, sizeof song.tags.year, "1999");
    // Only the text before the carriage return is shown.
    CopyBounded(song.tags.comment, sizeof song.tags.comment, "first line\rsecond line");
    Add("b.mp3");
    view->Rebuild();
    const auto cell = [&](ESongColumn column) {
        return view->Model().IndexOf(&song, SectionOf(column)).data().toString().toStdString();
    };
    EXPECT_EQ(cell(ESongColumn::FileName), "Café.mp3");
    EXPECT_EQ(cell(ESongColumn::Length), "62:05");
    EXPECT_EQ(cell(ESongColumn::SampleRate), "44K");
    EXPECT_EQ(cell(ESongColumn::Title), "Café del Mar");
    EXPECT_EQ(cell(ESongColumn::Artist), "Energy 52");
    EXPECT_EQ(cell(ESongColumn::Year), "1999");
    EXPECT_EQ(cell(ESongColumn::Comment), "first line");
    EXPECT_EQ(cell(ESongColumn::Status), "");

    // A chosen match is what the row shows.
    CTagValues match{};
    CopyBounded(match.title, sizeof match.title, "Über");
    song.matches.Append(match);
    song.currentMatch = 0;
    view->RefreshRow(&song);
    EXPECT_EQ(cell(ESongColumn::Title), "Über");
    EXPECT_EQ(cell(ESongColumn::Artist), "");
    EXPECT_TRUE(song.modified);
}

TEST(SongListTexts, LengthRateAndComment) {
    // Both fields are padded to two digits: 65 s gives 01:05, and 0 gives 00:00.
    const std::pair<int32_t, const char*> lengths[] = {{0, "00:00"}, {65, "01:05"}, {3725, "62:05"}};
    for (const auto& [seconds, text] : lengths) EXPECT_EQ(LengthText(seconds).toStdString(), text);
    const std::pair<int32_t, const char*> rates[] = {{44100, "44K"}, {8000, "8K"}, {1000, "1000K"}, {0, "0K"}};
    for (const auto& [hertz, text] : rates) EXPECT_EQ(SampleRateText(hertz).toStdString(), text);
    // A comment is cut at its first \n or \r. A text starting with a newline therefore shows as
    // empty.
    const std::pair<const char*, const char*> comments[] = {
        {"one\ntwo", "one"}, {"one\r\ntwo", "one"}, {"\nnext", ""}, {"plain", "plain"}};
    for (const auto& [comment, text] : comments) EXPECT_EQ(CommentText(comment).toStdString(), text);
    // Only the first 2,047 characters of a line are shown.
    const std::string longLine(3000, 'x');
    EXPECT_EQ(CommentText(longLine.c_str()).size(), 2047);
}

// matched is identified with its match chosen, so it carries the match-chosen status. plain has no
// status and is not busy. busy is modified, but its non-null idJob makes it busy.
TEST_F(SongListFixture, StatusCellDrawsTheIconOfTheStatusCode) {
    CSong& matched = Add("matched.mp3");
    matched.identified = true;
    matched.matches.Append(CTagValues{});
    matched.currentMatch = 0;
    CSong& plain = Add("plain.mp3");
    CSong& busy = Add("busy.mp3");
    busy.modified = true;
    // Only compared with null; cleared before the application ends.
    busy.idJob = reinterpret_cast<CIdJob*>(&busy);
    view->Rebuild();
    Show();
    EXPECT_EQ(view->Model().IndexOf(&matched).data(CSongListModel::StatusRole).toInt(), eStatusMatchChosen);
    EXPECT_EQ(view->Model().IndexOf(&plain).data(CSongListModel::StatusRole).toInt(), eStatusNone);
    EXPECT_FALSE(view->Model().IndexOf(&plain).data(CSongListModel::BusyRole).toBool());
    EXPECT_FALSE(view->Model().IndexOf(&matched).data(Qt::ToolTipRole).toString().isEmpty());

    // Count the strongly coloured pixels of each status cell.
    const QImage image = view->viewport()->grab().toImage();
    const auto coloured = [&](const CSong& song) {
        const QRect cell = view->visualRect(view->Model().IndexOf(&song, 0));
        int count = 0;
        // QColor saturation runs from 0 to 255. Only pixels above 120 count, so grey and white
        // background pixels are not counted.
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                count += QColor(image.pixel(x, y)).saturation() > 120 ? 1 : 0;
        return count;
    };
    EXPECT_GT(coloured(matched), 40);
    EXPECT_EQ(coloured(plain), 0);
    // Being identified: the busy arrows, whatever the status code says.
    EXPECT_TRUE(view->Model().IndexOf(&busy).data(CSongListModel::BusyRole).toBool());
    EXPECT_EQ(view->Model().IndexOf(&busy).data(CSongListModel::StatusRole).toInt(), eStatusNone);
    EXPECT_GT(coloured(busy), 20);
    busy.idJob = nullptr;
}

}  // namespace
