#pragma once
// The installer's two commands without any window: Install copies the
// application folder and the companion script out of the installer's own
// folder, Uninstall removes them and the preference files. What they show
// goes through IInstallerUi, so tests and the Qt window share the logic.

#include <cstdint>
#include <string>
#include <vector>

// The application folder and the companion script, as the installer carries
// them and as they are installed.
inline constexpr char kApplicationName[] = "Melodex.app";
inline constexpr char kScriptName[] = "Sonaria";

struct CInstallerFolders {
    std::string bundle;             // the installer's folder: Melodex.app and Sonaria
    std::string localApplications;  // machine-wide Applications folder
    std::string userApplications;   // the user's own Applications folder
    std::string scripts;            // the file manager's scripts folder
    std::string preferences;        // Melodex.prefs, Melodex.cache, Melodex.plist
    std::string menuEntries;        // the user's application menu entries
};

// The folders of this system for an installer in bundleFolder: /opt and
// ~/Applications (MELODEX_LOCAL_APPLICATIONS and MELODEX_USER_APPLICATIONS
// override them), the companion script's folder, the preferences folder and
// the menu entries' folder below the XDG folders.
CInstallerFolders DefaultInstallerFolders(const std::string& bundleFolder);

enum class ENoteKind { Note, Caution, Stop };

// What the installer window does for the commands. Main thread only.
class IInstallerUi {
public:
    virtual ~IInstallerUi() = default;
    // A modal alert; returns the index of the chosen button.
    virtual int Alert(ENoteKind kind, const std::string& message, const std::string& detail,
                      const std::vector<std::string>& buttons, int defaultButton) = 0;
    // A floating note that leaves the window usable.
    virtual void Notify(const std::string& message, const std::string& detail, const std::string& button) = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    virtual void SetUninstallEnabled(bool enabled) = 0;
};

enum class EInstallResult {
    Failed,      // the failure was shown; the installer stays open
    Quit,        // installed; quit
    RunAndQuit,  // installed; start the new copy, then quit
};

struct CInstallOutcome {
    EInstallResult result = EInstallResult::Failed;
    int32_t code = 0;         // the failure's error code
    std::string application;  // the installed Melodex.app
};

CInstallOutcome Install(const CInstallerFolders& folders, IInstallerUi& ui);

enum class EUninstallResult { Cancelled, Uninstalled, Failed };

EUninstallResult Uninstall(const CInstallerFolders& folders, IInstallerUi& ui);

// Whether Melodex.app is in either Applications folder (uninstall is offered).
bool ApplicationInstalled(const CInstallerFolders& folders);

// The program to start inside an installed application folder.
std::string ApplicationProgram(const std::string& application);

// The name of the application's menu entry. The installer puts one, pointing
// at the installed copy, into the user's menu entries (it takes precedence
// over a packaged one of the same name), and Uninstall removes it again.
inline constexpr char kMenuEntryName[] = "melodex.desktop";

// The Exec argument of a desktop entry for a path: quoted, with the quoting's
// and the string value's escapes, and % doubled.
std::string DesktopExecArgument(const std::string& path);
