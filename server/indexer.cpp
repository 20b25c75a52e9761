/*
 * Finds MP3 files under the given roots and indexes each into the catalogue store. FindMp3Files
 * walks directories recursively, does not descend into symlinked directories, resolves roots to
 * absolute paths, then sorts and deduplicates. IndexFile leaves a file alone when its stored size
 * and modification time match. Otherwise it reads tags under a global mutex, repairs the tag text
 * to valid UTF-8, requires a title and an artist, computes the digest and enrolment frames, and
 * stores the song. IndexFiles runs IndexFile on a pool of threads fed from an atomic counter and
 * tallies outcomes under one mutex.
 */
#include "server/indexer.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/file_digest.h"
#include "library/tags.h"
#include "server/frames.h"

namespace {

constexpr auto kProgressEvery = std::chrono::seconds(3);

// The name must be longer than ".mp3" itself, and the test ignores case, so "A.MP3" counts and
// ".mp3" does not.
bool IsMp3Name(const char* name) {
    const size_t length = std::strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".mp3") == 0;
}

// lstat does not follow links, so a symlinked directory is not S_ISDIR and is never entered, which
// keeps link cycles out. A symlink named *.mp3 is listed. Entries that fail lstat are skipped
// silently, and an unopenable subfolder is reported while the walk goes on.
void Walk(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>* unreadable) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        if (unreadable != nullptr) unreadable->push_back(folder);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            Walk(path, files, unreadable);
        } else if (IsMp3Name(entry->d_name) && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
            files.push_back(path);
        }
    }
    closedir(dir);
}

// On failure the path is kept as given. The files of a walked root carry its resolved prefix, so
// two roots naming the same folder produce identical paths for the dedup.
std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not one.
size_t Utf8Sequence(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not one.
    if (i + length > text.size()) return 0;
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
    // surrogates.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::mutex gTagLibraryMutex;  // the tag library is not known to be safe on several threads

}  // namespace

const char* IndexStatusName(EIndexStatus status) {
    switch (status) {
        case EIndexStatus::Added: return "added";
        case EIndexStatus::Replaced: return "replaced";
        case EIndexStatus::Unchanged: return "unchanged";
        case EIndexStatus::Skipped: return "skipped";
        case EIndexStatus::Failed: return "failed";
    }
    // Reached only for a value outside the enumerators.
    return "failed";
}

// Valid sequences are copied; each byte that starts none is taken as a Latin-1 character and
// encoded in two bytes. Example: 0xE9 gives C3 A9. The output is valid UTF-8 and at most twice the
// input's length.
std::string RepairUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Sequence(text, i);
        if (length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            const auto c = static_cast<unsigned char>(text[i++]);
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Roots go through stat, which follows links, unlike the walk. A root that is not a directory is
// added whatever its name. Sorting and unique remove the duplicates of overlapping roots and leave
// the list in lexical order.
std::vector<std::string> FindMp3Files(const std::vector<std::string>& roots, std::vector<std::string>* unreadable) {
    std::vector<std::string> files;
    for (const std::string& root : roots) {
        struct stat info;
        if (stat(root.c_str(), &info) != 0) {
            if (unreadable != nullptr) unreadable->push_back(root);
        } else if (S_ISDIR(info.st_mode)) {
            Walk(Absolute(root), files, unreadable);
        } else {
            files.push_back(Absolute(root));
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

SIndexOutcome IndexFile(CCatalogueStore& store, const std::string& path) {
    SIndexOutcome outcome;
    outcome.path = path;
    struct stat info;
    // A path that is missing or not a regular file returns with only a reason and the default
    // status.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        outcome.reason = std::string("cannot be read: ") + std::strerror(errno);
        return outcome;
    }
    const std::optional<SSongRecord> existing = store.SongByPath(path);
    // Only size and modification time decide; an unchanged file is neither re-read nor
    // re-digested.
    if (existing && existing->fileSize == info.st_size && existing->modified == info.st_mtime) {
        outcome.status = EIndexStatus::Unchanged;
        outcome.songId = existing->id;
        outcome.frames = existing->frameCount;
        outcome.title = existing->title;
        outcome.artist = existing->artist;
        return outcome;
    }

    CFileTags tags;
    {
        // The lock covers only ReadTags, so digests and frames are still computed in parallel.
        std::lock_guard lock(gTagLibraryMutex);
        tags = ReadTags(path);
    }
    SSongRecord song;
    song.path = path;
    song.modified = info.st_mtime;
    song.title = RepairUtf8(tags.values.title);
    song.artist = RepairUtf8(tags.values.artist);
    outcome.title = song.title;
    outcome.artist = song.artist;
    if (song.title.empty() || song.artist.empty()) {
        outcome.status = EIndexStatus::Skipped;
        outcome.reason = song.title.empty() && song.artist.empty() ? "no title and no artist"
                         : song.title.empty()                      ? "no title"
                                                                   : "no artist";
        return outcome;
    }
    song.album = RepairUtf8(tags.values.album);
    song.year = RepairUtf8(tags.values.year);
    song.genre = RepairUtf8(tags.values.genre);
    song.comment = RepairUtf8(tags.values.comment);
    song.copyright = RepairUtf8(tags.values.copyright);
    song.url = RepairUtf8(tags.values.url);
    song.track = tags.values.track;
    song.disc = tags.values.disc;

    char digest[kDigestTextSize];
    int32_t fileSize = 0;
    // A zero size means the file could not be read as MP3. The stored size is the one stat gave.
    DigestFile(path.c_str(), digest, &fileSize, &song.lengthSeconds, &song.bitrate);
    if (fileSize == 0) {
        outcome.reason = "cannot be read as MP3";
        return outcome;
    }
    song.md5 = digest;
    song.fileSize = info.st_size;

    const std::vector<SFrame> frames = EnrolmentFrames(path);
    outcome.frames = static_cast<int32_t>(frames.size());
    // A song without frames is still stored, and it can be found by digest only.
    if (frames.empty()) outcome.reason = "no fingerprint (shorter than 70 seconds or undecodable): digest matches only";
    outcome.songId = store.PutSong(song, frames);
    // Replaced when the path had a record whose size or time differed.
    outcome.status = existing ? EIndexStatus::Replaced : EIndexStatus::Added;
    return outcome;
}

// Each thread takes the next index by atomic post-increment, so every file is indexed once. The
// calling thread is itself a worker: threads=4 starts 3 more, and 1 or less starts none. An
// exception from IndexFile becomes a Failed outcome. The totals, onEach and progress lines run
// under the mutex, so onEach calls never overlap.
SIndexTotals IndexFiles(CCatalogueStore& store, const std::vector<std::string>& files, int threads,
                        std::ostream* progress, const std::function<void(const SIndexOutcome&)>& onEach) {
    SIndexTotals totals;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    auto lastLine = start;
    const auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            SIndexOutcome outcome;
            try {
                outcome = IndexFile(store, files[i]);
            } catch (const std::exception& error) {
                outcome.path = files[i];
                outcome.status = EIndexStatus::Failed;
                outcome.reason = error.what();
            }
            std::lock_guard lock(mutex);
            switch (outcome.status) {
                case EIndexStatus::Added: ++totals.added; break;
                case EIndexStatus::Replaced: ++totals.replaced; break;
                case EIndexStatus::Unchanged: ++totals.unchanged; break;
                case EIndexStatus::Skipped: ++totals.skipped; break;
                case EIndexStatus::Failed: ++totals.failed; break;
            }
            ++done;
            if (onEach) onEach(outcome);
            const auto now = std::chrono::steady_clock::now();
            // At most one line every three seconds, and none after the last file. The rate is
            // files per elapsed minute: 300 done in 60 seconds prints 300.
            if (progress != nullptr && now - lastLine >= kProgressEvery && done < files.size()) {
                lastLine = now;
                const double seconds = std::chrono::duration<double>(now - start).count();
                *progress << "Indexed " << done << " of " << files.size() << " files ("
                          << static_cast<int64_t>(done / seconds * 60) << " a minute)" << std::endl;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::max(threads, 1); ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return totals;
}
