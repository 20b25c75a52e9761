/*
 * Tests searching the song list: which fields a search text is compared with, how typing dissolves
 * groups at once but filters only after a pause timer, how the search text is cut to its capacity,
 * and how the scope menu maps onto the eleven flags in app.prefs.searchScope. Menu item n stands
 * for flag n−1. Item 1 (flag 0) means all fields, and item 2 is a separator.
 */
#include <QCoreApplication>
#include <QTimer>

#include "song_list_fixture.h"

namespace {

using Texts = std::vector<std::string>;

struct SongListSearch : SongListFixture {
    // The whole flag array is zeroed first, so no case inherits flags from the one before it.
    void Scope(std::initializer_list<int> flags) {
        std::fill(std::begin(app.prefs.searchScope), std::end(app.prefs.searchScope), 0);
        for (int flag : flags) app.prefs.searchScope[flag] = 1;
    }
};

TEST_F(SongListSearch, TextMatchesTheFieldsOfTheScopeIgnoringCase) {
    Add("yellow.mp3", "Yellow", "Band");
    Add("other.mp3", "Other", "hello kitty");
    CSong& comment = Add("third.mp3", "Third");
    CopyBounded(comment.tags.comment, sizeof comment.tags.comment, "a cello solo");
    Add("Émile.mp3", "Émile", "Öl");
    struct Case {
        const char* text;
        std::initializer_list<int> scope;
        Texts rows;
    };
    // third.mp3 matches ELLO only through its comment "a cello solo", so it appears only when flag
    // 10, the comment field, is in scope.
    const Case cases[] = {
        {"ELLO", {3}, {"yellow.mp3"}},                    // title only
        {"ELLO", {3, 4}, {"yellow.mp3", "other.mp3"}},    // and the artist
        {"ELLO", {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"yellow.mp3", "other.mp3", "third.mp3"}},
        {"yellow.MP3", {2}, {"yellow.mp3"}},              // the file name
        {"émi", {3}, {"Émile.mp3"}},                      // letters beyond ASCII, either case
        {"öL", {4}, {"Émile.mp3"}},
        {"ELLO", {}, {}},                                 // no field to search
        {"", {}, {"yellow.mp3", "other.mp3", "third.mp3", "Émile.mp3"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        Scope(test.scope);
        // Passing true filters at once; without it the rows wait for the pause timer, as the next
        // test shows.
        view->SetSearch(test.text, true);
        EXPECT_EQ(Rows(), test.rows);
    }
}

// "ta" and "et" both match only Beta. Right after the first call the two groups are gone, but the
// rows still show the unfiltered tree.
TEST_F(SongListSearch, TypingDissolvesGroupsForGoodAndFiltersAfterAPause) {
    CSong& a = Add("a.mp3", "Alpha");
    CSong& b = Add("b.mp3", "Beta");
    Add("c.mp3", "Gamma");
    a.groupLeader = b.groupLeader = &a;
    view->Rebuild();
    ASSERT_EQ(Rows(), (Texts{"a.mp3", "c.mp3"}));

    view->SetSearch("ta");
    // The groups go at once; the rows wait for the pause in typing.
    EXPECT_EQ(a.groupLeader, nullptr);
    EXPECT_EQ(b.groupLeader, nullptr);
    EXPECT_EQ(Rows(), (Texts{"a.mp3", "c.mp3"}));
    view->SetSearch("et");
    auto* pause = view->findChild<QTimer*>("searchPause");
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(pause->isActive());
    // With the interval at zero the timer fires on the next turn of the event loop. The bound of
    // 100 loops keeps a timer that never fires from hanging the test.
    pause->setInterval(0);
    pause->start();
    for (int i = 0; i < 100 && pause->isActive(); ++i) QCoreApplication::processEvents();
    EXPECT_EQ(view->SearchText().toStdString(), "et");
    EXPECT_EQ(Rows(), (Texts{"b.mp3"}));
    EXPECT_FALSE(view->Model().GroupsShown());

    // The groups do not come back once the search is cleared, so all three songs show as flat
    // rows.
    view->SetSearch("", true);
    EXPECT_EQ(Rows(), (Texts{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_FALSE(view->Model().GroupsShown());
}

TEST_F(SongListSearch, SearchTextIsCutToItsCapacityOnACharacterBoundary) {
    // 600 copies of é take 1200 UTF-8 bytes. The limit is 1023 bytes, so 511 characters (1022
    // bytes) fit whole. A 512th would need bytes 1023 and 1024, so it is dropped rather than
    // split.
    view->SetSearch(QString(600, QChar(0xE9)), true);
    EXPECT_EQ(view->SearchText().toUtf8().size(), 1022);
    view->SetSearch(QString(1100, QLatin1Char('x')), true);
    // ASCII characters are one byte each, so exactly 1023 are kept.
    EXPECT_EQ(view->SearchText().size(), 1023);
}

// Each step is checked three ways: the stored flag, the menu item's check mark (item flag+1) and
// the command status of command 3000+flag.
TEST_F(SongListSearch, ScopeMenuChoices) {
    struct Step {
        int item;
        bool modifier;
        std::initializer_list<int> set;  // flags set afterwards
    };
    const std::initializer_list<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Step steps[] = {
        {4, true, {3}},                            // title becomes the only field
        {5, false, {3, 4}},                        // artist added
        {1, false, all},                           // all fields
        {5, false, {1, 2, 3, 5, 6, 7, 8, 9, 10}},  // artist off: not all any more
        {5, false, all},                           // artist on again: all
        {1, false, all},                           // all cannot be switched off while all are set
        {2, false, all},                           // the separator is no choice
        {11, true, {10}},                          // comment only
        {11, false, {}},                           // nothing
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        view->ChooseSearchScope(step.item, step.modifier);
        uint8_t expected[11] = {};
        for (int flag : step.set) expected[flag] = 1;
        for (int flag = 0; flag < 11; ++flag) {
            EXPECT_EQ(app.prefs.searchScope[flag], expected[flag]) << "flag " << flag;
            EXPECT_EQ(view->SearchScopeChecked(flag + 1), expected[flag] != 0);
            EXPECT_EQ(view->CommandStatus(3000 + static_cast<CommandId>(flag))->checked, expected[flag] != 0);
        }
    }
}

// Changing the scope filters the rows again at once with the current search text, without another
// SetSearch.
TEST_F(SongListSearch, ScopeChangeRefiltersTheRows) {
    Add("a.mp3", "Night", "");
    Add("b.mp3", "", "Nightwish");
    view->SetSearch("night", true);
    ASSERT_EQ(Rows(), (Texts{"a.mp3", "b.mp3"}));
    view->ChooseSearchScope(4, true);  // title only
    EXPECT_EQ(Rows(), (Texts{"a.mp3"}));
    // Command 3000 mirrors flag 0, so handling it turns on every field.
    EXPECT_TRUE(view->HandleCommand(3000));  // all fields
    EXPECT_EQ(Rows(), (Texts{"a.mp3", "b.mp3"}));
}

}  // namespace
