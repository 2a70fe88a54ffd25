/*
 * Parses the text of a settings file into switch values plus a capped list of complaints.
 * ParseSettings turns away input that is too large or holds a zero byte, then cuts the rest into
 * lines and hands them to a Reader. The Reader writes straight into the SettingsRead that is
 * returned, so a line with a problem leaves the values read so far untouched.
 */
#include "core/Settings.h"

#include "core/Codepage.h"
#include "core/Mpris.h"

#include <array>
#include <optional>

namespace tunelark {
namespace {

// Lines are cut at '\n' alone, so the '\r' of a CRLF file is dropped here as a blank.
constexpr std::string_view Blanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For "  on\r" the first kept index is 2 and the last is 3, so 3 - 2 + 1 gives two characters.
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// The line up to its comment: '#' at its start or after a blank.
std::string_view WithoutComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The test for index 0 comes first so that line[i - 1] stays in range; in "a#b" the '#' is
        // plain text.
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<bool> Switch(std::string_view value) {
    constexpr std::array<std::string_view, 4> on = {"on", "true", "yes", "1"};
    constexpr std::array<std::string_view, 4> off = {"off", "false", "no", "0"};
    // One index serves both lists, so they must stay the same length.
    for (std::size_t i = 0; i < on.size(); ++i) {
        if (SameLetters(value, on[i])) {
            return true;
        }
        if (SameLetters(value, off[i])) {
            return false;
        }
    }
    return std::nullopt;
}

// Text from the file as a report shows it: short, UTF-8, without control
// characters (the report goes to a terminal).
std::string Shown(std::string_view text) {
    return mpris::BoundedText(ServerTextToUtf8(text), 40);
}

class Reader {
  public:
    explicit Reader(SettingsRead& read) : read_(read) {}

    void Problem(std::size_t line, const std::string& what) {
        // With ten problems, eight are stored and `more` ends at 2.
        if (read_.problems.size() < MaxSettingsProblems) {
            read_.problems.push_back(line == 0 ? what
                                               : "line " + std::to_string(line) + ": " + what);
        } else {
            ++read_.more;
        }
    }

    void Line(std::size_t number, std::string_view line) {
        line = Trimmed(WithoutComment(line));
        if (line.empty()) {
            return;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            Problem(number, "not \"key = value\"");
            return;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        // Keys must match in exact case, unlike the switch values.
        bool* target = key == "notifications" ? &read_.settings.notifications
                       : key == "history"     ? &read_.settings.history
                                              : nullptr;
        if (target == nullptr) {
            Problem(number, "unknown key \"" + Shown(key) + "\"");
            return;
        }
        // A key given twice takes its last readable value: "off" followed by "maybe" stays off.
        if (const std::optional<bool> on = Switch(value)) {
            *target = *on;
        } else {
            Problem(number, "\"" + Shown(value) + "\" is not on or off");
        }
    }

  private:
    SettingsRead& read_;
};

} // namespace

SettingsRead ParseSettings(std::string_view bytes) {
    SettingsRead read;
    Reader reader(read);
    if (bytes.size() > MaxSettingsFileSize) {
        reader.Problem(0, "larger than " + std::to_string(MaxSettingsFileSize) + " bytes");
        return read;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        reader.Problem(0, "not a text file");
        return read;
    }
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first key, or hide a '#' that opens the file.
    if (bytes.substr(0, Bom.size()) == Bom) {
        bytes.remove_prefix(Bom.size());
    }
    std::size_t number = 1;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // Without a final newline `end` is npos and substr yields the rest, so the last line still
        // counts.
        reader.Line(number++, bytes.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
    }
    return read;
}

} // namespace tunelark
