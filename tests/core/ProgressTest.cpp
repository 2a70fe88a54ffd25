#include "core/Progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

struct Case {
    std::int32_t progress;
    std::int32_t progressMax;
    std::int32_t percent;
    int bar;
    const char* caption;
};

TEST(Progress, PercentBarAndCaption) {
    const Case cases[] = {
        {250, 1000, 25, 25, "25  %"},
        {0, 100, 0, 0, "0  %"},
        {100, 100, 100, 100, "100  %"},
        {-1, 1000, 0, 0, "0  %"},    // truncates toward zero, not down
        {-1, 50, -2, 0, "-2  %"},    // below the bar's range
        {5, 3, 166, 100, "166  %"},  // above it
        {7, -2, -350, 0, "-350  %"}, // a negative maximum flips the sign
        {-7, -2, 350, 100, "350  %"},
        // Progress x 100 beyond 32 bits: the exact quotient, not a wrapped one.
        {21474837, 100000000, 21, 21, "21  %"},
        {Max, Max, 100, 100, "100  %"},
        {Min, Min, 100, 100, "100  %"},
        {Max, 1, Max, 100, "2147483647  %"}, // quotient beyond 32 bits: saturated
        {Min, 1, Min, 0, "-2147483648  %"},
        {Min, -1, Max, 100, "2147483647  %"}, // would trap in 32-bit division
        {Max, Min, -99, 0, "-99  %"},
        {1, Max, 0, 0, "0  %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress) + " / " + std::to_string(c.progressMax));
        const auto shown = tunelark::ComputeProgress(c.progress, c.progressMax);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->Percent, c.percent);
        EXPECT_EQ(shown->Bar, c.bar);
        EXPECT_EQ(shown->Caption, c.caption);
    }
}

TEST(Progress, NoMaximumShowsNothingNew) {
    for (const std::int32_t progress : {0, 1, -1, 50, Min, Max}) {
        EXPECT_FALSE(tunelark::ComputeProgress(progress, 0).has_value()) << progress;
    }
}

} // namespace
