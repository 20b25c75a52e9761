/*
 * Builds and reads the account service's two HTTP exchanges. StartRelogin escapes the name and
 * password into a query path and starts the request, and PollRelogin is then called until it
 * returns false. While the request runs, PollRelogin reports busy. Once it has ended, PollRelogin
 * reads the count after the marker, notes a status 500, and empties job.request. An empty request
 * is the job's only sign of being finished. StartIntroExchange starts the introductory request,
 * and IntroAccountAnswer reads the finished response's username and password elements.
 */
#include "identify/account.h"

#include <cstring>

#include "foundation/config.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "identify/url_encode.h"

namespace {

constexpr int32_t kReloginTimeout = 15;
constexpr int32_t kReloginRetries = 3;
constexpr const char* kAvailableMarker = "requests_available=";

// The service's host with a path behind it, as the request expects it.
std::string ServiceUrl(const char* path) { return ConfigValue(EConfigKey::IdHost) + path; }

// The leading decimal digits of text (0 when there are none).
int32_t LeadingNumber(const std::string& text) {
    // Kept in 64 bits so the cap check comes before any overflow: "123abc" gives 123, and
    // "9999999999" stops at INT32_MAX.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

bool StartRelogin(CReloginJob& job, const char* name, const char* password) {
    if (name == nullptr || password == nullptr || name[0] == '\0' || password[0] == '\0') return false;
    CopyBounded(job.userNameTried, sizeof job.userNameTried, name);
    CopyBounded(job.passwordTried, sizeof job.passwordTried, password);
    // Only serverDown is reset here; identificationsReported is set to -1 by PollRelogin when a
    // check ends.
    job.serverDown = false;
    // The account goes in as it is, but for bytes a request line cannot hold.
    char user[3 * sizeof job.userNameTried];
    // Room for each of the 64 stored bytes to become three characters.
    char pass[3 * sizeof job.passwordTried];
    EscapeUnsafeBytes(user, sizeof user, job.userNameTried);
    EscapeUnsafeBytes(pass, sizeof pass, job.passwordTried);
    // The fixed text takes 27 characters plus the terminator, so 32 is enough.
    char path[sizeof user + sizeof pass + 32];
    FormatBounded(path, sizeof path, "/cgi-bin/relogin.cgi?&u=%s&p=%s", user, pass);
    CHttpRequest::Ptr request = CHttpRequest::Create(ServiceUrl(path).c_str());
    request->SetTimeout(kReloginTimeout);
    request->SetRetries(kReloginRetries);
    try {
        // On failure job.request stays empty, so the next PollRelogin returns false at once.
        request->Start();
    } catch (const CError&) {
        // No socket or thread: the check ends as failed on its next poll.
        return true;
    }
    job.request = std::move(request);
    return true;
}

bool PollRelogin(CReloginJob& job) {
    if (!job.request) return false;
    if (job.request->Poll()) return true;
    // Every ending path without a parsable number reports -1.
    job.identificationsReported = -1;
    if (job.request->GetError() == 0) {
        const std::string answer(reinterpret_cast<const char*>(job.request->GetResponseData()),
                                 static_cast<size_t>(job.request->GetResponseLength()));
        const size_t marker = answer.find(kAvailableMarker);
        if (marker != std::string::npos) {
            const size_t digits = marker + std::strlen(kAvailableMarker);
            const size_t lineEnd = answer.find('\n', digits);
            // A count is taken only if a newline follows it; an answer that ends right after the
            // digits reports -1.
            if (lineEnd != std::string::npos)
                job.identificationsReported = LeadingNumber(answer.substr(digits, lineEnd - digits));
        }
    } else if (job.request->GetStatusCode() == 500) {
        // Other failures leave serverDown false.
        job.serverDown = true;
    }
    // Emptying the request marks the check finished; later polls return false without touching the
    // job.
    job.request.reset();
    return false;
}

CHttpRequest::Ptr StartIntroExchange() {
    CHttpRequest::Ptr request = CHttpRequest::Create(ServiceUrl("/cgi-bin/get_anon.cgi?id=harbormoss").c_str());
    request->Start();
    return request;
}

std::optional<SIntroAccount> IntroAccountAnswer(const CHttpRequest& request) {
    if (request.GetError() != 0) return std::nullopt;
    char answer[256];
    request.CopyResponse(answer, sizeof answer);
    char user[256] = {};
    char password[256] = {};
    ExtractBetween(answer, "<username>", "</username>", user, sizeof user);
    ExtractBetween(answer, "<password>", "</password>", password, sizeof password);
    // Both fields must be present and non-empty, or no account is reported.
    if (user[0] == '\0' || password[0] == '\0') return std::nullopt;
    // Bytes that are not UTF-8 are read as ISO-8859-1.
    return SIntroAccount{RepairUtf8(user), RepairUtf8(password)};
}
