// A disk that fills while a file is saved (writes beyond a file-size limit
// fail with EFBIG, as on a full disk) and files cut short at every byte: the
// old file stays whole, no temporary file is left, loads never crash and
// keep only what was complete.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/prefs.h"
#include "identify/id_cache.h"
#include "robustness/cli_child.h"
#include "support/fake_shell.h"

namespace {

using namespace robustness;

std::string Song() { return FixtureFile("short_44k_stereo_cbr128.mp3"); }

void ExpectNoTemporaries(const std::string& folder) {
    for (const std::string& name : CSandbox::Listing(folder))
        EXPECT_EQ(name.find(".melodex-"), std::string::npos) << "temporary file left: " << name;
}

TEST(DiskFull, SavingTagsOrSettingsFailsAndKeepsTheOldFile) {
    CSandbox box;
    fs::copy_file(Song(), box.Music("a.mp3"));
    ASSERT_EQ(box.Run({"write-tags", box.Music("a.mp3"), "--title", "Old"}, 0).status, 0);
    ASSERT_EQ(box.Run({"prefs", "set", "userName", "old"}, 0).status, 0);
    const std::string song = ReadFileBytes(box.Music("a.mp3"));
    const std::string prefs = ReadFileBytes(box.Prefs() + "/Melodex.prefs");

    // Room for a fraction of the song and of the settings.
    const SRun tags = box.Run({"write-tags", box.Music("a.mp3"), "--title", "New"}, 0, nullptr, 16384);
    EXPECT_EQ(tags.status, 1) << tags.out;
    EXPECT_EQ(ReadFileBytes(box.Music("a.mp3")), song);
    const SRun settings = box.Run({"prefs", "set", "userName", "new"}, 0, nullptr, 200);
    EXPECT_EQ(settings.status, 1) << settings.out;
    EXPECT_EQ(ReadFileBytes(box.Prefs() + "/Melodex.prefs"), prefs);
    ExpectNoTemporaries(box.Music());
    ExpectNoTemporaries(box.Prefs());
    EXPECT_TRUE(CSandbox::Listing(box.Tmp()).empty()) << "work files left in the temporary folder";

    // With room again, the same commands work.
    EXPECT_EQ(box.Run({"write-tags", box.Music("a.mp3"), "--title", "New"}, 0).status, 0);
    EXPECT_EQ(box.Run({"prefs", "set", "userName", "new"}, 0).status, 0);
}

// Runs body in a child process whose writes stop at limit bytes per file.
void WithFileSizeLimit(rlim_t limit, void (*body)(const std::string&), const std::string& arg) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        signal(SIGXFSZ, SIG_IGN);
        body(arg);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child crashed: " << status;
}

std::vector<CTagValues> Matches(const char* title, int count) {
    std::vector<CTagValues> matches(static_cast<size_t>(count));
    for (CTagValues& m : matches) {
        std::snprintf(m.title, sizeof m.title, "%s", title);
        std::snprintf(m.comment, sizeof m.comment, "%s", std::string(200, 'c').c_str());
    }
    return matches;
}

// The entries of a cache file: each must be one of the stored ones, whole.
void ExpectWholeEntries(const std::string& cachePath, size_t atLeast) {
    CIdCache cache(cachePath);
    cache.LoadCache();
    const std::vector<CIdCacheEntry> entries = cache.Entries();
    EXPECT_GE(entries.size(), atLeast);
    for (const CIdCacheEntry& entry : entries) {
        EXPECT_FALSE(entry.matches.empty()) << entry.path;
        const std::string name = fs::path(entry.path).filename().string();
        for (const CTagValues& m : entry.matches) {
            EXPECT_STREQ(m.title, name.c_str());
            EXPECT_EQ(std::string(m.comment), std::string(200, 'c'));
        }
    }
}

TEST(DiskFull, CacheWritesKeepEveryCompleteEntry) {
    CTempDir dir;
    const std::string cachePath = dir.File("Melodex.cache");
    const std::string a = dir.Write("a.mp3", "aaaa");
    dir.Write("b.mp3", "bbbb");
    {
        CIdCache cache(cachePath);
        cache.LoadCache();
        cache.Store(a, Matches("a.mp3", 2));
    }
    const std::string before = ReadFileBytes(cachePath);
    // An appended entry and then a whole rewrite, each cut by the limit.
    for (const bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite ? "whole rewrite" : "append");
        WithFileSizeLimit(
            before.size() + 100,
            rewrite ? +[](const std::string& path) {
                CIdCache cache(path);
                cache.LoadCache();
                // A replaced entry makes the whole file be written again.
                cache.Store(fs::path(path).parent_path() / "a.mp3", Matches("a.mp3", 9));
            }
                    : +[](const std::string& path) {
                          CIdCache cache(path);
                          cache.LoadCache();
                          cache.Store(fs::path(path).parent_path() / "b.mp3", Matches("b.mp3", 5));
                      },
            cachePath);
        ExpectWholeEntries(cachePath, 1);
        ExpectNoTemporaries(dir.path());
    }
}

TEST(CutFiles, PrefsCutAtEveryByteLoadDefaultsOrTheSavedValues) {
    CTempDir dir;
    CRecordingShell shell;
    CPrefs saved;
    std::strcpy(saved.userName, "ann");
    std::strcpy(saved.renamePattern, "%title");
    std::strcpy(saved.formEmail, "ann@example.org");
    saved.requestTimeout = 42;
    saved.playerVolume = 7;
    ASSERT_TRUE(SavePrefs(saved, shell, dir.File("full").c_str()));
    const std::string full = ReadFileBytes(dir.File("full"));
    const CPrefs defaults;
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(full.size()));
        const std::string path = dir.Write("cut", full.substr(0, cut));
        CPrefs loaded;
        // A cut inside the random filler behind the fields may still load in
        // full; whether it loads or not, no field may hold anything but the
        // saved value or the default.
        (void)LoadPrefs(loaded, shell, path.c_str());
        for (const auto& [field, value, good, fallback] :
             {std::tuple{"userName", std::string(loaded.userName), std::string(saved.userName),
                         std::string(defaults.userName)},
              std::tuple{"renamePattern", std::string(loaded.renamePattern), std::string(saved.renamePattern),
                         std::string(defaults.renamePattern)},
              std::tuple{"formEmail", std::string(loaded.formEmail), std::string(saved.formEmail),
                         std::string(defaults.formEmail)},
              std::tuple{"requestTimeout", std::to_string(loaded.requestTimeout), std::to_string(saved.requestTimeout),
                         std::to_string(defaults.requestTimeout)},
              std::tuple{"playerVolume", std::to_string(loaded.playerVolume), std::to_string(saved.playerVolume),
                         std::to_string(defaults.playerVolume)}}) {
            EXPECT_TRUE(value == good || value == fallback) << field << " = \"" << value << "\"";
        }
        if (HasFailure()) break;
    }
}

TEST(CutFiles, CacheCutAtEveryByteKeepsTheEntriesBeforeTheCut) {
    CTempDir dir;
    const std::string cachePath = dir.File("Melodex.cache");
    const std::string a = dir.Write("a.mp3", "aaaa");
    const std::string b = dir.Write("b.mp3", "bbbb");
    {
        CIdCache cache(cachePath);
        cache.Store(a, Matches("a.mp3", 2));
        cache.Store(b, Matches("b.mp3", 5));
    }
    const std::string full = ReadFileBytes(cachePath);
    CIdCache reference(cachePath);
    reference.LoadCache();
    const std::vector<CIdCacheEntry> all = reference.Entries();
    ASSERT_EQ(all.size(), 2u);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(full.size()));
        CIdCache cache(dir.Write("cut", full.substr(0, cut)));
        cache.LoadCache();
        const std::vector<CIdCacheEntry> entries = cache.Entries();
        ASSERT_LT(entries.size(), all.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].path, all[i].path);
            EXPECT_EQ(entries[i].matches.size(), all[i].matches.size());
        }
        if (HasFailure()) break;
    }
}

}  // namespace
