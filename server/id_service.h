#pragma once
// The service's three scripts, as the application speaks to them: the
// search in its digest and fingerprint modes, the log-in check and the
// introductory account. Pure request-to-answer logic; the HTTP front end
// carries the bytes.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts.h"
#include "server/catalogue_store.h"
#include "server/frame_index.h"

struct SServiceSettings {
    SMatchSettings match;
    // Identifications of a new introductory account; 0 gives none.
    int64_t introQuota = 25;
    // Introductory accounts one client address may create per hour.
    int32_t introPerAddressHourly = 5;
};

struct SServiceAnswer {
    unsigned status = 200;
    std::string body;
    bool chunked = false;
    std::string contentType = "text/plain; charset=utf-8";
};

// What a request did, for its log line (never the password).
struct SRequestNote {
    std::string user;
    std::string mode;
    std::string outcome;  // "match", "no-match", "exceeded", "bad-login", "intro", "bad-request", ...
    int32_t matches = 0;
};

class CIdService {
public:
    CIdService(CCatalogueStore& store, const CFrameIndex& index, SServiceSettings settings);

    // target: the request target ("/cgi-bin/search.cgi?&u=...").
    SServiceAnswer Handle(std::string_view target, const std::string& remoteAddress, SRequestNote& note);

private:
    SServiceAnswer Search(const std::map<std::string, std::string>& keys, SRequestNote& note);
    SServiceAnswer Relogin(const std::map<std::string, std::string>& keys, SRequestNote& note);
    SServiceAnswer Intro(const std::string& remoteAddress, SRequestNote& note);
    bool LogIn(const std::map<std::string, std::string>& keys, SUserRecord* user, SRequestNote& note);
    bool IntroAllowed(const std::string& remoteAddress);

    CCatalogueStore& store_;
    const CFrameIndex& index_;
    SServiceSettings settings_;
    CPasswordCheck passwords_;
    std::mutex introMutex_;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> introsByAddress_;
};

// The keys of a query string as the client writes them: split at '&', the
// first '=' separates key and value, nothing is decoded (the token's '+' is
// no space). A later key of the same name wins.
std::map<std::string, std::string> ParseQueryKeys(std::string_view query);

// The answer document for a list of songs, best first.
std::string AnswerXml(const std::vector<SSongRecord>& songs);
// A UTF-8 text as the client's reader takes it: '&' as "&amp;", and '<',
// which its entity pass would turn back into a tag start, as U+2039.
std::string XmlText(const std::string& text);
// The genre table number of a genre text: "17", "(17)" or a name; -1 when none.
int32_t GenreNumber(const std::string& genre);

inline constexpr char kQuotaRefusal[] = "ERROR 602: Exceeded\n";
inline constexpr char kLoginRefusal[] = "ERROR 601: Unknown user or wrong password\n";
