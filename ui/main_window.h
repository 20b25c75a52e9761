#pragma once
// The main window "Dialog": the Qt front end of the application object. It
// owns the CApp, is its shell (rows, controls, status, progress sheets,
// questions), forwards the 0.1 s timer, the commands of its menus, buttons
// and the list to it, and holds the song list view and the inspector drawer.

#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/app.h"
#include "foundation/shell.h"
#include "ui/alert.h"
#include "ui/tag_drawer.h"
#include "ui/player.h"
#include "ui/progress_sheet.h"
#include "ui/busy_cursor.h"
#include "ui/window.h"
#include "ui/window_routes.h"

class CAboutBox;
class CSongListView;
class QMenu;

class CMainWindow : public CWindow, public IShell {
public:
    explicit CMainWindow(CAppPaths paths = {});
    ~CMainWindow() override;

    // Start-up: the window from its form, the drawer, the list, the
    // preferences, the window shown, the cache, then the preferences window
    // (no usable account) or a log-in check. False when the form is missing.
    bool Start();

    CApp& App() { return app_; }
    CSongListView& List() { return *list_; }
    CInspectorDrawer& Drawer() { return drawer_; }
    CWindowRoutes& Routes() { return routes_; }
    CPlayer& Player() { return player_; }
    // Made on first use and kept.
    CAboutBox& AboutBox();
    CProgressSheet* Sheet(const std::string& windowName);

    // Files and folders from the command line, another start, or a drop;
    // kept until no long operation runs when one does.
    void OpenPaths(const QStringList& paths);
    // The add dialog (AFIL).
    void ShowAddDialog();

    // Called once when the process should end (after the preferences were
    // saved); the default quits the event loop.
    void SetTerminateHandler(std::function<void()> handler) { onTerminate_ = std::move(handler); }
    bool Terminated() const { return terminated_; }
    int PreferencesRequests() const { return preferencesRequests_; }

    // --- CWindow ---
    void Initialize() override;
    bool HandleCommand(ControlSig command) override;
    bool UpdateCommandStatus(ControlSig command, QAction& item) override;
    bool GetIdealSize(QSize& size) override;
    bool ToggleToolbar() override;
    void Tick() override;

    // --- IShell ---
    bool HasWindows() const override { return true; }
    void RefreshSongRow(CSong* song) override;
    void UpdateControls() override;
    void ShowControls(const CControlState& state) override;
    void SetStatusText(const std::string& text) override;
    void ShowProgress(const std::string& title) override;
    void SetProgress(const std::string& text, double fraction) override;
    void HideProgress() override;
    int Ask(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
            int defaultButton) override;
    int Tell(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
             int defaultButton) override;
    void Alert(const std::string& message, const std::string& detail) override;
    void OpenPreferences() override;
    void Beep() override;
    void SetBusyCursor(bool busy) override;
    void ApplyWindowPrefs(const CPrefs& prefs) override;
    void CollectWindowPrefs(CPrefs& prefs) override;
    void ResetWindowPrefs(CPrefs& prefs) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int Question(EAlertKind kind, const std::string& message, const std::string& detail,
                 const std::vector<std::string>& buttons, int defaultButton);
    void BuildSearchMenu();
    void ConnectList();
    // After a command or a tick: rebuild the list when asked, show the
    // drawer the application wants, and end the process when it is time.
    void AfterChange();
    void SyncDrawer();
    void OnSelectionChanged();
    bool RunWindowCommand(ControlSig command);
    // Whether a command that opens a window can run in this build.
    bool WindowCommandAvailable(ControlSig command) const;
    void EndProcess();
    bool CanDrop() const;
    void OpenBundleDocument(const char* name);

    CApp app_;
    CWindowRoutes routes_;
    CInspectorDrawer drawer_;
    CPlayer player_{app_.prefs};
    std::unique_ptr<CAboutBox> aboutBox_;
    CSongListView* list_ = nullptr;
    QMenu* searchMenu_ = nullptr;
    std::map<std::string, std::unique_ptr<CProgressSheet>> sheets_;
    CProgressSheet* currentSheet_ = nullptr;
    std::string progressText_;
    double progressFraction_ = -1;
    QStringList pendingPaths_;
    std::function<void()> onTerminate_;
    CControlState shown_;
    bool controlsShown_ = false;
    CBusyCursor busyCursor_;
    bool refreshingRow_ = false;
    bool inTick_ = false;
    bool commandStatusQueued_ = false;
    bool drawerBlanked_ = false;  // emptied for the unsaved-changes sheet
    bool terminated_ = false;
    int preferencesRequests_ = 0;
    QRect unzoomedFrame_;
};
