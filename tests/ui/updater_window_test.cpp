// The update download window behind the version check: the alert offering
// the new version, the folder chooser, the window's sizes and triangles, its
// texts, and the final alerts, against local servers.

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QToolButton>

#include <fstream>
#include <sstream>

#include "account_windows_fixture.h"
#include "support/fake_desktop.h"
#include "support/fake_http_server.h"
#include "ui/updater_window.h"

namespace {

// Fixture that adds a local HTTP server and a desktop that records reveals, and puts back the test
// clock that the version check waits on before starting a session.
class UpdaterWindowTest : public AccountWindowsTest {
protected:
    void SetUp() override {
        AccountWindowsTest::SetUp();
        // The check waits for the clock; a test before may have put back the system's.
        SetClock(&TestClock());
        Start("ann", "secret");
    }

    // Chooses the folder in the folder chooser as soon as it is up (an
    // empty folder cancels it); the chooser's title is kept.
    void ChooseNextFolder(const std::string& folder) {
        // The timer polls until a visible file dialog is the modal widget. It then stops, records
        // the title and either rejects the dialog or points it at the folder and accepts it.
        QTimer* poll = Poller();
        QObject::connect(poll, &QTimer::timeout, [this, poll, folder] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (chooser == nullptr || !chooser->isVisible()) return;
            poll->stop();
            chooserTitle = chooser->windowTitle().toStdString();
            if (folder.empty()) {
                chooser->reject();
                return;
            }
            // Both the directory and the selection are set to the folder, so that the accepted
            // dialog names that folder.
            chooser->setDirectory(QString::fromStdString(folder));
            chooser->selectFile(QString::fromStdString(folder));
            static_cast<QDialog*>(chooser)->accept();
        });
        poll->start();
    }

    // Size of the top-level widget, for checking what the triangles do.
    QSize WindowSize(CUpdaterWindow& updater) { return updater.Widget()->size(); }

    std::string chooserTitle;
    CFakeHttpServer site;
    CRecordingDesktop desktop;
};

// The whole route: automatic check, offer alert, folder chooser, download window, final alert and
// reveal.
TEST_F(UpdaterWindowTest, NewVersionIsOfferedDownloadedAndShown) {
    const std::string payload(5000, 'x');
    // rfind with position 0 is a starts-with test. The version file is served for its path, and
    // any other request gets the 5000-byte payload.
    site.SetHandler([&](const std::string& request) {
        if (request.rfind("GET /version.plist", 0) == 0)
            return CFakeResponse::Plain(
                200, "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                     "<key>productVersion</key><string>99.0</string>\n"
                     "<key>productReleaseNotes</key><string>Fixes &amp;quot;everything&amp;quot;</string>\n"
                     "<key>productFileSize</key><string>5</string>\n"
                     "<key>productDownloadURL</key><string>" + site.Url("/Melodex-99.0.bin") + "</string>\n"
                     "</dict></plist>\n");
        // The payload is 5000 bytes while the plist gives productFileSize as 5, so the progress
        // bar's end cannot rest on the exact byte count.
        return CFakeResponse::Plain(200, payload);
    });
    // Points the version check at the local server for as long as this object lives.
    CScopedEnv versionUrl("MELODEX_VERSION_URL", site.Url("/version.plist").c_str());
    const std::string folder = dir.File("downloads");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    // The automatic check, once the first quarter minute has passed.
    App().prefs.autoVersionCheck = 1;
    // With the next check due at time 0 and the clock moved 20 seconds, past the first quarter
    // minute, the automatic check fires.
    App().prefs.nextVersionCheck = 0;
    TestClock().Advance(20);
    // The answers are armed before the check runs, in the order the alert and the chooser come up.
    AnswerNextAlert(QStringLiteral("Download Now..."));
    ChooseNextFolder(folder);
    bool shown = false;
    WhenModal<CUpdaterWindow>("Updater", [&](CUpdaterWindow& updater) {
        // The release notes are decoded once for the alert, so "&amp;quot;" shows as "&quot;", and
        // once more for the window's notes field, where it shows as '"'.
        EXPECT_EQ(LastAlertText().toStdString(), "Version 99.0 of Melodex is available!|Fixes &quot;everything&quot;");
        EXPECT_EQ(chooserTitle, "Choose where to save Melodex-99.0.bin");
        EXPECT_EQ(updater.Widget()->windowTitle(), QStringLiteral("Downloading Melodex 99.0..."));
        EXPECT_EQ(updater.GetText(Sig("RELN")), "Fixes \"everything\"");
        EXPECT_EQ(updater.GetControl(Sig("PROG"))->toolTip().toStdString(), site.Url("/Melodex-99.0.bin"));
        // The triangles resize the window: details, then the notes.
        EXPECT_EQ(WindowSize(updater).width(), 437);
        const int closed = WindowSize(updater).height();
        EXPECT_FALSE(updater.IsControlVisible(Sig("DTLS")));
        // TRI2 shows the details and keeps the notes hidden; TRIA then adds the notes, at least
        // 294 high with a down arrow, and a second TRIA returns to the details height.
        updater.Control<QToolButton>(Sig("TRI2"))->click();
        EXPECT_TRUE(updater.IsControlVisible(Sig("DTLS")));
        EXPECT_TRUE(updater.IsControlVisible(Sig("TRIA")));
        EXPECT_FALSE(updater.IsControlVisible(Sig("RELN")));
        const int details = WindowSize(updater).height();
        EXPECT_GT(details, closed);
        updater.Control<QToolButton>(Sig("TRIA"))->click();
        EXPECT_TRUE(updater.IsControlVisible(Sig("RELN")));
        EXPECT_GE(WindowSize(updater).height(), 294);
        EXPECT_EQ(updater.Control<QToolButton>(Sig("TRIA"))->arrowType(), Qt::DownArrow);
        updater.Control<QToolButton>(Sig("TRIA"))->click();
        EXPECT_EQ(WindowSize(updater).height(), details);
        EXPECT_EQ(WindowSize(updater).width(), 437);

        // The texts of each second, and the final alert once the file is there.
        AnswerNextAlert(QStringLiteral("Show it in Finder"));
        ASSERT_TRUE(WaitUntil([&] {
            updater.Tick();
            return !updater.IsVisible();
        }));
        EXPECT_EQ(updater.GetText(Sig("DOWN")), "Download Complete.");
        EXPECT_EQ(updater.GetText(Sig("REMA")), "--");
        // Elapsed time stays zero because the test clock is not advanced while the download runs.
        EXPECT_EQ(updater.GetText(Sig("ELAP")), "00:00:00");
        auto* bar = updater.Control<QProgressBar>(Sig("PROG"));
        EXPECT_EQ(bar->value(), bar->maximum());
    }, &shown, Sig("clos"));
    // The checks inside the callback run only once the updater is modal; this waits for that to
    // have happened.
    ASSERT_TRUE(TickInside([&] { return shown; }));
    EXPECT_EQ(LastAlertText().toStdString(),
              "Latest version downloaded successfully!|Run \"Melodex-99.0.bin\" from the Finder to proceed with "
              "installation.");
    EXPECT_EQ(LastAlertIcon(), QMessageBox::Information);
    std::ifstream file(folder + "/Melodex-99.0.bin");
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), payload);
    // Pressing "Show it in Finder" reveals the downloaded file once.
    EXPECT_EQ(desktop.Revealed(), std::vector<std::string>{folder + "/Melodex-99.0.bin"});
    EXPECT_EQ(App().versionCheckState, 3);
}

TEST_F(UpdaterWindowTest, FailedDownloadIsReportedAndACancelledChoiceStartsNothing) {
    const std::string folder = dir.File("downloads");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Only the first request gets the queued 404, which makes the download fail.
    site.Enqueue(CFakeResponse::Plain(404, "gone"));
    bool shown = false;
    ChooseNextFolder(folder);
    WhenModal<CUpdaterWindow>("Updater", [&](CUpdaterWindow& updater) {
        AnswerNextAlert(QStringLiteral("Sorry"));
        ASSERT_TRUE(WaitUntil([&] {
            updater.Tick();
            return !updater.IsVisible();
        }));
    }, &shown, Sig("clos"));
    App().DownloadUpdate("Downloading Melodex 3.0...", site.Url("/Melodex-3.0.bin"), "", 1024);
    EXPECT_TRUE(shown);
    // QStringList::value gives an empty string for a missing part, so a missing informative text
    // fails the contains check rather than indexing out of range.
    const QStringList alert = LastAlertText().split(QLatin1Char('|'));
    EXPECT_EQ(alert.value(0), QStringLiteral("Could not download an update as an error occured."));
    EXPECT_TRUE(alert.value(1).contains(QStringLiteral("(Error# "))) << alert.value(1).toStdString();

    // Cancelled in the chooser: no window.
    bool again = false;
    // An empty folder makes the chooser cancel, so no window should open.
    ChooseNextFolder("");
    WhenModal<CUpdaterWindow>("Updater", [](CUpdaterWindow&) {}, &again, Sig("clos"));
    App().DownloadUpdate("Downloading Melodex 3.0...", site.Url("/Melodex-3.0.bin"), "", 1024);
    ProcessEvents();
    EXPECT_FALSE(again);
    // Only the failed download reached the server; the cancelled choice sent no request.
    EXPECT_EQ(site.RequestCount(), 1u);
}

}  // namespace
