/*
 * Drives the purchase form. Run prepares it and shows it modally, WEBB opens PurchasePageUrl in
 * the browser, and for a new account DONE starts a relogin job that Tick polls every tenth of a
 * second. A successful check writes the account into app_.prefs, and every way out goes through
 * Finish; job_ alone marks a check in progress.
 */
#include "ui/purchase_window.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QUrl>
#include <QUrlQuery>

#include "app/app.h"
#include "foundation/config.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "identify/account.h"

namespace {

// The service's log-in check holds 63 bytes of each.
constexpr size_t kFieldSize = 64;

}  // namespace

std::string PurchasePageUrl(EPurchaseMode mode, const std::string& userName) {
    QUrl url(QString::fromStdString(ConfigValue(EConfigKey::PurchasePage)));
    // The query starts from the configured page's own items, so these are added after them; for
    // more identifications with user "a b" the URL ends in mode=more&user=a%20b.
    QUrlQuery query(url);
    if (mode == EPurchaseMode::NewAccount) {
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("new"));
    } else {
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("more"));
        query.addQueryItem(QStringLiteral("user"), QString::fromStdString(userName));
    }
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

CPurchaseWindow::CPurchaseWindow(CApp& app) : app_(app) {}

CPurchaseWindow::~CPurchaseWindow() = default;

void CPurchaseWindow::Initialize() {
    for (const ControlSig field : {Sig("PUSR"), Sig("PPAS")}) {
        if (auto* edit = Control<QLineEdit>(field))
            QObject::connect(edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    }
}

bool CPurchaseWindow::Run(EPurchaseMode mode, const std::string& name, const std::string& password) {
    if (!HasWindow() && !CreateFromNib("Purchase")) return false;
    // A second call while the form is running returns false at once and leaves that form as it is.
    if (InModalLoop()) return false;
    mode_ = mode;
    created_ = false;
    job_.reset();
    const bool newAccount = mode == EPurchaseMode::NewAccount;
    SetTitle(newAccount ? "Create New Account" : "Buy More Identifications");
    if (newAccount) {
        SetText(Sig("INFO"),
                "Buy an account on the Melodex web site. When you have chosen its name and password there, "
                "enter them below and click \"Use This Account\".");
    } else {
        SetText(Sig("INFO"), "Buy more identifications for your account \"" + std::string(app_.prefs.userName) +
                                 "\" on the Melodex web site. They count as soon as the purchase is complete.");
    }
    for (const ControlSig sig : {Sig("PUSR"), Sig("PPAS"), Sig("PUS2"), Sig("PPA2")}) SetVisible(sig, newAccount);
    // The prefilled texts are cut to the prefix Utf8PrefixLength allows within kFieldSize - 1
    // bytes, the length the service's check holds.
    SetText(Sig("PUSR"), name.substr(0, Utf8PrefixLength(name, kFieldSize - 1)));
    SetText(Sig("PPAS"), password.substr(0, Utf8PrefixLength(password, kFieldSize - 1)));
    SetText(Sig("DONE"), newAccount ? "Use This Account" : "Done");
    ShowStatus("", false);
    UpdateButtons();
    Widget()->adjustSize();
    FocusControl(Sig("WEBB"));
    // The timer drives Tick, which polls the account check; after the loop the job is dropped in
    // case it was still running.
    StartTimer(0.1);
    RunModal();
    StopTimer();
    job_.reset();
    return created_;
}

void CPurchaseWindow::UpdateButtons() {
    const bool checking = job_ != nullptr;
    const bool filled = !IsEmpty(Sig("PUSR")) && !IsEmpty(Sig("PPAS"));
    // DONE is off during a check; otherwise it is on for more identifications and, for a new
    // account, on only when both fields are filled. The fields are locked too, so the name being
    // checked stays the one shown.
    SetEnabled(Sig("DONE"), !checking && (mode_ == EPurchaseMode::MoreIdentifications || filled));
    SetEnabled(Sig("PUSR"), !checking);
    SetEnabled(Sig("PPAS"), !checking);
    SetDefaultButton(Sig("DONE"));
}

void CPurchaseWindow::ShowStatus(const std::string& text, bool busy) {
    SetText(Sig("STAT"), text);
    SetVisible(Sig("WHEE"), busy);
}

bool CPurchaseWindow::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("WEBB"):
            QDesktopServices::openUrl(QUrl(QString::fromStdString(PurchasePageUrl(mode_, app_.prefs.userName))));
            return true;
        case Sig("DONE"):
            // For more identifications nothing is checked, and DONE closes the form with created_
            // still false.
            if (mode_ == EPurchaseMode::NewAccount)
                StartCheck();
            else
                Finish();
            return true;
        case Sig("CANC"):
        case Sig("clos"):
            Finish();
            return true;
        default: return false;
    }
}

void CPurchaseWindow::StartCheck() {
    const std::string name = GetText(Sig("PUSR"), kFieldSize);
    const std::string password = GetText(Sig("PPAS"), kFieldSize);
    auto job = std::make_unique<CReloginJob>();
    // When StartRelogin refuses the pair, no job is kept and the form stays editable with a hint.
    if (!StartRelogin(*job, name.c_str(), password.c_str())) {
        ShowStatus("Enter the name and password of the new account.", false);
        return;
    }
    job_ = std::move(job);
    ShowStatus("Checking the account...", true);
    UpdateButtons();
}

void CPurchaseWindow::Tick() {
    // A true result from PollRelogin means the check is still running, so it is polled again on
    // the next tick.
    if (!job_ || PollRelogin(*job_)) return;
    // Moving the job out clears job_ first, so UpdateButtons below sees no check and unlocks the
    // fields; a negative count is the failure case, and serverDown only picks the message.
    const std::unique_ptr<CReloginJob> job = std::move(job_);
    if (job->identificationsReported < 0) {
        ShowStatus(job->serverDown ? "The service is down (HTTP Error 500). Please try again later."
                                   : "The service does not know this name and password. Check them, or finish "
                                     "the purchase first.",
                   false);
        UpdateButtons();
        return;
    }
    CPrefs& prefs = app_.prefs;
    // The name and password stored are the ones the job tried, bounded by the settings' array
    // sizes; the count left is the one the service reported.
    CopyBounded(prefs.userName, sizeof prefs.userName, job->userNameTried);
    CopyBounded(prefs.password, sizeof prefs.password, job->passwordTried);
    prefs.introAccount = 0;
    prefs.identificationsLeft = job->identificationsReported;
    created_ = true;
    Finish();
}

void CPurchaseWindow::Finish() {
    job_.reset();
    StopTimer();
    Hide();
    QuitModal();
}
