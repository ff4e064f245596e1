#pragma once

#include "Color.h"

#include <QList>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace veltrine {

// The drop well's dashed rounded border in the state's colours. Marching, its
// dashes move 20 points a second; the position depends on the clock alone, so
// two borders drawn at one instant match, and a marching border at a whole
// second looks exactly like the static one. Only the band along the outline is
// redrawn by the march.
class WellView : public QWidget {
    Q_OBJECT
public:
    explicit WellView(QWidget* parent = nullptr);

    void setColors(const QList<Color>& colors);
    const QList<Color>& colors() const { return m_colors; }
    void setMarching(bool marching);
    bool isMarching() const { return m_marching; }
    bool isTimerRunning() const { return m_timer.isActive(); }
    // The 50-ms step timer (tests drive the march by hand).
    QTimer& stepTimer() { return m_timer; }

    // The dash phase in points for a date given as seconds since
    // 2001-01-01 00:00:00 UTC: −20 × the fractional second.
    static double dashPhase(double secondsSince2001);
    // The clock the march reads, in milliseconds since the Unix epoch; tests
    // pin it. An empty function restores the real clock.
    static void setClock(std::function<qint64()> clock);
    static qint64 nowMsecs();
    static double secondsSince2001(qint64 msecsSinceEpoch);

    // The band along the outline that the march redraws.
    QRegion ringRegion() const;
    // One step of the march (the 50-ms timer calls it).
    void advance();

    static constexpr qreal lineWidth = 2.0;
    static constexpr qreal cornerRadius = 10.0;
    static constexpr int stepMs = 50;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTimer();

    QList<Color> m_colors;
    bool m_marching = false;
    QTimer m_timer;
    QWidget* m_watchedWindow = nullptr;
};

} // namespace veltrine
