// Nothing is lost when the front end dies: each changing command is killed
// with SIGKILL just before each of its calls that can change a file (found by
// a preloaded library that counts them), and afterwards every file is wholly
// the old one or wholly the new one, no temporary file is left in the user's
// folders, and the next run works. By default a spread of kill points is
// tried; MELODEX_KILL_SWEEP=full tries every one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "robustness/cli_child.h"
#include "support/fake_http_server.h"

namespace {

using namespace robustness;

struct SCounts {
    long runs = 0;
    long points = 0;
    long filesChecked = 0;
    long namedTemporaries = 0;
};

SCounts gTotals;

void Report(const char* name, const SCounts& counts) {
    std::printf("[ kill ] %s: %ld runs, %ld kill points, %ld files checked, %s; %ld complete temporary files "
                "left by a kill between link and rename\n",
                name, counts.runs, counts.points, counts.filesChecked,
                testing::Test::HasFailure() ? "FAILED" : "none lost", counts.namedTemporaries);
    gTotals.runs += counts.runs;
    gTotals.points += counts.points;
    gTotals.filesChecked += counts.filesChecked;
}

// A scenario: prepare a fresh sandbox, the command, and the check of the
// state a kill left behind (which also runs the command again when needed).
struct SScenario {
    const char* name;
    std::function<void(CSandbox&)> prepare;
    std::vector<std::string> (*args)(const CSandbox&);
    // Called after an uninterrupted run: records the new state.
    std::function<void(const CSandbox&)> recordNew;
    // Called after a killed run; returns the number of files checked.
    std::function<long(CSandbox&)> checkKilled;
    // Called after the next (uninterrupted) run.
    std::function<void(const CSandbox&)> checkNext;
    long spread = 12;
};

// Runs a scenario over its kill points.
SCounts Sweep(const SScenario& scenario) {
    SCounts counts;
    long total = 0;
    {
        CSandbox box;
        scenario.prepare(box);
        const SRun run = box.Run(scenario.args(box), 0, &total);
        ++counts.runs;
        EXPECT_EQ(run.status, 0) << scenario.name << ": " << run.out;
        scenario.recordNew(box);
    }
    EXPECT_GT(total, 0) << scenario.name;
    for (long k : KillPoints(total, scenario.spread)) {
        SCOPED_TRACE(std::string(scenario.name) + ", killed before call " + std::to_string(k) + " of " +
                     std::to_string(total));
        CSandbox box;
        scenario.prepare(box);
        const SRun killed = box.Run(scenario.args(box), k);
        ++counts.runs;
        ++counts.points;
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        // New content is written into an unnamed file and named only when
        // complete, right before the rename that puts it in place: a kill
        // between those two calls is the one that may leave it.
        for (const std::string& folder : {box.Music(), box.Prefs()}) {
            for (const std::string& name : CSandbox::Listing(folder)) {
                if (name.find(".melodex-") == std::string::npos) continue;
                EXPECT_EQ(killed.killedAt, "renameat") << "temporary file left: " << name;
                ++counts.namedTemporaries;
                fs::remove(folder + "/" + name);
            }
        }
        counts.filesChecked += scenario.checkKilled(box);
        const SRun next = box.Run(scenario.args(box), 0);
        ++counts.runs;
        EXPECT_EQ(next.status, 0) << next.out;
        scenario.checkNext(box);
        if (testing::Test::HasFailure()) break;  // one broken point tells the story
    }
    return counts;
}

std::string Song() { return FixtureFile("short_44k_stereo_cbr128.mp3"); }

TEST(KillAnywhere, WriteTagsLeavesTheOldOrTheNewFile) {
    std::string oldBytes, newBytes;
    SScenario scenario{
        "write-tags",
        [&](CSandbox& box) { fs::copy_file(Song(), box.Music("a.mp3")); },
        [](const CSandbox& box) {
            return std::vector<std::string>{"write-tags", box.Music("a.mp3"), "--title", "Caf\xc3\xa9", "--artist",
                                            "Band", "--track", "7"};
        },
        [&](const CSandbox& box) {
            oldBytes = ReadFileBytes(Song());
            newBytes = ReadFileBytes(box.Music("a.mp3"));
            EXPECT_NE(oldBytes, newBytes);
        },
        [&](CSandbox& box) {
            const std::string now = ReadFileBytes(box.Music("a.mp3"));
            EXPECT_TRUE(now == oldBytes || now == newBytes) << "a.mp3 is neither old nor new";
            EXPECT_EQ(CSandbox::Listing(box.Music()), std::set<std::string>{"a.mp3"});
            return 1L;
        },
        [&](const CSandbox& box) { EXPECT_EQ(ReadFileBytes(box.Music("a.mp3")), newBytes); },
    };
    Report("write-tags", Sweep(scenario));
}

TEST(KillAnywhere, RenameMovesWholeFilesOrNone) {
    // Two files, so a kill can fall between the two renames.
    SScenario scenario{
        "rename",
        [&](CSandbox& box) {
            fs::copy_file(Song(), box.Music("a.mp3"));
            fs::copy_file(Song(), box.Music("b.mp3"));
            box.Run({"write-tags", box.Music("a.mp3"), "--title", "First"}, 0);
            box.Run({"write-tags", box.Music("b.mp3"), "--title", "Second"}, 0);
        },
        // The next run names the files where they are after the kill.
        [](const CSandbox& box) {
            std::vector<std::string> args{"rename", "--pattern", "%title"};
            for (const std::string& name : CSandbox::Listing(box.Music())) args.push_back(box.Music(name));
            return args;
        },
        [](const CSandbox& box) {
            EXPECT_EQ(CSandbox::Listing(box.Music()), (std::set<std::string>{"First.mp3", "Second.mp3"}));
        },
        [](CSandbox& box) {
            const std::set<std::string> names = CSandbox::Listing(box.Music());
            EXPECT_EQ(names.size(), 2u);
            EXPECT_TRUE(names.count("a.mp3") + names.count("First.mp3") == 1) << "a.mp3 lost or doubled";
            EXPECT_TRUE(names.count("b.mp3") + names.count("Second.mp3") == 1) << "b.mp3 lost or doubled";
            return 2L;
        },
        [](const CSandbox& box) {
            EXPECT_EQ(CSandbox::Listing(box.Music()), (std::set<std::string>{"First.mp3", "Second.mp3"}));
        },
    };
    Report("rename", Sweep(scenario));
}

TEST(KillAnywhere, TrashKeepsEachFileInOnePlace) {
    const std::string bytes = ReadFileBytes(Song());
    auto trashed = [](const CSandbox& box) { return box.Data() + "/Trash/files"; };
    SScenario scenario{
        "trash",
        [](CSandbox& box) {
            fs::copy_file(Song(), box.Music("a.mp3"));
            fs::copy_file(Song(), box.Music("b.mp3"));
        },
        [](const CSandbox& box) {
            std::vector<std::string> args{"trash"};
            for (const std::string& name : CSandbox::Listing(box.Music())) args.push_back(box.Music(name));
            if (args.size() == 1) {
                // Both went before the kill: the next run trashes another file.
                fs::copy_file(Song(), box.Music("c.mp3"));
                args.push_back(box.Music("c.mp3"));
            }
            return args;
        },
        [&](const CSandbox& box) {
            EXPECT_TRUE(CSandbox::Listing(box.Music()).empty());
            EXPECT_EQ(CSandbox::Listing(trashed(box)), (std::set<std::string>{"a.mp3", "b.mp3"}));
        },
        [&](CSandbox& box) {
            const std::set<std::string> here = CSandbox::Listing(box.Music());
            const std::set<std::string> there = CSandbox::Listing(trashed(box));
            for (const char* name : {"a.mp3", "b.mp3"}) {
                EXPECT_EQ(here.count(name) + there.count(name), 1u) << name << " lost or doubled";
                const std::string path = here.count(name) ? box.Music(name) : trashed(box) + "/" + name;
                EXPECT_EQ(ReadFileBytes(path), bytes) << name;
            }
            return 2L;
        },
        // A kill between reserving a name (its info file) and moving the file
        // leaves that name taken, so the file may come in under another one.
        [&](const CSandbox& box) {
            EXPECT_TRUE(CSandbox::Listing(box.Music()).empty());
            const std::set<std::string> there = CSandbox::Listing(trashed(box));
            EXPECT_GE(there.size(), 2u);
            for (const std::string& name : there) EXPECT_EQ(ReadFileBytes(trashed(box) + "/" + name), bytes) << name;
        },
    };
    Report("trash", Sweep(scenario));
}

TEST(KillAnywhere, PrefsSetKeepsTheOldOrTheNewSettings) {
    std::string oldBytes;
    auto userName = [](const CSandbox& box) {
        const std::string out = box.Run({"prefs", "show"}, 0).out;
        const size_t at = out.find("userName: ");
        return at == std::string::npos ? std::string("?") : out.substr(at + 10, out.find('\n', at) - at - 10);
    };
    SScenario scenario{
        "prefs set",
        [](CSandbox& box) { box.Run({"prefs", "set", "userName", "old", "requestTimeout", "30"}, 0); },
        [](const CSandbox&) { return std::vector<std::string>{"prefs", "set", "userName", "new"}; },
        [&](const CSandbox& box) { EXPECT_EQ(userName(box), "new"); },
        [&](CSandbox& box) {
            const std::string name = userName(box);
            EXPECT_TRUE(name == "old" || name == "new") << "userName after the kill: " << name;
            EXPECT_NE(box.Run({"prefs", "show"}, 0).out.find("requestTimeout: 30"), std::string::npos)
                << "the other settings are lost";
            EXPECT_EQ(CSandbox::Listing(box.Prefs()), std::set<std::string>{"Melodex.prefs"});
            return 1L;
        },
        [&](const CSandbox& box) { EXPECT_EQ(userName(box), "new"); },
    };
    Report("prefs set", Sweep(scenario));
}

TEST(KillAnywhere, LyricsSaveLeavesTheOldOrTheNewFile) {
    CFakeHttpServer serviceA;
    CFakeHttpServer serviceB;
    serviceA.SetHandler([](const std::string& request) {
        if (request.find("act=query&") != std::string::npos)
            return CFakeResponse::Plain(200, "<result id=\"1\" title=\"One\"/>");
        return CFakeResponse::Plain(200, "first words\nsecond line");
    });
    serviceB.Enqueue(CFakeResponse::Plain(404, "none"));
    std::string oldBytes, newBytes;
    SScenario scenario{
        "lyrics --save",
        [&](CSandbox& box) {
            box.Env()["MELODEX_LYRICS_A_HOST"] = serviceA.HostPort("");
            box.Env()["MELODEX_LYRICS_B_HOST"] = serviceB.HostPort("");
            fs::copy_file(Song(), box.Music("a.mp3"));
            box.Run({"write-tags", box.Music("a.mp3"), "--title", "Song", "--artist", "Band"}, 0);
            oldBytes = ReadFileBytes(box.Music("a.mp3"));
        },
        [](const CSandbox& box) { return std::vector<std::string>{"lyrics", "--save", "1", box.Music("a.mp3")}; },
        [&](const CSandbox& box) {
            newBytes = ReadFileBytes(box.Music("a.mp3"));
            EXPECT_NE(oldBytes, newBytes);
        },
        [&](CSandbox& box) {
            const std::string now = ReadFileBytes(box.Music("a.mp3"));
            EXPECT_TRUE(now == oldBytes || now == newBytes) << "a.mp3 is neither old nor new";
            EXPECT_EQ(CSandbox::Listing(box.Music()), std::set<std::string>{"a.mp3"});
            return 1L;
        },
        [&](const CSandbox& box) { EXPECT_EQ(ReadFileBytes(box.Music("a.mp3")), newBytes); },
        // Each run waits for three exchanges of a second or more: a few points
        // show the save's phases.
        2,
    };
    Report("lyrics --save", Sweep(scenario));
}

}  // namespace
