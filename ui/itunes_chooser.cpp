/*
 * Shows the playlists of an iTunes library in a two-column list (name with a kind icon and
 * tooltip, then song count) and passes the chosen one to the import handler. Prepare builds the
 * window once, but it loads an importer only when none is held. Import moves the importer away and
 * Cancel drops it, so the next opening reads the library file again. FillRows rebuilds the rows in
 * the order PlaylistRowOrder gives and stores each playlist's index in its row, so
 * SelectedPlaylist can map a row back to its playlist. ControlHit keeps Import enabled only while
 * a row is selected.
 */
#include "ui/itunes_chooser.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "ui/icons.h"

namespace {

// Library and Smart get their own icons; Ordinary falls out of the switch to the generic playlist
// icon, as does any value outside the enum.
QIcon KindIcon(EPlaylistKind kind) {
    switch (kind) {
        case EPlaylistKind::Library: return ThemedIcon(QStringLiteral("music-library"));
        case EPlaylistKind::Smart: return ThemedIcon(QStringLiteral("smart-playlist"));
        case EPlaylistKind::Ordinary: break;
    }
    return ThemedIcon(QStringLiteral("playlist"));
}

QString KindName(EPlaylistKind kind) {
    switch (kind) {
        case EPlaylistKind::Library: return QStringLiteral("Library");
        case EPlaylistKind::Smart: return QStringLiteral("Smart playlist");
        case EPlaylistKind::Ordinary: break;
    }
    return QStringLiteral("Playlist");
}

}  // namespace

CItunesChooser::CItunesChooser(ImportHandler import, std::string libraryPath)
    : import_(std::move(import)), libraryPath_(std::move(libraryPath)) {}

void CItunesChooser::Initialize() {
    auto* list = Control<QTreeWidget>(Sig("LIST"));
    if (list == nullptr) return;
    QHeaderView* header = list->header();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setStretchLastSection(false);
    // The count column is fixed to the width of the sample text "Songs 00000" plus 12 pixels of
    // margin, which leaves room for a five-digit count.
    header->resizeSection(1, list->fontMetrics().horizontalAdvance(QStringLiteral("Songs 00000")) + 12);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(0, Qt::AscendingOrder);
    // Clicking column 1 orders the rows by song count and any other column uses the default order.
    // The indicator always shows ascending, and the selected playlist is passed on so it stays
    // selected through the rebuild.
    QObject::connect(header, &QHeaderView::sectionClicked, this, [this, header](int section) {
        byCount_ = section == 1;
        header->setSortIndicator(section, Qt::AscendingOrder);
        FillRows(SelectedPlaylist());
    });
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { ControlHit(Sig("LIST")); });
    // A double click (or Return on a row) acts as Import.
    QObject::connect(list, &QTreeWidget::itemActivated, this, [this] { HandleCommand(Sig("OKAY")); });
}

bool CItunesChooser::Prepare() {
    if (!HasWindow() && !CreateFromNib("iTunes")) return false;
    if (!importer_) {
        importer_ = std::make_unique<CItunesLibrary>();
        if (libraryPath_.empty())
            importer_->LoadPlaylists();
        else
            importer_->LoadPlaylists(libraryPath_);
    }
    FillRows(0);
    FocusControl(Sig("LIST"));
    return true;
}

void CItunesChooser::Open() {
    if (!Prepare()) return;
    RunModal();
}

void CItunesChooser::FillRows(int32_t selectPlaylist) {
    auto* list = Control<QTreeWidget>(Sig("LIST"));
    if (list == nullptr || !importer_) return;
    const std::vector<CPlaylist>& playlists = importer_->Playlists();
    rows_ = PlaylistRowOrder(playlists, byCount_);
    // Signals are blocked while the list is cleared and refilled, so no selection signal fires row
    // by row; ControlHit is called once at the end instead.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const int32_t index : rows_) {
        const CPlaylist& playlist = playlists[index];
        auto* row = new QTreeWidgetItem({QString::fromUtf8(playlist.name), QString::number(playlist.trackCount)});
        row->setIcon(0, KindIcon(playlist.kind));
        row->setToolTip(0, KindName(playlist.kind));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The row keeps its index into Playlists(), because the row order can differ from the
        // playlist order.
        row->setData(0, Qt::UserRole, index);
        list->addTopLevelItem(row);
        // Prepare passes 0, so the first playlist is selected on opening; -1 matches no row and
        // leaves the list without a selection.
        if (index == selectPlaylist) list->setCurrentItem(row);
    }
    ControlHit(Sig("LIST"));
}

int32_t CItunesChooser::SelectedPlaylist() const {
    auto* list = Control<QTreeWidget>(Sig("LIST"));
    if (list == nullptr) return -1;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // Only the first selected row counts; -1 means there is no list or no selection.
    return selected.isEmpty() ? -1 : selected.front()->data(0, Qt::UserRole).toInt();
}

void CItunesChooser::Import() {
    const int32_t playlist = SelectedPlaylist();
    if (playlist < 0 || !importer_) return;
    const bool incompleteOnly = GetValue(Sig("INCO")) != 0;
    // The add run owns the importer from here on, whatever becomes of it.
    std::unique_ptr<CItunesLibrary> importer = std::move(importer_);
    // The chooser is hidden and its modal run ended before the handler is called. From here on
    // importer_ is empty, so the next Prepare loads the library again.
    Hide();
    QuitModal();
    if (import_) import_(std::move(importer), playlist, incompleteOnly);
}

void CItunesChooser::Cancel() {
    // Dropping the importer makes the next opening read the library file afresh.
    importer_.reset();
    Hide();
    QuitModal();
}

bool CItunesChooser::ControlHit(ControlSig sig) {
    if (sig != Sig("LIST")) return false;
    SetEnabled(Sig("OKAY"), SelectedPlaylist() >= 0);
    return true;
}

bool CItunesChooser::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("OKAY"): Import(); return true;
        // "clos" (closing the window) is handled the same way as Cancel.
        case Sig("CANC"):
        case Sig("clos"): Cancel(); return true;
        default: return false;
    }
}
