/*
 * Builds the standard alert as a Qt message box and maps the button pressed back to its 1-based
 * number. COffscreen wraps a QImage sized in pixels (points times scale) and tagged with that
 * scale as its device pixel ratio, so painters on it work in points. BeginDrawing keeps one
 * painter open until EndDrawing. CopyToSurface draws through the target's open painter when it has
 * one. CopyToWindow paints onto the pixmap a QLabel already shows.
 */
#include "ui/alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "ui/window.h"

namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Roles set where Qt places each button. A title "Cancel" always rejects, whatever its place;
// otherwise the first button accepts, titles starting with "Don't" are destructive, and the rest
// are actions. For example {"Save", "Don't Save", "Cancel"} gives Accept, Destructive, Reject.
QMessageBox::ButtonRole RoleFor(const std::string& title, size_t index) {
    if (title == "Cancel") return QMessageBox::RejectRole;
    if (index == 0) return QMessageBox::AcceptRole;
    if (title.rfind("Don't", 0) == 0) return QMessageBox::DestructiveRole;
    return QMessageBox::ActionRole;
}

}  // namespace

int Alert(EAlertKind kind, const std::string& message, const std::string& detail,
          const std::vector<std::string>& buttons, int defaultButton, QWidget* parent, EAlertModality modality) {
    QMessageBox box(parent);
    box.setIcon(kind == EAlertKind::Stop ? QMessageBox::Critical
                : kind == EAlertKind::Note ? QMessageBox::Information
                                           : QMessageBox::Warning);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(Utf8(message));
    if (!detail.empty()) box.setInformativeText(Utf8(detail));
    box.setTextFormat(Qt::PlainText);
    // Window modality is used only when there is a parent to block; without one the alert blocks
    // the whole application.
    box.setWindowModality(modality == EAlertModality::Window && parent != nullptr ? Qt::WindowModal
                                                                                   : Qt::ApplicationModal);
    // An empty list gives a single "OK"; past three, only the first three titles are kept.
    std::vector<std::string> titles = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    if (titles.size() > 3) titles.resize(3);
    std::vector<QPushButton*> made;
    for (size_t i = 0; i < titles.size(); ++i) made.push_back(box.addButton(Utf8(titles[i]), RoleFor(titles[i], i)));
    // Clamped to 1..count and made zero-based. With two buttons, 5 picks the second and 0 picks
    // the first.
    const size_t chosenDefault = static_cast<size_t>(std::clamp(defaultButton, 1, static_cast<int>(made.size()))) - 1;
    box.setDefaultButton(made[chosenDefault]);
    const auto cancel = std::find(titles.begin(), titles.end(), std::string("Cancel"));
    // Escape answers the first "Cancel", else the last button.
    box.setEscapeButton(made[cancel != titles.end() ? static_cast<size_t>(cancel - titles.begin()) : made.size() - 1]);

    // Pushed and popped around exec, so a wait cursor already on the override stack does not show
    // over the alert.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    QApplication::restoreOverrideCursor();
    const auto pressed = std::find(made.begin(), made.end(), box.clickedButton());
    // Closed without a button (the window manager's close): the escape answer.
    if (pressed == made.end()) return static_cast<int>(cancel != titles.end() ? cancel - titles.begin() : made.size() - 1) + 1;
    return static_cast<int>(pressed - made.begin()) + 1;
}

// ---- COffscreen ----

int COffscreen::Create(int width, int height, int depth, double scale) {
    // Disposing first drops any open painter before its image is replaced.
    Dispose();
    // A depth of 16 or less gives 16-bit RGB; anything above gives premultiplied 32-bit ARGB.
    const QImage::Format format = depth <= 16 ? QImage::Format_RGB16 : QImage::Format_ARGB32_Premultiplied;
    // The scale is never below 1, and each pixel side is rounded and at least 1. For example,
    // 100×50 points at scale 1.5 gives 150×75 pixels.
    scale = std::max(1.0, scale);
    image_ = QImage(std::max(1, static_cast<int>(std::lround(width * scale))),
                    std::max(1, static_cast<int>(std::lround(height * scale))), format);
    if (image_.isNull()) return -108;
    image_.setDevicePixelRatio(scale);
    image_.fill(Qt::white);
    return 0;
}

bool COffscreen::LoadPicture(const QString& name, int depth, double scale) {
    const QString path = QStringLiteral(":/pictures/%1").arg(name);
    if (!QFile::exists(path)) return false;
    QImage picture;
    if (path.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid()) return false;
        // An SVG is rendered at its default size in points, so it is drawn sharp at the surface's
        // scale.
        const QSize size = renderer.defaultSize();
        if (Create(size.width(), size.height(), depth, scale) != 0) return false;
        QPainter painter(&image_);
        renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
        return true;
    }
    if (!picture.load(path)) return false;
    if (Create(picture.width(), picture.height(), depth, scale) != 0) return false;
    QPainter painter(&image_);
    // A bitmap is drawn into a rectangle of its own pixel size in points, so at scale 2 it is
    // stretched to twice as many pixels.
    painter.drawImage(QRectF(0, 0, picture.width(), picture.height()), picture);
    return true;
}

QPainter* COffscreen::BeginDrawing() {
    if (image_.isNull()) return nullptr;
    // The painter is made once and reused until EndDrawing.
    if (!painter_) painter_ = std::make_unique<QPainter>(&image_);
    return painter_.get();
}

void COffscreen::EndDrawing() { painter_.reset(); }

void COffscreen::CopyToSurface(COffscreen& other, int x, int y) const {
    if (image_.isNull() || other.image_.isNull()) return;
    // A second QPainter may not be opened on an image that is already being painted, so the open
    // one is reused.
    if (other.painter_) {
        other.painter_->drawImage(x, y, image_);
        return;
    }
    QPainter painter(&other.image_);
    painter.drawImage(x, y, image_);
}

void COffscreen::CopyToWindow(CWindow& window, uint32_t pictureControl, int x, int y) const {
    auto* label = window.Control<QLabel>(pictureControl);
    if (label == nullptr || image_.isNull()) return;
    // The label's current pixmap is reused, so earlier copies stay. It is replaced by a
    // transparent one, at least 1×1 point, when it is missing or the screen's pixel ratio has
    // changed.
    QPixmap canvas = label->pixmap();
    const qreal ratio = label->devicePixelRatioF();
    if (canvas.isNull() || canvas.devicePixelRatio() != ratio) {
        canvas = QPixmap(label->size().expandedTo(QSize(1, 1)) * ratio);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
    }
    {
        QPainter painter(&canvas);
        painter.drawImage(x, y, image_);
    }
    label->setPixmap(canvas);
}

void COffscreen::Dispose() {
    painter_.reset();
    image_ = QImage();
}
