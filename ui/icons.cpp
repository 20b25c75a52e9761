#include "ui/icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Sizes rendered for every icon, at scale 1 and 2.
constexpr int kSizes[] = {16, 20, 24, 32, 48};

// Disabled icons are drawn faint, so they differ plainly from enabled ones
// whatever their colours.
constexpr qreal kDisabledOpacity = 0.35;

QIcon Render(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QIcon icon;
    for (const int size : kSizes) {
        for (const int scale : {1, 2}) {
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
                QPixmap pixmap(size * scale, size * scale);
                pixmap.fill(Qt::transparent);
                {
                    QPainter painter(&pixmap);
                    painter.setRenderHint(QPainter::Antialiasing);
                    if (mode == QIcon::Disabled) painter.setOpacity(kDisabledOpacity);
                    renderer.render(&painter);
                }
                pixmap.setDevicePixelRatio(scale);
                icon.addPixmap(pixmap, mode);
            }
        }
    }
    return icon;
}

}  // namespace

QIcon ThemedIcon(const QString& name) {
    // Keyed by the text colour too, so a theme change gets new pictures.
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    const QString key = name + QLatin1Char('|') + ink.name();
    // Kept to the end of the process (icons must not outlive the application object's teardown).
    static auto* cache = new QHash<QString, QIcon>;
    if (const auto found = cache->constFind(key); found != cache->constEnd()) return *found;
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", ink.name().toLatin1());
    const QIcon icon = Render(svg);
    cache->insert(key, icon);
    return icon;
}

QIcon SongStatusIcon(int32_t status) {
    static const char* const kNames[] = {"status-match",  "status-no-match", "status-own-values",
                                         "status-failed", "status-modified", "status-tagged"};
    if (status < 0 || status > 5) return {};
    return QIcon(QStringLiteral(":/songlist/icons/%1.svg").arg(QString::fromLatin1(kNames[status])));
}

QIcon ApplicationIcon() { return ThemedIcon(QStringLiteral("melodex")); }
