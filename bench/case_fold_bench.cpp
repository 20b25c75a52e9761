// Comparisons that ignore letter case for all of Unicode, against the
// baseline strcasecmp (ASCII letters only, in the "C" locale), on 10,000 song
// titles: sorting them, and folding each once as the duplicate finder does.
// Two sets of titles: plain ASCII (the fast path) and mixed scripts (Latin
// with accents, Cyrillic, Greek, CJK).
//
//     case_fold_bench

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/best_seconds.h"
#include "foundation/utf8.h"

namespace {

constexpr int kTitles = 10000;

// Builds kTitles titles of two to five words, then a space and a number from 0 to 99. With mixed
// set, each word comes from kScripts on a coin flip and from kWords otherwise.
std::vector<std::string> MakeTitles(bool mixed) {
    static const char* const kWords[] = {"Song", "night", "LOVE", "Blue", "river", "Dance", "home", "Fire"};
    static const char* const kScripts[] = {"\xC3\x89t\xC3\xA9", "\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4",
                                           "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xE5\xA4\x9C\xE3\x81\xAB",
                                           "Stra\xC3\x9F" "e", "\xC3\x85r"};
    // The fixed seed gives the same titles on every run, so timings from one run to the next
    // measure the same input. The ASCII set draws fewer numbers per word, because random() % 2 is
    // only evaluated when mixed is true.
    std::mt19937 random(7);
    std::vector<std::string> titles(kTitles);
    for (std::string& title : titles) {
        const int words = 2 + static_cast<int>(random() % 4);
        for (int w = 0; w < words; ++w) {
            if (w > 0) title += ' ';
            title += mixed && random() % 2 == 0 ? kScripts[random() % std::size(kScripts)]
                                                : kWords[random() % std::size(kWords)];
        }
        title += ' ';
        title += std::to_string(random() % 100);
    }
    return titles;
}

// Baseline fold: lowers A to Z only and leaves every other byte unchanged, including the bytes of
// multibyte UTF-8 characters.
std::string AsciiFolded(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// Times four jobs, taking the best of five rounds for each. Every round adds a size to sink, so
// the work has a visible result; only the last digit of sink is printed.
void Measure(const char* what, const std::vector<std::string>& titles) {
    size_t sink = 0;
    const double sortBase = BestSeconds(5, [&] {
        // Each round sorts a fresh copy, so no round starts from input that is already sorted. The
        // copy is inside the timing for both the baseline and ours.
        std::vector<std::string> v = titles;
        std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        });
        sink += v.front().size();
    });
    const double sortOurs = BestSeconds(5, [&] {
        std::vector<std::string> v = titles;
        std::sort(v.begin(), v.end(),
                  [](const std::string& a, const std::string& b) { return CompareIgnoringCase(a, b) < 0; });
        sink += v.front().size();
    });
    const double foldBase = BestSeconds(5, [&] {
        for (const std::string& t : titles) sink += AsciiFolded(t).size();
    });
    const double foldOurs = BestSeconds(5, [&] {
        for (const std::string& t : titles) sink += FoldCase(t).size();
    });
    std::printf("%s titles (checksum %zu)\n", what, sink % 10);
    // A ratio above 1 means our function took longer than the baseline. For example, 3.0 ms
    // against 1.5 ms prints 2.00.
    std::printf("  sort  baseline strcasecmp %8.2f ms  CompareIgnoringCase %8.2f ms  ratio %.2f\n",
                sortBase * 1e3, sortOurs * 1e3, sortOurs / sortBase);
    std::printf("  fold  baseline ASCII fold %8.2f ms  FoldCase            %8.2f ms  ratio %.2f\n",
                foldBase * 1e3, foldOurs * 1e3, foldOurs / foldBase);
}

}  // namespace

int main() {
    std::printf("%d titles; ratio = our time / baseline time\n", kTitles);
    Measure("ASCII", MakeTitles(false));
    Measure("mixed-script", MakeTitles(true));
    return 0;
}
