// The history of titles: its lines, and the bound that keeps the newest.
#include "core/TitleHistory.h"

#include <gtest/gtest.h>

#include <string>

namespace tunelark {
namespace {

TEST(TitleHistory, TimesAreLocalWithTheirOffset) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so these give 2024 and May.
    local.tm_year = 124;
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 22;
    EXPECT_EQ(HistoryTime(local, 7200), "2024-05-01T14:03:22+02:00");
    EXPECT_EQ(HistoryTime(local, 0), "2024-05-01T14:03:22+00:00");
    // The offset is in seconds east of UTC and is only printed, not added to the time. Its sign
    // goes in front of hours and minutes together: -12600 is 3 h 30 min west, "-03:30".
    EXPECT_EQ(HistoryTime(local, -(3 * 3600 + 30 * 60)), "2024-05-01T14:03:22-03:30");
    EXPECT_EQ(HistoryTime(local, 5 * 3600 + 45 * 60), "2024-05-01T14:03:22+05:45");
}

TEST(TitleHistory, EachLineHasExactlyThreeFields) {
    // Two tabs and one line feed shape a line, so control characters inside a field are dropped,
    // not replaced: "Band\n- Song" becomes "Band- Song", and ESC goes while its "[2J" stays. The
    // last title is 1023 bytes plus a two-byte letter; the cut drops that letter whole. The split
    // literals stop the "d" of "dio" from being read as part of the hex escape before it.
    struct Case {
        const char* why;
        std::string station;
        std::string title;
        std::string line;
    } const cases[] = {
        {"plain", "Radio", "Band - Song", "T\tRadio\tBand - Song\n"},
        {"UTF-8 stays",
         "R\xC3\xA1"
         "dio",
         "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE",
         "T\tR\xC3\xA1"
         "dio\t\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE\n"},
        {"tabs and line breaks go", "Ra\tdio", "Band\n- Song\r\x1B[2J",
         "T\tRadio\tBand- Song[2J\n"},
        {"empty fields stay fields", "", "", "T\t\t\n"},
        {"long fields are cut on a character", std::string(2000, 's'),
         std::string(1023, 't') + "\xC3\xA9",
         "T\t" + std::string(MaxHistoryField, 's') + "\t" + std::string(1023, 't') + "\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryLine("T", c.station, c.title), c.line) << c.why;
    }
}

TEST(TitleHistory, AppendsUntilTheBoundThenRewrites) {
    const std::string line = "T\tRadio\tSong\n";
    struct Case {
        const char* why;
        std::uint64_t size;
        char last;
        bool rewrite;
        std::string bytes;
    } const cases[] = {
        {"a new file", 0, 'x', false, line},
        {"a file of whole lines", 100, '\n', false, line},
        {"a line cut short by a crash", 100, 'g', false, "\n" + line},
        {"just fits", MaxHistorySize - line.size(), '\n', false, line},
        {"just fits, with the line feed a cut line needs", MaxHistorySize - line.size() - 1, 'g',
         false, "\n" + line},
        {"one byte over", MaxHistorySize - line.size() + 1, '\n', true, ""},
        {"a file already over the bound", MaxHistorySize * 3, '\n', true, ""},
    };
    for (const Case& c : cases) {
        // The bound is inclusive and counts the extra line feed: size plus bytes may equal
        // MaxHistorySize. When a rewrite is due, bytes stays empty.
        const HistoryAppend plan = PlanHistoryAppend(c.size, c.last, line);
        EXPECT_EQ(plan.rewrite, c.rewrite) << c.why;
        EXPECT_EQ(plan.bytes, c.bytes) << c.why;
    }
}

// A file of numbered lines, each `width` bytes with its line feed.
std::string Lines(int first, int count, std::size_t width) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        std::string n = std::to_string(i);
        // Number, dots and line feed fill width exactly, so width must be larger than the count of
        // digits: the subtraction is unsigned and would wrap.
        text += n + std::string(width - 1 - n.size(), '.') + "\n";
    }
    return text;
}

TEST(TitleHistory, ATrimKeepsTheNewestWholeLines) {
    const std::size_t width = 1000;
    const int count = static_cast<int>(MaxHistorySize / width);
    const std::string full = Lines(0, count, width);
    const std::string line = "T\tRadio\tNew\n";
    const std::string trimmed = TrimmedHistory(full, line);
    // The two bounds together say that the result fits, yet has no room for one more old line, so
    // nothing is cut needlessly.
    EXPECT_LE(trimmed.size(), HistorySizeAfterTrim);
    EXPECT_GT(trimmed.size(), HistorySizeAfterTrim - width);
    // Whole lines, the newest, in their order, then the new one.
    const int kept = static_cast<int>((trimmed.size() - line.size()) / width);
    EXPECT_EQ(trimmed, Lines(count - kept, kept, width) + line);
    // Once trimmed, appends go on for a quarter of a megabyte.
    EXPECT_FALSE(PlanHistoryAppend(trimmed.size(), '\n', line).rewrite);
}

// A cut last line gets its line feed before the new line is added. An old line that does not fit
// is dropped whole, even if only the new one remains.
TEST(TitleHistory, ATrimMendsWhatItKeeps) {
    const std::string line = "T\tR\tNew\n";
    struct Case {
        const char* why;
        std::string current;
        std::string result;
    } const cases[] = {
        {"empty", "", line},
        {"short, its last line cut", "a\nb", "a\nb\n" + line},
        {"one line longer than the room, no line feed", std::string(HistorySizeAfterTrim + 10, 'x'),
         line},
        {"one line longer than the room", std::string(HistorySizeAfterTrim + 10, 'x') + "\nlast\n",
         "last\n" + line},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimmedHistory(c.current, line), c.result) << c.why;
    }
}

} // namespace
} // namespace tunelark
