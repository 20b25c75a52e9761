/*
 * Adapts the core lyrics finder to a Qt window. The finder drives the window through string
 * control names, which are turned into control signatures and passed on to the CWindow calls. In
 * the other direction, the window forwards its commands and timer ticks to the finder. Open builds
 * the window from its description only once; Show starts a 0.1-second timer and runs the window
 * modally until Hide ends that run and stops the timer.
 */
#include "ui/lyrics_window.h"

#include <QPlainTextEdit>

#include "library/lyrics_frame.h"
#include "ui/alert.h"

namespace {

constexpr int kMinWidth = 370;
constexpr int kMinHeight = 200;
constexpr int kMaxSize = 2048;
// The lyrics field holds what a lyrics frame holds (and its terminator).
constexpr size_t kLyricsSize = kLyricsLimit + 1;

// Maps a finder's control name to the signature the CWindow calls expect.
ControlSig SigOf(const std::string& control) { return SigFromName(QString::fromStdString(control)); }

}  // namespace

CLyricsWindow::CLyricsWindow(std::function<void(CSong*)> refreshInspector)
    : refreshInspector_(std::move(refreshInspector)), finder_(*this) {}

CLyricsWindow::~CLyricsWindow() = default;

void CLyricsWindow::Open(CSong* song) {
    // A second Open while the window's modal loop is running, or an Open with no song, is ignored.
    if (InModalLoop() || song == nullptr) return;
    if (!HasWindow()) {
        if (!CreateFromNib("LyricsFinder")) return;
        // The size limits are set only when the window is first built.
        Widget()->setMinimumSize(kMinWidth, kMinHeight);
        Widget()->setMaximumSize(kMaxSize, kMaxSize);
    }
    finder_.Open(song);
}

bool CLyricsWindow::HandleCommand(ControlSig command) { return finder_.HandleCommand(command); }

void CLyricsWindow::Tick() { finder_.TimerStep(); }

void CLyricsWindow::SetVisible(const std::string& control, bool visible) {
    CWindow::SetVisible(SigOf(control), visible);
}

void CLyricsWindow::SetEnabled(const std::string& control, bool enabled) {
    CWindow::SetEnabled(SigOf(control), enabled);
}

void CLyricsWindow::SetText(const std::string& control, const std::string& text) {
    CWindow::SetText(SigOf(control), text);
}

// Reads at most kLyricsSize, i.e. kLyricsLimit characters plus the terminator.
std::string CLyricsWindow::Text(const std::string& control) const { return GetText(SigOf(control), kLyricsSize); }

void CLyricsWindow::Focus(const std::string& control) {
    // The focus is remembered so that Show can apply it again once the window is visible.
    focus_ = SigOf(control);
    FocusControl(focus_);
}

void CLyricsWindow::Show() {
    StartTimer(0.1);
    // Shown first, so the focus asked for while it was hidden lands.
    Widget()->setWindowModality(Qt::ApplicationModal);
    Widget()->show();
    if (focus_ != 0) FocusControl(focus_);
    // Blocks here until Hide calls QuitModal.
    RunModal();
}

void CLyricsWindow::Hide() {
    StopTimer();
    QuitModal();
    CWindow::Hide();
}

void CLyricsWindow::RefreshInspector(CSong* song) {
    if (refreshInspector_) refreshInspector_(song);
}

void CLyricsWindow::Alert(const std::string& message, const std::string& detail) {
    ::Alert(EAlertKind::Stop, message, detail, {"OK"}, 1, Widget());
}
