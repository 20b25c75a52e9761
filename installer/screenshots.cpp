// melodex-installer-screenshots OUTDIR [SCALE]: renders the installer's window
// and its notes to OUTDIR/installer-STATE@SCALEx.png (run it under the
// offscreen platform with QT_SCALE_FACTOR=SCALE; tools/screenshots does both
// scales). Everything is installed into a temporary folder.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "installer/installer_window.h"

namespace {

// Set once by main. saved turns false after any failed write, which makes the exit status 1.
QString outdir;
QString scale;
bool saved = true;

void Save(QWidget* widget, const QString& state) {
    const QString path = QDir(outdir).filePath(QStringLiteral("installer-%1@%2x.png").arg(state, scale));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "melodex-installer-screenshots: cannot write %s\n", qPrintable(path));
        saved = false;
    }
}

// Pictures the next modal alerts, in order, each as its state, and answers
// each with its button.
void PictureAlerts(QList<QPair<QString, QString>> statesAndAnswers) {
    // A modal alert runs its own event loop inside the call that shows it, and this timer fires
    // within that loop. On each tick with a visible modal box it takes the next pair, saves the
    // box and clicks the button whose text matches the answer; with no match it rejects the box.
    // After the last pair is taken, the timer stops and deletes itself.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, statesAndAnswers]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet, or not yet shown: wait for the next tick.
        if (box == nullptr || !box->isVisible()) return;
        const auto [state, answer] = statesAndAnswers.takeFirst();
        if (statesAndAnswers.isEmpty()) {
            poll->stop();
            poll->deleteLater();
        }
        Save(box, state);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer) return button->click();
        box->reject();
    });
    poll->start();
}

void WriteFile(const std::string& path, const std::string& text) {
    // The folder part, up to the last '/', is made first.
    MakeDirectories(path.substr(0, path.rfind('/')).c_str());
    WriteWholeFile(path.c_str(), text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: melodex-installer-screenshots OUTDIR [SCALE]\n");
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodex Installer"));
    outdir = QString::fromLocal8Bit(argv[1]);
    scale = argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("1");
    QDir().mkpath(outdir);
    // The temporary folder and everything installed into it are removed when temp goes out of
    // scope at the end of main.
    QTemporaryDir temp;
    const std::string root = temp.path().toStdString();
    CInstallerFolders folders;
    folders.bundle = root + "/installer";
    folders.localApplications = root + "/opt";
    folders.userApplications = root + "/home/Applications";
    folders.scripts = root + "/home/scripts";
    folders.preferences = root + "/home/config";
    folders.menuEntries = root + "/home/applications";
    try {
        // The bundle gets the two objects that CopyEverything checks for: Melodex.app with its
        // program, and Sonaria.
        WriteFile(folders.bundle + "/Melodex.app/bin/melodex", "#!/bin/sh\n");
        WriteFile(folders.bundle + "/Sonaria", "#!/bin/sh\n");
    } catch (const CError& error) {
        std::fprintf(stderr, "melodex-installer-screenshots: %s\n", ErrorMessage(error.code).c_str());
        return 1;
    }

    // Each window is made fresh, so Initialize reads the Uninstall state from the folders as they
    // are at that moment. The launcher starts nothing and reports success. processEvents lets the
    // window paint before it is grabbed.
    const auto window = [&folders] {
        auto* made = new CInstallerWindow(folders);
        made->SetLauncher([](const std::string&) { return true; });
        made->CreateFromNib("Installer");
        made->Show();
        QApplication::processEvents();
        return made;
    };
    CInstallerWindow* fresh = window();
    Save(fresh->Widget(), QStringLiteral("window"));
    // Armed before ControlHit, because the alert blocks inside that call.
    PictureAlerts({{QStringLiteral("installed"), QStringLiteral("Quit Installer")}});
    fresh->ControlHit(Sig("inst"));
    delete fresh;

    // This window is made after the install, so its Uninstall button is enabled in the picture.
    CInstallerWindow* installed = window();
    Save(installed->Widget(), QStringLiteral("window-installed"));
    PictureAlerts({{QStringLiteral("ask-uninstall"), QStringLiteral("Uninstall")},
                   {QStringLiteral("uninstalled"), QStringLiteral("OK")}});
    installed->ControlHit(Sig("unin"));
    // A failed deletion shows what Uninstall shows then.
    PictureAlerts({{QStringLiteral("uninstall-failed"), QStringLiteral("Oops")}});
    // Calls Alert directly with the same texts Uninstall uses when a deletion fails.
    installed->Alert(ENoteKind::Stop, "Uninstall failed.", ErrorMessage(EACCES), {"Oops"}, 0);

    // Without Melodex.app, CopyEverything returns eFileNotFound. Install then shows its non-modal
    // note and returns, so the note is looked up by its object name once events have run.
    QDir(QString::fromStdString(folders.bundle + "/Melodex.app")).removeRecursively();
    installed->ControlHit(Sig("inst"));
    QApplication::processEvents();
    if (auto* note = installed->Widget()->findChild<QMessageBox*>(QStringLiteral("installationFailed"))) {
        Save(note, QStringLiteral("failed"));
        Save(installed->Widget(), QStringLiteral("window-failed"));
    } else {
        std::fprintf(stderr, "melodex-installer-screenshots: no floating note after a failed installation\n");
        saved = false;
    }
    delete installed;
    return saved ? 0 : 1;
}
