#pragma once
// The rename window: file by file the current name and the proposed one,
// the name pattern with its presets, and the decisions Rename, Skip, Rename
// All and Cancel (Stop while renaming all). It only shows what the rename
// session tells it and hands the user's commands to the session.

#include <string>
#include <vector>

#include "fileops/rename_session.h"
#include "ui/busy_cursor.h"
#include "ui/window.h"

class CRenameWindow : public CWindow, public IRenameWindow {
public:
    CRenameWindow() = default;
    ~CRenameWindow() override;

    // Makes the window (first use) without running it; false without its form.
    bool Prepare();
    CRenameSession* Session() const { return session_; }
    // The status text shown on the progress bar.
    std::string StatusText() const;

    // --- IRenameWindow ---
    void SetPresets(const std::vector<std::string>& patterns) override;
    void RunModal(CRenameSession& session) override;
    void EndModal() override;
    void Close() override;
    void SetLayout(ERenameLayout layout, int width, int height) override;
    void SetProgress(int32_t value, int32_t maximum, const std::string& status) override;
    void ShowBusy(bool shown) override;
    void SetBusyCursor(bool busy) override;
    void EnableDecisions(bool enabled) override;
    void EnableCancel(bool enabled) override;
    void SetCancelTitle(const std::string& title) override;
    void SetCurrentName(const std::string& name) override;
    void SetNewName(const std::string& name) override;
    std::string NewName() const override;
    void SetPattern(const std::string& pattern) override;
    std::string Pattern() const override;
    bool PatternHasFocus() const override;
    void FocusNewName() override;
    void FocusPattern() override;
    int ShowError(const std::string& message, const std::string& detail) override;

    // --- CWindow ---
    void Initialize() override;
    bool HandleCommand(ControlSig command) override;
    void Tick() override;

private:
    void FillPresetMenu();

    CRenameSession* session_ = nullptr;
    std::vector<std::string> presets_;
    CBusyCursor busyCursor_;
};
