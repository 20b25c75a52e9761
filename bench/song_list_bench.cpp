// The song list view over a large library made in memory: rebuilding the
// rows, sorting by a text column and by a number column, and filtering with
// a search text, each beside a baseline timed in the same run:
//
//   rebuild   against converting every title to a QString once (the least a
//             view that shows texts must do per song);
//   sort      against std::sort of the same titles as bytes, ignoring ASCII
//             case (the comparison without the user's collation); the first
//             sort by a column collates every text, later ones reuse the keys;
//   search    against a plain case-sensitive strstr over the searched fields.
//
//     song_list_bench [COUNT]      (default 100,000 songs)
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; the
// view is shown at 1000 x 700 so the layout is the one a user gets. Each
// figure is the best of five rounds of the main thread's CPU time.

#include <QApplication>
#include <QString>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "app/app.h"
#include "foundation/text.h"
#include "ui/song_list_view.h"

namespace {

constexpr int kRounds = 5;

// The main thread's CPU time: what the work costs, whatever else the
// machine runs at the same time (on an idle machine it is the wall time).
double ThreadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double BestMs(const std::function<void()>& setUp, const std::function<void()>& work) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        setUp();
        const double start = ThreadMs();
        work();
        best = std::min(best, ThreadMs() - start);
    }
    return best;
}

void Report(const char* what, double ms, double baselineMs) {
    std::printf("%-22s %9.2f ms   baseline %8.2f ms   ratio %6.1f\n", what, ms, baselineMs,
                baselineMs > 0 ? ms / baselineMs : 0.0);
}

// Titles, artists and albums from words of several scripts.
void FillSongs(CSongList& songs, int count) {
    static const char* const kWords[] = {
        "Love",   "night", "Émile", "Emma",   "Zoë",    "Ångström", "Straße", "東京",  "Москва", "Café",
        "dream",  "Blue",  "río",   "Ñandú",  "Αθήνα",  "rain",     "Fire",   "ocean", "Kyoto",  "Über",
        "Summer", "road",  "Light", "shadow", "Golden", "heart",    "Wind",   "Track", "Live",   "Remix"};
    constexpr int kWordCount = static_cast<int>(std::size(kWords));
    std::mt19937 random(12345);
    const auto words = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            if (i > 0) text += ' ';
            text += kWords[random() % kWordCount];
        }
        return text;
    };
    for (int i = 0; i < count; ++i) {
        auto song = std::make_unique<CSong>();
        song->fileRef.path = "/home/user/Music/" + words(2) + " " + std::to_string(i) + ".mp3";
        CopyBounded(song->tags.title, sizeof song->tags.title, (words(3) + " " + std::to_string(random() % 200)).c_str());
        CopyBounded(song->tags.artist, sizeof song->tags.artist, words(2).c_str());
        CopyBounded(song->tags.album, sizeof song->tags.album, words(2).c_str());
        CopyBounded(song->tags.genre, sizeof song->tags.genre, kWords[random() % kWordCount]);
        CopyBounded(song->tags.year, sizeof song->tags.year, std::to_string(1950 + random() % 75).c_str());
        CopyBounded(song->tags.comment, sizeof song->tags.comment, words(6).c_str());
        song->savedTags = song->tags;
        song->lengthSeconds = static_cast<int32_t>(random() % 600);
        song->sampleRate = 44100;
        songs.Append(std::move(song));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;

    CApp app;
    FillSongs(app.songs, count);
    CSongListView view(app);
    view.resize(1000, 700);
    view.show();
    QApplication::processEvents();
    std::printf("song_list_bench: %d songs\n", count);

    std::vector<const char*> titles;
    for (const CSong& song : app.songs) titles.push_back(song.DisplayedValues().title);

    // Rebuild in list order.
    const double rebuild = BestMs([] {}, [&] { view.Rebuild(); });
    const double convert = BestMs([] {}, [&] {
        qsizetype total = 0;
        for (const char* title : titles) total += QString::fromUtf8(title).size();
        if (total == 0) std::puts("");
    });
    Report("rebuild", rebuild, convert);

    // Sorting by title (the user's collation): the first time, with every
    // title collated (a new view each round), and again.
    std::unique_ptr<CSongListView> fresh;
    const double sortTitle = BestMs(
        [&] {
            app.sortColumn = ESongColumn::None;
            fresh = std::make_unique<CSongListView>(app);
            fresh->resize(1000, 700);
            fresh->show();
            QApplication::processEvents();
        },
        [&] { fresh->SetSortColumn(ESongColumn::Title, false); });
    fresh.reset();
    std::vector<const char*> sorted;
    const double byteSort = BestMs([&] { sorted = titles; }, [&] {
        std::sort(sorted.begin(), sorted.end(), [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
    });
    Report("sort by title, first", sortTitle, byteSort);
    const double sortAgain =
        BestMs([&] { view.SortOff(); }, [&] { view.SetSortColumn(ESongColumn::Title, false); });
    Report("sort by title, again", sortAgain, byteSort);
    view.SetSortColumn(ESongColumn::Title, false);
    const double rebuildSorted = BestMs([] {}, [&] { view.Rebuild(); });
    Report("rebuild, by title", rebuildSorted, convert);
    const double sortLength =
        BestMs([&] { view.SortOff(); }, [&] { view.SetSortColumn(ESongColumn::Length, true); });
    Report("sort by length", sortLength, byteSort);
    view.SortOff();

    // Search: an ASCII text and one beyond ASCII over every field.
    const auto scan = [&](const char* needle) {
        return BestMs([] {}, [&] {
            int hits = 0;
            for (const CSong& song : app.songs) {
                const CTagValues& v = song.DisplayedValues();
                for (const char* field : {song.FileName(), v.title, v.artist, v.album, v.year, v.genre, v.copyright,
                                          v.url, v.comment})
                    if (std::strstr(field, needle) != nullptr) {
                        ++hits;
                        break;
                    }
            }
            if (hits < 0) std::puts("");
        });
    };
    const auto search = [&](const QString& text) {
        return BestMs([&] { view.SetSearch(QString(), true); }, [&] { view.SetSearch(text, true); });
    };
    Report("search \"love\"", search(QStringLiteral("love")), scan("love"));
    {
        const CSearchMatcher matcher(QStringLiteral("love"), app.prefs.searchScope);
        Report("  the filter alone", BestMs([] {}, [&] {
            int hits = 0;
            for (const CSong& song : app.songs) hits += matcher.Matches(song) ? 1 : 0;
            if (hits < 0) std::puts("");
        }), scan("love"));
    }
    Report("search \"émile\"", search(QStringLiteral("émile")), scan("Émile"));
    std::printf("rows shown by the last search: %d\n", view.Model().rowCount());
    return 0;
}
