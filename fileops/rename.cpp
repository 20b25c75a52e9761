/*
 * Renames song files on a worker thread while the UI thread makes the decisions. Start resets the
 * shared atomic flags and launches Run. For each song, Run posts a prompt and waits for the UI's
 * Decide and Resume calls. It builds the name from newName or, in Rename All mode, from
 * ExpandPattern, then calls RenameFile. RenameFile never overwrites another file, numbers the name
 * when it is taken, and on failure posts error text and blocks until resumed. Finished renames are
 * queued under a mutex and reach the songs only when ApplyRenames runs on the UI thread.
 */
#include "fileops/rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fileops/itunes.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/utf8.h"
#include "library/song.h"
#include "foundation/work_signal.h"

namespace {

// Platform codes of rename failures that the error alert explains.
constexpr int32_t kAccessDenied = -5000;
// Returned for EROFS. RenameFile words this code and kAccessDenied the same way in its alert.
constexpr int32_t kWritePermission = -61;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The folder part of a path, without the final "/" ("/" for the root).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A bare name with no slash belongs to the current folder ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Asks the file system holding folder for its longest name in bytes. When pathconf fails or
// reports no limit, 255 is assumed.
size_t NameMax(const std::string& folder) {
    const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : 255;
}

// The name for the file system, cut on a character boundary in front of
// ".mp3" (or at the end) when the file system allows fewer bytes.
std::string FileSystemName(const char* text, size_t nameMax) {
    std::string name = text;
    if (name.size() <= nameMax) return name;
    static const std::string kExt = ".mp3";
    // With nameMax 10, "abcdefghijk.mp3" (15 bytes) keeps ".mp3" and cuts the stem to a UTF-8-safe
    // prefix of at most 6 bytes, giving "abcdef.mp3". A name that is just ".mp3" does not count as
    // having the extension.
    const bool hasExt = name.size() > kExt.size() && name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0;
    // When there is no extension, or the limit leaves no room for any stem, the whole name is cut
    // instead.
    if (!hasExt || nameMax <= kExt.size()) return name.substr(0, Utf8PrefixLength(name, nameMax));
    const std::string stem = name.substr(0, name.size() - kExt.size());
    return stem.substr(0, Utf8PrefixLength(stem, nameMax - kExt.size())) + kExt;
}

// 0, or the errno of a rename that must not replace an existing name.
int RenameNoReplace(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the call fails with EEXIST rather than replacing. EINVAL, ENOSYS or
    // ENOTSUP mean the flag or the call is unsupported, so the fallbacks are tried; any other
    // error is final.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // A file system without the flag: a hard link also refuses a taken name.
    if (link(from.c_str(), to.c_str()) == 0) {
        // After a successful link the file has both names, and removing the old one completes the
        // move. If that unlink fails, the new link is removed so the file keeps its single old
        // name, and the unlink error is returned.
        if (unlink(from.c_str()) == 0) return 0;
        err = errno;
        unlink(to.c_str());
        return err;
    }
    err = errno;
    // A taken name makes link fail with EEXIST, which is returned here. Only file systems without
    // hard links fall through.
    if (err != EPERM && err != ENOTSUP && err != ENOSYS) return err;
    // Neither: look first (a race remains only on such file systems).
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// True when the taken name is the file itself (a name differing only in case
// on a case-insensitive file system, or another link to it).
bool SameFileAt(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// EACCES and EROFS map to the two local codes that RenameFile explains as missing privileges. All
// other errors go through the shared translation.
int32_t RenameErrorCode(int err) {
    switch (err) {
        case EACCES:
            return kAccessDenied;
        case EROFS:
            return kWritePermission;
        default:
            return TranslateErrno(err);
    }
}

}  // namespace

// Copies the pattern into out, replacing placeholders with the song's displayed tag values. It
// then turns control bytes, ':' and '/' into '-', trims blanks and appends ".mp3". Placeholders
// with empty text or a zero number add nothing. When no placeholder added anything, out is emptied
// and false is returned, so a pattern of only literal text yields no name.
bool ExpandPattern(const CSong& song, const char* pattern, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    const CTagValues& values = song.DisplayedValues();
    const char* texts[] = {values.artist, values.album, values.title, values.genre, values.year};
    const int32_t numbers[] = {values.track, values.disc};
    bool used = false;
    // Once a text is cut (between characters) nothing more is appended, so
    // a later, shorter character cannot slip in behind the cut.
    bool full = false;
    const auto append = [&](const std::string& text) {
        const size_t before = std::strlen(out);
        // Compares how much out grew, measured from the pointer AppendBounded returns, with the
        // text's length. Any shortfall means the text was cut and sets full, which ends the loop.
        full = static_cast<size_t>(AppendBounded(out, size, text.c_str()) - out) < before + text.size();
    };
    for (const char* p = pattern; *p != '\0' && !full;) {
        if (*p != '%') {
            const char* literal = p;
            while (*p != '\0' && *p != '%') ++p;
            append(std::string(literal, p));
            continue;
        }
        size_t which = 0;
        size_t length = 0;
        // The first table entry that is a prefix of the text wins, so table order decides between
        // entries that share a prefix.
        for (; which < std::size(kRenamePlaceholders); ++which) {
            length = std::strlen(kRenamePlaceholders[which]);
            if (std::strncmp(p, kRenamePlaceholders[which], length) == 0) break;
        }
        if (which == std::size(kRenamePlaceholders)) {
            ++p;  // an unknown placeholder loses its "%"
            continue;
        }
        p += length;
        // Entries up to the number of texts map to the text values, and later entries map to
        // numbers in the same order. The table order must therefore match texts followed by
        // numbers.
        if (which < std::size(texts)) {
            if (texts[which][0] == '\0') continue;
            append(texts[which]);
        } else {
            const int32_t number = numbers[which - std::size(texts)];
            if (number == 0) continue;
            char digits[16];
            // Numbers get at least two digits, so 3 becomes "03" and 12 stays "12".
            FormatBounded(digits, sizeof digits, "%02d", static_cast<int>(number));
            append(digits);
        }
        used = true;
    }
    // Also covers literal pattern text, so a '/' typed into the pattern cannot create a subfolder.
    for (char* c = out; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        // "/" cannot be part of a file name here; it is mapped like ":".
        if ((byte >= 1 && byte <= 31) || *c == ':' || *c == '/') *c = '-';
    }
    const char* start = out;
    while (Blank(*start)) ++start;
    // Shifts the text, terminator included, to the start of out to drop leading blanks.
    std::memmove(out, start, std::strlen(start) + 1);
    size_t end = std::strlen(out);
    while (end > 0 && Blank(out[end - 1])) out[--end] = '\0';
    if (!used) {
        out[0] = '\0';
        return false;
    }
    AppendBounded(out, size, ".mp3");
    return true;
}

// Shows "Confirm Rename" while no decision is set, the notifying text during a library refresh,
// and "Renaming..." otherwise. The index is zero-based, so index 0 of 5 reads "File 1 out of 5".
std::string RenameStatusText(const CRenameRun& run) {
    const char* doing = run.action.load(std::memory_order_acquire) == ERenameAction::None ? "Confirm Rename"
                        : run.notifying.load(std::memory_order_relaxed) ? "Renamed. Notifying iTunes..."
                                                                        : "Renaming...";
    char text[128];
    FormatBounded(text, sizeof text, "File %d out of %d: %s", run.index.load(std::memory_order_relaxed) + 1,
                  run.Count(), doing);
    return text;
}

// A running worker may be waiting for a decision or for resume. Cancel plus Resume ends either
// wait, so join does not wait for an answer that will never come.
CRenameRun::~CRenameRun() {
    if (!worker_.joinable()) return;
    Decide(ERenameAction::Cancel);
    Resume();
    worker_.join();
}

// Joins any earlier worker before resetting, because that worker reads these fields.
void CRenameRun::Start(std::vector<CSong*> songs, const char* pattern, bool notifyItunes) {
    Join();
    songs_ = std::move(songs);
    SetPattern(pattern);
    notifyItunes_ = notifyItunes;
    index.store(0);
    action.store(ERenameAction::None);
    newName[0] = '\0';
    // The worker asks for the first decision itself, after it has reset the
    // action; an earlier question could be answered and then wiped.
    promptPending.store(false);
    notifying.store(false);
    errorPending.store(false);
    resume.store(false);
    retrySong.store(false);
    busy.store(false);
    finished.store(false);
    // The thread captures this, so the object must outlive the worker; Join and the destructor
    // wait for it.
    worker_ = std::thread([this] { Run(); });
}

void CRenameRun::Join() {
    if (worker_.joinable()) worker_.join();
}

// Swaps the queue out under the lock and assigns paths after releasing it. The worker is never
// blocked by song updates, and paths are written on the calling thread.
void CRenameRun::ApplyRenames() {
    std::vector<std::pair<CSong*, std::string>> done;
    {
        std::lock_guard<std::mutex> lock(renamedMutex_);
        done.swap(renamed_);
    }
    for (auto& [song, path] : done) song->fileRef.path = std::move(path);
}

// Briefly taking wakeMutex_ orders the notify after any waiter's predicate check, so a wake cannot
// fall between that check and the wait.
void CRenameRun::Wake() {
    { std::lock_guard<std::mutex> lock(wakeMutex_); }
    wake_.notify_all();
}

// The release store pairs with the worker's acquire loads. Anything the UI wrote before deciding,
// such as newName, is therefore visible once the worker sees the decision.
void CRenameRun::Decide(ERenameAction decision) {
    action.store(decision, std::memory_order_release);
    Wake();
}

// Ends the worker's wait in RenameFile after an error was shown, and also releases it during
// shutdown.
void CRenameRun::Resume() {
    resume.store(true, std::memory_order_release);
    Wake();
}

// Locked because the worker expands pattern_ under the same mutex in Rename All mode.
void CRenameRun::SetPattern(const char* pattern) {
    std::lock_guard<std::mutex> lock(patternMutex_);
    CopyBounded(pattern_, sizeof pattern_, pattern);
}

// Each wait lasts at most 100 ms before the predicate is checked again, so flags set without a
// Wake are still noticed.
template <class Pred>
void CRenameRun::WaitUntil(Pred ready) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    while (!ready()) wake_.wait_for(lock, std::chrono::milliseconds(100));
}

// Returns true on success, for an empty name, or when the name already is the file's name. Returns
// false after an error was reported and the UI resumed. A taken name is retried as the requested
// stem plus " (n).mp3" for n = 2, 3 and so on: "Song.mp3" becomes "Song (2).mp3", then "Song
// (3).mp3".
bool CRenameRun::RenameFile(CSong& song, const char* requested) {
    if (requested[0] == '\0') return true;
    const std::string oldPath = song.fileRef.path;
    const std::string folder = FolderOf(oldPath);
    const std::string oldName = LastPathComponent(oldPath.c_str());
    const size_t nameMax = NameMax(folder);

    char tried[kNameSize];
    CopyBounded(tried, sizeof tried, requested);
    int32_t code = 0;
    std::string newPath;
    struct stat info {};
    if (lstat(oldPath.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        // Without the owner's write permission a file counts as locked.
        code = eFileReadOnly;
    }
    // Loops only while names are taken; success or any other error leaves the loop.
    for (int counter = 2; code == 0; ++counter) {
        const std::string name = FileSystemName(tried, nameMax);
        // If a numbered name is the file's own, for example "Song (2).mp3" when "Song.mp3" is
        // taken, the file is left as it is and true is returned.
        if (name == oldName) return true;
        newPath = folder == "/" ? "/" + name : folder + "/" + name;
        int err = RenameNoReplace(oldPath, newPath);
        // A taken name that is the same inode is renamed with plain rename instead, because no
        // other file would be replaced.
        if (err == EEXIST && SameFileAt(oldPath, newPath))
            err = rename(oldPath.c_str(), newPath.c_str()) == 0 ? 0 : errno;
        if (err == 0) break;
        if (err != EEXIST) {
            code = RenameErrorCode(err);
            break;
        }
        // A taken name: the requested name without its extension, numbered.
        CopyBounded(tried, sizeof tried, requested);
        if (char* dot = std::strrchr(tried, '.'); dot != nullptr) *dot = '\0';
        char suffix[32];
        FormatBounded(suffix, sizeof suffix, " (%d).mp3", counter);
        AppendBounded(tried, sizeof tried, suffix);
    }

    if (code == 0) {
        // A null times argument sets the access and modification times to now.
        utimes(newPath.c_str(), nullptr);
        {
            // A rename keeps the file's identity; only the path changes.
            std::lock_guard<std::mutex> lock(renamedMutex_);
            renamed_.emplace_back(&song, newPath);
        }
        // A database ID of -1 means there is no library track to refresh. notifying is set during
        // the call only so the status text can show it.
        if (notifyItunes_ && song.iTunesDatabaseId != -1) {
            notifying.store(true, std::memory_order_relaxed);
            RefreshItunesTrack(song.iTunesDatabaseId);
            notifying.store(false, std::memory_order_relaxed);
        }
        return true;
    }

    char text[3 * kNameSize];
    FormatBounded(text, sizeof text, "Could not rename file\n\n\"%s\"\n\nto\n\n\"%s\"\n",
                  RepairUtf8(oldName).c_str(), tried);
    if (code == kAccessDenied || code == kWritePermission || code == -54)
        AppendBounded(text, sizeof text, "\nbecause you dont have enough access privileges for this operation.");
    else if (code == eFileReadOnly)
        AppendBounded(text, sizeof text, "\nbecause file is locked.");
    errorText = text;
    FormatBounded(text, sizeof text, "\nError: %d", static_cast<int>(code));
    errorCode = text;
    // resume is cleared before errorPending is published. A Resume from the UI after it handles
    // the error therefore cannot be wiped by this clear.
    resume.store(false, std::memory_order_relaxed);
    errorPending.store(true, std::memory_order_release);
    SignalWork();
    WaitUntil([this] { return resume.load(std::memory_order_acquire); });
    return false;
}

// A song whose file is unset or missing is passed over. In Rename All mode the first song uses the
// name the UI proposed, and later songs expand the current pattern without prompting. A failed
// rename retries the same song only when the UI set retrySong.
void CRenameRun::Run() {
    bool previousInRenameAll = false;
    for (size_t i = 0; i < songs_.size(); ++i) {
        CSong& song = *songs_[i];
        bool retry = false;
        do {
            if (!retry) {
                // On a retry the window has already reset the decision and
                // asked again; resetting it here could swallow the answer.
                const ERenameAction current = action.load(std::memory_order_acquire);
                if (current == ERenameAction::Cancel) goto end;
                // Rename All keeps its action so the following songs run without waiting. Any
                // other action is reset to None before the prompt, so an old decision is not
                // reused.
                if (current != ERenameAction::RenameAll) {
                    busy.store(false, std::memory_order_relaxed);
                    action.store(ERenameAction::None, std::memory_order_release);
                }
                index.store(static_cast<int32_t>(i), std::memory_order_relaxed);
                // The release store publishes index before the prompt flag that the UI checks.
                promptPending.store(true, std::memory_order_release);
                SignalWork();
            }
            retry = false;
            ERenameAction decision = action.load(std::memory_order_acquire);
            if (decision != ERenameAction::RenameAll) {
                WaitUntil([&] {
                    decision = action.load(std::memory_order_acquire);
                    return decision != ERenameAction::None;
                });
                if (decision == ERenameAction::Cancel) goto end;
                busy.store(true, std::memory_order_relaxed);
                // Skip has already set busy, and the break moves on to the next song.
                if (decision == ERenameAction::Skip) break;
            }

            struct stat info {};
            if (!song.fileRef.IsSet() || lstat(song.fileRef.path.c_str(), &info) != 0) break;
            // Checked again after the file lookup, so a Cancel during Rename All stops before the
            // file is touched.
            if (action.load(std::memory_order_acquire) == ERenameAction::Cancel) goto end;

            const bool inRenameAll = decision == ERenameAction::RenameAll;
            char name[kNameSize];
            if (!inRenameAll || !previousInRenameAll) {
                CopyBounded(name, sizeof name, newName);
            } else {
                std::lock_guard<std::mutex> lock(patternMutex_);
                // No name from the pattern: the file keeps its name.
                ExpandPattern(song, pattern_, name, sizeof name);
            }
            // retrySong is consumed with exchange, so one error answer causes at most one retry.
            if (!RenameFile(song, name)) retry = retrySong.exchange(false, std::memory_order_acq_rel);
            // Left unchanged on a retry, so the retried song is named the same way as before.
            if (!retry) previousInRenameAll = inRenameAll;
        } while (retry);
    }
end:
    // finished is published before the UI is signalled, and the UI ends the modal loop when it
    // sees it.
    finished.store(true, std::memory_order_release);
    SignalWork();
}
