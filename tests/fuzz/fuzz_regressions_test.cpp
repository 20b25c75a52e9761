// Every kept fuzz input (the seeds and the inputs that once crashed) goes
// through its target's entry function again, built like the rest of the
// suite, so a fixed fault cannot come back unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

struct STarget {
    const char* folder;
    int (*entry)(const uint8_t*, size_t);
};

#define MELODEX_TARGET_ROW(folder, name) {#folder, &Fuzz##name},
const STarget kTargets[] = {MELODEX_FUZZ_TARGETS(MELODEX_TARGET_ROW)};
#undef MELODEX_TARGET_ROW

std::vector<fs::path> InputsOf(const std::string& folder) {
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(MELODEX_FUZZ_DIR) / kind / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    return inputs;
}

class FuzzInputs : public testing::TestWithParam<STarget> {};

TEST_P(FuzzInputs, EveryKeptInputRunsCleanly) {
    const std::vector<fs::path> inputs = InputsOf(GetParam().folder);
    EXPECT_FALSE(inputs.empty()) << "no seeds for " << GetParam().folder;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        std::ifstream in(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Faults show as crashes or sanitizer reports; the result is always 0.
        EXPECT_EQ(GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<STarget>& info) { return std::string(info.param.folder); });

}  // namespace
