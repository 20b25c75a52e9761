#include "ui/window_routes.h"

#include "ui/about_box.h"
#include "ui/file_window_routes.h"
#include "ui/main_window.h"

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
}
