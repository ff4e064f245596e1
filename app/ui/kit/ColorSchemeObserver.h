#pragma once

#include "ColorScheme.h"

#include <QObject>

#include <functional>
#include <optional>

class QWidget;

namespace veltrine {

// Reports the colour scheme a widget is drawn in: once when it first comes on
// screen, then at every palette change that changes the scheme. (Qt 6.4 has
// no desktop colour-scheme notification; the window palette is what counts.)
class ColorSchemeObserver : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(ColorScheme)>;
    // Watches `widget` (and is owned by it).
    ColorSchemeObserver(QWidget* widget, Callback onChange);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    Callback m_onChange;
    std::optional<ColorScheme> m_reported;
};

} // namespace veltrine
