#pragma once
// The service account's two exchanges, as functions of their inputs: the
// log-in check (which also reports the identifications left) and the free
// introductory account. Both are CHttpRequests polled from the main timer on
// the main thread; the application's account steps apply their results.

#include <cstdint>
#include <optional>
#include <string>

#include "identify/http_request.h"

// One running log-in check. Name and password are cut to 63 characters.
struct CReloginJob {
    CHttpRequest::Ptr request;  // none once the check has finished
    int32_t identificationsReported = -1;
    bool serverDown = false;  // the service answered with an error status 500
    char userNameTried[64] = {};
    char passwordTried[64] = {};
};

// Starts the check; false, trying nothing, when name or password is empty.
// A request that cannot start leaves the check to end as failed.
bool StartRelogin(CReloginJob& job, const char* name, const char* password);
// True while the check's request is busy; once it has ended the job tells
// the identifications reported (-1: none) and whether the server was down.
bool PollRelogin(CReloginJob& job);

// Identifications that come with an introductory account.
constexpr int32_t kIntroIdentifications = 25;

struct SIntroAccount {
    std::string userName;
    std::string password;
};

// The started request for an introductory account; throws CError when no
// socket or thread can be had.
CHttpRequest::Ptr StartIntroExchange();
// The account a finished request for one names, if it names one.
std::optional<SIntroAccount> IntroAccountAnswer(const CHttpRequest& request);
