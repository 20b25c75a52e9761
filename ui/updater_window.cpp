/*
 * Runs the update download window on top of CWindow: it loads the "Updater" form, fills and sizes
 * it at the updater's request, and shows it in a nested modal loop. While the loop runs, the
 * CWindow timer calls Tick once at the start and then every second, and Tick drives the
 * application's updater. The disclosure triangles and the close command are passed back to that
 * same updater. Prepare must create the window first, or SetSize, SetText and SetProgress find
 * nothing to act on. RunModal returns only after EndModal quits the loop, and folder choices are
 * kept per client key until the process ends.
 */
#include "ui/updater_window.h"

#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QLayout>
#include <QProgressBar>
#include <QStandardPaths>
#include <QToolButton>
#include <algorithm>
#include <climits>

#include "app/app.h"
#include "update/updater.h"

namespace {

// Turns a control name given as text into its signature; a name that is not exactly four
// characters gives 0, which matches no control, so SetText then does nothing.
ControlSig SigOf(const std::string& control) { return SigFromName(QString::fromStdString(control)); }

// The folder last chosen for each client key, for the next choice in this run.
QHash<QString, QString>& LastFolders() {
    // Built on first use and never written to disk, so the remembered folders last only for this
    // run.
    static QHash<QString, QString> folders;
    return folders;
}

}  // namespace

CUpdaterWindow::CUpdaterWindow(CApp& app, CWindow& mainWindow) : app_(app), main_(mainWindow) {}

// Clears the application's pointer only if it still points at this instance, so a newer window
// registered there is left alone.
CUpdaterWindow::~CUpdaterWindow() {
    if (app_.updaterWindow == this) app_.updaterWindow = nullptr;
}

// Starts in the folder last chosen for this client key, or in the user's Downloads location the
// first time. Returns kCancelled when the dialog is dismissed or nothing is selected, and 0 with
// folder filled otherwise.
int32_t CUpdaterWindow::ChooseFolder(const std::string& message, const std::string& clientKey, std::string& folder) {
    const QString key = QString::fromStdString(clientKey);
    QString start = LastFolders().value(key);
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QFileDialog dialog(main_.Widget(), QString::fromStdString(message), start);
    dialog.setObjectName(QStringLiteral("chooseFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Modal only to the main window when it has a widget; without one the whole application is
    // blocked.
    dialog.setWindowModality(main_.Widget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return kCancelled;
    const QString chosen = dialog.selectedFiles().constFirst();
    // Remembered before conversion, as the Qt string, so the next dialog for this key opens there.
    LastFolders().insert(key, chosen);
    // encodeName gives the path in the local file-name encoding, and the byte count is passed
    // explicitly so nothing is cut at an embedded NUL.
    const QByteArray path = QFile::encodeName(chosen);
    folder.assign(path.constData(), static_cast<size_t>(path.size()));
    return 0;
}

void CUpdaterWindow::Prepare(const std::string& title, const std::string& releaseNotes,
                             const std::string& progressHelp) {
    // Loads the form only once; if loading fails nothing below runs and the window stays absent.
    if (!HasWindow() && !CreateFromNib("Updater")) return;
    SetTitle(title);
    CWindow::SetText(Sig("RELN"), releaseNotes);
    SetHelpTag(Sig("PROG"), progressHelp);
    for (const ControlSig text : {Sig("DOWN"), Sig("ELAP"), Sig("SPEE"), Sig("REMA")}) CWindow::SetText(text, "");
    // A range of 0 to 1 at value 0 shows an empty bar rather than a busy one.
    SetProgress(0, 1, 0);
    ShowTriangle(Sig("TRI2"), false);
    ShowTriangle(Sig("TRIA"), false);
}

void CUpdaterWindow::ShowTriangle(ControlSig sig, bool open) {
    auto* triangle = Control<QToolButton>(sig);
    if (triangle == nullptr) return;
    // setChecked is called only when the state differs, and the arrow points down when open and
    // right when closed.
    if (triangle->isChecked() != open) triangle->setChecked(open);
    triangle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

void CUpdaterWindow::SetSize(int32_t width, int32_t height) {
    if (!HasWindow()) return;
    // What shows follows from the height the download asks for.
    const bool details = height >= UpdaterWindowHeight(true, false, false);
    const bool notesRow = height >= UpdaterWindowHeight(true, true, false);
    // The three thresholds are tested independently, so a height between the first and second
    // shows the details but neither the notes row nor the notes.
    const bool notes = height >= UpdaterWindowHeight(true, true, true);
    CWindow::SetVisible(Sig("DTLS"), details);
    CWindow::SetVisible(Sig("TRIA"), notesRow);
    CWindow::SetVisible(Sig("RELN"), notes);
    ShowTriangle(Sig("TRI2"), details);
    ShowTriangle(Sig("TRIA"), notes);
    if (QWidget* window = Widget()) {
        // Clears the fixed size an earlier call set, so the layout is recomputed for the controls
        // now shown before the new size is chosen.
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (window->layout() != nullptr) window->layout()->activate();
        // Never smaller than its texts need in this font.
        const QSize least = window->minimumSizeHint();
        window->setFixedSize(std::max(width, least.width()), std::max(height, least.height()));
    }
}

void CUpdaterWindow::SetText(const std::string& control, const std::string& text) {
    CWindow::SetText(SigOf(control), text);
}

void CUpdaterWindow::SetProgress(int64_t minimum, int64_t maximum, int64_t value) {
    auto* bar = Control<QProgressBar>(Sig("PROG"));
    if (bar == nullptr) return;
    // The bar counts in int; large files are counted in larger steps.
    const int64_t step = maximum > INT_MAX ? maximum / INT_MAX + 1 : 1;
    // Example: maximum 5,000,000,000 gives step 5,000,000,000 / 2,147,483,647 + 1 = 3, so the bar
    // runs to 1,666,666,666. A maximum below minimum is raised to minimum, and the value is
    // clamped into that range before division.
    bar->setRange(static_cast<int>(minimum / step), static_cast<int>(std::max(minimum, maximum) / step));
    bar->setValue(static_cast<int>(std::clamp(value, minimum, std::max(minimum, maximum)) / step));
}

void CUpdaterWindow::RunModal() {
    if (!HasWindow() || InModalLoop()) return;
    if (QWidget* main = main_.Widget(); main != nullptr && main->isVisible()) {
        const QRect frame = main->frameGeometry();
        // Centres the window horizontally over the main window and places its top 60 pixels below
        // the main frame's top, but never above screen coordinate 0.
        Move(frame.center().x() - Widget()->width() / 2, std::max(frame.top() + 60, 0));
    }
    // The timer is started before the blocking loop so that Tick keeps the updater stepping while
    // the loop runs.
    StartTimer(1.0);
    CWindow::RunModal();
}

// Stops the timer before quitting the loop, so no Tick reaches the updater after the window is
// gone.
void CUpdaterWindow::EndModal() {
    StopTimer();
    Hide();
    QuitModal();
}

bool CUpdaterWindow::HandleCommand(ControlSig command) {
    CUpdater* updater = app_.updater.get();
    switch (command) {
        case Sig("TRI2"):
            if (updater != nullptr) updater->ToggleDetails();
            return true;
        case Sig("TRIA"):
            if (updater != nullptr) updater->ToggleNotes();
            return true;
        case Sig("clos"):
            // The close box and Escape arrive here. While the updater is open it is asked to
            // close; otherwise the loop ends directly. Returning true in both cases makes the
            // CWindow close filter ignore the close event.
            if (updater != nullptr && updater->IsOpen())
                updater->Close();
            else
                EndModal();
            return true;
        default: return false;
    }
}

void CUpdaterWindow::Tick() {
    // Does nothing when the application has no updater.
    if (app_.updater) app_.updater->TimerStep();
}
