/*
 * Keeps CSongList's owned songs in order, with each song's listIndex equal to its position, and
 * supplies the per-column sort keys the list view compares. SortKey yields either a text key or a
 * numeric key, and CompareSortKeys orders them. Remove first rewires the groupLeader and groupNext
 * pointers away from departing songs, then destroys those songs and renumbers the rest. Both adopt
 * methods append through the same numbering rule.
 */
#include "library/song_list.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/utf8.h"

CSortKey SortKey(const CSong& song, ESongColumn column) {
    const CTagValues& shown = song.DisplayedValues();
    switch (column) {
        case ESongColumn::Title: return {shown.title};
        case ESongColumn::Album: return {shown.album};
        case ESongColumn::Artist: return {shown.artist};
        case ESongColumn::Genre: return {shown.genre};
        case ESongColumn::Comment: return {shown.comment};
        case ESongColumn::Copyright: return {shown.copyright};
        case ESongColumn::Url: return {shown.url};
        case ESongColumn::Year: return {shown.year};
        case ESongColumn::FileName: return {song.FileName()};
        // Numeric columns leave text null, so comparison falls through to the number.
        case ESongColumn::Track: return {nullptr, shown.track};
        case ESongColumn::Disc: return {nullptr, shown.disc};
        case ESongColumn::Length: return {nullptr, song.lengthSeconds};
        case ESongColumn::SampleRate: return {nullptr, song.sampleRate};
        case ESongColumn::Status: return {nullptr, song.Status()};
        case ESongColumn::None: break;
    }
    // None, and any value not listed above, sorts by list position.
    return {nullptr, song.listIndex};
}

int CompareSortKeys(const CSortKey& a, const CSortKey& b) {
    // When either key lacks text, the numbers are compared; a text key's number is 0.
    if (a.text != nullptr && b.text != nullptr) return CompareIgnoringCase(a.text, b.text);
    return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

int CompareSongs(const CSong& a, const CSong& b, ESongColumn column) {
    return CompareSortKeys(SortKey(a, column), SortKey(b, column));
}

CSong* CSongList::At(int32_t position) const {
    if (position < 0 || position >= songs_.Count()) return nullptr;
    return songs_[position].get();
}

CSong& CSongList::Append(std::unique_ptr<CSong> song) {
    // The index is the position the song is about to take: appending to a list of 3 songs gives
    // index 3.
    song->listIndex = songs_.Count();
    return *songs_.Append(std::move(song));
}

bool CSongList::Contains(const CFileRef& ref) const {
    for (const CSong& song : *this)
        if (SameFile(song.fileRef, ref)) return true;
    return false;
}

void CSongList::Remove(std::span<CSong* const> doomed) {
    // Duplicate pointers collapse in the set, and only pointers found in the list reach gone.
    std::unordered_set<const CSong*> requested(doomed.begin(), doomed.end());
    std::unordered_set<const CSong*> gone;
    for (const CSong& song : *this)
        if (requested.contains(&song)) gone.insert(&song);
    if (gone.empty()) return;

    // The heir of a departing leader is the first other member, in list
    // order, that stays.
    std::unordered_map<const CSong*, CSong*> heirs;
    for (const CSong& song : *this)
        if (gone.contains(&song) && song.groupLeader == &song) heirs.emplace(&song, nullptr);
    for (CSong& song : *this) {
        auto heir = heirs.find(song.groupLeader);
        // Only the first staying non-leader member is taken; later members see the heir already
        // set.
        if (heir != heirs.end() && heir->second == nullptr && &song != song.groupLeader &&
            !gone.contains(&song))
            heir->second = &song;
    }
    // Without an heir the pointers are cleared; no pointer to a destroyed
    // song is left behind.
    for (CSong& song : *this) {
        auto heir = heirs.find(song.groupLeader);
        if (heir != heirs.end()) song.groupLeader = heir->second;
        // This also catches members whose leader pointer names a departing song that was not its
        // own leader.
        if (gone.contains(song.groupLeader)) song.groupLeader = nullptr;
        if (gone.contains(song.groupNext)) song.groupNext = nullptr;
    }

    songs_.RemoveIf([&](const std::unique_ptr<CSong>& song) { return gone.contains(song.get()); });
    // Removal shifts later songs down, so every index from 0 is rewritten.
    RenumberFrom(0);
}

void CSongList::AdoptStaged(std::span<const CSong> staged) {
    std::vector<std::unique_ptr<CSong>> copies;
    copies.reserve(staged.size());
    // If a copy throws, only the vector's copies are destroyed and the list is untouched.
    for (const CSong& record : staged) copies.push_back(std::make_unique<CSong>(record));
    for (auto& song : copies) Append(std::move(song));
}

void CSongList::AdoptOwned(CGrowableArray<std::unique_ptr<CSong>>& staged) {
    // Grown by the list's own rule with placeholders, which go again at once.
    const auto placeholder = [](const std::unique_ptr<CSong>& song) { return song == nullptr; };
    try {
        for (int32_t i = 0; i < staged.Count(); ++i) songs_.Append(nullptr);
    } catch (...) {
        songs_.RemoveIf(placeholder);
        throw;
    }
    songs_.RemoveIf(placeholder);
    for (std::unique_ptr<CSong>& song : staged) {
        // Null entries in staged are skipped; each taken song leaves null in its slot.
        if (!song) continue;
        song->listIndex = songs_.Count();
        songs_.Append(std::move(song));
    }
}

void CSongList::NormalizeGroups() {
    std::unordered_map<const CSong*, int32_t> members;
    for (const CSong& song : *this)
        if (song.groupLeader != nullptr) ++members[song.groupLeader];
    for (CSong& song : *this)
        if (song.groupLeader == &song && members[&song] < 2) song.groupLeader = nullptr;
}

void CSongList::RenumberFrom(int32_t position) {
    for (int32_t i = position; i < songs_.Count(); ++i) songs_[i]->listIndex = i;
}
