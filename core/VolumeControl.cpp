#include "core/VolumeControl.h"

#include <algorithm>
#include <cmath>

namespace tunelark {
namespace {

// Grid steps of a volume, allowing for the error of a sum of steps.
constexpr double Slack = 1e-6;

double OnGrid(double steps) {
    return std::clamp(steps * VolumeStep, 0.0, 1.0);
}

} // namespace

VolumeLevel AfterVolumeKey(const VolumeLevel& level, VolumeKey key) {
    const double volume = std::isfinite(level.volume) ? std::clamp(level.volume, 0.0, 1.0) : 1.0;
    switch (key) {
    case VolumeKey::Up:
        return {OnGrid(std::floor(volume / VolumeStep + Slack) + 1), std::nullopt};
    case VolumeKey::Down:
        return {OnGrid(std::ceil(volume / VolumeStep - Slack) - 1), std::nullopt};
    case VolumeKey::Mute:
        if (volume > 0.0) {
            return {0.0, volume};
        }
        return {level.beforeMute.value_or(UnmuteVolume), std::nullopt};
    }
    return level;
}

} // namespace tunelark
