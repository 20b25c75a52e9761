#pragma once
// The item model behind the song list: one row per shown song, a duplicate
// group's leader as a parent row with its members beneath it (while no
// search text filters the list), twelve columns, and the ordering by one
// column's sort key. Rows are identified by the song's rowId, renumbered
// from 1 at every rebuild in list order. Main thread only.

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <vector>

#include "library/song_list.h"
#include "ui/song_sort.h"

// The columns on screen, in order: the status column, then the eleven
// configurable ones in the order the preferences store them.
constexpr int kSongListColumns = 12;
ESongColumn SongColumnAt(int section);
// -1 for a column the list does not show (TRCK, DISC, none).
int SectionOf(ESongColumn column);
// The section of configurable column i (0 = FNAM ... 10 = COMM).
constexpr int SectionOfPrefsColumn(int i) { return i + 1; }

// A column's header text, its name in the header menu, and the width limits
// of its header description (pixels at scale 1).
struct CColumnSpec {
    ESongColumn column;
    const char* title;
    const char* menuTitle;
    int minWidth;
    int maxWidth;
};
const CColumnSpec& ColumnSpec(int section);

// The cell texts, as the list shows them.
QString LengthText(int32_t seconds);
QString SampleRateText(int32_t hertz);
QString CommentText(const char* comment);
QString StatusText(const CSong& song);

// Whether a song's searched fields contain a text, ignoring case (Unicode
// case folding). Texts beyond ASCII are compared as strings only in fields
// that pass a byte-level test every match must pass, so a search over a
// large list converts few fields.
class CSearchMatcher {
public:
    CSearchMatcher(const QString& text, const uint8_t (&scope)[11]);
    bool Empty() const { return empty_; }
    bool Matches(const CSong& song) const;

private:
    bool FieldMatches(const char* field) const;

    bool empty_ = true;
    bool ascii_ = true;
    QString needle_;
    // ASCII needle: the needle in lower case. Otherwise its longest run of
    // ASCII letters and signs that no other character folds to.
    QByteArray asciiPart_;
    // Its longest run of characters without case, as UTF-8 bytes.
    QByteArray caselessPart_;
    // A character folds to one beyond ASCII: a match needs such bytes.
    bool needsNonAscii_ = false;
    bool scope_[11] = {};
};

class CSongListModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum ERole {
        StatusRole = Qt::UserRole + 1,  // int: the song's status code
        BusyRole,                       // bool: identification under way
        SongRole,                       // CSong* as quintptr
    };

    explicit CSongListModel(CSongList& songs, QObject* parent = nullptr);

    // Recreates every row: each song's listIndex and rowId are renumbered;
    // with a search text only matching songs get a row (all top-level);
    // otherwise members sit under their leader. Rows are ordered by the
    // column as SetSort does. The previous rows' songs are not touched, so
    // songs may have left the list since.
    void Rebuild(const QString& searchText, const uint8_t (&scope)[11], ESongColumn column, bool descending);
    // Orders the rows by a column's key (largest first when descending;
    // equal keys keep list order); ESongColumn::None is list order.
    void SetSort(ESongColumn column, bool descending);
    ESongColumn SortColumnKey() const { return sortColumn_; }
    bool SortDescending() const { return descending_; }

    CSong* SongAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const CSong* song, int column = 0) const;
    // The song's row exists in the current rows.
    bool HasRow(const CSong* song) const;
    bool GroupsShown() const { return groupsShown_; }
    // Rows in display order: top-level rows, each followed by its members.
    int32_t TotalRows() const { return static_cast<int32_t>(rowSongs_.size()) - 1; }

    void RefreshSong(const CSong* song);
    void RefreshStatus(const CSong* song);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;

private:
    // Row ids (1 ...) in display order under a parent row id (0: the top).
    std::vector<int32_t>& ChildrenOf(int32_t parentRow);
    const std::vector<int32_t>& ChildrenOf(int32_t parentRow) const;
    void SortRows();
    void Renumber(const std::vector<int32_t>& rows);
    QString CellText(const CSong& song, int section) const;

    CSongList& songs_;
    // Indexed by row id; entry 0 is a placeholder.
    std::vector<CSong*> rowSongs_;
    std::vector<int32_t> parentRow_;   // 0 for top-level rows
    std::vector<int32_t> positionIn_;  // row number under the parent
    std::vector<int32_t> top_;
    std::vector<std::vector<int32_t>> children_;  // per row id; empty for most
    bool groupsShown_ = false;
    ESongColumn sortColumn_ = ESongColumn::None;
    bool descending_ = false;
    CRowSorter sorter_;
    QIcon fileIcon_;
};
