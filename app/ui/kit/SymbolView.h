#pragma once

#include "Color.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

namespace veltrine {

// One of the application's symbols filled top to bottom with the model's
// colours, with an optional effect: a repeating pulse, one bounce each time it
// comes on screen, or a continuous rotation. The effect's timer runs only
// while the symbol is visible and its window is not minimised.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    enum class Effect { none, pulse, bounceOnce, rotate };

    explicit SymbolView(QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    QString symbol() const { return m_name; }
    // Colours are resolved for the widget's scheme when drawn.
    void setColors(const QList<Color>& colors);
    // The symbol's height (and width) in logical pixels.
    void setSymbolSize(int pixels);
    int symbolSize() const { return m_size; }
    // `speed` 1 is the effect's normal pace; 0.5 half of it.
    void setEffect(Effect effect, qreal speed = 1.0);
    Effect effect() const { return m_effect; }

    // The bounce again, from its start.
    void replayBounce();
    bool isAnimating() const { return m_timer.isActive(); }

    QSize sizeHint() const override;

    // The effect curves, as functions of seconds since the effect started:
    // the symbol's opacity, its scale and its angle in degrees.
    static qreal pulseOpacity(qreal seconds);
    static qreal bounceScale(qreal seconds);
    static qreal rotationDegrees(qreal seconds);
    static constexpr qreal bounceSeconds = 0.6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTimer();
    const QImage& image();

    QString m_name;
    QList<Color> m_colors;
    int m_size = 50;
    Effect m_effect = Effect::none;
    qreal m_speed = 1.0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QImage m_image; // cached rendering
    QString m_imageKey;
    QWidget* m_watchedWindow = nullptr;
};

} // namespace veltrine
