#pragma once
// The preferences window "Prefs": the settings on four tabs (the service
// account, identification, the cache, iTunes) and the state of the account
// with its commands. One instance, made on first use and reused; it runs
// application-modally while shown.

#include <cstdint>
#include <string>

#include "ui/window.h"

class CApp;
class CPurchaseWindow;

// "Cache is empty.", or how many songs the cache holds and its size on disk.
std::string CacheDescription(int32_t songs, int64_t fileBytes);

class CPrefsWindow : public CWindow {
public:
    // mainWindow comes to the front after OK; purchase is the form that NEWA
    // and MORE hand over to.
    CPrefsWindow(CApp& app, CWindow& mainWindow, CPurchaseWindow& purchase);
    ~CPrefsWindow() override;

    // Fills the window from the settings and the account and runs it
    // modally; returns when it is closed (and, after NEWA or MORE, when the
    // purchase form is done with). While it is shown, a second call only
    // brings it to the front.
    void Open();
    // Fills the account tab from the account state and chooses the default button.
    void RefreshAccountTab();
    bool WelcomeShown() const { return welcomeShown_; }

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;
    void Tick() override;

private:
    enum class EHandOver { None, NewAccount, MoreIdentifications };

    void Fill();
    void ShowCache();
    // Stores the window's settings (keepOriginal only with OK) and saves them.
    void StoreSettings(bool withKeepOriginal);
    void SetDefaults();
    // The script box changed: install or remove the script at once.
    void ApplyScriptMenu();
    void Login();
    void DeleteCache();
    void ChooseDefaultButton();
    void ShowTabButtons();
    // Hides the window and ends its modal loop.
    void Finish();

    CApp& app_;
    CWindow& main_;
    CPurchaseWindow& purchase_;
    bool welcomeShown_ = false;
    EHandOver handOver_ = EHandOver::None;
    std::string handOverName_;
    std::string handOverPassword_;
};
