/*
 * Keeps one window in step with the language setting, by an event filter for its showing and by
 * the settings' change signal. The constructor sets the locale but does not call the callback, so
 * the first texts are the caller's work.
 */
#include "LanguageOverride.h"

#include "LanguageChoice.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"

#include <QEvent>
#include <QWidget>

namespace veltrine {

LanguageOverride::LanguageOverride(QWidget* window, Retranslate retranslate)
    : QObject(window)
    , m_window(window)
    , m_retranslate(std::move(retranslate))
{
    window->setLocale(language::currentLocale());
    window->installEventFilter(this);
    connect(&SettingsManager::shared(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            languageChanged();
    });
}

bool LanguageOverride::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns.
    if (watched == m_window && event->type() == QEvent::Show && !event->spontaneous())
        language::applyLanguagePreference();
    return QObject::eventFilter(watched, event);
}

void LanguageOverride::languageChanged()
{
    language::applyLanguagePreference();
    // Set before the callback, which may read the window's locale.
    m_window->setLocale(language::currentLocale());
    if (m_retranslate)
        m_retranslate();
}

} // namespace veltrine
