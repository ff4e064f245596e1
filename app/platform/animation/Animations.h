#pragma once

namespace veltrine {

// The animations a model change may ask the views to use.
enum class Animation {
    none,
    standard,     // the platform's default ease, 0.25 s
    stateChange,  // the state entries' ease-in-out, 0.5 s
    panelSpring,  // the settings panel's spring
    settingsPane, // the settings window's height, ease-in-out, 0.22 s
};

// Sets the animation of the changes made while it lives, on this thread:
//     Animate scope(Animation::stateChange);
//     model.setFrameColor(...);
// Views read Animations::current() in their change slots. Scopes nest.
class Animate {
public:
    explicit Animate(Animation animation);
    ~Animate();
    Animate(const Animate&) = delete;
    Animate& operator=(const Animate&) = delete;

private:
    Animation m_previous;
};

namespace Animations {

// The animation of the change under way; none outside a scope and while
// animations are switched off.
Animation current();

// Tests switch animations off so every change lands at once.
void setEnabled(bool enabled);
bool enabled();

// Duration in milliseconds; 0 for none.
int durationMs(Animation animation);

} // namespace Animations
} // namespace veltrine
