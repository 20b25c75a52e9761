#pragma once
// Pictures of the player and of frames of the about box's credits show for
// melodex-screenshots.

#include <QString>

class CMainWindow;

// Plays the drawer's song and renders the player playing and paused, then
// the about box at chosen ticks of its show, to OUTDIR/NAME@SCALEx.png;
// false when a picture could not be written.
bool SaveMediaWindowPictures(CMainWindow& window, const QString& outdir, const QString& scale);
