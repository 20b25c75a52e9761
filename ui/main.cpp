// melodex: the desktop application.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"

namespace {

constexpr char kUsage[] =
    "Usage: melodex [FILE|FOLDER]...\n"
    "\n"
    "Melodex, the MP3 tag manager. Opens its window and adds the given MP3\n"
    "files and folders to the song list. When Melodex is already running, the\n"
    "files are handed to it and this start ends.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -v, --version  show the version and exit\n"
    "\n"
    "melodex-cli offers the same functions on the command line.\n";

// Any non-empty QT_QPA_PLATFORM counts as a display, which leaves the choice to Qt's platform
// plugin; otherwise an X11 or Wayland display must be named.
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    // These work without a display.
    for (int i = 1; i < argc; ++i) {
        // The first option found wins: "melodex -v -h" prints only the version.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("melodex %s\n", MELODEX_VERSION);
            return 0;
        }
        // Anything after "--" is never read as an option, and a lone "-" counts as a path rather
        // than an option.
        if (std::strcmp(argv[i], "--") == 0) break;
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "melodex: unknown option %s\n\n%s", argv[i], kUsage);
            // Exit code 2 marks a usage error, 1 a start that failed and 0 success.
            return 2;
        }
    }
    // Checked before QApplication is made, so a start without a display ends with this message and
    // code 1.
    if (!HasDisplay()) {
        std::fputs("melodex: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start Melodex inside a desktop session, or use melodex-cli for scripts.\n",
                   stderr);
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Melodex"));
    QApplication::setApplicationVersion(QStringLiteral(MELODEX_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Melodex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("melodex"));
    QApplication::setWindowIcon(ApplicationIcon());

    QStringList paths;
    bool options = true;
    // Options were already handled above, so every argument except the first "--" becomes a path
    // made absolute against this process's folder. For example, "melodex a.mp3 -- -b.mp3" gives
    // both files.
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
            continue;
        }
        paths << QFileInfo(QFile::decodeName(argv[i])).absoluteFilePath();
    }

    CSingleInstance instance;
    // If a running Melodex takes the paths, this start ends with 0; otherwise this process listens
    // for later starts.
    if (instance.HandOver(paths)) return 0;
    instance.Listen();

    CMainWindow window;
    // Paths handed over by a later start bring the window forward, restored if minimised, before
    // they are added.
    QObject::connect(&instance, &CSingleInstance::pathsReceived, &window, [&window](const QStringList& handed) {
        QWidget* widget = window.Widget();
        if (widget != nullptr) {
            widget->showNormal();
            widget->raise();
            widget->activateWindow();
        }
        // Started by the companion script, the request file waits too.
        window.App().ApplicationActivated();
        window.OpenPaths(handed);
    });
    // The shell is told each time the application becomes active.
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &window,
                     [&window](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) window.App().ApplicationActivated();
                     });
    // Start fails only when the window description cannot be built.
    if (!window.Start()) {
        std::fputs("melodex: the window descriptions are missing from this build.\n", stderr);
        return 1;
    }
    // The command-line paths are added once the window is up; an empty list does nothing.
    window.OpenPaths(paths);
    // The window asks the application to end after the preferences are
    // saved; closing the last window does nothing by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
