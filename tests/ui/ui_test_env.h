#pragma once
// Window tests: one QApplication for the whole program on the offscreen
// platform (made by a global test environment), and helpers that answer
// alerts and let the event loop run.

#include <QString>
#include <functional>

// Runs pending events (timers that are due, posted events, deferred deletes).
void ProcessEvents();

// Answers the next application- or window-modal message box by pressing the
// button with this text, as soon as it is up.
void AnswerNextAlert(const QString& buttonText);
// The texts of the message boxes answered so far (text, then informative text).
QString LastAlertText();
// The icon of the last one answered, as QMessageBox::Icon.
int LastAlertIcon();

// Runs the event loop until the condition holds; false after limitMs.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 10000);
