#pragma once
// The installer's window "Installer": install, uninstall and quit, with the
// commands' alerts as Qt message boxes.

#include <functional>
#include <string>

#include "installer/installer.h"
#include "ui/window.h"

class CInstallerWindow : public CWindow, public IInstallerUi {
    Q_OBJECT

public:
    // Starts a program; false when it cannot be started.
    using Launcher = std::function<bool(const std::string& program)>;

    explicit CInstallerWindow(CInstallerFolders folders);

    // The default launcher starts the program detached from the installer.
    void SetLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;

    int Alert(ENoteKind kind, const std::string& message, const std::string& detail,
              const std::vector<std::string>& buttons, int defaultButton) override;
    void Notify(const std::string& message, const std::string& detail, const std::string& button) override;
    void SetBusyCursor(bool busy) override;
    void SetUninstallEnabled(bool enabled) override;

signals:
    // The installer is done: after an installation, or closed. The program quits.
    void quitRequested();

private:
    CInstallerFolders folders_;
    Launcher launcher_;
};

// "Melodex v%s Installer" with the version cut to 63 bytes.
std::string InstallerTitle(const char* version);
