#pragma once
// Commands that open windows with classes of their own (the tag editor, the
// player, the lyrics finder, the about box, the preferences, the iTunes
// import, renaming, the update download) reach them through this one table,
// so each window is wired in one place when it is built. A command without a
// route is disabled in the menus and on the buttons, never pretended.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/window.h"

class CMainWindow;

class CWindowRoutes {
public:
    using Route = std::function<void()>;

    void Set(ControlSig command, Route route) { routes_[command] = std::move(route); }
    bool Has(ControlSig command) const { return routes_.contains(command); }
    // Runs the route; false when there is none.
    bool Run(ControlSig command) const {
        const auto found = routes_.find(command);
        if (found == routes_.end()) return false;
        found->second();
        return true;
    }

    // Keeps a window that no command opens (the update download) as long as the routes.
    void Keep(std::shared_ptr<void> window) { kept_.push_back(std::move(window)); }

    // Listeners called whenever the main window shows the application's state
    // anew (a window that shows the account follows it at once).
    void OnStateShown(std::function<void()> listener) { stateListeners_.push_back(std::move(listener)); }
    void StateShown() const {
        for (const auto& listener : stateListeners_) listener();
    }

private:
    std::map<ControlSig, Route> routes_;
    std::vector<std::function<void()>> stateListeners_;
    std::vector<std::shared_ptr<void>> kept_;
};

// Installs the routes of every window that exists (called once by the main
// window at start-up).
void InstallWindowRoutes(CMainWindow& window, CWindowRoutes& routes);
