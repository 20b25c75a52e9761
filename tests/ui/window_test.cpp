// The window layer over real forms: timers, texts, values, focus, the close
// box, the edit-field menu, sheets, drawers, alerts and offscreen surfaces.

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ui/alert.h"
#include "ui/window.h"
#include "ui_test_env.h"

namespace {

// Records every callback the window layer makes. ControlHit returns false so that a click goes on
// to HandleCommand, and HandleCommand claims only clos, as handleClose says.
class CRecordingWindow : public CWindow {
public:
    void Initialize() override { ++initialized; }
    bool ControlHit(ControlSig sig) override {
        hits.push_back(sig);
        return false;
    }
    void FocusChanged(bool gained, ControlSig sig) override { focus.push_back({gained, sig}); }
    bool HandleCommand(ControlSig command) override {
        commands.push_back(command);
        return command == Sig("clos") ? handleClose : false;
    }
    void Tick() override { ++ticks; }
    void FieldCommand(ControlSig field, ControlSig command) override { fieldCommands.push_back({field, command}); }

    int initialized = 0;
    int ticks = 0;
    bool handleClose = true;
    std::vector<ControlSig> hits;
    std::vector<ControlSig> commands;
    std::vector<std::pair<bool, ControlSig>> focus;
    std::vector<std::pair<ControlSig, ControlSig>> fieldCommands;
};

// Two windows, so that drawers, sheets and dialogs have a host; teardown closes both and runs the
// events their closing posts.
class WindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.Close();
        host.Close();
        ProcessEvents();
    }
    CRecordingWindow window;
    CRecordingWindow host;
};

// An unknown form name fails, while a known one loads and calls Initialize exactly once. A missing
// signature gives a null control, a SetText that changes nothing and an empty GetText.
TEST_F(WindowTest, FormsLoadByNameAndInitializeOnce) {
    EXPECT_FALSE(window.CreateFromNib("NoSuchWindow"));
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    EXPECT_EQ(window.initialized, 1);
    EXPECT_NE(window.Control<QProgressBar>(Sig("PROG")), nullptr);
    EXPECT_NE(window.Control<QPushButton>(Sig("STOP")), nullptr);
    EXPECT_EQ(window.GetControl(Sig("NONE")), nullptr);
    // Operations on a missing control do nothing.
    window.SetText(Sig("NONE"), "x");
    EXPECT_EQ(window.GetText(Sig("NONE")), "");
    EXPECT_LE(window.Widget()->maximumWidth(), 4096);
}

// The first StartTimer ticks at once, and the 30-second interval gives no second tick in the next
// pass. The 1 ms call before StopTimer is ignored, but after StopTimer a new 1 ms timer ticks
// again and again, taking ticks from 1 to 3.
TEST_F(WindowTest, TimerStartsOnceAndTicksAtOnce) {
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    window.StartTimer(30.0);
    window.StartTimer(0.001);  // ignored: the first timer and interval stay
    ProcessEvents();
    EXPECT_EQ(window.ticks, 1);
    ProcessEvents();
    EXPECT_EQ(window.ticks, 1);
    window.StopTimer();
    EXPECT_FALSE(window.TimerRunning());
    window.StartTimer(0.001);
    EXPECT_TRUE(WaitUntil([&] { return window.ticks >= 3; }));
}

// Setting the text a control already has must not set it again, since that would drop the user's
// selection; a different text replaces it and clears the selection.
TEST_F(WindowTest, SetTextWithTheSameTextLeavesTheControlAlone) {
    ASSERT_TRUE(window.CreateFromNib("Drawer"));
    auto* title = window.Control<QLineEdit>(Sig("TITE"));
    window.SetText(Sig("TITE"), "Café del Mar");
    EXPECT_EQ(title->text(), QString::fromUtf8("Café del Mar"));
    title->setSelection(0, 4);
    window.SetText(Sig("TITE"), "Café del Mar");
    EXPECT_TRUE(title->hasSelectedText()) << "the same text must not be set again";
    window.SetText(Sig("TITE"), "Café del Mar 2");
    EXPECT_FALSE(title->hasSelectedText());
    EXPECT_EQ(window.GetText(Sig("TITE")), "Café del Mar 2");

    // Integers round-trip through the text, negatives included, and an empty text counts as empty.
    window.SetInt(Sig("TRAC"), -12);
    EXPECT_EQ(window.GetInt(Sig("TRAC")), -12);
    EXPECT_FALSE(window.IsEmpty(Sig("TRAC")));
    window.SetText(Sig("TRAC"), "");
    EXPECT_TRUE(window.IsEmpty(Sig("TRAC")));
}

// The result must fit in size - 1 bytes and never end in half a character: 256 gives 255 ASCII
// bytes but only 254 bytes of two-byte é, and size 1 gives an empty string.
TEST_F(WindowTest, GetTextCutsToTheBufferOnACharacterBoundary) {
    ASSERT_TRUE(window.CreateFromNib("Drawer"));
    struct Case {
        std::string text;
        size_t size;
        std::string expected;
    };
    const std::string ascii(300, 'a');
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";  // two bytes each
    const Case cases[] = {
        {ascii, 256, std::string(255, 'a')},
        {accents, 256, accents.substr(0, 254)},  // 255 would split a character
        {"short", 256, "short"},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        window.SetText(Sig("COMM"), c.text);
        EXPECT_EQ(window.GetText(Sig("COMM"), c.size), c.expected) << c.size;
    }
}

TEST_F(WindowTest, ButtonTitlesAreCutTo255Bytes) {
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    // Button titles are cut at 255 bytes, even though GetText is called here with no size.
    window.SetText(Sig("STOP"), std::string(300, 'x'));
    EXPECT_EQ(window.GetText(Sig("STOP")).size(), 255u);
}

TEST_F(WindowTest, ValuesChangeOnlyWhenDifferentAndReportTheOldOne) {
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    // SetValue returns the value before the change, so setting 7 twice gives 3 and then 7.
    // Indeterminate mode shows as a maximum of 0.
    window.SetRange(Sig("PROG"), 0, 10, 3);
    EXPECT_EQ(window.GetValue(Sig("PROG")), 3);
    EXPECT_EQ(window.SetValue(Sig("PROG"), 7), 3);
    EXPECT_EQ(window.SetValue(Sig("PROG"), 7), 7);
    window.SetIndeterminate(Sig("PROG"), true);
    EXPECT_EQ(window.Control<QProgressBar>(Sig("PROG"))->maximum(), 0);

    ASSERT_TRUE(host.CreateFromNib("Dialog"));
    auto* drawButton = host.Control<QToolButton>(Sig("DRAW"));
    // On a checkable tool button a value of 1 checks it, and the old value 0 is returned.
    EXPECT_EQ(host.SetValue(Sig("DRAW"), 1), 0);
    EXPECT_TRUE(drawButton->isChecked());
}

// A click is first reported to ControlHit; since that returns false, the same signature arrives as
// a command.
TEST_F(WindowTest, ClicksBecomeControlHitsThenCommands) {
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    window.Control<QPushButton>(Sig("STOP"))->click();
    ASSERT_EQ(window.hits.size(), 1u);
    EXPECT_EQ(window.hits[0], Sig("STOP"));
    ASSERT_EQ(window.commands.size(), 1u);
    EXPECT_EQ(window.commands[0], Sig("STOP"));
    window.Disable(Sig("STOP"));
    EXPECT_FALSE(window.IsEnabled(Sig("STOP")));
}

// The close box sends clos. If HandleCommand claims it, the window stays up; if not, it closes as
// the platform closes windows.
TEST_F(WindowTest, CloseBoxSendsClos) {
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    window.Show();
    window.Widget()->close();
    EXPECT_EQ(window.commands, std::vector<ControlSig>{Sig("clos")});
    EXPECT_TRUE(window.IsVisible()) << "a handled clos keeps the window";

    window.handleClose = false;
    window.Widget()->close();
    EXPECT_FALSE(window.IsVisible()) << "an unhandled clos closes the platform's way";
}

// ClearFocus runs before the log is emptied, so the focus the window starts with is left out; each
// move then logs a loss and a gain, and no focus at all reads as signature 0.
TEST_F(WindowTest, FocusMovesAreReportedBySignature) {
    ASSERT_TRUE(window.CreateFromNib("Drawer"));
    window.Show();
    QApplication::setActiveWindow(window.Widget());
    ProcessEvents();
    window.ClearFocus();
    window.focus.clear();
    window.FocusControl(Sig("TITE"));
    EXPECT_TRUE(window.HasFocus(Sig("TITE")));
    EXPECT_EQ(window.FocusedControl(), Sig("TITE"));
    window.FocusControl(Sig("ARTI"));
    window.ClearFocus();
    EXPECT_TRUE(window.HasFocus(0));
    const std::vector<std::pair<bool, ControlSig>> expected = {
        {true, Sig("TITE")}, {false, Sig("TITE")}, {true, Sig("ARTI")}, {false, Sig("ARTI")}};
    EXPECT_EQ(window.focus, expected);
}

// Chooses an item of the popup menu that is up, by its command.
void ChooseInPopup(ControlSig command, bool* shown) {
    // The timer fires inside the popup's own event loop, which the context-menu event starts. It
    // picks the action whose objectName is the command's name and activates it with Return;
    // without a match it closes the menu so the test does not hang.
    QTimer::singleShot(20, [command, shown] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        *shown = true;
        for (QAction* action : menu->actions())
            if (action->objectName() == SigName(command)) {
                menu->setActiveAction(action);
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &enter);
                return;
            }
        menu->close();
    });
}

// Menu commands act on the field and reach FieldCommand with the field's signature, while a locked
// field shows no menu and an arrow cursor.
TEST_F(WindowTest, EditFieldMenuActsOnTheFieldAndSkipsLockedFields) {
    ASSERT_TRUE(window.CreateFromNib("Drawer"));
    window.Show();
    auto* title = window.Control<QLineEdit>(Sig("TITE"));
    title->setText(QStringLiteral("Intro"));

    bool shown = false;
    ChooseInPopup(EditCommand::kSelectAll, &shown);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), title->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(title, &click);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title->selectedText(), QStringLiteral("Intro"));
    ASSERT_EQ(window.fieldCommands.size(), 1u);
    EXPECT_EQ(window.fieldCommands[0], std::make_pair(Sig("TITE"), EditCommand::kSelectAll));

    // "Delete" in a field deletes text, never the window's own command of that name.
    shown = false;
    ChooseInPopup(EditCommand::kClear, &shown);
    QApplication::sendEvent(title, &click);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(title->text().isEmpty());
    EXPECT_TRUE(window.commands.empty());

    window.SetLocked(Sig("FNAM"), true);
    auto* name = window.Control<QLineEdit>(Sig("FNAM"));
    shown = false;
    ChooseInPopup(EditCommand::kSelectAll, &shown);
    QContextMenuEvent lockedClick(QContextMenuEvent::Mouse, QPoint(5, 5), name->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(name, &lockedClick);
    ProcessEvents();
    EXPECT_FALSE(shown) << "a locked field shows no menu";
    EXPECT_EQ(name->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(title->cursor().shape(), Qt::IBeamCursor);
}

// Menu edit commands go to the focused field; with no focus, sall reaches the window as an
// ordinary command.
TEST_F(WindowTest, MenuEditCommandsGoToTheFocusedField) {
    ASSERT_TRUE(host.CreateFromNib("Dialog"));
    host.Show();
    QApplication::setActiveWindow(host.Widget());
    auto* search = host.Control<QLineEdit>(Sig("SEAR"));
    search->setText(QStringLiteral("abc"));
    host.FocusControl(Sig("SEAR"));
    host.GetAction(Sig("sall"))->trigger();
    EXPECT_EQ(search->selectedText(), QStringLiteral("abc"));
    EXPECT_TRUE(host.commands.empty());
    host.ClearFocus();
    host.GetAction(Sig("sall"))->trigger();
    EXPECT_EQ(host.commands, std::vector<ControlSig>{Sig("sall")});
}

// The drawer must open to the right of the host's list pane, and its controls are found only
// through the drawer window.
TEST_F(WindowTest, DrawerOpensAtTheRightOfItsHostAndClosesAgain) {
    ASSERT_TRUE(host.CreateFromNib("Dialog"));
    host.Show();
    host.SetSize(700, 400);
    ASSERT_TRUE(window.CreateDrawerFromNib(host, "Drawer"));
    EXPECT_FALSE(host.IsDrawerOpen(window));
    host.OpenDrawer(window);
    EXPECT_TRUE(host.IsDrawerOpen(window));
    EXPECT_GT(window.Widget()->mapTo(host.Widget(), QPoint(0, 0)).x(),
              host.Widget()->findChild<QWidget*>(QStringLiteral("listPane"))->mapTo(host.Widget(), QPoint(0, 0)).x());
    // The drawer's controls belong to the drawer, not to the host.
    EXPECT_EQ(host.GetControl(Sig("TITE")), nullptr);
    EXPECT_NE(window.GetControl(Sig("TITE")), nullptr);
    host.ToggleDrawer(window);
    EXPECT_FALSE(host.IsDrawerOpen(window));
}

// A sheet is a window-modal child of its host and hides again on HideSheet.
TEST_F(WindowTest, SheetIsWindowModalOverItsParent) {
    ASSERT_TRUE(host.CreateFromNib("Dialog"));
    host.Show();
    ASSERT_TRUE(window.CreateFromNib("SaveProgress"));
    host.ShowSheet(window);
    EXPECT_TRUE(window.IsVisible());
    EXPECT_EQ(window.Widget()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(window.Widget()->parentWidget(), host.Widget());
    host.HideSheet(window);
    EXPECT_FALSE(window.IsVisible());
}

TEST_F(WindowTest, RunModalReturnsOnQuitModal) {
    ASSERT_TRUE(window.CreateFromNib("AddProgress"));
    // The timer fires inside the loop that RunModal runs, and QuitModal ends it so that RunModal
    // returns.
    QTimer::singleShot(10, [&] {
        EXPECT_TRUE(window.InModalLoop());
        window.QuitModal();
    });
    window.RunModal();
    EXPECT_FALSE(window.InModalLoop());
    EXPECT_EQ(window.Widget()->windowModality(), Qt::ApplicationModal);
}

// Alert returns the 1-based number of the pressed button, and defaultButton is 1-based too. The
// zero-delay timer reads the default before the polling answer, five milliseconds later, presses a
// button.
TEST(AlertTest, ReturnsTheButtonNumberAndHonoursTheDefault) {
    struct Case {
        std::vector<std::string> buttons;
        int defaultButton;
        QString press;
        int expected;
    };
    const Case cases[] = {
        {{"Quit", "Cancel"}, 2, QStringLiteral("Quit"), 1},
        {{"Quit", "Cancel"}, 2, QStringLiteral("Cancel"), 2},
        {{"Save", "Don't Save", "Cancel"}, 1, QStringLiteral("Don't Save"), 2},
        {{"OK"}, 1, QStringLiteral("OK"), 1},
    };
    for (const Case& c : cases) {
        QString defaultText;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                defaultText = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
        });
        AnswerNextAlert(c.press);
        EXPECT_EQ(Alert(EAlertKind::Caution, "Quit anyway?", "", c.buttons, c.defaultButton), c.expected);
        EXPECT_EQ(defaultText, QString::fromStdString(c.buttons[static_cast<size_t>(c.defaultButton) - 1]));
    }
}

// Create returns 0 on success, and a new surface starts white. The 4x4 red copy at (2, 2) covers
// pixels 2 to 5, so (3, 3) is red while (1, 1) stays white.
TEST(OffscreenTest, DrawsAndCopiesBetweenSurfaces) {
    COffscreen a;
    COffscreen b;
    ASSERT_EQ(a.Create(4, 4, 32), 0);
    ASSERT_EQ(b.Create(8, 8, 32), 0);
    EXPECT_EQ(QColor(b.Image().pixel(0, 0)), QColor(Qt::white));
    QPainter* painter = a.BeginDrawing();
    ASSERT_NE(painter, nullptr);
    painter->fillRect(0, 0, 4, 4, Qt::red);
    a.EndDrawing();
    a.CopyToSurface(b, 2, 2);
    EXPECT_EQ(QColor(b.Image().pixel(3, 3)), QColor(Qt::red));
    EXPECT_EQ(QColor(b.Image().pixel(1, 1)), QColor(Qt::white));
    EXPECT_FALSE(a.LoadPicture(QStringLiteral("missing.png"), 32));
    a.Dispose();
    EXPECT_FALSE(a.IsSet());
}

}  // namespace
