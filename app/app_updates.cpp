// The version check of the application object and the update download it
// offers.

#include <cstring>

#include "app/app.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/desktop.h"
#include "foundation/errors.h"

namespace {

// Seconds after startTime before the first automatic check.
constexpr int64_t kFirstCheckDelay = 15;
// Seconds between automatic checks, added to the wall time stored into nextVersionCheck when a
// check starts.
constexpr int64_t kCheckInterval = 3600;
// The timeout and retry count given to the version request.
constexpr int32_t kCheckTimeout = 60;
constexpr int32_t kCheckRetries = 3;

}  // namespace

// Runs on each tick: it may start an automatic check, then polls any running one.
void CApp::VersionCheckStep() {
    StartVersionCheck(false);
    FinishVersionCheck();
}

void CApp::StartVersionCheck(bool manual) {
    // State 1 marks a running check. FinishVersionCheck sets 2 when no newer version was found and
    // 3 when one was offered.
    if (versionCheckState == 1) return;
    const int64_t now = Clock().WallTime();
    // A manual check skips the schedule and the busy conditions but needs the network. An
    // automatic one waits for the first delay and the scheduled time, and for no open preferences
    // and no long work.
    if (manual) {
        if (!Desktop().NetworkAvailable()) {
            shell_.Ask("Can't check for a new version:\nInternet is not available", "", {"Oops"}, 0);
            return;
        }
    } else if (!prefs.autoVersionCheck || now - startTime < kFirstCheckDelay || prefsWindowShown ||
               identifying || adding || findingDuplicates || saving || now < prefs.nextVersionCheck) {
        return;
    }
    versionCheckState = 1;
    // The next automatic time is set when a check starts, whatever its outcome; for example, a
    // start at wall time 1000 schedules the next one at 4600.
    prefs.nextVersionCheck = static_cast<int32_t>(now + kCheckInterval);
    manualCheck = manual;
    versionCheck = std::make_unique<CVersionCheck>();
    CHttpRequest::Ptr request = CHttpRequest::Create(ConfigValue(EConfigKey::VersionUrl).c_str());
    request->SetTimeout(kCheckTimeout);
    request->SetRetries(kCheckRetries);
    try {
        request->Start();
        versionCheck->request = std::move(request);
    } catch (const CError&) {
        // No request: the check ends as a failed one in the next tick.
    }
}

void CApp::FinishVersionCheck() {
    if (!versionCheck) return;
    // Returns while the request is still polling.
    if (versionCheck->request && versionCheck->request->Poll()) return;
    // The check is ours alone from here; a modal download below runs ticks.
    std::unique_ptr<CVersionCheck> check = std::move(versionCheck);
    if (check->request && check->request->GetError() == 0) {
        const char* data = reinterpret_cast<const char*>(check->request->GetResponseData());
        const auto length = static_cast<size_t>(check->request->GetResponseLength());
        // The response ends with the zero byte of a close-delimited body.
        if (data != nullptr) ParseVersionDocument(data, strnlen(data, length), *check);
    }
    check->request.reset();

    // An empty or equal version counts as up to date; only a manual check says so.
    if (check->version.empty() || check->version == appVersion) {
        versionCheckState = 2;
        if (manualCheck) shell_.Tell("You're running the latest version of Melodex.", appVersion, {"OK"}, 0);
        return;
    }
    versionCheckState = 3;
    // The "Don't check anymore" button appears only for automatic checks with auto-checking on,
    // which moves Cancel to index 2; only then does answer 1 turn the checks off.
    const bool offerStop = !manualCheck && prefs.autoVersionCheck;
    std::vector<std::string> buttons = {"Download Now..."};
    if (offerStop) buttons.push_back("Don't check anymore");
    buttons.push_back("Cancel");
    const int answer = shell_.Ask(NewVersionMessage(*check), check->releaseNotes, buttons, 0);
    if (answer == 0) {
        if (!check->downloadUrl.empty())
            DownloadUpdate("Downloading Melodex " + check->version + "...", check->downloadUrl, check->releaseNotes,
                           check->fileSize);
        else
            Desktop().OpenUrl(ConfigValue(EConfigKey::HomePage));
    } else if (offerStop && answer == 1) {
        prefs.autoVersionCheck = 0;
    }
}

void CApp::DownloadUpdate(const std::string& title, const std::string& url, const std::string& releaseNotes,
                          int64_t expectedSize) {
    // Without an updater window, nothing is downloaded.
    if (updaterWindow == nullptr) return;
    updater = std::make_unique<CUpdater>(*updaterWindow, shell_);
    updater->Start(title, url, releaseNotes, expectedSize);
}
