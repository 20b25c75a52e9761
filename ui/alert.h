#pragma once
// Standard alerts and the offscreen drawing surface of the window layer.

#include <QImage>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class CWindow;

enum class EAlertKind { Stop = 0, Note = 1, Caution = 2 };

// How an alert blocks: the whole application, or only its parent window (a sheet).
enum class EAlertModality { Application, Window };

// A standard alert with one to three buttons (texts UTF-8, the first button
// leftmost in reading order of importance); returns the number of the button
// pressed, 1 to 3. defaultButton (1 to 3) is the default one; Escape answers
// the button titled "Cancel", else the last one. The cursor is the arrow
// while the alert is up.
int Alert(EAlertKind kind, const std::string& message, const std::string& detail,
          const std::vector<std::string>& buttons, int defaultButton, QWidget* parent = nullptr,
          EAlertModality modality = EAlertModality::Application);

// An offscreen drawing surface.
class COffscreen {
public:
    // Disposes the previous surface and makes a new one, erased to white.
    // Returns 0, or -108 (out of memory) when it cannot be made. With a
    // scale above 1 the surface holds that many pixels per point (for
    // high-density screens); width and height stay in points.
    int Create(int width, int height, int depth, double scale = 1);
    // A surface the size of the picture (":/pictures/NAME", SVG or PNG) with
    // the picture drawn at its origin; false when there is no such picture.
    bool LoadPicture(const QString& name, int depth, double scale = 1);
    // The painter of the surface, valid until EndDrawing.
    QPainter* BeginDrawing();
    void EndDrawing();
    // Draws the whole surface into another one, or into a picture control
    // (a QLabel) of a window, at x, y.
    void CopyToSurface(COffscreen& other, int x, int y) const;
    void CopyToWindow(CWindow& window, uint32_t pictureControl, int x, int y) const;
    void Dispose();

    const QImage& Image() const { return image_; }
    // For drawing pixel by pixel.
    QImage& Image() { return image_; }
    bool IsSet() const { return !image_.isNull(); }

private:
    QImage image_;
    std::unique_ptr<QPainter> painter_;
};
