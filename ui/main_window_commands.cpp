// The main window's commands: the command table, menu enabling, the add
// dialog and the documents and pages of the Help menu.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QScreen>
#include <QUrl>

#include "foundation/config.h"
#include "ui/main_window.h"
#include "ui/song_list_view.h"

namespace {

// An open dialog that chooses files and folders together: Open takes every
// selected entry, folders included, instead of entering a chosen folder.
class CAddDialog : public QFileDialog {
public:
    // The dialog is kept off the platform's native picker because accept below walks the dialog's
    // own child item views, which exist only in the Qt-drawn dialog. ExistingFiles allows several
    // entries to be selected at once. The four spellings in the filter cover every mix of upper
    // and lower case in the extension on case-sensitive file systems.
    explicit CAddDialog(QWidget* parent) : QFileDialog(parent, QStringLiteral("Add MP3 files/folders")) {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFiles);
        setNameFilters({QStringLiteral("MP3 files (*.mp3 *.MP3 *.Mp3 *.mP3)"), QStringLiteral("All files (*)")});
        setDirectory(QDir::home());
    }
    // A copy of the paths gathered by the last accept; empty before the first accept.
    QStringList Chosen() const { return chosen_; }

    // Collects the selected rows of every visible item view that shows the file system, so
    // selected folders count as chosen entries. Only when nothing usable is selected does
    // QFileDialog's own accept run.
    void accept() override {
        chosen_.clear();
        for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || view->selectionModel() == nullptr) continue;
            // A view counts when its model is a QFileSystemModel, or when its first row answers
            // FilePathRole (a model that passes file paths through); any other view is skipped.
            if (qobject_cast<QFileSystemModel*>(view->model()) == nullptr &&
                view->model()->data(view->model()->index(0, 0), QFileSystemModel::FilePathRole).isNull())
                continue;
            for (const QModelIndex& index : view->selectionModel()->selectedRows())
                chosen_ << index.data(QFileSystemModel::FilePathRole).toString();
        }
        // Rows whose FilePathRole gave nothing are dropped, so an empty list means no usable
        // selection.
        chosen_.removeAll(QString());
        // With nothing selected, QFileDialog::accept decides what the typed text means, and
        // chosen_ takes whatever it selected.
        if (chosen_.isEmpty()) {
            // A name typed into the field: the dialog's own handling.
            QFileDialog::accept();
            chosen_ = selectedFiles();
            return;
        }
        // done(Accepted) ends exec directly. It bypasses QFileDialog::accept, which could
        // otherwise enter a selected folder instead of returning it.
        done(QDialog::Accepted);
    }

private:
    QStringList chosen_;
};

// The commands whose menu items are enabled only while a text field has the focus (see
// UpdateCommandStatus).
constexpr ControlSig kEditCommands[] = {EditCommand::kUndo, EditCommand::kRedo, EditCommand::kCut,
                                        EditCommand::kCopy, EditCommand::kPaste};

// A linear search over the five entries of kEditCommands.
bool IsEditCommand(ControlSig command) {
    for (const ControlSig edit : kEditCommands)
        if (edit == command) return true;
    return false;
}

// Looked up relative to the executable: with the binary in <prefix>/bin, this resolves to a
// document folder under <prefix>/share/doc.
QString BundleDocumentPath(const char* name) {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../share/doc/melodex/") + QString::fromLatin1(name));
}

// The support mail address is built from the configured web host.
QString SupportAddress() { return QStringLiteral("support@") + QString::fromStdString(ConfigValue(EConfigKey::WebHost)); }

}  // namespace

// Runs the add dialog application-modal. On Accept the chosen paths go to OpenPaths under a wait
// cursor; on Cancel the list is untouched.
void CMainWindow::ShowAddDialog() {
    CAddDialog dialog(Widget());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() == QDialog::Accepted) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        OpenPaths(dialog.Chosen());
        QApplication::restoreOverrideCursor();
    }
    // Runs after both outcomes, so the menus and buttons reflect the state after the modal loop.
    app_.UpdateControls();
}

// Goes through the full command path: the list view first, then the switch, then AfterChange.
bool CMainWindow::RunWindowCommand(ControlSig command) { return HandleCommand(command); }

// RENB is available only when the application has a rename window; every other command needs a
// registered route.
bool CMainWindow::WindowCommandAvailable(ControlSig command) const {
    if (command == Sig("RENB")) return app_.renameWindow != nullptr;
    return routes_.Has(command);
}

// A missing document, or an openUrl failure, gives a beep rather than an alert.
void CMainWindow::OpenBundleDocument(const char* name) {
    const QString path = BundleDocumentPath(name);
    if (!QFileInfo::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) Beep();
}

// The list view gets the command first, and a command it takes still runs AfterChange. Otherwise
// the switch handles window-level commands and passes anything unknown to the application. handled
// stays true except where the application's own answer is returned.
bool CMainWindow::HandleCommand(ControlSig command) {
    if (list_ != nullptr && list_->HandleCommand(command)) {
        AfterChange();
        return true;
    }
    bool handled = true;
    switch (command) {
        case Sig("AFIL"):
            // Ignored while a long operation runs, so no paths are added in the middle of one.
            if (!app_.LongOperationRuns()) ShowAddDialog();
            break;
        case Sig("ITUN"):
        case Sig("abou"):
        case Sig("PURC"):
            routes_.Run(command);
            break;
        case Sig("ADVA"):
            // ADVA runs only for exactly one selected song; with zero or several songs it does
            // nothing but still counts as handled.
            if (app_.selection.size() == 1) routes_.Run(command);
            break;
        case Sig("PLAY"):
        case Sig("LYRI"):
            // The drawer's song; the drawer hands the command back to its window.
            if (drawer_.Song() != nullptr) routes_.Run(command);
            break;
        case Sig("REVE"):
            drawer_.HandleCommand(command);
            break;
        case Sig("CURS"):
        case Sig("CUR2"):
        case Sig("PROG"):
            // CURS, CUR2 and PROG scroll the list to the song being identified, and only while
            // identification runs and that song exists.
            if (app_.identifying && app_.currentIdSong != nullptr && list_ != nullptr)
                list_->ScrollToSong(app_.currentIdSong);
            break;
        case Sig("SAVE"):
        case Sig("SAVA"):
            // Edits still in the drawer's fields are stored first, so the save includes them.
            drawer_.StoreEdits();
            // The file must not be read by the player while it is rewritten.
            if (!app_.Busy()) player_.Pause();
            // SAVE passes true and SAVA passes false; which songs each one writes is decided by
            // SaveSongs.
            app_.SaveSongs(command == Sig("SAVE"));
            break;
        case Sig("RENB"):
            // As with saving, the drawer's pending edits are stored before the rename.
            drawer_.StoreEdits();
            app_.RenameSelected();
            break;
        case Sig("GROU"):
            // The search field and the list filter are cleared only when the application is not
            // busy. FindDuplicates is called either way.
            if (!app_.Busy()) {
                // Every song takes part, so every song is listed.
                SetText(Sig("SEAR"), "");
                // SetSearch is called only when a filter is actually active.
                if (list_ != nullptr && !list_->SearchText().isEmpty()) list_->SetSearch(QString(), true);
            }
            app_.FindDuplicates();
            break;
        case Sig("MSSD"):
            // After the application handles MSSD, each selected song's status cell is redrawn and
            // the drawer is refreshed.
            app_.HandleCommand(command);
            if (list_ != nullptr)
                for (CSong* song : app_.selection) list_->RefreshStatusCell(song);
            drawer_.Refresh();
            break;
        case Sig("TULB"):
            ToggleToolbar();
            app_.UpdateControls();
            break;
        // Toggles between the ideal size and the frame saved before zooming. Example: a window at
        // 800x600 with an ideal size of 640x480 saves the 800x600 frame and shrinks. A second zoom
        // sees the size equal to the ideal one and a valid saved frame, so it restores the frame.
        // With no ideal size nothing happens.
        case Sig("zoom"): {
            QSize ideal;
            if (!GetIdealSize(ideal)) break;
            if (Widget()->size() == ideal && unzoomedFrame_.isValid()) {
                Widget()->setGeometry(unzoomedFrame_);
            } else {
                unzoomedFrame_ = Widget()->geometry();
                SetSize(ideal.width(), ideal.height());
            }
            break;
        }
        case Sig("hMan"):
            OpenBundleDocument("manual.html");
            break;
        case Sig("hLic"):
            OpenBundleDocument("LICENSE");
            break;
        case Sig("hWeb"):
            QDesktopServices::openUrl(QUrl(QString::fromStdString(ConfigValue(EConfigKey::HomePage))));
            break;
        case Sig("hFaq"):
            QDesktopServices::openUrl(
                QUrl(QString::fromStdString(ConfigValue(EConfigKey::HomePage))).resolved(QUrl(QStringLiteral("faq"))));
            break;
        case Sig("BUGS"): {
            // A mailto link to the support address. The subject carries the application version
            // and is percent-encoded so its spaces and slash survive in the query.
            QUrl mail(QStringLiteral("mailto:") + SupportAddress());
            mail.setQuery(QStringLiteral("subject=") +
                          QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("Melodex ") +
                                                                    QString::fromStdString(app_.appVersion) +
                                                                    QStringLiteral(" suggestions/bug reports"))));
            QDesktopServices::openUrl(mail);
            break;
        }
        case Sig("quit"):
        case Sig("clos"):
            // An edit still in a field counts as a change to save.
            drawer_.StoreEdits();
            // For quit and clos, the application's answer becomes the return value.
            handled = app_.HandleCommand(command);
            break;
        case Sig("CHNW"):
            app_.HandleCommand(command);
            // The check mark follows the preference at once, without waiting for the next status
            // update.
            if (QAction* item = GetAction(command)) item->setChecked(app_.prefs.autoVersionCheck != 0);
            break;
        default:
            // IDEN, IDES, UNGR, DELB, DRAW, LOGN, pref, hUpd and the
            // answers of the unsaved-changes sheet are the application's own.
            handled = app_.HandleCommand(command);
            break;
    }
    // Runs after every branch, including commands that were ignored.
    AfterChange();
    return handled;
}

// Decides in order. Edit commands follow text focus, and select-all and clear are forced on while
// editing. Then the list view may answer. Otherwise the switch uses the busy state, the drawer,
// the application's control state and the routes. For commands none of these know it returns false
// and leaves the item unchanged.
bool CMainWindow::UpdateCommandStatus(ControlSig command, QAction& item) {
    QWidget* focus = QApplication::focusWidget();
    const bool editing = focus != nullptr && IsEditField(focus);
    if (IsEditCommand(command)) {
        item.setEnabled(editing);
        return true;
    }
    if (editing && (command == EditCommand::kSelectAll || command == EditCommand::kClear)) {
        item.setEnabled(true);
        return true;
    }
    if (list_ != nullptr) {
        if (const auto status = list_->CommandStatus(command)) {
            item.setEnabled(status->enabled);
            if (item.isCheckable()) item.setChecked(status->checked);
            return true;
        }
    }
    const bool busy = app_.Busy();
    // ADVA, PLAY, LYRI and REVE need the drawer both open and showing a song.
    const bool drawerSong = drawer_.IsOpen() && drawer_.Song() != nullptr;
    const CControlState& controls = app_.Controls();
    switch (command) {
        case Sig("AFIL"): item.setEnabled(!busy); return true;
        case Sig("ITUN"): item.setEnabled(!busy && routes_.Has(command)); return true;
        case Sig("ADVA"):
        case Sig("PLAY"):
        case Sig("LYRI"): item.setEnabled(!busy && drawerSong && routes_.Has(command)); return true;
        case Sig("REVE"): item.setEnabled(!busy && drawerSong); return true;
        // Matches WindowCommandAvailable: the application must allow RENB and a rename window must
        // exist.
        case Sig("RENB"): item.setEnabled(controls.renbEnabled && app_.renameWindow != nullptr); return true;
        case Sig("DELB"): item.setEnabled(controls.delbEnabled); return true;
        case Sig("SAVE"):
            // Enabled when at least one selected song is modified; an empty selection disables it.
            item.setEnabled(!busy && std::any_of(app_.selection.begin(), app_.selection.end(),
                                                 [](const CSong* song) { return song->modified; }));
            return true;
        case Sig("SAVA"): item.setEnabled(controls.savaEnabled && !busy); return true;
        case Sig("IDEN"):
            // The item's wording comes from the application's control state and can change between
            // updates.
            item.setText(QString::fromStdString(controls.idenMenuTitle));
            item.setEnabled(controls.idenEnabled);
            return true;
        case Sig("GROU"): item.setEnabled(controls.grouEnabled); return true;
        case Sig("UNGR"): item.setEnabled(controls.ungrEnabled); return true;
        case Sig("MSSD"): item.setEnabled(!busy && !app_.selection.empty()); return true;
        case Sig("DRAW"): item.setChecked(drawer_.IsOpen()); return true;
        case Sig("TULB"): item.setChecked(app_.prefs.toolbarVisible != 0); return true;
        case Sig("CHNW"): item.setChecked(app_.prefs.autoVersionCheck != 0); return true;
        case Sig("pref"):
        case Sig("PURC"):
        case Sig("abou"): item.setEnabled(routes_.Has(command)); return true;
        case Sig("LOGN"):
            // Needs both a stored user name and a stored password that are non-empty.
            item.setEnabled(app_.prefs.userName[0] != '\0' && app_.prefs.password[0] != '\0');
            return true;
        case Sig("hMan"): item.setEnabled(QFileInfo::exists(BundleDocumentPath("manual.html"))); return true;
        case Sig("hLic"): item.setEnabled(QFileInfo::exists(BundleDocumentPath("LICENSE"))); return true;
        // Disabled only while versionCheckState equals 1.
        case Sig("hUpd"): item.setEnabled(app_.versionCheckState != 1); return true;
        default: return false;
    }
}
