/*
 * Implements the installer's two commands without any window. Install copies the companion script
 * into the scripts folder, then the application into the machine-wide Applications folder or, if
 * that fails, the user's own. It then writes a menu entry that points at the installed copy.
 * Errors travel as int32_t codes, and CError exceptions from the file layer are caught and turned
 * into codes. Uninstall asks first, deletes every target that exists and reports the first
 * failure. Both commands hold the busy cursor only while files are touched, so their alerts come
 * up with the normal cursor.
 */
#include "installer/installer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "fileops/itunes.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/object_copy.h"
#include "foundation/platform_paths.h"

namespace {

// The preference files that Uninstall deletes from the preferences folder; Install never writes
// them.
constexpr const char* kPreferenceFiles[] = {"Melodex.prefs", "Melodex.cache", "Melodex.plist"};
// Marks the menu entries this installer wrote, so that Uninstall leaves the user's own alone.
constexpr char kMenuEntryMark[] = "X-Melodex-Installer=true";

// lstat does not follow links, so a link whose target is gone still counts as present and
// Uninstall deletes it rather than skipping it.
bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Only an absolute value overrides. An unset, empty or relative variable gives the fallback:
// MELODEX_LOCAL_APPLICATIONS=apps still yields "/opt".
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : fallback;
}

// The cursor is restored on every exit from the enclosing scope, including early returns and
// exceptions, so SetBusyCursor calls always come in pairs.
class CBusyCursor {
public:
    explicit CBusyCursor(IInstallerUi& ui) : ui_(ui) { ui_.SetBusyCursor(true); }
    ~CBusyCursor() { ui_.SetBusyCursor(false); }
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;

private:
    IInstallerUi& ui_;
};

// errno is cleared first so that a failure which sets no errno still yields eUnspecified instead
// of 0, which callers read as success.
int32_t MakeFolder(const std::string& path) {
    errno = 0;
    if (MakeDirectories(path.c_str())) return 0;
    return errno != 0 ? errno : eUnspecified;
}

// One Applications folder: made when missing, an old copy removed, the
// application copied in.
int32_t InstallApplication(const std::string& source, const std::string& folder, std::string* installed) {
    if (int32_t code = MakeFolder(folder)) return code;
    const std::string target = folder + "/" + kApplicationName;
    if (Exists(target)) {
        if (int32_t code = DeleteObject(target.c_str())) return code;
    }
    // The path that CopyObject reports in installed is the one that PublishMenuEntry and, later,
    // the launcher use.
    return CopyObject(source.c_str(), folder.c_str(), EExisting::Replace, installed);
}

// Failures arrive as CError exceptions; every caller wraps this in a try.
std::string ReadText(const std::string& path) {
    const CFileBlock block = ReadWholeFile(path.c_str());
    return std::string(block.data.get(), block.length);
}

// The installed copy's own menu entry, pointing at the copy: its program, its
// icon, and the mark. Nothing when the copy carries no entry.
int32_t PublishMenuEntry(const std::string& application, const std::string& folder) {
    // The entry is taken from the installed copy, not from the installer's folder, so it matches
    // what was actually copied.
    const std::string source = application + "/share/applications/" + kMenuEntryName;
    if (!Exists(source)) return 0;
    const std::string program = ApplicationProgram(application);
    const std::string icon = application + "/share/icons/hicolor/scalable/apps/melodex.svg";
    try {
        std::istringstream lines(ReadText(source));
        std::string entry;
        // Keys are matched by prefix (rfind at 0 means "starts with") in every group of the file.
        // For example, "Exec=melodex %F" becomes "Exec=\"/opt/Melodex.app/bin/melodex\" %F". Icon
        // is replaced only when the scalable icon exists; otherwise the original line stays.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Exec=", 0) == 0)
                line = "Exec=" + DesktopExecArgument(program) + " %F";
            else if (line.rfind("TryExec=", 0) == 0)
                line = "TryExec=" + program;
            else if (line.rfind("Icon=", 0) == 0 && Exists(icon))
                line = "Icon=" + icon;
            entry += line + "\n";
            // The mark goes on its own line right after the header, so IsOwnMenuEntry finds it
            // with a newline on both sides.
            if (line == "[Desktop Entry]") entry += std::string(kMenuEntryMark) + "\n";
        }
        // The folder is made only after the source was read, so a source that cannot be read
        // leaves no new folder behind.
        if (int32_t code = MakeFolder(folder)) return code;
        const std::string target = folder + "/" + kMenuEntryName;
        WriteWholeFile(target.c_str(), entry.data(), entry.size());
    } catch (const CError& error) {
        return error.code;
    }
    return 0;
}

// A missing or unreadable entry counts as not ours, so Uninstall leaves it in place.
bool IsOwnMenuEntry(const std::string& path) {
    if (!Exists(path)) return false;
    try {
        // The mark must be a whole line. A mark on the file's first line would not match, but
        // PublishMenuEntry always puts the header before it.
        return ReadText(path).find(std::string("\n") + kMenuEntryMark + "\n") != std::string::npos;
    } catch (const CError&) {
        return false;
    }
}

// The steps run in order (script, application, menu entry). The first failing step returns its
// code, and what earlier steps copied stays.
int32_t CopyEverything(const CInstallerFolders& folders, std::string* installed) {
    if (int32_t code = MakeFolder(folders.scripts)) return code;
    const std::string script = folders.bundle + "/" + kScriptName;
    // eFileNotFound means the installer's folder lacks Sonaria; the same code is returned below
    // for Melodex.app.
    if (!Exists(script)) return eFileNotFound;
    if (int32_t code = CopyObject(script.c_str(), folders.scripts.c_str(), EExisting::Replace)) return code;

    const std::string application = folders.bundle + "/" + kApplicationName;
    if (!Exists(application)) return eFileNotFound;
    // Only the user's folder reports its failure: the machine-wide one is
    // usually closed to users.
    if (InstallApplication(application, folders.localApplications, installed) != 0) {
        // Reached only when the machine-wide install returned nonzero; this folder's code is then
        // the one reported.
        if (int32_t code = InstallApplication(application, folders.userApplications, installed)) return code;
    }
    // installed now names whichever copy succeeded, so the menu entry points at that folder.
    return PublishMenuEntry(*installed, folders.menuEntries);
}

}  // namespace

CInstallerFolders DefaultInstallerFolders(const std::string& bundleFolder) {
    CInstallerFolders folders;
    folders.bundle = bundleFolder;
    folders.localApplications = EnvOr("MELODEX_LOCAL_APPLICATIONS", "/opt");
    folders.userApplications = EnvOr("MELODEX_USER_APPLICATIONS", HomeFolder() + "/Applications");
    folders.scripts = CompanionScriptFolder();
    folders.preferences = ConfigHome() + "/Melodex";
    folders.menuEntries = LibraryFolder() + "/applications";
    return folders;
}

std::string ApplicationProgram(const std::string& application) { return application + "/bin/melodex"; }

// For example, the path /opt/a"b%c gives "/opt/a\\"b%%c" (with the quotes). Each backslash in the
// path becomes four backslashes.
std::string DesktopExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        // Inside the quotes " ` $ and the backslash take a backslash, and the
        // value's own escaping doubles every backslash.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// Drives whether the Uninstall button is enabled; a copy in either folder is enough.
bool ApplicationInstalled(const CInstallerFolders& folders) {
    return Exists(folders.localApplications + "/" + kApplicationName) ||
           Exists(folders.userApplications + "/" + kApplicationName);
}

CInstallOutcome Install(const CInstallerFolders& folders, IInstallerUi& ui) {
    CInstallOutcome outcome;
    {
        CBusyCursor busy(ui);
        outcome.code = CopyEverything(folders, &outcome.application);
    }
    if (outcome.code != 0) {
        // Whatever was copied already stays; the user may simply try again.
        ui.Notify("Installation Failed.", ErrorMessage(outcome.code), "Oops");
        outcome.result = EInstallResult::Failed;
        // A failed outcome never names a copy, even when the application was copied before a later
        // step failed.
        outcome.application.clear();
        return outcome;
    }
    const int button = ui.Alert(ENoteKind::Note, "Melodex was successfully installed!\nYou may run it now.",
                                "You can also ID songs directly within iTunes with Sonaria script.",
                                {"Run Melodex", "Quit Installer"}, 0);
    // Button 0, "Run Melodex", is also the default; any other index means just quit.
    outcome.result = button == 0 ? EInstallResult::RunAndQuit : EInstallResult::Quit;
    return outcome;
}

EUninstallResult Uninstall(const CInstallerFolders& folders, IInstallerUi& ui) {
    // Index 0 is "Uninstall"; Cancel or any other answer leaves everything untouched.
    if (ui.Alert(ENoteKind::Caution, "Really uninstall Melodex?", "", {"Uninstall", "Cancel"}, 0) != 0)
        return EUninstallResult::Cancelled;

    std::vector<std::string> targets = {folders.localApplications + "/" + kApplicationName,
                                        folders.userApplications + "/" + kApplicationName,
                                        folders.scripts + "/" + kScriptName};
    for (const char* name : kPreferenceFiles) targets.push_back(folders.preferences + "/" + name);
    const std::string menuEntry = folders.menuEntries + "/" + kMenuEntryName;
    // The menu entry is a target only when it carries this installer's mark.
    if (IsOwnMenuEntry(menuEntry)) targets.push_back(menuEntry);
    // Every object is tried; the first failure is the one reported.
    int32_t firstFailure = 0;
    {
        CBusyCursor busy(ui);
        for (const std::string& target : targets) {
            // Targets that are already missing are skipped without error.
            if (!Exists(target)) continue;
            const int32_t code = DeleteObject(target.c_str());
            // firstFailure keeps taking codes while it is 0, so the first nonzero code sticks and
            // later ones are ignored.
            if (firstFailure == 0) firstFailure = code;
        }
    }
    // Runs even after a partial failure, so the button reflects whatever copies remain.
    ui.SetUninstallEnabled(ApplicationInstalled(folders));
    if (firstFailure != 0) {
        ui.Alert(ENoteKind::Stop, "Uninstall failed.", ErrorMessage(firstFailure), {"Oops"}, 0);
        return EUninstallResult::Failed;
    }
    ui.Alert(ENoteKind::Note, "Melodex was successfully uninstalled.", "", {"OK"}, 0);
    return EUninstallResult::Uninstalled;
}
