/*
 * Helpers the driver calls for one song's identification. They start the HTTP query with the
 * preferences' time-out and retries, turn a finished answer into matches or a cache entry, and
 * install matches found in the cache. They also drop the song's job and request and choose its
 * progress text. The song's idJob and idRequest fields carry the state between these calls, and
 * IdProgressText reports on the request ahead of the job.
 */
#include "identify/id_driver.h"

#include <algorithm>

#include "foundation/prefs.h"
#include "identify/entities.h"
#include "identify/id_cache.h"
#include "identify/id_job.h"
#include "library/song.h"

namespace {

// The answer is copied into a buffer of this size, terminator included.
constexpr size_t kAnswerSize = 131072;

}  // namespace

CHttpRequest::Ptr StartIdRequest(const std::string& url, const CPrefs& prefs) {
    CHttpRequest::Ptr request = CHttpRequest::Create(url.c_str());
    request->SetTimeout(prefs.requestTimeout);
    request->SetRetries(prefs.requestRetries);
    request->Start();
    return request;
}

EIdResponse TakeIdAnswer(const CHttpRequest& request, CSong& song, CPrefs& prefs, CIdCache& cache) {
    std::vector<char> answer(kAnswerSize);
    request.CopyResponse(answer.data(), answer.size());
    // The reported length, with negatives counted as 0 and capped so a terminator still fits; it
    // serves only the "0" test below, since the whole buffer goes on to decoding.
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max(request.GetResponseLength(), 0)),
                                           kAnswerSize - 1);
    if (length == 1 && answer[0] == '0') {
        cache.StoreSong(song);
        return EIdResponse::Parsed;
    }
    DecodeEntities(answer.data(), answer.size());
    return ParseIdResponse(answer.data(), song, prefs, cache);
}

void ApplyCachedMatches(CSong& song, const std::vector<CTagValues>& matches) {
    song.matches.Release();
    for (const CTagValues& match : matches) song.matches.Append(match);
    song.currentMatch = song.matches.Empty() ? -1 : 0;
    song.RecomputeModified();
}

void ReleaseIdJob(CSong& song) {
    if (song.idJob == nullptr) return;
    song.idJob->Release();
    song.idJob = nullptr;
}

void DiscardIdRequest(CSong& song) {
    // The song's field is cleared while the local Ptr holds the request, and the request is let go
    // when the function returns.
    CHttpRequest::Ptr request(song.idRequest);
    song.idRequest = nullptr;
}

const char* IdProgressText(const CSong& song) {
    if (song.idRequest != nullptr) {
        switch (song.idRequest->GetState()) {
            case EHttpState::Connecting:
                return "Connecting...";
            case EHttpState::StatusLine:
            case EHttpState::Headers:
                return song.idPass == 1 ? "Matching fingerprint..." : "Matching song...";
            case EHttpState::ChunkSize:
            case EHttpState::ChunkData:
            case EHttpState::UntilClose:
                return "Receiving response...";
            default:
                return "???";
        }
    }
    if (song.idJob != nullptr) {
        if (song.idJob->CacheLookup()) return "Looking in cache.";
        return song.idPass == 1 ? "Fingerprinting song..." : "Analyzing song...";
    }
    return "";
}
