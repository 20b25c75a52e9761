#pragma once
// The tag editor window: every frame of a file's ID3 tag with its raw value,
// the file's properties and dates and the MPEG stream's properties; a single
// frame can be deleted from the file after the user confirms. Runs
// application-modally for one song; changes made here touch the file only,
// never the song's values.

#include <cstdint>
#include <string>
#include <vector>

#include "library/tag_frames.h"
#include "ui/song_actions.h"
#include "ui/window.h"

class QDateTime;

class CTagEditorWindow : public CWindow {
public:
    explicit CTagEditorWindow(CSongActions actions = {});

    // Shows the song's file and returns when the window is closed.
    void Open(CSong& song);
    // As Open, without the modal run (for pictures and tests); Close ends it.
    bool Prepare(CSong& song);

    const std::vector<CTagFrame>& Frames() const { return frames_; }

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;

private:
    void ReadFrames();
    void ShowFile();
    void ShowStream();
    void ShowSelectedValue();
    void DeleteSelectedFrame();
    void Reveal() const;
    int SelectedRow() const;

    CSongActions actions_;
    CSong* song_ = nullptr;
    std::string path_;
    std::vector<CTagFrame> frames_;
};

// The age of a file date after its text: "  (Less than ten minutes ago)" and
// so on by the seconds elapsed; nothing from 31 days on, nor for a date in
// the future.
std::string FileAgeText(int64_t ageSeconds);
// A file date as the window shows it: the long date, " at ", the time
// without seconds, then the age text relative to now (seconds since the epoch).
std::string FileDateText(const QDateTime& when, int64_t now);
