#pragma once

// The volume keys of the window: up and down in steps on a fixed grid, and
// mute, which a second press (or a step up) undoes.

#include <optional>

namespace tunelark {

inline constexpr double VolumeStep = 0.05;
// What unmuting gives when the volume before the mute is not known (the
// program started with the volume at 0).
inline constexpr double UnmuteVolume = 0.5;

enum class VolumeKey { Up, Down, Mute };

struct VolumeLevel {
    double volume = 1.0; // 0.0 .. 1.0
    // Set while muted by the key: the volume to go back to.
    std::optional<double> beforeMute;
    bool operator==(const VolumeLevel&) const = default;
};

// The level after a key. Up and Down go to the next multiple of VolumeStep
// above or below, within 0 .. 1; Up while muted goes up from 0. Mute at a
// volume above 0 remembers it and goes to 0; Mute at 0 goes back to the
// remembered volume, else to UnmuteVolume. A volume set from elsewhere (the
// media controls) is simply the level's volume: the caller replaces it and
// drops `beforeMute`.
VolumeLevel AfterVolumeKey(const VolumeLevel& level, VolumeKey key);

} // namespace tunelark
