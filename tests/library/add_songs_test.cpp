/*
 * Exercises the song-adding run end to end. Paths or an imported playlist go into a CAddOperation,
 * whose worker first counts candidate files, then stages them, and Finish adopts what was staged
 * into a CSongList and returns how many songs that was. Every test keeps the call order StartAdd
 * or StartImport, then wait for Done, then Finish. Songs are real files made by copying one
 * fixture's audio, optionally with a 128-byte tag appended. The timing tests install a manual
 * clock through SetClock and clear it with SetClock(nullptr) at the end. onStep hooks let a test
 * stop or hold the worker at a chosen count.
 */
#include "library/add_songs.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "library/song_list.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every generated song reuses this fixture's audio, so each one is expected to read back as 44100
// Hz and 3 seconds in the walk, pipe and import tests.
const char kFixture[] = "short_44k_stereo_cbr128.mp3";

// A 128-byte ID3v1 tag: genre 17 reads as "(17)".
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year) {
    // The layout is a 3-byte marker, then title, artist and album of 30 bytes each, a 4-byte year,
    // a 30-byte comment and one genre byte: 3+30+30+30+4+30+1 = 128.
    std::string tag = "TAG";
    // Each value is cut to its width and padded with NULs, so a long value never shifts the later
    // fields; an empty year still takes 4 zero bytes.
    auto field = [&tag](const std::string& value, size_t size) {
        std::string f = value.substr(0, size);
        f.resize(size, '\0');
        tag += f;
    };
    field(title, 30);
    field(artist, 30);
    field(album, 30);
    field(year, 4);
    // The comment field is always left blank.
    field("", 30);
    tag += '\x11';
    return tag;
}

// The fixture's audio, with an optional ID3v1 tag behind it.
std::string AddSong(const CTempDir& dir, const std::string& name, const std::string& tag = "") {
    // The tag goes after the audio, since ID3v1 is read from a file's last 128 bytes; the returned
    // full path is what the tests compare against.
    return dir.Write(name, ReadFileBytes(FixtureFile(kFixture)) + tag);
}

// Polls once a millisecond for up to 60000 tries, about a minute, then fails through ASSERT_TRUE;
// a fatal assertion in a helper only returns from the helper, so the calling test carries on.
void WaitDone(const CAddOperation& op) {
    for (int i = 0; i < 60000 && !op.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(op.Done());
}

// Keeps list order, which the walk and import tests use to check the order songs were staged in.
std::vector<std::string> Paths(const CSongList& list) {
    std::vector<std::string> paths;
    for (const CSong& song : list) paths.push_back(song.fileRef.path);
    return paths;
}

// Runs one add over the given paths and adopts the result.
int32_t AddPaths(CSongList& list, const std::vector<std::string>& paths, std::vector<int32_t> ids = {},
                 int32_t* total = nullptr) {
    // Each path becomes a CFileRef with device and inode left at 0.
    std::vector<CFileRef> items;
    for (const std::string& p : paths) items.push_back(CFileRef{p, 0, 0});
    CAddOperation op;
    op.StartAdd(list, std::move(items), std::move(ids));
    WaitDone(op);
    // Total is read before Finish; it counts candidates seen during the run, which can differ from
    // the number of songs added.
    if (total != nullptr) *total = op.Total();
    // The count returned by Finish is what the callers compare.
    return op.Finish(list);
}

}  // namespace

TEST(AddSongs, Mp3Candidates) {
    struct Case {
        const char* name;
        bool candidate;
    } cases[] = {
        {"a.MP3", true}, {"b.mp3", true},      {"d.Mp3", true},  {".mp3", true},
        {"c.mp3.txt", false}, {"mp3", false}, {"a.mp3 ", false}, {"a.", false},
        {"a.mp", false}, {"a.mp33", false},
    };
    // Only the final extension counts, matched without regard to case; a trailing space, a bare
    // dot or extra letters make a name fail, while a bare ".mp3" passes.
    for (const Case& c : cases) EXPECT_EQ(IsMp3Candidate(c.name), c.candidate) << c.name;

    CTempDir dir;
    dir.Write("folder/x.txt", "x");
    // A drag qualifies if any item is a folder or has a candidate name; notes.txt alone would not.
    EXPECT_TRUE(DragHasAddableItem({dir.File("notes.txt"), dir.File("folder")}));
    // gone.MP3 is never written, so a candidate name qualifies without the file existing.
    EXPECT_TRUE(DragHasAddableItem({dir.File("gone.MP3")}));
    // folder.mp3.txt does not exist and fails on its name; folder/x.txt exists but is a plain
    // non-candidate file, so nothing here qualifies.
    EXPECT_FALSE(DragHasAddableItem({dir.File("folder/x.txt"), dir.File("folder.mp3.txt")}));
    EXPECT_FALSE(DragHasAddableItem({}));
}

TEST(AddSongs, ProgressTexts) {
    // While counting, only the running total is shown; while staging, the text gives added and
    // total, always as "songs", even for 1.
    EXPECT_EQ(AddProgressText(true, 12, 0), "Counting songs... 12 found so far");
    EXPECT_EQ(AddProgressText(false, 12, 5), "Added 5 songs of 12");
}

TEST(AddSongs, FolderWalkTakesCandidatesFilesFirstLinksNotFollowed) {
    CTempDir dir;
    const std::string root = dir.File("music");
    AddSong(dir, "music/a.MP3");
    AddSong(dir, "music/b.mp3");
    AddSong(dir, "music/c.mp3.txt");
    AddSong(dir, "music/sub/d.Mp3");
    AddSong(dir, "music/.hidden/e.mp3");
    AddSong(dir, "elsewhere/f.mp3");
    fs::create_directories(root + "/folder.mp3");  // a folder with a candidate name is walked, not added
    AddSong(dir, "music/folder.mp3/g.mp3");
    // A file link with a candidate name and a folder link; neither one adds a song.
    fs::create_symlink(root + "/a.MP3", root + "/link.mp3");
    fs::create_directory_symlink(dir.File("elsewhere"), root + "/linked");

    CSongList list;
    int32_t total = 0;
    // The five are a.MP3, b.mp3, sub/d.Mp3, .hidden/e.mp3 and folder.mp3/g.mp3. c.mp3.txt fails
    // the name test, hidden folders are walked, and both links add nothing.
    EXPECT_EQ(AddPaths(list, {root}, {}, &total), 5);
    EXPECT_EQ(total, 5);
    std::vector<std::string> paths = Paths(list);
    ASSERT_EQ(paths.size(), 5u);
    // The top folder's own files come before anything below it.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.begin() + 2),
              (std::set<std::string>{root + "/a.MP3", root + "/b.mp3"}));
    // Below the top level only membership is checked, not the order between subfolders.
    EXPECT_EQ(std::set<std::string>(paths.begin() + 2, paths.end()),
              (std::set<std::string>{root + "/sub/d.Mp3", root + "/.hidden/e.mp3", root + "/folder.mp3/g.mp3"}));
    // A plain add carries no database id and no match (both -1) and is not modified; length and
    // rate come from reading the stream.
    for (const CSong& song : list) {
        EXPECT_EQ(song.iTunesDatabaseId, -1);
        EXPECT_EQ(song.sampleRate, 44100);
        EXPECT_EQ(song.lengthSeconds, 3);
        EXPECT_EQ(song.currentMatch, -1);
        EXPECT_FALSE(song.modified);
    }
}

// A named pipe with a song's name is never waited on: the run reads past it.
TEST(AddSongs, NamedPipeNeverHoldsTheRun) {
    CTempDir dir;
    const std::string pipe = dir.File("pipe.mp3");
    // A FIFO with no writer would block a plain open for reading, so the run finishing with
    // song.mp3 listed last shows the pipe was not waited on.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string song = AddSong(dir, "song.mp3");
    CSongList list;
    AddPaths(list, {pipe, song});
    const std::vector<std::string> paths = Paths(list);
    // Only the last entry is checked, so whether the pipe itself gets listed is left open.
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), song);
    EXPECT_EQ(list.At(list.Count() - 1)->lengthSeconds, 3);
}

// A file that exists but cannot be opened (a socket refuses it) is listed
// unread under its identity, and only once.
TEST(AddSongs, FileThatCannotBeOpenedIsListedUnread) {
    CTempDir dir;
    const std::string path = dir.File("socket.mp3");
    // Binding an AF_UNIX socket creates a socket file at path; open fails on such a file, which
    // gives a path that exists but cannot be read.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, which the zero-initialised address
    // already supplies.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor leaves the socket file on disk.
    close(fd);
    struct stat info;
    // stat gives the device and inode that the listed song must carry.
    ASSERT_EQ(stat(path.c_str(), &info), 0);

    CSongList list;
    EXPECT_EQ(AddPaths(list, {path}), 1);
    ASSERT_EQ(list.Count(), 1);
    const CSong& song = *list.At(0);
    EXPECT_EQ(song.fileRef.path, path);
    EXPECT_EQ(song.fileRef.device, info.st_dev);
    EXPECT_EQ(song.fileRef.inode, info.st_ino);
    EXPECT_EQ(song.tags.title[0], '\0');
    EXPECT_EQ(song.lengthSeconds, 0);
    EXPECT_EQ(song.sampleRate, 0);
    // A second add of the same path finds its identity already listed and adds nothing.
    EXPECT_EQ(AddPaths(list, {path}), 0);
}

TEST(AddSongs, ListedFilesAreSkippedByIdentity) {
    CTempDir dir;
    const std::string a = AddSong(dir, "in/a.mp3");
    AddSong(dir, "in/b.mp3");
    fs::create_directories(dir.File("other"));
    // The hard link shares a.mp3's inode under another name, and the symbolic link resolves to the
    // same file.
    ASSERT_EQ(link(a.c_str(), dir.File("other/hard.mp3").c_str()), 0);
    fs::create_symlink(a, dir.File("other/soft.mp3"));

    CSongList list;
    // A folder dropped with a file inside it: that file is staged twice.
    EXPECT_EQ(AddPaths(list, {dir.File("in"), a}), 3);
    // The same files again, by another path, a hard link and a symbolic link given directly.
    EXPECT_EQ(AddPaths(list, {dir.File("in"), dir.File("in/../in/b.mp3"), dir.File("other/hard.mp3"),
                              dir.File("other/soft.mp3")}),
              0);
    // The count stays at three. Duplicates within one run are all kept, but a later run skips
    // every file whose identity is already listed, whichever path reaches it.
    EXPECT_EQ(list.Count(), 3);
}

TEST(AddSongs, GivenItemsCountedButOnlyCandidatesAdded) {
    CTempDir dir;
    const std::string mp3 = AddSong(dir, "x.mp3");
    const std::string text = AddSong(dir, "x.mp3.txt");
    CSongList list;
    int32_t total = 0;
    // Total counts the items with candidate names, existing or not: missing.mp3 and x.mp3 give 2,
    // while x.mp3.txt is left out. Only the existing x.mp3 is added.
    EXPECT_EQ(AddPaths(list, {text, dir.File("missing.mp3"), mp3}, {7, 8, 9}, &total), 1);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(list.Count(), 1);
    // Ids pair with items by position, so x.mp3, the third item, keeps id 9.
    EXPECT_EQ(list.At(0)->iTunesDatabaseId, 9);
}

TEST(AddSongs, TagsAreReadAndSavedTagsMatch) {
    CTempDir dir;
    AddSong(dir, "t.mp3", Id3v1("Title", "Artist", "Album", "1999"));
    CSongList list;
    ASSERT_EQ(AddPaths(list, {dir.File("t.mp3")}), 1);
    const CSong& song = *list.At(0);
    // The tag's NUL padding is dropped when read, so fields compare as plain strings.
    EXPECT_STREQ(song.tags.title, "Title");
    EXPECT_STREQ(song.tags.artist, "Artist");
    EXPECT_STREQ(song.tags.year, "1999");
    // Right after reading, savedTags holds the same values as tags, so a freshly added song shows
    // no unsaved edits.
    EXPECT_TRUE(SameTagValues(song.tags, song.savedTags));
    EXPECT_FALSE(song.markedByApp);
}

TEST(AddSongs, StopKeepsWhatWasStaged) {
    struct Case {
        const char* name;
        bool duringCounting;
        int32_t stopAt;
        int32_t added;
    } cases[] = {
        {"stop while counting", true, 2, 0},
        {"stop after three staged", false, 3, 3},
    };
    CTempDir dir;
    for (int i = 0; i < 6; ++i) AddSong(dir, "f/" + std::to_string(i) + ".mp3");
    for (const Case& c : cases) {
        CSongList list;
        CAddOperation op;
        // Runs on the worker at each step and calls Stop when the total (while counting) or the
        // staged count (while staging) reaches stopAt.
        op.onStep = [&c](CAddOperation& running) {
            const bool counting = running.Counting();
            if (counting == c.duringCounting &&
                (counting ? running.Total() : running.StagedCount()) == c.stopAt)
                running.Stop();
        };
        op.StartAdd(list, {CFileRef{dir.File("f"), 0, 0}});
        WaitDone(op);
        // After Stop, CancelRequested is set and progress disables the Stop button. Finish still
        // adopts what was staged: nothing when stopped while counting, three when stopped after
        // three.
        EXPECT_TRUE(op.CancelRequested()) << c.name;
        EXPECT_FALSE(op.Progress().stopEnabled) << c.name;
        EXPECT_EQ(op.Finish(list), c.added) << c.name;
        EXPECT_EQ(list.Count(), c.added) << c.name;
    }
}

TEST(AddSongs, ImportTakesLengthsFromItunesOrTheStream) {
    CTempDir dir;
    const std::string complete = AddSong(dir, "complete.mp3", Id3v1("T", "A", "B", "2001"));
    const std::string noYear = AddSong(dir, "noyear.mp3", Id3v1("T", "A", "B", ""));
    const std::string zero = AddSong(dir, "zero.mp3");
    // Each track entry gives an id, a file URL, Total Time in milliseconds and Sample Rate; 200000
    // becomes 200 seconds.
    auto track = [](int id, const std::string& path, const char* time, const char* rate) {
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
               "</integer><key>Location</key><string>file://localhost" + path +
               "</string><key>Total Time</key><integer>" + time + "</integer><key>Sample Rate</key><integer>" +
               rate + "</integer></dict>\n";
    };
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<plist><dict><key>Tracks</key><dict>\n" + track(1, complete, "200000", "32000") +
        track(2, noYear, "61500", "22050") + track(3, zero, "0", "48000") +
        "</dict><key>Playlists</key><array><dict><key>Name</key><string>P</string>"
        "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>1</integer></dict>"
        "<dict><key>Track ID</key><integer>2</integer></dict><dict><key>Track ID</key><integer>3</integer></dict>"
        "</array></dict></array></dict></plist>\n";
    const std::string libraryPath = dir.Write("lib.xml", xml);

    // With incompleteOnly, complete.mp3, whose tag fills title, artist, album and year, is
    // dropped; noyear.mp3 and the untagged zero.mp3 remain.
    for (bool incompleteOnly : {false, true}) {
        auto importer = std::make_unique<CItunesLibrary>();
        importer->LoadPlaylists(libraryPath);
        CSongList list;
        CAddOperation op;
        op.StartImport(list, std::move(importer), 0, incompleteOnly);
        WaitDone(op);
        // Total counts all three playlist tracks even when one of them is later left out.
        EXPECT_EQ(op.Total(), 3);
        op.Finish(list);
        std::vector<std::string> expected = {complete, noYear, zero};
        if (incompleteOnly) expected.erase(expected.begin());
        EXPECT_EQ(Paths(list), expected);
        for (const CSong& song : list) {
            if (song.fileRef.path == complete) {
                EXPECT_EQ(song.iTunesDatabaseId, 1);
                EXPECT_EQ(song.lengthSeconds, 200);
                EXPECT_EQ(song.sampleRate, 32000);
            } else if (song.fileRef.path == noYear) {
                // 61500 ms truncates to 61 seconds.
                EXPECT_EQ(song.lengthSeconds, 61);
                EXPECT_EQ(song.sampleRate, 22050);
            } else {
                // A zero length makes both come from the stream.
                EXPECT_EQ(song.iTunesDatabaseId, 3);
                EXPECT_EQ(song.lengthSeconds, 3);
                EXPECT_EQ(song.sampleRate, 44100);
            }
        }
    }
}

TEST(AddSongs, ProgressTimerAndFractions) {
    CManualClock clock;
    // The manual clock makes StartTime and the times passed to SheetDue and TimerDue fixed numbers
    // instead of wall time.
    SetClock(&clock);
    CTempDir dir;
    AddSong(dir, "one.mp3");
    CSongList list;
    CAddOperation op;
    op.StartAdd(list, {CFileRef{dir.File("one.mp3"), 0, 0}});
    const double start = op.StartTime();
    // The progress sheet is not due at the start instant, but it is 0.1 s later.
    EXPECT_FALSE(op.SheetDue(start));
    EXPECT_TRUE(op.SheetDue(start + 0.1));
    WaitDone(op);
    // No timer once the run is done.
    EXPECT_FALSE(op.TimerDue(start + 5));
    CAddProgress p = op.Progress();
    EXPECT_EQ(p.text, "Added 1 songs of 1");
    // A finished run of one staged song out of one reports a fraction of 1.0 with Stop still
    // enabled.
    EXPECT_DOUBLE_EQ(p.fraction, 1.0);
    EXPECT_TRUE(p.stopEnabled);
    op.Finish(list);
    SetClock(nullptr);
}

TEST(AddSongs, TimerFiresOncePerInterval) {
    CManualClock clock;
    SetClock(&clock);
    CSongList list;
    CAddOperation op;
    // Hold the worker in counting until the timer has been checked.
    std::atomic<bool> release{false};
    CTempDir dir;
    AddSong(dir, "one.mp3");
    op.onStep = [&release](CAddOperation&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    op.StartAdd(list, {CFileRef{dir.File("one.mp3"), 0, 0}});
    const double start = op.StartTime();
    // A nonzero Total shows the worker is counting and is now held in onStep, so the run cannot
    // finish while the timer is checked.
    for (int i = 0; i < 60000 && op.Total() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<bool> fired;
    // A firing at 1.0 starts the next interval, so 1.5 and 1.9 stay quiet and 2.0 fires; 3.5 fires
    // once although more than an interval has passed.
    for (double t : {0.5, 1.0, 1.5, 1.9, 2.0, 3.5}) fired.push_back(op.TimerDue(start + t));
    EXPECT_EQ(fired, (std::vector<bool>{false, true, false, false, true, true}));
    CAddProgress p = op.Progress();
    EXPECT_EQ(p.text, "Counting songs... 1 found so far");
    // While counting, the fraction is -1, since no total is known yet.
    EXPECT_DOUBLE_EQ(p.fraction, -1.0);
    release = true;
    WaitDone(op);
    op.Finish(list);
    SetClock(nullptr);
}
