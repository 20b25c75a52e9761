#include "ui/tools/account_window_pictures.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/app.h"
#include "foundation/text.h"
#include "ui/lyrics_window.h"
#include "ui/main_window.h"
#include "ui/prefs_window.h"
#include "ui/purchase_window.h"
#include "ui/updater_window.h"

namespace {

bool Picture(CWindow& window, const QString& outdir, const QString& name, const QString& scale) {
    window.Widget()->show();
    // Layout requests only: a timer could change the state being pictured.
    QCoreApplication::sendPostedEvents();
    const QString path = QDir(outdir).filePath(QStringLiteral("%1@%2x.png").arg(name, scale));
    if (!window.Widget()->grab().save(path)) {
        std::fprintf(stderr, "melodex-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The window of class T named name, once it runs modally.
template <typename T>
T* ModalWindow(const char* name) {
    // A top-level widget must be visible and carry the object name, map back to a window of type
    // T, and already be in its modal loop. A window that is shown but not yet running modally
    // gives nullptr, so the caller keeps polling.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String(name) || !widget->isVisible()) continue;
        auto* found = dynamic_cast<T*>(CWindow::OwnerOf(widget));
        if (found != nullptr && found->InModalLoop()) return found;
    }
    return nullptr;
}

// Runs the steps from inside the modal loop of the window named name, which
// the command opens; then closes it with close.
template <typename T>
void WhileModal(CMainWindow& main, ControlSig command, const char* name, ControlSig close,
                const std::function<void(T&)>& steps) {
    // The timer lives on this stack frame while main.HandleCommand blocks inside the window's
    // modal loop. Its timeouts are served by that loop, which is how the steps run while the
    // window is modal.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        T* shown = ModalWindow<T>(name);
        if (shown == nullptr) return;
        // Stopped before the steps so that the steps and the close happen only once.
        poll.stop();
        steps(*shown);
        // The close command ends the modal loop, which lets the blocked main.HandleCommand below
        // return.
        shown->HandleCommand(close);
    });
    // Started before the command, because HandleCommand does not return until the modal window is
    // closed.
    poll.start();
    main.HandleCommand(command);
}

// A non-empty name gets the password "secret" and an empty name gets an empty password. The intro
// flag is stored as 1 or 0.
void SetAccount(CApp& app, const char* name, int32_t left, bool intro) {
    CopyBounded(app.prefs.userName, sizeof app.prefs.userName, name);
    CopyBounded(app.prefs.password, sizeof app.prefs.password, name[0] != '\0' ? "secret" : "");
    app.prefs.identificationsLeft = left;
    app.prefs.introAccount = intro ? 1 : 0;
}

// Pictures tabs 1 to 4 of the preferences, with tab 1 shown in five account states. The prefs
// copied here are assigned back at the end, and the relogin job is reset, so later pictures see
// the original account.
bool PrefsPictures(CMainWindow& main, const QString& outdir, const QString& scale) {
    CApp& app = main.App();
    const CPrefs saved = app.prefs;
    bool ok = true;
    WhileModal<CPrefsWindow>(main, Sig("pref"), "Prefs", Sig("CANC"), [&](CPrefsWindow& prefs) {
        const auto account = [&](const char* picture, const std::function<void()>& state, const char* typed) {
            // Each state starts with no relogin job, no intro request and no failure flags, so one
            // picture's state does not leak into the next.
            app.reloginJob.reset();
            app.introRequest.reset();
            app.introLoginFailed = app.introRequestFailed = app.serverDown = false;
            state();
            // The typed fields are set apart from the prefs that the state lambda wrote;
            // RefreshAccountTab then redraws the tab from both.
            prefs.SetText(Sig("USER"), typed);
            prefs.SetText(Sig("PASS"), typed[0] != '\0' ? "secret" : "");
            prefs.RefreshAccountTab();
            ok = Picture(prefs, outdir, QString::fromLatin1(picture), scale) && ok;
        };
        prefs.SetValue(Sig("TABB"), 1);
        account("prefs-account-intro", [&] { SetAccount(app, "guest", 42, true); }, "");
        account("prefs-account-more", [&] { SetAccount(app, "ann", 0, false); }, "ann");
        account("prefs-account-failed", [&] {
            SetAccount(app, "ann", -1, false);
            app.serverDown = true;
        }, "ann");
        account("prefs-account-welcome", [&] { SetAccount(app, "", -1, false); }, "");
        account("prefs-account-checking", [&] {
            SetAccount(app, "", -1, false);
            // The pending intro request is what makes this the checking state. It is reset right
            // after the account states, before the other tabs are pictured.
            app.introRequest = CHttpRequest::Create("http://127.0.0.1:9/");
        }, "");
        app.introRequest.reset();
        prefs.SetValue(Sig("TABB"), 2);
        ok = Picture(prefs, outdir, QStringLiteral("prefs-identification"), scale) && ok;
        prefs.SetValue(Sig("TABB"), 3);
        // The size argument is 5 * 1048576 + 300000 = 5542880 bytes; 1234 is the first argument.
        prefs.SetText(Sig("TCSH"), CacheDescription(1234, 5 * 1048576 + 300000));
        prefs.SetEnabled(Sig("DCSH"), true);
        ok = Picture(prefs, outdir, QStringLiteral("prefs-cache"), scale) && ok;
        prefs.SetValue(Sig("TABB"), 4);
        ok = Picture(prefs, outdir, QStringLiteral("prefs-itunes"), scale) && ok;
        // Returns to tab 1 before the close command ends the modal run.
        prefs.SetValue(Sig("TABB"), 1);
    });
    app.reloginJob.reset();
    app.prefs = saved;
    return ok;
}

// Opens the purchase form twice. The first run has no account of its own, with typed credentials.
// The second has account "ann" with 0 identifications left. The prefs are restored afterwards.
bool PurchasePictures(CMainWindow& main, const QString& outdir, const QString& scale) {
    CApp& app = main.App();
    const CPrefs saved = app.prefs;
    bool ok = true;
    // Without an account of one's own, a new one is bought.
    SetAccount(app, "", -1, false);
    WhileModal<CPurchaseWindow>(main, Sig("PURC"), "Purchase", Sig("CANC"), [&](CPurchaseWindow& form) {
        form.SetText(Sig("PUSR"), "françoise");
        form.SetText(Sig("PPAS"), "secret");
        ok = Picture(form, outdir, QStringLiteral("purchase-new"), scale) && ok;
    });
    SetAccount(app, "ann", 0, false);
    WhileModal<CPurchaseWindow>(main, Sig("PURC"), "Purchase", Sig("CANC"), [&](CPurchaseWindow& form) {
        ok = Picture(form, outdir, QStringLiteral("purchase-more"), scale) && ok;
    });
    app.prefs = saved;
    return ok;
}

bool LyricsPictures(CMainWindow& main, const QString& outdir, const QString& scale) {
    // Without a song in the drawer, the lyrics window is not pictured and this counts as success.
    if (main.Drawer().Song() == nullptr) return true;
    bool ok = true;
    WhileModal<CLyricsWindow>(main, Sig("LYRI"), "LyricsFinder", Sig("CLOS"), [&](CLyricsWindow& lyrics) {
        // Sets controls by their four-letter names through the window's interface, so both states
        // are staged without a real search.
        ILyricsWindow& port = lyrics;
        // Searching, then a result found.
        for (const char* shown : {"FPRO", "WHEE"}) port.SetVisible(shown, true);
        for (const char* hidden : {"FIND", "FRES"}) port.SetVisible(hidden, false);
        ok = Picture(lyrics, outdir, QStringLiteral("lyrics-searching"), scale) && ok;
        // From the searching state to the result state: the progress controls and FIND are hidden,
        // then the match navigation, match text, lyrics and save button are filled in.
        for (const char* hidden : {"FPRO", "WHEE", "FIND"}) port.SetVisible(hidden, false);
        port.SetEnabled("PREV", true);
        port.SetEnabled("NEXT", true);
        port.SetText("MATC", "Café del Mar - Energy 52 - Café del Mar Volumen Cuatro");
        port.SetText("FRES", "Match 2 out of 5");
        port.SetVisible("FRES", true);
        port.SetText("LYRI", "(Instrumental)\n\nLa la la, el mar, el sol,\nthe waves go on and on...\n\n"
                             "Über den Wolken muss die Freiheit\nwohl grenzenlos sein.\n\nНочь, и тишина...");
        port.SetEnabled("SAVE", true);
        ok = Picture(lyrics, outdir, QStringLiteral("lyrics-result"), scale) && ok;
    });
    return ok;
}

bool UpdaterPictures(CMainWindow& main, const QString& outdir, const QString& scale) {
    // The update window is taken from the app and not run modally. If it is missing or not a
    // CUpdaterWindow, no pictures are taken and false is returned.
    auto* updater = dynamic_cast<CUpdaterWindow*>(main.App().updaterWindow);
    if (updater == nullptr) return false;
    IUpdaterWindow& port = *updater;
    port.Prepare("Downloading Melodex 2.1...",
                 "What's new in 2.1:\n- The preferences show \"how many\" identifications are left.\n"
                 "- Lyrics are saved in every tag version.\n- Faster adding of large folders.",
                 "http://www.melodex.invalid/download/Melodex-2.1.tar.gz");
    // The four progress texts and the progress bar's maximum and value all come from one
    // DownloadProgressTexts call, so the texts and the bar agree.
    const SDownloadProgress progress = DownloadProgressTexts(false, 3400000, 8200000, 210000, 17);
    port.SetText("DOWN", progress.downloaded);
    port.SetText("ELAP", progress.elapsed);
    port.SetText("SPEE", progress.speed);
    port.SetText("REMA", progress.remaining);
    port.SetProgress(0, progress.progressMax, progress.progressValue);
    bool ok = true;
    const struct {
        const char* name;
        bool details;
        bool notes;
    } states[] = {{"updater", false, false}, {"updater-details", true, false}, {"updater-notes", true, true}};
    // For each state the window is resized to the height UpdaterWindowHeight gives for its details
    // and notes flags, then grabbed.
    for (const auto& state : states) {
        port.SetSize(kUpdaterWindowWidth, UpdaterWindowHeight(state.details, true, state.notes));
        ok = Picture(*updater, outdir, QString::fromLatin1(state.name), scale) && ok;
    }
    // Ends the update window's modal state that Prepare set up.
    port.EndModal();
    return ok;
}

}  // namespace

// Runs the four groups in order; each runs even when an earlier one failed, and the result is
// false if any picture failed.
bool SaveAccountWindowPictures(CMainWindow& window, const QString& outdir, const QString& scale) {
    bool ok = PrefsPictures(window, outdir, scale);
    ok = PurchasePictures(window, outdir, scale) && ok;
    ok = LyricsPictures(window, outdir, scale) && ok;
    ok = UpdaterPictures(window, outdir, scale) && ok;
    return ok;
}
