/*
 * Shows the rename window for a CRenameSession. RunModal attaches the session for the length of
 * the modal loop, and a 0.1-second timer calls the session's Timer. Every button and preset item
 * is handed to the session, which drives the window back through the IRenameWindow setters.
 * Controls are found by signature, and the panes of SetLayout by object name.
 */
#include "ui/rename_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include "ui/alert.h"

namespace {

// The session's texts are application text; the pattern row's field holds
// at most the preference's 127 characters.
constexpr size_t kNameSize = 1024;
constexpr size_t kPatternSize = 128;

}  // namespace

CRenameWindow::~CRenameWindow() = default;

bool CRenameWindow::Prepare() {
    if (HasWindow()) return true;
    // The preset menu can only be built once the form exists; SetPresets before that just stores
    // the list.
    if (!CreateFromNib("Rename1")) return false;
    FillPresetMenu();
    return true;
}

void CRenameWindow::Initialize() {
    // BUSY stays hidden until the session calls ShowBusy.
    HideControl(Sig("BUSY"));
}

void CRenameWindow::FillPresetMenu() {
    auto* button = Control<QToolButton>(Sig("PRES"));
    if (button == nullptr) return;
    auto* menu = new QMenu(button);
    for (size_t k = 0; k < presets_.size(); ++k) {
        QAction* item = menu->addAction(QString::fromUtf8(presets_[k].c_str()));
        const int index = static_cast<int>(k);
        // Each item captures its position in presets_ at build time; the null check matters
        // because session_ is null outside RunModal.
        QObject::connect(item, &QAction::triggered, this, [this, index] {
            if (session_ != nullptr) session_->Preset(index);
        });
    }
    // The previous menu is deleted before the new one replaces it; on the first fill there is
    // none, and deleting null does nothing.
    delete button->menu();
    button->setMenu(menu);
}

void CRenameWindow::SetPresets(const std::vector<std::string>& patterns) {
    presets_ = patterns;
    if (HasWindow()) FillPresetMenu();
}

void CRenameWindow::RunModal(CRenameSession& session) {
    if (!Prepare()) return;
    session_ = &session;
    StartTimer(0.1);
    CWindow::RunModal();
    StopTimer();
    // Clearing the session after the loop makes later commands and ticks do nothing.
    session_ = nullptr;
}

// Ends the modal loop but leaves the window shown, whereas Close hides the window without ending
// the loop.
void CRenameWindow::EndModal() {
    StopTimer();
    QuitModal();
}

void CRenameWindow::Close() {
    StopTimer();
    Hide();
}

void CRenameWindow::Tick() {
    if (session_ != nullptr) session_->Timer();
}

void CRenameWindow::SetLayout(ERenameLayout layout, int width, int height) {
    if (!Prepare()) return;
    const bool full = layout == ERenameLayout::Full;
    const bool progressOnly = layout == ERenameLayout::ProgressOnly;
    // ProgressOnly hides the names and decisions, only Full shows the pattern pane, and a pane
    // missing from the form is skipped.
    if (QWidget* names = Widget()->findChild<QWidget*>(QStringLiteral("namesPane"))) names->setVisible(!progressOnly);
    if (QWidget* decisions = Widget()->findChild<QWidget*>(QStringLiteral("decisionPane")))
        decisions->setVisible(!progressOnly);
    if (QWidget* pattern = Widget()->findChild<QWidget*>(QStringLiteral("patternPane"))) pattern->setVisible(full);
    if (auto* disclosure = Control<QToolButton>(Sig("DSCL"))) {
        disclosure->setArrowType(full ? Qt::DownArrow : Qt::RightArrow);
        disclosure->setAccessibleName(full ? QStringLiteral("Hide name pattern") : QStringLiteral("Show name pattern"));
    }
    // The caller's width and height become a fixed size, so the user cannot resize the window.
    Widget()->setFixedSize(width, height);
}

void CRenameWindow::SetProgress(int32_t value, int32_t maximum, const std::string& status) {
    SetRange(Sig("PROG"), 0, maximum, value);
    // The status is written on the bar: the one row left while renaming all holds both.
    if (auto* bar = Control<QProgressBar>(Sig("PROG"))) {
        const QString text = QString::fromUtf8(status.c_str());
        // The format is set only when it changes, so repeated calls with the same status leave the
        // bar alone; the tooltip repeats the text.
        if (bar->format() != text) {
            bar->setFormat(text);
            bar->setToolTip(text);
        }
    }
}

std::string CRenameWindow::StatusText() const {
    auto* bar = Control<QProgressBar>(Sig("PROG"));
    return bar != nullptr ? bar->format().toStdString() : std::string();
}

void CRenameWindow::ShowBusy(bool shown) { SetVisible(Sig("BUSY"), shown); }

void CRenameWindow::SetBusyCursor(bool busy) { busyCursor_.Set(busy); }

void CRenameWindow::EnableDecisions(bool enabled) {
    for (const ControlSig sig : {Sig("RENA"), Sig("RALL"), Sig("SKIP")}) SetEnabled(sig, enabled);
}

void CRenameWindow::EnableCancel(bool enabled) { SetEnabled(Sig("CANC"), enabled); }

void CRenameWindow::SetCancelTitle(const std::string& title) { SetText(Sig("CANC"), title); }

void CRenameWindow::SetCurrentName(const std::string& name) { SetText(Sig("CURN"), name); }

void CRenameWindow::SetNewName(const std::string& name) { SetText(Sig("NEWN"), name); }

std::string CRenameWindow::NewName() const { return GetText(Sig("NEWN"), kNameSize); }

void CRenameWindow::SetPattern(const std::string& pattern) { SetText(Sig("PATT"), pattern); }

std::string CRenameWindow::Pattern() const { return GetText(Sig("PATT"), kPatternSize); }

bool CRenameWindow::PatternHasFocus() const { return FocusedControl() == Sig("PATT"); }

void CRenameWindow::FocusNewName() {
    FocusControl(Sig("NEWN"));
    // The name without its extension is what one usually retypes.
    if (auto* field = Control<QLineEdit>(Sig("NEWN"))) {
        const QString text = field->text();
        const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
        // Only a dot after the first character counts. So "song.mp3" selects "song" and "a.b.mp3"
        // selects "a.b", while ".hidden" or a name without a dot selects everything.
        field->setSelection(0, dot > 0 ? dot : text.size());
    }
}

void CRenameWindow::FocusPattern() { FocusControl(Sig("PATT")); }

int CRenameWindow::ShowError(const std::string& message, const std::string& detail) {
    // The busy cursor is off while the alert waits for an answer, and its previous state is
    // restored afterwards.
    const bool busy = busyCursor_.IsSet();
    SetBusyCursor(false);
    const int answer =
        Alert(EAlertKind::Stop, message, detail, {"Cancel", "Skip", "Cancel and Show in Finder"}, 1, Widget());
    SetBusyCursor(busy);
    return answer - 1;
}

bool CRenameWindow::HandleCommand(ControlSig command) {
    // Without a session, only the close box is consumed, doing nothing; every other command is
    // left unhandled.
    if (session_ == nullptr) return command == Sig("clos");
    switch (command) {
        case Sig("RENA"): session_->Rename(); return true;
        case Sig("SKIP"): session_->Skip(); return true;
        case Sig("RALL"): session_->RenameAll(); return true;
        // The close box and Escape count as Cancel; the window stays until the run ends.
        case Sig("CANC"):
        case Sig("clos"): session_->Cancel(); return true;
        case Sig("DSCL"): session_->Disclosure(); return true;
        case Sig("APPL"): session_->Apply(); return true;
        default: return false;
    }
}
