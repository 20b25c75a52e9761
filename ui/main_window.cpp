// The main window: start-up, the timer, the shell port and the window state
// kept in the preferences. The command table is in main_window_commands.cpp.

#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QUrl>

#include "foundation/clock.h"
#include "library/add_songs.h"
#include "ui/about_box.h"
#include "ui/alert.h"
#include "ui/icons.h"
#include "ui/song_list_view.h"

namespace {

// Search scope menu: item i (1 to 11) sends command 2999 + i; item 2 is a separator.
constexpr ControlSig kSearchScopeCommand = 2999;
// Eleven entries, in menu order. The null entry at position 2 becomes a separator, and each other
// entry's 1-based position is the scope number passed to the list.
const char* const kSearchScopeItems[] = {"All Fields", nullptr,     "File Name", "Title",     "Artist", "Album",
                                         "Year",       "Genre",     "Copyright", "URL",       "Comment"};
// Limits applied in Start; the minimum also sets the starting width and feeds the default frame in
// ResetWindowPrefs.
constexpr int kMinWidth = 535;
constexpr int kMinHeight = 170;
constexpr int kMaxSize = 4000;

// Converts using the explicit length, so bytes after an embedded NUL are kept rather than cut off.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// app_ and the drawer get this window as their port, and the drawer reaches the window's own
// command table through the two lambdas. The default terminate action just ends the Qt event loop.
CMainWindow::CMainWindow(CAppPaths paths)
    : app_(*this, std::move(paths)),
      drawer_(
          app_, *this, [this](ControlSig command) { return RunWindowCommand(command); },
          [this](ControlSig command) { return WindowCommandAvailable(command); }),
      onTerminate_([] { QCoreApplication::quit(); }) {}

CMainWindow::~CMainWindow() {
    // The widgets go while the application object they show still exists,
    // and no event of their destruction reaches this object.
    QObject::disconnect(qApp, nullptr, this, nullptr);
    // The drawer and every progress sheet go before the window itself. list_ sits in the window's
    // pane, so it is only forgotten here, not deleted.
    drawer_.Destroy();
    for (auto& [name, sheet] : sheets_) sheet->Destroy();
    Destroy();
    list_ = nullptr;
}

bool CMainWindow::Start() {
    // The wait cursor stays up through the whole start-up and is restored on both the failure path
    // and the success path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool made = CreateFromNib("Dialog");
    if (!made) {
        QApplication::restoreOverrideCursor();
        return false;
    }
    Widget()->setWindowIcon(ApplicationIcon());
    Widget()->setWindowTitle(QStringLiteral("Melodex[*]"));
    drawer_.Create();
    // The file must not be read by the player while it is rewritten; another
    // song goes on playing.
    drawer_.SetBeforeSave([this](const CSong& song) {
        if (player_.PlayingFile(song.fileRef.path)) player_.Pause();
    });

    // The song list is made in code and placed in the listPane layout only when that pane and its
    // layout exist. ConnectList must follow at once, so the list's signals reach the window before
    // the first UpdateControls.
    list_ = new CSongListView(app_);
    if (QWidget* pane = Widget()->findChild<QWidget*>(QStringLiteral("listPane")); pane != nullptr && pane->layout())
        pane->layout()->addWidget(list_);
    ConnectList();
    app_.UpdateControls();

    Widget()->setMinimumSize(kMinWidth, kMinHeight);
    Widget()->setMaximumSize(kMaxSize, kMaxSize);
    // Sets a starting frame of 642 by 170 at (146, 146) until the preferences move the window; 535
    // * 1.2 is 642.
    Move(146, 146);
    SetSize(static_cast<int>(kMinWidth * 1.2), kMinHeight);
    // Startup may open the preferences, which OpenPreferences reaches through routes_.Run, so the
    // routes must be installed before Show and Startup.
    InstallWindowRoutes(*this, routes_);

    // Loads the preferences (which place the window), shows it, loads the
    // cache, then opens the preferences or checks the log-in.
    Show();
    list_->setFocus(Qt::OtherFocusReason);
    app_.Startup();
    QApplication::restoreOverrideCursor();
    // A first AfterChange applies what Startup changed: the list rebuild, the drawer state, any
    // queued paths and a requested end.
    AfterChange();
    return true;
}

void CMainWindow::Initialize() {
    BuildSearchMenu();
    if (auto* search = Control<QLineEdit>(Sig("SEAR"))) {
        // Typing in the search field filters the list at once.
        QObject::connect(search, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (list_ != nullptr) list_->SetSearch(text);
        });
        // The clear button empties the field without an edit.
        QObject::connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (text.isEmpty() && list_ != nullptr && !list_->SearchText().isEmpty()) list_->SetSearch(text, true);
        });
    }
    // The progress bar is watched so that a click on it becomes the PROG command; the window
    // itself is watched for drag and drop.
    if (auto* progress = Control<QProgressBar>(Sig("PROG"))) progress->installEventFilter(this);
    Widget()->installEventFilter(this);
    // The edit commands follow the focus. Focus moves while widgets are
    // being destroyed, so the menus are updated afterwards, once.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this] {
        // commandStatusQueued_ lets any number of focus changes before the queued call runs share
        // that single update.
        if (commandStatusQueued_) return;
        commandStatusQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                commandStatusQueued_ = false;
                UpdateAllCommandStatus();
            },
            Qt::QueuedConnection);
    });
    // The 0.1-second timer drives Tick.
    StartTimer(0.1);
    app_.prefs.toolbarVisible = 1;
}

void CMainWindow::BuildSearchMenu() {
    auto* search = Control<QLineEdit>(Sig("SEAR"));
    if (search == nullptr) return;
    // The menu is parented to the search field.
    searchMenu_ = new QMenu(search);
    searchMenu_->setObjectName(QStringLiteral("searchMenu"));
    for (int item = 1; item <= 11; ++item) {
        const char* text = kSearchScopeItems[item - 1];
        if (text == nullptr) {
            searchMenu_->addSeparator();
            continue;
        }
        QAction* action = searchMenu_->addAction(QString::fromLatin1(text));
        action->setCheckable(true);
        action->setData(item);
        QObject::connect(action, &QAction::triggered, this, [this, item] {
            // The second argument is true when any modifier key is held as the item is chosen.
            if (list_ != nullptr) list_->ChooseSearchScope(item, QGuiApplication::keyboardModifiers() != Qt::NoModifier);
        });
    }
    // Check marks are read from the list each time the menu opens.
    QObject::connect(searchMenu_, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : searchMenu_->actions())
            if (!action->isSeparator() && list_ != nullptr) action->setChecked(list_->SearchScopeChecked(action->data().toInt()));
    });
    // The scope menu opens from an icon at the field's leading edge and pops up just below the
    // field.
    QAction* scope = search->addAction(ThemedIcon(QStringLiteral("identify")), QLineEdit::LeadingPosition);
    scope->setToolTip(QStringLiteral("Search in…"));
    QObject::connect(scope, &QAction::triggered, this, [this, search] {
        searchMenu_->popup(search->mapToGlobal(QPoint(0, search->height())));
    });
}

void CMainWindow::ConnectList() {
    QObject::connect(list_, &CSongListView::songSelectionChanged, this, [this] { OnSelectionChanged(); });
    // Activating a song sets drawerOpen on app_ and lets SyncDrawer open the drawer if it is
    // closed, then plays the song.
    QObject::connect(list_, &CSongListView::songActivated, this, [this](CSong*) {
        if (!drawer_.IsOpen()) {
            app_.drawerOpen = true;
            SyncDrawer();
            app_.UpdateControls();
        }
        HandleCommand(Sig("PLAY"));
    });
    QObject::connect(list_, &CSongListView::commandRequested, this, [this](CommandId command) {
        HandleCommand(command);
    });
    QObject::connect(list_, &CSongListView::pathsDropped, this, [this](const QStringList& paths) { OpenPaths(paths); });
    QObject::connect(list_, &CSongListView::matchStepRequested, this, [this](bool next) {
        if (next)
            drawer_.NextMatch();
        else
            drawer_.PreviousMatch();
    });
    // The drawer drops its song before the songs are removed.
    QObject::connect(list_, &CSongListView::aboutToRemoveSongs, this, [this] { drawer_.DropSong(); });
    QObject::connect(list_, &CSongListView::songsRemoved, this, [this] {
        // An empty list has the drawer closed by the SyncDrawer inside AfterChange.
        if (app_.songs.Count() == 0) app_.drawerOpen = false;
        AfterChange();
        app_.UpdateControls();
    });
}

void CMainWindow::OnSelectionChanged() {
    const std::vector<CSong*>& selected = app_.selection;
    // The drawer gets a song only when exactly one is selected; no selection or several selected
    // songs give nullptr.
    CSong* song = selected.size() == 1 ? selected.front() : nullptr;
    app_.drawerSong = song;
    if (drawer_.Song() != song) drawer_.ShowSong(song);
    drawer_.ClearFocus();
}

void CMainWindow::SyncDrawer() {
    // Nothing happens while app_.drawerOpen and the drawer already agree. Edits are stored before
    // the drawer closes, so closing keeps them.
    if (app_.drawerOpen != drawer_.IsOpen()) {
        if (app_.drawerOpen) {
            OpenDrawer(drawer_);
        } else {
            drawer_.StoreEdits();
            CloseDrawer(drawer_);
        }
    }
    if (drawer_.Song() != app_.drawerSong) drawer_.ShowSong(app_.drawerSong);
}

// Brings the window in line with app_ after ticks and changes. A drawer blanked by the quit sheet
// is refreshed once the sheet is gone, a dirty list is rebuilt and the drawer is synced. Paths
// held back during a long operation are then replayed, and a requested end comes last.
void CMainWindow::AfterChange() {
    if (drawerBlanked_ && !app_.quitSheetShown) {
        drawerBlanked_ = false;
        drawer_.Refresh();
    }
    if (list_ != nullptr && app_.listDirty) {
        app_.listDirty = false;
        list_->Rebuild();
    }
    SyncDrawer();
    if (!pendingPaths_.isEmpty() && !app_.LongOperationRuns()) {
        // std::exchange empties pendingPaths_ before OpenPaths runs, so paths that OpenPaths
        // queues again are neither lost nor replayed twice.
        const QStringList paths = std::exchange(pendingPaths_, {});
        OpenPaths(paths);
    }
    if (app_.TerminateRequested()) EndProcess();
}

void CMainWindow::EndProcess() {
    // terminated_ makes the end run only once, however often AfterChange sees the request; Tick
    // also stops on it.
    if (terminated_) return;
    terminated_ = true;
    StopTimer();
    drawer_.StopTimer();
    if (Widget() != nullptr) Widget()->hide();
    if (onTerminate_) onTerminate_();
}

// ---- Timer ----

void CMainWindow::Tick() {
    // A question asked inside a tick runs the event loop; the timer waits.
    if (inTick_ || terminated_) return;
    inTick_ = true;
    const bool wasAdding = app_.adding;
    // The listDirty flag is read before app_.Tick and set again afterwards. A rebuild already due
    // therefore survives anything in the tick that clears the flag, and AfterChange still performs
    // it.
    const bool dirty = app_.listDirty;
    app_.Tick();
    if (wasAdding && !app_.adding) {
        // The end of an add run shows every song again.
        SetText(Sig("SEAR"), "");
        // The list is reset only while it still has a search.
        if (list_ != nullptr && !list_->SearchText().isEmpty()) list_->SetSearch(QString(), true);
    }
    if (dirty) app_.listDirty = true;
    if (list_ != nullptr) list_->Tick();
    AfterChange();
    inTick_ = false;
}

// ---- Adding ----

void CMainWindow::OpenPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // Paths that arrive while a long operation runs wait in pendingPaths_ until AfterChange finds
    // the operation finished.
    if (app_.LongOperationRuns()) {
        pendingPaths_ += paths;
        return;
    }
    std::vector<std::string> items;
    for (const QString& path : paths) {
        // Each path becomes local file-system bytes through QFile::encodeName, the form
        // AddChosenItems takes.
        const QByteArray bytes = QFile::encodeName(path);
        items.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    app_.AddChosenItems(items);
}

// Drops are refused outright while adding, identifying or finding duplicates; they are not queued
// the way OpenPaths queues paths.
bool CMainWindow::CanDrop() const { return !(app_.adding || app_.identifying || app_.findingDuplicates); }

bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Widget()) {
        // Enter and move are both answered, so a drag is accepted only while dropping is allowed
        // and DragHasAddableItem accepts its local files.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            std::vector<std::string> paths;
            for (const QUrl& url : drag->mimeData()->urls())
                if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
            if (CanDrop() && DragHasAddableItem(paths)) drag->acceptProposedAction();
            else drag->ignore();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile()) paths << url.toLocalFile();
            // A drop that arrives when dropping is not allowed is consumed without being accepted.
            if (!CanDrop()) return true;
            drop->acceptProposedAction();
            QApplication::setOverrideCursor(Qt::BusyCursor);
            OpenPaths(paths);
            QApplication::restoreOverrideCursor();
            app_.UpdateControls();
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == GetControl(Sig("PROG"))) {
        HandleCommand(Sig("PROG"));
        return true;
    }
    return CWindow::eventFilter(watched, event);
}

// ---- Shell ----

void CMainWindow::RefreshSongRow(CSong* song) {
    // refreshingRow_ turns a nested call made during this refresh into a no-op; a null song is
    // ignored.
    if (refreshingRow_ || song == nullptr) return;
    refreshingRow_ = true;
    // The modified state is recomputed before the drawer and the row are redrawn.
    song->RecomputeModified();
    // The drawer is refreshed only when it shows this song and is not already refreshing.
    if (drawer_.Song() == song && !drawer_.Refreshing()) drawer_.Refresh();
    if (list_ != nullptr) list_->RefreshRow(song);
    app_.UpdateControls();
    refreshingRow_ = false;
}

void CMainWindow::UpdateControls() {
    UpdateAllCommandStatus();
    routes_.StateShown();
}

void CMainWindow::ShowControls(const CControlState& state) {
    if (!HasWindow()) return;
    // LYRI, PLAY and ITUN are enabled only when the state allows them and a route for them exists;
    // RENB also needs the rename window.
    const auto routed = [this](ControlSig command) { return routes_.Has(command); };
    SetValue(Sig("DRAW"), state.drawValue ? 1 : 0);
    SetVisible(Sig("CURS"), state.cursVisible);
    SetEnabled(Sig("LYRI"), state.lyriEnabled && routed(Sig("LYRI")));
    SetEnabled(Sig("PLAY"), state.playEnabled && routed(Sig("PLAY")));
    SetEnabled(Sig("ITUN"), state.itunEnabled && routed(Sig("ITUN")));
    SetEnabled(Sig("AFIL"), state.afilEnabled);
    SetEnabled(Sig("GROU"), state.grouEnabled);
    SetEnabled(Sig("UNGR"), state.ungrEnabled);
    SetEnabled(Sig("DELB"), state.delbEnabled);
    SetEnabled(Sig("RENB"), state.renbEnabled && app_.renameWindow != nullptr);
    SetVisible(Sig("STAT"), state.statVisible);
    SetVisible(Sig("PROG"), state.progVisible);
    SetText(Sig("IDEN"), state.idenTitle);
    SetEnabled(Sig("IDEN"), state.idenEnabled);
    SetVisible(Sig("IDEN"), state.idenVisible);
    SetVisible(Sig("IDET"), state.idetVisible);
    SetEnabled(Sig("IDET"), state.idetEnabled);
    SetHelpTag(Sig("IDET"), state.idenTitle);
    if (QWidget* idet = GetControl(Sig("IDET"))) idet->setAccessibleName(Utf8(state.idenTitle));
    SetVisible(Sig("IDES"), state.idesVisible);
    SetEnabled(Sig("IDES"), state.idesEnabled);
    SetEnabled(Sig("SAVA"), state.savaEnabled);
    SetText(Sig("SONC"), state.statusLine);
    // Shows or hides the [*] that Start put in the title.
    Widget()->setWindowModified(state.modifiedMark);
    if (QAction* identify = GetAction(Sig("IDEN"))) {
        identify->setText(Utf8(state.idenMenuTitle));
        identify->setEnabled(state.idenEnabled);
    }
    shown_ = state;
    controlsShown_ = true;
}

void CMainWindow::SetStatusText(const std::string& text) { SetText(Sig("STAT"), text); }

// Sheets are made on first request and cached by window name. Only AddProgress, SaveProgress and
// GroupProgress are known, each with the stop call for its own run; any other name gives nullptr.
CProgressSheet* CMainWindow::Sheet(const std::string& windowName) {
    auto found = sheets_.find(windowName);
    if (found != sheets_.end()) return found->second.get();
    std::function<void()> stop;
    if (windowName == "AddProgress") stop = [this] { app_.StopAdding(); };
    else if (windowName == "SaveProgress") stop = [this] { app_.StopSaving(); };
    else if (windowName == "GroupProgress") stop = [this] { app_.StopDuplicates(); };
    else return nullptr;
    auto sheet = std::make_unique<CProgressSheet>(windowName.c_str(), std::move(stop));
    CProgressSheet* made = sheet.get();
    sheets_.emplace(windowName, std::move(sheet));
    return made;
}

void CMainWindow::ShowProgress(const std::string& title) {
    CProgressSheet* sheet = Sheet(title);
    // An unknown name, or a sheet that cannot be built, shows nothing.
    if (sheet == nullptr || !sheet->Ensure()) return;
    currentSheet_ = sheet;
    sheet->Reset();
    // The sheet starts from the text and fraction last given to SetProgress, even if they came
    // before the sheet was shown.
    sheet->SetProgress(progressText_, progressFraction_);
    ShowSheet(*sheet);
}

void CMainWindow::SetProgress(const std::string& text, double fraction) {
    // The values are kept even when no sheet is up, ready for the next ShowProgress.
    progressText_ = text;
    progressFraction_ = fraction;
    if (currentSheet_ != nullptr) currentSheet_->SetProgress(text, fraction);
}

void CMainWindow::HideProgress() {
    if (currentSheet_ != nullptr) HideSheet(*currentSheet_);
    currentSheet_ = nullptr;
    progressText_.clear();
    // -1 is the fraction kept while no progress is shown.
    progressFraction_ = -1;
}

int CMainWindow::Ask(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
                     int defaultButton) {
    return Question(EAlertKind::Caution, message, detail, buttons, defaultButton);
}

int CMainWindow::Tell(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
                      int defaultButton) {
    return Question(EAlertKind::Note, message, detail, buttons, defaultButton);
}

int CMainWindow::Question(EAlertKind kind, const std::string& message, const std::string& detail,
                          const std::vector<std::string>& buttons, int defaultButton) {
    // The unsaved-changes question is a sheet of this window; every other
    // question stops the whole application.
    const bool quitSheet = app_.quitSheetShown;
    const EAlertModality modality = quitSheet ? EAlertModality::Window : EAlertModality::Application;
    if (quitSheet) {
        // The drawer shows nothing while the sheet is up; its edits are kept first.
        drawer_.StoreEdits();
        drawer_.Refresh();
    }
    // Callers count buttons from 0, while the value passed to ::Alert and its result count from 1.
    // A default of 0 is passed as 1, and a reported 2 is returned as 1.
    const int pressed = ::Alert(kind, message, detail, buttons, defaultButton + 1, Widget(), modality);
    // Once a quit sheet has been shown, drawerBlanked_ stays set until AfterChange refreshes the
    // drawer after the sheet is gone.
    drawerBlanked_ = drawerBlanked_ || quitSheet;
    return pressed - 1;
}

void CMainWindow::Alert(const std::string& message, const std::string& detail) {
    ::Alert(EAlertKind::Caution, message, detail, {"OK"}, 1, Widget());
}

CAboutBox& CMainWindow::AboutBox() {
    // Made on first use and kept from then on.
    if (!aboutBox_) aboutBox_ = std::make_unique<CAboutBox>(app_, *this);
    return *aboutBox_;
}

void CMainWindow::OpenPreferences() {
    // Every request is counted, whether it is queued or run at once.
    ++preferencesRequests_;
    // A quota refusal asks from inside a tick; the window's modal run must
    // not hold the timer that finishes the log-in check it starts.
    if (inTick_) {
        QMetaObject::invokeMethod(this, [this] { routes_.Run(Sig("pref")); }, Qt::QueuedConnection);
        return;
    }
    routes_.Run(Sig("pref"));
}

void CMainWindow::Beep() { QApplication::beep(); }

void CMainWindow::SetBusyCursor(bool busy) { busyCursor_.Set(busy); }

void CMainWindow::ApplyWindowPrefs(const CPrefs& prefs) {
    if (!HasWindow()) return;
    std::vector<CWindowFrame> screens;
    // The available area of every screen goes to PlaceOnSomeScreen, which returns the frame to use
    // in place of the saved one.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    const CWindowFrame frame =
        PlaceOnSomeScreen(prefs.mainWindow, screens.data(), static_cast<int>(screens.size()));
    Move(frame.left, frame.top);
    SetSize(frame.width, frame.height);
    if (list_ != nullptr) list_->ApplyColumnWidths();
    SetVisible(Sig("USR1"), prefs.toolbarVisible != 0);
}

void CMainWindow::CollectWindowPrefs(CPrefs& prefs) {
    if (!HasWindow()) return;
    const QPoint place = Widget()->pos();
    // The frame is saved as position and size; column widths and the player's state are collected
    // in the same pass.
    prefs.mainWindow = {place.x(), place.y(), Widget()->width(), Widget()->height()};
    if (list_ != nullptr) list_->CollectColumnWidths();
    player_.SaveState();
}

void CMainWindow::ResetWindowPrefs(CPrefs& prefs) {
    // When the list exists, it resets its own columns; before then, only the column records in
    // prefs are reset.
    if (list_ != nullptr)
        list_->ResetColumns();
    else
        ResetColumnRecords(prefs.columns);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the default frame is computed for an area of 1024 by 768.
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    prefs.mainWindow = DefaultMainWindowFrame(area.width(), area.height(), kMinWidth, kMinHeight);
}

// ---- Window ----

bool CMainWindow::GetIdealSize(QSize& size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return false;
    const QRect area = screen->availableGeometry();
    // Leaves 460 pixels of width and 16 of height free; on an area of 1920 by 1080, the result is
    // 1460 by 1064.
    size = QSize(area.width() - 460, area.height() - 16);
    return true;
}

bool CMainWindow::ToggleToolbar() {
    // Flips the saved flag between 0 and 1 and shows or hides the toolbar to match; the toggle
    // always reports success.
    app_.prefs.toolbarVisible = app_.prefs.toolbarVisible ? 0 : 1;
    SetVisible(Sig("USR1"), app_.prefs.toolbarVisible != 0);
    return true;
}
