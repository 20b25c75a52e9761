/*
 * Shows the song list as a tree view over CSongListModel, keeping the application's selection,
 * sort and visible rows in step with it, and turning header clicks, keys, mouse clicks, menus and
 * drops into changes of app state. Rebuild is the main path: RebuildRows normalizes groups,
 * rebuilds the model, reopens groups, restores selection and scroll, and reports the rows; Rebuild
 * then hands the selection to the app and updates controls. While rebuilding_ is set, the
 * selection and expansion handlers return early. Tick brings the sort in line with the app's and
 * repaints the status cells of songs being identified, whose animation frame comes from BusyFrame.
 */
#include "ui/song_list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "foundation/utf8.h"

namespace {

// Pause in typing after which the search text filters the rows.
constexpr int kSearchPauseMs = 250;
// The longest search text, in bytes.
constexpr qsizetype kSearchTextMax = 1023;
// Side of a status or busy icon in device-independent pixels; the delegate centres it in the cell.
constexpr int kStatusIconSize = 16;
// Busy arrows: frames per turn, and the least time between two frames.
constexpr int kBusyFrames = 12;
// About 16667 microseconds, so the arrows advance at most 60 frames a second.
constexpr auto kBusyFrameTime = std::chrono::microseconds(1'000'000 / 60);
// Search menu items 1 ... 11 are the commands 3000 ... 3010.
constexpr CommandId kSearchScopeFirst = 3000;
// Eleven items; ChooseSearchScope refuses item 2.
constexpr int kSearchScopeItems = 11;

// Status codes 0 to 5 index the array directly, so the icon order must follow the status codes;
// any other code, negative ones included, gives the null icon and nothing is drawn. The icons are
// loaded on the first call only.
const QIcon& StatusIcon(int status) {
    static const QIcon icons[] = {
        QIcon(QStringLiteral(":/songlist/icons/status-match.svg")),
        QIcon(QStringLiteral(":/songlist/icons/status-no-match.svg")),
        QIcon(QStringLiteral(":/songlist/icons/status-own-values.svg")),
        QIcon(QStringLiteral(":/songlist/icons/status-failed.svg")),
        QIcon(QStringLiteral(":/songlist/icons/status-modified.svg")),
        QIcon(QStringLiteral(":/songlist/icons/status-tagged.svg")),
    };
    static const QIcon none;
    return status >= 0 && status < static_cast<int>(std::size(icons)) ? icons[status] : none;
}

const QIcon& BusyIcon() {
    static const QIcon icon(QStringLiteral(":/songlist/icons/status-busy.svg"));
    return icon;
}

// Cuts text to at most max bytes of UTF-8, never inside a character.
QString CutUtf8(const QString& text, qsizetype max) {
    // Text within the limit comes back unchanged, without decoding again; otherwise the kept byte
    // count comes from Utf8PrefixLength.
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= max) return text;
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    return QString::fromUtf8(bytes.constData(), static_cast<qsizetype>(Utf8PrefixLength(view, static_cast<size_t>(max))));
}

bool IsMp3Candidate(const QString& name) {
    // Only the part after the last dot counts, compared without case: "Song.MP3" passes,
    // "a.mp3.bak" and a name without a dot do not.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot).compare(QLatin1String(".mp3"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Draws the status column: a 16 x 16 icon centred in the cell, or the busy
// arrows turning while the song is being identified.
class CStatusDelegate : public QStyledItemDelegate {
public:
    // view_ gives the delegate the shared animation frame.
    explicit CStatusDelegate(CSongListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        // The item's own background (selection, alternating colours, focus) is drawn by the style
        // with its text and icon removed, so only the icon painted below appears.
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        // QRect::center rounds down: a 24-wide cell from x 0 has centre 11, so the square spans 4
        // to 19 and leaves four pixels on each side.
        const QRect square(option.rect.center().x() - kStatusIconSize / 2 + 1,
                           option.rect.center().y() - kStatusIconSize / 2 + 1, kStatusIconSize, kStatusIconSize);
        if (index.data(CSongListModel::BusyRole).toBool()) {
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            // Moving the origin to the square's centre before rotating turns the arrows in place;
            // each frame adds 30 degrees (360 / 12). save and restore keep the transform off later
            // painting.
            painter->translate(QRectF(square).center());
            painter->rotate(360.0 * view_->BusyFrame() / kBusyFrames);
            BusyIcon().paint(painter, QRect(-kStatusIconSize / 2, -kStatusIconSize / 2, kStatusIconSize,
                                            kStatusIconSize));
            painter->restore();
            return;
        }
        const QIcon& icon = StatusIcon(index.data(CSongListModel::StatusRole).toInt());
        if (!icon.isNull()) icon.paint(painter, square);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // At least 24 by 18, so the icon always fits with a margin.
        return size.expandedTo(QSize(kStatusIconSize + 8, kStatusIconSize + 2));
    }

private:
    CSongListView* view_;
};

CSongListView::CSongListView(CApp& app, QWidget* parent)
    : QTreeView(parent),
      app_(app),
      model_(new CSongListModel(app.songs, this)),
      statusDelegate_(new CStatusDelegate(this)),
      searchTimer_(new QTimer(this)) {
    // The icons live in a static library, whose resources are not
    // registered on their own.
    Q_INIT_RESOURCE(song_list);
    // setupUi-style object name that other code can look the list up by.
    setObjectName(QStringLiteral("LIST"));
    setAccessibleName(tr("Songs"));
    setModel(model_);
    // Only the status column uses the icon delegate.
    setItemDelegateForColumn(0, statusDelegate_);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    // A double click emits songActivated rather than opening a group.
    setExpandsOnDoubleClick(false);
    // The disclosure is turned on by ApplyTreePosition, and only while groups are shown.
    setRootIsDecorated(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The list takes drops but never starts drags; drops go to the whole list, so no indicator is
    // drawn.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);

    QHeaderView* head = header();
    head->setSectionsMovable(false);
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(true);
    // Section -1 shows no arrow until SetSortColumn sets one.
    head->setSortIndicator(-1, Qt::AscendingOrder);
    head->setStretchLastSection(false);
    head->setMinimumSectionSize(ColumnSpec(0).minWidth);
    head->setSectionResizeMode(QHeaderView::Interactive);
    // The status column keeps the fixed width of its description, 24.
    head->setSectionResizeMode(0, QHeaderView::Fixed);
    head->resizeSection(0, ColumnSpec(0).maxWidth);
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(head, &QHeaderView::sectionClicked, this, &CSongListView::OnHeaderClicked);
    connect(head, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowHeaderMenu(header()->mapToGlobal(pos)); });
    // A column keeps to the limits of its header description.
    connect(head, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Size 0 is a column being hidden, before the header says so.
        if (section == 0 || size == 0 || header()->isSectionHidden(section)) return;
        const CColumnSpec& limits = ColumnSpec(section);
        const int limited = std::clamp(size, limits.minWidth, limits.maxWidth);
        if (limited != size) header()->resizeSection(section, limited);
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { OnExpandedChanged(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { OnExpandedChanged(index, false); });

    searchTimer_->setObjectName(QStringLiteral("searchPause"));
    // Single-shot and restarted by each keystroke, so it fires only after 250 ms without typing.
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(kSearchPauseMs);
    connect(searchTimer_, &QTimer::timeout, this, &CSongListView::ApplySearchNow);

    // Columns never configured take the header description's limits and
    // widths, every one shown; loaded preferences stay as they are.
    for (int i = 0; i < kPrefsColumnCount; ++i) {
        const CColumnSpec& limits = ColumnSpec(SectionOfPrefsColumn(i));
        CColumnPrefs& column = app_.prefs.columns[i];
        // A maxWidth of 0 marks a column never configured.
        if (column.maxWidth > 0) continue;
        column.minWidth = limits.minWidth;
        column.maxWidth = limits.maxWidth;
        // Half the maximum width but no less than the minimum: File Name gets 250, Length gets 50.
        column.width = std::max(limits.maxWidth / 2, limits.minWidth);
        column.visible = 1;
    }
    ApplyColumnWidths();
    // The first rows quietly: the window that hosts the list may not be
    // complete yet, so no controls are updated from here.
    SetSortColumn(app_.sortColumn, app_.sortDescending);
    RebuildRows();
}

CSongListView::~CSongListView() = default;

// ---- Rows ----

void CSongListView::Rebuild() {
    // The earlier selection is kept so that songSelectionChanged is emitted only when the rebuild
    // changed it.
    const std::vector<CSong*> before = app_.selection;
    RebuildRows();
    const std::vector<CSong*> now = SelectedSongs();
    app_.SetSelection(now);
    if (now != before) emit songSelectionChanged();
    app_.UpdateControls();
}

void CSongListView::RebuildRows() {
    // A pending reselect_ wins once and is consumed; without one, the app's current selection is
    // restored. The scroll position is read before the reset loses it.
    std::vector<CSong*> target = reselect_ ? std::move(*reselect_) : app_.selection;
    reselect_.reset();
    const int scroll = verticalScrollBar()->value();

    // selectionChanged and OnExpandedChanged return early while this is set, so the setExpanded
    // and select calls below do not write back into app state or leader flags.
    rebuilding_ = true;
    app_.songs.NormalizeGroups();
    // Groups are normalized before the model reads groupLeader.
    model_->Rebuild(searchText_, app_.prefs.searchScope, app_.sortColumn, app_.sortDescending);
    // Every row is drawn afresh; the next tick finds the busy songs again.
    busySongs_.clear();
    // Whether groups are shown may have changed with the new rows.
    ApplyTreePosition();
    if (model_->GroupsShown()) {
        const int rows = model_->rowCount();
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = model_->index(row, 0);
            const CSong* song = model_->SongAt(index);
            // Groups open before the rebuild are reopened from the flag kept on their leader.
            if (model_->hasChildren(index) && song->groupExpanded) setExpanded(index, true);
        }
    }
    ApplySelection(target, false);
    // Lays out the rows now, so the scroll bar's range fits the new rows before the old value is
    // set back.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(scroll);
    rebuilding_ = false;
    // Runs after the flag is cleared, with rows and expansion final.
    ReportRows();
}

void CSongListView::RefreshRow(CSong* song) {
    // A call made while one is already running returns at once.
    if (refreshing_ || song == nullptr) return;
    refreshing_ = true;
    song->RecomputeModified();
    model_->RefreshSong(song);
    refreshing_ = false;
}

void CSongListView::RefreshStatusCell(CSong* song) { model_->RefreshStatus(song); }

void CSongListView::Tick() {
    if (app_.sortColumn != model_->SortColumnKey() || app_.sortDescending != model_->SortDescending())
        SetSortColumn(app_.sortColumn, app_.sortDescending);
    // Nothing is left to do when no identification runs and no song was busy at the last tick. The
    // tick after the work ends still passes this test once, which repaints the last busy songs.
    if (!app_.identifying && busySongs_.empty()) return;
    std::vector<CSong*> busy;
    for (CSong& song : app_.songs)
        if (song.idJob != nullptr || song.idRequest != nullptr) busy.push_back(&song);
    // Songs that just finished get their final icon too.
    std::unordered_set<CSong*> still(busy.begin(), busy.end());
    for (CSong* song : busySongs_)
        if (!still.contains(song) && model_->HasRow(song)) RefreshStatusCell(song);
    // Busy cells are repainted every tick, which keeps the arrows turning.
    for (CSong* song : busy) RefreshStatusCell(song);
    busySongs_ = std::move(busy);
}

int CSongListView::BusyFrame() {
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // The frame advances at most once per 1/60 s of the steady clock, however many cells paint;
    // all arrows show the same frame, and painting more often does not make them spin faster.
    // After frame 11 comes 0.
    if (now - lastBusyAdvance_ > kBusyFrameTime.count()) {
        busyFrame_ = (busyFrame_ + 1) % kBusyFrames;
        lastBusyAdvance_ = now;
    }
    return busyFrame_;
}

void CSongListView::ScrollToSong(const CSong* song) {
    const QModelIndex index = model_->IndexOf(song);
    // A song without a row gives an invalid index and no scrolling.
    if (index.isValid()) scrollTo(index, QAbstractItemView::PositionAtTop);
}

void CSongListView::ApplyTreePosition() {
    if (!model_->GroupsShown()) {
        setRootIsDecorated(false);
        setTreePosition(0);
        return;
    }
    // The disclosure sits in the first visible configurable column, or in
    // the status column when none is shown.
    int position = 0;
    // Example: with File Name hidden and Length shown, the disclosure goes to section 2.
    for (int section = 1; section < kSongListColumns; ++section) {
        if (!header()->isSectionHidden(section)) {
            position = section;
            break;
        }
    }
    setTreePosition(position);
    setRootIsDecorated(true);
}

// ---- Selection ----

std::vector<CSong*> CSongListView::SelectedSongs() const {
    std::vector<CSong*> songs;
    const QItemSelection selection = selectionModel()->selection();
    std::unordered_set<CSong*> seen;
    // Ranges are grouped by parent, so each row is read under its own parent; the set drops songs
    // met twice.
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            CSong* song = model_->SongAt(model_->index(row, 0, range.parent()));
            if (song != nullptr && seen.insert(song).second) songs.push_back(song);
        }
    }
    // Enumeration order: top-level position, then the position under the leader.
    const auto place = [this](const CSong* song) {
        const QModelIndex index = model_->IndexOf(song);
        const QModelIndex parent = index.parent();
        // A top-level row sorts as (row, -1), so a leader at row 3 comes before its member 0,
        // which sorts as (3, 0).
        return parent.isValid() ? std::pair(parent.row(), index.row()) : std::pair(index.row(), -1);
    };
    std::sort(songs.begin(), songs.end(), [&](const CSong* a, const CSong* b) { return place(a) < place(b); });
    // Unless the sort is descending the list is reversed, by the same rule RowSongs follows, so
    // both give songs in the same direction.
    if (!app_.sortDescending) std::reverse(songs.begin(), songs.end());
    return songs;
}

std::vector<CSong*> CSongListView::RowSongs() const {
    std::vector<CSong*> songs;
    // TotalRows counts every row, closed members included, so it is an upper bound.
    songs.reserve(static_cast<size_t>(model_->TotalRows()));
    const int rows = model_->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model_->index(row, 0);
        songs.push_back(model_->SongAt(index));
        // Asking a row without members whether it is open costs a
        // persistent index; most rows have none.
        if (!model_->hasChildren(index) || !isExpanded(index)) continue;
        const int members = model_->rowCount(index);
        for (int member = 0; member < members; ++member) songs.push_back(model_->SongAt(model_->index(member, 0, index)));
    }
    if (!app_.sortDescending) std::reverse(songs.begin(), songs.end());
    return songs;
}

// Taken from the app, which holds what ReportRows last gave it.
int32_t CSongListView::RowCount() const { return app_.RowCount(); }

// Hands the app the rows now visible, in RowSongs order.
void CSongListView::ReportRows() { app_.SetRows(RowSongs()); }

void CSongListView::ApplySelection(const std::vector<CSong*>& songs, bool scrollTo) {
    // Songs are looked up by address only: a pointer that left the list is
    // never followed.
    const std::unordered_set<const CSong*> wanted(songs.begin(), songs.end());
    QItemSelection selection;
    QModelIndex first;
    // Consecutive wanted rows become one full-width range each, which keeps the selection small.
    // The loop runs one step past the last row to close a run that ends there: with rows 0 to 4
    // and {1, 2, 4} wanted, runs 1–2 and 4 close at rows 3 and 5.
    const auto addRuns = [&](const QModelIndex& parent) {
        const int rows = model_->rowCount(parent);
        int start = -1;
        for (int row = 0; row <= rows; ++row) {
            const bool take = row < rows && wanted.contains(model_->SongAt(model_->index(row, 0, parent)));
            if (take && start < 0) start = row;
            if (!take && start >= 0) {
                selection.select(model_->index(start, 0, parent), model_->index(row - 1, kSongListColumns - 1, parent));
                if (!first.isValid()) first = model_->index(start, 0, parent);
                start = -1;
            }
        }
    };
    // Members are searched only in open groups; a wanted song inside a closed group stays
    // unselected.
    if (!wanted.empty()) {
        addRuns({});
        const int rows = model_->rowCount();
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = model_->index(row, 0);
            if (model_->hasChildren(index) && isExpanded(index)) addRuns(index);
        }
    }
    // ClearAndSelect with an empty selection clears everything.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first.isValid()) {
        // The first selected row becomes current without changing the selection.
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        if (scrollTo) this->scrollTo(first);
    }
}

void CSongListView::SelectSongs(const std::vector<CSong*>& songs) { ApplySelection(songs, true); }

void CSongListView::SetReselect(std::vector<CSong*> songs) { reselect_ = std::move(songs); }

void CSongListView::RememberSelection() { reselect_ = SelectedSongs(); }

void CSongListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    // Ignored while rows are rebuilt or while the application quits after saving.
    if (rebuilding_ || app_.quitAfterSave) return;
    app_.SetSelection(SelectedSongs());
    emit songSelectionChanged();
    app_.UpdateControls();
}

void CSongListView::RemoveSelected() {
    // Nothing is removed while the app reports itself busy.
    if (app_.Busy()) return;
    const std::vector<CSong*> doomed = SelectedSongs();
    if (doomed.empty()) return;
    // Listeners hear of the removal before any pointer changes.
    emit aboutToRemoveSongs();
    const std::unordered_set<CSong*> gone(doomed.begin(), doomed.end());
    // The drawer and the app's selection drop the doomed songs before the list frees them.
    if (gone.contains(app_.drawerSong)) app_.drawerSong = nullptr;
    std::erase_if(app_.selection, [&](CSong* song) { return gone.contains(song); });
    // An empty reselect_ makes the rebuild select nothing rather than restore the old selection.
    reselect_ = std::vector<CSong*>{};
    selectionModel()->clear();
    app_.songs.Remove(doomed);
    Rebuild();
    emit songsRemoved();
}

void CSongListView::SelectIncomplete() {
    std::vector<CSong*> songs;
    for (CSong& song : app_.songs)
        if (song.IsIncomplete()) songs.push_back(&song);
    // ApplySelection then selects those of them that have visible rows.
    reselect_ = std::move(songs);
    Rebuild();
}

void CSongListView::SelectNeedingIdentification() {
    std::vector<CSong*> songs;
    for (CSong& song : app_.songs)
        if (song.NeedsIdentification()) songs.push_back(&song);
    reselect_ = std::move(songs);
    Rebuild();
}

void CSongListView::OnExpandedChanged(const QModelIndex& index, bool expanded) {
    if (rebuilding_ || app_.quitAfterSave) return;
    CSong* leader = model_->SongAt(index);
    if (leader == nullptr) return;
    // Stored on the leader, so RebuildRows reopens the group.
    leader->groupExpanded = expanded;
    if (!expanded) {
        // Rows inside a closed group are not selected.
        const int members = model_->rowCount(index);
        // The app's selection then holds no songs hidden in the closed group.
        if (members > 0)
            selectionModel()->select(QItemSelection(model_->index(0, 0, index),
                                                    model_->index(members - 1, kSongListColumns - 1, index)),
                                     QItemSelectionModel::Deselect);
    }
    // The visible rows changed, so they are reported, and the selection is read again.
    ReportRows();
    app_.SetSelection(SelectedSongs());
    app_.UpdateControls();
}

// ---- Search ----

void CSongListView::SetSearch(const QString& text, bool immediate) {
    const QString cut = CutUtf8(text, kSearchTextMax);
    // Groups are dissolved only when the text really changes; the same text passed again, e.g.
    // immediately after typing, leaves them alone.
    if (cut != pendingSearch_) {
        pendingSearch_ = cut;
        // Typing dissolves every duplicate group.
        for (CSong& song : app_.songs) song.groupLeader = nullptr;
    }
    // Immediate applies at once; otherwise each call restarts the pause.
    if (immediate) {
        searchTimer_->stop();
        ApplySearchNow();
    } else {
        searchTimer_->start();
    }
}

void CSongListView::ApplySearchNow() {
    // Stopped in case this runs directly while a pause is pending.
    searchTimer_->stop();
    searchText_ = pendingSearch_;
    Rebuild();
}

void CSongListView::ChooseSearchScope(int item, bool modifierHeld) {
    // Item n toggles flag n-1; item 2, flag 1, is refused.
    if (item < 1 || item > kSearchScopeItems || item == 2) return;
    uint8_t(&scope)[11] = app_.prefs.searchScope;
    const int flag = item - 1;
    // A held modifier clears every flag first, so only the chosen field stays on; with item 5 that
    // leaves flag 4 alone.
    if (modifierHeld && flag != 0) std::fill(std::begin(scope), std::end(scope), 0);
    scope[flag] = scope[flag] ? 0 : 1;
    if (flag == 0 && scope[0]) std::fill(std::begin(scope), std::end(scope), 1);
    // Flag 0 always ends up set exactly when fields 2 to 10 are all on. Choosing item 1 while they
    // are all on clears it, and this line sets it back.
    scope[0] = std::all_of(scope + 2, scope + 11, [](uint8_t f) { return f != 0; }) ? 1 : 0;
    Rebuild();
}

bool CSongListView::SearchScopeChecked(int item) const {
    return item >= 1 && item <= kSearchScopeItems && app_.prefs.searchScope[item - 1] != 0;
}

// ---- Columns and sorting ----

void CSongListView::ApplyColumnWidths() {
    for (int i = 0; i < kPrefsColumnCount; ++i) {
        const int section = SectionOfPrefsColumn(i);
        const CColumnSpec& limits = ColumnSpec(section);
        const CColumnPrefs& column = app_.prefs.columns[i];
        if (!column.visible) {
            header()->hideSection(section);
            continue;
        }
        header()->showSection(section);
        // The stored width is clamped to the column's limits; hidden columns keep their stored
        // width.
        header()->resizeSection(section, std::clamp(column.width, limits.minWidth, limits.maxWidth));
    }
    // The disclosure column may have been hidden or shown.
    ApplyTreePosition();
    viewport()->update();
}

void CSongListView::CollectColumnWidths() {
    for (int i = 0; i < kPrefsColumnCount; ++i) {
        const int section = SectionOfPrefsColumn(i);
        CColumnPrefs& column = app_.prefs.columns[i];
        column.minWidth = ColumnSpec(section).minWidth;
        column.maxWidth = ColumnSpec(section).maxWidth;
        // Hidden columns keep their last stored width.
        if (column.visible) column.width = header()->sectionSize(section);
    }
}

void CSongListView::ResetColumns() {
    // The records are brought up to date before ResetColumnRecords works on them.
    CollectColumnWidths();
    ResetColumnRecords(app_.prefs.columns);
    ApplyColumnWidths();
}

void CSongListView::ToggleColumn(ESongColumn column) {
    const int section = SectionOf(column);
    // The status column, section 0, and columns the list lacks, -1, cannot be toggled.
    if (section < 1) return;
    CColumnPrefs& record = app_.prefs.columns[section - 1];
    // The width is saved before hiding, so showing the column restores it.
    if (record.visible) record.width = header()->sectionSize(section);
    record.visible = record.visible ? 0 : 1;
    ApplyColumnWidths();
}

bool CSongListView::ColumnVisible(ESongColumn column) const {
    const int section = SectionOf(column);
    // The status column is always visible.
    if (section == 0) return true;
    return section > 0 && app_.prefs.columns[section - 1].visible != 0;
}

void CSongListView::SetSortColumn(ESongColumn column, bool descending) {
    // A column the list does not show is refused; None passes, and its section -1 clears the
    // header arrow.
    if (column != ESongColumn::None && SectionOf(column) < 0) return;
    app_.sortColumn = column;
    app_.sortDescending = descending;
    model_->SetSort(column, descending);
    const int section = SectionOf(column);
    header()->setSortIndicator(section, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Order changed, so the rows are reported, and the selection, whose order follows positions,
    // is read again.
    ReportRows();
    app_.SetSelection(SelectedSongs());
}

void CSongListView::SortOff() { SetSortColumn(ESongColumn::None, false); }

void CSongListView::OnHeaderClicked(int section) {
    if (UserInputBlocked()) {
        // The header flipped its indicator on its own; put it back.
        header()->setSortIndicator(SectionOf(app_.sortColumn),
                                   app_.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    const ESongColumn column = SongColumnAt(section);
    // A new column starts with its largest key first; the same one flips.
    const bool descending = column == app_.sortColumn ? !app_.sortDescending : true;
    SetSortColumn(column, descending);
}

// ---- Commands ----

bool CSongListView::HandleCommand(CommandId command) {
    if (command >= kSearchScopeFirst && command < kSearchScopeFirst + kSearchScopeItems) {
        // Commands 3000 to 3010 become items 1 to 11; any modifier counts as held.
        ChooseSearchScope(static_cast<int>(command - kSearchScopeFirst) + 1,
                          QGuiApplication::keyboardModifiers() != Qt::NoModifier);
        return true;
    }
    // Column values double as command ids: a command equal to a shown column toggles it.
    const ESongColumn column = static_cast<ESongColumn>(command);
    if (SectionOf(column) > 0) {
        ToggleColumn(column);
        return true;
    }
    switch (command) {
        case Cmd("clea"):
        case Cmd("DFIL"):
            RemoveSelected();
            return true;
        case Cmd("sall"):
            // Each case returns true even when it did nothing, so the command ends here.
            if (!app_.identifying) selectAll();
            return true;
        case Cmd("sein"):
            if (!app_.Busy()) SelectIncomplete();
            return true;
        case Cmd("seun"):
            if (!app_.Busy()) SelectNeedingIdentification();
            return true;
        case Cmd("RCDE"):
            ResetColumns();
            return true;
        case Cmd("DNTS"):
            SortOff();
            return true;
        default:
            return false;
    }
}

// Returns whether a command is enabled and whether it is checked; nullopt for commands this view
// does not handle.
std::optional<CSongListView::CCommandStatus> CSongListView::CommandStatus(CommandId command) const {
    if (command >= kSearchScopeFirst && command < kSearchScopeFirst + kSearchScopeItems)
        return CCommandStatus{true, SearchScopeChecked(static_cast<int>(command - kSearchScopeFirst) + 1)};
    const ESongColumn column = static_cast<ESongColumn>(command);
    if (SectionOf(column) > 0) return CCommandStatus{true, ColumnVisible(column)};
    const bool running = app_.identifying || app_.adding || app_.findingDuplicates;
    switch (command) {
        case Cmd("clea"):
        case Cmd("DFIL"):
            // Songs are never freed while a long operation holds them.
            return CCommandStatus{!app_.selection.empty() && !app_.Busy(), false};
        case Cmd("sall"):
            // Select All needs at least two rows.
            return CCommandStatus{!running && RowCount() > 1, false};
        case Cmd("sein"):
        case Cmd("seun"):
            return CCommandStatus{!running && RowCount() > 0, false};
        case Cmd("RCDE"):
            return CCommandStatus{true, false};
        case Cmd("DNTS"):
            return CCommandStatus{app_.songs.Count() > 0 && app_.sortColumn != ESongColumn::None, false};
        default:
            return std::nullopt;
    }
}

bool CSongListView::UserInputBlocked() const { return app_.identifying || app_.quitAfterSave; }

bool CSongListView::ContextMenusAllowed() const {
    return !(app_.identifying || app_.adding || app_.findingDuplicates || app_.saving || app_.quitAfterSave);
}

bool CSongListView::DropsAllowed() const {
    return !(app_.adding || app_.identifying || app_.findingDuplicates || app_.quitAfterSave);
}

void CSongListView::ShowHeaderMenu(const QPoint& globalPos) {
    // The menu lives until exec returns; the unique_ptr then deletes it.
    if (ContextMenusAllowed()) MakeHeaderMenu()->exec(globalPos);
}

void CSongListView::ShowRowMenu(const QPoint& globalPos) {
    if (ContextMenusAllowed()) MakeRowMenu()->exec(globalPos);
}

std::unique_ptr<QMenu> CSongListView::MakeHeaderMenu() {
    auto owned = std::make_unique<QMenu>(this);
    QMenu& menu = *owned;
    // One checkable action per configurable column, sections 1 to 11.
    for (int section = 1; section < kSongListColumns; ++section) {
        const ESongColumn column = SongColumnAt(section);
        QAction* action = menu.addAction(tr(ColumnSpec(section).menuTitle));
        action->setCheckable(true);
        action->setChecked(ColumnVisible(column));
        connect(action, &QAction::triggered, this, [this, column] { ToggleColumn(column); });
    }
    menu.addSeparator();
    QAction* sortOff = menu.addAction(tr("Sort in List Order"));
    // CommandStatus always answers "DNTS", so the optional is never empty here.
    sortOff->setEnabled(CommandStatus(Cmd("DNTS"))->enabled);
    connect(sortOff, &QAction::triggered, this, &CSongListView::SortOff);
    return owned;
}

std::unique_ptr<QMenu> CSongListView::MakeRowMenu() {
    const size_t selected = app_.selection.size();
    auto owned = std::make_unique<QMenu>(this);
    QMenu& menu = *owned;
    // Each action is offered to HandleCommand first; commands it does not take are passed on
    // through commandRequested.
    const auto add = [&](const QString& text, CommandId command, bool enabled) {
        QAction* action = menu.addAction(text);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, command] {
            if (!HandleCommand(command)) emit commandRequested(command);
        });
    };
    const CControlState& controls = app_.Controls();
    add(QString::fromUtf8(controls.idenMenuTitle), Cmd("IDEN"), controls.idenEnabled);
    add(tr("Rename Files..."), Cmd("RENB"), selected > 0);
    menu.addSeparator();
    add(tr("Show in File Manager"), Cmd("REVE"), selected == 1);
    add(tr("Play"), Cmd("PLAY"), selected == 1);
    menu.addSeparator();
    add(tr("Import from iTunes..."), Cmd("ITUN"), true);
    add(tr("Add Files..."), Cmd("AFIL"), true);
    menu.addSeparator();
    add(tr("Remove from List"), Cmd("DFIL"), selected > 0);
    // Enabled unless every song is already selected.
    add(tr("Select All"), Cmd("sall"),
        app_.songs.Count() > 0 && static_cast<int32_t>(selected) != app_.songs.Count());
    return owned;
}

// ---- Keyboard and mouse ----

void CSongListView::keyPressEvent(QKeyEvent* event) {
    // While input is blocked, keys are swallowed.
    if (UserInputBlocked()) {
        event->accept();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            RemoveSelected();
            event->accept();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
            // Left and Right step through matches instead of moving between columns.
            emit matchStepRequested(event->key() == Qt::Key_Right);
            event->accept();
            return;
        default:
            QTreeView::keyPressEvent(event);
    }
}

bool CSongListView::ClearStatusAt(const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    constexpr Qt::KeyboardModifiers kAny = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Any of Shift, Ctrl, Alt or Meta will do, and only a click in the status column.
    if (!(modifiers & kAny)) return false;
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != 0) return false;
    CSong* song = model_->SongAt(index);
    if (song == nullptr) return false;
    // The row is refreshed in the list and in the shell.
    song->ClearIdentification();
    RefreshRow(song);
    app_.Shell().RefreshSongRow(song);
    return true;
}

void CSongListView::mousePressEvent(QMouseEvent* event) {
    if (UserInputBlocked()) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && ClearStatusAt(event->position().toPoint(), event->modifiers())) {
        // The release that belongs to this press is swallowed too, so the view never sees half a
        // click.
        statusClickPending_ = true;
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void CSongListView::mouseReleaseEvent(QMouseEvent* event) {
    if (UserInputBlocked() || statusClickPending_) {
        statusClickPending_ = false;
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void CSongListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (UserInputBlocked() || app_.quitAfterSave) {
        event->accept();
        return;
    }
    // The base handler runs first; only a left double click on a row then emits songActivated.
    QTreeView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (CSong* song = model_->SongAt(index); song != nullptr && event->button() == Qt::LeftButton)
        emit songActivated(song);
}

void CSongListView::contextMenuEvent(QContextMenuEvent* event) {
    if (!ContextMenusAllowed()) {
        event->accept();
        return;
    }
    // A right click on a row that is not selected selects it first.
    const QModelIndex index = indexAt(event->pos());
    // Rows gives the whole row, and ClearAndSelect drops the old selection.
    if (index.isValid() && !selectionModel()->isSelected(index))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ShowRowMenu(event->globalPos());
    event->accept();
}

// ---- Drag and drop ----

QStringList CSongListView::AcceptablePaths(const QMimeData* mime) const {
    // Every local path is collected, but the list is returned only when at least one of them is a
    // folder or an .mp3 name: [a.txt, b.mp3] gives both paths, [a.txt] gives none. URLs that are
    // not local files are dropped.
    if (mime == nullptr || !mime->hasUrls()) return {};
    QStringList paths;
    bool acceptable = false;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        paths.append(path);
        if (!acceptable) {
            const QFileInfo info(path);
            acceptable = info.isDir() || IsMp3Candidate(info.fileName());
        }
    }
    return acceptable ? paths : QStringList();
}

void CSongListView::dragEnterEvent(QDragEnterEvent* event) {
    // The same test runs on enter and on move, so a drag is refused once the app starts long work.
    if (DropsAllowed() && !AcceptablePaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CSongListView::dragMoveEvent(QDragMoveEvent* event) {
    if (DropsAllowed() && !AcceptablePaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CSongListView::dropEvent(QDropEvent* event) {
    // Checked once more, since the app's state may have changed during the drag.
    const QStringList paths = DropsAllowed() ? AcceptablePaths(event->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The busy cursor covers the handlers of pathsDropped, run before emit returns, and is
    // restored afterwards.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    emit pathsDropped(paths);
    QApplication::restoreOverrideCursor();
    app_.UpdateControls();
}
