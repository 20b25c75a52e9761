#pragma once
// A progress sheet of a long operation (adding, saving, finding duplicates):
// a progress bar PROG, a status text STAT and a Stop button STOP. The owner's
// tick copies the job's progress in; Stop only disables itself and calls the
// owner's stop, which sets the job's cancel flag.

#include <functional>
#include <string>

#include "ui/window.h"

class CProgressSheet : public CWindow {
public:
    // stop is called once when the user presses Stop (or closes the sheet).
    CProgressSheet(const char* windowName, std::function<void()> stop);

    const std::string& Name() const { return name_; }
    // Makes the window from its form on first use.
    bool Ensure();
    // Text and fraction done (0 to 1); a negative fraction makes the bar
    // indeterminate (the total is not known yet).
    void SetProgress(const std::string& text, double fraction);
    // Ready for a new run: Stop enabled, the bar empty.
    void Reset();

    bool HandleCommand(ControlSig command) override;

private:
    std::string name_;
    std::function<void()> stop_;
};
