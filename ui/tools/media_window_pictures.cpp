/*
 * Renders the player and frames of the about box's show. The player is started with the main
 * window's PLAY command. It is given up to about a second to get past 800 ms of position, then
 * pictured while playing and after Pause, then closed. The about box's timer is stopped and its
 * show is stepped by hand to chosen ticks, so each frame is always the same.
 */
#include "ui/tools/media_window_pictures.h"

#include <QApplication>
#include <QDir>
#include <QMediaPlayer>
#include <QThread>
#include <cstdio>

#include "ui/about_box.h"
#include "ui/main_window.h"

namespace {

// Grabs a widget that is already shown, after one pass of event processing.
bool Picture(QWidget* widget, const QString& outdir, const QString& name, const QString& scale) {
    QApplication::processEvents();
    const QString path = QDir(outdir).filePath(QStringLiteral("%1@%2x.png").arg(name, scale));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "melodex-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool PlayerPictures(CMainWindow& window, const QString& outdir, const QString& scale) {
    // Volume is set in the prefs before PLAY so the player starts at full volume.
    window.App().prefs.playerVolume = 100;
    window.HandleCommand(Sig("PLAY"));
    CPlayer& player = window.Player();
    if (!player.HasWindow()) return false;
    // Into the song a little, so the position shows.
    for (int i = 0; i < 20 && player.Movie() != nullptr && player.Movie()->position() < 800; ++i) {
        QApplication::processEvents();
        QThread::msleep(50);
    }
    // One tick brings the player's shown state up to date before the grab.
    player.Tick();
    bool ok = Picture(player.Widget(), outdir, QStringLiteral("player-playing"), scale);
    player.Pause();
    ok = Picture(player.Widget(), outdir, QStringLiteral("player-paused"), scale) && ok;
    player.HandleCommand(Sig("clos"));
    return ok;
}

bool AboutPictures(CMainWindow& window, const QString& outdir, const QString& scale) {
    window.HandleCommand(Sig("abou"));
    CAboutBox& about = window.AboutBox();
    if (!about.HasWindow()) return false;
    // Driven tick by tick: each frame is the show at that tick.
    about.StopTimer();
    // Made the active window so the about box is drawn as active.
    QApplication::setActiveWindow(about.Widget());
    const struct {
        int tick;
        const char* name;
    } frames[] = {{6, "rising"},       {22, "settling"},      {80, "next"},       {230, "fading"},
                  {430, "contact"},    {900, "credits"},      {1440, "credits-3"}, {1720, "credits-4"},
                  {2220, "drawing-rising"}, {2290, "drawing"}, {2440, "link-rising"}, {2600, "link"}};
    bool ok = true;
    int ticked = 0;
    for (const auto& frame : frames) {
        // ticked carries over between frames, so the tick values must ascend. For example, after
        // tick 6 the "settling" frame needs 16 more ticks to reach 22.
        for (; ticked < frame.tick; ++ticked) about.Tick();
        ok = Picture(about.Widget(), outdir, QStringLiteral("about-%1").arg(QString::fromLatin1(frame.name)), scale) &&
             ok;
    }
    about.HandleCommand(Sig("clos"));
    return ok;
}

}  // namespace

// The player result is kept so the about box is pictured even when the player failed.
bool SaveMediaWindowPictures(CMainWindow& window, const QString& outdir, const QString& scale) {
    const bool player = PlayerPictures(window, outdir, scale);
    return AboutPictures(window, outdir, scale) && player;
}
