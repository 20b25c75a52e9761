// The longest pause of the main window's event loop while 10,000 songs are
// added (files and folders walked, tags and stream read on the worker, the
// songs adopted and the list rebuilt on the main thread), beside the longest
// pause of the same loop left idle for the same time (the baseline).
//
//     build-release/bench/ui_add_pause_bench [COUNT]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

#include "ui/main_window.h"
#include "ui/song_list_view.h"

namespace {

struct SPauses {
    qint64 longestMs = 0;
    qint64 elapsedMs = 0;
};

// Runs the event loop until done() holds (checked every millisecond) and
// returns the longest gap between two turns of a 1 ms timer.
SPauses Measure(const std::function<bool()>& done, qint64 limitMs = 600000) {
    SPauses pauses;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QEventLoop loop;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        pauses.longestMs = std::max(pauses.longestMs, now - last);
        last = now;
        if (done() || now > limitMs) loop.quit();
    });
    probe.start();
    loop.exec();
    pauses.elapsedMs = clock.elapsed();
    return pauses;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("MELODEX_ID_HOST", "127.0.0.1:9");

    // Hard links of one small file: 10,000 songs without 10,000 copies.
    const QString folder = home.filePath(QStringLiteral("music"));
    QDir().mkpath(folder);
    const QString original = QDir(folder).filePath(QStringLiteral("original.mp3"));
    QFile::copy(QStringLiteral(MELODEX_FIXTURE_DIR "/short_22k_mono_cbr32.mp3"), original);
    for (int i = 1; i < count; ++i) {
        const QByteArray link = QFile::encodeName(QDir(folder).filePath(QStringLiteral("song %1.mp3").arg(i)));
        if (::link(QFile::encodeName(original).constData(), link.constData()) != 0) {
            std::perror("link");
            return 1;
        }
    }

    CMainWindow window({QFile::encodeName(home.filePath(QStringLiteral("Melodex.prefs"))).toStdString(),
                        QFile::encodeName(home.filePath(QStringLiteral("Melodex.cache"))).toStdString()});
    window.SetTerminateHandler([] {});
    if (!window.Start()) return 1;
    window.Widget()->resize(1000, 600);

    QElapsedTimer idleFor;
    idleFor.start();
    const SPauses idle = Measure([&] { return idleFor.elapsed() > 2000; });

    window.OpenPaths({folder});
    CApp& app = window.App();
    // Adding ends with the adoption; the rebuild follows in the same tick.
    const SPauses adding = Measure([&] { return !app.adding && window.List().RowCount() == count; });

    std::printf("songs added: %d (list rows %d) in %.2f s\n", app.songs.Count(), window.List().RowCount(),
                adding.elapsedMs / 1000.0);
    QElapsedTimer rebuild;
    rebuild.start();
    window.List().Rebuild();
    const qint64 rebuildMs = rebuild.elapsed();
    QElapsedTimer controls;
    controls.start();
    app.UpdateControls();
    std::printf("one list rebuild: %lld ms, one control update: %lld ms\n", static_cast<long long>(rebuildMs),
                static_cast<long long>(controls.elapsed()));
    std::printf("event loop longest pause while adding: %lld ms (idle baseline: %lld ms)\n",
                static_cast<long long>(adding.longestMs), static_cast<long long>(idle.longestMs));
    std::fflush(stdout);
    std::_Exit(0);
}
