#pragma once

#include "StatusView.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStaticText>

class QVariantAnimation;

namespace veltrine {

class ProgressTracker;

// Running: the big percentage with the step above it and the stage and title
// below, the elapsed and remaining times in the lower corners, frame rate and
// speed in the upper ones. One custom-painted widget: every text is laid out
// when the model changes it, painting only draws the prepared texts that the
// update region touches, and a change repaints only the texts it altered.
class RunningStatusView : public StatusView {
    Q_OBJECT
public:
    RunningStatusView(AppState& model, ProgressTracker& progress, QWidget* parent = nullptr);
    ~RunningStatusView() override;

    // What is shown, for tests.
    QString stepText() const { return m_items[step].content; }
    bool isStepLineVisible() const { return m_stepVisible; }
    QRectF stepLineRect() const { return m_items[step].rect; }
    QString numberText() const { return m_items[number].content; }
    int numberPixelSize() const { return m_items[number].font.pixelSize(); }
    int percentPixelSize() const { return m_items[percent].font.pixelSize(); }
    QRectF numberRect() const { return m_items[number].rect; }
    QString stageText() const { return m_items[stage].content; }
    QRectF stageRect() const { return m_items[stage].rect; }
    QString titleText() const { return m_items[title].content; }
    QString elapsedText() const { return m_items[elapsedValue].content; }
    QString remainingText() const { return m_items[remainingValue].content; }
    QString fpsText() const { return m_items[fps].content; }
    QString speedText() const { return m_items[speed].content; }
    QColor cornerColor() const { return m_items[fps].color; }
    QColor numberColor() const { return m_items[number].color; }
    bool isRolling() const { return m_roll != nullptr; }
    // The part of the view every text together covers.
    QRegion inkRegion() const;

protected:
    void refresh(Animation animation) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum Item {
        step,
        number,
        percent,
        stage,
        title,
        elapsedLabel,
        elapsedValue,
        remainingLabel,
        remainingValue,
        fps,
        speed,
        itemCount
    };
    struct Text {
        QString content;
        QFont font;
        QColor color;
        qreal opacity = 1;
        bool tinted = false; // two copies: primary at 0.5, frame colour at 0.25
        Qt::Alignment alignment = Qt::AlignHCenter;
        QRectF rect; // where it is drawn, offsets included
        QStaticText prepared;
        bool operator==(const Text& o) const
        {
            return content == o.content && font == o.font && color == o.color
                   && opacity == o.opacity && rect == o.rect && tinted == o.tinted;
        }
    };
    void layOut(Text* texts) const;
    void drawText(QPainter& painter, const Text& text, const QPointF& shift = {},
                  qreal opacity = 1) const;
    void startRoll(const Text& previous, Animation animation);
    // Where the digits of a number stand: what the roll is clipped to.
    static QRectF digitsRect(const Text& text);

    ProgressTracker& m_progress;
    Text m_items[itemCount];
    bool m_stepVisible = false;
    QColor m_tint;
    QColor m_primary;
    // The number rolling from its last value.
    Text m_oldNumber;
    QVariantAnimation* m_roll = nullptr;
    qreal m_rollProgress = 1;
};

} // namespace veltrine
