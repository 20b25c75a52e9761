#pragma once
// The question asked before a song's file goes to the Trash: the file's
// name, length and sample rate, and the answers Delete, Skip, Delete All and
// Cancel (also the close box and Escape). The song can be played, shown in
// the tag editor or revealed in the file manager without answering.

#include "fileops/delete_window.h"
#include "ui/song_actions.h"
#include "ui/window.h"

class CDeleteWindow : public CWindow, public IDeleteWindow {
public:
    explicit CDeleteWindow(CSongActions actions = {});

    // Runs the window modally until the user answers.
    EDeleteChoice Ask(const CDeleteQuestion& question) override;
    // Fills the window without running it (for pictures and tests).
    bool Prepare(const CDeleteQuestion& question);

    bool HandleCommand(ControlSig command) override;

    // Questions asked so far (each Ask fills the window anew).
    int Questions() const { return questions_; }

private:
    void Answer(EDeleteChoice choice);

    CSongActions actions_;
    CSong* song_ = nullptr;
    EDeleteChoice choice_ = EDeleteChoice::Cancel;
    int questions_ = 0;
};
