// melodex-installer: installs the Melodex.app folder and the companion script
// that sit beside it, or removes an installation.

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "installer/installer_window.h"
#include "ui/icons.h"

int main(int argc, char** argv) {
    // --version is answered before QApplication is made, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("melodex-installer %s\n", MELODEX_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodex Installer"));
    QApplication::setApplicationVersion(QStringLiteral(MELODEX_VERSION));
    QApplication::setWindowIcon(ApplicationIcon());
    // The bundle folder is the executable's own folder, where Melodex.app and Sonaria must sit.
    CInstallerWindow window(DefaultInstallerFolders(QCoreApplication::applicationDirPath().toStdString()));
    if (!window.CreateFromNib("Installer")) {
        std::fprintf(stderr, "melodex-installer: the window cannot be made\n");
        return 1;
    }
    // Queued: the quit runs only after the emitting handler returns to the event loop.
    QObject::connect(&window, &CInstallerWindow::quitRequested, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    window.Show();
    return application.exec();
}
