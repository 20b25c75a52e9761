#pragma once
// A real main window over an application whose files live in a temporary
// folder, whose identification service is the local fake and whose clock
// moves only when the test says so. Ticks are driven by the test (the
// window's own timer runs too, but the manual clock keeps the core's timing
// in the test's hands).

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "library/add_songs.h"
#include "foundation/text.h"
#include "identify/http_test_support.h"
#include "support/fake_id_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/song_list_view.h"
#include "ui_test_env.h"

// A song file whose reading holds the add run until Release, so the test
// can look at the run in progress.
class CGate {
public:
    CGate(CApp& app, std::string path) : path_(std::move(path)) {
        std::filesystem::copy_file(FixtureFile("short_44k_stereo_cbr128.mp3"), path_);
        if (!app.addOperation) app.addOperation = std::make_unique<CAddOperation>();
        app.addOperation->beforeReading = [state = state_, gate = path_](const std::string& path) {
            if (path != gate) return;
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
        };
    }
    ~CGate() { Release(); }
    const std::string& Path() const { return path_; }
    void Release() {
        const std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct SState {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::string path_;
    std::shared_ptr<SState> state_ = std::make_shared<SState>();
};

class MainWindowTest : public HttpTest {
protected:
    // An instant analysis: the fake service answers every query.
    static void FakeDigest(const char*, char* digest, int32_t* fileSize, int32_t* playingTime, int32_t* bitrate) {
        CopyBounded(digest, 33, "0123456789abcdef0123456789abcdef");
        *fileSize = 4000000;
        *playingTime = 240;
        *bitrate = 128;
    }
    static void FakeToken(const char*, char* destination, size_t capacity) { CopyBounded(destination, capacity, "TOKEN"); }

    void TearDown() override {
        window.reset();
        ProcessEvents();
        HttpTest::TearDown();
    }

    // Writes the preferences with this account (empty: none), then starts the window.
    void Start(const char* user = "", const char* password = "", int32_t left = 10) {
        {
            CApp writer(NullShell(), Paths());
            CopyBounded(writer.prefs.userName, sizeof writer.prefs.userName, user);
            CopyBounded(writer.prefs.password, sizeof writer.prefs.password, password);
            writer.prefs.identificationsLeft = left;
            writer.prefs.autoVersionCheck = 0;
            writer.prefs.iTunesScriptMenu = 0;
            writer.SaveSettings();
        }
        window = std::make_unique<CMainWindow>(Paths());
        window->SetTerminateHandler([this] { ++terminations; });
        // Without an account the preferences open modally during the start;
        // unless the test wants them, they are cancelled as a user would.
        std::unique_ptr<QTimer> closer;
        if (user[0] == '\0' && closePrefsAtStart) closer = CancelWhenShown("Prefs");
        ASSERT_TRUE(window->Start());
        window->App().idAnalysis = CIdAnalysis{FakeDigest, FakeToken};
        window->App().prefs.requestRetries = 0;
        // The start-up log-in check answers from the fake service.
        if (user[0] != '\0') {
            ASSERT_TRUE(TickUntil([&] { return !window->App().reloginJob; }));
        }
    }

    // Presses CANC of the window named name as soon as it runs modally, for
    // as long as the timer lives.
    static std::unique_ptr<QTimer> CancelWhenShown(const char* name) {
        auto poll = std::make_unique<QTimer>();
        poll->setInterval(5);
        QTimer* timer = poll.get();
        QObject::connect(timer, &QTimer::timeout, [timer, name] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                CWindow* shown = widget->objectName() == QLatin1String(name) ? CWindow::OwnerOf(widget) : nullptr;
                if (shown == nullptr || !shown->InModalLoop() || !widget->isVisible()) continue;
                timer->stop();
                shown->HandleCommand(Sig("CANC"));
                return;
            }
        });
        poll->start();
        return poll;
    }

    CAppPaths Paths() const { return {dir.File("Melodex.prefs"), dir.File("Melodex.cache")}; }
    CApp& App() { return window->App(); }
    CSongListView& List() { return window->List(); }

    // One main-timer tick as the window's timer runs it, 0.1 s later.
    void TickOnce() {
        TestClock().Advance(0.1);
        window->Tick();
        ProcessEvents();
    }
    bool TickUntil(const std::function<bool()>& condition, int limitMs = 10000) {
        for (int waited = 0; waited < limitMs; waited += 2) {
            TickOnce();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // A song of a file in the temporary folder, added to the list in memory.
    CSong& AddSong(const std::string& name, const char* title) {
        auto song = std::make_unique<CSong>();
        song->fileRef = MakeFileRef(dir.Copy(FixtureFile("short_44k_stereo_cbr128.mp3"), name).c_str());
        CopyBounded(song->tags.title, sizeof song->tags.title, title);
        song->savedTags = song->tags;
        song->lengthSeconds = 3;
        song->sampleRate = 44100;
        return App().songs.Append(std::move(song));
    }
    void Rebuild() {
        App().listDirty = true;
        TickOnce();
    }

    std::string Text(ControlSig sig) { return window->GetText(sig); }
    std::string DrawerText(ControlSig sig) { return window->Drawer().GetText(sig); }

    CTempDir dir;
    CFakeIdService service;
    CScopedEnv idHost{"MELODEX_ID_HOST", service.Host().c_str()};
    std::unique_ptr<CMainWindow> window;
    int terminations = 0;
    bool closePrefsAtStart = true;
};
