#pragma once
// The application's account steps: the log-in checks (at start-up and from
// the preferences window) and the introductory-account request applied to
// the settings, and the text of the main window's status line. Main thread
// only; the exchanges themselves are identify/account's.

#include <string>

#include "identify/account.h"

class CApp;

// A new log-in check of name and password in place of any running one; it
// tries nothing when either is empty.
void StartLoginCheck(CApp& app, const char* name, const char* password);
// Applies a finished check to the account; the tick runs it while a check exists.
void FinishRelogin(CApp& app);

void StartIntroRequest(CApp& app);
// The tick runs it while an introductory-account request exists.
void PollIntroRequest(CApp& app);
void CancelIntroRequest(CApp& app);

// The preferences window's log-in with the typed name and password.
void StartLoginFromPrefs(CApp& app, const char* name, const char* password);
void CancelLogin(CApp& app);

std::string AccountStatusText(const CApp& app);
