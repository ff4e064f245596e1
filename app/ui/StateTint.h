#pragma once

#include "Animations.h"
#include "Color.h"

#include <QWidget>

class QVariantAnimation;

namespace veltrine {

class AppState;

// The faint state-coloured background of the left panel and the settings
// panel: a gentle top-to-bottom gradient of one colour at opacity 0.05. When
// the colour really changes inside an animation, the old tint fades out while
// the new one fades in; an equal colour changes nothing. It takes no clicks.
class StateTint : public QWidget {
    Q_OBJECT
public:
    explicit StateTint(QWidget* parent = nullptr);

    Color color() const { return m_color; }
    // `animation` is the one of the change under way (Animations::current(),
    // read in the change slot); none changes at once.
    void setColor(const Color& color, Animation animation = Animation::none);
    // Follows the model's frame colour from now on, starting with its current one.
    void followFrameColor(AppState& appState);

    // Whether a cross-fade is under way.
    bool isFading() const;

    static constexpr qreal opacity = 0.05;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Color m_color;
    Color m_previous;
    qreal m_fade = 1.0; // share of the new tint, 0…1
    QVariantAnimation* m_animation = nullptr;
};

} // namespace veltrine
