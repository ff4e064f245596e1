#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace veltrine {

class AppState;

// The application's icon, which taskbars and window switchers show (the
// "Dock icon"): the art and figure the model asks for
// (AppState::applicationIcon). Main thread only.
class DockIcon {
public:
    static constexpr int size = 128;

    // Draws the model's icon now and each time the model sets one.
    static void follow(const AppState& model);

    // The named icon art of the application, rendered at size × size; none
    // when there is no art of that name.
    static std::optional<QImage> image(const QString& name);

    // Makes the named art the application icon. Missing art prints
    // "Image named <name> not found." and leaves the icon alone.
    static void set(const QString& name);
    // The named art with `overlayText` drawn centred on it in bold green.
    static void set(const QString& name, const QString& overlayText);

    // The picture drawn onto the art for `overlayText` (no side effects).
    static QImage withOverlay(const QImage& art, const QString& overlayText);

    // The icon last set, and how often an icon was set since start.
    static QImage current();
    static int setCount();
};

} // namespace veltrine
