/*
 * A modal window that shows one song's file in detail: its tag frames in a list with the selected
 * frame's value, the file's size, length, path, icon and dates, and the MPEG stream's properties.
 * From it the user can delete a frame, reveal the file or play the song. Open calls Prepare, which
 * creates the window on first use and fills every pane from the song's path, then runs the modal
 * loop. The clos command ends that loop, and Open clears song_ afterwards. Deleting a frame
 * rereads both the frame list and the file pane, since the file has changed.
 */
#include "ui/tag_editor_window.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "audio/mpeg_info.h"
#include "foundation/clock.h"
#include "foundation/desktop.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "library/song.h"
#include "ui/alert.h"

namespace {

// The path is shortened in the middle to fit this width.
constexpr int kPathWidth = 376;

// Any nonzero flag reads "Yes".
const char* YesNo(int32_t bit) { return bit != 0 ? "Yes" : "No"; }

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The icon a file manager shows for the file.
QIcon FileIcon(const QString& path) {
    const QFileInfo info(path);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    const QIcon fallback = QFileIconProvider().icon(info);
    // Tries the theme icon for the file's MIME type, then the type's generic icon, then the icon
    // the file-icon provider gives.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

}  // namespace

// Turns an age in seconds into a relative phrase placed after a date, hence the two leading
// spaces. Negative ages, and ages of 31 days (2678400 s) or more, give nothing. Example: 7300 s
// gives "(About 2 hours ago)" and 100000 s gives "(About a day ago)".
std::string FileAgeText(int64_t age) {
    char text[64] = {};
    if (age < 0) return {};
    if (age < 600) return "  (Less than ten minutes ago)";
    if (age < 3600) return "  (Less than an hour ago)";
    if (age < 86400) {
        FormatBounded(text, sizeof text, "  (About %d hours ago)", static_cast<int>(age / 3600));
        return text;
    }
    if (age < 2678400) {
        if (age / 86400 == 1) return "  (About a day ago)";
        FormatBounded(text, sizeof text, "  (About %d days ago)", static_cast<int>(age / 86400));
        return text;
    }
    return {};
}

std::string FileDateText(const QDateTime& when, int64_t now) {
    if (!when.isValid()) return {};
    const QDateTime local = when.toLocalTime();
    const QLocale locale;
    // The locale's own time format, without its seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Drops a seconds field together with its separator, so "h:mm:ss AP" becomes "h:mm AP".
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    const QString text = locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(" at ") +
                         locale.toString(local.time(), timeFormat.trimmed());
    // toSecsSinceEpoch does not depend on the time zone, so converting to local time first leaves
    // the age unchanged.
    return text.toStdString() + FileAgeText(now - local.toSecsSinceEpoch());
}

CTagEditorWindow::CTagEditorWindow(CSongActions actions) : actions_(std::move(actions)) {}

void CTagEditorWindow::Initialize() {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(10);
    if (auto* list = Control<QTreeWidget>(Sig("TAGS"))) {
        list->setFont(fixed);
        list->header()->setStretchLastSection(true);
        // Wide enough for a frame id in the fixed font: five W advances plus 16 pixels.
        list->setColumnWidth(0, QFontMetrics(fixed).horizontalAdvance(QStringLiteral("WWWWW")) + 16);
        // Selection changes go through ControlHit like a click, which shows the selected value.
        QObject::connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { ControlHit(Sig("TAGS")); });
        QObject::connect(list, &QTreeWidget::itemActivated, this, [this] { ShowSelectedValue(); });
    }
    if (auto* value = Control<QPlainTextEdit>(Sig("VALU"))) value->setFont(fixed);
    SetLocked(Sig("VALU"), true);
}

bool CTagEditorWindow::Prepare(CSong& song) {
    if (!HasWindow() && !CreateFromNib("id3Inspector4")) return false;
    song_ = &song;
    // The path is kept apart from song_, which Open clears when the window closes.
    path_ = song.fileRef.path;
    SetTitle(std::string("Tag Editor: ") + RepairUtf8(song.FileName()));
    ReadFrames();
    ShowFile();
    ShowStream();
    SetEnabled(Sig("PLAY"), actions_.CanPlay());
    SetEnabled(Sig("REVE"), song.fileRef.IsSet());
    SetEnabled(Sig("ICON"), song.fileRef.IsSet());
    SetValue(Sig("TABB"), 1);
    FocusControl(Sig("TAGS"));
    return true;
}

void CTagEditorWindow::Open(CSong& song) {
    if (!Prepare(song)) return;
    // Returns only after the clos command quits the modal loop.
    RunModal();
    Close();
    song_ = nullptr;
}

void CTagEditorWindow::ReadFrames() {
    frames_.clear();
    // The list is rebuilt from scratch, so no old selection survives the reread.
    const int32_t error = ListTagFrames(path_, frames_);
    if (auto* list = Control<QTreeWidget>(Sig("TAGS"))) {
        list->clear();
        for (const CTagFrame& frame : frames_) {
            auto* row = new QTreeWidgetItem({FromUtf8(frame.id), FromUtf8(frame.description)});
            row->setToolTip(1, FromUtf8(frame.description));
            list->addTopLevelItem(row);
        }
    }
    // An empty list alone would not tell a file without a tag from one that cannot be read.
    SetText(Sig("VALU"), error != 0 ? "The tag could not be read.\n" + ErrorMessage(error) : std::string());
    // Delete stays off until a frame is selected.
    Disable(Sig("DELT"));
}

void CTagEditorWindow::ShowFile() {
    char text[64] = {};
    const QString path = PathForDisplay(path_, false);
    const QFileInfo info(path);
    // A missing file shows a size of 0.
    FormatSize(text, sizeof text, info.exists() ? info.size() : 0, false);
    SetText(Sig("SIZE"), text);
    // Without a song, the length shows "00:00".
    const int32_t seconds = song_ != nullptr ? song_->lengthSeconds : 0;
    FormatBounded(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    SetText(Sig("TIME"), text);
    if (auto* icon = Control<QToolButton>(Sig("ICON"))) icon->setIcon(FileIcon(path));
    SetText(Sig("NAME"), PathForDisplay(path_, true).toStdString());
    if (auto* label = Control<QLabel>(Sig("PATH"))) {
        label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, kPathWidth));
        label->setToolTip(path);
    }
    const int64_t now = Clock().WallTime();
    // A file system that keeps no creation time shows none.
    const std::pair<ControlSig, QDateTime> dates[] = {{Sig("CREA"), info.birthTime()}, {Sig("MODI"), info.lastModified()}};
    for (const auto& [sig, date] : dates) {
        const std::string text = FileDateText(date, now);
        SetText(sig, text);
        // A long date of some locales may not fit the pane.
        if (QWidget* label = GetControl(sig)) label->setToolTip(QString::fromStdString(text));
    }
}

void CTagEditorWindow::ShowStream() {
    CMpegInfo info;
    info.Analyse(path_.c_str());
    char text[64] = {};
    FormatBitrate(text, sizeof text, info.Bitrate());
    SetText(Sig("BITR"), text);
    const int32_t rate = info.SampleRate();
    // 44100 shows as "44 kHz"; values of 1000 or less show unchanged.
    FormatBounded(text, sizeof text, "%d kHz", rate > 1000 ? rate / 1000 : rate);
    SetText(Sig("SAMR"), text);
    FormatMpegFormat(text, sizeof text, info.VersionNumber(), info.LayerNumber());
    SetText(Sig("FORM"), text);
    SetText(Sig("CHAN"), ChannelModeName(info.ChannelMode()));
    SetText(Sig("EMPH"), EmphasisName(info.Emphasis()));
    SetText(Sig("PADD"), YesNo(info.Padding()));
    SetText(Sig("PRIV"), YesNo(info.PrivateBit()));
    SetText(Sig("COPY"), YesNo(info.Copyright()));
    SetText(Sig("ORIG"), YesNo(info.Original()));
}

int CTagEditorWindow::SelectedRow() const {
    auto* list = Control<QTreeWidget>(Sig("TAGS"));
    if (list == nullptr) return -1;
    int first = -1;
    for (const QTreeWidgetItem* item : list->selectedItems()) {
        const int row = list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
        // Keeps the lowest row among the selected items; with nothing selected the result is -1.
        if (first < 0 || row < first) first = row;
    }
    return first;
}

void CTagEditorWindow::ShowSelectedValue() {
    const int row = SelectedRow();
    // A row outside frames_ (nothing selected, or the list out of step) clears the value and
    // disables delete.
    if (row < 0 || row >= static_cast<int>(frames_.size())) {
        SetText(Sig("VALU"), "");
        Disable(Sig("DELT"));
        return;
    }
    SetText(Sig("VALU"), frames_[row].value);
    SetEnabled(Sig("DELT"), true);
}

void CTagEditorWindow::DeleteSelectedFrame() {
    const int row = SelectedRow();
    if (row < 0 || row >= static_cast<int>(frames_.size())) return;
    char message[128] = {};
    FormatBounded(message, sizeof message, "Delete selected tag (%s)?", frames_[row].id.c_str());
    // Only the first button, Delete, goes on; any other answer leaves the file alone.
    const int answer = Alert(EAlertKind::Stop, message, "WARNING: This action can not be undone.",
                             {"Delete", "Cancel"}, 2, Widget());
    if (answer != 1) return;
    // The list row is passed as the frame index, relying on the list showing the frames in the
    // order ListTagFrames returned them.
    const int32_t error = DeleteTagFrame(path_, row);
    if (error != 0) {
        Alert(EAlertKind::Stop, "The frame " + frames_[row].id + " could not be deleted.", ErrorMessage(error),
              {"OK"}, 1, Widget());
    }
    // Rereads even after a failed delete, so the list and the size show the file as it now is.
    ReadFrames();
    ShowFile();
}

void CTagEditorWindow::Reveal() const {
    if (!path_.empty()) Desktop().RevealFile(path_);
}

bool CTagEditorWindow::ControlHit(ControlSig sig) {
    switch (sig) {
        case Sig("TAGS"): ShowSelectedValue(); return true;
        // The icon button reveals the file, like the REVE command.
        case Sig("ICON"): Reveal(); return true;
        default: return false;
    }
}

bool CTagEditorWindow::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("DELT"): DeleteSelectedFrame(); return true;
        case Sig("REVE"): Reveal(); return true;
        case Sig("PLAY"):
            if (song_ != nullptr && actions_.CanPlay()) actions_.play(*song_);
            return true;
        case Sig("clos"):
            // Drops the frame list before hiding the window and leaving the modal loop.
            frames_.clear();
            Hide();
            QuitModal();
            return true;
        default: return false;
    }
}
