/*
 * Provides the song list's column table, cell texts and search filter, and the tree model the list
 * view shows. Rebuild walks the whole song list once, gives each shown song a row id counted from
 * 1 in list order, and hangs group members under their leader. SortRows then orders the top-level
 * ids and each leader's members, and records every id's position under its parent in positionIn_.
 * Each index carries its row id as the internal id, so index, parent and data reach songs through
 * rowSongs_ and parentRow_, while positionIn_ supplies row numbers. SetSort reorders without a
 * model reset and moves persistent indexes to their new positions.
 */
#include "ui/song_list_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileIconProvider>

#include <algorithm>
#include <cstring>

namespace {

// Entry order is section order: ColumnSpec, SongColumnAt, SectionOf and headerData all index this
// table, so moving an entry moves both the column on screen and the header text it gets. The
// status column has an empty title, and its equal width limits of 24 fix its width.
constexpr CColumnSpec kColumns[kSongListColumns] = {
    {ESongColumn::Status, "", "Status", 24, 24},
    {ESongColumn::FileName, "File Name", "File Name", 60, 500},
    {ESongColumn::Length, "Length", "Length", 44, 100},
    {ESongColumn::SampleRate, "Rate", "Sample Rate", 40, 90},
    {ESongColumn::Title, "Title", "Title", 60, 500},
    {ESongColumn::Artist, "Artist", "Artist", 60, 400},
    {ESongColumn::Album, "Album", "Album", 60, 400},
    {ESongColumn::Year, "Year", "Year", 44, 100},
    {ESongColumn::Genre, "Genre", "Genre", 50, 240},
    {ESongColumn::Copyright, "Copyright", "Copyright", 50, 300},
    {ESongColumn::Url, "URL", "URL", 50, 400},
    {ESongColumn::Comment, "Comment", "Comment", 60, 600},
};

// Longest comment text a cell shows.
constexpr qsizetype kCommentCellMax = 2047;

// A fixed-capacity text field as UTF-8, stopping at its NUL or its end.
template <size_t N>
QString FieldText(const char (&field)[N]) {
    // strnlen stops at N when there is no NUL, so a field filled to capacity is read only up to
    // the end of its array; a full char[4] holding "abcd" gives 4 characters.
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

// QFile::decodeName converts the stored name bytes using the local file name encoding, the
// counterpart of QFile::encodeName.
QString FileNameText(const CSong& song) { return QFile::decodeName(song.FileName()); }

// Only A–Z and a–z change, so UTF-8 lead and continuation bytes (0x80 and up) pass through
// untouched and the byte-level search never alters text beyond ASCII.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Clamping sends an out-of-range section to the first or last entry instead of reading past the
// table: -1 gives the status column's spec, 12 gives the comment column's.
const CColumnSpec& ColumnSpec(int section) {
    return kColumns[std::clamp(section, 0, kSongListColumns - 1)];
}

// Unlike ColumnSpec, an out-of-range section yields None, which CellText turns into an empty cell.
ESongColumn SongColumnAt(int section) {
    if (section < 0 || section >= kSongListColumns) return ESongColumn::None;
    return kColumns[section].column;
}

// Linear scan of the twelve entries; a column absent from the table gives -1, which callers use to
// reject it.
int SectionOf(ESongColumn column) {
    for (int i = 0; i < kSongListColumns; ++i)
        if (kColumns[i].column == column) return i;
    return -1;
}

// Minutes are not wrapped into hours: 185 seconds gives "03:05" and 3725 gives "62:05".
QString LengthText(int32_t seconds) {
    return QString::asprintf("%02d:%02d", seconds / 60, seconds % 60);
}

// Rates above 1000 are shown in whole kilohertz, with the remainder dropped: 44100 gives "44K" and
// 22050 gives "22K".
QString SampleRateText(int32_t hertz) { return QString::asprintf("%dK", hertz > 1000 ? hertz / 1000 : hertz); }

// Only the first line is shown: the scan stops at the first NUL, CR or LF, so a comment "a\r\nb"
// shows as "a".
QString CommentText(const char* comment) {
    const char* end = comment;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    QString text = QString::fromUtf8(comment, end - comment);
    // The length is counted in UTF-16 units. When unit 2046 is the high half of a pair, the cut
    // moves back one place, so the cell ends with 2046 units and never a lone half.
    if (text.size() > kCommentCellMax) {
        qsizetype cut = kCommentCellMax;
        // Never half of a surrogate pair.
        if (text.at(cut - 1).isHighSurrogate()) --cut;
        text.truncate(cut);
    }
    return text;
}

// A song with an identification job or request pending reads as busy whatever its stored status,
// which keeps the tooltip in step with BusyRole and the arrows drawn from it. eStatusNone gives an
// empty string. The context "CSongListModel" is the one tr() uses in this class, so these strings
// share its translations.
QString StatusText(const CSong& song) {
    if (song.idJob != nullptr || song.idRequest != nullptr)
        return QCoreApplication::translate("CSongListModel", "Being identified");
    switch (song.Status()) {
        case eStatusMatchChosen:
            return QCoreApplication::translate("CSongListModel", "A match is chosen");
        case eStatusNoMatches:
            return QCoreApplication::translate("CSongListModel", "No matches were found");
        case eStatusMatchesNotChosen:
            return QCoreApplication::translate("CSongListModel", "Matches were found; your own values are shown");
        case eStatusFailed:
            return QCoreApplication::translate("CSongListModel", "Identification failed");
        case eStatusModified:
            return QCoreApplication::translate("CSongListModel", "Changed, not saved yet");
        case eStatusMarked:
            return QCoreApplication::translate("CSongListModel", "Tagged by Melodex");
        case eStatusNone:
            break;
    }
    return {};
}

// ---- Search ----

CSearchMatcher::CSearchMatcher(const QString& text, const uint8_t (&scope)[11]) : needle_(text) {
    // All eleven flags are copied, but Matches reads only entries 2 to 10.
    for (int i = 0; i < 11; ++i) scope_[i] = scope[i] != 0;
    empty_ = text.isEmpty();
    // A needle made only of characters below 0x80 is matched purely by comparing bytes; it is
    // lowered once here, so FieldMatches lowers only field bytes.
    for (QChar c : text) ascii_ = ascii_ && c.unicode() < 0x80;
    if (ascii_) {
        asciiPart_ = text.toLatin1();
        for (char& c : asciiPart_) c = LowerAscii(c);
        return;
    }
    // Runs of the needle that a matching field holds byte for byte (up to
    // ASCII case). K and S are left out: the Kelvin sign and the long s
    // fold to them.
    QString asciiRun;
    QString caselessRun;
    QString ascii;
    QString caseless;
    // Keeps the longer of the best and current runs, then empties the current run. On equal
    // lengths the earlier run stays, e.g. "ab" and "cd" keep "ab".
    const auto keepLonger = [](QString& best, QString& run) {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    for (QChar c : text) {
        // Traced for "café": c, a and f make the ASCII run "caf"; é ends it, is cased so adds
        // nothing to the caseless run, and folds to itself beyond ASCII, setting needsNonAscii_.
        const bool plainAscii = c.unicode() < 0x80 && c.toLower() != QLatin1Char('k') && c.toLower() != QLatin1Char('s');
        // A character that has case, or folds to something else, may appear in a match in another
        // form, so it cannot be required byte for byte.
        const bool cased = c.isLower() || c.isUpper() || c.isTitleCase() || c.toCaseFolded() != c;
        if (plainAscii)
            asciiRun += c;
        else
            keepLonger(ascii, asciiRun);
        // Non-ASCII characters without case, such as CJK ideographs, must appear unchanged in any
        // match, so their longest run serves as a strstr prefilter. Each surrogate half ends the
        // run, so the run never holds half of a pair.
        if (!cased && c.unicode() >= 0x80 && !c.isSurrogate())
            caselessRun += c;
        else
            keepLonger(caseless, caselessRun);
        // When a character and its fold both lie beyond ASCII, only non-ASCII text can match, so
        // pure-ASCII fields are rejected without conversion. The Kelvin sign folds to 'k' and does
        // not set this.
        if (c.unicode() >= 0x80 && c.toCaseFolded().unicode() >= 0x80) needsNonAscii_ = true;
    }
    // Runs still open at the end of the needle are flushed here.
    keepLonger(ascii, asciiRun);
    keepLonger(caseless, caselessRun);
    // toLatin1 loses nothing, because this run holds only characters below 0x80.
    asciiPart_ = ascii.toLatin1();
    for (char& c : asciiPart_) c = LowerAscii(c);
    caselessPart_ = caseless.toUtf8();
}

namespace {

// The lower-case ASCII needle occurs in the text, ASCII letters compared
// without case. An ASCII needle meets only ASCII bytes of UTF-8 text.
bool ContainsAsciiNoCase(const char* text, const QByteArray& needle) {
    // An empty needle matches anything. This lets a non-ASCII needle with no ASCII run pass this
    // filter.
    const qsizetype length = needle.size();
    if (length == 0) return true;
    // strpbrk jumps to the next byte equal to the first needle character in either case; when that
    // character is not a letter, both entries are equal.
    const char first[3] = {needle[0], UpperAscii(needle[0]), '\0'};
    for (const char* at = std::strpbrk(text, first); at != nullptr; at = std::strpbrk(at + 1, first)) {
        qsizetype i = 1;
        while (i < length && at[i] != '\0' && LowerAscii(at[i]) == needle[i]) ++i;
        if (i == length) return true;
    }
    return false;
}

// Any byte of 0x80 or above belongs to a multibyte UTF-8 sequence.
bool HasNonAscii(const char* text) {
    for (; *text != '\0'; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return true;
    return false;
}

}  // namespace

// For a non-ASCII needle, each test below is a condition every real match meets, so it can only
// reject. They run cheapest first, and only fields that pass all of them pay for the conversion
// and the case-folding comparison at the end.
bool CSearchMatcher::FieldMatches(const char* field) const {
    if (ascii_) return ContainsAsciiNoCase(field, asciiPart_);
    if (!ContainsAsciiNoCase(field, asciiPart_)) return false;
    if (!caselessPart_.isEmpty() && std::strstr(field, caselessPart_.constData()) == nullptr) return false;
    if (needsNonAscii_ && !HasNonAscii(field)) return false;
    return QString::fromUtf8(field).contains(needle_, Qt::CaseInsensitive);
}

bool CSearchMatcher::Matches(const CSong& song) const {
    // An empty search shows every song without reading any field.
    if (empty_) return true;
    const CTagValues& shown = song.DisplayedValues();
    // The positions follow the scope flags: 2 file name, 3 title, and so on up to 10 comment.
    // Slots 0 and 1 are null, and the loop starts at 2, so they are never passed to FieldMatches.
    const char* fields[11] = {nullptr,     nullptr,      song.FileName(), shown.title,     shown.artist, shown.album,
                              shown.year, shown.genre, shown.copyright, shown.url, shown.comment};
    for (int i = 2; i < 11; ++i)
        if (scope_[i] && FieldMatches(fields[i])) return true;
    return false;
}

// ---- Model ----

CSongListModel::CSongListModel(CSongList& songs, QObject* parent)
    : QAbstractItemModel(parent), songs_(songs) {
    // When the icon theme has no generic audio icon, the file icon of QFileIconProvider is used
    // instead.
    fileIcon_ = QIcon::fromTheme(QStringLiteral("audio-x-generic"),
                                 QFileIconProvider().icon(QAbstractFileIconProvider::File));
    // Row id 0 is a placeholder that stands for the invisible root, so real ids start at 1 and a
    // parentRow_ of 0 means top level.
    rowSongs_.push_back(nullptr);
    parentRow_.push_back(0);
    positionIn_.push_back(0);
    children_.emplace_back();
}

void CSongListModel::Rebuild(const QString& searchText, const uint8_t (&scope)[11], ESongColumn column,
                             bool descending) {
    // The matcher is built before beginResetModel, so views never see a half-reset model while the
    // needle is prepared.
    const CSearchMatcher matcher(searchText, scope);
    beginResetModel();
    sortColumn_ = column;
    descending_ = descending;
    // One extra slot for the placeholder; this is only an upper bound, since a search keeps fewer
    // rows.
    const size_t count = static_cast<size_t>(songs_.Count()) + 1;
    rowSongs_.assign(1, nullptr);
    parentRow_.assign(1, 0);
    top_.clear();
    // children_ is cleared, re-seeded with entry 0, and resized to every row id after the first
    // pass.
    children_.clear();
    children_.emplace_back();
    rowSongs_.reserve(count);
    parentRow_.reserve(count);
    groupsShown_ = false;

    int32_t position = 0;
    for (CSong& song : songs_) {
        // listIndex counts every song, filtered or not, so it is the song's place in the full
        // list. rowId 0 means "no row", which HasRow rejects.
        song.listIndex = position++;
        song.rowId = 0;
        int32_t parentRow = 0;
        if (!matcher.Empty()) {
            // With a search, matching songs stay top-level; parentRow keeps 0.
            if (!matcher.Matches(song)) continue;
        } else if (song.groupLeader != nullptr && song.groupLeader != &song) {
            // A member: beneath its leader, which comes first in list
            // order or is placed when it comes (rows are linked afterwards).
            parentRow = -1;
        }
        // Row ids follow list order, since each kept song takes the next index of rowSongs_.
        const int32_t row = static_cast<int32_t>(rowSongs_.size());
        song.rowId = row;
        rowSongs_.push_back(&song);
        parentRow_.push_back(parentRow);
    }
    children_.resize(rowSongs_.size());
    for (size_t row = 1; row < rowSongs_.size(); ++row) {
        const CSong* leader = rowSongs_[row]->groupLeader;
        // A member joins its leader only when the leader has a row and leads itself; otherwise it
        // becomes top-level. Because every rowId is set in the first pass, order does not matter:
        // for list [M, L] with L leading M, M gets id 1 and L id 2, then M is linked under 2.
        if (parentRow_[row] == -1 && HasRow(leader) && leader->groupLeader == leader) {
            parentRow_[row] = leader->rowId;
            children_[static_cast<size_t>(parentRow_[row])].push_back(static_cast<int32_t>(row));
            groupsShown_ = true;
        } else {
            parentRow_[row] = 0;
            top_.push_back(static_cast<int32_t>(row));
        }
    }
    // Every id gets an entry, and Renumber fills them in; entry 0 stays 0.
    positionIn_.assign(rowSongs_.size(), 0);
    SortRows();
    endResetModel();
}

void CSongListModel::SetSort(ESongColumn column, bool descending) {
    // An unchanged sort emits no layout signals at all.
    if (column == sortColumn_ && descending == descending_) return;
    sortColumn_ = column;
    descending_ = descending;
    // The sort never moves a row to another parent, so each persistent index (selection, current
    // row, open groups) is remade with the same internal id and column, at the row number its id
    // now has.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    SortRows();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const auto row = static_cast<int32_t>(index.internalId());
        to.append(createIndex(positionIn_[static_cast<size_t>(row)], index.column(), index.internalId()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Keys are made once for all rows; the top list and each leader's member list are then sorted with
// them, so members stay under their leader and are ordered among themselves.
void CSongListModel::SortRows() {
    sorter_.MakeKeys(rowSongs_, sortColumn_);
    sorter_.Sort(top_, descending_);
    Renumber(top_);
    for (std::vector<int32_t>& members : children_) {
        if (members.empty()) continue;
        sorter_.Sort(members, descending_);
        Renumber(members);
    }
}

// Stores each id's position in its own list, which is the row number index and parent report.
void CSongListModel::Renumber(const std::vector<int32_t>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) positionIn_[static_cast<size_t>(rows[i])] = static_cast<int32_t>(i);
}

// Id 0 maps to top_; children_[0] is never filled, because a leader's rowId is at least 1.
std::vector<int32_t>& CSongListModel::ChildrenOf(int32_t parentRow) {
    return parentRow == 0 ? top_ : children_[static_cast<size_t>(parentRow)];
}

const std::vector<int32_t>& CSongListModel::ChildrenOf(int32_t parentRow) const {
    return parentRow == 0 ? top_ : children_[static_cast<size_t>(parentRow)];
}

CSong* CSongListModel::SongAt(const QModelIndex& index) const {
    // Indexes from another model are rejected, since their internal ids are not row ids here.
    if (!index.isValid() || index.model() != this) return nullptr;
    const auto row = static_cast<size_t>(index.internalId());
    return row < rowSongs_.size() ? rowSongs_[row] : nullptr;
}

// The song's rowId must be non-zero, in range, and hold this very song in rowSongs_; a song that
// left the list keeps an old rowId that fails the last test once its slot holds another song or
// lies past the end.
bool CSongListModel::HasRow(const CSong* song) const {
    if (song == nullptr) return false;
    const auto row = static_cast<size_t>(song->rowId);
    return row > 0 && row < rowSongs_.size() && rowSongs_[row] == song;
}

QModelIndex CSongListModel::IndexOf(const CSong* song, int column) const {
    if (!HasRow(song)) return {};
    const auto row = static_cast<size_t>(song->rowId);
    // Built the same way as index() builds it: row number from positionIn_, row id as internal id.
    return createIndex(positionIn_[row], column, static_cast<quintptr>(row));
}

void CSongListModel::RefreshSong(const CSong* song) {
    if (!HasRow(song)) return;
    // Covers the whole row, columns 0 to 11.
    emit dataChanged(IndexOf(song, 0), IndexOf(song, kSongListColumns - 1));
}

void CSongListModel::RefreshStatus(const CSong* song) {
    if (!HasRow(song)) return;
    const QModelIndex cell = IndexOf(song, 0);
    // Only the status cell, and only the roles it draws from, so views do not re-read texts.
    emit dataChanged(cell, cell, {StatusRole, BusyRole, Qt::ToolTipRole});
}

QModelIndex CSongListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= kSongListColumns) return {};
    // Only column 0 indexes act as parents; any other parent has no rows.
    if (parent.isValid() && (parent.model() != this || parent.column() != 0)) return {};
    const auto parentRow = parent.isValid() ? static_cast<int32_t>(parent.internalId()) : 0;
    const std::vector<int32_t>& rows = ChildrenOf(parentRow);
    if (static_cast<size_t>(row) >= rows.size()) return {};
    return createIndex(row, column, static_cast<quintptr>(rows[static_cast<size_t>(row)]));
}

QModelIndex CSongListModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const auto row = static_cast<size_t>(child.internalId());
    // Top-level rows, with parentRow_ 0, report the invisible root as their parent; a parent index
    // is always in column 0.
    if (row >= parentRow_.size() || parentRow_[row] == 0) return {};
    const auto parentRow = static_cast<size_t>(parentRow_[row]);
    return createIndex(positionIn_[parentRow], 0, static_cast<quintptr>(parentRow));
}

int CSongListModel::rowCount(const QModelIndex& parent) const {
    // Cells outside column 0 never have children.
    if (parent.isValid() && parent.column() != 0) return 0;
    const auto parentRow = parent.isValid() ? static_cast<int32_t>(parent.internalId()) : 0;
    return static_cast<int>(ChildrenOf(parentRow).size());
}

int CSongListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() != 0 ? 0 : kSongListColumns;
}

bool CSongListModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QString CSongListModel::CellText(const CSong& song, int section) const {
    const CTagValues& shown = song.DisplayedValues();
    // Section 0, the status column, falls to the default and has no text.
    switch (SongColumnAt(section)) {
        case ESongColumn::FileName: return FileNameText(song);
        case ESongColumn::Length: return LengthText(song.lengthSeconds);
        case ESongColumn::SampleRate: return SampleRateText(song.sampleRate);
        case ESongColumn::Title: return FieldText(shown.title);
        case ESongColumn::Artist: return FieldText(shown.artist);
        case ESongColumn::Album: return FieldText(shown.album);
        case ESongColumn::Year: return FieldText(shown.year);
        case ESongColumn::Genre: return FieldText(shown.genre);
        case ESongColumn::Copyright: return FieldText(shown.copyright);
        case ESongColumn::Url: return FieldText(shown.url);
        case ESongColumn::Comment: return CommentText(shown.comment);
        default: return {};
    }
}

QVariant CSongListModel::data(const QModelIndex& index, int role) const {
    const CSong* song = SongAt(index);
    if (song == nullptr) return {};
    const int section = index.column();
    switch (role) {
        case Qt::DisplayRole:
            // The status column shows no text; its delegate draws an icon instead.
            return section == 0 ? QVariant() : QVariant(CellText(*song, section));
        case Qt::DecorationRole:
            return SongColumnAt(section) == ESongColumn::FileName ? QVariant(fileIcon_) : QVariant();
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            if (section == 0) {
                QString text = StatusText(*song);
                // The hint about clearing is added only when there is a status to forget; a busy
                // song with no status gets "Being identified" alone.
                if (role == Qt::ToolTipRole && song->Status() != eStatusNone)
                    text += tr("\nClick with Ctrl or Shift held to forget the identification.");
                return text;
            }
            // The file name cell's tooltip is the full path, not just the name.
            if (role == Qt::ToolTipRole && SongColumnAt(section) == ESongColumn::FileName)
                return QFile::decodeName(song->fileRef.path.c_str());
            return role == Qt::AccessibleTextRole ? QVariant(CellText(*song, section)) : QVariant();
        case Qt::TextAlignmentRole:
            // The length and rate columns are right-aligned, so their digits line up.
            if (section == SectionOf(ESongColumn::Length) || section == SectionOf(ESongColumn::SampleRate))
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case StatusRole:
            return static_cast<int>(song->Status());
        case BusyRole:
            return song->idJob != nullptr || song->idRequest != nullptr;
        case SongRole:
            // The pointer travels as an integer; readers cast it back.
            return QVariant::fromValue(reinterpret_cast<quintptr>(song));
        default:
            return {};
    }
}

QVariant CSongListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kSongListColumns) return {};
    switch (role) {
        case Qt::DisplayRole:
            return tr(kColumns[section].title);
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            return tr(kColumns[section].menuTitle);
        case Qt::InitialSortOrderRole:
            // The first click on a column shows its largest key first.
            return QVariant::fromValue(Qt::DescendingOrder);
        default:
            return {};
    }
}

Qt::ItemFlags CSongListModel::flags(const QModelIndex& index) const {
    // The invalid index is the root, so a drop on the empty area below the rows is accepted.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only column 0 has children, so the flag is taken from the row's first cell;
    // ItemNeverHasChildren lets the view skip asking rows without members.
    if (!hasChildren(index.siblingAtColumn(0))) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

void CSongListModel::sort(int column, Qt::SortOrder order) {
    // Qt passes -1 to turn sorting off, which maps to list order.
    SetSort(column < 0 ? ESongColumn::None : SongColumnAt(column), order == Qt::DescendingOrder);
}

// Drops only copy; the model never moves rows.
Qt::DropActions CSongListModel::supportedDropActions() const { return Qt::CopyAction; }

// Only lists of URIs are offered to drops, matching the local file URLs that the view reads.
QStringList CSongListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }
