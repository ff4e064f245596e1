/*
 * Filters one widget's events and calls back when its scheme differs from the last one reported.
 */
#include "ColorSchemeObserver.h"

#include <QEvent>
#include <QWidget>

namespace veltrine {

ColorSchemeObserver::ColorSchemeObserver(QWidget* widget, Callback onChange)
    : QObject(widget)
    , m_widget(widget)
    , m_onChange(std::move(onChange))
{
    widget->installEventFilter(this);
}

bool ColorSchemeObserver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        // An empty m_reported means not shown yet: palette changes before that are skipped, as the
        // first show reads the palette anyway.
        if (event->type() == QEvent::Show && !m_reported) {
            m_reported = colorSchemeOf(m_widget);
            m_onChange(*m_reported);
        } else if (event->type() == QEvent::PaletteChange && m_reported) {
            const ColorScheme scheme = colorSchemeOf(m_widget);
            if (scheme != *m_reported) {
                // Stored before the call, so a palette change made inside the callback is compared
                // with the new scheme.
                m_reported = scheme;
                m_onChange(scheme);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace veltrine
