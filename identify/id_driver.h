#pragma once
// The identification driver's work on one song, as functions of their
// inputs: the request for an analysed song, the answer applied to the song,
// matches found in the cache, and the song's progress text. The run over the
// selection, which drives these from the main timer, is the application's.

#include <string>
#include <vector>

#include "identify/http_request.h"
#include "identify/id_response.h"
#include "library/tag_values.h"

struct CSong;
struct CPrefs;
class CIdCache;

// The started query of an analysed song, with the time-out and retries of
// the preferences; throws CError when it cannot start.
CHttpRequest::Ptr StartIdRequest(const std::string& url, const CPrefs& prefs);

// Applies a finished request's answer to the song. The one-character chunked
// answer "0" stores the song's present matches in the cache unchanged;
// anything else is cleaned of entities and parsed. Throws CError -68 for an
// answer that is no XML document.
EIdResponse TakeIdAnswer(const CHttpRequest& request, CSong& song, CPrefs& prefs, CIdCache& cache);

// Matches the cache answered with replace the song's; the first is chosen.
void ApplyCachedMatches(CSong& song, const std::vector<CTagValues>& matches);

// The song's analysis job released and its request discarded, where it has them.
void ReleaseIdJob(CSong& song);
void DiscardIdRequest(CSong& song);

// The progress text of a song that has a job or a request.
const char* IdProgressText(const CSong& song);
