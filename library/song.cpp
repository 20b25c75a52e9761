/*
 * Keeps a song's displayed values, modified flag and status consistent as matches are stepped
 * through, edits are reverted or identification is cleared. Each step that changes what is shown
 * ends by recomputing modified against savedTags, and Status reads the flags in a fixed order.
 */
#include "library/song.h"

#include <cstring>
#include <utility>

#include "foundation/utf8.h"

namespace {

template <size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
    // strncmp stops at the first NUL, so bytes left behind a terminator never make two values
    // differ.
    return std::strncmp(a, b, N) == 0;
}

bool ValidMatch(const CSong& song) {
    // Any index outside the matches, -1 included, makes the own tags the displayed values.
    return song.currentMatch >= 0 && song.currentMatch < song.matches.Count();
}

}  // namespace

bool SameTagValues(const CTagValues& a, const CTagValues& b) {
    return SameText(a.title, b.title) && SameText(a.artist, b.artist) &&
           SameText(a.album, b.album) && SameText(a.genre, b.genre) &&
           SameText(a.comment, b.comment) && SameText(a.year, b.year) &&
           SameText(a.copyright, b.copyright) && SameText(a.url, b.url) &&
           a.track == b.track && a.disc == b.disc;
}

void RepairTagTexts(CTagValues& values) {
    // Track and disc are numbers and are left alone; each text is repaired within its own array
    // size.
    for (auto [text, size] : {std::pair<char*, size_t>{values.title, sizeof values.title},
                              {values.album, sizeof values.album},
                              {values.artist, sizeof values.artist},
                              {values.genre, sizeof values.genre},
                              {values.comment, sizeof values.comment},
                              {values.year, sizeof values.year},
                              {values.copyright, sizeof values.copyright},
                              {values.url, sizeof values.url}})
        RepairUtf8InPlace(text, size);
}

CTagValues& CSong::DisplayedValues() { return ValidMatch(*this) ? matches[currentMatch] : tags; }

const CTagValues& CSong::DisplayedValues() const {
    return ValidMatch(*this) ? matches[currentMatch] : tags;
}

bool CSong::RecomputeModified() {
    modified = !SameTagValues(DisplayedValues(), savedTags);
    return modified;
}

ESongStatus CSong::Status() const {
    // A pending job or request hides every other state.
    if (idJob != nullptr || idRequest != nullptr) return eStatusNone;
    if (identified) {
        if (matches.Empty()) return eStatusNoMatches;
        if (currentMatch != -1) return eStatusMatchChosen;
        return markedByApp ? eStatusMarked : eStatusMatchesNotChosen;
    }
    if (modified) return eStatusModified;
    if (idFailed) return eStatusFailed;
    if (markedByApp) return eStatusMarked;
    return eStatusNone;
}

void CSong::NextMatch() {
    if (matches.Empty()) return;
    // With three matches, Next goes -1, 0, 1, 2, -1; an index outside the matches restarts at 0.
    int32_t next = ValidMatch(*this) ? currentMatch + 1 : 0;
    currentMatch = next >= matches.Count() ? -1 : next;
    identified = true;
    RecomputeModified();
}

void CSong::PreviousMatch() {
    if (matches.Empty()) return;
    // With three matches, Previous goes -1, 2, 1, 0, -1. The -2 means wrapping past -1 to the last
    // match, which is also where an index outside the matches lands.
    int32_t previous = ValidMatch(*this) ? currentMatch - 1 : -2;
    currentMatch = previous < -1 ? matches.Count() - 1 : previous;
    identified = true;
    RecomputeModified();
}

void CSong::RevertEdits() {
    // With the own tags shown and equal to savedTags, the recompute leaves modified false.
    tags = savedTags;
    currentMatch = -1;
    RecomputeModified();
}

void CSong::ClearIdentification() {
    currentMatch = -1;
    matches.Clear();
    identified = false;
    idFailed = false;
    markedByApp = false;
    RecomputeModified();
}

bool CSong::IsIncomplete() const {
    const CTagValues& shown = DisplayedValues();
    return shown.title[0] == '\0' || shown.album[0] == '\0' || shown.artist[0] == '\0' ||
           shown.genre[0] == '\0';
}

bool CSong::NeedsIdentification() const {
    if (identified) return false;
    const CTagValues& shown = DisplayedValues();
    bool complete = shown.title[0] != '\0' && shown.album[0] != '\0' && shown.artist[0] != '\0';
    // Unlike IsIncomplete, genre is not considered. A marked song with title, album and artist
    // needs no identification; an unmarked one needs it until it is identified.
    return !(markedByApp && complete);
}
