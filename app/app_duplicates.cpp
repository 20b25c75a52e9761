// Finding duplicates, ungrouping, and moving songs' files to the Trash.

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "app/app.h"
#include "foundation/clock.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/utf8.h"

namespace {

// The progress sheet's window name.
constexpr char kDuplicatesSheet[] = "GroupProgress";

}  // namespace

// Refuses while Busy. The run object is kept between runs and restarted; the progress sheet waits
// until DuplicatesStep finds the run older than kSheetDelay.
bool CApp::FindDuplicates() {
    if (Busy()) return false;
    shell_.SetBusyCursor(true);
    if (!duplicateRun) duplicateRun = std::make_unique<CDuplicateRun>();
    findingDuplicates = true;
    duplicatesDone = false;
    showDuplicatesSheet = false;
    duplicateRun->Start(songs, Clock().Now());
    UpdateControls();
    return true;
}

void CApp::StopDuplicates() {
    if (findingDuplicates && duplicateRun) duplicateRun->Stop();
}

// Polls the run on each tick. While it runs, the progress updates and the sheet opens once; when
// it ends, the result is applied, the flags are cleared and the sheet is hidden.
void CApp::DuplicatesStep() {
    if (!findingDuplicates || !duplicateRun) return;
    CDuplicateRun& run = *duplicateRun;

    duplicatesDone = run.Done();
    if (!duplicatesDone) {
        // The progress timer runs at the tick's own rate.
        if (!showDuplicatesSheet && Clock().Now() - run.StartTime() > CDuplicateRun::kSheetDelay)
            showDuplicatesSheet = true;
        if (showDuplicatesSheet && !run.sheetShown) {
            shell_.ShowProgress(kDuplicatesSheet);
            run.sheetShown = true;
        }
        const int32_t count = run.Count();
        const int32_t processed = run.Processed();
        // The fraction is processed over count, and 0 for an empty list; for example, 30 of 120
        // songs gives 0.25.
        shell_.SetProgress(DuplicatesProgressText(processed, count, run.DuplicatesFound()),
                           count > 0 ? static_cast<double>(processed) / count : 0.0);
        return;
    }

    // A stopped run yields no leaders and the groups stay as they were; the
    // selection is held by song, so the rebuilt list selects the same songs.
    const std::vector<CSong*> leaders = run.Finish();
    // Leaders are applied by position, so the result is used only when it has exactly one entry
    // per song; a result of any other size leaves the groups alone.
    if (static_cast<int32_t>(leaders.size()) == songs.Count()) {
        size_t i = 0;
        for (CSong& song : songs) song.groupLeader = leaders[i++];
        songs.NormalizeGroups();
        listDirty = true;
    }
    findingDuplicates = false;
    duplicatesDone = false;
    showDuplicatesSheet = false;
    UpdateControls();
    if (run.sheetShown) {
        shell_.HideProgress();
        run.sheetShown = false;
    }
    shell_.SetBusyCursor(false);
}

void CApp::ClearGroups() {
    // Busy is not checked here; setting listDirty lets the next tick normalize the groups.
    for (CSong& song : songs) song.groupLeader = nullptr;
    listDirty = true;
    UpdateControls();
}

// Offers each selected song in turn through the set delete window, or through the shell when none
// is set. Cancel stops the loop, Skip passes over one song, and Delete All stops the asking. At
// the end, songs whose files moved leave the list, the selection and the drawer; songs without a
// file, or whose file is missing, stay, and a single beep marks them.
void CApp::TrashSelected() {
    if (Busy()) return;
    CShellDeleteWindow askShell(shell_);
    IDeleteWindow& window = deleteWindow != nullptr ? *deleteWindow : askShell;

    // A copy, because the selection is edited after the loop.
    const std::vector<CSong*> targets = selection;
    std::vector<CSong*> moved;
    bool stayed = false;
    bool deleteAll = false;
    for (CSong* song : targets) {
        if (!deleteAll) {
            const EDeleteChoice choice = window.Ask(MakeDeleteQuestion(*song));
            if (choice == EDeleteChoice::Cancel) break;
            if (choice == EDeleteChoice::Skip) continue;
            deleteAll = choice == EDeleteChoice::DeleteAll;
        }
        // The drawer is emptied for each song the user agreed to delete, before the move is tried.
        drawerSong = nullptr;
        if (!song->fileRef.IsSet()) {
            stayed = true;
            continue;
        }
        try {
            DeleteFile(song->fileRef.path.c_str(), EDeleteMode::MoveToTrash);
            moved.push_back(song);
        } catch (const CError& error) {
            if (error.code == ENOENT) {
                // The file is gone: like a song whose path cannot be made.
                stayed = true;
            } else {
                // The song stays; the remaining songs are still offered.
                shell_.Alert("Could not move \"" + RepairUtf8(song->FileName()) + "\" to the Trash.",
                             ErrorMessage(error.code));
            }
        }
    }
    if (stayed) shell_.Beep();

    // A set gives constant-time lookups while the selection is filtered.
    const std::unordered_set<CSong*> gone(moved.begin(), moved.end());
    std::erase_if(selection, [&](CSong* song) { return gone.contains(song); });
    if (drawerSong != nullptr && gone.contains(drawerSong)) drawerSong = nullptr;
    songs.Remove(moved);
    listDirty = true;
    UpdateControls();
}
