/*
 * Renders the tag editor, rename, delete question and playlist chooser windows to PNG files. Each
 * window is set up with Prepare, so it never runs a modal loop. It is then configured through its
 * setters, grabbed by Picture, and closed with Close. The tag editor and the delete question each
 * get their own copy of an MP3 fixture in a scratch folder, and the chooser gets a library XML
 * generated there. The results are combined so that every picture is attempted.
 */
#include "ui/tools/file_window_pictures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <string>

#include "fileops/delete_window.h"
#include "foundation/text.h"
#include "library/file_ref.h"
#include "library/song.h"
#include "ui/delete_window.h"
#include "ui/itunes_chooser.h"
#include "ui/main_window.h"
#include "ui/rename_window.h"
#include "ui/tag_editor_window.h"

namespace {

// Processes pending events three times before the grab, so the work posted by show, such as layout
// and painting, is handled first.
bool Picture(CWindow& window, const QString& outdir, const QString& name, const QString& scale) {
    window.Widget()->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QString path = QDir(outdir).filePath(QStringLiteral("%1@%2x.png").arg(name, scale));
    if (!window.Widget()->grab().save(path)) {
        std::fprintf(stderr, "melodex-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Copies a fixture into home under a new name and gives it owner read/write and group/other read
// permissions. Returns the copy's path in file-system encoding, which MakeFileRef takes.
std::string Copy(const QString& home, const char* fixture, const QString& name) {
    const QString target = QDir(home).filePath(name);
    QFile::copy(QStringLiteral(MELODEX_FIXTURE_DIR "/") + QString::fromLatin1(fixture), target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return QFile::encodeName(target).toStdString();
}

bool TagEditorPictures(const QString& outdir, const QString& scale, const QString& home) {
    CSong song;
    // The copy gets a name in Greek letters; the length of 1 s and the rate of 22050 Hz are set on
    // the song directly.
    song.fileRef = MakeFileRef(Copy(home, "tagged/eyed3_v24.mp3", QStringLiteral("Ελληνικά.mp3")).c_str());
    song.lengthSeconds = 1;
    song.sampleRate = 22050;
    CTagEditorWindow editor;
    if (!editor.Prepare(song)) return false;
    // Selects the first frame row when the list has any, so the picture shows a selected frame and
    // its value.
    if (auto* list = editor.Control<QTreeWidget>(Sig("TAGS")); list != nullptr && list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    bool ok = Picture(editor, outdir, QStringLiteral("tageditor-file"), scale);
    // Tab 2 of the editor is pictured as the stream view.
    editor.SetValue(Sig("TABB"), 2);
    ok = Picture(editor, outdir, QStringLiteral("tageditor-stream"), scale) && ok;
    editor.Close();
    return ok;
}

// Pictures the rename window in three layouts, each at its session width and the height for that
// layout. The first two show file 1 of 12 waiting for a decision. The last shows only progress, at
// file 5 of 12, with the cancel button titled "Stop" and the busy indicator on.
bool RenamePictures(const QString& outdir, const QString& scale) {
    CRenameWindow rename;
    rename.SetPresets(RenamePresets());
    if (!rename.Prepare()) return false;
    rename.SetLayout(ERenameLayout::Compact, CRenameSession::kWidth, CRenameSession::kCompactHeight);
    rename.SetCurrentName("01 Track 01.mp3");
    rename.SetNewName("Françoise Hardy - Comment te dire adieu.mp3");
    rename.SetPattern("%artist - %title");
    rename.EnableDecisions(true);
    rename.SetProgress(0, 12, "File 1 out of 12: Confirm Rename");
    bool ok = Picture(rename, outdir, QStringLiteral("rename-compact"), scale);
    rename.SetLayout(ERenameLayout::Full, CRenameSession::kWidth, CRenameSession::kFullHeight);
    ok = Picture(rename, outdir, QStringLiteral("rename-pattern"), scale) && ok;
    rename.SetLayout(ERenameLayout::ProgressOnly, CRenameSession::kWidth, CRenameSession::kProgressOnlyHeight);
    rename.SetCancelTitle("Stop");
    rename.ShowBusy(true);
    rename.SetProgress(4, 12, "File 5 out of 12: Renamed. Notifying iTunes...");
    ok = Picture(rename, outdir, QStringLiteral("rename-all"), scale) && ok;
    rename.Close();
    return ok;
}

// The delete question is built from the copied song by MakeDeleteQuestion and shown through
// Prepare with actions whose showTags does nothing.
bool DeletePicture(const QString& outdir, const QString& scale, const QString& home) {
    CSong song;
    song.fileRef = MakeFileRef(Copy(home, "song_44k_stereo_4min.mp3", QStringLiteral("Señor (copy 2).mp3")).c_str());
    song.lengthSeconds = 240;
    song.sampleRate = 44100;
    CSongActions actions;
    actions.showTags = [](CSong&) {};
    CDeleteWindow question(actions);
    if (!question.Prepare(MakeDeleteQuestion(song))) return false;
    const bool ok = Picture(question, outdir, QStringLiteral("delete"), scale);
    question.Close();
    return ok;
}

bool ChooserPicture(const QString& outdir, const QString& scale, const QString& home) {
    const std::string library = QFile::encodeName(QDir(home).filePath(QStringLiteral("library.xml"))).toStdString();
    {
        std::ofstream file(library);
        file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Playlists</key><array>";
        const struct {
            const char* name;
            const char* marker;
            int count;
        } kPlaylists[] = {
            {"Library", "<key>Master</key><true/>", 1842}, {"Road Trip", "", 37},
            {"Recently Added", "<key>Smart Info</key><data>AA==</data>", 25}, {"Café del Mar", "", 12},
            {"Top 25 Most Played", "<key>Smart Info</key><data>AA==</data>", 25}, {"Русский рок", "", 64},
            {"Don’t Stop", "", 9}, {"90’s Music", "<key>Smart Info</key><data>AA==</data>", 143},
        };
        for (const auto& playlist : kPlaylists) {
            file << "<dict><key>Name</key><string>" << playlist.name << "</string>" << playlist.marker
                 << "<key>Playlist Items</key><array>";
            for (int i = 0; i < playlist.count; ++i) file << "<dict><key>Track ID</key><integer>" << i << "</integer></dict>";
            file << "</array></dict>";
        }
        file << "</array></dict></plist>\n";
    }
    // The chooser reads the playlists from the generated library file.
    CItunesChooser chooser({}, library);
    if (!chooser.Prepare()) return false;
    const bool ok = Picture(chooser, outdir, QStringLiteral("itunes"), scale);
    chooser.Close();
    return ok;
}

}  // namespace

// The main window is not used. All scratch files go in home/file-windows, which is created first.
bool SaveFileWindowPictures(CMainWindow& /*window*/, const QString& outdir, const QString& scale, const QString& home) {
    const QString files = QDir(home).filePath(QStringLiteral("file-windows"));
    QDir().mkpath(files);
    bool ok = TagEditorPictures(outdir, scale, files);
    ok = RenamePictures(outdir, scale) && ok;
    ok = DeletePicture(outdir, scale, files) && ok;
    ok = ChooserPicture(outdir, scale, files) && ok;
    return ok;
}
