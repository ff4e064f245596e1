/*
 * Holds the animation of the change under way in a per-thread slot that Animate sets and restores,
 * plus one switch shared by all threads that makes the readers report none and 0 ms.
 */
#include "Animations.h"

#include <atomic>

namespace veltrine {

namespace {
thread_local Animation t_current = Animation::none;
std::atomic<bool> g_enabled{true};
} // namespace

Animate::Animate(Animation animation) : m_previous(t_current) { t_current = animation; }

// Restores the saved value, not none, so an outer scope applies again after an inner one ends.
Animate::~Animate() { t_current = m_previous; }

namespace Animations {

Animation current() { return g_enabled.load() ? t_current : Animation::none; }

void setEnabled(bool enabled) { g_enabled.store(enabled); }

bool enabled() { return g_enabled.load(); }

int durationMs(Animation animation)
{
    if (!g_enabled.load())
        return 0;
    switch (animation) {
    case Animation::none:
        return 0;
    case Animation::standard:
        return 250;
    case Animation::stateChange:
        return 500;
    case Animation::panelSpring:
        return 180;
    case Animation::settingsPane:
        return 220;
    }
    return 0;
}

} // namespace Animations
} // namespace veltrine
