/*
 * Gives each command its shared context: the preferences folder, the application object, settings
 * load and save, result output and failure reporting. Folder() is the root: PrefsPath, CachePath
 * and App all go through it, and its answer is kept in folder_, so the folder is looked up or made
 * only once. App is built lazily from those two paths, so prefsDir must be set before the first
 * call. Fail sets failed_ and prints one line to standard error; Abort does the same and throws
 * CCommandAborted. The check helpers chain, each adding one test: regular file, then readable,
 * then holding an MPEG frame.
 */
#include "cli/cli_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/mpeg_info.h"
#include "foundation/clock.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/platform_paths.h"
#include "library/song.h"
#include "library/tags.h"
#include "foundation/work_signal.h"

namespace {

std::string ShownPath(const std::string& path) { return SanitizeUtf8(path); }

}  // namespace

// Returns the cached folder after the first success. With no prefsDir, PreferencesFolder()
// decides, and its CError becomes an Abort naming ConfigHome() + "/Melodex".
std::string CCliContext::Folder() {
    if (!folder_.empty()) return folder_;
    if (prefsDir.empty()) {
        try {
            folder_ = PreferencesFolder();
        } catch (const CError& error) {
            Abort(ConfigHome() + "/Melodex", "cannot make the preferences folder: " + ErrorMessage(error.code));
        }
        return folder_;
    }
    // A path that exists but is not a folder is refused before MakeDirectories runs; a missing
    // path falls through and is made with mode 0700.
    struct stat info;
    if (stat(prefsDir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        Abort(prefsDir, "not a folder");
    if (!MakeDirectories(prefsDir.c_str(), 0700))
        Abort(prefsDir, std::string("cannot make the preferences folder: ") + std::strerror(errno));
    folder_ = prefsDir;
    return folder_;
}

std::string CCliContext::PrefsPath() { return Folder() + "/Melodex.prefs"; }

std::string CCliContext::CachePath() { return Folder() + "/Melodex.cache"; }

CApp& CCliContext::App() {
    // Made once, so the paths chosen on the first call stay for the whole command.
    if (!app_) app_ = std::make_unique<CApp>(shell_, CAppPaths{PrefsPath(), CachePath()});
    return *app_;
}

void CCliContext::LoadSettings() {
    CApp& app = App();
    const std::string path = PrefsPath();
    // The core treats any unreadable file as missing; a file the user cannot
    // read would then be replaced by defaults at the next save, so stop here.
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists) {
        if (S_ISDIR(info.st_mode)) Abort(path, "cannot read the preferences file: it is a folder");
        // Opening and closing at once only tests permission; errno from open gives the reason
        // shown.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Abort(path, std::string("cannot read the preferences file: ") + std::strerror(errno));
        close(fd);
    }
    // Called even when the file is missing; the damage note needs exists, so a missing file is
    // silent.
    const bool loaded = LoadPrefs(app.prefs, shell_, path.c_str());
    if (exists && !loaded)
        shell_.Note("melodex-cli: " + ShownPath(path) +
                    ": the preferences file is damaged or of an unknown version; using the defaults");
}

void CCliContext::LoadCache() { App().cache->LoadCache(); }

void CCliContext::SaveSettings() {
    // Compares the alert count to tell who reported a failure. With 0 alerts before, a false
    // return and still 0 after, Fail prints a message; if the shell raised an alert, whatever
    // SaveSettings returned, that alert already spoke and only failed_ is set.
    const size_t alertsBefore = shell_.Alerts().size();
    if (!App().SaveSettings() && shell_.Alerts().size() == alertsBefore)
        Fail(PrefsPath(), "the preferences could not be saved");
    else if (shell_.Alerts().size() != alertsBefore)
        failed_ = true;
}

void CCliContext::Fail(const std::string& subject, const std::string& message) {
    failed_ = true;
    // Builds "melodex-cli: subject: message"; an empty subject leaves out its part and the colon.
    std::string line = "melodex-cli: ";
    if (!subject.empty()) line += ShownPath(subject) + ": ";
    line += message;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void CCliContext::Abort(const std::string& subject, const std::string& message) {
    Fail(subject, message);
    throw CCommandAborted{};
}

void CCliContext::TickUntil(const std::function<bool()>& done) {
    CApp& app = App();
    CWorkWaiter waiter;
    // done() is tested before the first tick, so a condition already true runs none. It is tested
    // again after each tick so no wait follows the last one.
    while (!done()) {
        app.Tick();
        if (done()) break;
        // The timer's interval, cut short when a worker publishes a result.
        waiter.Wait(0.1);
    }
}

void CCliContext::Emit(const CJsonValue& result) {
    const std::string text = json ? WriteJson(result) : WriteText(result);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    emitted_ = true;
}

// Writes each item as next() fills it, reusing one item object, so output starts before the array
// is complete. End() is written even when next() yields nothing.
void CCliContext::EmitArray(const std::function<bool(CJsonValue& item)>& next) {
    CArrayWriter writer(json);
    CJsonValue item;
    while (next(item)) {
        const std::string text = writer.Item(item);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    const std::string end = writer.End();
    std::fwrite(end.data(), 1, end.size(), stdout);
    std::fflush(stdout);
    emitted_ = true;
}

bool CheckRegularFile(CCliContext& context, const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file passes. The folder test comes first
    // so a folder gets its own message.
    if (stat(path.c_str(), &info) != 0) {
        context.Fail(path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        context.Fail(path, "is a folder, not a file");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        context.Fail(path, "not a regular file");
        return false;
    }
    return true;
}

bool CheckReadableFile(CCliContext& context, const std::string& path) {
    if (!CheckRegularFile(context, path)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        context.Fail(path, std::strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

bool CheckMp3File(CCliContext& context, const std::string& path) {
    if (!CheckReadableFile(context, path)) return false;
    CMpegInfo info;
    info.Analyse(path.c_str());
    // A header word of 0 after Analyse is taken as no MPEG audio frame in the file.
    if (info.HeaderWord() == 0) {
        context.Fail(path, "not an MP3 file (no MPEG audio frame found)");
        return false;
    }
    return true;
}

void SongFromFile(CCliContext& context, const std::string& path, CSong& song) {
    try {
        song.fileRef = MakeFileRef(path.c_str());
    } catch (const CError& error) {
        context.Abort(path, ErrorMessage(error.code));
    }
    const CFileTags tags = ReadTags(path);
    // tags and savedTags get the same values, so the song starts with the two equal.
    song.tags = song.savedTags = tags.values;
    song.markedByApp = tags.marked;
}
