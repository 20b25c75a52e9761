/*
 * Drives the installer window inside a running Qt application: its title, button states, focus
 * order and keys, then installing and uninstalling through real clicks and key presses. A modal
 * alert blocks inside the click that opens it, so CAlertAnswers polls on a timer for the active
 * modal message box, records it with Describe and clicks the queued answer; tests create it before
 * the action that raises alerts. CShownInstaller builds, shows and activates a window over a
 * CInstallerFixture and counts quitRequested signals. A failed installation's note is found as a
 * non-modal child by object name. When MELODEX_INSTALLER_STAGE is defined, one more test installs
 * the staged folder and checks the installed copy.
 */
#include "installer/installer_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "installer_fixture.h"
#include "support/without_root_override.h"
#include "ui/ui_test_env.h"

namespace fs = std::filesystem;

// Failures print texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Signatures under which the window's three buttons are looked up, focused and checked.
constexpr ControlSig kInstall = Sig("inst");
constexpr ControlSig kUninstall = Sig("unin");
constexpr ControlSig kClose = Sig("clos");

// Same texts as the installer's own alerts, but here the default button is marked with a trailing
// * instead of an index.
const QString kInstalledNote =
    "note|Melodex was successfully installed!\nYou may run it now.|You can also ID songs directly within iTunes "
    "with Sonaria script.|Run Melodex*|Quit Installer";
const QString kReallyUninstall = "caution|Really uninstall Melodex?||Uninstall*|Cancel";
const QString kUninstalledNote = "note|Melodex was successfully uninstalled.||OK*";

// A message box as "kind|text|detail|button|button", the default button marked with *.
QString Describe(const QMessageBox& box) {
    const QMessageBox::Icon icon = box.icon();
    // Icons other than these three are described as "other".
    QString line = icon == QMessageBox::Information ? "note"
                   : icon == QMessageBox::Warning   ? "caution"
                   : icon == QMessageBox::Critical  ? "stop"
                                                    : "other";
    line += '|' + box.text() + '|' + box.informativeText();
    for (QAbstractButton* button : box.buttons())
        line += '|' + button->text() + (button == box.defaultButton() ? "*" : "");
    return line;
}

// Answers the modal alerts as they come up, in order, and records each.
class CAlertAnswers {
public:
    // Polls every 5 ms; the timer also fires inside the nested event loop of a modal box, which is
    // how answers arrive while the click call has not yet returned.
    explicit CAlertAnswers(QStringList answers) : answers_(std::move(answers)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    QStringList seen;

private:
    void Poll() {
        // Returns quietly when no message box is modal or it is not yet visible; the next tick
        // tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        seen << Describe(*box);
        // An empty queue gives an empty answer that matches no button, which is reported as a
        // failure.
        const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no answer " << answer.toStdString() << " for " << seen.last().toStdString();
        // Rejecting closes the unexpected box so the blocked call returns and the test does not
        // hang.
        box->reject();
    }

    QStringList answers_;
    QTimer timer_;
};

// The installer window on a fixture, shown and active.
struct CShownInstaller {
    CInstallerWindow window;
    int quits = 0;

    // The quit counter is connected before the window is created, so a quit during creation or
    // showing is counted too.
    explicit CShownInstaller(const CInstallerFolders& folders) : window(folders) {
        QObject::connect(&window, &CInstallerWindow::quitRequested, [this] { ++quits; });
        EXPECT_TRUE(window.CreateFromNib("Installer"));
        window.Show();
        // Activating the window and processing events lets keyboard clicks and focus queries reach
        // its controls.
        QApplication::setActiveWindow(window.Widget());
        ProcessEvents();
    }
    void Click(ControlSig sig) {
        auto* button = window.Control<QPushButton>(sig);
        ASSERT_NE(button, nullptr);
        button->click();
        // Pending events are processed so the click's effects are visible to the next check.
        ProcessEvents();
    }
};

// Null once the note has been closed and deleted, which the failure test waits for.
QMessageBox* FloatingNote(const CInstallerWindow& window) {
    return window.Widget()->findChild<QMessageBox*>(QStringLiteral("installationFailed"));
}

}  // namespace

TEST(InstallerWindow, TitleUninstallButtonAndKeyboard) {
    // The version in the title is cut to 63 characters: 100 nines give 63.
    EXPECT_EQ(InstallerTitle(std::string(100, '9').c_str()), "Melodex v" + std::string(63, '9') + " Installer");

    const struct {
        const char* name;
        const char* installed;  // nullptr: nothing installed
    } cases[] = {{"nothing installed", nullptr},
                 {"machine-wide", "opt/Melodex.app/bin/melodex"},
                 {"the user's", "home/Applications/Melodex.app/bin/melodex"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInstallerFixture fixture;
        if (c.installed != nullptr) fixture.dir.Write(c.installed, "x");
        CShownInstaller shown(fixture.folders);
        CInstallerWindow& window = shown.window;
        EXPECT_EQ(window.Widget()->windowTitle().toStdString(), std::string("Melodex v") + MELODEX_VERSION + " Installer");
        // Uninstall starts enabled only when a copy exists in either applications folder.
        EXPECT_EQ(window.IsEnabled(kUninstall), c.installed != nullptr);

        // A dialog, so that Return presses the default button and Escape closes it.
        ASSERT_NE(qobject_cast<QDialog*>(window.Widget()), nullptr);
        EXPECT_TRUE(window.Control<QPushButton>(kInstall)->isDefault());
        EXPECT_EQ(window.FocusedControl(), kInstall);
        std::vector<ControlSig> chain;
        // Three Tabs from Install: with Uninstall enabled the order is Close, Uninstall, Install;
        // disabled, Uninstall is skipped, giving Close, Install, Close.
        for (int step = 0; step < 3; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            chain.push_back(window.FocusedControl());
        }
        if (c.installed != nullptr)
            EXPECT_EQ(chain, (std::vector<ControlSig>{kClose, kUninstall, kInstall}));
        else
            EXPECT_EQ(chain, (std::vector<ControlSig>{kClose, kInstall, kClose})) << "a disabled button takes no focus";
        for (ControlSig sig : {kInstall, kUninstall, kClose})
            EXPECT_TRUE(window.Control<QPushButton>(sig)->text().contains('&')) << "every button has a mnemonic";

        QTest::keyClick(window.Widget(), Qt::Key_Escape);
        // One Escape press yields exactly one quitRequested.
        EXPECT_EQ(shown.quits, 1) << "Escape quits like the close box";
    }
}

TEST(InstallerWindow, InstallShowsTheSuccessNoteAndStartsTheNewCopyOnRequest) {
    const struct {
        const char* answer;
        mode_t programMode;  // a program that cannot be executed does not start
        QStringList expected;
        bool started;
    } cases[] = {
        {"Run Melodex", 0755, {kInstalledNote}, true},
        {"Quit Installer", 0755, {kInstalledNote}, false},
        {"Run Melodex", 0644, {kInstalledNote, "stop|Melodex could not be started.|%1|OK*"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.programMode));
        CInstallerFixture fixture;
        const std::string started = fixture.dir.File("started");
        // The program writes the path it was started as into a file, which shows the installed
        // copy, not the bundle's, was run.
        fixture.SetProgram("#!/bin/sh\necho \"$0\" > '" + started + "'\n", c.programMode);
        CShownInstaller shown(fixture.folders);
        const std::string program = fixture.dir.File("opt/Melodex.app/bin/melodex");

        // The extra OK answers the stop alert shown when the program cannot start; the other cases
        // never use it.
        CAlertAnswers answers({c.answer, "OK"});
        QTest::keyClick(shown.window.Widget(), Qt::Key_Return);  // the default button: Install
        QStringList expected = c.expected;
        // The stop alert's detail is the installed program's path.
        expected.replaceInStrings("%1", QString::fromStdString(program));
        EXPECT_EQ(answers.seen, expected);
        EXPECT_EQ(shown.quits, 1) << "the installer quits after the note";
        EXPECT_TRUE(fs::exists(program));
        EXPECT_TRUE(fs::exists(fixture.folders.scripts + "/Sonaria"));
        if (c.started) {
            // Starting is asynchronous, so the file is polled rather than read once.
            ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(started) == program + "\n"; }))
                << "the installed copy was started";
        } else {
            ProcessEvents();
            EXPECT_FALSE(fs::exists(started));
        }
    }
}

TEST(InstallerWindow, AFailedInstallationFloatsANoteAndTheWindowStaysUsable) {
    CInstallerFixture fixture;
    fs::remove_all(fixture.dir.File("installer/Melodex.app"));
    CShownInstaller shown(fixture.folders);
    // No answers queued: any modal alert here would be recorded and fail the check below.
    CAlertAnswers answers({});
    shown.Click(kInstall);

    QMessageBox* note = FloatingNote(shown.window);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(Describe(*note), QString("stop|Installation Failed.|%1|Oops*")
                                   .arg(QString::fromStdString(ErrorMessage(eFileNotFound))));
    EXPECT_TRUE(note->isVisible());
    // The note is non-modal and no modal widget is active, so the window stays usable while the
    // note floats.
    EXPECT_EQ(note->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(answers.seen.isEmpty()) << "no modal alert";
    EXPECT_EQ(shown.quits, 0);
    EXPECT_TRUE(shown.window.IsVisible());
    EXPECT_TRUE(shown.window.IsEnabled(kInstall));

    // Clicking the default Oops button closes the note, after which FloatingNote finds no child.
    note->defaultButton()->click();
    EXPECT_TRUE(WaitUntil([&] { return FloatingNote(shown.window) == nullptr; })) << "Oops closes the note";
}

TEST(InstallerWindow, UninstallAsksRemovesAndReports) {
    const struct {
        const char* name;
        QStringList answers;
        // Removed after the window opened, so Uninstall is still enabled from the check made at
        // startup.
        bool removedByHand;  // the application went away after the window opened
        bool closeOpt;       // the application cannot leave the machine-wide folder
        QStringList expected;
        bool stillInstalled;
        bool prefsKept;
    } cases[] = {
        {"cancelled", {"Cancel"}, false, false, {kReallyUninstall}, true, true},
        {"uninstalled", {"Uninstall", "OK"}, false, false, {kReallyUninstall, kUninstalledNote}, false, false},
        {"nothing left to remove",
         {"Uninstall", "OK"},
         true,
         false,
         {kReallyUninstall, kUninstalledNote},
         false,
         false},
        {"a deletion fails",
         {"Uninstall", "Oops"},
         false,
         true,
         {kReallyUninstall, QString("stop|Uninstall failed.|%1|Oops*").arg(ErrorMessage(EACCES).c_str())},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInstallerFixture fixture;
        fixture.dir.Write("opt/Melodex.app/bin/melodex", "x");
        fixture.dir.Write("home/.config/Melodex/Melodex.prefs", "x");
        CShownInstaller shown(fixture.folders);
        ASSERT_TRUE(shown.window.IsEnabled(kUninstall));
        if (c.removedByHand) fs::remove_all(fixture.dir.File("opt/Melodex.app"));
        if (c.closeOpt) chmod(fixture.dir.File("opt").c_str(), 0555);

        CAlertAnswers answers(c.answers);
        // Uninstall is pressed with Space on the focused button, inside CWithoutRootOverride, so
        // the read-only case can fail.
        shown.window.FocusControl(kUninstall);
        {
            CWithoutRootOverride asUser;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        }
        EXPECT_EQ(answers.seen, c.expected);
        EXPECT_EQ(ApplicationInstalled(fixture.folders), c.stillInstalled);
        // After uninstalling, the button's state follows whether a copy still remains.
        EXPECT_EQ(shown.window.IsEnabled(kUninstall), c.stillInstalled);
        EXPECT_EQ(fs::exists(fixture.folders.preferences + "/Melodex.prefs"), c.prefsKept);
        EXPECT_EQ(shown.quits, 0) << "uninstalling returns to the window";
    }
}

#ifdef MELODEX_INSTALLER_STAGE
// The staged installer folder as it is shipped: Melodex.app from the install
// rules, the companion script, the installer itself.
TEST(InstallerBundle, InstallsTheStagedApplicationAndStartsIt) {
    CInstallerFixture fixture;
    CInstallerFolders folders = fixture.folders;
    folders.bundle = MELODEX_INSTALLER_STAGE;
    std::vector<std::string> launched;
    CInstallerWindow window(folders);
    // The real program would open its window in the test: the launcher is told instead.
    window.SetLauncher([&](const std::string& program) {
        launched.push_back(program);
        return true;
    });
    ASSERT_TRUE(window.CreateFromNib("Installer"));
    CAlertAnswers answers({"Run Melodex"});
    // ControlHit runs the Install button's action directly, without showing the window.
    ASSERT_TRUE(window.ControlHit(kInstall));
    EXPECT_EQ(answers.seen, QStringList{kInstalledNote});

    const std::string application = fixture.dir.File("opt/Melodex.app");
    EXPECT_EQ(launched, std::vector<std::string>{application + "/bin/melodex"});
    // Both programs must be executable by owner, group and others (mask 0111).
    for (const char* file : {"bin/melodex", "bin/melodex-cli"}) {
        struct stat info {};
        ASSERT_EQ(stat((application + "/" + file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0111, 0111u) << file;
    }
    for (const char* file : {"share/applications/melodex.desktop", "share/icons/hicolor/scalable/apps/melodex.svg"})
        EXPECT_TRUE(fs::exists(application + "/" + file)) << file;
    EXPECT_EQ(ReadFileBytes(folders.scripts + "/Sonaria"), ReadFileBytes(folders.bundle + "/Sonaria"));

    // The menu entry starts the installed copy and passes the desktop's own check.
    const std::string entry = folders.menuEntries + "/" + kMenuEntryName;
    // The installed entry's Exec line quotes the absolute program path and keeps %F.
    EXPECT_NE(ReadFileBytes(entry).find("\nExec=\"" + application + "/bin/melodex\" %F\n"), std::string::npos);
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(entry)});
    // Waits up to 60 seconds; failing to finish usually means the validator is not installed.
    ASSERT_TRUE(validate.waitForFinished(60000)) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(validate.readAllStandardOutput().isEmpty());

    // The installed copy runs from its new place.
    QProcess melodex;
    // Running the installed copy with --version checks it works from its new place and reports the
    // build's version.
    melodex.start(QString::fromStdString(application + "/bin/melodex"), {QStringLiteral("--version")});
    ASSERT_TRUE(melodex.waitForFinished(60000));
    EXPECT_EQ(melodex.exitCode(), 0) << melodex.readAllStandardError().toStdString();
    EXPECT_TRUE(melodex.readAllStandardOutput().contains(MELODEX_VERSION));
}
#endif
