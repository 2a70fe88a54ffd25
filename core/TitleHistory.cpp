/*
 * Builds the text of history lines and works out how one gets into the file, without touching the
 * file itself. HistoryTime makes the time that HistoryLine takes as its first field. The finished
 * line goes to PlanHistoryAppend, and on to TrimmedHistory when the plan asks for a rewrite.
 */
#include "core/TitleHistory.h"

#include "core/Mpris.h"

#include <cstdio>
#include <cstdlib>

namespace tunelark {

std::string HistoryTime(const std::tm& local, long utcOffsetSeconds) {
    // The sign is written apart, so the minutes come from the absolute value: -12600 gives 210,
    // written as -03:30.
    const long minutes = std::labs(utcOffsetSeconds) / 60;
    char text[64];
    const int length = std::snprintf(
        text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::string HistoryLine(std::string_view time, std::string_view station, std::string_view title) {
    std::string line = mpris::BoundedText(time, 64);
    line += '\t';
    line += mpris::BoundedText(station, MaxHistoryField);
    line += '\t';
    line += mpris::BoundedText(title, MaxHistoryField);
    line += '\n';
    return line;
}

HistoryAppend PlanHistoryAppend(std::uint64_t size, char lastByte, std::string_view line) {
    const bool cutShort = size > 0 && lastByte != '\n';
    const std::uint64_t added = line.size() + (cutShort ? 1 : 0);
    // Testing size first keeps the unsigned subtraction from wrapping. Landing exactly on
    // MaxHistorySize is still an append.
    if (size > MaxHistorySize || added > MaxHistorySize - size) {
        return {true, {}};
    }
    HistoryAppend append;
    if (cutShort) {
        append.bytes += '\n';
    }
    append.bytes += line;
    return append;
}

std::string TrimmedHistory(std::string_view current, std::string_view line) {
    const std::uint64_t room =
        line.size() < HistorySizeAfterTrim ? HistorySizeAfterTrim - line.size() : 0;
    // A last line cut short counts with the line feed it gets.
    const bool cutShort = !current.empty() && current.back() != '\n';
    const std::uint64_t total = current.size() + (cutShort ? 1 : 0);
    std::size_t start = 0;
    if (total > room) {
        // The first line that starts at or after the cut: whole lines only.
        const std::uint64_t cut = total - room;
        // Searching from cut - 1 keeps a line that starts right at the cut: in "ab\ncd\n" with cut
        // 3, the line feed at 2 gives start 3.
        const std::size_t end = current.find('\n', static_cast<std::size_t>(cut - 1));
        start = end == std::string_view::npos ? current.size() : end + 1;
    }
    std::string out(current.substr(start));
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    out += line;
    return out;
}

} // namespace tunelark
