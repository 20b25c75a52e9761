/*
 * Asks the delete question in one window, loaded from its form on first use and then kept. Prepare
 * fills it for one song and resets the answer to Cancel. Ask runs it modally and clears the song
 * afterwards. HandleCommand either records an answer and ends the modal run through Answer, or
 * runs a side action (play, tag editor, reveal) that leaves the question open.
 */
#include "ui/delete_window.h"

#include <QLabel>

#include "foundation/desktop.h"
#include "library/song.h"
#include "ui/icons.h"

CDeleteWindow::CDeleteWindow(CSongActions actions) : actions_(std::move(actions)) {}

bool CDeleteWindow::Prepare(const CDeleteQuestion& question) {
    // The form and its icon are set up only once.
    if (!HasWindow()) {
        if (!CreateFromNib("Delete")) return false;
        if (auto* icon = Widget()->findChild<QLabel*>(QStringLiteral("trashIcon")))
            icon->setPixmap(ThemedIcon(QStringLiteral("trash")).pixmap(32, 32));
    }
    ++questions_;
    song_ = question.song;
    // Cancel is preset, so a modal run that ends without an answer returns Cancel.
    choice_ = EDeleteChoice::Cancel;
    SetText(Sig("NAME"), question.fileName);
    SetText(Sig("LENG"), question.length);
    SetText(Sig("FREQ"), question.rate);
    // The side buttons need a song with a file; play also needs a player, and tags a tag editor.
    const bool hasFile = song_ != nullptr && song_->fileRef.IsSet();
    SetEnabled(Sig("PLAY"), hasFile && actions_.CanPlay());
    SetEnabled(Sig("ADVA"), hasFile && static_cast<bool>(actions_.showTags));
    SetEnabled(Sig("REVE"), hasFile);
    FocusControl(Sig("DELE"));
    return true;
}

EDeleteChoice CDeleteWindow::Ask(const CDeleteQuestion& question) {
    if (!Prepare(question)) return EDeleteChoice::Cancel;
    RunModal();
    Hide();
    // Clearing the song makes the side commands do nothing between questions.
    song_ = nullptr;
    return choice_;
}

void CDeleteWindow::Answer(EDeleteChoice choice) {
    choice_ = choice;
    QuitModal();
}

bool CDeleteWindow::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("DELE"): Answer(EDeleteChoice::Delete); return true;
        case Sig("SKIP"): Answer(EDeleteChoice::Skip); return true;
        case Sig("DALL"): Answer(EDeleteChoice::DeleteAll); return true;
        case Sig("CANC"):
        case Sig("clos"): Answer(EDeleteChoice::Cancel); return true;
        case Sig("PLAY"):
            // Each side action checks again, so it does nothing when no song is held.
            if (song_ != nullptr && actions_.CanPlay()) actions_.play(*song_);
            return true;
        case Sig("ADVA"):
            if (song_ != nullptr && actions_.showTags) actions_.showTags(*song_);
            return true;
        case Sig("REVE"):
            if (song_ != nullptr && song_->fileRef.IsSet()) Desktop().RevealFile(song_->fileRef.path);
            return true;
        default: return false;
    }
}
