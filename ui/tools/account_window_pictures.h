#pragma once
// Pictures of the preferences (each tab, the account tab in several states),
// the account purchase form, the lyrics window and the update download
// window for melodex-screenshots.

#include <QString>

class CMainWindow;

// Renders the windows to OUTDIR/NAME@SCALEx.png; false when a picture could
// not be written. The lyrics window shows the drawer's song.
bool SaveAccountWindowPictures(CMainWindow& window, const QString& outdir, const QString& scale);
