/*
 * Plays one song file through Qt Multimedia in a small window that has a play/pause button, a
 * volume slider and a position slider. PlaySong makes the window on first use, replaces any
 * previous source and starts playback. Failures from opening the file and errors from the engine
 * both go through Fail, which disables the controls and shows an alert after the current event. A
 * 0.3-second timer drives Tick, which notices the end of the song and moves the position slider;
 * trackingFromTick_ marks those moves so the slider's handler does not seek. The window's place
 * and the volume are read from, and written back to, the shared preferences.
 */
#include "ui/player.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <QWidget>
#include <algorithm>

#include "foundation/prefs.h"
#include "library/song.h"
#include "ui/alert.h"

namespace {

// Both coordinates of the window when its saved place is off screen.
constexpr int kDefaultPlace = 256;
// The saved volume is clamped to this top value of the slider before it is shown.
constexpr int kVolumeMax = 127;
constexpr double kTickSeconds = 0.3;

}  // namespace

CPlayer::CPlayer(CPrefs& prefs) : prefs_(prefs) {}

CPlayer::~CPlayer() {
    // The engine reports to the window while it stops; the window goes first.
    Destroy();
    // The engine's signals to this object are cut once the window is gone, so nothing from the
    // engine reaches it while its members are destroyed.
    if (movie_) movie_->disconnect(this);
}

// Examples: 64 gives 6400/128 = 50, and 97 gives 75. 124 gives 96 and stays 96, while 127 gives
// 99, which is above 96 and so becomes 100. Negative values count as 0.
int CPlayer::VolumePercent(int value) {
    const int percent = std::max(0, value) * 100 / 128;
    return percent > 96 ? 100 : percent;
}

// When the form cannot be made, the player has no window and PlaySong gives up. The saved place is
// tried first; when it is off screen it is replaced, in the preferences too.
void CPlayer::CreatePlayerWindow() {
    if (!CreateFromNib("Player")) return;
    Move(prefs_.playerLeft, prefs_.playerTop);
    if (!IsOnScreen()) {
        prefs_.playerLeft = kDefaultPlace;
        prefs_.playerTop = kDefaultPlace;
        Move(kDefaultPlace, kDefaultPlace);
    }
    SetValue(Sig("VOLU"), std::clamp(prefs_.playerVolume, 0, kVolumeMax));
    // Live tracking: the keyboard and the wheel move the sliders too.
    if (auto* volume = Control<QAbstractSlider>(Sig("VOLU")))
        connect(volume, &QAbstractSlider::valueChanged, this, [this] { ApplyVolume(); });
    if (auto* track = Control<QAbstractSlider>(Sig("TRAK")))
        connect(track, &QAbstractSlider::valueChanged, this, [this] {
            // A change made by the user seeks; a change set by Tick or Fail is skipped.
            if (!trackingFromTick_) SeekToControl();
        });
    // The timer starts once, with the window, not once per song.
    StartTimer(kTickSeconds);
}

// Builds the engine and its audio output once; later calls return at once. DisposeMovie only
// clears the source, so the same pair serves every song.
void CPlayer::MakeMovieServices() {
    if (movie_) return;
    output_ = std::make_unique<QAudioOutput>();
    movie_ = std::make_unique<QMediaPlayer>();
    movie_->setAudioOutput(output_.get());
    // Handled after the engine's own event: a newer song may have replaced
    // the one that failed by then, and its error state tells.
    connect(
        movie_.get(), &QMediaPlayer::errorOccurred, this,
        [this] {
            // hasMovie_ is false after DisposeMovie, so errors from a song that was closed or
            // failed are ignored.
            if (hasMovie_ && movie_->error() != QMediaPlayer::NoError) Fail(movie_->errorString());
        },
        Qt::QueuedConnection);
}

// Stops playback and clears the source but keeps the engine objects; it may be called before the
// engine exists.
void CPlayer::DisposeMovie() {
    hasMovie_ = false;
    playing_ = false;
    if (!movie_) return;
    movie_->stop();
    movie_->setSource(QUrl());
}

void CPlayer::PlaySong(const CSong& song) {
    // The wait cursor covers making the window and opening the file, and it is restored on both
    // return paths.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!HasWindow()) CreatePlayerWindow();
    if (!HasWindow()) {
        QApplication::restoreOverrideCursor();
        return;
    }

    const QString path = PathForDisplay(song.fileRef.path, false);
    fileName_ = QFileInfo(path).fileName();
    // path_ keeps the song's own path for PlayingFile; the display form is what is opened and
    // shown.
    path_ = song.fileRef.path;
    Widget()->setWindowTitle(fileName_);
    Widget()->setWindowFilePath(path);
    lengthSeconds_ = song.lengthSeconds;

    DisposeMovie();
    MakeMovieServices();
    QString failure;
    {
        // The file is opened once only to check that it can be read, so an unreadable file is
        // reported with the file system's reason before the engine tries it. The QFile closes at
        // the end of the block.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) failure = file.errorString();
    }
    if (failure.isEmpty()) {
        hasMovie_ = true;
        movie_->setSource(QUrl::fromLocalFile(path));
        movie_->play();
        playing_ = true;
        ShowPlayState(true);
        SetEnabled(Sig("PLAY"), true);
        SetEnabled(Sig("TRAK"), true);
    }
    // Applied in both outcomes so the label shows the current percentage. The output's volume is
    // set only when a source was set.
    ApplyVolume();
    if (!failure.isEmpty()) Fail(failure);

    // Shown without taking the keyboard from the list the song came from.
    Show();
    QApplication::restoreOverrideCursor();
}

void CPlayer::Fail(const QString& reason) {
    DisposeMovie();
    ShowPlayState(false);
    Disable(Sig("PLAY"));
    Disable(Sig("TRAK"));
    // The slider is reset to 0 under the flag so the reset does not trigger a seek.
    trackingFromTick_ = true;
    SetValue(Sig("TRAK"), 0);
    trackingFromTick_ = false;
    const std::string message = "\u201c" + fileName_.toStdString() + "\u201d can't be played.";
    const std::string detail =
        reason.toStdString() +
        "\n\nIf no MP3 file plays, the GStreamer plugins that decode MP3 may be missing "
        "(Debian package gstreamer1.0-plugins-good).";
    // The alert is queued so it never runs inside the engine's signal or inside PlaySong. It is
    // parented to the player window only when that window is visible.
    QMetaObject::invokeMethod(
        this,
        [this, message, detail] {
            Alert(EAlertKind::Stop, message, detail, {"OK"}, 1, IsVisible() ? Widget() : nullptr,
                  EAlertModality::Window);
        },
        Qt::QueuedConnection);
}

void CPlayer::Pause() {
    // Does nothing unless a song is loaded and playing.
    if (!hasMovie_ || !playing_) return;
    movie_->pause();
    playing_ = false;
    ShowPlayState(false);
}

void CPlayer::SaveState() {
    // Nothing is written before the window exists, so the stored values survive a session in which
    // nothing was played.
    if (!HasWindow()) return;
    const QPoint place = GetPosition();
    prefs_.playerLeft = place.x();
    prefs_.playerTop = place.y();
    prefs_.playerVolume = GetValue(Sig("VOLU"));
}

void CPlayer::ShowPlayState(bool playing) {
    const char* tag = playing ? "Pause" : "Play";
    SetIcon(Sig("PLAY"), QString::fromLatin1(playing ? "pause" : "play"));
    SetHelpTag(Sig("PLAY"), tag);
    if (QWidget* button = GetControl(Sig("PLAY"))) button->setAccessibleName(QString::fromLatin1(tag));
}

void CPlayer::ApplyVolume() {
    const int percent = VolumePercent(GetValue(Sig("VOLU")));
    SetText(Sig("VOLT"), "Volume: " + std::to_string(percent) + "%");
    // The percentage passes through a 0–255 scale with integer division: 50% gives 127/255, about
    // 0.498.
    if (hasMovie_) output_->setVolume(static_cast<float>(255 * percent / 100) / 255.0f);
}

int64_t CPlayer::DurationMs() const {
    if (!hasMovie_) return 0;
    // Until the engine knows the length, the song's own length stands in.
    const int64_t duration = movie_->duration();
    // Example: before the engine knows the length, a 180-second song gives 180000 ms.
    return duration > 0 ? duration : int64_t{lengthSeconds_} * 1000;
}

void CPlayer::SeekToControl() {
    if (!hasMovie_) return;
    // The slider runs from 0 to 100, so 50 on a 180000 ms song seeks to 90000 ms. Values above 100
    // are capped to the end.
    const double fraction = std::min(GetValue(Sig("TRAK")) / 100.0, 1.0);
    movie_->setPosition(static_cast<qint64>(static_cast<double>(DurationMs()) * fraction));
}

bool CPlayer::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("PLAY"):
            // With no song loaded, PLAY is used up and does nothing.
            if (!hasMovie_) return true;
            if (playing_) {
                Pause();
            } else {
                movie_->play();
                playing_ = true;
                ShowPlayState(true);
            }
            return true;
        case Sig("clos"):
            // clos stops the song and hides the window; the window and the engine are kept for the
            // next song.
            DisposeMovie();
            ShowPlayState(false);
            Hide();
            return true;
        default:
            return false;
    }
}

void CPlayer::Tick() {
    if (!hasMovie_) return;
    bool rewound = false;
    // At the end of the song it is rewound to 0 and shown as paused, so PLAY starts it again from
    // the beginning.
    if (playing_ && movie_->mediaStatus() == QMediaPlayer::EndOfMedia) {
        playing_ = false;
        ShowPlayState(false);
        movie_->setPosition(0);
        rewound = true;
    }
    const int64_t duration = DurationMs();
    auto* track = Control<QAbstractSlider>(Sig("TRAK"));
    // The user's drag wins over the playing position.
    if (track != nullptr && track->isSliderDown()) return;
    trackingFromTick_ = true;
    if (duration > 0) {
        // The position is clamped into 0..duration. Example: 45000 ms of 180000 ms sets the slider
        // to 25.
        const int64_t position = rewound ? 0 : std::clamp<int64_t>(movie_->position(), 0, duration);
        SetValue(Sig("TRAK"), static_cast<int>(position * 100 / duration));
        SetEnabled(Sig("TRAK"), true);
        SetHelpTag(Sig("TRAK"), "Position");
    } else {
        // With no known length (no duration from the engine and a song length of 0), the slider is
        // disabled at 0.
        SetValue(Sig("TRAK"), 0);
        Disable(Sig("TRAK"));
        SetHelpTag(Sig("TRAK"), "");
    }
    trackingFromTick_ = false;
}
