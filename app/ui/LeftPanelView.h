#pragma once

#include "Animations.h"
#include "StatusView.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace veltrine {

class AppState;
class StateTint;
class WellView;

// The main window's drop well: the state tint, a faint fill of the frame
// colour, the dashed border 8 px in from the edges (marching while the model
// asks for it) and, over them, the status view of the current state, chosen by
// its exact name. A new status view fades in over a picture of the old one.
// A click on the panel opens the open panel while idle.
class LeftPanelView : public QWidget {
    Q_OBJECT
public:
    explicit LeftPanelView(AppState& model, QWidget* parent = nullptr);

    StateTint* tint() const { return m_tint; }
    WellView* well() const { return m_well; }
    // The status view shown; null for an unknown state name or no machine.
    StatusView* statusView() const { return m_status; }
    // The state name the status view was chosen for.
    QString shownStateName() const { return m_shownName; }
    bool isCrossFading() const { return m_fade != nullptr; }

    // Chooses the status view for a state name (exact text); anything else
    // shows none.
    void showStatusFor(const QString& stateName, Animation animation = Animation::none);

    static constexpr int wellInset = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void appearanceChanged();
    // Ends a cross-fade at once: the new status view alone is shown.
    void finishCrossFade();
    StatusView* makeStatusView(const QString& stateName);

    AppState& m_model;
    StateTint* m_tint;
    WellView* m_well;
    QWidget* m_layer; // holds the status view and, while fading, the old picture
    QPointer<StatusView> m_status;
    QString m_shownName;
    QPixmap m_oldPicture;
    qreal m_fadeProgress = 1;
    QVariantAnimation* m_fade = nullptr;
    bool m_pressed = false;
};

} // namespace veltrine
