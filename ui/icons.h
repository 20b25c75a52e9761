#pragma once
// The application's icons: SVG files in the resource ":/icons/NAME.svg",
// drawn in one style. Strokes written as currentColor take the palette's
// text colour, so the icons stay readable on dark themes; pixmaps are made
// for scale 1 and 2 so they stay sharp on high-density screens.

#include <QIcon>
#include <QString>
#include <cstdint>

// The icon NAME, or a null icon when there is none.
QIcon ThemedIcon(const QString& name);

// The song status icons shared with the list (":/songlist/icons/..."), for
// the status codes 0 to 5 (match chosen, no matches, own values kept,
// failed, modified, tagged by the application); null for -1 or any other code.
QIcon SongStatusIcon(int32_t status);

// The application icon.
QIcon ApplicationIcon();
