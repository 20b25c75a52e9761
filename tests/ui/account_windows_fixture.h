#pragma once
// The preferences and the purchase form inside a real main window: they run
// application-modally, so each test's steps run from inside the modal loop.
// Web pages asked for are recorded instead of opened; the companion script
// and the Trash live in the temporary folder.

#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "url_recorder.h"
#include "ui/prefs_window.h"
#include "ui/purchase_window.h"

// The object of the shown window named name, if it is of class T.
template <typename T>
T* FindWindow(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String(name)) continue;
        if (auto* found = dynamic_cast<T*>(CWindow::OwnerOf(widget))) return found;
    }
    return nullptr;
}

// The default push button of the window, as its signature (0: none).
inline ControlSig DefaultButton(const CWindow& window) {
    for (QPushButton* button : window.Widget()->findChildren<QPushButton*>())
        if (button->isDefault()) return SigFromName(button->objectName());
    return 0;
}

class AccountWindowsTest : public MainWindowTest {
protected:
    // Runs the steps as soon as the window named name is shown modally, then
    // closes it (with close) if the steps left it shown.
    template <typename T>
    void WhenModal(const char* name, std::function<void(T&)> steps, bool* ran, ControlSig close = Sig("CANC")) {
        QTimer* poll = Poller();
        QObject::connect(poll, &QTimer::timeout, [poll, name, steps = std::move(steps), ran, close] {
            T* shown = FindWindow<T>(name);
            if (shown == nullptr || !shown->InModalLoop() || !shown->IsVisible()) return;
            poll->stop();
            steps(*shown);
            *ran = true;
            if (shown->IsVisible()) shown->HandleCommand(close);
        });
        poll->start();
    }

    // A 5 ms timer that ends with the test, so that a poll whose window never
    // came cannot reach into a later test.
    QTimer* Poller() {
        pollers.push_back(std::make_unique<QTimer>());
        pollers.back()->setInterval(5);
        return pollers.back().get();
    }

    // Opens the preferences and runs the steps inside their modal loop.
    void InPrefs(std::function<void(CPrefsWindow&)> steps) {
        bool ran = false;
        WhenModal<CPrefsWindow>("Prefs", std::move(steps), &ran);
        window->HandleCommand(Sig("pref"));
        EXPECT_TRUE(ran);
    }

    // Ticks the main window (from inside a modal loop, too) until the
    // condition holds, without moving the clock: a loaded machine must not
    // turn a slow answer into a time-out.
    bool TickInside(const std::function<bool()>& condition) {
        return WaitUntil([&] {
            window->Tick();
            return condition();
        });
    }

    CScopedEnv dataHome{"XDG_DATA_HOME", dir.File("data").c_str()};
    CUrlRecorder urls;
    std::vector<std::unique_ptr<QTimer>> pollers;
};
