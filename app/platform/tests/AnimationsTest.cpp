/*
 * Checks that nested animation scopes override one another and that the shared switch silences
 * them.
 */
#include "Animations.h"

#include <gtest/gtest.h>

namespace veltrine {

TEST(AnimationsTest, ScopesNestAndTheSwitchTurnsThemOff)
{
    EXPECT_EQ(Animations::current(), Animation::none);
    {
        Animate outer(Animation::stateChange);
        EXPECT_EQ(Animations::current(), Animation::stateChange);
        {
            Animate inner(Animation::standard);
            EXPECT_EQ(Animations::current(), Animation::standard);
        }
        EXPECT_EQ(Animations::current(), Animation::stateChange);
        // The outer scope stays open while the switch is off, so current() drops to none without
        // any scope ending. Turning it on again also keeps the disabled state from leaking into
        // later tests.
        Animations::setEnabled(false);
        EXPECT_EQ(Animations::current(), Animation::none);
        EXPECT_EQ(Animations::durationMs(Animation::stateChange), 0);
        Animations::setEnabled(true);
        EXPECT_EQ(Animations::durationMs(Animation::stateChange), 500);
    }
    EXPECT_EQ(Animations::current(), Animation::none);
}

} // namespace veltrine
