#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tunelark {

// What the page view's progress display shows for one progress report.
struct ProgressDisplay {
    std::int32_t Percent = 0; // Progress x 100 / ProgressMax, truncated toward zero
    int Bar = 0;              // Percent held to the bar's range 0..100
    std::string Caption;      // Percent, two blanks and "%", e.g. "25  %"
};

// Turns a (Progress, ProgressMax) report of the page view into what the bar
// and the percentage label show. A ProgressMax of 0 gives no display: the bar
// and the label keep what they show.
//
// Percent is the exact quotient Progress x 100 / ProgressMax truncated toward
// zero (so -1/1000 is 0, not -1). When Progress x 100 does not fit 32 bits
// (|Progress| > 21,474,836) the product is formed in 64 bits instead of
// wrapping, and a quotient beyond the 32-bit range (only possible for
// |ProgressMax| < 100) is saturated to INT32_MIN or INT32_MAX. Never throws
// anything but std::bad_alloc from the caption.
std::optional<ProgressDisplay> ComputeProgress(std::int32_t progress, std::int32_t progressMax);

} // namespace tunelark
