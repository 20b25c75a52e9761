/*
 * Looks up lyrics for one song in a window and lets the user edit them and save them into the
 * song's file. Open loads the stored lyrics. Find searches service A and then service B, each with
 * a search request followed by one detail request per returned identifier. The requests go out one
 * at a time and are polled from TimerStep. Results from both services collect in results_; Finish
 * drops those without lyrics and shows the first, and Next and Previous cycle through the rest.
 * Save writes the editor text back.
 */
#include "lyrics/lyrics_finder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "foundation/config.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "identify/entities.h"
#include "identify/url_encode.h"
#include "library/lyrics_frame.h"
#include "library/song.h"
#include "library/song_list.h"

namespace {

// The sizes count the terminating NUL, so each buffer holds one character less than its size.
constexpr size_t kEncodedSize = 256;      // encoded title or artist: 255 characters
constexpr size_t kRequestTextSize = 2048;  // body or URL: 2,047 characters
constexpr size_t kServiceIdSize = 64;
constexpr size_t kAttributeSize = 1024;
constexpr size_t kNameSize = 256;
constexpr size_t kLyricsSize = 32768;

// Each result in a service A search answer starts with this text. StepA uses it both to find
// results and to mark where each one ends.
constexpr char kResultMarker[] = "<result id=\"";

// The result holds at most 255 characters, the room the buffer leaves beside the NUL.
std::string Encoded(const char* text) {
    char out[kEncodedSize];
    UrlEncode(out, sizeof out, text);
    return out;
}

// Copies text into a buffer of size bytes and decodes entities there in place, so the result is at
// most size - 1 characters. Callers pass a length plus one to keep a whole text.
std::string Decoded(const char* text, size_t size) {
    std::vector<char> work(size);
    CopyBounded(work.data(), work.size(), text);
    DecodeEntities(work.data(), work.size());
    return work.data();
}

// Empty parts are skipped and the others are joined with " - ". For example, title "Song", artist
// "" and album "Best" give "Song - Best".
void JoinPart(std::string& title, const std::string& part) {
    if (part.empty()) return;
    if (!title.empty()) title += " - ";
    title += part;
}

// The text between start and end inside [text, limit), cut to size - 1
// characters; empty when a marker is missing there.
std::string Between(const char* text, const char* limit, const char* start, const char* end, size_t size) {
    // ExtractBetween works on a NUL-terminated text, so the region is copied to stop the search at
    // limit.
    const std::string region(text, static_cast<size_t>(limit - text));
    std::vector<char> out(size, '\0');
    if (ExtractBetween(region.c_str(), start, end, out.data(), out.size()) == nullptr) return {};
    return out.data();
}

// The "<name>" text inside the element called tag, decoded.
std::string NameInside(const char* text, const char* open, const char* close) {
    const char* from = std::strstr(text, open);
    if (from == nullptr) return {};
    // The closing tag is searched for from the opening one, so the <name> found lies inside this
    // element and not in a later one.
    const char* to = std::strstr(from, close);
    if (to == nullptr) return {};
    return Decoded(Between(from, to, "<name>", "</name>", kNameSize).c_str(), kNameSize);
}

// True only when both the displayed title and artist are empty; either one alone is enough to
// search.
bool NothingToSearch(const CTagValues& values) { return values.title[0] == '\0' && values.artist[0] == '\0'; }

}  // namespace

CLyricsFinder::CLyricsFinder(ILyricsWindow& window) : window_(window) {}

CLyricsFinder::~CLyricsFinder() = default;

void CLyricsFinder::Open(CSong* song) {
    // Every search state is reset, so a search still running for the previous song is abandoned
    // along with its request.
    song_ = song;
    results_.clear();
    current_ = -1;
    request_.reset();
    aActive_ = aDetail_ = bActive_ = bDetail_ = false;

    window_.SetVisible("FIND", true);
    window_.SetVisible("FPRO", false);
    window_.SetVisible("WHEE", false);
    window_.SetVisible("FRES", false);
    window_.SetEnabled("PREV", false);
    window_.SetEnabled("NEXT", false);
    window_.Focus("LYRI");

    // Without a song the editor starts empty and storedLyrics_ is left empty. TimerStep compares
    // against storedLyrics_ to enable Save.
    storedLyrics_ = song_ != nullptr ? ReadLyrics(song_->fileRef.path) : std::nullopt;
    window_.SetText("LYRI", storedLyrics_.value_or(""));
    window_.Show();
}

void CLyricsFinder::TimerStep() {
    // Any difference from the stored text can be saved, including lyrics
    // typed over a frame whose text is empty.
    const std::string text = window_.Text("LYRI");
    window_.SetEnabled("SAVE", storedLyrics_ ? *storedLyrics_ != text : !text.empty());
    // When both flags are set, only the service B step runs on this tick.
    if (bActive_)
        StepB();
    else if (aActive_)
        StepA();
}

bool CLyricsFinder::HandleCommand(uint32_t command) {
    // Returns false for any command not listed, leaving it to the caller.
    switch (command) {
        case FourCharCode("FIND"):
            Find();
            return true;
        case FourCharCode("NEXT"):
            Next();
            return true;
        case FourCharCode("PREV"):
            Previous();
            return true;
        case FourCharCode("SAVE"):
            Save();
            return true;
        case FourCharCode("CLOS"):
        case FourCharCode("clos"):
            Close();
            return true;
        default:
            return false;
    }
}

void CLyricsFinder::Find() {
    // A request still in flight is dropped first, so its answer cannot be taken for the new
    // search.
    request_.reset();
    window_.SetVisible("FIND", false);
    window_.SetVisible("FRES", false);
    window_.SetVisible("FPRO", true);
    window_.SetVisible("WHEE", true);
    StartASearch();
}

void CLyricsFinder::StartASearch() {
    // Nothing to search for: say so rather than spin until the window closes.
    if (song_ == nullptr || NothingToSearch(song_->DisplayedValues())) {
        ShowNoLyrics();
        return;
    }
    const CTagValues& values = song_->DisplayedValues();
    // The form body for service A. With artist "Abba" and no title it reads act=query&ar=Abba&
    // followed by the fixed client fields, held within 2,047 characters.
    char body[kRequestTextSize];
    CopyBounded(body, sizeof body, "act=query&");
    if (values.artist[0] != '\0') {
        AppendBounded(body, sizeof body, ("ar=" + Encoded(values.artist) + "&").c_str());
    }
    if (values.title[0] != '\0') {
        AppendBounded(body, sizeof body, ("ti=" + Encoded(values.title) + "&").c_str());
    }
    AppendBounded(body, sizeof body, "cln=Corvina&clv=2.0.0&and=1");
    // The flag is set before Send, so a start that fails and leaves request_ empty is noticed on
    // the next tick and leads on to service B.
    aActive_ = true;
    aDetail_ = false;
    Send(ConfigValue(EConfigKey::LyricsAHost) + "/soap.php", body);
    // results_ is cleared only here, at the start of a whole search; service B appends to whatever
    // A found.
    results_.clear();
    current_ = -1;
}

void CLyricsFinder::StartBSearch() {
    if (song_ == nullptr || NothingToSearch(song_->DisplayedValues())) {
        // Finish shows whatever service A left in results_, or else the no-lyrics message.
        Finish();
        return;
    }
    const CTagValues& values = song_->DisplayedValues();
    char url[kRequestTextSize];
    // Service B takes a GET URL: the host, /api_search.php?auth= with the service key, then
    // songtitle= and artist= fields, each ending in "&".
    CopyBounded(url, sizeof url, (ConfigValue(EConfigKey::LyricsBHost) + "/api_search.php?auth=").c_str());
    AppendBounded(url, sizeof url, kServiceKey);
    AppendBounded(url, sizeof url, "&");
    if (values.title[0] != '\0') {
        AppendBounded(url, sizeof url, ("songtitle=" + Encoded(values.title) + "&").c_str());
    }
    if (values.artist[0] != '\0') {
        AppendBounded(url, sizeof url, ("artist=" + Encoded(values.artist) + "&").c_str());
    }
    bActive_ = true;
    bDetail_ = false;
    Send(url, nullptr);
    // current_ stays -1 until the search answer arrives; StepB then sets it to 0 for the detail
    // requests.
    current_ = -1;
}

void CLyricsFinder::Send(const std::string& url, const char* body) {
    request_ = CHttpRequest::Create(url.c_str());
    // A body makes the request a POST that carries it. A start that throws CError leaves request_
    // empty, and the next step treats that as a failed answer.
    if (body != nullptr) {
        request_->SetMethod(CHttpRequest::kPost);
        request_->SetBody(body);
    }
    try {
        request_->Start();
    } catch (const CError&) {
        request_.reset();
    }
}

std::optional<std::string> CLyricsFinder::TakeResponse(bool emptyIsError) {
    // A missing request or a request error ends the request with nullopt. So does an empty answer
    // when emptyIsError is set, as service A asks and service B does not.
    if (!request_ || request_->GetError() != 0 || (emptyIsError && request_->GetResponseLength() == 0)) {
        request_.reset();
        return std::nullopt;
    }
    // One byte more than the answer, for the terminating NUL.
    std::vector<char> text(static_cast<size_t>(request_->GetResponseLength()) + 1);
    request_->CopyResponse(text.data(), text.size());
    request_.reset();
    // Bytes that are not UTF-8 are read as ISO-8859-1.
    return RepairUtf8(text.data());
}

void CLyricsFinder::MoveOnFromA() {
    // A failure of service A is not final. Whatever is already in results_ stays there, and
    // service B is tried next.
    request_.reset();
    if (aActive_) {
        aActive_ = false;
        StartBSearch();
    } else {
        ShowNoLyrics();
    }
}

void CLyricsFinder::StepA() {
    // While Poll reports true the answer is still coming, so the step waits for the next tick.
    if (request_ && request_->Poll()) return;
    const std::optional<std::string> response = TakeResponse(true);
    if (!response) {
        MoveOnFromA();
        return;
    }
    if (aDetail_) {
        // In the detail phase current_ is one past the result whose detail was requested, so
        // current_ - 1 names it. Its lyrics arrive as a new result appended with that title and no
        // identifier.
        const std::string& title = results_[static_cast<size_t>(current_ - 1)].title;
        results_.push_back({std::nullopt, title, Decoded(response->c_str(), response->size() + 1)});
    } else {
        const char* text = response->c_str();
        const char* at = std::strstr(text, kResultMarker);
        // Results beyond kMaxSearchResults are ignored.
        while (at != nullptr && results_.size() < kMaxSearchResults) {
            // The identifier runs to the next space and keeps the closing quote.
            const char* id = at + std::strlen(kResultMarker);
            // Identifiers longer than 63 characters are cut, to fit kServiceIdSize with its NUL.
            const size_t idLength = std::min(std::strcspn(id, " "), kServiceIdSize - 1);
            // Attributes are read within this result, not from the next one.
            const char* next = std::strstr(id, kResultMarker);
            const char* end = next != nullptr ? next : text + response->size();
            std::string title;
            // For example, title="T", artist="A" and no album give the title "T - A".
            for (const char* attribute : {"title=\"", "artist=\"", "album=\""}) {
                JoinPart(title, Decoded(Between(at, end, attribute, "\"", kAttributeSize).c_str(), kAttributeSize));
            }
            results_.push_back({std::string(id, idLength), title, std::nullopt});
            at = next;
        }
        // A search answer without a single result marker counts as a failure of service A.
        if (results_.empty()) {
            MoveOnFromA();
            return;
        }
        // With current_ at 0, SendNextDetail starts scanning at the first result.
        current_ = 0;
        aDetail_ = true;
    }
    // Two search results r0 and r1 leave current_ at 0. The detail for r0 is sent and current_
    // becomes 1, and its answer appends r2. The detail for r1 is sent and current_ becomes 2, and
    // its answer appends r3. The scan from 2 then finds only r2 and r3, which have no identifier,
    // so Finish keeps r2 and r3 and drops r0 and r1.
    if (SendNextDetail(true)) return;
    if (!results_.empty())
        Finish();
    else
        MoveOnFromA();
}

void CLyricsFinder::StepB() {
    if (request_ && request_->Poll()) return;
    // Service B accepts an empty answer. An error ends its search through Finish, which keeps
    // whatever service A found.
    const std::optional<std::string> response = TakeResponse(false);
    if (!response) {
        Finish();
        return;
    }
    const char* text = response->c_str();
    const char* end = text + response->size();
    char lyrics[kLyricsSize];
    // A <text> element means the answer holds lyrics, in a search answer or in a detail answer.
    // Its title joins <title> with the <name> inside <artist> and <album>.
    if (ExtractBetween(text, "<text>", "</text>", lyrics, sizeof lyrics) != nullptr) {
        std::string title = Decoded(Between(text, end, "<title>", "</title>", kAttributeSize).c_str(), kAttributeSize);
        JoinPart(title, NameInside(text, "<artist>", "</artist>"));
        JoinPart(title, NameInside(text, "<album>", "</album>"));
        results_.push_back({std::nullopt, title, Decoded(lyrics, sizeof lyrics)});
        // The search answer carried the lyrics at once.
        if (!bDetail_) {
            Finish();
            return;
        }
    }
    if (!bDetail_) {
        char id[kServiceIdSize];
        // A search answer yields at most one identifier: the text between hid=" and " exactMatch".
        if (ExtractBetween(text, "hid=\"", " exactMatch", id, sizeof id) != nullptr)
            results_.push_back({std::string(id), std::string(), std::nullopt});
        // results_ may already hold service A's lyrics, so the no-lyrics message appears only when
        // both services found nothing.
        if (results_.empty()) {
            ShowNoLyrics();
            return;
        }
        current_ = 0;
        bDetail_ = true;
    }
    // In the detail phase each answer is followed by a request for the next identifier, until none
    // remains.
    if (SendNextDetail(false)) return;
    if (!results_.empty())
        Finish();
    else
        ShowNoLyrics();
}

bool CLyricsFinder::SendNextDetail(bool serviceA) {
    // Scans from current_, never below 0, for the next result that still carries an identifier.
    // Results holding lyrics have none and are skipped.
    for (size_t i = static_cast<size_t>(std::max(current_, 0)); i < results_.size(); ++i) {
        if (!results_[i].serviceId) continue;
        // current_ is left one past the chosen result, so the answer's handler can find that
        // result and the next scan starts after it.
        current_ = static_cast<int32_t>(i + 1);
        // The identifier goes back as it came, but for bytes a request cannot hold raw.
        char id[3 * kServiceIdSize];
        EscapeUnsafeBytes(id, sizeof id, results_[i].serviceId->c_str());
        if (serviceA) {
            char body[kRequestTextSize];
            FormatBounded(body, sizeof body, "act=detail&id=%s", id);
            Send(ConfigValue(EConfigKey::LyricsAHost) + "/soap.php", body);
        } else {
            char url[kRequestTextSize];
            FormatBounded(url, sizeof url, "%s/api_lyrics.php?auth=%s&hid=%s",
                          ConfigValue(EConfigKey::LyricsBHost).c_str(), kServiceKey, id);
            Send(url, nullptr);
        }
        return true;
    }
    return false;
}

void CLyricsFinder::Finish() {
    // Walks backwards, so erasing an entry does not shift those still to be checked. Results with
    // missing or empty lyrics are dropped, which includes every search result that holds only an
    // identifier.
    for (size_t i = results_.size(); i-- > 0;) {
        if (!results_[i].lyrics || results_[i].lyrics->empty()) results_.erase(results_.begin() + static_cast<ptrdiff_t>(i));
    }
    if (results_.empty()) {
        request_.reset();
        if (aActive_) {
            aActive_ = false;
            StartBSearch();
        } else {
            ShowNoLyrics();
        }
        return;
    }
    if (aActive_) {
        // The results of A wait for those of B.
        aActive_ = false;
        StartBSearch();
        return;
    }
    // The search is over: later timer steps must not run it again.
    bActive_ = false;
    window_.SetVisible("FIND", false);
    window_.SetVisible("FPRO", false);
    window_.SetVisible("WHEE", false);
    window_.SetEnabled("PREV", true);
    window_.SetEnabled("NEXT", true);
    // With current_ at -1, Next shows the first result as "Match 1 out of n".
    current_ = -1;
    Next();
}

void CLyricsFinder::ShowNoLyrics() {
    // Clearing both flags stops TimerStep from stepping either service.
    aActive_ = bActive_ = false;
    window_.SetVisible("FIND", false);
    window_.SetVisible("FPRO", false);
    window_.SetVisible("WHEE", false);
    window_.SetText("FRES", "No lyrics found.");
    window_.SetVisible("FRES", true);
}

void CLyricsFinder::Next() {
    if (results_.empty()) return;
    // Wraps at both ends: with three results, Next goes from 2 to 0 and Previous from 0 to 2.
    current_ = current_ + 1 >= static_cast<int32_t>(results_.size()) ? 0 : current_ + 1;
    ShowResult();
}

void CLyricsFinder::Previous() {
    if (results_.empty()) return;
    // From -1, Previous shows the last result.
    current_ = current_ - 1 < 0 ? static_cast<int32_t>(results_.size()) - 1 : current_ - 1;
    ShowResult();
}

void CLyricsFinder::ShowResult() {
    const CLyricsResult& result = results_[static_cast<size_t>(current_)];
    window_.SetText("LYRI", result.lyrics.value_or(""));
    window_.SetText("MATC", result.title);
    char text[64];
    // current_ counts from zero, so the second of three results reads "Match 2 out of 3".
    FormatBounded(text, sizeof text, "Match %d out of %d", current_ + 1, static_cast<int>(results_.size()));
    window_.SetText("FRES", text);
    window_.SetVisible("FRES", true);
}

int32_t CLyricsFinder::Save() {
    // Returns eParamErr when no song is open; otherwise 0 or the error from WriteLyrics.
    if (song_ == nullptr) return eParamErr;
    const std::string path = song_->fileRef.path;
    std::string text = window_.Text("LYRI");
    // Bytes beyond kLyricsLimit are dropped before writing.
    text.resize(std::min(text.size(), kLyricsLimit));
    // A failed write leaves the file and the stored lyrics as they were.
    const int32_t error = WriteLyrics(path, text);
    if (error != 0) {
        window_.Alert("The lyrics could not be saved.", ErrorMessage(error));
        return error;
    }
    // Saved empty text is kept as no lyrics, matching how TimerStep enables Save when nothing is
    // stored.
    storedLyrics_ = text.empty() ? std::nullopt : std::optional<std::string>(text);
    // The file was replaced, so its identity on disk is new.
    try {
        // If a new file reference cannot be made, the old one stays and the save still returns 0.
        song_->fileRef = MakeFileRef(path.c_str());
    } catch (const CError&) {
    }
    return 0;
}

void CLyricsFinder::Close() {
    // Any search still running is abandoned. RefreshInspector receives song_, which may be null.
    request_.reset();
    window_.Hide();
    window_.RefreshInspector(song_);
}
