// One QApplication for every window test, on the offscreen platform so the
// tests run without a display and never show a window on one.

#include "ui_test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns about every window operation it lacks.
void QuietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

class CQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The tests never need a display, whatever the caller's session has.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        previousHandler = qInstallMessageHandler(QuietOffscreenWarnings);
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Melodex"));
    }
    void TearDown() override {
        QApplication::closeAllWindows();
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registered before main runs; gtest owns the environment.
::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

QString lastAlert;
int lastAlertIcon = 0;
int alertsSeen = 0;

}  // namespace

void ProcessEvents() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AnswerNextAlert(const QString& buttonText) {
    // Polls from the modal loop the alert runs.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, buttonText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        lastAlert = box->text() + QLatin1Char('|') + box->informativeText();
        lastAlertIcon = box->icon();
        // MELODEX_SHOT_DIR=FOLDER keeps a picture of each alert, to look at.
        const QString shots = qEnvironmentVariable("MELODEX_SHOT_DIR");
        if (!shots.isEmpty()) box->grab().save(shots + QStringLiteral("/alert-%1.png").arg(++alertsSeen));
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << buttonText.toStdString() << " in alert " << lastAlert.toStdString();
        box->reject();
    });
    poll->start();
}

QString LastAlertText() { return lastAlert; }

int LastAlertIcon() { return lastAlertIcon; }

bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) return false;
        ProcessEvents();
        QThread::msleep(2);
    }
    return true;
}
