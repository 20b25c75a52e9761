// The about box's frames: one whole cycle of its credits show (every
// picture rising, settling, sharp and fading), frame by frame as the 50 Hz
// timer runs them, beside the baseline of the same number of frames that
// only copy the finished canvas into the window. Prints the mean and the
// longest frame of each and their ratio; a frame has 20 ms.
//
//     build-release/bench/ui_about_frame_bench            # scale 1
//     QT_SCALE_FACTOR=2 build-release/bench/ui_about_frame_bench

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "ui/about_box.h"
#include "ui/main_window.h"

namespace {

struct STimes {
    double meanMs = 0;
    double longestMs = 0;
    int longestFrame = 0;  // counted from 1
    int overBudget = 0;    // frames over 20 ms
};

template <typename Frame>
STimes Measure(int frames, Frame frame) {
    STimes times;
    QElapsedTimer clock;
    double total = 0;
    for (int i = 0; i < frames; ++i) {
        clock.start();
        frame();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        total += ms;
        if (ms > times.longestMs) {
            times.longestMs = ms;
            times.longestFrame = i + 1;
        }
        if (ms > 20) ++times.overBudget;
    }
    times.meanMs = total / frames;
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("MELODEX_ID_HOST", "127.0.0.1:9");
    const CAppPaths paths{QFile::encodeName(home.filePath(QStringLiteral("Melodex.prefs"))).toStdString(),
                          QFile::encodeName(home.filePath(QStringLiteral("Melodex.cache"))).toStdString()};
    CMainWindow window(paths);
    window.SetTerminateHandler([] {});
    if (!window.Start()) return 1;
    window.HandleCommand(Sig("abou"));
    CAboutBox& box = window.AboutBox();
    box.StopTimer();
    QApplication::setActiveWindow(box.Widget());

    // Item 0 starts again 3,110 ticks (the sum of the delays) after the
    // first tick started it: one whole cycle.
    constexpr int kCycle = 3111;
    const STimes show = Measure(kCycle, [&] { box.Tick(); });
    size_t particles = 0;
    for (int i = 0; i < CAboutBox::kItemCount; ++i) particles += box.Item(i).homeX.size();
    const STimes copy = Measure(kCycle, [&] { box.Canvas().CopyToWindow(box, Sig("ABOU"), 0, 0); });

    std::printf("about box, scale %.0f, %d frames, %zu particles in all\n", box.Widget()->devicePixelRatioF(), kCycle,
                particles);
    for (const auto& [name, times] : {std::pair{"show frames:     ", show}, std::pair{"copy-only frames:", copy}})
        std::printf("  %s mean %.3f ms, longest %.3f ms (frame %d), %d over 20 ms\n", name, times.meanMs,
                    times.longestMs, times.longestFrame, times.overBudget);
    std::printf("  ratio (mean):     %.2f\n", show.meanMs / copy.meanMs);
    return 0;
}
