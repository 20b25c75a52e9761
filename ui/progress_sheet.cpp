#include "ui/progress_sheet.h"

#include <algorithm>
#include <cmath>

namespace {

// The bar counts in thousandths of the work.
constexpr int kSteps = 1000;

}  // namespace

CProgressSheet::CProgressSheet(const char* windowName, std::function<void()> stop)
    : name_(windowName), stop_(std::move(stop)) {}

bool CProgressSheet::Ensure() { return HasWindow() || CreateFromNib(name_.c_str()); }

void CProgressSheet::Reset() {
    if (!HasWindow()) return;
    SetEnabled(Sig("STOP"), true);
    SetRange(Sig("PROG"), 0, kSteps, 0);
    SetText(Sig("STAT"), "");
}

void CProgressSheet::SetProgress(const std::string& text, double fraction) {
    if (!HasWindow()) return;
    if (fraction < 0) {
        SetIndeterminate(Sig("PROG"), true);
    } else {
        SetIndeterminate(Sig("PROG"), false);
        SetRange(Sig("PROG"), 0, kSteps, static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
    }
    SetText(Sig("STAT"), text);
}

bool CProgressSheet::HandleCommand(ControlSig command) {
    // Closing the sheet by its close box is a Stop too; the sheet itself
    // stays until the run has ended.
    if (command != Sig("STOP") && command != Sig("clos")) return false;
    if (IsEnabled(Sig("STOP"))) {
        Disable(Sig("STOP"));
        if (stop_) stop_();
    }
    return true;
}
