#include "core/Progress.h"

#include <algorithm>
#include <limits>

namespace tunelark {

std::optional<ProgressDisplay> ComputeProgress(std::int32_t progress, std::int32_t progressMax) {
    if (progressMax == 0) {
        return std::nullopt;
    }
    // 64 bits hold every product (|2^31 x 100| < 2^38) and every quotient,
    // including INT32_MIN x 100 / -1, which would trap in 32 bits.
    const std::int64_t exact = std::int64_t{progress} * 100 / progressMax;
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();

    ProgressDisplay shown;
    shown.Percent = static_cast<std::int32_t>(std::clamp(exact, lo, hi));
    shown.Bar = static_cast<int>(std::clamp<std::int32_t>(shown.Percent, 0, 100));
    shown.Caption = std::to_string(shown.Percent) + "  %";
    return shown;
}

} // namespace tunelark
