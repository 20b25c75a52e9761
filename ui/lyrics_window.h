#pragma once
// The lyrics window "LyricsFinder" over the core's lyrics finder: the song's
// lyrics to read and edit, the search of the two lyrics services, stepping
// through what was found, and saving into the file. One instance, made on
// first use; it runs application-modally with a 0.1-second timer.

#include <functional>
#include <memory>

#include "lyrics/lyrics_finder.h"
#include "lyrics/lyrics_window_port.h"
#include "ui/window.h"

class CLyricsWindow : public CWindow, public ILyricsWindow {
public:
    // refreshInspector shows the song again in the inspector once the window closes.
    explicit CLyricsWindow(std::function<void(CSong*)> refreshInspector);
    ~CLyricsWindow() override;

    // Shows the song's lyrics and runs the window until it is closed.
    void Open(CSong* song);
    CLyricsFinder& Finder() { return finder_; }

    // --- CWindow ---
    bool HandleCommand(ControlSig command) override;
    void Tick() override;

    // --- ILyricsWindow ---
    void SetVisible(const std::string& control, bool visible) override;
    void SetEnabled(const std::string& control, bool enabled) override;
    void SetText(const std::string& control, const std::string& text) override;
    std::string Text(const std::string& control) const override;
    void Focus(const std::string& control) override;
    void Show() override;
    void Hide() override;
    void RefreshInspector(CSong* song) override;
    void Alert(const std::string& message, const std::string& detail) override;

private:
    std::function<void(CSong*)> refreshInspector_;
    CLyricsFinder finder_;
    ControlSig focus_ = 0;  // asked for before the window was shown
};
