#pragma once
// The account purchase form "Purchase": a new account or more
// identifications are bought on the service's web pages, in the browser.
// For a new account the user then enters the name and password chosen there;
// the form checks them with the service's log-in check and, when the service
// knows them, stores them as the account. Runs application-modally.

#include <memory>
#include <string>

#include "ui/window.h"

class CApp;
struct CReloginJob;

enum class EPurchaseMode { NewAccount, MoreIdentifications };

// The purchase page for the mode; the account name goes along for more identifications.
std::string PurchasePageUrl(EPurchaseMode mode, const std::string& userName);

class CPurchaseWindow : public CWindow {
public:
    explicit CPurchaseWindow(CApp& app);
    ~CPurchaseWindow() override;

    // Runs the form; true when a new account was created, whose name and
    // password are then the account of the settings (not yet saved).
    bool Run(EPurchaseMode mode, const std::string& name = {}, const std::string& password = {});
    bool Checking() const { return job_ != nullptr; }

    void Initialize() override;
    bool HandleCommand(ControlSig command) override;
    void Tick() override;

private:
    void StartCheck();
    void UpdateButtons();
    void ShowStatus(const std::string& text, bool busy);
    void Finish();

    CApp& app_;
    EPurchaseMode mode_ = EPurchaseMode::NewAccount;
    std::unique_ptr<CReloginJob> job_;
    bool created_ = false;
};
