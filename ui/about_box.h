#pragma once
// The about box "About": the version, links to the product's pages, the
// check for a new version, and the credits show: 26 pictures that fly
// together from scattered pixels, stay sharp for a while (a picture with a
// link can then be clicked) and scatter again, one after another in an
// endless loop, at 50 frames a second. Every frame is drawn into a 32-bit
// offscreen canvas and reaches the window in one copy. Made on the first
// `abou` command and kept; the show stops when the box is hidden or another
// window comes to the front.

#include <QUrl>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ui/alert.h"
#include "ui/window.h"

class CApp;

class CAboutBox : public CWindow {
    Q_OBJECT

public:
    // What a picture links to.
    enum class ELink { None, ContactMail, HomePage };

    struct SItem {
        std::string picture;  // number of the picture, as decimal text
        int x = 0;            // top-left corner on the canvas, in points
        int y = 0;
        ELink link = ELink::None;
        int nextDelay = 0;  // ticks from this item's start to the next item's
        int countdown = 0;
        int riseFrames = 0;
        int riseCount = 0;
        double settle = 0;
        int holdFrames = 0;
        int holdCount = 0;
        double fade = 0;
        int state = 0;  // EState
        double alpha = 0;
        bool prepared = false;
        COffscreen image;
        // One particle per pixel of the picture that is not pure white, in
        // flat arrays made once: home pixel, four phases and four speeds,
        // position on the canvas (pixels of the surfaces).
        std::vector<int> homeX, homeY;
        std::vector<std::array<double, 4>> phase, speed;
        std::vector<int> posX, posY;
    };
    enum EState { kIdle = 0, kRising = 1, kSettling = 2, kSharp = 3, kFading = 4 };
    static constexpr int kItemCount = 26;

    CAboutBox(CApp& app, CWindow& mainWindow);
    ~CAboutBox() override;

    // The window from its form, the version, the canvas, the item table and
    // the 0.02 s timer. False when the form is missing.
    bool Create();
    // Shows the box in front and starts the show from the first picture
    // (and its timer).
    void ShowBox();

    bool Active() const { return active_; }
    const SItem& Item(int index) const { return items_[static_cast<size_t>(index)]; }
    const COffscreen& Canvas() const { return canvas_; }
    // Links open through this (the desktop's URL handler by default).
    void SetUrlOpener(std::function<void(const QUrl&)> opener) { openUrl_ = std::move(opener); }
    // The address behind a link.
    static QUrl LinkUrl(ELink link);

    void Initialize() override;
    bool ControlHit(ControlSig sig) override;
    bool HandleCommand(ControlSig command) override;
    bool UpdateCommandStatus(ControlSig command, QAction& item) override;
    void Tick() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HideBox();
    void ResetCheckText();
    void VersionCheckDisplay();
    void Prepare(SItem& item);
    void Animate(SItem& item);
    void DrawFrame();
    // The item in the sharp state with a link whose picture lies under the
    // point of the pane, if any.
    const SItem* LinkAt(QPoint point) const;
    void OpenLink(ELink link);

    CApp& app_;
    CWindow& mainWindow_;
    COffscreen background_;
    COffscreen canvas_;
    double scale_ = 1;  // surface pixels per point
    bool active_ = false;
    bool wasFront_ = false;  // the window has been the active one since ShowBox
    bool checking_ = false;  // a version check started here runs
    int64_t ticks_ = 0;
    std::array<SItem, kItemCount> items_;
    std::minstd_rand random_;
    std::function<void(const QUrl&)> openUrl_;
};
