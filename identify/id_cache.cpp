/*
 * Keeps the tag matches found for each file, in memory and in one cache file, keyed by path in any
 * letter case plus the file's size. The file holds an entry count followed by records of path,
 * size and matches. LoadCache reads it whole. Each store either appends the new record and
 * rewrites the count in place, or rewrites the whole file when an entry was replaced or the file
 * may not match memory; fileInSync_ records which is possible. Public methods take mutex_, and the
 * Locked helpers assume it is held.
 */
#include "identify/id_cache.h"

#include <cstring>

#include "foundation/data_buffer.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/platform_paths.h"
#include "foundation/utf8.h"
#include "library/song.h"

namespace {

// Size of the buffer that holds each path read from the file.
constexpr int32_t kPathLimit = 2048;
// Initial capacities of the serialising buffers: a whole file and one entry.
constexpr int32_t kWholeFileCapacity = 10240;
constexpr int32_t kEntryCapacity = 1024;
// Bytes of the smallest possible entry (empty path, size, match count).
constexpr int32_t kMinEntryBytes = 1 + 4 + 4;

// Passing through uint32_t keeps the low 32 bits of a larger size, matching the int32 stored in
// entries.
int32_t CurrentFileSize(const std::string& path) {
    return static_cast<int32_t>(static_cast<uint32_t>(FileSize(path.c_str())));
}

// Writes a text field up to its capacity, so a record that lost its
// terminator still serialises to something the loader accepts.
template <size_t N>
void AppendField(CDataBuffer& buffer, const char (&field)[N]) {
    // Stops at N-1 bytes, so at most N bytes are written including the zero.
    const size_t length = strnlen(field, N - 1);
    buffer.AppendBytes(field, static_cast<int32_t>(length));
    buffer.AppendByte(0);
}

// The field order must match ReadMatch exactly, or every later record in the file shifts.
void AppendMatch(CDataBuffer& buffer, const CTagValues& match) {
    AppendField(buffer, match.title);
    AppendField(buffer, match.album);
    AppendField(buffer, match.artist);
    AppendField(buffer, match.genre);
    AppendField(buffer, match.comment);
    AppendField(buffer, match.year);
    AppendField(buffer, match.copyright);
    AppendField(buffer, match.url);
    buffer.AppendInt32(match.track);
    buffer.AppendInt32(match.disc);
}

void AppendEntryRecord(CDataBuffer& buffer, const CIdCacheEntry& entry) {
    buffer.AppendString(entry.path.c_str());
    buffer.AppendInt32(entry.fileSize);
    buffer.AppendInt32(static_cast<int32_t>(entry.matches.size()));
    for (const CTagValues& match : entry.matches) {
        AppendMatch(buffer, match);
    }
}

// Each text is read into its own fixed field, bounded by that field's size.
CTagValues ReadMatch(CDataBuffer& buffer) {
    CTagValues match = EmptyTagValues();
    buffer.ReadString(match.title, sizeof match.title);
    buffer.ReadString(match.album, sizeof match.album);
    buffer.ReadString(match.artist, sizeof match.artist);
    buffer.ReadString(match.genre, sizeof match.genre);
    buffer.ReadString(match.comment, sizeof match.comment);
    buffer.ReadString(match.year, sizeof match.year);
    buffer.ReadString(match.copyright, sizeof match.copyright);
    buffer.ReadString(match.url, sizeof match.url);
    match.track = buffer.ReadInt32();
    match.disc = buffer.ReadInt32();
    RepairTagTexts(match);  // a file of an older version holds ISO-8859-1
    return match;
}

}  // namespace

std::string CIdCache::CachePath() const {
    // An explicitly set path wins over the preferences folder.
    if (!filePath_.empty()) {
        return filePath_;
    }
    return PreferencesFolder() + "/Melodex.cache";
}

void CIdCache::LoadCache() {
    std::lock_guard lock(mutex_);
    // Cleared before reading, so after a failure only the fully read entries remain.
    entries_.clear();
    fileInSync_ = false;
    try {
        CDataBuffer buffer;
        buffer.LoadFromFile(CachePath().c_str());
        const int32_t count = buffer.ReadInt32();
        // Reserve no more than the data could hold, so a damaged count cannot
        // claim memory the entries will never use.
        const int32_t plausible = (buffer.ContentLength() - 4) / kMinEntryBytes;
        // A zero or negative count reserves nothing, and the loop below reads no entries.
        if (count > 0) {
            entries_.reserve(static_cast<size_t>(count < plausible ? count : plausible));
        }
        char path[kPathLimit];
        for (int32_t i = 0; i < count; ++i) {
            CIdCacheEntry entry;
            buffer.ReadString(path, kPathLimit);
            entry.path = path;
            entry.fileSize = buffer.ReadInt32();
            const int32_t matchCount = buffer.ReadInt32();
            for (int32_t m = 0; m < matchCount; ++m) {
                entry.matches.push_back(ReadMatch(buffer));
            }
            entries_.push_back(std::move(entry));
        }
        // The cache counts as in sync only when the data was consumed exactly; trailing bytes or a
        // negative count make the next store rewrite the whole file.
        fileInSync_ = count >= 0 && buffer.position() == buffer.ContentLength();
    } catch (...) {
        // A missing or damaged file keeps what was read completely.
    }
}

// Both the path and the file's current size must match, so a file whose size has changed since it
// was stored misses.
const CIdCacheEntry* CIdCache::FindLocked(const std::string& path) const {
    if (path.empty()) {
        return nullptr;
    }
    const int32_t size = CurrentFileSize(path);
    for (const CIdCacheEntry& entry : entries_) {
        if (entry.fileSize == size && EqualIgnoringCase(entry.path, path)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<std::vector<CTagValues>> CIdCache::LookUp(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (const CIdCacheEntry* entry = FindLocked(path)) {
        return entry->matches;
    }
    return std::nullopt;
}

bool CIdCache::LookUpSong(CSong& song) {
    std::lock_guard lock(mutex_);
    const CIdCacheEntry* entry = FindLocked(song.fileRef.path);
    if (entry == nullptr) {
        return false;
    }
    song.matches.Release();
    for (const CTagValues& match : entry->matches) {
        song.matches.Append(match);
    }
    // -1 marks a song with no matches.
    song.currentMatch = song.matches.Empty() ? -1 : 0;
    song.RecomputeModified();
    return true;
}

void CIdCache::StoreSong(const CSong& song) {
    std::lock_guard lock(mutex_);
    StoreLocked(song.fileRef.path, std::vector<CTagValues>(song.matches.begin(), song.matches.end()));
}

void CIdCache::Store(const std::string& path, const std::vector<CTagValues>& matches) {
    std::lock_guard lock(mutex_);
    StoreLocked(path, matches);
}

void CIdCache::StoreLocked(const std::string& path, const std::vector<CTagValues>& matches) {
    // A path that is too long is ignored without an error.
    if (path.size() > kMaxEntryPath) {
        return;
    }
    bool replaced = false;
    if (!path.empty()) {
        // Only the first entry with the same path in any letter case is removed before the new one
        // is added.
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (EqualIgnoringCase(it->path, path)) {
                entries_.erase(it);
                replaced = true;
                break;
            }
        }
    }
    CIdCacheEntry entry;
    entry.path = path;
    // An empty path is stored with size 0 and never reads the disk.
    entry.fileSize = path.empty() ? 0 : CurrentFileSize(path);
    entry.matches = matches;
    entries_.push_back(std::move(entry));

    try {
        const std::string cachePath = CachePath();
        // Appending is valid only when nothing was replaced and the file on disk matches memory;
        // otherwise the file is rewritten from entries_.
        if (replaced || !fileInSync_ || !FileExists(cachePath.c_str())) {
            WriteWholeCache(cachePath);
        } else {
            AppendEntry(cachePath, entries_.back());
        }
        fileInSync_ = true;
    } catch (...) {
        // Memory keeps the new entry; the next full write catches the file up.
        fileInSync_ = false;
    }
}

// The buffer is bound to cachePath at creation, and SaveToFile writes it there.
void CIdCache::WriteWholeCache(const std::string& cachePath) {
    CDataBuffer buffer;
    buffer.InitWritable(kWholeFileCapacity, cachePath.c_str());
    buffer.AppendInt32(static_cast<int32_t>(entries_.size()));
    for (const CIdCacheEntry& entry : entries_) {
        AppendEntryRecord(buffer, entry);
    }
    buffer.SaveToFile();
}

void CIdCache::AppendEntry(const std::string& cachePath, const CIdCacheEntry& entry) {
    CDataBuffer buffer;
    buffer.InitWritable(kEntryCapacity);
    AppendEntryRecord(buffer, entry);

    // "r+" needs an existing file, which StoreLocked checks before choosing this path.
    CStreamPtr stream(OpenFile(cachePath.c_str(), "r+"));
    SeekStream(stream.get(), StreamLength(stream.get()));
    WriteAll(stream.get(), buffer.data(), static_cast<size_t>(buffer.ContentLength()));
    // The count is rewritten at offset 0, most significant byte first: 258 entries gives 00 00 01
    // 02.
    const uint32_t count = static_cast<uint32_t>(entries_.size());
    const uint8_t countBytes[4] = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                                   static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    SeekStream(stream.get(), 0);
    WriteAll(stream.get(), countBytes, sizeof countBytes);
    // Closing flushes; its failure means the entry may not have reached the file.
    CloseStream(stream.release());
}

void CIdCache::ClearCache() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    // Whatever file remains no longer matches memory; the next store writes it anew.
    fileInSync_ = false;
    try {
        const std::string cachePath = CachePath();
        if (FileExists(cachePath.c_str())) {
            // The file is moved to the trash, not deleted outright.
            DeleteFile(cachePath.c_str(), EDeleteMode::MoveToTrash);
        }
    } catch (...) {
        // Deleting a cache that cannot be moved is not worth a message.
    }
}

int64_t CIdCache::CacheFileSize() {
    std::lock_guard lock(mutex_);
    try {
        // Any exception, such as from a missing file, yields 0.
        return FileSize(CachePath().c_str());
    } catch (...) {
        return 0;
    }
}

int32_t CIdCache::EntryCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(entries_.size());
}

std::vector<CIdCacheEntry> CIdCache::Entries() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can use it without holding the lock.
    return entries_;
}
