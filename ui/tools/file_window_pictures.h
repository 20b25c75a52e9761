#pragma once
// Pictures of the windows that act on song files (the tag editor, renaming,
// the delete question, the iTunes playlist chooser) for melodex-screenshots.

#include <QString>

class CMainWindow;

// Renders them to OUTDIR/NAME@SCALEx.png, with scratch files below home;
// false when a picture could not be written.
bool SaveFileWindowPictures(CMainWindow& window, const QString& outdir, const QString& scale, const QString& home);
