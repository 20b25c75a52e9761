/*
 * Runs the application object. The constructor and Startup set up the version string, the
 * identification cache, the preferences and the account, and Tick, the main timer's step, advances
 * each background activity in a fixed order. ComputeControls derives the whole window state from
 * the flags those activities set, and UpdateControls pushes that state to the shell. HandleCommand
 * maps four-character command ids to actions. Quitting goes through RequestQuit, which may save
 * songs first; it ends in EndProcess, which saves the settings and raises the terminate flag.
 */
#include "app/app.h"

#include <algorithm>
#include <cstring>

#include "app/app_account.h"
#include "app/app_identify.h"
#include "fileops/itunes.h"
#include "foundation/clock.h"
#include "foundation/text.h"

namespace {

// Menu texts are cut to this many bytes.
constexpr size_t kMenuTitleMax = 250;

}  // namespace

// MELODEX_VERSION is copied through a 64-byte buffer, so appVersion holds at most what CopyBounded
// keeps of it.
CApp::CApp(IShell& shell, CAppPaths paths) : shell_(shell), paths_(std::move(paths)) {
    char version[64];
    CopyBounded(version, sizeof version, MELODEX_VERSION);
    appVersion = version;
    // An empty cache path gives a cache built without a file; otherwise the cache is bound to that
    // path, and Startup loads it later.
    cache = paths_.cachePath.empty() ? std::make_shared<CIdCache>()
                                     : std::make_shared<CIdCache>(paths_.cachePath);
    // No window exists yet, so the reset moves nothing.
    ResetPrefs(prefs, NullShell());
    // This is wall time; StartVersionCheck waits kFirstCheckDelay seconds after it before any
    // automatic check.
    startTime = Clock().WallTime();
}

CApp::~CApp() {
    // Workers still running free themselves; requests are discarded.
    for (CSong& song : songs) {
        // Each song's job is released before its request is discarded, the same order Cleanup uses
        // during an identification run.
        ReleaseIdJob(song);
        DiscardIdRequest(song);
    }
}

void CApp::Startup() {
    // The controls are shown once with the constructor's default preferences and again after
    // loading, since the loaded account and toolbar values change them.
    UpdateControls();
    if (paths_.prefsPath.empty())
        LoadPrefs(prefs, shell_);
    else
        LoadPrefs(prefs, shell_, paths_.prefsPath.c_str());
    UpdateControls();
    // A companion script that is installed is refreshed with this version's.
    if (prefs.iTunesScriptMenu && CompanionScript(ECompanionOp::Query, true, shell_))
        CompanionScript(ECompanionOp::Install, true, shell_);
    cache->LoadCache();
    // With no stored name and password, or with a count of exactly zero, the preferences open. A
    // failed log-in stores -1, which is not zero, so that account is rechecked. An introductory
    // account is not rechecked, and neither is an account whose check already runs.
    const bool noAccount = prefs.userName[0] == '\0' && prefs.password[0] == '\0';
    if (noAccount || prefs.identificationsLeft == 0) {
        HandleCommand(Cmd("pref"));
    } else if (!prefs.introAccount && !reloginJob) {
        StartStoredLogin();
    }
    ApplicationActivated();
}

// Shared by Startup and the LOGN command. Any running check is replaced, and the controls refresh
// so the status line shows the log-in in progress.
void CApp::StartStoredLogin() {
    StartLoginCheck(*this, prefs.userName, prefs.password);
    UpdateControls();
}

// An empty prefsPath uses SavePrefs' default location, matching the LoadPrefs choice in Startup.
bool CApp::SaveSettings() {
    return paths_.prefsPath.empty() ? SavePrefs(prefs, shell_)
                                    : SavePrefs(prefs, shell_, paths_.prefsPath.c_str());
}

// ---- Tick ----

void CApp::Tick() {
    // Only the identification step can end the tick early, during its pause after a request error;
    // that skips the drawer-button update for the tick.
    VersionCheckStep();
    IntroRequestStep();
    ListRebuildStep();
    AddStep();
    DuplicatesStep();
    SaveStep();
    LoginStep();
    if (!IdentificationStep()) return;
    DrawerButtonStep();
}

void CApp::IntroRequestStep() {
    if (introRequest) PollIntroRequest(*this);
}

void CApp::ListRebuildStep() {
    // Ungrouping, trashing and a finished duplicate search set this flag. Clearing it first means
    // several changes in one tick cost one normalization.
    if (!listDirty) return;
    listDirty = false;
    songs.NormalizeGroups();
}

void CApp::LoginStep() {
    if (reloginJob) FinishRelogin(*this);
}

bool CApp::IdentificationStep() { return IdentifyTick(*this); }

void CApp::DrawerButtonStep() {
    // After UpdateControls, controls_.drawValue already equals drawerOpen, so this pushes only
    // changes of drawerOpen made without a following UpdateControls.
    if (controls_.drawValue == drawerOpen) return;
    controls_.drawValue = drawerOpen;
    shell_.ShowControls(controls_);
}

// ---- Controls ----

bool CApp::LongOperationRuns() const { return adding || findingDuplicates || saving || renaming; }

// Walks every song on each call. ComputeControls calls it, so each control update costs a pass
// over the list.
int32_t CApp::ModifiedCount() const {
    int32_t count = 0;
    for (const CSong& song : songs) count += song.modified ? 1 : 0;
    return count;
}

// Busy adds the identification run to the long operations. FindDuplicates, SaveSongs and
// TrashSelected refuse to start while it is true.
bool CApp::Busy() const { return identifying || LongOperationRuns(); }

void CApp::SetSelection(std::vector<CSong*> songsSelected) { selection = std::move(songsSelected); }

// Once rows are set, Rows and RowCount use them instead of the whole list. An empty vector set
// here gives zero rows, not all songs.
void CApp::SetRows(std::vector<CSong*> rows) { rows_ = std::move(rows); }

// Without set rows, it returns every song in list order as a pointer; ToggleIdentification uses
// this when nothing is selected.
std::vector<CSong*> CApp::Rows() const {
    if (rows_) return *rows_;
    std::vector<CSong*> all;
    all.reserve(static_cast<size_t>(songs.Count()));
    for (CSong& song : songs) all.push_back(&song);
    return all;
}

int32_t CApp::RowCount() const {
    return rows_ ? static_cast<int32_t>(rows_->size()) : songs.Count();
}

// Starts from the previous state, so fields a branch does not set keep their last values, such as
// idenTitle while a save runs or idenVisible during a run.
CControlState CApp::ComputeControls(const CControlState& previous) const {
    CControlState c = previous;
    c.drawValue = drawerOpen;
    c.cursVisible = identifying;
    const bool drawerHasSong = drawerOpen && drawerSong != nullptr;
    c.lyriEnabled = drawerHasSong;
    c.playEnabled = drawerHasSong;

    // Three exclusive modes follow: an identification run, where only the stop controls work and
    // progress is shown; a duplicate search, save or rename, where nearly everything is disabled;
    // and the remaining state.
    if (identifying) {
        c.itunEnabled = c.afilEnabled = c.grouEnabled = c.ungrEnabled = false;
        c.delbEnabled = c.renbEnabled = c.seinEnabled = c.seunEnabled = false;
        c.statVisible = c.progVisible = true;
        c.idenTitle = "Stop ID";
        c.idenEnabled = true;
        c.idetVisible = false;
        c.idesVisible = c.idesEnabled = true;
    } else if (findingDuplicates || saving || renaming) {
        c.itunEnabled = c.afilEnabled = c.grouEnabled = c.ungrEnabled = false;
        c.idenEnabled = c.idetEnabled = c.idesEnabled = false;
        c.renbEnabled = c.delbEnabled = c.seinEnabled = c.seunEnabled = false;
    } else {
        c.statVisible = c.progVisible = false;
        c.idesVisible = false;
        c.idenVisible = c.idetVisible = true;
        const bool account = prefs.userName[0] != '\0' && prefs.password[0] != '\0';
        // Identifying needs songs, both name and password, and a positive count, so a failed
        // log-in (-1) disables it too.
        if (songs.Count() > 0 && account && prefs.identificationsLeft > 0) {
            c.idenEnabled = c.idetEnabled = true;
            if (!selection.empty()) {
                // Example: a selection of three songs with one already identified counts two and
                // titles the button "ID 2 Songs". A selection where every song is identified
                // leaves nothing to do and disables the button.
                const auto unidentified = std::count_if(selection.begin(), selection.end(),
                                                        [](const CSong* s) { return !s->identified; });
                if (unidentified == 1) {
                    c.idenTitle = "ID Song";
                } else if (unidentified > 1) {
                    c.idenTitle = "ID " + std::to_string(unidentified) + " Songs";
                } else {
                    c.idenTitle = "ID Songs";
                    c.idenEnabled = c.idetEnabled = false;
                }
            } else {
                c.idenTitle = "ID All";
            }
        } else {
            c.idenTitle = "ID Songs";
            c.idenEnabled = c.idetEnabled = false;
        }
        c.delbEnabled = c.renbEnabled = !selection.empty();
        c.itunEnabled = c.afilEnabled = true;
        // sein and seun follow RowCount, the rows in use, rather than the song count.
        c.grouEnabled = c.ungrEnabled = songs.Count() > 1;
        c.seinEnabled = c.seunEnabled = RowCount() > 1;
    }

    // The menu copy is the button title cut by bytes with substr; shorter titles pass unchanged.
    c.idenMenuTitle = c.idenTitle.substr(0, kMenuTitleMax);
    c.statusLine = AccountStatusText(*this);
    const bool anyModified = ModifiedCount() > 0;
    c.modifiedMark = anyModified;
    // Saving all needs at least one modified song and no running identification.
    c.savaEnabled = anyModified && !identifying;
    return c;
}

// ComputeControls reads the stored state as its starting point, so unchanged fields carry forward.
void CApp::UpdateControls() {
    controls_ = ComputeControls(controls_);
    shell_.ShowControls(controls_);
    shell_.UpdateControls();
}

// ---- Commands ----

bool CApp::HandleCommand(CommandId command) {
    // Returns true for each command handled here; false lets the caller try others.
    switch (command) {
        case Cmd("IDEN"):
        case Cmd("IDES"):
            ToggleIdentification(*this);
            return true;
        case Cmd("CURS"):
        case Cmd("CUR2"):
        case Cmd("PROG"):
            // Scrolling to the song being identified belongs to the list view.
            return true;
        case Cmd("GROU"):
            FindDuplicates();
            return true;
        case Cmd("UNGR"):
            ClearGroups();
            return true;
        case Cmd("DELB"):
            TrashSelected();
            return true;
        case Cmd("RENB"):
            RenameSelected();
            return true;
        case Cmd("SAVE"):
            SaveSongs(true);
            return true;
        case Cmd("SAVA"):
            SaveSongs(false);
            return true;
        // Marks each selected song modified without touching its data, so a later save writes it.
        case Cmd("MSSD"):
            for (CSong* song : selection) song->modified = true;
            UpdateControls();
            return true;
        case Cmd("DRAW"):
            drawerOpen = !drawerOpen;
            UpdateControls();
            return true;
        case Cmd("TULB"):
            prefs.toolbarVisible = prefs.toolbarVisible ? 0 : 1;
            UpdateControls();
            return true;
        case Cmd("LOGN"):
            // While a check runs, LOGN opens the preferences instead of starting a second check.
            if (reloginJob)
                HandleCommand(Cmd("pref"));
            else
                StartStoredLogin();
            return true;
        case Cmd("pref"):
            shell_.OpenPreferences();
            return true;
        case Cmd("hUpd"):
            StartVersionCheck(true);
            return true;
        // Resetting nextVersionCheck to 0 lets an automatic check start at the next tick once
        // enabled, subject to the other conditions in StartVersionCheck.
        case Cmd("CHNW"):
            prefs.autoVersionCheck = prefs.autoVersionCheck ? 0 : 1;
            prefs.nextVersionCheck = 0;
            return true;
        case Cmd("clos"):
        case Cmd("quit"):
            RequestQuit();
            return true;
        case Cmd("ok  "):
            // The end of the save run quits (Tick step 6).
            quitAfterSave = true;
            // A save run that cannot start would never reach the quit, so the quit flags are
            // cleared and the application stays open.
            if (!SaveSongs(false)) {
                quitAfterSave = false;
                quitSheetShown = false;
            }
            return true;
        // Reached from the Don't Save button and also from RequestQuit when nothing is modified.
        case Cmd("not!"):
            EndProcess();
            return true;
        case Cmd("othr"):
            quitSheetShown = false;
            UpdateControls();
            return true;
        default:
            return false;
    }
}

// Asks up to two questions. The first asks whether to abandon a running identification; any answer
// other than 0 (Quit) keeps the run and the application going. The second asks whether to save the
// modified songs.
void CApp::RequestQuit() {
    if (identifying) {
        const int answer = shell_.Ask("Song identification is in progress. Quit anyway?", "",
                                      {"Quit", "Cancel"}, 1);
        if (answer != 0) return;
        // Only the flag is cleared here; the next IdentifyTick cleans up the song in progress
        // through its stopped path.
        identifying = false;
        UpdateControls();
    }
    const int32_t modifiedCount = ModifiedCount();
    if (modifiedCount == 0) {
        HandleCommand(Cmd("not!"));
        return;
    }
    quitSheetShown = true;
    std::string text = modifiedCount == 1
                           ? std::string("You have made changes to one song")
                           : "You have made changes to " + std::to_string(modifiedCount) + " songs";
    text += ".\nSave those changes before quitting?";
    // Answers 0, 1 and 2 map to Save, Don't Save and Cancel; any answer outside that range is
    // handled as Cancel.
    static constexpr CommandId kSheetCommands[] = {Cmd("ok  "), Cmd("not!"), Cmd("othr")};
    const int answer = shell_.Ask(text, "", {"Save", "Don't Save", "Cancel"}, 0);
    HandleCommand(kSheetCommands[answer >= 0 && answer < 3 ? answer : 2]);
}

// The settings are saved even when quitting without saving songs; only the flag is raised here.
void CApp::EndProcess() {
    SaveSettings();
    terminateRequested_ = true;
}
