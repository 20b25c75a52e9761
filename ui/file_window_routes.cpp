/*
 * Installs the main window's routes for the windows that act on song files. SongActions makes the
 * play and tag-editor callbacks. CFileWindows owns the delete, rename and iTunes chooser windows
 * and registers the delete and rename windows with the application while it lives. The RENB and
 * ITUN routes hold a shared pointer to it, so these windows live as long as those routes.
 */
#include "ui/file_window_routes.h"

#include <memory>

#include "ui/delete_window.h"
#include "ui/itunes_chooser.h"
#include "ui/main_window.h"
#include "ui/player.h"
#include "ui/rename_window.h"
#include "ui/tag_editor_window.h"
#include "ui/window_routes.h"

namespace {

// Plays a song in the main window's player, offered while that player is
// routed (PLAY).
CSongActions SongActions(CMainWindow& window, CWindowRoutes& routes) {
    CSongActions actions;
    // The check is made at each call, so it follows routes set or removed later.
    actions.canPlay = [&routes] { return routes.Has(Sig("PLAY")); };
    actions.play = [&window](CSong& song) { window.Player().PlaySong(song); };
    // Captures a copy of actions made before showTags is set, so the editor it opens can play
    // songs but has no tag-editor action of its own.
    actions.showTags = [actions](CSong& song) {
        // The tag editor lives for one opening.
        CTagEditorWindow editor(actions);
        editor.Open(song);
    };
    return actions;
}

// The windows that exist once, kept as long as the routes; the application
// forgets them first.
class CFileWindows {
public:
    CFileWindows(CMainWindow& window, const CSongActions& actions)
        : app_(window.App()),
          deleteWindow_(actions),
          chooser_([&app = app_](std::unique_ptr<CItunesLibrary> importer, int32_t playlist, bool incompleteOnly) {
              // Returns whether the import started, after the controls are brought up to date.
              const bool started = app.ImportPlaylist(std::move(importer), playlist, incompleteOnly);
              app.UpdateControls();
              return started;
          }) {
        app_.deleteWindow = &deleteWindow_;
        app_.renameWindow = &renameWindow_;
    }
    ~CFileWindows() {
        // Cleared only while it still points here, so a window registered later is left alone.
        if (app_.deleteWindow == &deleteWindow_) app_.deleteWindow = nullptr;
        if (app_.renameWindow == &renameWindow_) app_.renameWindow = nullptr;
    }
    CFileWindows(const CFileWindows&) = delete;
    CFileWindows& operator=(const CFileWindows&) = delete;

    CItunesChooser& Chooser() { return chooser_; }

private:
    CApp& app_;
    CDeleteWindow deleteWindow_;
    CRenameWindow renameWindow_;
    CItunesChooser chooser_;
};

}  // namespace

void InstallFileWindowRoutes(CMainWindow& window, CWindowRoutes& routes) {
    const CSongActions actions = SongActions(window, routes);
    auto windows = std::make_shared<CFileWindows>(window, actions);
    routes.Set(Sig("ADVA"), [&window, actions] {
        CApp& app = window.App();
        // Acts only on exactly one selected song and only while no long operation runs.
        if (app.selection.size() != 1 || app.LongOperationRuns()) return;
        // Edits pending in the drawer are stored before the song is opened in the editor.
        window.Drawer().StoreEdits();
        actions.showTags(*app.selection.front());
    });
    routes.Set(Sig("RENB"), [&window, windows] {
        window.Drawer().StoreEdits();
        window.App().RenameSelected();
    });
    routes.Set(Sig("ITUN"), [&window, windows] {
        if (!window.App().LongOperationRuns()) windows->Chooser().Open();
    });
}
