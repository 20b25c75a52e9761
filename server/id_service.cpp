/*
 * Turns a request target into an answer for one of three scripts. It splits the path from the
 * query, parses the query keys without decoding them, and dispatches on the exact path. Search and
 * relogin both check the account through LogIn against the catalogue store. Search then finds
 * songs by file digest (mode 1) or by fingerprint token through the frame index (mode 2), drops
 * repeats, trims to the answer limit, takes one identification and renders the list with
 * AnswerXml. Intro limits account creation per client address under a mutex. Every path sets the
 * note's outcome for the log line.
 */
#include "server/id_service.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>
#include <tuple>

#include "library/genre_table.h"
#include "server/frames.h"

namespace {

// Compared with the whole part of the target before '?', so any other spelling of the path, a
// trailing slash included, gets the 404.
constexpr char kSearch[] = "/cgi-bin/search.cgi";
constexpr char kRelogin[] = "/cgi-bin/relogin.cgi";
constexpr char kIntro[] = "/cgi-bin/get_anon.cgi";
// The digests of an unreadable file and of an empty audio region identify nothing.
constexpr char kNoDigest[] = "00000000000000000000000000000000";
constexpr char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";
// A drawn name that already exists is drawn again; after this many collisions the intro answers
// 500.
constexpr int kMaxIntroAttempts = 5;

// Only status and body are set; chunked stays false and the content type stays the plain-text
// default.
SServiceAnswer Plain(unsigned status, std::string body) {
    SServiceAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// Lowercase hex only, so an uppercase digest fails here and a mode 1 search answers no match
// without a store lookup.
bool IsDigest(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void AppendElement(std::string& out, const char* name, const std::string& value) {
    if (value.empty()) return;  // an empty element would give the client its closing tag as the value
    out += '<';
    out += name;
    out += '>';
    out += XmlText(value);
    out += "</";
    out += name;
    out += '>';
}

// Songs indexed twice (the same recording in two folders) are one answer.
std::vector<SSongRecord> WithoutRepeats(std::vector<SSongRecord> songs) {
    // The key is the tag fields, not the path or id, so the same recording at two paths collapses
    // to one. The first copy is kept, which preserves the best-first order.
    std::set<std::tuple<std::string, std::string, std::string, std::string, int32_t>> seen;
    std::vector<SSongRecord> kept;
    for (SSongRecord& song : songs)
        if (seen.emplace(song.title, song.artist, song.album, song.year, song.track).second)
            kept.push_back(std::move(song));
    return kept;
}

}  // namespace

// Runs while start <= size so the segment after the last '&' is still read. Empty pairs are
// skipped. Example: "&u=a&p=&x" gives u "a", p "" and x "", the leading '&' yielding an empty
// pair. An empty query gives an empty map.
std::map<std::string, std::string> ParseQueryKeys(std::string_view query) {
    std::map<std::string, std::string> keys;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            // A key without '=' maps to an empty value, the same as "key="; operator[] lets a
            // repeated key overwrite the earlier one.
            keys[std::string(pair.substr(0, equals))] =
                equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return keys;
}

// Only '&' and '<' change; every other byte, '>' and quotes included, is copied as is, so
// multi-byte UTF-8 sequences stay intact.
std::string XmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "\xE2\x80\xB9";
        } else {
            out += c;
        }
    }
    return out;
}

// "(17)" is unwrapped to "17"; the size > 2 test leaves "()" as it is, which then fails the name
// lookup. An all-digit text longer than three characters is -1 without parsing. Names compare
// case-insensitively, and an empty text is -1.
int32_t GenreNumber(const std::string& genre) {
    std::string text = genre;
    if (text.size() > 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const long number = text.size() <= 3 ? std::strtol(text.c_str(), nullptr, 10) : -1;
        return number >= 0 && number < kGenreCount ? static_cast<int32_t>(number) : -1;
    }
    for (int32_t i = 0; i < kGenreCount; ++i)
        if (!text.empty() && strcasecmp(GenreName(i), text.c_str()) == 0) return i;
    return -1;
}

// match_number counts from 1 in list order. The artist and album wrappers are written for every
// song; their inner elements, like the others, are left out when empty.
std::string AnswerXml(const std::vector<SSongRecord>& songs) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n";
    int number = 1;
    for (const SSongRecord& song : songs) {
        out += "<song match_number=\"" + std::to_string(number++) + "\">";
        AppendElement(out, "song_name", song.title);
        AppendElement(out, "song_url", song.url);
        if (!song.copyright.empty()) {
            out += "<label>";
            AppendElement(out, "label_name", song.copyright);
            out += "</label>";
        }
        out += "<artist>";
        AppendElement(out, "artist_name", song.artist);
        out += "</artist><album>";
        // The client drops a song without an album name; a song that has none
        // is its own single.
        AppendElement(out, "album_name", song.album.empty() ? song.title : song.album);
        // A year of "0" is taken as unknown; an empty year is dropped by AppendElement.
        if (song.year != "0") AppendElement(out, "album_year", song.year);
        if (song.disc > 0) AppendElement(out, "disc_id", std::to_string(song.disc));
        if (song.track > 0) AppendElement(out, "track_id", std::to_string(song.track));
        const int32_t genre = GenreNumber(song.genre);
        if (genre >= 0) AppendElement(out, "genre_id", std::to_string(genre));
        out += "</album></song>\n";
    }
    return out + "</result>\n";
}

// Store and index are held by reference and must outlive the service.
CIdService::CIdService(CCatalogueStore& store, const CFrameIndex& index, SServiceSettings settings)
    : store_(store), index_(index), settings_(settings) {}

// Without '?' the whole target is the script and the query is empty. Example:
// "/cgi-bin/relogin.cgi?&u=a&p=b" gives the relogin script with keys u and p. Keys are parsed for
// every script, intro included.
SServiceAnswer CIdService::Handle(std::string_view target, const std::string& remoteAddress, SRequestNote& note) {
    const size_t question = target.find('?');
    const std::string_view script = target.substr(0, question);
    const auto keys =
        ParseQueryKeys(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    if (script == kSearch) return Search(keys, note);
    if (script == kRelogin) return Relogin(keys, note);
    if (script == kIntro) return Intro(remoteAddress, note);
    note.outcome = "not-found";
    return Plain(404, "Not found\n");
}

// Missing u or p fails without touching the note. Otherwise note.user is set before the password
// check, so a failed login is still logged with its name, or "?" when the name fails
// IsAccountText. *user is written only on success.
bool CIdService::LogIn(const std::map<std::string, std::string>& keys, SUserRecord* user, SRequestNote& note) {
    const auto name = keys.find("u");
    const auto password = keys.find("p");
    if (name == keys.end() || password == keys.end()) return false;
    note.user = IsAccountText(name->second) ? name->second : "?";
    std::optional<SUserRecord> found = store_.User(name->second);
    if (!found || !passwords_.Check(*found, password->second)) return false;
    *user = std::move(*found);
    return true;
}

SServiceAnswer CIdService::Relogin(const std::map<std::string, std::string>& keys, SRequestNote& note) {
    SUserRecord user;
    if (!LogIn(keys, &user, note)) {
        note.outcome = "bad-login";
        return Plain(200, kLoginRefusal);
    }
    note.outcome = "login";
    // A negative remaining count is reported as 0.
    return Plain(200, "requests_available=" + std::to_string(std::max<int64_t>(user.identificationsLeft, 0)) + "\n");
}

// md5 is required in both modes and t in mode 2. A malformed query gets 400 before any login
// attempt. The quota is checked before the lookup, but an identification is only taken once there
// is a nonempty result.
SServiceAnswer CIdService::Search(const std::map<std::string, std::string>& keys, SRequestNote& note) {
    const auto mode = keys.find("mode");
    const auto md5 = keys.find("md5");
    // Cut to 8 characters so a long value cannot swell the log line.
    note.mode = mode != keys.end() ? mode->second.substr(0, 8) : "";
    if (mode == keys.end() || (mode->second != "1" && mode->second != "2") || md5 == keys.end() ||
        (mode->second == "2" && keys.count("t") == 0)) {
        note.outcome = "bad-request";
        return Plain(400, "Incomplete query\n");
    }
    SUserRecord user;
    if (!LogIn(keys, &user, note)) {
        note.outcome = "bad-login";
        return Plain(200, kLoginRefusal);
    }
    if (user.identificationsLeft <= 0) {
        note.outcome = "exceeded";
        return Plain(200, kQuotaRefusal);
    }

    std::vector<SSongRecord> songs;
    if (mode->second == "1") {
        // An excluded or malformed digest leaves the list empty, which gives the no-match answer.
        if (IsDigest(md5->second) && md5->second != kNoDigest && md5->second != kEmptyDigest) {
            songs = store_.SongsByDigest(md5->second);
            // The same audio with the same tags first.
            const int64_t size = std::atoll(keys.count("file_size") ? keys.at("file_size").c_str() : "0");
            std::stable_partition(songs.begin(), songs.end(),
                                  [size](const SSongRecord& song) { return song.fileSize == size; });
        }
    } else {
        // keys.at("t") cannot throw here, since mode 2 was checked for t above. An id that the
        // store no longer returns is skipped.
        for (const SSongScore& score : index_.Match(ParseToken(keys.at("t")), settings_.match))
            if (std::optional<SSongRecord> song = store_.SongById(score.songId)) songs.push_back(std::move(*song));
    }
    // Repeats go before the trim, so maxAnswers counts distinct songs.
    songs = WithoutRepeats(std::move(songs));
    if (songs.size() > static_cast<size_t>(settings_.match.maxAnswers))
        songs.resize(static_cast<size_t>(settings_.match.maxAnswers));

    // The no-match answer is a chunked "0" and takes no identification.
    if (songs.empty()) {
        note.outcome = "no-match";
        SServiceAnswer answer = Plain(200, "0");
        answer.chunked = true;
        return answer;
    }
    // One identification per answered query, as the client counts; another
    // server may have taken the last one meanwhile.
    if (store_.UseIdentification(user.name) != EUseResult::Used) {
        note.outcome = "exceeded";
        return Plain(200, kQuotaRefusal);
    }
    note.outcome = "match";
    note.matches = static_cast<int32_t>(songs.size());
    SServiceAnswer answer = Plain(200, AnswerXml(songs));
    answer.contentType = "text/xml; charset=utf-8";
    return answer;
}

// A sliding one-hour window per address: stamps older than an hour are dropped on each call. A
// refused call records no stamp. Example with a limit of 5: five intros within an hour pass, and
// the sixth is refused until the oldest stamp passes the hour. The mutex guards the map, which
// every call shares.
bool CIdService::IntroAllowed(const std::string& remoteAddress) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(introMutex_);
    std::vector<std::chrono::steady_clock::time_point>& times = introsByAddress_[remoteAddress];
    times.erase(std::remove_if(times.begin(), times.end(),
                               [now](auto time) { return now - time > std::chrono::hours(1); }),
                times.end());
    if (static_cast<int32_t>(times.size()) >= settings_.introPerAddressHourly) return false;
    times.push_back(now);
    return true;
}

SServiceAnswer CIdService::Intro(const std::string& remoteAddress, SRequestNote& note) {
    // A zero quota refuses before the rate check, so no stamp is recorded.
    if (settings_.introQuota <= 0 || !IntroAllowed(remoteAddress)) {
        note.outcome = "intro-refused";
        return Plain(200, "ERROR 603: No introductory account available\n");
    }
    for (int attempt = 0; attempt < kMaxIntroAttempts; ++attempt) {
        const SIntroAccount account = NewIntroAccount();
        // Only the password's hash goes into the store; the plain password appears only in the
        // answer below.
        SUserRecord user{account.name, HashPassword(account.password), settings_.introQuota, true,
                         static_cast<int64_t>(std::time(nullptr))};
        if (!store_.AddUser(user)) continue;  // the name exists: draw again
        note.user = account.name;
        note.outcome = "intro";
        return Plain(200, "<?xml version=\"1.0\"?>\n<account><username>" + account.name + "</username><password>" +
                              account.password + "</password></account>\n");
    }
    note.outcome = "intro-failed";
    return Plain(500, "No account could be made\n");
}
