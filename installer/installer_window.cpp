/*
 * A Qt window that implements IInstallerUi, so Install and Uninstall show their alerts, their note
 * and the busy cursor through it. ControlHit dispatches control signatures to those commands and
 * emits quitRequested once the installer is done. Starting the installed program goes through a
 * replaceable launcher, so the screenshot tool can use one that starts nothing.
 */
#include "installer/installer_window.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "foundation/text.h"
#include "ui/alert.h"
#include "ui/icons.h"

namespace {

// ControlHit compares incoming signatures with these; the screenshot tool sends the same Sig
// strings.
constexpr ControlSig kInstall = Sig("inst");
constexpr ControlSig kUninstall = Sig("unin");
constexpr ControlSig kClose = Sig("clos");

}  // namespace

std::string InstallerTitle(const char* version) {
    char shortVersion[64];
    // The version is first copied into 64 bytes, so the title carries at most 63 bytes of it.
    CopyBounded(shortVersion, sizeof shortVersion, version);
    char title[256];
    FormatBounded(title, sizeof title, "Melodex v%s Installer", shortVersion);
    return title;
}

CInstallerWindow::CInstallerWindow(CInstallerFolders folders)
    : folders_(std::move(folders)), launcher_([](const std::string& program) {
          // No arguments are passed; the result is startDetached's own success flag.
          return QProcess::startDetached(QString::fromStdString(program), {});
      }) {
    // The form lives in this static library: its resource is not pulled in by itself.
    Q_INIT_RESOURCE(installer);
}

void CInstallerWindow::Initialize() {
    if (auto* icon = Widget()->findChild<QLabel*>(QStringLiteral("appIcon")))
        icon->setPixmap(ApplicationIcon().pixmap(64, 64));
    // Uninstall is offered only when a copy already sits in either Applications folder.
    SetEnabled(kUninstall, ApplicationInstalled(folders_));
    SetTitle(InstallerTitle(MELODEX_VERSION));
}

bool CInstallerWindow::ControlHit(ControlSig sig) {
    switch (sig) {
        case kInstall: {
            const CInstallOutcome outcome = Install(folders_, *this);
            // The failure note is already up and the window stays open for another try.
            if (outcome.result == EInstallResult::Failed) return true;
            if (outcome.result == EInstallResult::RunAndQuit) {
                const std::string program = ApplicationProgram(outcome.application);
                // The installer is about to vanish: a start that failed must not look like one that worked.
                if (!launcher_(program))
                    Alert(ENoteKind::Stop, "Melodex could not be started.", program, {"OK"}, 0);
            }
            // Both Quit and RunAndQuit end the installer.
            emit quitRequested();
            return true;
        }
        case kUninstall:
            // The result is not needed here: Uninstall shows its own alerts and updates the
            // Uninstall button itself.
            Uninstall(folders_, *this);
            return true;
        case kClose:
            emit quitRequested();
            return true;
        default:
            return false;
    }
}

bool CInstallerWindow::HandleCommand(ControlSig command) {
    // The close box quits; the window closes as usual.
    if (command == kClose) emit quitRequested();
    return false;
}

int CInstallerWindow::Alert(ENoteKind kind, const std::string& message, const std::string& detail,
                            const std::vector<std::string>& buttons, int defaultButton) {
    const EAlertKind alertKind = kind == ENoteKind::Note      ? EAlertKind::Note
                                 : kind == ENoteKind::Caution ? EAlertKind::Caution
                                                              : EAlertKind::Stop;
    // ::Alert counts buttons from 1 while IInstallerUi counts from 0. A default of 0 is passed as
    // 1, and a returned 1 comes back as 0.
    return ::Alert(alertKind, message, detail, buttons, defaultButton + 1, Widget()) - 1;
}

void CInstallerWindow::Notify(const std::string& message, const std::string& detail, const std::string& button) {
    // A floating note: the window stays usable while it is up.
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(),
                                QString::fromStdString(message), QMessageBox::NoButton, Widget());
    box->setInformativeText(QString::fromStdString(detail));
    box->setTextFormat(Qt::PlainText);
    QPushButton* dismiss = box->addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
    box->setDefaultButton(dismiss);
    box->setEscapeButton(dismiss);
    // The box is non-modal and deleted when closed, so this returns at once. The object name lets
    // the screenshot tool find the box.
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("installationFailed"));
    box->show();
}

void CInstallerWindow::SetBusyCursor(bool busy) {
    // Qt override cursors stack, so each set must be matched by one restore; CBusyCursor
    // guarantees the pairing.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CInstallerWindow::SetUninstallEnabled(bool enabled) { SetEnabled(kUninstall, enabled); }
