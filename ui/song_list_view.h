#pragma once
// The song list of the main window: a tree view over the application's one
// CSongList. It owns the rows (duplicate groups as a leader row with its
// members beneath), sorting, the column configuration held in the
// preferences, the search filter, the selection, the two context menus, the
// list's keys and the drop of files and folders. Main thread only.
//
// Order conventions shared with the core: rows and selections are reported to
// the application in the list's enumeration order, which runs from the
// largest sort key to the smallest (the top-to-bottom order when
// CApp::sortDescending is set, bottom-to-top otherwise); the core reads
// sortDescending to take the top row first. With no sort column the key is
// the list position, so the default ascending order shows the list order.

#include <QMenu>
#include <QTreeView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/app.h"
#include "ui/song_list_model.h"

class QTimer;
class CStatusDelegate;

class CSongListView : public QTreeView {
    Q_OBJECT

public:
    // Shows app.songs; sort column, selection, rows and column widths are
    // kept in step with app (sortColumn, sortDescending, SetSelection,
    // SetRows, prefs.columns, prefs.searchScope). The object name is "LIST".
    explicit CSongListView(CApp& app, QWidget* parent = nullptr);
    ~CSongListView() override;

    CSongListModel& Model() { return *model_; }
    CApp& App() { return app_; }

    // ---- Rows ----
    // Recreates every row from the list: groups normalized, search applied,
    // sort applied, scroll position kept, the songs of the pending reselect
    // selected, rows and selection reported to the application, controls
    // updated. The rows hold song pointers: after the core removes songs
    // (CApp::TrashSelected), call Rebuild before the event loop runs again.
    void Rebuild();
    // Recomputes the song's modified flag and redraws its row. The drawer
    // and the controls are the caller's (the shell's RefreshSongRow).
    // A nested call while one runs returns at once.
    void RefreshRow(CSong* song);
    // Redraws only the status cell (the busy arrows animate this way).
    void RefreshStatusCell(CSong* song);
    // Called after every CApp::Tick: animates the busy arrows of the songs
    // being identified and follows a sort column the core switched off.
    void Tick();
    // Scrolls so that the song's row is the top row, as far as the list can.
    void ScrollToSong(const CSong* song);

    // ---- Selection ----
    // Selected songs in enumeration order (rows inside closed groups are not
    // selected).
    std::vector<CSong*> SelectedSongs() const;
    // Every shown row's song, descending into open groups, in enumeration order.
    std::vector<CSong*> RowSongs() const;
    int32_t RowCount() const;
    // Selects exactly these songs (those without a row are ignored).
    void SelectSongs(const std::vector<CSong*>& songs);
    // Songs to select again after the next Rebuild.
    void SetReselect(std::vector<CSong*> songs);
    // The reselect list becomes the songs of the selected rows.
    void RememberSelection();
    // Removes the songs of the selected rows from the list (files untouched);
    // a removed leader hands its group to the next member. Emits songsRemoved.
    void RemoveSelected();
    // Selects the songs for which IsIncomplete (sein) or NeedsIdentification
    // (seun) holds, by rebuilding.
    void SelectIncomplete();
    void SelectNeedingIdentification();

    // ---- Search ----
    // The filter text (at most 1,023 bytes of UTF-8). Typing dissolves every
    // duplicate group; the rows follow after a short pause in typing (or at
    // once with immediate), so large lists stay fluid while the user types.
    void SetSearch(const QString& text, bool immediate = false);
    QString SearchText() const { return searchText_; }
    // A choice in the search field's menu, item 1 (all fields) to 11 (the
    // commands 3000 to 3010); with a modifier held a field item becomes the
    // only field. Updates prefs.searchScope and rebuilds.
    void ChooseSearchScope(int item, bool modifierHeld);
    // Whether the search menu's item (1 to 11) carries a check mark.
    bool SearchScopeChecked(int item) const;

    // ---- Columns and sorting ----
    // Widths and visibility from app.prefs.columns (hidden: width 0,
    // otherwise width clamped into [min, max]).
    void ApplyColumnWidths();
    // The limits of every column and the width of every visible column into
    // app.prefs.columns (before the preferences are saved).
    void CollectColumnWidths();
    // Every column visible at half its maximum width (at least its
    // minimum), then FREQ hidden.
    void ResetColumns();
    // Shows or hides a configurable column (FNAM ... COMM); a hidden
    // column's width is kept for when it is shown again.
    void ToggleColumn(ESongColumn column);
    bool ColumnVisible(ESongColumn column) const;

    ESongColumn SortColumn() const { return app_.sortColumn; }
    // Largest key first when descending (the core's sortDescending).
    bool SortDescending() const { return app_.sortDescending; }
    void SetSortColumn(ESongColumn column, bool descending);
    // No sort column: the rows in list order.
    void SortOff();

    // ---- Commands ----
    // The list's commands (column toggles FNAM ... COMM, clea, DFIL, sall,
    // sein, seun, RCDE, DNTS, the search scope 3000 ... 3010); true when
    // handled. Commands of the main window return false.
    bool HandleCommand(CommandId command);
    struct CCommandStatus {
        bool enabled = true;
        bool checked = false;
    };
    // Menu state of the list's commands; nothing for other commands.
    std::optional<CCommandStatus> CommandStatus(CommandId command) const;

    // The two context menus as a right click shows them, built for the
    // current state: the header menu (items 1 to 11 the columns, checked
    // when shown; then sorting in list order) and the row menu (IDEN, RENB,
    // REVE, PLAY, ITUN, AFIL, DFIL, sall).
    std::unique_ptr<QMenu> MakeHeaderMenu();
    std::unique_ptr<QMenu> MakeRowMenu();

    // Busy arrows' frame (advances at most once per 1/60 s of redraws).
    int BusyFrame();

signals:
    // A row was double-clicked (the main window opens the drawer and plays).
    void songActivated(CSong* song);
    // The selection changed; already reported to the application with
    // SetSelection. The main window shows the one selected song in the
    // drawer (or none); the list updates the controls right after.
    void songSelectionChanged();
    // A context-menu command that is not the list's (IDEN, RENB, REVE, PLAY,
    // ITUN, AFIL): the main window performs it.
    void commandRequested(CommandId command);
    // Files and folders dropped on the list, in drag order (the main window
    // adds them).
    void pathsDropped(const QStringList& paths);
    // Left or right arrow on the list: step the drawer's song to its next or
    // previous match.
    void matchStepRequested(bool next);
    // The selected songs are about to leave the list: the drawer lets go of
    // its song.
    void aboutToRemoveSongs();
    // Songs left the list (the drawer closes when the list is empty).
    void songsRemoved();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void OnHeaderClicked(int section);
    void OnExpandedChanged(const QModelIndex& index, bool expanded);
    void ShowHeaderMenu(const QPoint& globalPos);
    void ShowRowMenu(const QPoint& globalPos);
    // Rebuild without reporting the selection or updating the controls.
    void RebuildRows();
    void ApplyTreePosition();
    void ApplySelection(const std::vector<CSong*>& songs, bool scrollTo);
    void ReportRows();
    void ApplySearchNow();
    bool UserInputBlocked() const;
    bool ContextMenusAllowed() const;
    bool DropsAllowed() const;
    QStringList AcceptablePaths(const QMimeData* mime) const;
    bool ClearStatusAt(const QPoint& pos, Qt::KeyboardModifiers modifiers);

    CApp& app_;
    CSongListModel* model_;
    CStatusDelegate* statusDelegate_;
    QTimer* searchTimer_;
    QString searchText_;
    QString pendingSearch_;
    // Songs to select after the next rebuild; nothing pending keeps the
    // current selection.
    std::optional<std::vector<CSong*>> reselect_;
    bool rebuilding_ = false;
    bool refreshing_ = false;
    bool statusClickPending_ = false;
    int busyFrame_ = 0;
    qint64 lastBusyAdvance_ = 0;
    std::vector<CSong*> busySongs_;
};
