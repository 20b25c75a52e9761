/*
 * Writes a song's displayed tag values to its file, then copies the outcome back into the song,
 * either in one call (SaveSong) or in two steps so a worker thread can do the file work. WriteSong
 * only reads the song and returns a CSaveResult, and ApplySaved is the step that changes the song,
 * only for a result with code 0. CSaveRun runs WriteSong over a list on one worker thread and
 * publishes the current index and a notifying flag through atomics for ProgressText. TakeResults
 * joins the worker before moving the results out.
 */
#include "fileops/save.h"

#include "fileops/itunes.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "library/song.h"
#include "library/tags.h"
#include "foundation/work_signal.h"

// A song already marked by the app keeps the marker, and an identified song gets it only with at
// least one match. Any other song needs non-empty title, artist and album, so an identified song
// with zero matches loses the marker even with full tags.
bool MarkerDecision(const CSong& song) {
    if (song.markedByApp) return true;
    if (song.identified) return song.matches.Count() > 0;
    const CTagValues& shown = song.DisplayedValues();
    return shown.title[0] != '\0' && shown.artist[0] != '\0' && shown.album[0] != '\0';
}

CSaveResult WriteSong(const CSong& song, bool notifyItunes, std::atomic<bool>* notifying) {
    CSaveResult result;
    // The pointer lets ApplySaved update the song later; WriteSong itself does not write through
    // it.
    result.song = const_cast<CSong*>(&song);
    // Captured before the write so that savedTags later records exactly the values sent to the
    // file.
    result.values = song.DisplayedValues();
    result.marker = MarkerDecision(song);
    result.fileRef = song.fileRef;
    // Without a file reference nothing on disk is touched and the result reports eFileNotFound.
    if (!song.fileRef.IsSet()) {
        result.code = eFileNotFound;
        return result;
    }
    result.code = WriteTags(song.fileRef.path, result.values, result.marker ? EMarker::Set : EMarker::Remove);
    // A failed write returns before the refresh, with fileRef still the song's old reference.
    if (result.code != 0) return result;
    try {
        // Rebuilt from the path after the write so the reference describes the file as it now
        // stands.
        result.fileRef = MakeFileRef(song.fileRef.path.c_str());
    } catch (const CError&) {
        // Gone meanwhile: the old reference stays.
    }
    // An id of -1 means the song has no database entry, so there is nothing to refresh.
    if (notifyItunes && song.iTunesDatabaseId != -1) {
        // The flag is raised only around the refresh so ProgressText can switch to its notifying
        // wording.
        if (notifying != nullptr) notifying->store(true, std::memory_order_relaxed);
        RefreshItunesTrack(song.iTunesDatabaseId);
        if (notifying != nullptr) notifying->store(false, std::memory_order_relaxed);
    }
    return result;
}

void ApplySaved(const CSaveResult& result) {
    // A failed or songless result leaves the song as it was, so modified stays set.
    if (result.code != 0 || result.song == nullptr) return;
    CSong& song = *result.song;
    song.markedByApp = result.marker;
    song.fileRef = result.fileRef;
    song.modified = false;
    song.savedTags = result.values;
}

int32_t SaveSong(CSong& song, bool notifyItunes, std::atomic<bool>* notifying) {
    const CSaveResult result = WriteSong(song, notifyItunes, notifying);
    ApplySaved(result);
    return result.code;
}

CSaveRun::~CSaveRun() {
    Stop();
    if (worker_.joinable()) worker_.join();
}

void CSaveRun::Start(std::vector<CSong*> songs, bool notifyItunes, double now) {
    // The previous worker still reads songs_ and writes results_, so it is joined before any
    // shared state is reset.
    if (worker_.joinable()) worker_.join();
    songs_ = std::move(songs);
    notifyItunes_ = notifyItunes;
    results_.clear();
    current_.store(0, std::memory_order_relaxed);
    notifying_.store(false, std::memory_order_relaxed);
    stopRequested_.store(false, std::memory_order_relaxed);
    done_.store(false, std::memory_order_relaxed);
    startTime_ = now;
    nextTimer_ = now + kTimerInterval;
    sheetShown = false;
    // The thread captures this; the destructor requests a stop and joins before the members go
    // away.
    worker_ = std::thread([this] { Run(); });
}

void CSaveRun::Run() {
    current_.store(0, std::memory_order_relaxed);
    for (size_t i = 0; i < songs_.size(); ++i) {
        // The stop request is checked between songs only, so a song being written is always
        // finished.
        if (stopRequested_.load(std::memory_order_relaxed)) break;
        results_.push_back(WriteSong(*songs_[i], notifyItunes_, &notifying_));
        // current_ holds the index of the last finished song; after the first song it is 0 and
        // ProgressText shows "1 of N".
        current_.store(static_cast<int32_t>(i), std::memory_order_relaxed);
    }
    // The release store makes the results pushed before it visible to a thread that reads done_
    // with acquire ordering.
    done_.store(true, std::memory_order_release);
    SignalWork();
}

bool CSaveRun::TimerDue(double now) {
    if (now < nextTimer_) return false;
    // Rearmed from now rather than from the old deadline, so a poll that comes several intervals
    // late yields one true, not a burst.
    nextTimer_ = now + kTimerInterval;
    return true;
}

std::string CSaveRun::ProgressText() const {
    char text[96];
    FormatBounded(text, sizeof text, Notifying() ? "Song %d of %d saved. Notifying iTunes..." : "Saving song %d of %d...",
                  Current() + 1, Count());
    return text;
}

std::vector<CSaveResult> CSaveRun::TakeResults() {
    // Joining first means the worker no longer pushes into results_ while it is moved out.
    if (worker_.joinable()) worker_.join();
    return std::move(results_);
}
