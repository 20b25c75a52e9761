// The about box over a real main window: the credits show driven tick by
// tick (its own 50-a-second timer is stopped), hiding when another window
// comes to the front, clicks on linked pictures, and the version check's
// display.

#include <QPushButton>
#include <QtTest/QTest>

#include "main_window_fixture.h"
#include "support/fake_desktop.h"
#include "support/fake_http_server.h"
#include "ui/about_box.h"

namespace {

class AboutBoxTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Start();
        window->HandleCommand(Sig("abou"));
        ASSERT_TRUE(Box().IsVisible());
        // Stops the box's own timer, so each tick comes only from Tick and the counts below are
        // exact.
        Box().StopTimer();
        Box().SetUrlOpener([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
        // The box hides itself once another window is active, so it must be the active one before
        // any ticks run.
        QApplication::setActiveWindow(Box().Widget());
    }

    CAboutBox& Box() { return window->AboutBox(); }
    const CAboutBox::SItem& Item(int index) { return Box().Item(index); }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) Box().Tick();
    }
    // Ticks until the item reaches the state; the ticks taken, or -1.
    int TicksUntil(int index, int state, int limit = 5000) {
        for (int i = 1; i <= limit; ++i) {
            Box().Tick();
            if (Item(index).state == state) return i;
        }
        return -1;
    }
    void Click(QPoint point) { QTest::mouseClick(Box().GetControl(Sig("ABOU")), Qt::LeftButton, {}, point); }

    std::vector<std::string> opened;
};

TEST_F(AboutBoxTest, ItemsStartInTurnAndGoThroughTheirStates) {
    EXPECT_EQ(window->AboutBox().Widget()->windowTitle().toStdString(), "About Melodex");
    EXPECT_EQ(Box().GetText(Sig("VERS")), App().appVersion);
    for (int i = 0; i < CAboutBox::kItemCount; ++i) ASSERT_EQ(Item(i).state, CAboutBox::kIdle);

    Ticks(1);
    EXPECT_EQ(Item(0).state, CAboutBox::kRising) << "the first tick starts item 0";
    EXPECT_GT(Item(0).homeX.size(), 100u) << "a particle per pixel of the picture that is not white";
    Ticks(69);
    EXPECT_EQ(Item(1).state, CAboutBox::kIdle);
    Ticks(1);
    EXPECT_EQ(Item(1).state, CAboutBox::kRising) << "item 1 starts 70 ticks after item 0";
    EXPECT_EQ(Item(2).state, CAboutBox::kIdle);
    // Item 2 therefore starts on tick 321 of the show, 250 ticks after item 1.
    EXPECT_EQ(TicksUntil(2, CAboutBox::kRising), 250) << "item 1 hands over after its own delay";

    // Item 0: 20 rising frames with the blend factor capped at a half, then
    // settling by 0.65 a frame until below 0.05 (7 frames), sharp for 210
    // frames, fading by 0.95 a frame until below 0.0001 (180 frames).
    Box().ShowBox();
    // The ticks below count from ShowBox, which starts item 0 over. After 1 tick its alpha is 0
    // and after 5 it is 4/20, so alpha is (ticks - 1) / 20 until the cap; at 15 ticks it would be
    // 14/20 but holds at 0.5.
    Ticks(1);
    EXPECT_DOUBLE_EQ(Item(0).alpha, 0.0);
    Ticks(4);
    EXPECT_DOUBLE_EQ(Item(0).alpha, 4 / 20.0);
    Ticks(10);
    EXPECT_DOUBLE_EQ(Item(0).alpha, 0.5);
    // Settling starts on tick 20. Since 0.65 to the 7th power is about 0.049, the first power
    // below 0.05, settling lasts 7 ticks.
    EXPECT_EQ(TicksUntil(0, CAboutBox::kSettling), 5);
    EXPECT_EQ(TicksUntil(0, CAboutBox::kSharp), 7);
    EXPECT_EQ(TicksUntil(0, CAboutBox::kFading), 210);
    EXPECT_DOUBLE_EQ(Item(0).alpha, 1.0);
    // 0.95 to the 180th power is just under 0.0001, while the 179th power is just above it, hence
    // 180 fading ticks.
    EXPECT_EQ(TicksUntil(0, CAboutBox::kIdle), 180);
}

TEST_F(AboutBoxTest, SharpPicturesDrawAtHomeOverTheBackground) {
    // 27 ticks from the start: 20 rising plus 7 settling.
    ASSERT_EQ(TicksUntil(0, CAboutBox::kSharp), 27);
    Ticks(1);
    const QImage& canvas = Box().Canvas().Image();
    const CAboutBox::SItem& item = Item(0);
    const QImage& picture = item.image.Image();
    // Checks every 97th particle rather than all of them; each must sit at its home offset from
    // the item's corner and carry the picture's colour there.
    for (size_t i = 0; i < item.homeX.size(); i += 97) {
        SCOPED_TRACE(i);
        EXPECT_EQ(item.posX[i], item.x + item.homeX[i]);
        EXPECT_EQ(item.posY[i], item.y + item.homeY[i]);
        EXPECT_EQ(canvas.pixel(item.posX[i], item.posY[i]), picture.pixel(item.homeX[i], item.homeY[i]));
    }
}

TEST_F(AboutBoxTest, HidesWhenAnotherWindowComesToTheFrontAndRestartsWhenOpened) {
    Ticks(80);
    EXPECT_TRUE(Box().IsVisible());
    ASSERT_EQ(Item(1).state, CAboutBox::kRising);

    QApplication::setActiveWindow(window->Widget());
    // One tick is enough for the box to notice it lost the front and stop its timer.
    Ticks(1);
    EXPECT_FALSE(Box().IsVisible());
    EXPECT_FALSE(Box().Active());
    EXPECT_FALSE(Box().TimerRunning());
    const int state = Item(1).state;
    Ticks(10);
    EXPECT_EQ(Item(1).state, state) << "the show stands still while hidden";

    window->HandleCommand(Sig("abou"));
    // Opening starts the timer again, so it is stopped here for the manual ticks.
    Box().StopTimer();
    QApplication::setActiveWindow(Box().Widget());
    EXPECT_TRUE(Box().IsVisible());
    EXPECT_TRUE(Box().Active());
    // Reopening puts every item back to idle, so the show starts again from item 0.
    for (int i = 0; i < CAboutBox::kItemCount; ++i) ASSERT_EQ(Item(i).state, CAboutBox::kIdle);
    Ticks(1);
    EXPECT_EQ(Item(0).state, CAboutBox::kRising);
    EXPECT_EQ(Item(1).state, CAboutBox::kIdle);

    // The close box hides it as well.
    Box().HandleCommand(Sig("clos"));
    EXPECT_FALSE(Box().IsVisible());
    EXPECT_FALSE(Box().Active());
}

TEST_F(AboutBoxTest, LinkedPictureOpensOnlyWhileSharp) {
    // Item 3 (the contact address) starts 390 ticks after item 0.
    ASSERT_EQ(TicksUntil(3, CAboutBox::kSettling), 390 + 20);
    // A point 20 to the right of and 8 below the picture's corner, inside the picture.
    const QPoint inside(Item(3).x + 20, Item(3).y + 8);
    Click(inside);
    EXPECT_TRUE(opened.empty()) << "still settling";
    ASSERT_GT(TicksUntil(3, CAboutBox::kSharp), 0);
    Click(QPoint(Item(3).x - 10, Item(3).y - 10));
    EXPECT_TRUE(opened.empty()) << "outside the picture";
    Click(inside);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], CAboutBox::LinkUrl(CAboutBox::ELink::ContactMail).toString().toStdString());
    EXPECT_EQ(opened[0].rfind("mailto:support@", 0), 0u);

    // The buttons below the show.
    qobject_cast<QPushButton*>(Box().GetControl(Sig("URL1")))->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], CAboutBox::LinkUrl(CAboutBox::ELink::HomePage).toString().toStdString());
}

TEST_F(AboutBoxTest, VersionCheckBlinksThenShowsItsOutcome) {
    class CNetwork : public CRecordingDesktop {
    public:
        bool NetworkAvailable() override { return up; }
        bool up = false;
    } desktop;
    // Without a network the check cannot start: the alert says so and the
    // text offers the check again (it never claims there is no new version).
    AnswerNextAlert(QStringLiteral("Oops"));
    qobject_cast<QPushButton*>(Box().GetControl(Sig("CHTX")))->click();
    EXPECT_TRUE(LastAlertText().startsWith(QStringLiteral("Can't check for a new version:")));
    Ticks(15);
    EXPECT_EQ(Box().GetText(Sig("CHTX")), "Check for a new version...");
    EXPECT_TRUE(Box().IsEnabled(Sig("CHTX")));
    EXPECT_TRUE(Box().IsControlVisible(Sig("CHUN")));
    desktop.up = true;

    CFakeHttpServer server;
    CScopedEnv versionUrl("MELODEX_VERSION_URL", server.Url("/version.plist").c_str());
    const auto plist = [](const std::string& version) {
        return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>productVersion</key><string>" + version +
               "</string></dict></plist>\n";
    };
    // An answer naming the running version leaves nothing to fetch and turns the button off. A
    // higher version brings an alert, closed here with Cancel, and the check is offered again.
    const struct {
        std::string version;
        const char* answer;  // the button that closes the check's alert
        const char* text;
        bool enabled;
    } cases[] = {
        {App().appVersion, "OK", "No new version available.", false},
        {"99.0", "Cancel", "Check for a new version...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        server.Enqueue(CFakeResponse::Plain(200, plist(c.version)));
        Box().ShowBox();
        Box().StopTimer();
        QApplication::setActiveWindow(Box().Widget());
        qobject_cast<QPushButton*>(Box().GetControl(Sig("CHTX")))->click();
        // The leading spaces are part of the text shown while checking.
        EXPECT_EQ(Box().GetText(Sig("CHTX")), "          Checking...");
        EXPECT_FALSE(Box().IsEnabled(Sig("CHTX")));
        EXPECT_FALSE(Box().IsControlVisible(Sig("CHUN")));
        // The wait below lasts until the state leaves 1, once the reply is handled and its alert
        // answered.
        ASSERT_EQ(App().versionCheckState, 1);
        // Visible while the tick count divided by 10 is even.
        int shown = 0;
        // Over 20 ticks, one run of 10 has an even quotient and the other an odd one, so exactly
        // 10 of them are visible.
        for (int i = 0; i < 20; ++i) {
            Ticks(1);
            shown += Box().IsControlVisible(Sig("CHTX")) ? 1 : 0;
        }
        EXPECT_EQ(shown, 10);

        AnswerNextAlert(QString::fromLatin1(c.answer));
        ASSERT_TRUE(TickUntil([&] { return App().versionCheckState != 1; }));
        // The alert may have taken the front; reactivating the box keeps the next tick from hiding
        // it.
        QApplication::setActiveWindow(Box().Widget());
        Ticks(1);
        EXPECT_EQ(Box().GetText(Sig("CHTX")), c.text);
        EXPECT_TRUE(Box().IsControlVisible(Sig("CHTX")));
        EXPECT_EQ(Box().IsEnabled(Sig("CHTX")), c.enabled);
        // CHUN is visible exactly when CHTX is enabled.
        EXPECT_EQ(Box().IsControlVisible(Sig("CHUN")), c.enabled);
    }
}

}  // namespace
