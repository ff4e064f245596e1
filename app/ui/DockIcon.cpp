/*
 * Renders named SVG art from the application's resources into a square image, draws text over it
 * if asked and installs it as the window icon. follow() sends the model's icon changes to one of
 * the two set() overloads, which load the art through image() and finish in apply(), where the
 * process-wide state is updated. Missing art returns before apply(), so the previous icon and the
 * count stay.
 */
#include "DockIcon.h"

#include "AppState.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cstdio>

namespace veltrine {

namespace {

struct IconState {
    QImage current;
    int setCount = 0;
};

IconState& iconState()
{
    static auto* state = new IconState; // immortal, like the model that uses it
    return *state;
}

void apply(const QImage& image)
{
    // Recorded before the check below, so current() and setCount() also work without a GUI
    // application.
    IconState& state = iconState();
    state.current = image;
    ++state.setCount;
    // Without a GUI application (command-line tools, core tests) there is no
    // window icon to replace.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void reportMissing(const QString& name)
{
    const QByteArray line = "Image named " + name.toUtf8() + " not found.\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

std::optional<QImage> DockIcon::image(const QString& name)
{
    // The name becomes part of a resource path, where a slash would lead into another folder.
    if (name.isEmpty() || name.contains(u'/'))
        return std::nullopt;
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!renderer.isValid())
        return std::nullopt;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before anything is painted on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

void DockIcon::follow(const AppState& model)
{
    const auto draw = [](const ApplicationIcon& icon) {
        if (icon.overlayText.isEmpty())
            set(icon.name);
        else
            set(icon.name, icon.overlayText);
    };
    // The signal reports later changes only, so an icon already chosen is drawn here. An empty
    // name is skipped, as set() would print it as missing.
    if (!model.applicationIcon().name.isEmpty())
        draw(model.applicationIcon());
    QObject::connect(&model, &AppState::applicationIconChanged, &model, draw);
}

void DockIcon::set(const QString& name)
{
    const std::optional<QImage> art = image(name);
    if (!art) {
        reportMissing(name);
        return;
    }
    apply(*art);
}

void DockIcon::set(const QString& name, const QString& overlayText)
{
    const std::optional<QImage> art = image(name);
    if (!art) {
        reportMissing(name);
        return;
    }
    apply(withOverlay(*art, overlayText));
}

QImage DockIcon::withOverlay(const QImage& art, const QString& overlayText)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawImage(QRectF(0, 0, size, size), art);
    // Fonts need a GUI application; without one there is no icon to show.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return image;

    QFont font = QGuiApplication::font();
    font.setBold(true);
    // A size in pixels keeps the text in proportion to the 128-pixel art whatever the screen's
    // resolution.
    font.setPixelSize(25);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(overlayText);
    const double h = metrics.height();
    painter.setFont(font);
    painter.setPen(QColor(0, 255, 0)); // pure green, as the platform's "green" colour
    // The rectangle is as large as the measured text, so aligning to its top left still centres
    // it: text 60 wide starts at x 34. Text wider than the icon gets a negative x and loses both
    // ends equally.
    painter.drawText(QRectF((size - w) * 0.5, (size - h) * 0.5, w, h), Qt::AlignLeft | Qt::AlignTop,
                     overlayText);
    return image;
}

QImage DockIcon::current() { return iconState().current; }

int DockIcon::setCount() { return iconState().setCount; }

} // namespace veltrine
