#include "ui/window_routes.h"

#include "app/app_account.h"
#include "ui/about_box.h"
#include "ui/file_window_routes.h"
#include "ui/lyrics_window.h"
#include "ui/main_window.h"
#include "ui/prefs_window.h"
#include "ui/purchase_window.h"
#include "ui/updater_window.h"

// Each window adds its route here when it is built, for example
//     routes.Set(Sig("abou"), [&window] { window.AboutBox().Show(); });
// The commands routed: ADVA (tag editor), PLAY (player), LYRI (lyrics finder),
// abou (about box), pref (preferences), ITUN (iTunes import), PURC (account
// purchase), RENB (rename; also sets CApp::renameWindow), and the update
// download window (CApp::updaterWindow).
void InstallWindowRoutes(CMainWindow& window, CWindowRoutes& routes) {
    // The drawer's song; the tag editor and the delete window play theirs
    // through window.Player() directly.
    routes.Set(Sig("PLAY"), [&window] {
        if (const CSong* song = window.Drawer().Song()) window.Player().PlaySong(*song);
    });
    routes.Set(Sig("abou"), [&window] { window.AboutBox().ShowBox(); });
    InstallFileWindowRoutes(window, routes);
    // The preferences and the account purchase form.
    {
        CApp& app = window.App();
        auto purchase = std::make_shared<CPurchaseWindow>(app);
        auto prefs = std::make_shared<CPrefsWindow>(app, window, *purchase);
        routes.Set(Sig("pref"), [prefs] { prefs->Open(); });
        routes.OnStateShown([raw = prefs.get()] {
            if (raw->IsVisible()) raw->RefreshAccountTab();
        });
        routes.Set(Sig("PURC"), [&app, purchase] {
            // A user with an account of his own buys more for it; anyone else a new one.
            const bool ownAccount = app.prefs.introAccount == 0 && app.prefs.userName[0] != '\0' &&
                                    app.prefs.password[0] != '\0';
            if (purchase->Run(ownAccount ? EPurchaseMode::MoreIdentifications : EPurchaseMode::NewAccount) &&
                !ownAccount) {
                app.SaveSettings();
                StartLoginFromPrefs(app, app.prefs.userName, app.prefs.password);
                app.UpdateControls();
            }
        });
    }
    // The lyrics of the drawer's song; closing shows the song again in the drawer.
    {
        auto lyrics = std::make_shared<CLyricsWindow>([&window](CSong* song) {
            if (window.Drawer().Song() == song) window.Drawer().ShowSong(song);
        });
        routes.Set(Sig("LYRI"), [&window, lyrics] { lyrics->Open(window.Drawer().Song()); });
    }
    // The update download.
    {
        auto updater = std::make_shared<CUpdaterWindow>(window.App(), window);
        window.App().updaterWindow = updater.get();
        routes.Keep(updater);
    }
}
