// The program's own files as anything may have left them: the state file,
// the settings and the history. Whatever they hold, reading gives values
// that write back and read again the same, and the history's trim keeps its
// bound and its new line.
#include "core/DesktopState.h"
#include "core/Settings.h"
#include "core/TitleHistory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const tunelark::DesktopState state = tunelark::ParseState(bytes);
    if (!(state.volume >= 0.0 && state.volume <= 1.0) ||
        tunelark::ParseState(tunelark::FormatState(state)) != state) {
        __builtin_trap();
    }

    const tunelark::SettingsRead settings = tunelark::ParseSettings(bytes);
    if (settings.problems.size() > tunelark::MaxSettingsProblems) {
        __builtin_trap();
    }

    const std::size_t cut = bytes.size() < 40 ? bytes.size() : 40;
    const std::string line = tunelark::HistoryLine("t", bytes.substr(0, cut), bytes.substr(cut));
    const std::string trimmed = tunelark::TrimmedHistory(bytes, line);
    if (trimmed.size() < line.size() ||
        trimmed.compare(trimmed.size() - line.size(), line.size(), line) != 0 ||
        (line.size() <= tunelark::HistorySizeAfterTrim &&
         trimmed.size() > tunelark::HistorySizeAfterTrim)) {
        __builtin_trap();
    }
    return 0;
}
