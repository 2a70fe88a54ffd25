// The window's volume keys.
#include "core/VolumeControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace tunelark {

// Googletest finds this printer by argument-dependent lookup, so it stands outside the unnamed
// namespace below. A level muted from 0.3 prints as "0 (muted from 0.3)".
void PrintTo(const VolumeLevel& level, std::ostream* os) {
    *os << level.volume;
    if (level.beforeMute) {
        *os << " (muted from " << *level.beforeMute << ")";
    }
}

namespace {

// The expected values lie on a grid of 0.05. From 0.52, between two grid points, up gives 0.55 and
// down gives 0.5, not 0.57 and 0.47.
TEST(VolumeKeys, StepOnAGridWithinTheRange) {
    struct Case {
        const char* why;
        VolumeLevel before;
        VolumeKey key;
        VolumeLevel after;
    } const cases[] = {
        {"up", {0.5, {}}, VolumeKey::Up, {0.55, {}}},
        {"down", {0.5, {}}, VolumeKey::Down, {0.45, {}}},
        {"up from between steps goes to the next step", {0.52, {}}, VolumeKey::Up, {0.55, {}}},
        {"down from between steps goes to the step below", {0.52, {}}, VolumeKey::Down, {0.5, {}}},
        {"up at the top stays", {1.0, {}}, VolumeKey::Up, {1.0, {}}},
        {"down at the bottom stays", {0.0, {}}, VolumeKey::Down, {0.0, {}}},
        {"down near the bottom", {0.01, {}}, VolumeKey::Down, {0.0, {}}},
        {"up near the top", {0.99, {}}, VolumeKey::Up, {1.0, {}}},
        {"mute remembers", {0.3, {}}, VolumeKey::Mute, {0.0, 0.3}},
        {"mute again gives it back", {0.0, 0.3}, VolumeKey::Mute, {0.3, {}}},
        {"unmute without a memory", {0.0, {}}, VolumeKey::Mute, {UnmuteVolume, {}}},
        {"up while muted goes up from nothing", {0.0, 0.3}, VolumeKey::Up, {0.05, {}}},
        {"down while muted stays at nothing", {0.0, 0.3}, VolumeKey::Down, {0.0, {}}},
        {"a volume out of range is taken as its end", {7.0, {}}, VolumeKey::Down, {0.95, {}}},
        {"a volume that is no number is taken as full",
         {std::numeric_limits<double>::quiet_NaN(), {}},
         VolumeKey::Down,
         {0.95, {}}},
    };
    for (const Case& c : cases) {
        const VolumeLevel after = AfterVolumeKey(c.before, c.key);
        // A tolerance, because grid values such as 0.55 have no exact form as a double.
        EXPECT_NEAR(after.volume, c.after.volume, 1e-9) << c.why;
        EXPECT_EQ(after.beforeMute.has_value(), c.after.beforeMute.has_value()) << c.why;
        // A memory on one side only has already failed the check above, which does not stop the
        // test, so both are looked at before either is dereferenced.
        if (after.beforeMute && c.after.beforeMute) {
            EXPECT_NEAR(*after.beforeMute, *c.after.beforeMute, 1e-9) << c.why;
        }
    }
}

TEST(VolumeKeys, TwentyStepsCrossTheWholeRangeExactly) {
    VolumeLevel level{0.0, {}};
    for (int i = 0; i < 20; ++i) {
        level = AfterVolumeKey(level, VolumeKey::Up);
    }
    // Exact on purpose: rounding errors adding up over twenty steps of 0.05 would show here.
    EXPECT_EQ(level.volume, 1.0);
    for (int i = 0; i < 20; ++i) {
        level = AfterVolumeKey(level, VolumeKey::Down);
        // A rounding error must not take a step below zero on the way down either.
        EXPECT_GE(level.volume, 0.0);
    }
    EXPECT_EQ(level.volume, 0.0);
}

} // namespace
} // namespace tunelark
