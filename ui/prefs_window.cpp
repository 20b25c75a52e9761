/*
 * Drives the preferences window, a modal dialog whose tabs cover the account, identification, the
 * cache and a companion script; its controls are filled from, and stored into, the application's
 * preferences. Open loops around RunModal. Fill loads the controls and may start a log-in check. A
 * one-second timer and edits in the user-name and password fields keep the account tab's status,
 * icon and default button current. The OKAY, CANC, NEWA and MORE commands end the modal run
 * through Finish. After NEWA or MORE, the typed account goes to the purchase window, and the
 * preferences open again unless a new account was created, in which case the settings are saved
 * and a log-in starts instead.
 */
#include "ui/prefs_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "app/app_account.h"
#include "fileops/itunes.h"
#include "foundation/config.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "ui/alert.h"
#include "ui/purchase_window.h"

namespace {

// Tab numbers as TABB reports them; the account tab is 1.
constexpr int kAccountTab = 1;
constexpr int kIdentificationTab = 2;
constexpr int kCacheTab = 3;
constexpr int kItunesTab = 4;

// keepOriginal[1] to [8], in that order.
constexpr ControlSig kKeepBoxes[] = {Sig("TITL"), Sig("ARTI"), Sig("ALBU"), Sig("YEAR"),
                                     Sig("GENR"), Sig("COPY"), Sig("URLL"), Sig("COMM")};

// The status icon values: stop, note, caution.
const char* const kStatusIcons[] = {"account-stop", "account-note", "account-caution"};

// StoreSettings raises any smaller timeout to this value. The two defaults are what SetDefaults
// puts on the identification tab.
constexpr int kMinTimeout = 15;
constexpr int kDefaultTimeout = 160;
constexpr int kDefaultRetries = 3;
// The typed account goes to the purchase form with at most this many bytes.
constexpr size_t kHandOverField = 64;
// The log-in reads this many bytes (with the terminator) from each field.
constexpr size_t kLoginField = 128;

// Formats one int into a 512-byte buffer; snprintf cuts off any longer output.
std::string Formatted(const char* format, int value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Zero or a negative count gives "Cache is empty." whatever the size. One song uses the singular
// sentence; any higher count, such as 42, uses the plural one with the size from FormatSize.
std::string CacheDescription(int32_t songs, int64_t fileBytes) {
    if (songs <= 0) return "Cache is empty.";
    char size[64];
    FormatSize(size, sizeof size, fileBytes, true);
    char text[256];
    if (songs == 1)
        FormatBounded(text, sizeof text,
                      "Currently the cache file contains identification results\nfor one song. It takes %s on your "
                      "hard disk.",
                      size);
    else
        FormatBounded(text, sizeof text,
                      "Currently the cache file contains identification results\nfor %d songs. It takes %s on your "
                      "hard disk.",
                      static_cast<int>(songs), size);
    return text;
}

CPrefsWindow::CPrefsWindow(CApp& app, CWindow& mainWindow, CPurchaseWindow& purchase)
    : app_(app), main_(mainWindow), purchase_(purchase) {}

CPrefsWindow::~CPrefsWindow() {
    // The application may outlive the window (tests); it must not believe it shown.
    if (IsVisible()) app_.prefsWindowShown = false;
}

void CPrefsWindow::Initialize() {
    // LOGI follows the fields as they are typed, not only once a second.
    for (const ControlSig field : {Sig("USER"), Sig("PASS")}) {
        if (auto* edit = Control<QLineEdit>(field))
            QObject::connect(edit, &QLineEdit::textEdited, this, [this] { RefreshAccountTab(); });
    }
}

// When the window is already in its modal loop it is only raised. Otherwise each pass of the loop
// refills the controls from the preferences, so coming back from the purchase window shows the
// current account.
void CPrefsWindow::Open() {
    if (!HasWindow() && !CreateFromNib("Prefs")) return;
    if (InModalLoop()) {
        Widget()->raise();
        Widget()->activateWindow();
        return;
    }
    for (;;) {
        handOver_ = EHandOver::None;
        Fill();
        // Example: a main frame spanning x 100 to 900 has its centre at 500, so a 400-wide window
        // goes to x 300. The top is 40 px below the main window's top, but never above 0.
        if (QWidget* main = main_.Widget(); main != nullptr && main->isVisible()) {
            // Centred over the main window, as a dialog of it would be.
            const QRect frame = main->frameGeometry();
            Widget()->adjustSize();
            Move(frame.center().x() - Widget()->width() / 2, std::max(frame.top() + 40, 0));
        }
        // The timer runs only during the modal run and drives Tick.
        StartTimer(1.0);
        RunModal();
        StopTimer();
        if (handOver_ == EHandOver::None) return;
        const bool newAccount = handOver_ == EHandOver::NewAccount;
        const bool created = purchase_.Run(newAccount ? EPurchaseMode::NewAccount : EPurchaseMode::MoreIdentifications,
                                           handOverName_, handOverPassword_);
        // Only a newly created account ends the loop here. A cancelled purchase, or a MORE
        // hand-over, goes back to the preferences.
        if (newAccount && created) {
            app_.SaveSettings();
            StartLoginFromPrefs(app_, app_.prefs.userName, app_.prefs.password);
            app_.UpdateControls();
            return;
        }
        // Back to the preferences, which show the account as it is now.
    }
}

void CPrefsWindow::Fill() {
    CPrefs& prefs = app_.prefs;
    // The two failure flags are cleared so the status text starts fresh for this opening.
    app_.introLoginFailed = false;
    app_.introRequestFailed = false;
    SetText(Sig("USER"), prefs.userName);
    SetText(Sig("PASS"), prefs.password);

    // IDME's three values map to two flags. It shows 1 when fingerprintFallback is 0
    // (fingerprintAlways is forced to 0 to match), 2 when both flags are set, and 3 when only the
    // fallback is set; StoreSettings maps them back.
    if (prefs.fingerprintFallback == 0) prefs.fingerprintAlways = 0;
    SetValue(Sig("IDME"), prefs.fingerprintFallback == 0 ? 1 : prefs.fingerprintAlways != 0 ? 2 : 3);
    SetInt(Sig("TIME"), prefs.requestTimeout);
    SetInt(Sig("RETR"), prefs.requestRetries);
    // Box i shows keepOriginal[i + 1]; index 0 is never shown or stored here.
    for (int i = 0; i < 8; ++i) SetValue(kKeepBoxes[i], prefs.keepOriginal[i + 1] != 0 ? 1 : 0);

    SetValue(Sig("SCSH"), prefs.saveToCache != 0 ? 1 : 0);
    SetValue(Sig("UCSH"), prefs.useCache != 0 ? 1 : 0);
    ShowCache();

    SetValue(Sig("ITUS"), prefs.notifyItunesOnSave != 0 ? 1 : 0);
    SetValue(Sig("ITUR"), prefs.notifyItunesOnRename != 0 ? 1 : 0);
    // The box shows whether the script is there now, whatever was stored.
    const bool installed = CompanionScript(ECompanionOp::Query, true, app_.Shell());
    prefs.iTunesScriptMenu = installed ? 1 : 0;
    SetValue(Sig("ITUM"), installed ? 1 : 0);
    ShowTabButtons();

    // A check starts only for the user's own account with a stored name and password, and only
    // when no check is already running.
    if (prefs.introAccount == 0 && prefs.userName[0] != '\0' && prefs.password[0] != '\0') {
        SetEnabled(Sig("LOGI"), !IsEmpty(Sig("USER")) && !IsEmpty(Sig("PASS")));
        // Opening the window refreshes the number of identifications left.
        if (!app_.reloginJob) StartLoginCheck(app_, prefs.userName, prefs.password);
    } else {
        Disable(Sig("LOGI"));
    }
    // Set before UpdateControls so the application sees the window as open.
    app_.prefsWindowShown = true;
    app_.UpdateControls();
    RefreshAccountTab();
}

void CPrefsWindow::ShowCache() {
    const int32_t songs = app_.cache->EntryCount();
    SetText(Sig("TCSH"), CacheDescription(songs, songs > 0 ? app_.cache->CacheFileSize() : 0));
    SetEnabled(Sig("DCSH"), songs > 0);
}

// Resets the optional buttons, then picks one status in a fixed order: an introductory request
// running, a log-in running, an introductory account, a failed introductory request, a stored
// account, and otherwise the welcome text. The icon index selects from kStatusIcons.
void CPrefsWindow::RefreshAccountTab() {
    if (!HasWindow()) return;
    const CPrefs& prefs = app_.prefs;
    for (const ControlSig sig : {Sig("MORE"), Sig("INTR"), Sig("INTC")}) HideControl(sig);
    for (const ControlSig sig : {Sig("USER"), Sig("PASS"), Sig("USE2"), Sig("PAS2")}) SetEnabled(sig, true);
    // While a check runs the button cancels it, so it stays usable.
    SetEnabled(Sig("LOGI"), (!IsEmpty(Sig("USER")) && !IsEmpty(Sig("PASS"))) || app_.reloginJob != nullptr);
    SetText(Sig("LOGI"), app_.reloginJob ? "Cancel Login" : "Login");

    const int left = static_cast<int>(prefs.identificationsLeft);
    std::string status;
    bool busy = false;
    int icon = 1;
    if (app_.introRequest) {
        status = "Requesting free introductory account...";
        busy = true;
        SetVisible(Sig("INTC"), true);
    } else if (app_.reloginJob) {
        status = "Logging in...";
        busy = true;
    } else if (prefs.introAccount != 0) {
        // The introductory account's name and password are the service's, not the user's.
        SetText(Sig("USER"), "");
        SetText(Sig("PASS"), "");
        Disable(Sig("LOGI"));
        if (HasFocus(Sig("USER")) || HasFocus(Sig("PASS"))) ClearFocus();
        if (app_.introLoginFailed) {
            status = Formatted(
                "Log-in failed.\nYou're currently using an introductory account.\n%d free identifications left.", left);
            icon = 2;
        } else if (left != 0) {
            status = Formatted("You're currently using an intruductory account.\nClick the OK button below to use %d "
                               "free indetificatons.\nYou dont need to enter username/password or create a new "
                               "account at this time.",
                               left);
            icon = 1;
        } else {
            status = "There is no more free identifications left on your introductory account.\n\nTo get more "
                     "identifications click on\n\"Create New Account...\"";
            icon = 2;
        }
    } else if (app_.introRequestFailed) {
        status = "Failed to create introductory account.\n";
        SetVisible(Sig("INTR"), true);
        icon = 0;
    } else if (prefs.userName[0] != '\0' && prefs.password[0] != '\0') {
        // An identificationsLeft of -1 counts as a failed log-in.
        if (left == -1 || app_.introLoginFailed) {
            status = "Log-in failed.\nTo identify songs you need to have a valid account.";
            if (app_.serverDown) status += "\n(HTTP Error 500: Server is down.)";
            SetVisible(Sig("INTR"), true);
            icon = 0;
        } else {
            status = Formatted("You have %d identifications left on your account.", left);
            SetVisible(Sig("MORE"), true);
            icon = 1;
        }
    } else {
        status = "Welcome to Melodex!\nTo identify songs you need to have an account.\n";
        SetVisible(Sig("INTR"), true);
        // Once set it stays set, which makes INTR the default button when no earlier rule applies.
        welcomeShown_ = true;
        icon = 1;
    }
    SetText(Sig("STAT"), status);
    SetVisible(Sig("WHEE"), busy);
    SetVisible(Sig("ICON"), !busy);
    if (!busy) {
        SetValue(Sig("ICON"), icon);
        const QString name = QString::fromLatin1(kStatusIcons[icon]);
        // The icon is reloaded only when the widget's melodexIcon property names a different icon,
        // so the refresh every second does not reload it each time.
        if (QWidget* picture = GetControl(Sig("ICON")); picture && picture->property("melodexIcon").toString() != name)
            SetIcon(Sig("ICON"), name);
    }
    ChooseDefaultButton();
}

// Outside the account tab, OKAY is the default. On the account tab the default is: 0 while the
// wheel shows; MORE when no identifications are left; LOGI once both fields hold text; NEWA for an
// introductory account with none left; INTR after the welcome; otherwise OKAY.
void CPrefsWindow::ChooseDefaultButton() {
    const CPrefs& prefs = app_.prefs;
    ControlSig chosen = Sig("OKAY");
    if (GetValue(Sig("TABB")) == kAccountTab) {
        if (IsControlVisible(Sig("WHEE")))
            chosen = 0;
        else if (prefs.identificationsLeft == 0 && IsControlVisible(Sig("MORE")))
            chosen = Sig("MORE");
        else if (!IsEmpty(Sig("USER")) && !IsEmpty(Sig("PASS")))
            chosen = Sig("LOGI");
        else if (prefs.introAccount != 0 && prefs.identificationsLeft == 0)
            chosen = Sig("NEWA");
        else if (welcomeShown_)
            chosen = Sig("INTR");
    }
    SetDefaultButton(chosen);
}

void CPrefsWindow::ShowTabButtons() {
    // DEFA is hidden on the account tab, which SetDefaults leaves alone.
    SetVisible(Sig("DEFA"), GetValue(Sig("TABB")) != kAccountTab);
    ChooseDefaultButton();
}

void CPrefsWindow::Tick() {
    if (IsVisible()) RefreshAccountTab();
}

bool CPrefsWindow::ControlHit(ControlSig sig) {
    switch (sig) {
        case Sig("TABB"): ShowTabButtons(); return true;
        case Sig("ITUM"): ApplyScriptMenu(); return true;
        default: return false;
    }
}

bool CPrefsWindow::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("OKAY"):
            // Stores every setting, the keep-original boxes included, before the window closes;
            // then the focus returns to the main window.
            StoreSettings(true);
            Finish();
            if (QWidget* main = main_.Widget()) {
                main->raise();
                main->activateWindow();
            }
            return true;
        case Sig("CANC"):
        // Nothing from the controls is stored. A log-in or a script change made while the window
        // was open has already taken effect.
        case Sig("clos"):
            Finish();
            return true;
        case Sig("DEFA"): SetDefaults(); return true;
        case Sig("DCSH"): DeleteCache(); return true;
        case Sig("LOGI"): Login(); return true;
        case Sig("INTR"):
            StartIntroRequest(app_);
            RefreshAccountTab();
            return true;
        case Sig("INTC"):
            CancelIntroRequest(app_);
            app_.introLoginFailed = false;
            app_.introRequestFailed = false;
            app_.UpdateControls();
            RefreshAccountTab();
            return true;
        case Sig("NEWA"):
        case Sig("MORE"):
            handOver_ = command == Sig("NEWA") ? EHandOver::NewAccount : EHandOver::MoreIdentifications;
            // The name and the password are kept, at most kHandOverField bytes each, for Open to
            // pass on after the modal run ends.
            handOverName_ = GetText(Sig("USER"), kHandOverField);
            handOverPassword_ = GetText(Sig("PASS"), kHandOverField);
            Finish();
            return true;
        case Sig("URLI"):
            QDesktopServices::openUrl(QUrl(QString::fromStdString(ConfigValue(EConfigKey::AccountPage))));
            return true;
        default: return false;
    }
}

// QuitModal returns control to Open's loop. prefsWindowShown is cleared before UpdateControls, so
// the application sees the window as closed.
void CPrefsWindow::Finish() {
    StopTimer();
    Hide();
    QuitModal();
    app_.prefsWindowShown = false;
    // The status line and the menus follow.
    app_.UpdateControls();
}

void CPrefsWindow::StoreSettings(bool withKeepOriginal) {
    CPrefs& prefs = app_.prefs;
    const int method = GetValue(Sig("IDME"));
    prefs.fingerprintFallback = method != 1 ? 1 : 0;
    prefs.fingerprintAlways = method == 2 ? 1 : 0;
    // A timeout below 15 is raised to 15 (5 becomes 15), and negative retries become 0.
    prefs.requestTimeout = std::max(kMinTimeout, GetInt(Sig("TIME")));
    prefs.requestRetries = std::max(0, GetInt(Sig("RETR")));
    prefs.saveToCache = GetValue(Sig("SCSH")) != 0 ? 1 : 0;
    prefs.useCache = GetValue(Sig("UCSH")) != 0 ? 1 : 0;
    prefs.notifyItunesOnSave = GetValue(Sig("ITUS")) != 0 ? 1 : 0;
    prefs.notifyItunesOnRename = GetValue(Sig("ITUR")) != 0 ? 1 : 0;
    prefs.iTunesScriptMenu = GetValue(Sig("ITUM")) != 0 ? 1 : 0;
    // Login passes false, so the keep-original preferences stay as they were stored.
    if (withKeepOriginal)
        for (int i = 0; i < 8; ++i) prefs.keepOriginal[i + 1] = GetValue(kKeepBoxes[i]) != 0 ? 1 : 0;
    app_.SaveSettings();
}

// Only the current tab's controls change, and nothing is stored until OKAY. The exception is the
// script tab, where ApplyScriptMenu installs or removes the script at once.
void CPrefsWindow::SetDefaults() {
    switch (GetValue(Sig("TABB"))) {
        case kIdentificationTab:
            SetValue(Sig("IDME"), 3);
            SetInt(Sig("TIME"), kDefaultTimeout);
            SetInt(Sig("RETR"), kDefaultRetries);
            // Of the eight boxes, only indices 6 and 7 (URLL and COMM) are checked.
            for (int i = 0; i < 8; ++i) SetValue(kKeepBoxes[i], i >= 6 ? 1 : 0);
            break;
        case kCacheTab:
            SetValue(Sig("SCSH"), 1);
            SetValue(Sig("UCSH"), 1);
            break;
        case kItunesTab:
            SetValue(Sig("ITUS"), 1);
            SetValue(Sig("ITUR"), 1);
            SetValue(Sig("ITUM"), 1);
            ApplyScriptMenu();
            break;
        default: break;
    }
}

void CPrefsWindow::ApplyScriptMenu() {
    CPrefs& prefs = app_.prefs;
    const bool wanted = GetValue(Sig("ITUM")) != 0;
    // Acts only when the box differs from the stored state. After the install or uninstall, a
    // Query sets both the flag and the box to the real result, so a failed install shows unchecked
    // again.
    if (wanted == (prefs.iTunesScriptMenu != 0)) return;
    CompanionScript(wanted ? ECompanionOp::Install : ECompanionOp::Uninstall, false, app_.Shell());
    const bool installed = CompanionScript(ECompanionOp::Query, true, app_.Shell());
    prefs.iTunesScriptMenu = installed ? 1 : 0;
    SetValue(Sig("ITUM"), installed ? 1 : 0);
}

void CPrefsWindow::Login() {
    // The button toggles. It either cancels the running check, or stores the settings (without the
    // keep-original boxes) and logs in with at most 127 bytes from each field.
    if (app_.reloginJob) {
        CancelLogin(app_);
    } else {
        StoreSettings(false);
        const std::string name = GetText(Sig("USER"), kLoginField);
        const std::string password = GetText(Sig("PASS"), kLoginField);
        StartLoginFromPrefs(app_, name.c_str(), password.c_str());
    }
    app_.UpdateControls();
    RefreshAccountTab();
}

void CPrefsWindow::DeleteCache() {
    std::string path;
    try {
        path = app_.cache->CachePath();
    } catch (const CError&) {
        // No Preferences folder: the question goes without the path.
    }
    const int pressed =
        ::Alert(EAlertKind::Caution, "Really delete cache file?", path, {"Delete", "Cancel"}, 2, Widget());
    if (pressed != 1) return;
    app_.cache->ClearCache();
    // The text and the button are set directly rather than through ShowCache.
    SetText(Sig("TCSH"), "Cache is empty.");
    Disable(Sig("DCSH"));
}
