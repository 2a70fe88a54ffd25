#pragma once

// What the program remembers between runs, and where it keeps it: the
// volume and the last station played, in a small state file that only the
// program writes. Whatever the file holds, reading it gives a usable state:
// a missing, empty, cut-short, oversized, binary or foreign file gives the
// defaults (for the whole file, or for the one value that is bad), never an
// error that stops the start.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark {

// $XDG_STATE_HOME/tunelark, by default ~/.local/state/tunelark: the state
// file and the title history.
std::string StateFolder(std::string_view xdgStateHome, std::string_view home);
// $XDG_CONFIG_HOME/tunelark, by default ~/.config/tunelark: the settings.
std::string ConfigFolder(std::string_view xdgConfigHome, std::string_view home);

inline constexpr std::string_view StateFileName = "state";
inline constexpr std::string_view HistoryFileName = "history.tsv";
inline constexpr std::string_view SettingsFileName = "tunelark.conf";

// The first line of a state file in the format below. A file that starts
// otherwise (another program's, a later format, garbage) gives the defaults.
inline constexpr std::string_view StateHeader = "tunelark-state 1";
// A larger file is not read: it is not one this program wrote.
inline constexpr std::size_t MaxStateFileSize = std::size_t{64} << 10;
// The longest station name and stream address remembered, in bytes (the
// station list's own line limit).
inline constexpr std::size_t MaxStateValueLength = 4096;

inline constexpr double DefaultVolume = 1.0;

// A station as the list names it: the state finds it again by these two,
// wherever an update has moved it.
struct LastStation {
    std::string name;
    std::string stream;
    bool operator==(const LastStation&) const = default;
};

struct DesktopState {
    double volume = DefaultVolume; // 0.0 .. 1.0
    std::optional<LastStation> station;
    bool operator==(const DesktopState&) const = default;
};

// The file's text:
//
//   tunelark-state 1
//   volume=0.35
//   station-name=Radio Example
//   station-stream=http://radio.example/live
//
// UTF-8, one "key=value" a line, each line ended by a line feed. In values,
// a backslash, a line feed and a carriage return are written as \\, \n and
// \r; every other byte stands as it is. A station is written only when both its
// values are within MaxStateValueLength bytes and are UTF-8, so that what is
// written is always read back the same.
std::string FormatState(const DesktopState& state);

// Reads the file's bytes. Only a file that starts with StateHeader, is at
// most MaxStateFileSize bytes and holds no NUL byte is read; anything else
// gives the defaults. Within it, each value stands on its own:
//  - a line without its final line feed was cut short and counts as absent;
//  - unknown keys are passed over (a later version may add some);
//  - the volume must be a plain decimal number; one outside 0 to 1 is
//    brought to the nearer end (2.0 gives 1, -0.1 gives 0); anything else
//    (a NaN, an infinity, text) leaves the default volume;
//  - the station needs both its name and its stream, each non-empty, within
//    the bound, UTF-8, with valid escapes; otherwise there is none.
// When a key appears twice, the later line counts. When the whole file is
// passed over, `problem` (if given) gets why: "empty", "larger than 65536
// bytes", "not a text file" or "not a state file of this program".
DesktopState ParseState(std::string_view bytes, std::string* problem = nullptr);

// One station of the list, as FindLastStation compares it: its name and
// its stream address, in the same form as the remembered ones.
struct StationKey {
    std::string_view name;
    std::string_view stream;
};

// The row of the remembered station in a list of `count` rows, or nothing.
// The first row with both the name and the stream wins; else the one row
// with that name (the station moved to another address); else the one row
// with that stream (the station was renamed). Where more than one row has
// the name, or the stream, and none has both, nothing is chosen: the state
// never guesses between stations.
std::optional<std::size_t> FindLastStation(const LastStation& last, std::size_t count,
                                           const std::function<StationKey(std::size_t)>& row);

} // namespace tunelark
