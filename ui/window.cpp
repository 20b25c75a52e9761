/*
 * Wraps a form loaded from the compiled-in resources as one window whose controls are addressed by
 * 32-bit signatures packed from their four-character object names. Creation loads the form, marks
 * its root and records it in a process-wide owner table, then installs routing: button clicks go
 * to ControlHit and then HandleCommand, combo and tab changes go to ControlHit, and named actions
 * go to DispatchCommand. DispatchCommand sends edit commands to a focused text field before
 * anything else. A window can also live inside another one as a drawer in a splitter, and its
 * controls are kept apart from its host's by the root marker. The rest are typed getters and
 * setters over the control found by signature, together with a repeating timer that calls Tick, a
 * nested modal loop, and sheets shown modal to this window.
 */
#include "ui/window.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "foundation/utf8.h"
#include "ui/icons.h"

// The forms and icons are compiled into melodex_ui, a static library, so
// their registration must be pulled in by name.
static void InitResources() {
    Q_INIT_RESOURCE(melodex);
    Q_INIT_RESOURCE(song_list);
}

namespace {

// Dynamic property on every window's root widget: a nested window (the
// drawer inside the main window) is not part of its host's controls.
constexpr char kWindowRootProperty[] = "melodexWindowRoot";
// Value of controls that keep no value of their own (a pull-down button).
constexpr char kValueProperty[] = "melodexValue";
// Object name of the QSplitter in a host's form; CreateDrawerFromNib adds the drawer to it.
constexpr char kDrawerHost[] = "drawerHost";
// Upper bound put on the form's maximum width and height by CreateFromNib.
constexpr int kMaxWindowSize = 4096;
// Least depth in pixels that OpenDrawer gives a drawer.
constexpr int kDrawerWidth = 400;
// Bytes of UTF-8 kept for window titles and for button and group-box titles.
constexpr size_t kTitleMax = 255;
// SetText compares with the current text read up to this many bytes.
constexpr size_t kCompareSize = 16384;

// Decodes by explicit length, so no terminator is needed and embedded NULs are kept.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// size counts one byte more than is kept, like a buffer with a terminator. Size 0 gives an empty
// string, and size N keeps the prefix Utf8PrefixLength allows within N - 1 bytes.
std::string CutUtf8(const QString& text, size_t size) {
    if (size == 0) return {};
    const QByteArray bytes = text.toUtf8();
    const std::string whole(bytes.constData(), static_cast<size_t>(bytes.size()));
    return whole.substr(0, Utf8PrefixLength(whole, size - 1));
}

// Matches the direct children first, then searches each child's subtree in order. Any child marked
// as another window's root is skipped with everything under it, so a drawer's controls are never
// found through its host.
QWidget* FindControl(QWidget* root, const QString& name) {
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->property(kWindowRootProperty).toBool()) continue;
        if (widget->objectName() == name) return widget;
    }
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->property(kWindowRootProperty).toBool()) continue;
        if (QWidget* found = FindControl(widget, name)) return found;
    }
    return nullptr;
}

// Every window's root widget and its object.
QHash<const QWidget*, CWindow*>& Owners() {
    // Filled by Adopt and emptied by Destroy and Dispose; OwnerOf reads it.
    static QHash<const QWidget*, CWindow*> owners;
    return owners;
}

// Only the three text editor types can be locked, which here means read-only; every other widget
// counts as unlocked.
bool IsLocked(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->isReadOnly();
    return false;
}

}  // namespace

// Walks up from the widget to the nearest marked root and returns that root's window. A field
// inside a drawer therefore maps to the drawer, not its host. If that root is no longer
// registered, the result is null and the walk does not go on.
CWindow* CWindow::OwnerOf(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget())
        if (at->property(kWindowRootProperty).toBool()) return Owners().value(at, nullptr);
    return nullptr;
}

// Unpacks the signature with its most significant byte first, the reverse of SigFromName, so
// SigName(SigFromName(n)) gives n back for any four Latin-1 characters.
QString SigName(ControlSig sig) {
    char code[5] = {static_cast<char>(sig >> 24), static_cast<char>(sig >> 16), static_cast<char>(sig >> 8),
                    static_cast<char>(sig), 0};
    return QString::fromLatin1(code, 4);
}

ControlSig SigFromName(const QString& name) {
    // Signature 0 means "no control" throughout, so any name that is not four characters,
    // including an empty one, is unnamed for routing.
    if (name.size() != 4) return 0;
    const QByteArray latin = name.toLatin1();
    ControlSig sig = 0;
    for (char c : latin) sig = sig << 8 | static_cast<uint8_t>(c);
    return sig;
}

bool IsEditField(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr;
}

// Returns true only when the field is one of the three editor types and the command is one of the
// seven edit commands. Any other command returns false, so DispatchCommand can pass it to
// HandleCommand. QLineEdit is handled apart because it clears with del() and has no text cursor;
// for the other editors Clear removes only the selected text.
bool PerformEditCommand(QWidget* field, ControlSig command) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        switch (command) {
            case EditCommand::kUndo: line->undo(); return true;
            case EditCommand::kRedo: line->redo(); return true;
            case EditCommand::kCut: line->cut(); return true;
            case EditCommand::kCopy: line->copy(); return true;
            case EditCommand::kPaste: line->paste(); return true;
            case EditCommand::kClear: line->del(); return true;
            case EditCommand::kSelectAll: line->selectAll(); return true;
            default: return false;
        }
    }
    // Generic lambda shared by QPlainTextEdit and QTextEdit, which offer the same method names.
    auto run = [command](auto* edit) {
        switch (command) {
            case EditCommand::kUndo: edit->undo(); return true;
            case EditCommand::kRedo: edit->redo(); return true;
            case EditCommand::kCut: edit->cut(); return true;
            case EditCommand::kCopy: edit->copy(); return true;
            case EditCommand::kPaste: edit->paste(); return true;
            case EditCommand::kClear: {
                QTextCursor cursor = edit->textCursor();
                cursor.removeSelectedText();
                edit->setTextCursor(cursor);
                return true;
            }
            case EditCommand::kSelectAll: edit->selectAll(); return true;
            default: return false;
        }
    };
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return run(plain);
    if (auto* rich = qobject_cast<QTextEdit*>(field)) return run(rich);
    return false;
}

QMenu& StdEditTextMenu() {
    // Lives for the whole process, like the menu it stands for.
    static QMenu* menu = [] {
        auto* built = new QMenu;
        built->setObjectName(QStringLiteral("StdEditTextMenu"));
        // An entry with null text stands for a separator.
        const struct {
            const char* text;
            ControlSig command;
            QKeySequence::StandardKey key;
        } items[] = {{QT_TR_NOOP("Undo"), EditCommand::kUndo, QKeySequence::Undo},
                     {QT_TR_NOOP("Redo"), EditCommand::kRedo, QKeySequence::Redo},
                     {nullptr, 0, QKeySequence::UnknownKey},
                     {QT_TR_NOOP("Cut"), EditCommand::kCut, QKeySequence::Cut},
                     {QT_TR_NOOP("Copy"), EditCommand::kCopy, QKeySequence::Copy},
                     {QT_TR_NOOP("Paste"), EditCommand::kPaste, QKeySequence::Paste},
                     {QT_TR_NOOP("Delete"), EditCommand::kClear, QKeySequence::Delete},
                     {nullptr, 0, QKeySequence::UnknownKey},
                     {QT_TR_NOOP("Select All"), EditCommand::kSelectAll, QKeySequence::SelectAll}};
        for (const auto& item : items) {
            if (item.text == nullptr) {
                built->addSeparator();
                continue;
            }
            // The text is shown as written; QT_TR_NOOP only marks the strings and translates
            // nothing.
            QAction* action = built->addAction(QString::fromLatin1(item.text));
            // ShowEditMenu reads this name back with SigFromName to tell which command was chosen.
            action->setObjectName(SigName(item.command));
            action->setShortcut(QKeySequence(item.key));
            // The field handles the keys itself; the menu only shows them.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        return built;
    }();
    return *menu;
}

QString PathForDisplay(const std::string& path, bool nameOnly) {
    if (!nameOnly) return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
    // Example: "a/b\\c.mp3" gives "c.mp3" with nameOnly set; a path ending in a separator gives an
    // empty name.
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// ---- Creation and life ----

CWindow::CWindow() = default;

// Destroy deletes the widget at once, unlike Close, which defers it.
CWindow::~CWindow() { Destroy(); }

// Unlike Dispose, this deletes the widget immediately and also stops the timer and the modal loop
// itself. The event filter and the owner entry are removed before deletion, and closing_ stays set
// while the widget is torn down.
void CWindow::Destroy() {
    StopTimer();
    QuitModal();
    QObject::disconnect(focusConnection_);
    if (!window_) return;
    closing_ = true;
    QWidget* widget = window_.data();
    widget->removeEventFilter(this);
    Owners().remove(widget);
    window_ = nullptr;
    delete widget;
    closing_ = false;
}

// The widget of the form NAME, or null when the form is missing or broken.
static QWidget* LoadForm(const char* windowName, QWidget* parent) {
    InitResources();
    // Forms are read from ":/forms/NAME.ui"; a missing resource makes the open fail and the result
    // null.
    QFile form(QStringLiteral(":/forms/%1.ui").arg(QString::fromLatin1(windowName)));
    if (!form.open(QIODevice::ReadOnly)) return nullptr;
    QUiLoader loader;
    // The loader builds the widget tree under parent, or returns null when the form cannot be
    // parsed.
    return loader.load(&form, parent);
}

// The root marker is what OwnerOf, FindControl and OwnSignature use to tell one window's widgets
// from another's.
void CWindow::Adopt(QWidget* widget) {
    window_ = widget;
    window_->setProperty(kWindowRootProperty, true);
    Owners().insert(window_, this);
}

bool CWindow::CreateFromNib(const char* windowName, QWidget* parent) {
    // Disposes any earlier form first, so calling this again replaces the window rather than
    // adding a second one.
    Dispose();
    QWidget* widget = LoadForm(windowName, parent);
    if (widget == nullptr) return false;
    Adopt(widget);
    // A form maximum smaller than 4096 is kept; larger ones are cut down to 4096.
    window_->setMaximumSize(std::min(window_->maximumWidth(), kMaxWindowSize),
                            std::min(window_->maximumHeight(), kMaxWindowSize));
    InstallRouting();
    // Initialize is called only after routing is installed.
    Initialize();
    return true;
}

bool CWindow::CreateDrawerFromNib(CWindow& parent, const char* windowName) {
    // Fails without touching this window's current form when the parent has no form or no splitter
    // named drawerHost.
    auto* host = parent.window_ ? parent.window_->findChild<QSplitter*>(QString::fromLatin1(kDrawerHost)) : nullptr;
    if (host == nullptr) return false;
    Dispose();
    QWidget* widget = LoadForm(windowName, nullptr);
    if (widget == nullptr) return false;
    Adopt(widget);
    // Starts hidden, so the drawer is closed until OpenDrawer shows it.
    window_->hide();
    host->addWidget(window_);
    // The drawer cannot be collapsed to zero by dragging the splitter handle.
    host->setCollapsible(host->indexOf(window_), false);
    // A wider window widens what stands left of the drawer, not the drawer.
    for (int i = 0; i < host->count(); ++i) host->setStretchFactor(i, host->widget(i) == window_ ? 0 : 1);
    InstallRouting();
    Initialize();
    return true;
}

// The usual way to close: the timer and modal loop are stopped here because Dispose does neither.
void CWindow::Close() {
    StopTimer();
    QuitModal();
    Dispose();
}

void CWindow::Dispose() {
    if (!window_) return;
    closing_ = true;
    QWidget* widget = window_.data();
    Owners().remove(widget);
    window_ = nullptr;
    widget->hide();
    // The window may be closed from one of its own event handlers.
    widget->deleteLater();
    // Cleared right away, while the widget itself goes only when control returns to the event
    // loop.
    closing_ = false;
    QObject::disconnect(focusConnection_);
}

void CWindow::StartTimer(double seconds) {
    // A second call while the timer exists changes nothing, not even the interval.
    if (timer_ != nullptr) return;
    timerInterval_ = seconds;
    // Parented to this object, so it is deleted with the window object at the latest.
    timer_ = new QTimer(this);
    // Example: 1.0 second gives 1000 ms, and anything under 0.5 ms rounds to 0 and is raised to 1
    // ms.
    const int interval = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
    QTimer* timer = timer_;
    connect(timer_, &QTimer::timeout, this, [this, timer, interval] {
        // The timer starts with a 0 ms interval so the first Tick comes at once; this first
        // timeout then sets the real interval for the ones that follow.
        if (timer->interval() != interval) timer->setInterval(interval);
        Tick();
    });
    timer_->start(0);
}

void CWindow::StopTimer() {
    if (timer_ == nullptr) return;
    timer_->stop();
    // It may be stopped from its own Tick.
    timer_->deleteLater();
    // Cleared at once so TimerRunning reports false and StartTimer can make a fresh timer before
    // the old one is deleted.
    timer_ = nullptr;
}

bool CWindow::TimerRunning() const { return timer_ != nullptr; }

// ---- Event routing ----

void CWindow::InstallRouting() {
    // The root's filter handles the close box, its context menu and Escape.
    window_->installEventFilter(this);
    const QList<QWidget*> controls = window_->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        const ControlSig sig = SigFromName(control->objectName());
        // A control is routed only if its own name is a signature and no other window's root
        // stands between it and this root, so a nested drawer's controls are left to the drawer.
        if (sig != 0 && OwnSignature(control) == sig) RouteControl(control, sig);
    }
    for (QAction* action : window_->findChildren<QAction*>()) {
        const ControlSig command = SigFromName(action->objectName());
        if (command == 0) continue;
        // Each action named by a signature runs its command through DispatchCommand, so edit
        // commands reach a focused field first.
        connect(action, &QAction::triggered, this, [this, command] { DispatchCommand(command); });
    }
    for (QMenu* menu : window_->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateAllCommandStatus(); });
    // Kept so that Dispose and Destroy can disconnect it.
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this, &CWindow::OnFocusChanged);
}

void CWindow::RouteControl(QWidget* control, ControlSig sig) {
    control->installEventFilter(this);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // ControlHit gets the click first, and HandleCommand runs only if ControlHit returns
        // false.
        connect(button, &QAbstractButton::clicked, this, [this, sig] {
            if (!ControlHit(sig)) HandleCommand(sig);
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // QComboBox::activated fires only on a user choice, whereas QTabWidget::currentChanged
        // below also fires when the index is set from code, as SetValue does.
        connect(combo, &QComboBox::activated, this, [this, sig] { ControlHit(sig); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
        connect(tabs, &QTabWidget::currentChanged, this, [this, sig] { ControlHit(sig); });
    }
    ApplyDefaultCursor(control);
    // Icons named in the form are drawn in the palette's colours.
    if (const QVariant icon = control->property("melodexIconName"); icon.isValid())
        SetIcon(sig, icon.toString());
}

// Returns the signature of the nearest widget, the start included, whose name is a signature. It
// does so only if that widget lies under this root with no other window's root in between.
// Reaching this root or another root first gives 0. Example: an unnamed child of a control named
// with four characters maps to that control.
ControlSig CWindow::OwnSignature(QWidget* widget) const {
    for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (at == window_) return 0;
        if (at->property(kWindowRootProperty).toBool()) return 0;  // another window inside ours
        if (const ControlSig sig = SigFromName(at->objectName())) {
            // Only a control of this window counts.
            for (QWidget* up = at->parentWidget(); up != nullptr; up = up->parentWidget()) {
                if (up == window_) return sig;
                if (up->property(kWindowRootProperty).toBool()) return 0;
            }
            return 0;
        }
    }
    return 0;
}

void CWindow::OnFocusChanged(QWidget* old, QWidget* now) {
    if (!window_) return;
    const ControlSig lost = old != nullptr ? OwnSignature(old) : 0;
    const ControlSig gained = now != nullptr ? OwnSignature(now) : 0;
    // Moving focus between two widgets of the same control, or between unnamed widgets, reports
    // nothing. Otherwise the loss is reported before the gain.
    if (lost == gained) return;
    if (lost != 0) FocusChanged(false, lost);
    if (gained != 0) FocusChanged(true, gained);
}

bool CWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        // While closing_ is set, close events pass through untouched. Otherwise a handled "clos"
        // command keeps the window open by ignoring the event, and an unhandled one lets Qt close
        // it.
        if (event->type() == QEvent::Close && !closing_) {
            if (HandleCommand(Sig("clos"))) {
                event->ignore();
                return true;
            }
            return false;
        }
        // The window shows no contextual menu of its own.
        if (event->type() == QEvent::ContextMenu) return true;
        // Escape in a dialog closes it: the same as its close box.
        if (event->type() == QEvent::KeyPress && qobject_cast<QDialog*>(window_) != nullptr &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !closing_)
            return HandleCommand(Sig("clos"));
        return false;
    }
    auto* control = qobject_cast<QWidget*>(watched);
    if (control == nullptr) return false;
    // Edit fields get the shared edit menu, and their own context menu is suppressed by returning
    // true.
    if (event->type() == QEvent::ContextMenu && IsEditField(control)) {
        // A locked field shows no menu at all.
        if (IsLocked(control) || !control->isEnabled()) return true;
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        return ShowEditMenu(control, menuEvent->globalPos());
    }
    if (event->type() == QEvent::Enter) {
        const auto* enter = static_cast<QEnterEvent*>(event);
        // AdjustCursor may set a cursor for the point entered; if it declines, the default cursor
        // is applied. The event itself is not consumed.
        if (!AdjustCursor(control, enter->position().toPoint())) ApplyDefaultCursor(control);
    }
    return false;
}

void CWindow::ApplyDefaultCursor(QWidget* control) {
    if (IsEditField(control)) {
        const bool typing = control->isEnabled() && !IsLocked(control);
        Qt::CursorShape shape = typing ? Qt::IBeamCursor : Qt::ArrowCursor;
        // For the multi-line editors the cursor goes on the viewport, the widget actually under
        // the mouse.
        if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) plain->viewport()->setCursor(shape);
        else if (auto* rich = qobject_cast<QTextEdit*>(control)) rich->viewport()->setCursor(shape);
        else control->setCursor(shape);
    } else if (control->objectName() == QLatin1String("URLI")) {
        // Any other control keeps its cursor; only the one named URLI gets a pointing hand while
        // enabled.
        control->setCursor(control->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

bool CWindow::ShowEditMenu(QWidget* field, QPoint globalPos) {
    // Focus moves to the field first, so the field the menu acts on is the focused one.
    field->setFocus(Qt::PopupFocusReason);
    QMenu& menu = StdEditTextMenu();
    bool hasSelection = false;
    bool canUndo = false;
    bool canRedo = false;
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        hasSelection = line->hasSelectedText();
        canUndo = line->isUndoAvailable();
        canRedo = line->isRedoAvailable();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        hasSelection = plain->textCursor().hasSelection();
        canUndo = plain->document()->isUndoAvailable();
        canRedo = plain->document()->isRedoAvailable();
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        hasSelection = rich->textCursor().hasSelection();
        canUndo = rich->document()->isUndoAvailable();
        canRedo = rich->document()->isRedoAvailable();
    }
    // The menu is shared, so every action's state is set afresh for this field before it opens.
    for (QAction* action : menu.actions()) {
        switch (SigFromName(action->objectName())) {
            case EditCommand::kUndo: action->setEnabled(canUndo); break;
            case EditCommand::kRedo: action->setEnabled(canRedo); break;
            case EditCommand::kCut:
            case EditCommand::kCopy:
            case EditCommand::kClear: action->setEnabled(hasSelection); break;
            // Paste and Select All are always enabled.
            default: action->setEnabled(true); break;
        }
    }
    // menu.exec runs its own event loop, and the guard notices if the field is deleted meanwhile.
    QPointer<QWidget> target(field);
    QAction* chosen = menu.exec(globalPos);
    if (chosen == nullptr || !target) return true;
    const ControlSig command = SigFromName(chosen->objectName());
    if (PerformEditCommand(target, command)) FieldCommand(OwnSignature(target), command);
    // Always returns true, so the context menu event counts as handled even when nothing was
    // chosen.
    return true;
}

bool CWindow::DispatchCommand(ControlSig command) {
    QWidget* focus = QApplication::focusWidget();
    // Only a focused edit field under this root counts, and that includes one inside a nested
    // drawer.
    if (focus != nullptr && IsEditField(focus) && window_ && window_->isAncestorOf(focus)) {
        if (PerformEditCommand(focus, command)) {
            // The field may belong to a window inside this one (the drawer).
            if (CWindow* owner = OwnerOf(focus)) owner->FieldCommand(owner->OwnSignature(focus), command);
            return true;
        }
    }
    // Reached for every command that is not an edit command, and for any command when no edit
    // field of this window has focus.
    return HandleCommand(command);
}

void CWindow::UpdateAllCommandStatus() {
    if (!window_) return;
    // Only actions named by a signature are asked for their status.
    for (QAction* action : window_->findChildren<QAction*>()) {
        const ControlSig command = SigFromName(action->objectName());
        if (command != 0) UpdateCommandStatus(command, *action);
    }
}

// ---- Window operations ----

void CWindow::Show(bool visible) {
    if (!window_) return;
    window_->setVisible(visible);
    // Raised only as a top-level window; a drawer inside a splitter is just shown.
    if (visible && window_->isWindow()) window_->raise();
}

void CWindow::Hide() { Show(false); }

bool CWindow::IsVisible() const { return window_ && window_->isVisible(); }

void CWindow::SetTitle(const std::string& title) {
    // Titles are cut to kTitleMax bytes before decoding.
    if (window_) window_->setWindowTitle(Utf8(title.substr(0, Utf8PrefixLength(title, kTitleMax))));
}

void CWindow::Move(int left, int top) {
    if (window_) window_->move(left, top);
}

QRect CWindow::GetFrame() const { return window_ ? window_->frameGeometry() : QRect(); }

// right and bottom lie just past the frame: width is right - left.
void CWindow::SetFrame(int left, int top, int right, int bottom) {
    if (!window_) return;
    window_->move(left, top);
    window_->resize(right - left, bottom - top);
}

void CWindow::SetSize(int width, int height) {
    if (!window_) return;
    // Example: asking for 100 x 50 when the larger of hint and minimum is 300 x 200 gives 300 x
    // 200.
    const QSize minimum = window_->minimumSizeHint().expandedTo(window_->minimumSize());
    window_->resize(std::max(width, minimum.width()), std::max(height, minimum.height()));
}

QPoint CWindow::GetPosition() const { return window_ ? window_->pos() : QPoint(); }

bool CWindow::IsOnScreen() const {
    if (!window_) return false;
    const QRect frame = window_->frameGeometry();
    const QList<QScreen*> screens = QGuiApplication::screens();
    // On screen means the frame overlaps any screen's full geometry, even by one pixel.
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen* screen) { return screen->geometry().intersects(frame); });
}

void CWindow::RunModal() {
    // Returns at once when there is no window or a loop is already running.
    if (!window_ || modalLoop_ != nullptr) return;
    window_->setWindowModality(Qt::ApplicationModal);
    window_->show();
    window_->raise();
    window_->activateWindow();
    QEventLoop loop;
    modalLoop_ = &loop;
    // Blocks here, handling events, until QuitModal quits the loop; modalLoop_ points at this
    // stack object only while the loop runs.
    loop.exec();
    modalLoop_ = nullptr;
}

void CWindow::QuitModal() {
    // Does nothing when no loop is running.
    if (modalLoop_ != nullptr) modalLoop_->quit();
}

// ---- Sheets and drawers ----

void CWindow::ShowSheet(CWindow& sheet) {
    if (!window_ || !sheet.window_) return;
    QWidget* widget = sheet.window_;
    // Reparented as a dialog of this window only when needed, so the sheet stays over this window
    // and is modal to it alone.
    if (widget->parentWidget() != window_) widget->setParent(window_, Qt::Dialog);
    widget->setWindowModality(Qt::WindowModal);
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void CWindow::HideSheet(CWindow& sheet) {
    if (sheet.window_) sheet.window_->hide();
}

// Uses isHidden rather than isVisible, so a drawer counts as open even while its host window is
// hidden.
bool CWindow::IsDrawerOpen(const CWindow& drawer) const { return drawer.window_ && !drawer.window_->isHidden(); }

void CWindow::ToggleDrawer(CWindow& drawer) {
    if (IsDrawerOpen(drawer))
        CloseDrawer(drawer);
    else
        OpenDrawer(drawer);
}

void CWindow::OpenDrawer(CWindow& drawer) {
    if (!window_ || !drawer.window_ || IsDrawerOpen(drawer)) return;
    auto* host = qobject_cast<QSplitter*>(drawer.window_->parentWidget());
    if (host == nullptr) return;
    // Like a drawer sliding out, the window grows by the drawer's width as
    // far as the screen allows, so the list keeps its room.
    // The drawer's depth is 400 pixels, or its least width if that is more.
    const int drawerWidth = std::max(kDrawerWidth, drawer.window_->minimumSizeHint().width());
    const QRect available = window_->screen() ? window_->screen()->availableGeometry() : QRect();
    if (window_->isWindow() && !window_->isMaximized() && !window_->isFullScreen() && available.isValid()) {
        const int room = available.right() - window_->frameGeometry().right();
        // Example: 250 pixels of room to the screen's right edge gives a growth of 250, and a
        // frame already past the edge gives 0. The growth is stored on the drawer so CloseDrawer
        // can undo it.
        const int grow = std::clamp(room, 0, drawerWidth + host->handleWidth());
        if (grow > 0) window_->resize(window_->width() + grow, window_->height());
        drawer.window_->setProperty("melodexGrownBy", grow);
    }
    drawer.window_->show();
    QList<int> sizes = host->sizes();
    const int index = host->indexOf(drawer.window_);
    int total = 0;
    for (int size : sizes) total += size;
    // Example: with two panes totalling 1000 pixels, the drawer gets 400 and the pane before it
    // 600. The sizes are left alone when the drawer is first or the total is not above
    // drawerWidth.
    if (index > 0 && total > drawerWidth) {
        sizes[index] = drawerWidth;
        sizes[index - 1] = std::max(0, total - drawerWidth);
        host->setSizes(sizes);
    }
}

void CWindow::CloseDrawer(CWindow& drawer) {
    if (!IsDrawerOpen(drawer)) return;
    drawer.window_->hide();
    // The property is reset, so a second close does not shrink the window again. If the window is
    // maximized or full screen now, the growth is dropped without resizing.
    const int grown = drawer.window_->property("melodexGrownBy").toInt();
    drawer.window_->setProperty("melodexGrownBy", 0);
    if (window_ && grown > 0 && window_->isWindow() && !window_->isMaximized() && !window_->isFullScreen())
        window_->resize(std::max(window_->minimumWidth(), window_->width() - grown), window_->height());
}

// ---- Controls ----

QWidget* CWindow::GetControl(ControlSig sig) const {
    // Signature 0 or a missing form gives null, as does a signature owned by a nested window.
    if (!window_ || sig == 0) return nullptr;
    return FindControl(window_, SigName(sig));
}

QAction* CWindow::GetAction(ControlSig command) const {
    if (!window_ || command == 0) return nullptr;
    // Unlike GetControl, findChild also searches inside nested windows.
    return window_->findChild<QAction*>(SigName(command));
}

int CWindow::GetValue(ControlSig sig) const {
    QWidget* control = GetControl(sig);
    if (control == nullptr) return 0;
    // The stored property wins over the widget's own state. Checkable or not, a button reads 1 or
    // 0, and combos and tabs count from 1, so no selection (-1) reads as 0.
    if (const QVariant stored = control->property(kValueProperty); stored.isValid()) return stored.toInt();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->isChecked() ? 1 : 0;
    if (auto* bar = qobject_cast<QProgressBar*>(control)) return bar->value();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value();
    if (auto* spin = qobject_cast<QSpinBox*>(control)) return spin->value();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex() + 1;
    if (auto* tabs = qobject_cast<QTabWidget*>(control)) return tabs->currentIndex() + 1;
    return 0;
}

int CWindow::SetValue(ControlSig sig, int value) {
    QWidget* control = GetControl(sig);
    if (control == nullptr) return 0;
    const int old = GetValue(sig);
    // Returns the previous value, and changes nothing when the new value equals it.
    if (old == value) return old;
    if (control->property(kValueProperty).isValid()) {
        control->setProperty(kValueProperty, value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control); button != nullptr && button->isCheckable()) {
        button->setChecked(value != 0);
    } else if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        bar->setValue(value);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        slider->setValue(value);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setValue(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Values count from 1 here: value 3 selects index 2.
        combo->setCurrentIndex(value - 1);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
        tabs->setCurrentIndex(value - 1);
    } else {
        // A control with no value of its own, such as a button that cannot be checked, stores the
        // value as a property, and GetValue reads it from then on.
        control->setProperty(kValueProperty, value);
    }
    return old;
}

void CWindow::SetRange(ControlSig sig, int minimum, int maximum, int value) {
    QWidget* control = GetControl(sig);
    if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        // A maximum below minimum is raised to minimum.
        bar->setRange(minimum, std::max(minimum, maximum));
        bar->setValue(value);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        slider->setRange(minimum, maximum);
        slider->setValue(value);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setRange(minimum, maximum);
        spin->setValue(value);
    } else if (control != nullptr) {
        // Other controls keep the value clamped to the range in the value property; a missing
        // control is ignored.
        control->setProperty(kValueProperty, std::clamp(value, minimum, std::max(minimum, maximum)));
    }
}

void CWindow::SetIndeterminate(ControlSig sig, bool indeterminate) {
    auto* bar = Control<QProgressBar>(sig);
    if (bar == nullptr) return;
    // A range of 0 to 0 makes Qt show a busy bar; turning it off restores 0 to 1 only if the bar
    // was still at that busy range.
    if (indeterminate)
        bar->setRange(0, 0);
    else if (bar->maximum() == 0)
        bar->setRange(0, 1);
}

std::string CWindow::GetText(ControlSig sig, size_t size) const {
    QWidget* control = GetControl(sig);
    if (control == nullptr) return {};
    // QLabel is tested before QAbstractButton and QGroupBox, and controls of any other type give
    // an empty string.
    if (auto* line = qobject_cast<QLineEdit*>(control)) return CutUtf8(line->text(), size);
    if (auto* label = qobject_cast<QLabel*>(control)) return CutUtf8(label->text(), size);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return CutUtf8(button->text(), size);
    if (auto* group = qobject_cast<QGroupBox*>(control)) return CutUtf8(group->title(), size);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) return CutUtf8(plain->toPlainText(), size);
    if (auto* rich = qobject_cast<QTextEdit*>(control)) return CutUtf8(rich->toPlainText(), size);
    if (auto* combo = qobject_cast<QComboBox*>(control)) return CutUtf8(combo->currentText(), size);
    return {};
}

void CWindow::SetText(ControlSig sig, const std::string& text) {
    QWidget* control = GetControl(sig);
    if (control == nullptr) return;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        const QString title = Utf8(text.substr(0, Utf8PrefixLength(text, kTitleMax)));
        if (button->text() != title) button->setText(title);
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        const QString title = Utf8(text.substr(0, Utf8PrefixLength(text, kTitleMax)));
        if (group->title() != title) group->setTitle(title);
        return;
    }
    // A status text that did not change is not redrawn.
    if (GetText(sig, kCompareSize) == text) return;
    const QString value = Utf8(text);
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        plain->setPlainText(value);
        // The text editors are scrolled back to the top after their text is replaced.
        plain->moveCursor(QTextCursor::Start);
        plain->verticalScrollBar()->setValue(0);
    } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
        rich->setPlainText(value);
        rich->moveCursor(QTextCursor::Start);
        rich->verticalScrollBar()->setValue(0);
    } else if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->isEditable()) {
        combo->setEditText(value);
    }
}

int CWindow::GetInt(ControlSig sig) const {
    const std::string text = GetText(sig, 256);
    // strtol skips leading spaces and stops at the first non-digit: "12abc" gives 12, and text
    // with no digits gives 0.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

void CWindow::SetInt(ControlSig sig, int value) { SetText(sig, std::to_string(value)); }

// Reads at most one byte of the control's text.
bool CWindow::IsEmpty(ControlSig sig) const { return GetText(sig, 2).empty(); }

bool CWindow::IsControlVisible(ControlSig sig) const {
    QWidget* control = GetControl(sig);
    // Uses isHidden, so a control counts as visible even while its window is hidden.
    return control != nullptr && !control->isHidden();
}

void CWindow::SetVisible(ControlSig sig, bool visible) {
    // setVisible is called only when the state actually changes.
    if (QWidget* control = GetControl(sig); control != nullptr && control->isHidden() == visible)
        control->setVisible(visible);
}

bool CWindow::IsEnabled(ControlSig sig) const {
    QWidget* control = GetControl(sig);
    return control != nullptr && control->isEnabled();
}

void CWindow::SetEnabled(ControlSig sig, bool enabled) {
    QWidget* control = GetControl(sig);
    if (control == nullptr || control->isEnabled() == enabled) return;
    control->setEnabled(enabled);
    // The cursor is refreshed because it depends on whether the field is enabled.
    ApplyDefaultCursor(control);
}

void CWindow::SetLocked(ControlSig sig, bool locked) {
    QWidget* control = GetControl(sig);
    if (auto* line = qobject_cast<QLineEdit*>(control)) line->setReadOnly(locked);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) plain->setReadOnly(locked);
    else if (auto* rich = qobject_cast<QTextEdit*>(control)) rich->setReadOnly(locked);
    else return;
    ApplyDefaultCursor(control);
}

QRect CWindow::GetBounds(ControlSig sig) const {
    QWidget* control = GetControl(sig);
    return control != nullptr ? control->geometry() : QRect();
}

void CWindow::SetBounds(ControlSig sig, int left, int top, int right, int bottom) {
    if (QWidget* control = GetControl(sig)) control->setGeometry(left, top, right - left, bottom - top);
}

void CWindow::SetIcon(ControlSig sig, const QString& iconName) {
    QWidget* control = GetControl(sig);
    if (control == nullptr) return;
    // An empty name clears the icon.
    const QIcon icon = iconName.isEmpty() ? QIcon() : ThemedIcon(iconName);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setIcon(icon);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QSize size = label->maximumSize();
        // Example: a label with a 24 x 24 maximum gets a 24 x 24 pixmap, while one with no maximum
        // set gets 16 x 16.
        if (size.width() > 256 || size.height() > 256) size = QSize(16, 16);
        label->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(size, label->devicePixelRatioF()));
    }
    // The icon name is recorded on the control even when the control is neither a button nor a
    // label.
    control->setProperty("melodexIcon", iconName);
}

void CWindow::SetHelpTag(ControlSig sig, const std::string& text) {
    if (QWidget* control = GetControl(sig)) {
        const QString tag = Utf8(text);
        // The tooltip is replaced only when it differs.
        if (control->toolTip() != tag) control->setToolTip(tag);
    }
}

// ---- Focus ----

bool CWindow::HasFocus(ControlSig sig) const {
    // HasFocus(0) is true whenever focus is outside every named control of this window.
    return FocusedControl() == sig;
}

ControlSig CWindow::FocusedControl() const {
    QWidget* focus = QApplication::focusWidget();
    // Null focus, and focus in another window's controls, both give 0.
    return focus != nullptr ? OwnSignature(focus) : 0;
}

void CWindow::FocusControl(ControlSig sig) {
    QWidget* control = GetControl(sig);
    if (control == nullptr) return;
    // The top-level window holding the control is raised and activated first, so the focus set
    // below can take effect.
    QWidget* top = control->window();
    top->raise();
    top->activateWindow();
    ClearFocus();
    control->setFocus(Qt::OtherFocusReason);
}

void CWindow::ClearFocus() {
    QWidget* focus = QApplication::focusWidget();
    // Focus is cleared only when it lies in one of this window's controls.
    if (focus != nullptr && OwnSignature(focus) != 0) focus->clearFocus();
}

void CWindow::SetDefaultButton(ControlSig sig) {
    if (!window_) return;
    for (QPushButton* button : window_->findChildren<QPushButton*>()) {
        // findChildren also returns buttons of nested windows, but OwnSignature rules them out. At
        // most the buttons named sig in this window become default, and sig 0 clears the default
        // from every button.
        const bool chosen = sig != 0 && OwnSignature(button) == sig && button->objectName() == SigName(sig);
        if (button->isDefault() != chosen) button->setDefault(chosen);
    }
}
