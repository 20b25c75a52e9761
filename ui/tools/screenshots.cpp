// melodex-screenshots OUTDIR [SCALE]: renders the main window in several
// states to OUTDIR/main-STATE@SCALEx.png, and the other windows (the
// player and frames of the about box's show among them) to
// OUTDIR/NAME@SCALEx.png (run it under the offscreen
// platform with QT_SCALE_FACTOR=SCALE; tools/screenshots does both scales).
// melodex-screenshots --app-icon FILE SIZE renders the application icon.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/clock.h"
#include "foundation/text.h"
#include "library/file_ref.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/song_list_view.h"
#include "ui/tools/account_window_pictures.h"
#include "ui/tools/file_window_pictures.h"
#include "ui/tools/media_window_pictures.h"

namespace {

// The texts are copied into a song's tags; an empty string leaves that tag blank.
struct SSongText {
    const char* title;
    const char* artist;
    const char* album;
    const char* genre;
    const char* year;
};

// Thirty songs in several scripts (what the fonts of a plain system draw).
const SSongText kSongs[] = {
    {"Café del Mar", "Energy 52", "Café del Mar Volumen Cuatro", "Trance", "1997"},
    {"Kalinka", "Хор Александрова", "Русские песни", "Folk", "1965"},
    {"Ωδή στον Αλέξη", "Νίκος Ξυλούρης", "Ριζίτικα", "Folk", "1972"},
    {"Jerusalem of Gold", "נעמי שמר", "ירושלים של זהב", "Folk", "1967"},
    {"Ya Rayah", "رشيد طه", "Diwân", "World Music", "1998"},
    {"Tsitsernak", "Ֆիլհարմոնիկ", "Հայկական երգեր", "Classical", "1980"},
    {"Suliko", "ნინო ჩხეიძე", "ქართული სიმღერები", "Folk", "1958"},
    {"Über den Wolken", "Reinhard Mey", "Mein achtel Lorbeerblatt", "Pop", "1974"},
    {"Déjà vu", "Françoise Hardy", "Comment te dire adieu", "Chanson", "1968"},
    {"Żółta łódź", "Czesław Niemen", "Dziwny jest ten świat", "Rock", "1967"},
    {"Smörgåsbord", "Åsa Jinder", "Nyckelharpa", "Folk", "1994"},
    {"Αγάπη μου", "Χάρις Αλεξίου", "Η Τσαχπίνα", "Pop", "1982"},
    {"Звезда по имени Солнце", "Кино", "Звезда по имени Солнце", "Rock", "1989"},
    {"Intro", "Nobody", "Demo Tape", "", ""},
    {"INTRO", "Somebody Else", "Another Demo", "", "2001"},
    {"São Paulo", "Tom Zé", "Grande Liquidação", "Samba", "1968"},
    {"Cumbia del Río", "Los Ángeles Azules", "Inolvidables", "Latin", "1996"},
    {"Ночь", "Андрей Губин", "Ночь", "Pop", "1996"},
    {"Čardáš", "Vittorio Monti", "Violin Favourites", "Classical", "1904"},
    {"Fjärran han dröjer", "Jussi Björling", "Svenska visor", "Classical", "1950"},
    {"Halo", "Beyoncé", "I Am... Sasha Fierce", "R&B", "2008"},
    {"Señor", "Bob Dylan", "Street-Legal", "Rock", "1978"},
    {"Mañana", "Peggy Lee", "Mañana", "Jazz", "1948"},
    {"Ψυχή μου", "Μίκης Θεοδωράκης", "Επιτάφιος", "Classical", "1960"},
    {"Köln Concert, Pt. I", "Keith Jarrett", "The Köln Concert", "Jazz", "1975"},
    {"Über alles", "", "", "", ""},
    {"Track 27", "Unknown Artist", "", "", ""},
    {"Lumière", "Ibrahim Maalouf", "Illusions", "Jazz", "2013"},
    {"Besame mucho", "Consuelo Velázquez", "Boleros", "Latin", "1941"},
    {"Ñandutí", "Agustín Barrios", "Guitar Works", "Classical", "1930"},
};

// kFixtures, kLengths and kRates are parallel arrays indexed by song index % 7, so their orders
// must match. For example, song index 9 uses entry 2: short_48k_stereo_cbr64.mp3, 3 s, 48000 Hz.
const char* const kFixtures[] = {"short_44k_stereo_cbr128.mp3", "song_22k_mono_3min.mp3", "short_48k_stereo_cbr64.mp3",
                                 "song_8k_mono_75s.mp3",        "short_44k_stereo_vbr.mp3", "song_44k_stereo_4min.mp3",
                                 "short_22k_mono_cbr32.mp3"};
const int32_t kLengths[] = {3, 180, 3, 75, 3, 240, 3};
const int32_t kRates[] = {44100, 22050, 48000, 8000, 44100, 44100, 22050};

// An analysis that never finishes while the pictures are taken: the songs
// being identified show their busy arrows.
void SlowDigest(const char*, char* digest, int32_t* fileSize, int32_t* playingTime, int32_t* bitrate) {
    // The 30 s sleep outlasts the pictures. The fixed 32-character text plus its terminator fills
    // the 33 bytes given for the digest.
    QThread::sleep(30);
    CopyBounded(digest, 33, "0123456789abcdef0123456789abcdef");
    *fileSize = 1;
    *playingTime = 1;
    *bitrate = 128;
}
// Gives an empty token.
void NoToken(const char*, char* destination, size_t capacity) { CopyBounded(destination, capacity, ""); }

// Each tick runs the main window's Tick, processes events, then sleeps 20 ms; the default of 3
// gives about 60 ms.
void Settle(CMainWindow& window, int ticks = 3) {
    for (int i = 0; i < ticks; ++i) {
        window.Tick();
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

bool Save(CMainWindow& window, const QString& outdir, const QString& state, const QString& scale) {
    Settle(window);
    const QPixmap picture = window.Widget()->grab();
    const QString path = QDir(outdir).filePath(QStringLiteral("main-%1@%2x.png").arg(state, scale));
    if (!picture.save(path)) {
        std::fprintf(stderr, "melodex-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Paints the icon onto a transparent square image. The painter is scoped so it ends before the
// save. The save result becomes the exit status, 0 or 1.
int RenderIcon(const QString& path, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        ApplicationIcon().paint(&painter, image.rect());
    }
    return image.save(path) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an output folder or flag, prints the usage and exits with status 2.
    if (argc < 2) {
        std::fputs("usage: melodex-screenshots OUTDIR [SCALE] | --app-icon FILE SIZE\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodex"));
    // The icon mode needs the flag, the file and the size; with fewer arguments the flag is taken
    // as OUTDIR.
    if (QString::fromLocal8Bit(argv[1]) == QLatin1String("--app-icon") && argc >= 4)
        return RenderIcon(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());

    const QString outdir = QString::fromLocal8Bit(argv[1]);
    // SCALE only names the files and defaults to "1"; the drawing scale comes from the
    // environment.
    const QString scale = argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("1");
    QDir().mkpath(outdir);
    QTemporaryDir home;
    // Nothing of the user's: a scratch preferences folder, no network.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("MELODEX_ID_HOST", "127.0.0.1:9");
    const CAppPaths paths{QFile::encodeName(home.filePath(QStringLiteral("Melodex.prefs"))).toStdString(),
                          QFile::encodeName(home.filePath(QStringLiteral("Melodex.cache"))).toStdString()};
    {
        // A first CApp writes the prefs and is destroyed before the main window reads the same
        // paths. It sets a demo intro account with 42 identifications left, and turns off the
        // version check and the script menu.
        CApp writer(NullShell(), paths);
        CopyBounded(writer.prefs.userName, sizeof writer.prefs.userName, "demo");
        CopyBounded(writer.prefs.password, sizeof writer.prefs.password, "demo");
        writer.prefs.introAccount = 1;
        writer.prefs.identificationsLeft = 42;
        writer.prefs.autoVersionCheck = 0;
        writer.prefs.iTunesScriptMenu = 0;
        writer.SaveSettings();
    }

    CMainWindow window(paths);
    window.SetTerminateHandler([] {});
    if (!window.Start()) return 1;
    // Main-window pictures are 1000 by 560 until the drawer picture widens the window.
    window.Widget()->resize(1000, 560);
    CApp& app = window.App();
    bool ok = Save(window, outdir, QStringLiteral("empty"), scale);

    // Thirty songs in several scripts.
    const QString music = home.filePath(QStringLiteral("music"));
    QDir().mkpath(music);
    int index = 0;
    for (const SSongText& text : kSongs) {
        // The song index picks the fixture, and with it the length and rate.
        const int fixture = index % 7;
        // For example, index 0 gives "01 Café del Mar.mp3": index + 1 padded to two digits with
        // zeros.
        const QString file = QDir(music).filePath(QStringLiteral("%1 %2.mp3").arg(index + 1, 2, 10, QLatin1Char('0')).arg(QString::fromUtf8(text.title)));
        QFile::copy(QStringLiteral(MELODEX_FIXTURE_DIR "/") + QString::fromLatin1(kFixtures[fixture]), file);
        auto song = std::make_unique<CSong>();
        song->fileRef = MakeFileRef(QFile::encodeName(file).constData());
        CopyBounded(song->tags.title, sizeof song->tags.title, text.title);
        CopyBounded(song->tags.artist, sizeof song->tags.artist, text.artist);
        CopyBounded(song->tags.album, sizeof song->tags.album, text.album);
        CopyBounded(song->tags.genre, sizeof song->tags.genre, text.genre);
        CopyBounded(song->tags.year, sizeof song->tags.year, text.year);
        // Track numbers cycle from 1 to 12, so index 12 gets track 1 again.
        song->tags.track = index % 12 + 1;
        // savedTags equals tags, so a song counts as modified only after the changes below.
        song->savedTags = song->tags;
        song->lengthSeconds = kLengths[fixture];
        song->sampleRate = kRates[fixture];
        app.songs.Append(std::move(song));
        ++index;
    }
    // Results of an earlier identification: every status the list shows.
    auto match = [](CSong& song, const char* title, int32_t current) {
        // Appends two matches: a changed copy with the given title and album "Greatest Hits", then
        // the unchanged tags. current 0 picks the changed one and -1 picks none.
        CTagValues values = song.tags;
        CopyBounded(values.title, sizeof values.title, title);
        CopyBounded(values.album, sizeof values.album, "Greatest Hits");
        song.matches.Append(values);
        song.matches.Append(song.tags);
        song.currentMatch = current;
        song.identified = true;
        song.RecomputeModified();
    };
    match(*app.songs.At(0), "Café del Mar (Radio Edit)", 0);
    match(*app.songs.At(1), "Калинка", 0);
    match(*app.songs.At(2), "Ωδή", -1);
    // Songs 0 to 6 each get a different status: two matched, one matched with no current match,
    // one identified without matches, one failed, one edited by hand, and one marked by the app.
    app.songs.At(3)->identified = true;
    app.songs.At(4)->idFailed = true;
    CopyBounded(app.songs.At(5)->tags.comment, sizeof app.songs.At(5)->tags.comment, "edited by hand");
    app.songs.At(5)->RecomputeModified();
    app.songs.At(6)->markedByApp = true;
    // The list is marked dirty and settled before UpdateControls so the list and controls show the
    // new statuses.
    app.listDirty = true;
    Settle(window);
    app.UpdateControls();
    ok = Save(window, outdir, QStringLiteral("songs"), scale) && ok;

    // Identifying the songs from the tenth on.
    app.idAnalysis = CIdAnalysis{SlowDigest, NoToken};
    std::vector<CSong*> chosen;
    // Selects songs from index 9 to the end, 21 of the 30.
    for (int32_t i = 9; i < app.songs.Count(); ++i) chosen.push_back(app.songs.At(i));
    window.List().SelectSongs(chosen);
    window.HandleCommand(Sig("IDEN"));
    ok = Save(window, outdir, QStringLiteral("identifying"), scale) && ok;
    // The run is ended by clearing the flag and updating the controls; the analysis calls keep
    // sleeping.
    app.identifying = false;
    app.UpdateControls();

    // Duplicate groups: the copies of one fixture have one size.
    window.List().SelectSongs({});
    for (CSong& song : app.songs) {
        // The stopped run's analysis jobs still hold their songs.
        song.idFailed = false;
    }
    window.HandleCommand(Sig("GROU"));
    // Settles one tick at a time, at most 200 times (a few seconds), until duplicate finding ends.
    for (int i = 0; i < 200 && app.findingDuplicates; ++i) Settle(window, 1);
    ok = Save(window, outdir, QStringLiteral("groups"), scale) && ok;

    // The drawer open on a song with matches.
    window.HandleCommand(Sig("UNGR"));
    window.List().SelectSongs({app.songs.At(0)});
    if (!window.IsDrawerOpen(window.Drawer())) window.HandleCommand(Sig("DRAW"));
    window.Widget()->resize(1300, 600);
    ok = Save(window, outdir, QStringLiteral("drawer"), scale) && ok;

    // The other windows follow the main-window states and use the temporary home for scratch
    // files.
    ok = SaveFileWindowPictures(window, outdir, scale, home.path()) && ok;
    ok = SaveMediaWindowPictures(window, outdir, scale) && ok;
    ok = SaveAccountWindowPictures(window, outdir, scale) && ok;

    // The analysis workers sleep; they are left to the end of the process.
    std::fflush(stdout);
    // std::_Exit neither flushes stdio nor runs destructors, so stdout is flushed first to keep
    // the printed paths; the sleeping analysis calls are not waited for.
    std::_Exit(ok ? 0 : 1);
}
