#pragma once
// The application's wait cursor as one window holds it: set once however
// often it is asked for, and given back when the holder goes.

#include <QApplication>

class CBusyCursor {
public:
    CBusyCursor() = default;
    CBusyCursor(const CBusyCursor&) = delete;
    CBusyCursor& operator=(const CBusyCursor&) = delete;
    ~CBusyCursor() { Set(false); }

    bool IsSet() const { return set_; }
    void Set(bool busy) {
        if (busy == set_) return;
        set_ = busy;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }

private:
    bool set_ = false;
};
