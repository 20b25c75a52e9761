/*
 * Runs song identification from the main thread. ToggleIdentification flips the identifying flag
 * and fixes the batch, which is the selection or all rows. Each IdentifyTick steps every song that
 * holds an analysis job or an HTTP request. StepJob waits for the job, then applies a cache hit,
 * fails, finishes without a URL, or starts a request. StepRequest waits for the request and
 * applies the answer, which may start a second, pass-1 job. When no song is in progress and any
 * pause set by a failure has passed, the tick starts the next waiting song of the batch.
 */
#include "app/app_identify.h"

#include <cmath>
#include <vector>

#include "app/app.h"
#include "foundation/clock.h"
#include "foundation/errors.h"

namespace {

// Whole clock seconds to wait after a request error before the next song.
constexpr int64_t kErrorPause = 2;

// Clock().Now() floored to whole seconds, the unit of pauseUntil.
int64_t NowSeconds() { return static_cast<int64_t>(std::floor(Clock().Now())); }

// Ends the song's work: releases its job and request, then refreshes the controls and the song's
// row.
void Cleanup(CApp& app, CSong& song) {
    ReleaseIdJob(song);
    DiscardIdRequest(song);
    app.UpdateControls();
    app.Shell().RefreshSongRow(&song);
}

// Also used for failures inside the tick (an answer that is no XML document,
// a request or job that cannot be started).
void FailSong(CApp& app, CSong& song, int32_t error) {
    // Marks the song failed, so NextSong skips it for the rest of this run (ToggleIdentification
    // clears the mark at the next start), and delays new starts. For example, a failure at clock
    // 100.7 floors to 100 and sets pauseUntil to 102.
    app.Shell().SetStatusText(ErrorMessage(error));
    song.idFailed = true;
    song.identified = false;
    DiscardIdRequest(song);
    app.pauseUntil = NowSeconds() + kErrorPause;
    Cleanup(app, song);
}

void StartJob(CApp& app, CSong& song) {
    // Pass 1 selects mode 1, and any other pass selects mode 0. The job shares the cache and the
    // cache-hit flag that StepRequest later reads.
    song.idJob = CIdJob::Start(song, song.idPass == 1 ? 1 : 0, app.prefs, app.cache,
                               app.cacheHitThisTick, app.idAnalysis);
}

// Hands the answer to the song; a quota refusal stops the run and opens the
// preferences. Throws CError -68 for an answer that is no XML document.
void TakeAnswer(CApp& app, CSong& song, const CHttpRequest& request) {
    // After a quota refusal, StepRequest finds identifying false and cleans the song up without
    // marking it identified.
    if (TakeIdAnswer(request, song, app.prefs, *app.cache) == EIdResponse::QuotaRefused) {
        app.identifying = false;
        app.UpdateControls();
        app.HandleCommand(Cmd("pref"));
    }
}

// Gathered over one tick: active when any song's step ran with the run on, and stopped when a step
// found the run switched off.
struct STickState {
    bool active = false;
    bool stopped = false;
};

// The common start of a step on the song being worked on: a stopped run
// cleans the song up and ends the step (false).
bool ContinueStep(CApp& app, CSong& song, STickState& tick) {
    if (!app.identifying) {
        song.identified = false;
        tick.stopped = true;
        Cleanup(app, song);
        return false;
    }
    tick.active = true;
    app.currentIdSong = &song;
    return true;
}

void StepRequest(CApp& app, CSong& song, STickState& tick) {
    if (!ContinueStep(app, song, tick)) return;
    CHttpRequest& request = *song.idRequest;
    // Three outcomes: the request is still polling, which refreshes the row and status; the
    // request failed; or the answer is taken.
    if (request.Poll()) {
        app.Shell().RefreshSongRow(&song);
        app.Shell().SetStatusText(IdProgressText(song));
        return;
    }
    if (request.GetError() != 0) {
        FailSong(app, song, request.GetError());
        return;
    }
    try {
        TakeAnswer(app, song, request);
    } catch (const CError& error) {
        FailSong(app, song, error.code);
        return;
    }
    DiscardIdRequest(song);
    ReleaseIdJob(song);
    if (!app.identifying) {
        song.identified = false;
        Cleanup(app, song);
        return;
    }
    // With no match on pass 0 and fingerprint fallback on, the same song gets a second job in pass
    // 1 instead of being finished.
    if (song.matches.Count() == 0 && song.idPass == 0 && app.prefs.fingerprintFallback) {
        song.idPass = 1;
        try {
            StartJob(app, song);
        } catch (const CError& error) {
            FailSong(app, song, error.code);
        }
        return;
    }
    song.markedByApp = false;
    song.identified = true;
    app.Shell().RefreshSongRow(&song);
    // An introductory account's count drops only for a song with a chosen match that no cache hit
    // served this tick, and never below zero.
    if (app.prefs.introAccount && song.currentMatch != -1 &&
        !app.cacheHitThisTick->load(std::memory_order_acquire) && app.prefs.identificationsLeft > 0) {
        --app.prefs.identificationsLeft;
    }
    Cleanup(app, song);
}

void StepJob(CApp& app, CSong& song, STickState& tick) {
    if (!ContinueStep(app, song, tick)) return;
    CIdJob& job = *song.idJob;
    if (!job.Done()) {
        app.Shell().RefreshSongRow(&song);
        app.Shell().SetStatusText(IdProgressText(song));
        return;
    }
    // A cache hit finishes the song without any request; unlike the request path, this exit does
    // not call Cleanup.
    if (job.FoundInCache()) {
        ApplyCachedMatches(song, job.CachedMatches());
        ReleaseIdJob(song);
        song.identified = true;
        app.Shell().RefreshSongRow(&song);
        return;
    }
    if (job.Error() != 0) {
        // The analysis itself failed (for example memory ran out).
        FailSong(app, song, job.Error());
        return;
    }
    // No URL means there is nothing to ask the server, so the song counts as identified with
    // whatever matches it holds.
    if (job.Url().empty()) {
        ReleaseIdJob(song);
        song.identified = true;
        app.Shell().RefreshSongRow(&song);
        return;
    }
    try {
        // From here the song holds the request through a raw pointer until DiscardIdRequest;
        // StepRequest then polls it for the first time immediately.
        song.idRequest = StartIdRequest(job.Url(), app.prefs).release();
    } catch (const CError& error) {
        FailSong(app, song, error.code);
        return;
    }
    ReleaseIdJob(song);
    StepRequest(app, song, tick);
}

// Picks the first waiting song of the batch when decreasing is set, and the last one otherwise;
// waiting means neither identified nor failed in this run.
CSong* NextSong(const CApp& app, bool decreasing) {
    const std::vector<CSong*>& batch = app.idBatch;
    const auto waiting = [](const CSong* song) { return !song->identified && !song->idFailed; };
    if (decreasing) {
        for (CSong* song : batch)
            if (waiting(song)) return song;
    } else {
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            if (waiting(*it)) return *it;
    }
    return nullptr;
}

}  // namespace

void ToggleIdentification(CApp& app) {
    // Without both a name and a password, the run neither starts nor stops.
    if (app.prefs.userName[0] == '\0' || app.prefs.password[0] == '\0') return;
    app.identifying = !app.identifying;
    // Clearing pauseUntil lets a new run start without waiting out the previous failure's pause.
    app.pauseUntil = 0;
    if (app.identifying) {
        for (CSong& song : app.songs) song.idFailed = false;
        app.idBatch = app.selection.empty() ? app.Rows() : app.selection;
        // Rows would jump while their statuses change.
        if (app.sortColumn == ESongColumn::Status) app.sortColumn = ESongColumn::None;
    }
    app.UpdateControls();
}

bool IdentifyTick(CApp& app) {
    // Reset on each tick, so the cache-hit test in StepRequest only sees hits from jobs stepped
    // during this tick.
    app.cacheHitThisTick->store(false, std::memory_order_release);
    const bool decreasing = app.sortDescending;

    STickState tick;
    for (CSong& song : app.songs) {
        if (song.idRequest != nullptr)
            StepRequest(app, song, tick);
        else if (song.idJob != nullptr)
            StepJob(app, song, tick);
    }

    if (app.pauseUntil != 0) {
        // While the pause lasts, songs in progress are still stepped above, but the tick ends
        // before any new song starts.
        if (NowSeconds() < app.pauseUntil) return false;
        app.pauseUntil = 0;
    }
    // A song still in progress ends the step, and so does an idle state with nothing stopped. A
    // stopped run is finished off; otherwise the next song starts.
    if (tick.active || (!app.identifying && !tick.stopped)) return true;
    if (tick.stopped) {
        app.identifying = false;
        app.UpdateControls();
        return true;
    }
    CSong* next = NextSong(app, decreasing);
    if (next == nullptr) {
        app.identifying = false;
        app.UpdateControls();
        return true;
    }
    // Each new song starts on pass 1 when fingerprintAlways is set, so pass 0 is skipped.
    next->idPass = app.prefs.fingerprintAlways ? 1 : 0;
    if (next->idJob == nullptr && next->idRequest == nullptr) {
        try {
            StartJob(app, *next);
        } catch (const CError& error) {
            FailSong(app, *next, error.code);
        }
    }
    return true;
}
