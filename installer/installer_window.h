#pragma once
// The installer's window "Installer": install, uninstall and quit, with the
// commands' alerts as Qt message boxes.

#include <string>

#include "installer/installer.h"
#include "ui/window.h"

class CInstallerWindow : public CWindow, public IInstallerUi {
    Q_OBJECT

public:
    explicit CInstallerWindow(CInstallerFolders folders);

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;

    int Alert(ENoteKind kind, const std::string& message, const std::string& detail,
              const std::vector<std::string>& buttons, int defaultButton) override;
    void Notify(const std::string& message, const std::string& detail, const std::string& button) override;
    void SetBusyCursor(bool busy) override;
    void SetUninstallEnabled(bool enabled) override;

private:
    CInstallerFolders folders_;
};

// "Melodex v%s Installer" with the version cut to 63 bytes.
std::string InstallerTitle(const char* version);
