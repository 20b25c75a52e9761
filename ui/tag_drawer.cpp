/*
 * Shows one song's tag values in ten editable fields and writes the user's changes back into the
 * song's displayed record. Refresh fills every control from the song and snapshots what each field
 * shows into shown_. Typing, edit commands and menu choices only set edited_. StoreEdits later
 * copies each field that differs from its snapshot into the record; it runs on leaving a field, on
 * Return, on a song change, on saving and on the half-second tick. On that tick the genre field
 * also completes typed text to a genre name, and a menu of all genres can fill it directly.
 */
#include "ui/tag_drawer.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "foundation/desktop.h"
#include "foundation/text.h"
#include "library/genre_table.h"
#include "library/tags.h"
#include "ui/icons.h"

namespace {

// Genre menu items use consecutive command values starting here; HandleCommand turns kGenreCommand
// + n back into genre n.
constexpr ControlSig kGenreCommand = Sig("GENN");

// The ten fields in record order, with the bytes each may hold (terminator included).
struct SField {
    ControlSig sig;
    size_t capacity;  // 0 for the numbers
};
// Indexes 0 to 7 must follow the order of TextOf's array, and 8 and 9 that of NumberOf, since all
// three use the same field index.
constexpr SField kFields[10] = {
    {Sig("TITE"), sizeof CTagValues::title},     {Sig("ARTI"), sizeof CTagValues::artist},
    {Sig("ALBU"), sizeof CTagValues::album},     {Sig("genn"), sizeof CTagValues::genre},
    {Sig("COMM"), sizeof CTagValues::comment},   {Sig("YEAR"), sizeof CTagValues::year},
    {Sig("COPY"), sizeof CTagValues::copyright}, {Sig("URLL"), sizeof CTagValues::url},
    {Sig("TRAC"), 0},                            {Sig("DISC"), 0},
};

// The text or number of field i (0 to 7 texts, 8 track, 9 disc), const or not.
template <typename Values>
auto* TextOf(Values& values, size_t field) {
    // The pointer type follows the constness of values, so one template serves both ShowFields
    // (const) and StoreEdits (writable); field must be 0 to 7.
    decltype(&values.title[0]) const texts[] = {values.title,   values.artist,  values.album,     values.genre,
                                                values.comment, values.year,    values.copyright, values.url};
    return texts[field];
}

template <typename Values>
auto& NumberOf(Values& values, size_t field) {
    // Any field other than 8 gives the disc number.
    return field == 8 ? values.track : values.disc;
}

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Controls hidden while no song is shown.
constexpr ControlSig kSongControls[] = {Sig("PREV"), Sig("NEXT"), Sig("INFO"), Sig("UNDO"),
                                        Sig("SAVE"), Sig("ICON"), Sig("REVE"), Sig("PLAY"),
                                        Sig("RENM"), Sig("LYRI"), Sig("ADVA")};

}  // namespace

CInspectorDrawer::CInspectorDrawer(CApp& app, CWindow& host, std::function<bool(ControlSig)> windowCommand,
                                   std::function<bool(ControlSig)> commandAvailable)
    : app_(app), host_(host), windowCommand_(std::move(windowCommand)), commandAvailable_(std::move(commandAvailable)) {}

bool CInspectorDrawer::Create() {
    if (!CreateDrawerFromNib(host_, "Drawer")) return false;
    for (const SField& field : kFields) {
        // textEdited fires only for user edits, not for a programmatic setText, so filling the
        // fields does not mark the drawer edited.
        if (auto* line = Control<QLineEdit>(field.sig))
            QObject::connect(line, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    }
    StartTimer(0.5);
    return true;
}

bool CInspectorDrawer::IsOpen() const { return host_.IsDrawerOpen(*this); }

void CInspectorDrawer::Initialize() {
    auto* menu = new QMenu(Widget());
    menu->setObjectName(QStringLiteral("genreMenu"));
    for (int32_t number = 0; number < kGenreCount; ++number) {
        QAction* item = menu->addAction(Utf8(GenreName(number)));
        const ControlSig command = kGenreCommand + static_cast<ControlSig>(number);
        QObject::connect(item, &QAction::triggered, this, [this, command] { HandleCommand(command); });
    }
    if (auto* button = Control<QToolButton>(Sig("GENM"))) {
        button->setMenu(menu);
        button->setProperty("melodexValue", 0);
    }
    // The menu's value is the genre number plus one, so 0 means none; ChooseGenre sets number + 1,
    // and MatchGenre resets it to 0.
    SetRange(Sig("GENM"), 0, kGenreCount, 0);
    SetLocked(Sig("FNAM"), true);
    Refresh();
}

// ---- Showing a song ----

void CInspectorDrawer::ShowSong(CSong* song) {
    // Stores first, so pending edits land in the song being left and not in the new one.
    StoreEdits();
    song_ = song;
    Refresh();
    // Drops any pending completion and resets the genre menu to none.
    MatchGenre(false);
    bool lyrics = false;
    if (song_ != nullptr && song_->fileRef.IsSet()) lyrics = HasLyricsFrame(song_->fileRef.path);
    SetIcon(Sig("LYRI"), lyrics ? QStringLiteral("lyrics-found") : QStringLiteral("lyrics"));
}

void CInspectorDrawer::DropSong() {
    song_ = nullptr;
    edited_ = false;
    Refresh();
}

void CInspectorDrawer::ShowFields(const CTagValues* values) {
    for (size_t i = 0; i < 10; ++i) {
        QString text;
        if (values != nullptr) {
            if (kFields[i].capacity != 0) {
                text = Utf8(TextOf(*values, i));
            } else if (const int32_t number = NumberOf(*values, i); number != 0) {
                // 0 means none and shows as an empty field.
                text = QString::number(number);
            }
        }
        SetText(kFields[i].sig, text.toStdString());
        // The snapshot is read back from the control after SetText, so it matches what StoreEdits
        // will compare even if the control altered the text on the way in.
        if (auto* line = Control<QLineEdit>(kFields[i].sig)) shown_[i] = line->text();
    }
}

void CInspectorDrawer::Refresh() {
    if (!HasWindow()) return;
    // Lets callers tell, through Refreshing(), the control changes made here from the user's own.
    refreshing_ = true;
    SetEnabled(Sig("GRUP"), song_ != nullptr);
    // With no song, or while the quit sheet is shown, every field is emptied and the song controls
    // are hidden.
    if (song_ == nullptr || app_.quitSheetShown) {
        ShowFields(nullptr);
        SetText(Sig("FNAM"), "");
        SetText(Sig("LENG"), "");
        SetText(Sig("FREQ"), "");
        for (const ControlSig sig : kSongControls) HideControl(sig);
        refreshing_ = false;
        return;
    }

    CSong& song = *song_;
    song.RecomputeModified();
    SetText(Sig("FNAM"), PathForDisplay(song.FileName(), true).toStdString());
    SetVisible(Sig("RENM"), true);
    char text[64];
    // Example: 185 seconds shows as "03:05".
    std::snprintf(text, sizeof text, "%02d:%02d", song.lengthSeconds / 60, song.lengthSeconds % 60);
    SetText(Sig("LENG"), text);
    // Rates above 1000 show in whole kHz, truncated, so 44100 gives "44 kHz"; smaller values show
    // as they are.
    std::snprintf(text, sizeof text, "%d kHz", song.sampleRate > 1000 ? song.sampleRate / 1000 : song.sampleRate);
    SetText(Sig("FREQ"), text);
    ShowFields(&song.DisplayedValues());
    for (const ControlSig sig : {Sig("REVE"), Sig("PLAY"), Sig("ADVA"), Sig("LYRI")}) SetVisible(sig, true);
    // Buttons of windows this build does not have yet do nothing, so they say so.
    for (const ControlSig sig : {Sig("PLAY"), Sig("ADVA"), Sig("LYRI")}) SetEnabled(sig, commandAvailable_(sig));
    SetEnabled(Sig("RENM"), commandAvailable_(Sig("RENB")));

    if (!song.matches.Empty()) {
        for (const ControlSig sig : {Sig("PREV"), Sig("NEXT"), Sig("INFO"), Sig("UNDO"), Sig("SAVE")})
            SetVisible(sig, true);
        // currentMatch -1 means the song's own values are kept; otherwise the match number is
        // shown one-based.
        if (song.currentMatch == -1) {
            SetText(Sig("INFO"), "Keep Original Id");
        } else {
            std::snprintf(text, sizeof text, "Id Match %d of %d", song.currentMatch + 1, song.matches.Count());
            SetText(Sig("INFO"), text);
        }
    } else {
        HideControl(Sig("PREV"));
        HideControl(Sig("NEXT"));
        HideControl(Sig("INFO"));
        SetVisible(Sig("SAVE"), true);
        SetVisible(Sig("UNDO"), true);
        // The first true flag wins, in this order; with none set, INFO stays hidden from just
        // above.
        const char* state = song.identified ? "No matches found"
                            : song.idFailed ? "Network error occured"
                            : song.modified ? "Id is modified"
                                            : nullptr;
        if (state != nullptr) {
            SetText(Sig("INFO"), state);
            SetVisible(Sig("INFO"), true);
        }
    }
    // Undo and Save are enabled only when a match is chosen or the values were modified.
    const bool changed = song.currentMatch != -1 || song.modified;
    SetEnabled(Sig("UNDO"), changed);
    SetEnabled(Sig("SAVE"), changed);

    const int32_t status = song.Status();
    // Status values 0 to 4 index kTips and the status icon; any other status hides the icon.
    if (status >= 0 && status <= 4) {
        QWidget* icon = GetControl(Sig("ICON"));
        if (icon != nullptr) {
            static const char* const kTips[] = {"A match is chosen", "No matches found", "Own values kept",
                                                "Identification failed", "Modified"};
            icon->setToolTip(QString::fromLatin1(kTips[status]));
            icon->setAccessibleName(icon->toolTip());
            if (auto* label = qobject_cast<QLabel*>(icon))
                label->setPixmap(SongStatusIcon(status).pixmap(QSize(16, 16), label->devicePixelRatioF()));
        }
        SetVisible(Sig("ICON"), true);
    } else {
        HideControl(Sig("ICON"));
    }
    // The song's list row is redrawn to match what the drawer now shows.
    app_.Shell().RefreshSongRow(song_);
    refreshing_ = false;
}

// ---- Storing edits ----

void CInspectorDrawer::StoreEdits() {
    // Cleared first, so even an early return counts the pending edit as handled.
    edited_ = false;
    if (song_ == nullptr || !HasWindow() || !IsOpen()) return;
    CTagValues& record = song_->DisplayedValues();
    // Changes go into a copy, and the record is written only if the copy ends up different, so a
    // no-op edit leaves the record and the display untouched.
    CTagValues values = record;
    for (size_t i = 0; i < 10; ++i) {
        auto* line = Control<QLineEdit>(kFields[i].sig);
        // A field the user did not change keeps the record's value byte for byte.
        if (line == nullptr || line->text() == shown_[i]) continue;
        if (kFields[i].capacity != 0) {
            const std::string text = GetText(kFields[i].sig, kFields[i].capacity);
            // The text is limited to the field's capacity, terminator included.
            CopyBounded(TextOf(values, i), kFields[i].capacity, text.c_str());
        } else {
            NumberOf(values, i) = GetInt(kFields[i].sig);
        }
    }
    if (SameTagValues(values, record)) return;
    record = values;
    // Refreshing takes a new snapshot into shown_, so the same edit is not stored twice.
    Refresh();
}

// ---- Commands ----

void CInspectorDrawer::StepMatch(bool next) {
    if (song_ == nullptr || song_->matches.Empty()) return;
    // Edits go into the record shown before the step.
    StoreEdits();
    if (next)
        song_->NextMatch();
    else
        song_->PreviousMatch();
    song_->identified = true;
    Refresh();
}

void CInspectorDrawer::NextMatch() { StepMatch(true); }
void CInspectorDrawer::PreviousMatch() { StepMatch(false); }

bool CInspectorDrawer::ControlHit(ControlSig) { return false; }

bool CInspectorDrawer::HandleCommand(ControlSig command) {
    if (command >= kGenreCommand && command < kGenreCommand + static_cast<ControlSig>(kGenreCount)) {
        ChooseGenre(static_cast<int>(command - kGenreCommand));
        return true;
    }
    switch (command) {
        case Sig("NEXT"): NextMatch(); return true;
        case Sig("PREV"): PreviousMatch(); return true;
        case Sig("UNDO"):
            if (song_ != nullptr) {
                song_->RevertEdits();
                Refresh();
            }
            return true;
        case Sig("SAVE"):
            if (song_ != nullptr) {
                // Field edits are stored first; then the beforeSave_ hook sees the song; then the
                // song is written to its file.
                StoreEdits();
                if (beforeSave_) beforeSave_(*song_);
                app_.SaveOneSong(*song_);
            }
            return true;
        case Sig("REVE"):
            if (song_ != nullptr && song_->fileRef.IsSet()) Desktop().RevealFile(song_->fileRef.path);
            return true;
        case Sig("URLI"): {
            const std::string url = GetText(Sig("URLL"), sizeof CTagValues::url);
            // fromUserInput also accepts text without a scheme, such as a bare host name.
            if (!url.empty()) QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
            return true;
        }
        case Sig("PLAY"):
        case Sig("LYRI"):
        case Sig("ADVA"):
            if (song_ != nullptr) windowCommand_(command);
            return true;
        case Sig("RENM"):
            // The rename button runs the main window's RENB command, the same one Refresh asks
            // commandAvailable_ about.
            if (song_ != nullptr) windowCommand_(Sig("RENB"));
            return true;
        default:
            return false;
    }
}

void CInspectorDrawer::FieldCommand(ControlSig field, ControlSig command) {
    // Copy and select-all leave the text unchanged; any other edit command on a tag field marks
    // the drawer edited.
    if (IsTagField(field) && command != EditCommand::kCopy && command != EditCommand::kSelectAll) edited_ = true;
}

bool CInspectorDrawer::IsTagField(ControlSig sig) {
    for (const SField& field : kFields)
        if (field.sig == sig) return true;
    return false;
}

// ---- Keys, focus and the timer ----

void CInspectorDrawer::FocusChanged(bool gained, ControlSig sig) {
    // Leaving a tag field stores its edits at once instead of waiting for the tick.
    if (!gained && IsTagField(sig)) StoreEdits();
}

bool CInspectorDrawer::eventFilter(QObject* watched, QEvent* event) {
    auto* line = qobject_cast<QLineEdit*>(watched);
    if (line != nullptr && event->type() == QEvent::KeyPress && IsTagField(SigFromName(line->objectName()))) {
        const auto* key = static_cast<QKeyEvent*>(event);
        edited_ = true;
        // Return or Enter stores at once, selects the field's text and is consumed; StoreEdits
        // clears the edited_ set just above.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            StoreEdits();
            line->selectAll();
            return true;
        }
        // Deleting, moving and function keys do not ask for a completion.
        const bool navigation = key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
                                (key->key() >= Qt::Key_Home && key->key() <= Qt::Key_PageDown) ||
                                (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35) ||
                                key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
                                key->key() == Qt::Key_Escape || key->text().isEmpty();
        // Only keys that insert text in the genre field ask the next tick for a completion.
        if (!navigation && line->objectName() == QLatin1String("genn")) genreTyped_ = true;
    }
    // Every event not consumed above still reaches the base filter, key presses included.
    return CWindow::eventFilter(watched, event);
}

void CInspectorDrawer::Tick() {
    // Storing comes before completion, so a completion made on this tick is stored on the next
    // one.
    if (edited_) StoreEdits();
    if (genreTyped_) MatchGenre(true);
}

void CInspectorDrawer::MatchGenre(bool complete) {
    // The flag is read and cleared up front, so every path, including the early returns, consumes
    // it.
    const bool typed = genreTyped_;
    genreTyped_ = false;
    auto* field = Control<QLineEdit>(Sig("genn"));
    if (field == nullptr) return;
    // Without a completion request or fresh typing, only the genre menu is reset to none.
    if (!complete || !typed) {
        SetValue(Sig("GENM"), 0);
        return;
    }
    // With a completion shown, the typed part is what precedes the selection.
    const QString typedText = field->hasSelectedText() ? field->text().left(field->selectionStart()) : field->text();
    if (typedText.isEmpty()) return;
    int chosen = -1;
    for (int32_t number = 0; number < kGenreCount; ++number)
        if (Utf8(GenreName(number)).startsWith(typedText, Qt::CaseInsensitive)) chosen = number;
    if (chosen < 0) return;
    const QString name = Utf8(GenreName(chosen));
    field->setText(name);
    edited_ = true;
    // The completed tail is selected backwards from the end, so further typing replaces it.
    // Example: typing "ro" when the chosen genre is named "Rock" sets "Rock" and selects 2
    // characters back from position 4, which is "ck". A typed text as long as the name selects
    // everything.
    if (typedText.size() >= name.size())
        field->selectAll();
    else
        field->setSelection(static_cast<int>(name.size()), static_cast<int>(typedText.size() - name.size()));
}

void CInspectorDrawer::ChooseGenre(int number) {
    SetValue(Sig("GENM"), number + 1);
    if (auto* field = Control<QLineEdit>(Sig("genn"))) {
        field->setText(Utf8(GenreName(number)));
        // Marks the drawer edited so the choice is stored on the next tick; focusing the field
        // afterwards means leaving it also stores.
        edited_ = true;
    }
    FocusControl(Sig("genn"));
}
