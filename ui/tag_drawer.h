#pragma once
// The inspector drawer: a panel at the main window's right edge that shows
// the song of the one selected row (file name, length and rate, the ten tag
// values as editable fields, the identification result with buttons to step
// through the matches) and writes edits back into the displayed record.

#include <QString>
#include <array>
#include <functional>

#include "ui/window.h"

class CApp;
struct CSong;
struct CTagValues;

class CInspectorDrawer : public CWindow {
public:
    // host: the main window the drawer belongs to; windowCommand runs a
    // command of the main window (ADVA, RENB, and the windows it routes) and
    // commandAvailable says whether that command can run at all.
    CInspectorDrawer(CApp& app, CWindow& host, std::function<bool(ControlSig)> windowCommand,
                     std::function<bool(ControlSig)> commandAvailable);

    // Makes the drawer window inside the host and starts its timer.
    bool Create();

    // Stores pending edits into the song shown so far, then shows this one (or none).
    void ShowSong(CSong* song);
    CSong* Song() const { return song_; }
    // Writes the fields back into the displayed record when they changed.
    void StoreEdits();
    // Fills the controls from the song.
    void Refresh();
    bool Refreshing() const { return refreshing_; }
    bool IsOpen() const;
    // Forgets the song without storing (it is about to leave the list).
    void DropSong();
    // Runs before the drawer writes its song into the file.
    void SetBeforeSave(std::function<void(const CSong&)> beforeSave) { beforeSave_ = std::move(beforeSave); }

    void NextMatch();
    void PreviousMatch();

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    void FocusChanged(bool gained, ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;
    void Tick() override;
    void FieldCommand(ControlSig field, ControlSig command) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StepMatch(bool next);
    // The genre of the field: with completion (only after typing), the last
    // genre of the table that begins with the typed text.
    void MatchGenre(bool complete);
    void ChooseGenre(int number);
    void ShowFields(const CTagValues* values);
    static bool IsTagField(ControlSig sig);

    CApp& app_;
    CWindow& host_;
    std::function<bool(ControlSig)> windowCommand_;
    std::function<bool(ControlSig)> commandAvailable_;
    std::function<void(const CSong&)> beforeSave_;
    CSong* song_ = nullptr;
    bool genreTyped_ = false;
    bool edited_ = false;
    bool refreshing_ = false;
    // What each of the ten fields showed after the last refresh: a field the
    // user left alone keeps its record's bytes exactly.
    std::array<QString, 10> shown_;
};
