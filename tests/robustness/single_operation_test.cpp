// Two operations started together: while one long operation runs on its
// worker, every other one is refused and leaves nothing half done, and the
// running one still finishes with all its work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "foundation/clock.h"
#include "library/tags.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace {

struct SingleOperation : ::testing::Test {
    CManualClock clock;
    CTempDir dir;
    CRecordingShell shell;
    std::unique_ptr<CApp> app;

    void SetUp() override {
        SetClock(&clock);
        app = std::make_unique<CApp>(shell, CAppPaths{dir.File("Melodex.prefs"), dir.File("Melodex.cache")});
    }
    void TearDown() override {
        app.reset();
        SetClock(nullptr);
    }
    std::string Song(const std::string& name) {
        return dir.Write("music/" + name, ReadFileBytes(FixtureFile("short_48k_stereo_cbr64.mp3")));
    }
    void TickWhile(const bool& running) {
        for (int i = 0; i < 60000 && running; ++i) {
            clock.Advance(0.1);
            app->Tick();
            if (running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(running);
    }
    // Every other operation is refused now.
    void ExpectOthersRefused(const std::string& extra) {
        const int songs = app->songs.Count();
        EXPECT_FALSE(app->AddItems({MakeFileRef(extra.c_str())}));
        EXPECT_FALSE(app->FindDuplicates());
        EXPECT_FALSE(app->SaveSongs(false));
        EXPECT_EQ(app->songs.Count(), songs);
    }
};

TEST_F(SingleOperation, OthersAreRefusedWhileAddingSavingOrFindingDuplicates) {
    const std::string extra = Song("extra.mp3");
    Song("a.mp3");
    Song("b.mp3");

    // Adding, held on its first file while the others are tried.
    std::atomic<bool> release{false};
    app->addOperation = std::make_unique<CAddOperation>();
    app->addOperation->onStep = [&release](CAddOperation&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(app->AddChosenItems({dir.File("music/a.mp3"), dir.File("music/b.mp3")}));
    ExpectOthersRefused(extra);
    release = true;
    TickWhile(app->adding);
    ASSERT_EQ(app->songs.Count(), 2);

    // Saving: both songs changed; the others are tried before the first tick.
    for (int i = 0; i < app->songs.Count(); ++i) {
        CSong& song = *app->songs.At(i);
        std::snprintf(song.tags.title, sizeof song.tags.title, "Saved %d", i);
        song.RecomputeModified();
    }
    ASSERT_TRUE(app->SaveSongs(false));
    ExpectOthersRefused(extra);
    TickWhile(app->saving);
    for (int i = 0; i < app->songs.Count(); ++i) {
        EXPECT_STREQ(ReadTags(app->songs.At(i)->fileRef.path).values.title, ("Saved " + std::to_string(i)).c_str());
    }

    // Finding duplicates.
    ASSERT_TRUE(app->FindDuplicates());
    ExpectOthersRefused(extra);
    TickWhile(app->findingDuplicates);
    EXPECT_EQ(app->songs.Count(), 2);
}

}  // namespace
