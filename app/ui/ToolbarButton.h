#pragma once

#include "Color.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>

namespace veltrine {

// One toolbar button: a 40 × 40 icon box over a white caption. The symbol is
// filled with its gradient under a blurred glow of the same symbol; an
// inactive (disabled) button shows the symbol in half-transparent blue with no
// glow and a dimmed caption. The caption is also the accessible name.
class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarButton(const QString& symbol, const QList<Color>& colors, const Color& blurColor,
                  qreal blurOpacity = 1.0, QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return text(); }
    QString symbol() const { return m_symbol; }
    // The icon box within the button.
    QRect iconRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int iconBox = 40;
    static constexpr int symbolSize = 26;
    static constexpr int inset = 6;
    static constexpr int labelSpacing = 4;
    static constexpr qreal glowRadius = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    QList<Color> m_colors;
    Color m_blurColor;
    qreal m_blurOpacity;
    QImage m_back; // the symbol as last rendered
    QString m_backKey;
};

} // namespace veltrine
