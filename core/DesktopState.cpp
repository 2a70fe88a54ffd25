/*
 * Turns the remembered volume and station into text and back, and finds that station again in a
 * list. Writing and reading share the key names and one test of station values, so a station that
 * gets written also passes when it is read. Reading fails in two sizes: a bad size, a NUL or a
 * foreign header drops the whole input, while a bad value falls away alone. Both directions work
 * on text in memory and keep nothing between calls.
 */
#include "core/DesktopState.h"

#include "core/Codepage.h"
#include "core/XdgFolder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace tunelark {
namespace {

constexpr char VolumeKey[] = "volume";
constexpr char StationNameKey[] = "station-name";
constexpr char StationStreamKey[] = "station-stream";

// Only what would break the line format is escaped: a station name may
// hold a lone line feed or carriage return of the list's line.
void AppendEscaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        // The backslash must be escaped too, or a name holding a backslash followed by the letter
        // n would read back as a line feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

// The value with its escapes undone; nothing for a broken escape.
std::optional<std::string> Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then moves past
        // the pair. A backslash at the very end has no partner and fails.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The length is that of the unescaped bytes. Escaping can double it to 8192, so two values still
// stay far below MaxStateFileSize.
bool Rememberable(std::string_view value) {
    return !value.empty() && value.size() <= MaxStateValueLength && IsUtf8(value);
}

std::optional<std::string> StationValue(std::string_view text) {
    std::optional<std::string> value = Unescaped(text);
    if (!value || !Rememberable(*value)) {
        return std::nullopt;
    }
    return value;
}

// A number out of range is brought into it: a volume saved as 2.0 (by a
// later version, or by hand) restores as full volume, never louder.
std::optional<double> VolumeValue(std::string_view text) {
    double volume = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), volume);
    // from_chars stops at the first character it can't use, so "0.5x" is caught by comparing the
    // end. It also accepts "inf" and "nan", which isfinite refuses before the clamp.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(volume)) {
        return std::nullopt;
    }
    return std::clamp(volume, 0.0, 1.0);
}

} // namespace

std::string StateFolder(std::string_view xdgStateHome, std::string_view home) {
    return XdgFolder(xdgStateHome, home, ".local/state");
}

std::string ConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
    return XdgFolder(xdgConfigHome, home, ".config");
}

std::string FormatState(const DesktopState& state) {
    std::string out(StateHeader);
    out += '\n';
    // The shortest text that reads back as the same number.
    char number[32];
    // A NaN fails both comparisons as well. A value outside the range is replaced by the default,
    // not clamped: 1.5 and -0.2 are both written as 1.
    const double volume = std::isfinite(state.volume) && state.volume >= 0.0 && state.volume <= 1.0
                              ? state.volume
                              : DefaultVolume;
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
    // the error code needs no check.
    const auto written = std::to_chars(number, number + sizeof number, volume);
    out += VolumeKey;
    out += '=';
    out.append(number, written.ptr);
    out += '\n';
    if (state.station && Rememberable(state.station->name) && Rememberable(state.station->stream)) {
        out += StationNameKey;
        out += '=';
        AppendEscaped(out, state.station->name);
        out += '\n';
        out += StationStreamKey;
        out += '=';
        AppendEscaped(out, state.station->stream);
        out += '\n';
    }
    return out;
}

DesktopState ParseState(std::string_view bytes, std::string* problem) {
    DesktopState state;
    const auto passOver = [&](std::string why) {
        if (problem != nullptr) {
            *problem = std::move(why);
        }
        // Still the defaults, because each use of passOver comes before the first value is read.
        return state;
    };
    if (bytes.empty()) {
        return passOver("empty");
    }
    if (bytes.size() > MaxStateFileSize) {
        return passOver("larger than " + std::to_string(MaxStateFileSize) + " bytes");
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return passOver("not a text file");
    }
    const std::size_t headerEnd = bytes.find('\n');
    // The match is exact: a header ending in CR LF keeps its CR here and is refused.
    if (headerEnd == std::string_view::npos || bytes.substr(0, headerEnd) != StateHeader) {
        return passOver("not a state file of this program");
    }
    std::optional<std::string> name;
    std::optional<std::string> stream;
    std::size_t start = headerEnd + 1;
    for (;;) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            break; // the rest, if any, was cut short
        }
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        // Only the first equals sign splits, so "station-stream=a=b" gives the value "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == VolumeKey) {
            // A later bad line also replaces an earlier good one: "volume=0.3" followed by
            // "volume=x" ends at the default. The station values behave alike.
            state.volume = VolumeValue(value).value_or(DefaultVolume);
        } else if (key == StationNameKey) {
            name = StationValue(value);
        } else if (key == StationStreamKey) {
            stream = StationValue(value);
        }
    }
    if (name && stream) {
        state.station = LastStation{std::move(*name), std::move(*stream)};
    }
    return state;
}

std::optional<std::size_t> FindLastStation(const LastStation& last, std::size_t count,
                                           const std::function<StationKey(std::size_t)>& row) {
    std::optional<std::size_t> byName;
    std::optional<std::size_t> byStream;
    std::size_t names = 0;
    std::size_t streams = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const StationKey key = row(i);
        const bool sameName = key.name == last.name;
        const bool sameStream = key.stream == last.stream;
        if (sameName && sameStream) {
            return i;
        }
        // Keeps the first row but counts them all, since the choice below depends on the name
        // being unique.
        if (sameName && names++ == 0) {
            byName = i;
        }
        if (sameStream && streams++ == 0) {
            byStream = i;
        }
    }
    if (names == 1) {
        return byName;
    }
    // The stream decides only when no row has the name. With rows (A, x), (A, z) and (B, y), a
    // remembered (A, y) finds nothing.
    if (names == 0 && streams == 1) {
        return byStream;
    }
    return std::nullopt;
}

} // namespace tunelark
