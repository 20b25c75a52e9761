#pragma once
// The window layer: every window of the application is a CWindow made from a
// Qt Designer form (ui/forms/NAME.ui, embedded as a resource) and addresses
// its controls by their four-character objectName. Events reach a fixed set of
// virtual operations: button clicks and menu actions become ControlHit and
// HandleCommand, the close box sends `clos`, focus moves become FocusChanged,
// and an optional repeating timer calls Tick. Texts cross this layer as UTF-8.
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QEventLoop;
class QMenu;
class QTimer;

// A control's signature, and a command: four characters packed big-endian.
using ControlSig = uint32_t;
constexpr ControlSig Sig(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}
// The objectName of a signature, and back (0 for a name that is not four characters).
QString SigName(ControlSig sig);
ControlSig SigFromName(const QString& name);

// The commands of the shared edit-field menu, performed by the field itself.
namespace EditCommand {
constexpr ControlSig kUndo = Sig("undo");
constexpr ControlSig kRedo = Sig("redo");
constexpr ControlSig kCut = Sig("cut ");
constexpr ControlSig kCopy = Sig("copy");
constexpr ControlSig kPaste = Sig("past");
constexpr ControlSig kClear = Sig("clea");
constexpr ControlSig kSelectAll = Sig("sall");
}  // namespace EditCommand

class CWindow : public QObject {
    Q_OBJECT

public:
    CWindow();
    ~CWindow() override;
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // --- Creation and life ---
    // Disposes any window the object has, loads the form NAME, installs the
    // event routing, sets the resize limits (16 x 16 to 4096 x 4096) and calls
    // Initialize. False when the form cannot be loaded.
    bool CreateFromNib(const char* windowName, QWidget* parent = nullptr);
    // As CreateFromNib for a drawer: a panel placed at the right edge of the
    // parent window (inside its "drawerHost" splitter), hidden until opened.
    bool CreateDrawerFromNib(CWindow& parent, const char* windowName);
    // Stops the timer and disposes the window; the object can create one again.
    void Close();
    // Deletes the window at once, without routing any more of its events
    // (for owners whose state the window's last events must not reach).
    void Destroy();
    // A repeating timer that calls Tick, first at once (on the next turn of the
    // event loop); a second call while one runs does nothing.
    void StartTimer(double seconds);
    void StopTimer();
    bool TimerRunning() const;

    QWidget* Widget() const { return window_; }
    bool HasWindow() const { return window_ != nullptr; }

    // --- Window operations ---
    void Show(bool visible = true);
    void Hide();
    bool IsVisible() const;
    void SetTitle(const std::string& title);  // at most 255 bytes
    void Move(int left, int top);
    QRect GetFrame() const;  // global frame, title bar included
    void SetFrame(int left, int top, int right, int bottom);
    void SetSize(int width, int height);  // each raised to the minimum size
    QPoint GetPosition() const;
    bool IsOnScreen() const;
    // Shows the window application-modally and returns when QuitModal is called.
    void RunModal();
    void QuitModal();
    bool InModalLoop() const { return modalLoop_ != nullptr; }

    // --- Sheets and drawers ---
    void ShowSheet(CWindow& sheet);
    void HideSheet(CWindow& sheet);
    bool IsDrawerOpen(const CWindow& drawer) const;
    void ToggleDrawer(CWindow& drawer);
    void CloseDrawer(CWindow& drawer);
    void OpenDrawer(CWindow& drawer);

    // --- Controls, by signature; a missing control makes them do nothing ---
    QWidget* GetControl(ControlSig sig) const;
    template <typename T>
    T* Control(ControlSig sig) const {
        return qobject_cast<T*>(GetControl(sig));
    }
    QAction* GetAction(ControlSig command) const;

    int GetValue(ControlSig sig) const;
    // Changes the control only when the value differs; returns the old value.
    int SetValue(ControlSig sig, int value);
    void SetRange(ControlSig sig, int minimum, int maximum, int value);
    // A progress bar without a known total.
    void SetIndeterminate(ControlSig sig, bool indeterminate);

    // The control's text as UTF-8, at most size - 1 bytes (cut on a character boundary).
    std::string GetText(ControlSig sig, size_t size = 16384) const;
    // Nothing happens when the control already shows the text.
    void SetText(ControlSig sig, const std::string& text);
    int GetInt(ControlSig sig) const;
    void SetInt(ControlSig sig, int value);
    bool IsEmpty(ControlSig sig) const;

    bool IsControlVisible(ControlSig sig) const;
    void SetVisible(ControlSig sig, bool visible);
    void HideControl(ControlSig sig) { SetVisible(sig, false); }
    bool IsEnabled(ControlSig sig) const;
    void SetEnabled(ControlSig sig, bool enabled);
    void Disable(ControlSig sig) { SetEnabled(sig, false); }
    void SetLocked(ControlSig sig, bool locked);
    QRect GetBounds(ControlSig sig) const;
    void SetBounds(ControlSig sig, int left, int top, int right, int bottom);
    // An icon of the application's icon set (":/icons/NAME.svg"); an empty name clears it.
    void SetIcon(ControlSig sig, const QString& iconName);
    void SetHelpTag(ControlSig sig, const std::string& text);

    // With sig 0: whether no control of the window has the focus.
    bool HasFocus(ControlSig sig) const;
    ControlSig FocusedControl() const;
    void FocusControl(ControlSig sig);
    void ClearFocus();
    void SetDefaultButton(ControlSig sig);

    // Offers a command: an edit command while an edit field has the focus is
    // performed by the field (then FieldCommand); anything else goes to
    // HandleCommand. Menu actions and the edit-field menu come through here.
    bool DispatchCommand(ControlSig command);
    // Recomputes the enabled and checked state of every menu action.
    void UpdateAllCommandStatus();

    // The window whose control (or root) the widget is, if any.
    static CWindow* OwnerOf(const QWidget* widget);

    // --- Virtual operations ---
    virtual void Initialize() {}
    virtual bool ControlHit(ControlSig /*sig*/) { return false; }
    virtual void FocusChanged(bool /*gained*/, ControlSig /*sig*/) {}
    virtual bool HandleCommand(ControlSig /*command*/) { return false; }
    virtual bool UpdateCommandStatus(ControlSig /*command*/, QAction& /*item*/) { return false; }
    virtual bool GetIdealSize(QSize& /*size*/) { return false; }
    virtual bool ToggleToolbar() { return false; }
    // The pointer entered a control; return true after choosing its cursor.
    virtual bool AdjustCursor(QWidget* /*control*/, QPoint /*point*/) { return false; }
    virtual void Tick() {}
    // An edit command was performed by the field (a paste, a cut, ...).
    virtual void FieldCommand(ControlSig /*field*/, ControlSig /*command*/) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Dispose();
    // Makes the loaded form this object's window.
    void Adopt(QWidget* widget);
    void InstallRouting();
    void RouteControl(QWidget* control, ControlSig sig);
    void OnFocusChanged(QWidget* old, QWidget* now);
    ControlSig OwnSignature(QWidget* widget) const;
    bool ShowEditMenu(QWidget* field, QPoint globalPos);
    void ApplyDefaultCursor(QWidget* control);

    QPointer<QWidget> window_;
    QTimer* timer_ = nullptr;
    double timerInterval_ = 0;
    QEventLoop* modalLoop_ = nullptr;
    bool closing_ = false;
    QMetaObject::Connection focusConnection_;
};

// Whether the widget is a single- or multi-line text field.
bool IsEditField(const QWidget* widget);
// Performs an edit command on a text field; false for other commands or widgets.
bool PerformEditCommand(QWidget* field, ControlSig command);
// The shared contextual menu of edit fields (undo, cut, copy, paste, delete,
// select all), each action named by its command; built once per process.
QMenu& StdEditTextMenu();

// The path as the user reads it: the whole path, or its last component.
QString PathForDisplay(const std::string& path, bool nameOnly);
