// Another program at work on the same files: before each file-changing call
// of a save or a move to the Trash, the file is removed, made read-only or
// replaced by a new file. No file may be damaged or lose its content to a
// stale copy, and no temporary file may stay behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "robustness/cli_child.h"

namespace {

using namespace robustness;

std::string Song() { return FixtureFile("short_44k_stereo_cbr128.mp3"); }

// The calls a run makes, by name, in order.
std::vector<std::string> Trace(CSandbox& box, const std::vector<std::string>& args) {
    const std::string log = box.Tmp() + "/../trace";
    box.Env()["MELODEX_KILL_LOG"] = log;
    const SRun run = box.Run(args, 0);
    box.Env().erase("MELODEX_KILL_LOG");
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    fs::remove(log);
    return calls;
}

// A spread of the calls, and always those that move files into place.
std::vector<long> FaultPoints(const std::vector<std::string>& trace) {
    std::vector<long> points = KillPoints(static_cast<long>(trace.size()), 10);
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].rfind("rename", 0) == 0 || trace[i] == "linkat") points.push_back(static_cast<long>(i + 1));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

std::vector<std::string> WriteTagsArgs(const CSandbox& box) {
    return {"write-tags", box.Music("a.mp3"), "--title", "New title", "--artist", "Band"};
}

TEST(FileFaults, SavingWhileTheFileIsRemovedMadeReadOnlyOrReplaced) {
    const std::string old = ReadFileBytes(Song());
    const std::string replacement = old + "REPLACED";
    std::string saved;
    std::vector<std::string> trace;
    {
        CSandbox box;
        fs::copy_file(Song(), box.Music("a.mp3"));
        trace = Trace(box, WriteTagsArgs(box));
        saved = ReadFileBytes(box.Music("a.mp3"));
    }
    const size_t calls = trace.size();
    ASSERT_GT(calls, 0u);
    long runs = 0;
    long raced = 0;
    for (const char* fault : {"remove", "readonly", "replace"}) {
        for (const long k : FaultPoints(trace)) {
            SCOPED_TRACE(std::string(fault) + " before call " + std::to_string(k) + " of " + std::to_string(calls));
            CSandbox box;
            fs::copy_file(Song(), box.Music("a.mp3"));
            const std::string source = box.Tmp() + "/../replacement";
            { std::ofstream(source, std::ios::binary) << replacement; }
            box.Env()["MELODEX_FAULT_AT"] = std::to_string(k);
            box.Env()["MELODEX_FAULT"] = std::string(fault) + " " + box.Music("a.mp3") + " " + source;
            const SRun run = box.Run(WriteTagsArgs(box), 0);
            ++runs;
            EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status;
            const std::set<std::string> names = CSandbox::Listing(box.Music());
            for (const std::string& name : names) EXPECT_EQ(name.find(".melodex-"), std::string::npos) << name;
            if (names.count("a.mp3") != 0) {
                const std::string now = ReadFileBytes(box.Music("a.mp3"));
                if (std::string(fault) == "replace") {
                    // The other program's file is never overwritten by a copy
                    // of the old one. The save checks that the file is still
                    // the one it read right before the rename that puts the
                    // new one in place; only a replacement between those two
                    // calls can still be overwritten.
                    if (trace[static_cast<size_t>(k - 1)] == "renameat" && now == saved) {
                        ++raced;
                        continue;
                    }
                    EXPECT_TRUE(now == replacement)
                        << (now == saved ? "the replacement was lost to the save" : "a.mp3 is neither");
                } else {
                    EXPECT_TRUE(now == old || now == saved) << "a.mp3 damaged";
                }
            }
            if (HasFailure()) return;
        }
    }
    std::printf("[ faults ] write-tags: %ld runs over %zu calls, files whole; %ld replacements made between the "
                "last check and the rename were overwritten\n",
                runs, calls, raced);
}

TEST(FileFaults, TrashWhileTheFileIsRemovedOrReplaced) {
    const std::string old = ReadFileBytes(Song());
    const std::string replacement = old + "REPLACED";
    std::vector<std::string> trace;
    {
        CSandbox box;
        fs::copy_file(Song(), box.Music("a.mp3"));
        trace = Trace(box, {"trash", box.Music("a.mp3")});
    }
    const size_t calls = trace.size();
    long runs = 0;
    for (const char* fault : {"remove", "replace"}) {
        for (const long k : FaultPoints(trace)) {
            SCOPED_TRACE(std::string(fault) + " before call " + std::to_string(k) + " of " + std::to_string(calls));
            CSandbox box;
            fs::copy_file(Song(), box.Music("a.mp3"));
            const std::string source = box.Tmp() + "/../replacement";
            { std::ofstream(source, std::ios::binary) << replacement; }
            box.Env()["MELODEX_FAULT_AT"] = std::to_string(k);
            box.Env()["MELODEX_FAULT"] = std::string(fault) + " " + box.Music("a.mp3") + " " + source;
            const SRun run = box.Run({"trash", box.Music("a.mp3")}, 0);
            ++runs;
            EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status;
            // Whatever stood at the path last is in the folder or in the Trash, whole.
            std::vector<std::string> found;
            for (const std::string& name : CSandbox::Listing(box.Music())) found.push_back(box.Music(name));
            const std::string trash = box.Data() + "/Trash/files";
            for (const std::string& name : CSandbox::Listing(trash)) found.push_back(trash + "/" + name);
            if (std::string(fault) == "replace") {
                // The replacement stays somewhere; the old file only in the Trash.
                size_t replacements = 0;
                for (const std::string& path : found) {
                    const std::string now = ReadFileBytes(path);
                    EXPECT_TRUE(now == replacement || (now == old && path.rfind(trash, 0) == 0)) << path;
                    replacements += now == replacement;
                }
                EXPECT_EQ(replacements, 1u);
            } else {
                EXPECT_LE(found.size(), 1u);
                for (const std::string& path : found) EXPECT_EQ(ReadFileBytes(path), old) << path;
            }
            if (HasFailure()) return;
        }
    }
    std::printf("[ faults ] trash: %ld runs over %zu calls, files whole\n", runs, calls);
}

}  // namespace
