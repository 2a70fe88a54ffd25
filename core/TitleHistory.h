#pragma once

// The history of the titles heard: a plain UTF-8 text file, one line a
// title, "<local time>\t<station>\t<title>\n", oldest first. It is bounded:
// an append that would take it beyond MaxHistorySize rewrites it with the
// newest lines that fit in HistorySizeAfterTrim, the new one included, so
// that the file is rewritten once every quarter of a megabyte of titles
// (some thousands), not at every title.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tunelark {

inline constexpr std::uint64_t MaxHistorySize = std::uint64_t{1} << 20; // 1 MiB
inline constexpr std::uint64_t HistorySizeAfterTrim = std::uint64_t{768} << 10;
// The longest station name and title in a line, in bytes.
inline constexpr std::size_t MaxHistoryField = 1024;

// Local time as the history writes it, ISO 8601 with the offset from UTC:
// "2024-05-01T14:03:22+02:00". `utcOffsetSeconds` as tm_gmtoff gives it.
std::string HistoryTime(const std::tm& local, long utcOffsetSeconds);

// The line for a title, its line feed included. Station and title are
// bounded to MaxHistoryField bytes and lose their control characters (tabs
// and line breaks among them), so that every line has exactly three fields.
std::string HistoryLine(std::string_view time, std::string_view station, std::string_view title);

// What to do with the file for a new line.
struct HistoryAppend {
    // False: append `bytes` to the file. True: replace the whole file by
    // TrimmedHistory(current content, line).
    bool rewrite = false;
    // For an append: the line, after a line feed when the file ends in a
    // line cut short (a crash during an append), so that the new line
    // starts a line of its own.
    std::string bytes;
};
// `size` is the file's size (0 when missing); `lastByte` its last byte
// (anything when empty).
HistoryAppend PlanHistoryAppend(std::uint64_t size, char lastByte, std::string_view line);

// The file's new content: the newest whole lines of `current` that fit, with
// `line`, in HistorySizeAfterTrim bytes, then `line`. A last line cut short
// is ended with a line feed.
std::string TrimmedHistory(std::string_view current, std::string_view line);

} // namespace tunelark
