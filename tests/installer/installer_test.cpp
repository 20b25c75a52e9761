/*
 * Runs Install, Uninstall and DefaultInstallerFolders against a CInstallerFixture in a temporary
 * folder, through a recording UI that turns every alert and floating note into one pipe-joined
 * line and answers alerts from a queue. Each test changes files or permissions in the fixture,
 * calls the installer (some calls sit inside a CWithoutRootOverride scope), then compares the
 * result, the recorded lines, the busy-cursor depth and the files on disk. Together they cover
 * which folder receives the copy, how an older copy and script are replaced, how failures are
 * shown, which files uninstall removes, and how the menu entry is rewritten.
 */
#include "installer/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "support/scoped_env.h"
#include "support/without_root_override.h"

namespace fs = std::filesystem;

namespace {

// Records what the installer showed and answers alerts from a queue.
class CRecordingUi : public IInstallerUi {
public:
    // Builds one line from kind, message, detail, every button and the default index, then returns
    // the next queued answer; with an empty queue it returns the default button, so a test that
    // queues nothing accepts every alert's default choice.
    int Alert(ENoteKind kind, const std::string& message, const std::string& detail,
              const std::vector<std::string>& buttons, int defaultButton) override {
        // Every kind other than Note and Caution is written as "stop".
        std::string line = (kind == ENoteKind::Note ? "note|" : kind == ENoteKind::Caution ? "caution|" : "stop|") +
                           message + "|" + detail;
        for (const std::string& button : buttons) line += "|" + button;
        shown.push_back(line + "|default " + std::to_string(defaultButton));
        if (answers.empty()) return defaultButton;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Floating notes carry no default index and start with "floating", so a test can tell them
    // apart from modal alerts in the same list.
    void Notify(const std::string& message, const std::string& detail, const std::string& button) override {
        shown.push_back("floating|" + message + "|" + detail + "|" + button);
    }
    // A depth rather than a flag: each busy call must be matched by a non-busy one, and tests
    // expect 0 once Install returns, on success and on failure.
    void SetBusyCursor(bool busy) override { busyDepth += busy ? 1 : -1; }
    // Starts enabled, so a test sees false only when the installer turned it off.
    void SetUninstallEnabled(bool enabled) override { uninstallEnabled = enabled; }

    std::vector<std::string> shown;
    std::deque<int> answers;
    int busyDepth = 0;
    bool uninstallEnabled = true;
};

// The success alert: note kind, two buttons, default index 0, so an empty answer queue picks the
// first button and yields RunAndQuit.
const char kInstalledNote[] =
    "note|Melodex was successfully installed!\nYou may run it now.|You can also ID songs directly within iTunes "
    "with Sonaria script.|Run Melodex|Quit Installer|default 0";
// The empty detail shows up as the two adjacent pipes.
const char kUninstalledNote[] = "note|Melodex was successfully uninstalled.||OK|default 0";
const char kReallyUninstall[] = "caution|Really uninstall Melodex?||Uninstall|Cancel|default 0";

}  // namespace

// The copy goes to localApplications when that folder can be written, and falls back to
// userApplications when it is read-only or cannot be created.
TEST(Installer, InstallsIntoTheMachineWideFolderOrElseTheUsersOwn) {
    const struct {
        const char* name;
        mode_t optMode;  // 0: the machine-wide folder is missing and cannot be made
        const char* expectedFolder;
    } cases[] = {
        {"writable", 0755, "opt"},
        {"closed", 0555, "home/Applications"},
        {"missing", 0, "home/Applications"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInstallerFixture fixture;
        // Points localApplications below a read-only folder, so the folder is missing and cannot
        // be created.
        if (c.optMode == 0) {
            fs::create_directories(fixture.dir.File("closed"));
            chmod(fixture.dir.File("closed").c_str(), 0555);
            fixture.folders.localApplications = fixture.dir.File("closed/opt");
        } else {
            chmod(fixture.dir.File("opt").c_str(), c.optMode);
        }
        CRecordingUi ui;
        CInstallOutcome outcome;
        {
            CWithoutRootOverride asUser;
            outcome = Install(fixture.folders, ui);
        }
        // RunAndQuit follows from the recording UI returning default button 0 for the success
        // note.
        EXPECT_EQ(outcome.result, EInstallResult::RunAndQuit);
        EXPECT_EQ(outcome.application, fixture.dir.File(std::string(c.expectedFolder) + "/Melodex.app"));
        EXPECT_EQ(ui.shown, std::vector<std::string>{kInstalledNote});
        EXPECT_EQ(ui.busyDepth, 0);
        // The copied program keeps both the fixture's content and its 0755 mode.
        EXPECT_EQ(ReadFileBytes(ApplicationProgram(outcome.application)), "#!/bin/sh\n# new\n");
        struct stat info {};
        ASSERT_EQ(stat(ApplicationProgram(outcome.application).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);
        const std::string script = fixture.folders.scripts + "/Sonaria";
        EXPECT_EQ(ReadFileBytes(script), "#!/bin/sh\n# script new\n");
        ASSERT_EQ(stat(script.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << "the file manager runs only executable scripts";
        EXPECT_TRUE(ApplicationInstalled(fixture.folders));
    }
}

TEST(Installer, InstallingOverAnInstallationReplacesTheApplicationAndTheScript) {
    CInstallerFixture fixture("new");
    // An older copy is planted, with a read-only stale file that the new bundle does not contain.
    fixture.dir.Write("opt/Melodex.app/bin/melodex", "old");
    fixture.dir.Write("opt/Melodex.app/share/melodex/stale", "from the old version");
    chmod(fixture.dir.File("opt/Melodex.app/share/melodex/stale").c_str(), 0444);
    fixture.dir.Write("home/.local/share/nautilus/scripts/Sonaria", "old script");
    CRecordingUi ui;
    // Answer 1 is the second button of the success note, which gives Quit rather than RunAndQuit.
    ui.answers = {1};
    CInstallOutcome outcome;
    {
        CWithoutRootOverride asUser;
        outcome = Install(fixture.folders, ui);
    }
    EXPECT_EQ(outcome.result, EInstallResult::Quit);
    EXPECT_EQ(ReadFileBytes(fixture.dir.File("opt/Melodex.app/bin/melodex")), "#!/bin/sh\n# new\n");
    // The stale file vanishing shows the whole old copy is removed before copying, not overwritten
    // file by file.
    EXPECT_FALSE(fs::exists(fixture.dir.File("opt/Melodex.app/share/melodex/stale"))) << "old copy removed first";
    EXPECT_EQ(ReadFileBytes(fixture.folders.scripts + "/Sonaria"), "#!/bin/sh\n# script new\n");
    // Only one entry may remain in the scripts folder, so any set-aside copy of the old script
    // must have been deleted.
    std::vector<std::string> scripts;
    for (const auto& entry : fs::directory_iterator(fixture.folders.scripts))
        scripts.push_back(entry.path().filename().string());
    EXPECT_EQ(scripts, std::vector<std::string>{"Sonaria"}) << "the set-aside script is gone";
}

// Each failure yields one floating note with the error text and number, a Failed result, no
// application path and nothing installed.
TEST(Installer, FailuresShowAFloatingNoteAndKeepTheInstallerOpen) {
    const struct {
        const char* name;
        const char* removeFromBundle;
        bool closeUserFolder;
        const char* expected;
    } cases[] = {
        {"no application in the installer", "installer/Melodex.app", false,
         "floating|Installation Failed.|File Not Found (Error# -43)|Oops"},
        {"no script in the installer", "installer/Sonaria", false,
         "floating|Installation Failed.|File Not Found (Error# -43)|Oops"},
        {"both folders closed", nullptr, true, "floating|Installation Failed.|Permission denied (Error# 13)|Oops"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInstallerFixture fixture;
        if (c.removeFromBundle != nullptr) fs::remove_all(fixture.dir.File(c.removeFromBundle));
        // The machine-wide folder is read-only in every case, so installation always falls back to
        // the user's folder; closing that one as well gives the permission error.
        chmod(fixture.dir.File("opt").c_str(), 0555);
        if (c.closeUserFolder) {
            fs::create_directories(fixture.folders.userApplications);
            chmod(fixture.folders.userApplications.c_str(), 0555);
        }
        CRecordingUi ui;
        CInstallOutcome outcome;
        {
            CWithoutRootOverride asUser;
            outcome = Install(fixture.folders, ui);
        }
        EXPECT_EQ(outcome.result, EInstallResult::Failed);
        EXPECT_TRUE(outcome.application.empty());
        EXPECT_EQ(ui.shown, std::vector<std::string>{c.expected});
        EXPECT_EQ(ui.busyDepth, 0);
        EXPECT_FALSE(ApplicationInstalled(fixture.folders));
    }
}

TEST(Installer, UninstallRemovesEverythingAndReportsSuccessEvenWhenNothingWasInstalled) {
    CInstallerFixture fixture;
    CRecordingUi ui;
    // With nothing installed, uninstall still asks, reports success and leaves the uninstall
    // button disabled.
    EXPECT_EQ(Uninstall(fixture.folders, ui), EUninstallResult::Uninstalled);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{kReallyUninstall, kUninstalledNote}));
    EXPECT_FALSE(ui.uninstallEnabled);

    for (const char* path : {"opt/Melodex.app/bin/melodex", "home/Applications/Melodex.app/bin/melodex",
                             "home/.local/share/nautilus/scripts/Sonaria", "home/.config/Melodex/Melodex.prefs",
                             "home/.config/Melodex/Melodex.cache", "home/.config/Melodex/Melodex.plist",
                             "home/.config/Melodex/other", "home/.local/share/nautilus/scripts/Other"})
        fixture.dir.Write(path, "x");
    // Program and bin folder are made read-only; the later successful uninstall shows the removal
    // copes with these modes.
    chmod(fixture.dir.File("opt/Melodex.app/bin/melodex").c_str(), 0444);
    chmod(fixture.dir.File("opt/Melodex.app/bin").c_str(), 0555);

    CRecordingUi cancelled;
    // Answer 1 is Cancel, so nothing is removed and only the confirmation is recorded.
    cancelled.answers = {1};
    EXPECT_EQ(Uninstall(fixture.folders, cancelled), EUninstallResult::Cancelled);
    EXPECT_EQ(cancelled.shown, std::vector<std::string>{kReallyUninstall});
    EXPECT_TRUE(ApplicationInstalled(fixture.folders));

    CRecordingUi again;
    {
        CWithoutRootOverride asUser;
        EXPECT_EQ(Uninstall(fixture.folders, again), EUninstallResult::Uninstalled);
    }
    EXPECT_EQ(again.shown, (std::vector<std::string>{kReallyUninstall, kUninstalledNote}));
    EXPECT_FALSE(ApplicationInstalled(fixture.folders));
    EXPECT_FALSE(fs::exists(fixture.folders.scripts + "/Sonaria"));
    // Only the three named preference files go; other files in the preferences and scripts folders
    // remain.
    for (const char* name : {"Melodex.prefs", "Melodex.cache", "Melodex.plist"})
        EXPECT_FALSE(fs::exists(fixture.folders.preferences + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(fixture.folders.preferences + "/other")) << "only the application's own files go";
    EXPECT_TRUE(fs::exists(fixture.folders.scripts + "/Other"));
}

TEST(Installer, AFailedDeletionIsReportedInsteadOfSuccess) {
    CInstallerFixture fixture;
    fixture.dir.Write("opt/Melodex.app/bin/melodex", "x");
    fixture.dir.Write("home/.config/Melodex/Melodex.prefs", "x");
    chmod(fixture.dir.File("opt").c_str(), 0555);  // the application cannot leave the machine-wide folder
    CRecordingUi ui;
    {
        CWithoutRootOverride asUser;
        // The read-only machine-wide folder stops the copy's removal, so the result is Failed.
        EXPECT_EQ(Uninstall(fixture.folders, ui), EUninstallResult::Failed);
    }
    // The stop alert takes the place of the success note after the confirmation.
    EXPECT_EQ(ui.shown, (std::vector<std::string>{kReallyUninstall,
                                                  "stop|Uninstall failed.|Permission denied (Error# 13)|Oops|default 0"}));
    EXPECT_TRUE(ui.uninstallEnabled) << "the application is still there";
    EXPECT_FALSE(fs::exists(fixture.folders.preferences + "/Melodex.prefs")) << "the other deletions still ran";
}

TEST(Installer, TheMenuEntryPointsAtTheInstalledCopyAndOnlyItGoesWithUninstall) {
    CInstallerFixture fixture;
    // The bundle's menu entry, whose Exec, TryExec and Icon lines name the program and icon
    // without a folder.
    fixture.dir.Write("installer/Melodex.app/share/applications/melodex.desktop",
                      "[Desktop Entry]\nType=Application\nName=Melodex\nExec=melodex %F\nTryExec=melodex\nIcon=melodex\n");
    fixture.dir.Write("installer/Melodex.app/share/icons/hicolor/scalable/apps/melodex.svg", "<svg/>");
    // Characters that the entry's quoting must carry through.
    fixture.folders.localApplications = fixture.dir.File("my \"apps\" $HOME 100% `x` \\");
    CRecordingUi ui;
    // No CWithoutRootOverride here; the odd folder name only has to be carried through the entry's
    // quoting.
    ASSERT_EQ(Install(fixture.folders, ui).result, EInstallResult::RunAndQuit);
    const std::string application = fixture.folders.localApplications + "/Melodex.app";
    const std::string entry = fixture.folders.menuEntries + "/melodex.desktop";
    // The installed entry gains the marker line after the group header, Exec is rewritten through
    // DesktopExecArgument keeping %F, and TryExec and Icon become absolute paths into the
    // installed copy.
    EXPECT_EQ(ReadFileBytes(entry), "[Desktop Entry]\nX-Melodex-Installer=true\nType=Application\nName=Melodex\nExec=" +
                                        DesktopExecArgument(application + "/bin/melodex") + " %F\nTryExec=" + application +
                                        "/bin/melodex\nIcon=" + application +
                                        "/share/icons/hicolor/scalable/apps/melodex.svg\n");
    // Worked example: the path is wrapped in double quotes; each double quote, dollar, backtick
    // gets two backslashes in front, each backslash becomes four, each percent becomes two, spaces
    // stay.
    EXPECT_EQ(DesktopExecArgument("/a b/\"c\" $d `e` 100% \\f"), "\"/a b/\\\\\"c\\\\\" \\\\$d \\\\`e\\\\` 100%% \\\\\\\\f\"");

    CRecordingUi uninstall;
    // The entry written by Install is removed along with the copy.
    EXPECT_EQ(Uninstall(fixture.folders, uninstall), EUninstallResult::Uninstalled);
    EXPECT_FALSE(fs::exists(entry));

    // An entry of the user's own making stays.
    fixture.dir.Write("home/.local/share/applications/melodex.desktop", "[Desktop Entry]\nExec=my-melodex\n");
    CRecordingUi again;
    EXPECT_EQ(Uninstall(fixture.folders, again), EUninstallResult::Uninstalled);
    EXPECT_EQ(ReadFileBytes(entry), "[Desktop Entry]\nExec=my-melodex\n");
}

TEST(Installer, DefaultFoldersFollowTheEnvironment) {
    // With both override variables given nullptr, the folders are built from HOME and the two XDG
    // variables, and the machine-wide folder is /opt.
    CScopedEnv home("HOME", "/home/ann");
    CScopedEnv data("XDG_DATA_HOME", "/data");
    CScopedEnv config("XDG_CONFIG_HOME", "/config");
    CScopedEnv local("MELODEX_LOCAL_APPLICATIONS", nullptr);
    CScopedEnv user("MELODEX_USER_APPLICATIONS", nullptr);
    CInstallerFolders folders = DefaultInstallerFolders("/media/installer");
    EXPECT_EQ(folders.bundle, "/media/installer");
    EXPECT_EQ(folders.localApplications, "/opt");
    EXPECT_EQ(folders.userApplications, "/home/ann/Applications");
    EXPECT_EQ(folders.scripts, "/data/nautilus/scripts");
    EXPECT_EQ(folders.preferences, "/config/Melodex");
    EXPECT_EQ(folders.menuEntries, "/data/applications");

    // The two override variables replace the machine-wide and user application folders.
    CScopedEnv local2("MELODEX_LOCAL_APPLICATIONS", "/tmp/opt");
    CScopedEnv user2("MELODEX_USER_APPLICATIONS", "/tmp/apps");
    folders = DefaultInstallerFolders("/media/installer");
    EXPECT_EQ(folders.localApplications, "/tmp/opt");
    EXPECT_EQ(folders.userApplications, "/tmp/apps");
}
