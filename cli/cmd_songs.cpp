// Commands over a song list: adding files and folders, importing a
// playlist, identification, duplicates and the Trash. Each fills the
// application's list with an add run first, as the user would.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "app/app.h"
#include "app/app_identify.h"
#include "cli/cli_context.h"
#include "cli/command.h"
#include "cli/result_fields.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/platform_paths.h"
#include "library/add_songs.h"
#include "library/itunes_library.h"

namespace {

// Runs the add run to its end and shows the core's final count.
void FinishAdding(CCliContext& context, int32_t countBefore) {
    CApp& app = context.App();
    // Ticks the application until its adding flag clears, so the count below is the final one.
    context.TickUntil([&] { return !app.adding; });
    // With no add operation left the total reads as 0. The added count is the difference in list
    // size: 40 songs before and 52 after reports 12.
    const int32_t total = app.addOperation ? app.addOperation->Total() : 0;
    context.Shell().Note(AddProgressText(false, total, app.songs.Count() - countBefore));
}

}  // namespace

// Adds the operands; a missing one or a file that is no MP3 candidate is
// reported, the others are still added.
void AddPathsForCommand(CCliContext& context, const std::vector<std::string>& paths) {
    std::vector<std::string> items;
    for (const std::string& path : paths) {
        struct stat info;
        // stat follows links, so a link to a folder is treated as a folder and a link to a missing
        // file fails here.
        if (stat(path.c_str(), &info) != 0) {
            context.Fail(path, std::strerror(errno));
        } else if (!S_ISDIR(info.st_mode) && !IsMp3Candidate(LastPathComponent(path.c_str()))) {
            context.Fail(path, "not an MP3 file (only .mp3 files are added)");
        } else {
            items.push_back(path);
        }
    }
    // When every operand failed there is nothing to add. The list stays as it was, and each
    // failure has already been reported.
    if (items.empty()) return;
    CApp& app = context.App();
    const int32_t before = app.songs.Count();
    if (!app.AddChosenItems(items)) context.Abort("", "the songs could not be added");
    FinishAdding(context, before);
}

namespace {

// Item by item: the songs of a big add are not held a second time as a document.
void EmitSongs(CCliContext& context) {
    const CSongList& songs = context.App().songs;
    // The iterator is captured by reference and advanced once per callback. Returning false at the
    // end closes the array.
    auto at = songs.begin();
    context.EmitArray([&](CJsonValue& item) {
        if (at == songs.end()) return false;
        item = SongObject(*at);
        ++at;
        return true;
    });
}

void RunAdd(CCliContext& context, const SArgs& args) {
    AddPathsForCommand(context, args.operands);
    EmitSongs(context);
}

void RunImport(CCliContext& context, const SArgs& args) {
    // The index is parsed before any file is read, so a malformed INDEX is reported first.
    const auto index = static_cast<int32_t>(ParseInteger(args.operands[0], 0, INT32_MAX, "INDEX"));
    const std::string* option = args.Value("library");
    // --library overrides the default location. An empty default path is treated as one that was
    // too long.
    const std::string path = option != nullptr ? *option : ItunesLibraryPath();
    if (path.empty()) context.Abort("", "the iTunes library path is too long");
    if (!CheckReadableFile(context, path)) return;
    context.LoadSettings();
    auto library = std::make_unique<CItunesLibrary>();
    library->LoadPlaylists(path);
    const auto count = static_cast<int32_t>(library->Playlists().size());
    if (count == 0) context.Abort(path, "no playlists found (not an iTunes library file?)");
    // Indexes run from 0. With 3 playlists, index 3 throws a usage error that names the count.
    if (index >= count)
        throw CUsageError{"no playlist " + std::to_string(index) + ": the library has " + std::to_string(count) +
                          " (from 0; see 'playlists')"};
    CApp& app = context.App();
    const int32_t before = app.songs.Count();
    // The loaded library moves into the application, so it is not used here after this call.
    if (!app.ImportPlaylist(std::move(library), index, args.Has("incomplete-only")))
        context.Abort("", "the playlist could not be imported");
    FinishAdding(context, before);
    context.SaveSettings();
    EmitSongs(context);
}

void RunIdentify(CCliContext& context, const SArgs& args) {
    context.LoadSettings();
    CApp& app = context.App();
    const CPrefs& prefs = app.prefs;
    // The account is checked in this order: a missing user name or password, then no
    // identifications left (0), then a failed last log-in (negative).
    if (prefs.userName[0] == '\0' || prefs.password[0] == '\0')
        context.Abort("", "no account is stored: set userName and password with 'prefs set', or run 'intro'");
    if (prefs.identificationsLeft == 0) context.Abort("", "no identifications are left on the account");
    if (prefs.identificationsLeft < 0) context.Abort("", "the last log-in failed; run 'login' first");
    // The cache is loaded before the songs are added, so that identification can consult it.
    context.LoadCache();
    AddPathsForCommand(context, args.operands);
    if (app.songs.Count() == 0) context.Abort("", "no songs to identify");

    // Errors show only in the status line: keep each failed song's message.
    std::map<const CSong*, std::string> errors;
    context.Shell().followStatusLine = true;
    app.SetSelection({});
    ToggleIdentification(app);
    // Each tick records the current status text for every song that has newly failed. The count
    // check keeps the first message seen for a song, so later status lines do not overwrite it.
    context.TickUntil([&] {
        for (const CSong& song : app.songs)
            if (song.idFailed && errors.count(&song) == 0) errors[&song] = context.Shell().LastStatusText();
        return !app.identifying;
    });
    // Saves only when --save is given and at least one song was changed by the run.
    if (args.Has("save") && app.ModifiedCount() > 0) {
        // The core shows failed files as an alert; they fail the command.
        const size_t alerts = context.Shell().Alerts().size();
        if (!app.SaveSongs(false)) context.Fail("", "the songs could not be saved");
        context.TickUntil([&] { return !app.saving; });
        // Any alert added during saving makes the command fail, even when SaveSongs returned true.
        if (context.Shell().Alerts().size() != alerts) context.Fail("", "some songs were not saved");
    }
    // Saved even when songs failed, so that the account's remaining identification count persists.
    context.SaveSettings();

    CJsonValue result = CJsonValue::Array();
    for (const CSong& song : app.songs) {
        CJsonValue& item = result.Push(CJsonValue::Object());
        item.Set("path", CJsonValue::Utf8(song.fileRef.path));
        item.Set("status", CJsonValue::Int(song.Status()));
        item.Set("identified", CJsonValue::Bool(song.identified));
        item.Set("failed", CJsonValue::Bool(song.idFailed));
        const auto error = errors.find(&song);
        // error is null unless the song failed and a status message was captured for it.
        item.Set("error", song.idFailed && error != errors.end() ? CJsonValue::Text(error->second)
                                                                 : CJsonValue::Null());
        item.Set("currentMatch", CJsonValue::Int(song.currentMatch));
        CJsonValue& matches = item.Set("matches", CJsonValue::Array());
        for (int32_t i = 0; i < song.matches.Count(); ++i) matches.Push(TagValuesObject(song.matches[i]));
        // A failed song fails the command, but its entry is still part of the output.
        if (song.idFailed) context.Fail(song.fileRef.path, "identification failed");
    }
    // Running out during this run also fails the command, after every song has been listed.
    if (prefs.identificationsLeft == 0) context.Fail("", "no identifications are left on the account");
    context.Emit(result);
}

void RunDupes(CCliContext& context, const SArgs& args) {
    AddPathsForCommand(context, args.operands);
    CApp& app = context.App();
    CJsonValue result = CJsonValue::Array();
    // With 0 or 1 songs no search is started and an empty array is emitted.
    if (app.songs.Count() > 1) {
        if (!app.FindDuplicates()) context.Abort("", "the duplicate search could not start");
        context.TickUntil([&] { return !app.findingDuplicates; });
        // Groups in the order of their leaders; members in list order.
        for (const CSong& leader : app.songs) {
            // A leader is a song whose groupLeader points to itself. Each leader starts a group,
            // and the members are then found by rescanning the whole list.
            if (leader.groupLeader != &leader) continue;
            CJsonValue& group = result.Push(CJsonValue::Array());
            group.Push(CJsonValue::Utf8(leader.fileRef.path));
            for (const CSong& member : app.songs)
                if (member.groupLeader == &leader && &member != &leader)
                    group.Push(CJsonValue::Utf8(member.fileRef.path));
        }
    }
    context.Emit(result);
}

// Collects the entry names in the home Trash's info folder. If that folder cannot be opened, the
// set is empty.
std::set<std::string> TrashInfoNames() {
    std::set<std::string> names;
    const std::string folder = TrashFolder() + "/info";
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

void RunTrash(CCliContext& context, const SArgs& args) {
    CJsonValue result = CJsonValue::Array();
    for (const std::string& path : args.operands) {
        struct stat info;
        // lstat checks the path itself, so a link is accepted even when its target is missing.
        if (lstat(path.c_str(), &info) != 0) {
            context.Fail(path, std::strerror(errno));
            continue;
        }
        // A snapshot is taken before each move, so that the difference afterwards belongs to this
        // file alone.
        const std::set<std::string> before = TrashInfoNames();
        try {
            DeleteFile(path.c_str(), EDeleteMode::MoveToTrash);
        } catch (const CError& error) {
            context.Fail(path, "could not be moved to the Trash: " + ErrorMessage(TranslateErrno(error.code)));
            continue;
        }
        // Where it went: the one new entry of the home Trash (none for a
        // file that went to its own volume's Trash).
        CJsonValue trashedTo = CJsonValue::Null();
        std::vector<std::string> added;
        for (const std::string& name : TrashInfoNames())
            if (before.count(name) == 0) added.push_back(name);
        const std::string suffix = ".trashinfo";
        // Zero new entries or more than one leaves trashedTo null. For example, a single new
        // "song.mp3.trashinfo" maps to files/song.mp3. The name is only required to be longer than
        // the suffix, not checked to end with it.
        if (added.size() == 1 && added[0].size() > suffix.size())
            trashedTo = CJsonValue::Utf8(TrashFolder() + "/files/" +
                                         added[0].substr(0, added[0].size() - suffix.size()));
        CJsonValue& item = result.Push(CJsonValue::Object());
        item.Set("path", CJsonValue::Utf8(path));
        item.Set("trashedTo", trashedTo);
    }
    context.Emit(result);
}

}  // namespace

SCommand AddCommand() {
    return {"add", "PATH...", "add MP3 files and folders to a song list and show the songs",
            "Folders are searched for .mp3 files (links are not followed). Shows each song's tag\n"
            "values, length, sample rate and iTunes database ID (-1: not from iTunes).",
            {}, 1, -1, RunAdd};
}

SCommand IdentifyCommand() {
    return {"identify", "PATH...", "identify songs by their sound with the stored account",
            "Adds the paths, then identifies every song with the stored method, cache and\n"
            "account, and saves the preferences (identifications left). Status 0 match chosen,\n"
            "1 no matches, 2 matches not chosen, 3 failed, 4 modified, 5 marked, -1 none.\n"
            "Exit status 1 when a song failed or no identifications are left.",
            {{"save", nullptr, "then save the chosen values of every modified song into its file"}}, 1, -1,
            RunIdentify};
}

SCommand DupesCommand() {
    return {"dupes", "PATH...", "find duplicate songs: same title, same file name or same size",
            "Shows each group of two or more songs, leader first, members in list order.", {}, 1, -1,
            RunDupes};
}

SCommand TrashCommand() {
    return {"trash", "PATH...", "move files to the Trash, as the duplicate finder does",
            "Nothing in the Trash is replaced: a name already there gets a new one.", {}, 1, -1, RunTrash};
}

// Options with nullptr in place of a value name are tested with Has. Those with a name such as
// FILE are read with Value.
SCommand ImportCommand() {
    return {"import", "INDEX", "add the songs of an iTunes playlist (INDEX from 0, see 'playlists')",
            "Only tracks whose files exist and that have a length and sample rate are added.",
            {{"library", "FILE", "read this iTunes library file instead of the Music folder's"},
             {"incomplete-only", nullptr, "only songs without title, artist, album or genre"}},
            1, 1, RunImport};
}
