/*
 * Sends everything the application would show in a window to standard error, one line each,
 * through Note, which drops empty text and text equal to the previous line. Ask answers at once
 * with the button named by answer_, or else the default. Alert also keeps each line in alerts_,
 * which callers count. Both clear lastLine_ so that a repeated question or alert is still printed.
 */
#include "cli/cli_shell.h"

#include <cstdio>

#include "app/control_state.h"
#include "cli/json_value.h"
#include "foundation/utf8.h"

void CCliShell::Note(const std::string& text) {
    // The repeat test uses the raw text, before RepairUtf8 and the newline replacement.
    if (text.empty() || text == lastLine_) return;
    lastLine_ = text;
    // A two-line sheet text becomes one line.
    std::string shown = RepairUtf8(text);
    for (char& c : shown)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
}

void CCliShell::SetStatusText(const std::string& text) {
    lastStatus_ = text;
    Note(text);
}

void CCliShell::ShowProgress(const std::string& title) { Note(title); }

void CCliShell::SetProgress(const std::string& text, double /*fraction*/) { Note(text); }

void CCliShell::HideProgress() {}

int CCliShell::Ask(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
                   int defaultButton) {
    int chosen = defaultButton;
    // The last button equal to answer_ wins. With buttons {"Cancel", "Replace"} and answer_
    // "Replace", 1 is returned and the line ends " [Replace]". An out-of-range default is returned
    // as is, with no bracket shown.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (!answer_.empty() && buttons[i] == answer_) chosen = static_cast<int>(i);
    std::string line = message;
    if (!detail.empty()) line += " " + detail;
    if (chosen >= 0 && static_cast<size_t>(chosen) < buttons.size()) line += " [" + buttons[chosen] + "]";
    lastLine_.clear();
    Note(line);
    return chosen;
}

void CCliShell::Alert(const std::string& message, const std::string& detail) {
    const std::string line = detail.empty() ? message : message + ": " + detail;
    alerts_.push_back(line);
    lastLine_.clear();
    Note(line);
}

void CCliShell::ShowControls(const CControlState& state) {
    // Prints only when followStatusLine is set and the status line changed since the last one
    // shown.
    if (!followStatusLine || state.statusLine == lastStatusLine_) return;
    lastStatusLine_ = state.statusLine;
    Note(state.statusLine);
}
