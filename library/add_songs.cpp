/*
 * Adds songs on a worker thread in two passes: first it counts the files that the chosen items or
 * the importer's playlist lead to, then it reads each MP3's tags and stream info into a staged
 * list. The main thread follows the work through atomics via Progress and TimerDue. Once Done,
 * Finish joins the worker and hands the staged songs to the song list. StartAdd and StartImport
 * join any earlier worker, reset the inputs and call Begin, which records the device and inode of
 * songs already listed so Examine skips them. Run clears the inputs, publishes done_ with release
 * ordering and then calls SignalWork.
 */
#include "library/add_songs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "audio/file_window.h"
#include "audio/mpeg_info.h"
#include "foundation/clock.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/work_signal.h"
#include "library/song_list.h"
#include "library/tags.h"

namespace {

// Paths of the walk are built in buffers of this size.
constexpr size_t kWalkPathSize = 4096;

// Closing the directory through the deleter means every early return in Walk releases it.
struct CDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using CDirPtr = std::unique_ptr<DIR, CDirCloser>;

enum class EEntryKind { Regular, Directory, Other };

// The entry type from readdir, or from lstat where the file system does not
// report it; links are never followed.
EEntryKind KindOf(const dirent* entry, const char* path) {
    switch (entry->d_type) {
        case DT_REG:
            return EEntryKind::Regular;
        case DT_DIR:
            return EEntryKind::Directory;
        // Only when readdir reports no type does lstat decide. Links (DT_LNK) and all other types
        // count as Other, so a walk never follows a link.
        case DT_UNKNOWN: {
            struct stat info;
            if (lstat(path, &info) != 0) return EEntryKind::Other;
            if (S_ISREG(info.st_mode)) return EEntryKind::Regular;
            if (S_ISDIR(info.st_mode)) return EEntryKind::Directory;
            return EEntryKind::Other;
        }
        default:
            return EEntryKind::Other;
    }
}

// "%s/%s" into the buffer; false when it does not fit, because a cut path
// would name another file.
bool JoinPath(char* out, const char* folder, const char* name) {
    // snprintf returns the length it wanted to write. Any value of 4096 or more means the path was
    // cut, so that entry is skipped.
    int written = std::snprintf(out, kWalkPathSize, "%s/%s", folder, name);
    return written >= 0 && static_cast<size_t>(written) < kWalkPathSize;
}

bool IsDotOrDotDot(const char* name) {
    // Only "." and ".." are skipped; other names starting with a dot are kept.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A song is complete only when all five fields are non-empty; incompleteOnly_ drops such songs.
bool Complete(const CTagValues& t) {
    return t.title[0] != '\0' && t.album[0] != '\0' && t.artist[0] != '\0' && t.genre[0] != '\0' &&
           t.year[0] != '\0';
}

}  // namespace

bool IsMp3Candidate(const char* name) {
    if (name == nullptr) return false;
    const char* dot = std::strrchr(name, '.');
    // strrchr picks the last dot and the compare ignores case. "a.MP3" qualifies, "a.mp3.bak" and
    // "mp3" do not, and ".mp3" alone does.
    return dot != nullptr && strcasecmp(dot, ".mp3") == 0;
}

bool DragHasAddableItem(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (IsMp3Candidate(LastPathComponent(path.c_str()))) return true;
        struct stat info;
        // Unlike the walk, stat here follows links, so a link to a folder makes a drag addable.
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    }
    return false;
}

std::string AddProgressText(bool counting, int32_t total, int32_t staged) {
    char text[128];
    if (counting)
        FormatBounded(text, sizeof text, "Counting songs... %d found so far", total);
    else
        FormatBounded(text, sizeof text, "Added %d songs of %d", staged, total);
    // While counting only the running total shows; afterwards, for example, "Added 3 songs of 10".
    return text;
}

CAddOperation::~CAddOperation() {
    Stop();
    // Joining before destruction ensures the worker, which uses this object's members, is finished
    // before they go away.
    if (worker_.joinable()) worker_.join();
}

void CAddOperation::Begin(const CSongList& listed) {
    // A previous run is finished; its thread may still be winding down.
    if (worker_.joinable()) worker_.join();
    listedIds_.clear();
    // Only songs with a set file reference are recorded, each as a pair of device and inode.
    for (const CSong& song : listed)
        if (song.fileRef.IsSet()) listedIds_.emplace(song.fileRef.device, song.fileRef.inode);
    // These relaxed stores happen before the thread is created, and constructing std::thread makes
    // them visible to the worker.
    cancelRequested_.store(false, std::memory_order_relaxed);
    counting_.store(true, std::memory_order_relaxed);
    total_.store(0, std::memory_order_relaxed);
    stagedCount_.store(0, std::memory_order_relaxed);
    done_.store(false, std::memory_order_relaxed);
    sheetShown = false;
    startTime_ = Clock().Now();
    // TimerDue first fires one interval after the start.
    nextTimer_ = startTime_ + kTimerInterval;
    worker_ = std::thread([this] { Run(); });
}

void CAddOperation::StartAdd(const CSongList& listed, std::vector<CFileRef> items, std::vector<int32_t> ids) {
    if (worker_.joinable()) worker_.join();
    items_ = std::move(items);
    // Ids are kept only when there is exactly one per item; otherwise AddPhase passes -1 for each
    // item.
    itemIds_ = ids.size() == items_.size() ? std::move(ids) : std::vector<int32_t>{};
    itemLengths_.clear();
    itemRates_.clear();
    importer_.reset();
    playlistIndex_ = -1;
    incompleteOnly_ = false;
    Begin(listed);
}

void CAddOperation::StartImport(const CSongList& listed, std::unique_ptr<CItunesLibrary> importer,
                                int32_t playlistIndex, bool incompleteOnly) {
    // For an import, items_ stays empty until CountPhase fills it from the importer.
    if (worker_.joinable()) worker_.join();
    items_.clear();
    itemIds_.clear();
    itemLengths_.clear();
    itemRates_.clear();
    importer_ = std::move(importer);
    playlistIndex_ = playlistIndex;
    incompleteOnly_ = incompleteOnly;
    Begin(listed);
}

bool CAddOperation::TimerDue(double now) {
    if (Done() || now < nextTimer_) return false;
    // The next time is taken from now, not from the missed time, so a late poll does not trigger a
    // burst of catch-up ticks.
    nextTimer_ = now + kTimerInterval;
    return true;
}

CAddProgress CAddOperation::Progress() const {
    CAddProgress p;
    const bool counting = Counting();
    p.maximum = Total();
    p.value = StagedCount();
    p.text = AddProgressText(counting, p.maximum, p.value);
    // The fraction is -1 while counting and 0 when nothing was found; otherwise staged over total,
    // so 3 of 12 gives 0.25.
    p.fraction = counting ? -1.0 : p.maximum > 0 ? static_cast<double>(p.value) / p.maximum : 0.0;
    p.stopEnabled = !CancelRequested();
    return p;
}

int32_t CAddOperation::Finish(CSongList& list) {
    // Until the worker is done this returns 0 and touches nothing.
    if (!Done()) return 0;
    if (worker_.joinable()) worker_.join();
    // The count is taken before the list adopts the staged songs.
    const int32_t count = staged_.Count();
    list.AdoptOwned(staged_);
    staged_.Release();
    stagedCount_.store(0, std::memory_order_relaxed);
    listedIds_.clear();
    return count;
}

void CAddOperation::Step() {
    if (onStep) onStep(*this);
}

void CAddOperation::Run() {
    try {
        // Songs staged by an earlier run that was never finished are dropped here.
        staged_.Release();
        CountPhase();
        counting_.store(false, std::memory_order_relaxed);
        // With nothing counted, including after a cancel at zero, the add pass is skipped.
        if (total_.load(std::memory_order_relaxed) > 0) AddPhase();
    } catch (...) {
        // Out of memory or a failing file layer ends the run with what was staged.
        counting_.store(false, std::memory_order_relaxed);
    }
    // These run after a normal end and after an exception alike, so the inputs and the importer
    // never outlive the run.
    items_.clear();
    itemIds_.clear();
    itemLengths_.clear();
    itemRates_.clear();
    importer_.reset();
    readStorage_.Release();
    // The release store orders staged_ and the cleared members before done_ becomes visible to the
    // main thread.
    done_.store(true, std::memory_order_release);
    SignalWork();
}

void CAddOperation::CountPhase() {
    if (importer_) {
        CCollectedTracks tracks;
        // Collecting the tracks is the count: total_ is passed in so progress moves while they are
        // collected, and is then set to the number actually collected.
        importer_->CollectTracks(playlistIndex_, cancelRequested_, tracks, &total_);
        importer_.reset();
        items_ = std::move(tracks.items);
        itemIds_ = std::move(tracks.ids);
        itemLengths_ = std::move(tracks.lengths);
        itemRates_ = std::move(tracks.rates);
        total_.store(static_cast<int32_t>(items_.size()), std::memory_order_relaxed);
        return;
    }
    for (const CFileRef& item : items_) {
        if (Cancelled()) return;
        struct stat info;
        // An empty or vanished item is skipped; the add pass repeats this check, because files may
        // change between the two passes.
        if (item.path.empty() || stat(item.path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            Walk(item.path.c_str(), false);
        } else {
            total_.fetch_add(1, std::memory_order_relaxed);
            Step();
        }
    }
}

void CAddOperation::AddPhase() {
    // Index i pairs each item with its id, length and rate; a missing entry gives -1 or 0.
    for (size_t i = 0; i < items_.size(); ++i) {
        if (Cancelled()) break;
        const char* path = items_[i].path.c_str();
        struct stat info;
        if (items_[i].path.empty() || stat(path, &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            Walk(path, true);
        } else {
            // AT_FDCWD: a dropped file is opened by its full path rather than relative to a
            // folder.
            Examine(path, AT_FDCWD, path, i < itemIds_.size() ? itemIds_[i] : -1,
                    i < itemLengths_.size() ? itemLengths_[i] : 0, i < itemRates_.size() ? itemRates_[i] : 0);
        }
    }
}

// Recursion depth follows the folder depth. Each level's directory is closed before its
// sub-folders are walked, so open handles do not pile up with depth.
void CAddOperation::Walk(const char* folder, bool examine) {
    if (Cancelled()) return;
    std::vector<std::string> folders;
    {
        CDirPtr dir(opendir(folder));
        if (!dir) return;
        auto path = std::make_unique<char[]>(kWalkPathSize);
        // Files first, in the order the directory lists them; the sub-folders
        // are noted on the way, so that the folder is read once.
        while (const dirent* entry = readdir(dir.get())) {
            if (Cancelled()) return;
            // Entries whose full path does not fit the buffer are skipped, along with "." and
            // "..".
            if (IsDotOrDotDot(entry->d_name) || !JoinPath(path.get(), folder, entry->d_name)) continue;
            const EEntryKind kind = KindOf(entry, path.get());
            if (kind == EEntryKind::Directory) folders.emplace_back(path.get());
            if (kind != EEntryKind::Regular || !IsMp3Candidate(entry->d_name)) continue;
            if (examine) {
                // The file is opened by its name relative to the open directory.
                Examine(path.get(), dirfd(dir.get()), entry->d_name, -1, 0, 0);
            } else {
                total_.fetch_add(1, std::memory_order_relaxed);
                Step();
            }
        }
    }
    // Then every sub-folder, hidden ones included.
    for (const std::string& sub : folders) Walk(sub.c_str(), examine);
}

void CAddOperation::Examine(const char* path, int folder, const char* name, int32_t id, int32_t seconds,
                            int32_t rate) {
    if (Cancelled()) return;
    auto song = std::make_unique<CSong>();
    try {
        // A path that FileRefPath rejects is skipped without staging anything.
        song->fileRef.path = FileRefPath(path);
    } catch (const CError&) {
        return;
    }
    // The name is checked again on the stored path, so only names ending in .mp3 are staged.
    if (!IsMp3Candidate(FileRefName(song->fileRef))) return;
    if (beforeReading) beforeReading(song->fileRef.path);
    // One open for the identity, the tags and the stream info, which share
    // the bytes read; a file in a walked folder is opened by its name there.
    CFileWindow file(folder, name, &readStorage_);
    song->fileRef.device = file.Device();
    song->fileRef.inode = file.Inode();
    if (!file.IsOpen()) {
        // One that cannot be opened (no permission) is still listed, unread.
        struct stat info;
        // The file is stat'ed by its path to get its identity; the song is then staged with no
        // tags read.
        if (stat(song->fileRef.path.c_str(), &info) != 0) return;  // gone since it was counted
        song->fileRef.device = info.st_dev;
        song->fileRef.inode = info.st_ino;
    }
    // Only songs listed before the run count: a file met twice in one run is staged twice.
    if (listedIds_.contains({song->fileRef.device, song->fileRef.inode})) return;

    song->iTunesDatabaseId = id;
    CFileTags read = ReadTags(file);
    song->tags = read.values;
    song->markedByApp = read.marked;
    song->savedTags = song->tags;
    // Length and rate are taken from the item's own data only when both are nonzero; otherwise the
    // stream is analysed from the bytes already read.
    if (seconds != 0 && rate != 0) {
        song->lengthSeconds = seconds;
        song->sampleRate = rate;
    } else {
        CMpegInfo info;
        info.Analyse(song->fileRef.path.c_str(), file);
        song->lengthSeconds = info.LengthSeconds();
        song->sampleRate = info.SampleRate();
    }
    // This filter runs after the tags were read, so complete songs are still read in full before
    // they are dropped.
    if (incompleteOnly_ && Complete(song->tags)) return;

    staged_.Append(std::move(song));
    // staged_ is touched only by the worker until Finish; this mirror is what Progress reads.
    stagedCount_.store(staged_.Count(), std::memory_order_relaxed);
    Step();
}
