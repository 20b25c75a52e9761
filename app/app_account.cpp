/*
 * Drives the account exchanges from the main thread. StartLoginCheck creates a relogin job that
 * FinishRelogin polls on each tick, and StartIntroRequest creates an introductory request that
 * PollIntroRequest polls. When either finishes, its result is written into the shared preferences
 * (name, password, identifications left, introAccount), the job or request is dropped, and the
 * controls refresh. The introLoginFailed and introRequestFailed flags carry failures to
 * AccountStatusText, which builds the status line from the song counts or, when no songs are
 * loaded, from the account state.
 */
#include "app/app_account.h"

#include <cstdio>

#include "app/app.h"
#include "app/app_identify.h"
#include "foundation/errors.h"
#include "foundation/text.h"

void StartLoginCheck(CApp& app, const char* name, const char* password) {
    app.reloginJob = std::make_unique<CReloginJob>();
    // Assigning the job destroys any earlier one. serverDown is cleared only when StartRelogin
    // reports a start; otherwise its last value stays.
    if (StartRelogin(*app.reloginJob, name, password)) app.serverDown = false;
}

void FinishRelogin(CApp& app) {
    if (!app.reloginJob) return;
    // True while the check still runs.
    if (PollRelogin(*app.reloginJob)) {
        app.UpdateControls();
        // identifyAfterAdd stays set while the check runs: clearing it here
        // would drop a companion-script hand-off made during start-up.
        return;
    }
    CPrefs& prefs = app.prefs;
    const CReloginJob& job = *app.reloginJob;
    if (job.serverDown) app.serverDown = true;
    // An introductory account whose check reports -1 is kept unchanged. In every other case the
    // reported count and the tried name and password replace the stored ones, and the account
    // stops being introductory. A stored -1 is what the status line shows as a failed log-in.
    app.introLoginFailed = prefs.introAccount && job.identificationsReported == -1;
    if (!app.introLoginFailed) {
        prefs.introAccount = 0;
        prefs.identificationsLeft = job.identificationsReported;
        CopyBounded(prefs.userName, sizeof prefs.userName, job.userNameTried);
        CopyBounded(prefs.password, sizeof prefs.password, job.passwordTried);
    }
    app.reloginJob.reset();
    app.SaveSettings();
    app.UpdateControls();
    // A run queued through identifyAfterAdd starts once the account has at least one
    // identification; the flag is cleared whether or not the run started.
    if (app.identifyAfterAdd && prefs.identificationsLeft >= 1 && !app.identifying) {
        app.Shell().Beep();
        ToggleIdentification(app);
    }
    app.identifyAfterAdd = false;
}

void StartIntroRequest(CApp& app) {
    if (app.introRequest) return;
    try {
        // Any CError from the start is recorded as a failed request.
        app.introRequest = StartIntroExchange();
    } catch (const CError&) {
        // No socket or thread: the same as a request that produced no account.
        app.introRequestFailed = true;
    }
    app.UpdateControls();
}

void PollIntroRequest(CApp& app) {
    if (!app.introRequest) return;
    if (app.introRequest->Poll()) return;
    const std::optional<SIntroAccount> account = IntroAccountAnswer(*app.introRequest);
    // An answer without an account sets introRequestFailed, which the status line reports while no
    // introductory account is stored.
    app.introRequestFailed = !account;
    if (account) {
        CPrefs& prefs = app.prefs;
        CopyBounded(prefs.userName, sizeof prefs.userName, account->userName.c_str());
        CopyBounded(prefs.password, sizeof prefs.password, account->password.c_str());
        prefs.introAccount = 1;
        // The new account starts with kIntroIdentifications. The identification run counts this
        // down only for answers with a chosen match that no cache hit served.
        prefs.identificationsLeft = kIntroIdentifications;
    }
    app.introRequest.reset();
    app.UpdateControls();
}

void CancelIntroRequest(CApp& app) {
    if (!app.introRequest) return;
    app.introRequest.reset();
    // The failure flag is cleared too, so a cancelled request is not reported as an error.
    app.introRequestFailed = false;
    app.UpdateControls();
}

void StartLoginFromPrefs(CApp& app, const char* name, const char* password) {
    // Both failure flags are cleared first, so the status line shows the new attempt rather than
    // an old error.
    app.introLoginFailed = false;
    app.introRequestFailed = false;
    CancelIntroRequest(app);
    StartLoginCheck(app, name, password);
}

void CancelLogin(CApp& app) {
    app.reloginJob.reset();
    app.introLoginFailed = false;
    app.introRequestFailed = false;
}

std::string AccountStatusText(const CApp& app) {
    char text[512];
    const CPrefs& prefs = app.prefs;
    // With any song loaded, the line counts the songs, the processed ones (identified flag set)
    // and those with at least one match. For example, 10 songs, 4 processed and 3 with matches
    // give "10 songs, 4 processed, 3 identified". Otherwise the account texts are tried in
    // priority order, and snprintf cuts any text to the 512-byte buffer.
    if (app.songs.Count() > 0) {
        int processed = 0;
        int identified = 0;
        for (const CSong& song : app.songs) {
            if (!song.identified) continue;
            ++processed;
            if (song.matches.Count() > 0) ++identified;
        }
        const char* prefix = app.identifying ? "Id in progress: " : identified > 0 ? "Id complete: " : "";
        std::snprintf(text, sizeof text, "%s%d songs, %d processed, %d identified", prefix,
                      static_cast<int>(app.songs.Count()), processed, identified);
        return text;
    }
    if (app.introRequest) return "Requesting introductory account...";
    if (prefs.introAccount) {
        std::snprintf(text, sizeof text, "Using free introductory account. %d identifications left.",
                      static_cast<int>(prefs.identificationsLeft));
        return text;
    }
    if (app.introRequestFailed) return "Sorry, error creating free introductory account.";
    if (prefs.userName[0] != '\0') {
        if (app.reloginJob) {
            std::snprintf(text, sizeof text, "Logging in as %s...", prefs.userName);
        } else if (prefs.identificationsLeft == -1) {
            std::snprintf(text, sizeof text, "Sorry, Log-in as %s failed.", prefs.userName);
        } else {
            std::snprintf(text, sizeof text, "You have %d identifications left.",
                          static_cast<int>(prefs.identificationsLeft));
        }
        return text;
    }
    if (app.prefsWindowShown) return "Welcome to Melodex!";
    return "Welcome to Melodex! You don't have an account. Go to Preferences to create one.";
}
