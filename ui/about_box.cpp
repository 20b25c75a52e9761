/*
 * Runs the about window. A timer every 0.02 s plays a looping list of credit pictures as clouds of
 * particles over a background, and the window's check text starts a version check and blinks until
 * it ends. Tick chains the pictures through countdowns, Animate moves each picture through rising,
 * settling, sharp and fading states, and DrawFrame blends the particles onto a canvas that is
 * copied into the "ABOU" pane. Sharp pictures that carry a link can be clicked, through LinkAt and
 * eventFilter. Prepare and DrawFrame rely on scale_, the surfaces and the items that Initialize
 * sets up.
 */
#include "ui/about_box.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app.h"
#include "foundation/config.h"

namespace {

// 0.02 s per tick gives 50 ticks a second; every frame count below is in ticks.
constexpr double kTickSeconds = 0.02;
// How far a particle strays from home, in points.
constexpr double kAmplitudeX = 127;
// The span is half of each amplitude, and it multiplies a sum of two sines in [-2, 2], so at full
// amplitude the offset stays within ±127 points across and ±96 points down.
constexpr double kAmplitudeY = 96;
constexpr char kCheckText[] = "Check for a new version...";
constexpr char kCheckingText[] = "          Checking...";
constexpr char kNoNewVersionText[] = "No new version available.";
// These match the application's versionCheckState values for a check in flight and for a check
// that offered another version.
constexpr int kVersionChecking = 1;
constexpr int kAnotherVersion = 3;

// One credit: the picture number, its top-left corner in points, the ticks it spends rising and
// held sharp, the ticks from its own start until the next row starts, and the link a click opens.
struct SItemRow {
    int picture, x, y, riseFrames, holdFrames, nextDelay;
    CAboutBox::ELink link;
};

// The credits, in the order they play.
constexpr SItemRow kItems[CAboutBox::kItemCount] = {
    {340, 125, 85, 20, 210, 70, CAboutBox::ELink::None},
    {341, 157, 106, 20, 140, 250, CAboutBox::ELink::None},
    {335, 125, 85, 20, 210, 70, CAboutBox::ELink::None},
    {337, 146, 106, 20, 140, 250, CAboutBox::ELink::ContactMail},
    {333, 120, 75, 20, 1555, 70, CAboutBox::ELink::None},
    {351, 155, 100, 20, 190, 40, CAboutBox::ELink::None},
    {334, 155, 120, 20, 160, 40, CAboutBox::ELink::None},
    {342, 155, 140, 20, 130, 40, CAboutBox::ELink::None},
    {352, 155, 160, 20, 100, 200, CAboutBox::ELink::None},
    {366, 155, 140, 20, 190, 40, CAboutBox::ELink::None},
    {367, 155, 120, 20, 160, 40, CAboutBox::ELink::None},
    {368, 155, 100, 20, 130, 200, CAboutBox::ELink::None},
    {353, 155, 100, 20, 190, 30, CAboutBox::ELink::None},
    {355, 155, 120, 20, 160, 30, CAboutBox::ELink::None},
    {354, 155, 140, 20, 130, 30, CAboutBox::ELink::None},
    {356, 155, 160, 20, 100, 200, CAboutBox::ELink::None},
    {358, 155, 100, 20, 190, 30, CAboutBox::ELink::None},
    {361, 155, 160, 20, 160, 30, CAboutBox::ELink::None},
    {359, 155, 120, 20, 130, 30, CAboutBox::ELink::None},
    {360, 155, 139, 20, 100, 200, CAboutBox::ELink::None},
    {362, 155, 100, 20, 190, 40, CAboutBox::ELink::None},
    {363, 155, 120, 20, 140, 40, CAboutBox::ELink::None},
    {364, 155, 140, 20, 130, 40, CAboutBox::ELink::None},
    {365, 155, 160, 20, 80, 200, CAboutBox::ELink::None},
    {357, 130, 70, 30, 550, 100, CAboutBox::ELink::None},
    {350, 125, 100, 200, 310, 800, CAboutBox::ELink::HomePage},
};

// Picture 340 becomes "340.svg".
QString PictureName(const std::string& number) { return QString::fromStdString(number) + QStringLiteral(".svg"); }

}  // namespace

// The random generator is seeded from the device, and every link goes out through openUrl_, which
// defaults to the desktop services.
CAboutBox::CAboutBox(CApp& app, CWindow& mainWindow)
    : app_(app), mainWindow_(mainWindow), random_(std::random_device{}()),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

CAboutBox::~CAboutBox() { Destroy(); }

// None gives an empty URL, which OpenLink rejects, so such pictures open nothing.
QUrl CAboutBox::LinkUrl(ELink link) {
    switch (link) {
        case ELink::ContactMail:
            return QUrl(QStringLiteral("mailto:support@") + QString::fromStdString(ConfigValue(EConfigKey::WebHost)));
        case ELink::HomePage:
            return QUrl(QString::fromStdString(ConfigValue(EConfigKey::HomePage)));
        case ELink::None:
            break;
    }
    return {};
}

bool CAboutBox::Create() {
    if (!CreateFromNib("About")) return false;
    SetText(Sig("VERS"), app_.appVersion);
    ResetCheckText();
    // The check text blinks without moving what stands beside it.
    for (const ControlSig sig : {Sig("CHTX"), Sig("CHUN")}) {
        // Only controls present in the nib get the policy.
        if (QWidget* control = GetControl(sig)) {
            QSizePolicy policy = control->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            control->setSizePolicy(policy);
        }
    }
    StartTimer(kTickSeconds);
    return true;
}

void CAboutBox::Initialize() {
    // Surfaces hold the screen's pixels, so the show stays sharp on
    // high-density screens; positions and amplitudes scale with them.
    scale_ = std::max(1.0, Widget()->devicePixelRatioF());
    // If the background picture is missing, a blank 440 × 250 surface still gives the frame its
    // size.
    if (!background_.LoadPicture(QStringLiteral("138.svg"), 32, scale_)) background_.Create(440, 250, 32, scale_);
    const QImage& back = background_.Image();
    // The canvas is created with the background's size in points at the same scale, so both hold
    // the same pixels.
    canvas_.Create(static_cast<int>(back.width() / scale_), static_cast<int>(back.height() / scale_), 32, scale_);
    // The pane is fixed to the background's device-independent size, so it matches the canvas
    // copied into it.
    if (QWidget* pane = GetControl(Sig("ABOU"))) pane->setFixedSize(back.deviceIndependentSize().toSize());
    // Copies the table into items_ in order; the runtime counters are left for ShowBox to reset.
    for (size_t i = 0; i < items_.size(); ++i) {
        SItem& item = items_[i];
        const SItemRow& row = kItems[i];
        item.picture = std::to_string(row.picture);
        item.x = row.x;
        item.y = row.y;
        item.link = row.link;
        item.riseFrames = row.riseFrames;
        item.holdFrames = row.holdFrames;
        item.nextDelay = row.nextDelay;
    }
}

void CAboutBox::ResetCheckText() {
    SetText(Sig("CHTX"), kCheckText);
    SetEnabled(Sig("CHTX"), true);
    SetVisible(Sig("CHTX"), true);
    SetVisible(Sig("CHUN"), true);
}

void CAboutBox::ShowBox() {
    // The window is created only on the first show, and a failed creation shows nothing.
    if (!HasWindow() && !Create()) return;
    active_ = true;
    // Cleared so that the box cannot hide itself before it has been in front once.
    wasFront_ = false;
    // Every item restarts idle. Only the last one gets a countdown, and because Tick starts the
    // item after the one whose countdown ends, the ring begins with item 0.
    for (SItem& item : items_) {
        item.countdown = 0;
        item.riseCount = 0;
        item.holdCount = 0;
        item.settle = 0;
        item.fade = 0;
        item.alpha = 0;
        item.state = kIdle;
    }
    // The next tick starts the first picture.
    items_.back().countdown = 1;
    // A check begun during an earlier showing no longer drives the text.
    checking_ = false;
    ResetCheckText();
    StartTimer(kTickSeconds);
    Show();
    Widget()->activateWindow();
    // Draws at once, so a frame is visible before the first tick.
    DrawFrame();
}

void CAboutBox::HideBox() {
    active_ = false;
    // No wake-ups while nobody sees the box; ShowBox starts the timer again.
    StopTimer();
    Hide();
}

bool CAboutBox::ControlHit(ControlSig sig) {
    // The check text is the button that starts a check.
    if (sig == Sig("CHTX")) return HandleCommand(Sig("URL2"));
    return false;
}

bool CAboutBox::HandleCommand(ControlSig command) {
    switch (command) {
        case Sig("URL1"):
            OpenLink(ELink::HomePage);
            return true;
        case Sig("URL3"):
            // Opens the web host's front page over HTTPS.
            openUrl_(QUrl(QStringLiteral("https://") + QString::fromStdString(ConfigValue(EConfigKey::WebHost)) +
                          QStringLiteral("/")));
            return true;
        case Sig("URL2"):
            SetText(Sig("CHTX"), kCheckingText);
            Disable(Sig("CHTX"));
            HideControl(Sig("CHUN"));
            // true starts a manual check; automatic checks pass false.
            app_.StartVersionCheck(true);
            // A check that could not start (no network, said by an alert)
            // has nothing to wait for.
            checking_ = app_.versionCheckState == kVersionChecking;
            if (!checking_) ResetCheckText();
            return true;
        case Sig("clos"):
            HideBox();
            return true;
        default:
            // Other commands, and their menu status below, are left to the main window.
            return mainWindow_.HandleCommand(command);
    }
}

bool CAboutBox::UpdateCommandStatus(ControlSig command, QAction& item) {
    return mainWindow_.UpdateCommandStatus(command, item);
}

void CAboutBox::OpenLink(ELink link) {
    const QUrl url = LinkUrl(link);
    if (url.isValid() && !url.isEmpty()) openUrl_(url);
}

void CAboutBox::VersionCheckDisplay() {
    // Does nothing unless this box started the check.
    if (!checking_) return;
    if (app_.versionCheckState == kVersionChecking) {
        // Blinks on a 20-tick cycle: ticks 0 to 9 visible, 10 to 19 hidden, so 0.2 s each. The
        // retained size keeps the neighbouring controls in place.
        SetVisible(Sig("CHTX"), ticks_ / 10 % 2 == 0);
        return;
    }
    checking_ = false;
    // When another version was offered the button comes back; any other ending leaves "No new
    // version available." visible.
    if (app_.versionCheckState == kAnotherVersion) {
        ResetCheckText();
    } else {
        SetText(Sig("CHTX"), kNoNewVersionText);
        SetVisible(Sig("CHTX"), true);
    }
}

void CAboutBox::Tick() {
    ++ticks_;
    VersionCheckDisplay();
    if (!active_ || !HasWindow()) return;
    // The box goes away when the user brings another window to the front
    // (not while an alert of the application is up). Activation arrives
    // after showing on most desktops, so only a box that was in front counts.
    if (Widget()->isActiveWindow()) {
        wasFront_ = true;
    } else if (wasFront_ && QApplication::activeModalWidget() == nullptr) {
        HideBox();
        return;
    }

    std::array<bool, kItemCount> ended{};
    // Counts down every running countdown first and notes which ones reached zero on this tick.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].countdown != 0) ended[i] = --items_[i].countdown == 0;
    // Started after the countdowns, so every delay is exactly its ticks.
    for (size_t i = 0; i < items_.size(); ++i) {
        if (!ended[i]) continue;
        // The last item's successor wraps to item 0, so the credits loop. Each started item gets
        // its own nextDelay, so row 0 waits 70 ticks before row 1 starts.
        SItem& next = items_[(i + 1) % items_.size()];
        next.state = kRising;
        next.riseCount = 0;
        next.countdown = next.nextDelay;
        Prepare(next);
    }
    // Idle items are skipped here and in DrawFrame.
    for (SItem& item : items_)
        if (item.state != kIdle) Animate(item);
    DrawFrame();
}

void CAboutBox::Prepare(SItem& item) {
    // Loading and particle extraction happen once per item. A failed load leaves no particles, so
    // the item stays invisible while its timing still runs.
    if (!item.prepared) {
        item.prepared = true;
        if (!item.image.LoadPicture(PictureName(item.picture), 32, scale_)) return;
        const QImage& image = item.image.Image();
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Pure white pixels, whatever their alpha, get no particle; every other pixel
                // becomes one particle at its own pixel coordinates.
                if ((line[x] & 0xFFFFFFu) == 0xFFFFFFu) continue;
                item.homeX.push_back(x);
                item.homeY.push_back(y);
            }
        }
        const size_t count = item.homeX.size();
        item.phase.resize(count);
        item.speed.resize(count);
        item.posX.resize(count);
        item.posY.resize(count);
    }
    // Each start draws new phase bases from 0 to 9, so a picture scatters differently every time.
    const double r1 = static_cast<double>(random_() % 10);
    const double r2 = static_cast<double>(random_() % 10);
    for (size_t i = 0; i < item.homeX.size(); ++i) {
        const auto n = static_cast<double>(i + 1);
        // Phases spread along the particle index; for i = 0 (n = 1) they are r1 + 0.2, r1 - 0.02,
        // r2 + 0.2 and r2 - 0.02.
        item.phase[i] = {r1 + 0.2 * n, r1 - 0.02 * n, r2 + 0.2 * n, r2 - 0.02 * n};
        std::array<double, 4>& speed = item.speed[i];
        // Each speed is 0 to 0.009 radians per tick.
        for (double& s : speed) s = 0.001 * static_cast<double>(random_() % 10);
        // Signs vary with the index: n = 1 flips speeds 2 and 0, n = 3 flips only speed 2, and n =
        // 6 flips neither.
        if ((i + 1) % 2 == 1) speed[2] = -speed[2];
        if ((i + 1) % 3 != 0) speed[0] = -speed[0];
    }
}

void CAboutBox::Animate(SItem& item) {
    double amplitude = 0;
    switch (item.state) {
        case kRising:
            // Alpha climbs to 0.5 by half the rise and then holds there; with riseFrames 20 it is
            // 0.25 at riseCount 5. Particles swing at full amplitude.
            item.alpha = std::min(0.5, static_cast<double>(item.riseCount) / item.riseFrames);
            amplitude = 1;
            if (++item.riseCount >= item.riseFrames) {
                item.state = kSettling;
                item.settle = 1;
            }
            break;
        case kSettling:
            // Alpha goes from 0.5 toward 1 while the amplitude shrinks by 0.65 each tick. Starting
            // from 1, it drops below 0.05 after seven ticks, since 0.65^7 ≈ 0.049.
            item.alpha = 0.5 + 0.5 * (1 - item.settle);
            amplitude = item.settle;
            item.settle *= 0.65;
            if (item.settle < 0.05) {
                item.state = kSharp;
                item.holdCount = 0;
            }
            break;
        case kSharp:
            item.alpha = 1;
            amplitude = 0;
            // Held still and opaque for holdFrames ticks.
            if (++item.holdCount >= item.holdFrames) {
                item.state = kFading;
                item.fade = 1;
            }
            break;
        case kFading:
            item.alpha = item.fade;
            // The swing grows back as alpha falls by 5% a tick. 0.95^180 is below 0.0001, so
            // fading lasts 180 ticks, about 3.6 s.
            amplitude = 1 - item.fade;
            item.fade *= 0.95;
            if (item.fade < 0.0001) {
                item.state = kIdle;
                return;
            }
            break;
        default:
            return;
    }
    // Item origins are in points and are scaled to pixels; home coordinates come from the scaled
    // picture and are already in pixels.
    const double originX = item.x * scale_;
    const double originY = item.y * scale_;
    const double spanX = amplitude * kAmplitudeX * scale_ / 2;
    const double spanY = amplitude * kAmplitudeY * scale_ / 2;
    for (size_t i = 0; i < item.homeX.size(); ++i) {
        std::array<double, 4>& phase = item.phase[i];
        const std::array<double, 4>& speed = item.speed[i];
        for (size_t k = 0; k < 4; ++k) phase[k] += speed[k];
        // posX and posY are canvas pixel positions.
        item.posX[i] = static_cast<int>(originX + item.homeX[i] + spanX * (std::sin(phase[0]) + std::sin(phase[1])));
        item.posY[i] = static_cast<int>(originY + item.homeY[i] + spanY * (std::sin(phase[2]) + std::sin(phase[3])));
    }
}

void CAboutBox::DrawFrame() {
    // Nothing is drawn until both surfaces exist.
    if (!canvas_.IsSet() || !background_.IsSet()) return;
    QImage& canvas = canvas_.Image();
    const QImage& back = background_.Image();
    // Each frame starts from a copy of the background.
    if (canvas.size() == back.size() && canvas.format() == back.format())
        std::memcpy(canvas.bits(), back.constBits(), static_cast<size_t>(back.sizeInBytes()));
    const int width = canvas.width();
    const int height = canvas.height();
    // The stride counts 32-bit pixels per row, since both surfaces are created at depth 32 and a
    // row may be padded.
    const auto stride = static_cast<size_t>(canvas.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<QRgb*>(canvas.bits());
    for (const SItem& item : items_) {
        if (item.state == kIdle || item.homeX.empty()) continue;
        const QImage& image = item.image.Image();
        const auto imageStride = static_cast<size_t>(image.bytesPerLine() / 4);
        const auto* imagePixels = reinterpret_cast<const QRgb*>(image.constBits());
        const double alpha = item.alpha;
        // In every state except sharp, each particle is drawn two pixels wide, which is why x
        // stops at width - 2.
        const bool doubled = item.state != kSharp;
        for (size_t i = 0; i < item.homeX.size(); ++i) {
            const int x = item.posX[i];
            const int y = item.posY[i];
            // Particles off the canvas, or in its last column or row, are skipped.
            if (x < 0 || y < 0 || x > width - 2 || y > height - 2) continue;
            QRgb& at = pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
            const QRgb from = imagePixels[static_cast<size_t>(item.homeY[i]) * imageStride +
                                          static_cast<size_t>(item.homeX[i])];
            // Blends canvas and picture colour by the item's alpha: at alpha 0.5, a canvas channel
            // of 200 and a picture channel of 100 give 150. The result is opaque.
            const auto mix = [alpha](int canvasChannel, int imageChannel) {
                return std::min(255, static_cast<int>(canvasChannel * (1 - alpha) + imageChannel * alpha));
            };
            at = qRgb(mix(qRed(at), qRed(from)), mix(qGreen(at), qGreen(from)), mix(qBlue(at), qBlue(from)));
            if (doubled) (&at)[1] = at;
        }
    }
    canvas_.CopyToWindow(*this, Sig("ABOU"), 0, 0);

    // The cursor follows links only while the box is active.
    if (!active_) return;
    if (QWidget* pane = GetControl(Sig("ABOU"))) {
        const bool overLink = LinkAt(pane->mapFromGlobal(QCursor::pos())) != nullptr;
        // The shape is set only when it changes, not on every frame.
        if (overLink != (pane->cursor().shape() == Qt::PointingHandCursor))
            pane->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

const CAboutBox::SItem* CAboutBox::LinkAt(QPoint point) const {
    for (const SItem& item : items_) {
        // Only a sharp picture with a link and a loaded image can be hit, and the first match in
        // table order wins.
        if (item.state != kSharp || item.link == ELink::None || !item.image.IsSet()) continue;
        const QSize size = item.image.Image().deviceIndependentSize().toSize();
        // The hit area is the picture's size in points, placed at its x and y.
        if (QRect(QPoint(item.x, item.y), size).contains(point)) return &item;
    }
    return nullptr;
}

bool CAboutBox::eventFilter(QObject* watched, QEvent* event) {
    // A click opens the link of the sharp picture under it, once per click.
    if (event->type() == QEvent::MouseButtonPress && active_ && watched == GetControl(Sig("ABOU"))) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            if (const SItem* item = LinkAt(press->position().toPoint())) {
                OpenLink(item->link);
                // The press is consumed; other events and presses that hit no link go to CWindow.
                return true;
            }
        }
    }
    return CWindow::eventFilter(watched, event);
}
