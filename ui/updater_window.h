#pragma once
// The update download window "Updater": the download's progress every
// second, its details and the release notes behind two disclosure triangles,
// and the folder chooser that comes first. One instance, made on first use;
// it runs application-modally while a download is shown.

#include "update/updater_window_port.h"
#include "ui/window.h"

class CApp;

class CUpdaterWindow : public CWindow, public IUpdaterWindow {
public:
    // mainWindow carries the folder chooser as a sheet.
    CUpdaterWindow(CApp& app, CWindow& mainWindow);
    ~CUpdaterWindow() override;

    // --- CWindow ---
    bool HandleCommand(ControlSig command) override;
    void Tick() override;

    // --- IUpdaterWindow ---
    int32_t ChooseFolder(const std::string& message, const std::string& clientKey, std::string& folder) override;
    void Prepare(const std::string& title, const std::string& releaseNotes, const std::string& progressHelp) override;
    void SetSize(int32_t width, int32_t height) override;
    void SetText(const std::string& control, const std::string& text) override;
    void SetProgress(int64_t minimum, int64_t maximum, int64_t value) override;
    void RunModal() override;
    void EndModal() override;

private:
    void ShowTriangle(ControlSig sig, bool open);

    CApp& app_;
    CWindow& main_;
};
