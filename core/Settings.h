#pragma once

// The listener's settings, tunelark.conf in the config folder: a file that
// people write by hand and the program only reads. Missing, it means the
// defaults.
//
//   # Tunelark's settings
//   notifications = off   # no desktop notification for a new title
//   history = on
//
// One "key = value" a line; blanks around key and value are dropped; '#'
// starts a comment (at the start of a line, or after a blank). Switches
// take on/off, true/false, yes/no or 1/0, in any case. A line that cannot be
// read, an unknown key or a value out of range leaves the default and is
// reported; the rest of the file still counts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

struct Settings {
    // A desktop notification for each station started and each new title.
    bool notifications = true;
    // Every title heard, appended to the history file.
    bool history = true;
    bool operator==(const Settings&) const = default;
};

// A larger file is not read: no settings file of this program is that long.
inline constexpr std::size_t MaxSettingsFileSize = std::size_t{64} << 10;

struct SettingsRead {
    Settings settings;
    // What was passed over, one text each ("line 3: unknown key \"x\""),
    // at most MaxSettingsProblems of them; `more` counts the rest.
    std::vector<std::string> problems;
    std::size_t more = 0;
};
inline constexpr std::size_t MaxSettingsProblems = 8;

SettingsRead ParseSettings(std::string_view bytes);

} // namespace tunelark
