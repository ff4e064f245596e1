#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace veltrine {

// Puts the in-app language into a window: the window's locale follows the
// "language" choice, the choice is mirrored into the next launch's language
// each time the window comes on screen and at every later change, and the
// window's texts are built again in the new language.
class LanguageOverride : public QObject {
    Q_OBJECT
public:
    using Retranslate = std::function<void()>;
    // Attaches to `window` (and is owned by it).
    LanguageOverride(QWidget* window, Retranslate retranslate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void languageChanged();

    QWidget* m_window;
    Retranslate m_retranslate;
};

} // namespace veltrine
