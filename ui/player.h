#pragma once
// The player window "Player": plays one song at a time through Qt
// Multimedia, so the user can hear what a file holds before accepting an
// identification result or deleting a duplicate. One object per process,
// owned by the main window; its window is made on first use and hidden, not
// destroyed, when closed. Its place and volume live in the preferences.

#include <QString>
#include <memory>
#include <string>

#include "ui/window.h"

class QAudioOutput;
class QMediaPlayer;
struct CPrefs;
struct CSong;

class CPlayer : public CWindow {
    Q_OBJECT

public:
    explicit CPlayer(CPrefs& prefs);
    ~CPlayer() override;

    // Shows the window and starts playing the song's file; a file that
    // cannot be played leaves the controls disabled and says why.
    void PlaySong(const CSong& song);
    // Stops a playing song where it is; the button offers "Play" again.
    void Pause();
    // The window's place and the volume control into the preferences (when
    // the window exists), before they are written.
    void SaveState();

    bool Playing() const { return playing_; }
    // True while this file is the one playing.
    bool PlayingFile(const std::string& path) const { return playing_ && path == path_; }
    bool HasMovie() const { return hasMovie_; }
    // The playback engine, for tests (null before the first song).
    QMediaPlayer* Movie() const { return movie_.get(); }
    QAudioOutput* Output() const { return output_.get(); }

    // The volume control's value (0 to 127) as a percentage: the
    // integer part of value / 128 x 100, and 100 above 96.
    static int VolumePercent(int value);

    bool HandleCommand(ControlSig command) override;
    void Tick() override;

private:
    void CreatePlayerWindow();
    void MakeMovieServices();
    void DisposeMovie();
    // The button's icon and help tag for the playing or the paused state.
    void ShowPlayState(bool playing);
    void ApplyVolume();
    void SeekToControl();
    // The movie could not be made or played: the controls are disabled and
    // the user is told (after the current event, never inside the engine's).
    void Fail(const QString& reason);
    int64_t DurationMs() const;

    CPrefs& prefs_;
    bool playing_ = false;
    bool hasMovie_ = false;
    int32_t lengthSeconds_ = 0;
    QString fileName_;
    std::string path_;
    // Set while the tick moves the position slider, which is not a seek.
    bool trackingFromTick_ = false;
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> movie_;
};
