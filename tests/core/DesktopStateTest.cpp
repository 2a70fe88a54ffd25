// The state file: where it lives, what it holds, and every form of it that
// is not the program's own giving the defaults.
#include "core/DesktopState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tunelark {

// GoogleTest calls this to print a state when a comparison fails. It finds the function by
// argument-dependent lookup, so it must stay in DesktopState's own namespace and outside the
// unnamed one below.
void PrintTo(const DesktopState& state, std::ostream* os) {
    *os << "volume " << state.volume;
    if (state.station) {
        *os << ", station \"" << state.station->name << "\" \"" << state.station->stream << "\"";
    }
}

namespace {

TEST(DesktopFolders, FollowTheXdgVariablesElseTheHomeDefaults) {
    struct Case {
        const char* why;
        // One value serves as the variable for both folders, which is why the state and config
        // results agree when it is used; they part in the home fallback, .local/state against
        // .config.
        const char* xdg;
        const char* home;
        const char* state;
        const char* config;
    } const cases[] = {
        {"variables set", "/x/state", "/home/a", "/x/state/tunelark", "/x/state/tunelark"},
        {"trailing slash", "/x/", "/home/a", "/x/tunelark", "/x/tunelark"},
        {"unset", "", "/home/a", "/home/a/.local/state/tunelark", "/home/a/.config/tunelark"},
        {"relative is ignored", "rel/state", "/home/a/", "/home/a/.local/state/tunelark",
         "/home/a/.config/tunelark"},
        {"no usable home", "", "home", "", ""},
        {"nothing", "", "", "", ""},
    };
    // An xdg value that is empty or relative falls back to home, and a home that is not absolute
    // gives an empty result instead of a folder relative to the working directory. A slash at the
    // end is not doubled: "/x/" gives "/x/tunelark".
    for (const Case& c : cases) {
        EXPECT_EQ(StateFolder(c.xdg, c.home), c.state) << c.why;
        EXPECT_EQ(ConfigFolder(c.xdg, c.home), c.config) << c.why;
    }
}

TEST(StateFile, WhatIsWrittenReadsBackTheSame) {
    // 1.0 / 3.0 has to come back as the very same double, so the writer needs enough digits for
    // it, while the exact text below asks for 0.35 and nothing longer.
    const std::vector<DesktopState> states = {
        {},
        {0.0, std::nullopt},
        {0.35, LastStation{"Radio Example", "http://radio.example/live"}},
        {1.0 / 3.0, LastStation{"Caf\xC3\xA9 \xE5\x8F\xB0", "https://r.example/a?b=c&d=e"}},
        // Every byte a value may hold, escapes included: a station name
        // keeps a lone line feed or carriage return of the list's line.
        {0.05, LastStation{"back\\slash \\n not a break\nline\rreturn\ttab\x01\x7F",
                           "http://r.example/\\r\\"}},
        {1.0, LastStation{"=", "=="}},
    };
    for (const DesktopState& state : states) {
        const std::string text = FormatState(state);
        EXPECT_EQ(ParseState(text), state) << text;
        // One of the names holds a carriage return, so its absence from the text shows that it was
        // escaped. The newline at the end matters because ParseState does not count a last line
        // without one, which would lose the stream.
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_EQ(FormatState({0.35, LastStation{"Radio Example", "http://radio.example/live"}}),
              "tunelark-state 1\n"
              "volume=0.35\n"
              "station-name=Radio Example\n"
              "station-stream=http://radio.example/live\n");
}

TEST(StateFile, AStationThatCannotBeReadBackIsNotWritten) {
    // One byte over the bound. In the list below a single bad value, name or stream, drops both
    // station lines, while the volume is still written.
    const std::string tooLong(MaxStateValueLength + 1, 'a');
    const std::vector<LastStation> stations = {
        {tooLong, "http://r.example/"},   {"Radio", "http://r.example/" + tooLong},
        {"", "http://r.example/"},        {"Radio", ""},
        {"Caf\xE9", "http://r.example/"}, // not UTF-8
    };
    for (const LastStation& station : stations) {
        const std::string text = FormatState({0.5, station});
        EXPECT_EQ(text, "tunelark-state 1\nvolume=0.5\n") << station.name;
    }
    // A volume the window never gives is written as the default.
    EXPECT_EQ(FormatState({std::nan(""), std::nullopt}), "tunelark-state 1\nvolume=1\n");
    EXPECT_EQ(FormatState({3.0, std::nullopt}), "tunelark-state 1\nvolume=1\n");
}

struct BadForm {
    const char* why;
    std::string bytes;
    DesktopState expected;
};

const LastStation Station{"Radio", "http://r.example/"};
const std::string Good = "tunelark-state 1\nvolume=0.25\nstation-name=Radio\n"
                         "station-stream=http://r.example/\n";

TEST(StateFile, EveryBadFormGivesTheDefaultsOfWhatIsBad) {
    const DesktopState defaults;
    // The padding line has an unknown key, which alone would be passed over, so the size is the
    // only thing wrong. With the 8 characters of "padding=" and the newline the text is 9 bytes
    // over MaxStateFileSize.
    const std::string oversized =
        Good + "padding=" + std::string(MaxStateFileSize - Good.size(), 'x') + "\n";
    // Three rules to know when adding rows. A line without its newline does not count, so
    // "volume=0.2" cut there gives the default 1, not 0.2. Finite volumes are clamped, 2 to 1 and
    // -0.1 to 0, while nan, inf and 1e999 give the default. The last line for a key wins even when
    // it is bad, so a bad second name discards the good one before it and with it the station.
    const BadForm cases[] = {
        {"the good form", Good, {0.25, Station}},
        {"missing or empty", "", defaults},
        {"only the header, cut", "tunelark-state 1", defaults},
        {"header cut short", "tunelark-sta", defaults},
        {"header alone", "tunelark-state 1\n", defaults},
        {"cut in the volume", "tunelark-state 1\nvolume=0.2", defaults},
        {"cut in the name", "tunelark-state 1\nvolume=0.2\nstation-name=Rad", {0.2, {}}},
        {"cut before the stream", "tunelark-state 1\nvolume=0.2\nstation-name=Radio\n", {0.2, {}}},
        {"cut in the stream", Good.substr(0, Good.size() - 3), {0.25, {}}},
        {"oversized", oversized, defaults},
        {"binary", std::string("tunelark-state 1\nvolume=0.25\n\0\x01\x02", 32), defaults},
        {"garbage", "\x89PNG\r\n\x1A\n\xFF\xFE", defaults},
        {"another program's", "[General]\nvolume=0.2\n", defaults},
        {"a later format", "tunelark-state 2\nvolume=0.2\n", defaults},
        {"header with CR", "tunelark-state 1\r\nvolume=0.2\n", defaults},
        {"volume NaN", "tunelark-state 1\nvolume=nan\n", defaults},
        {"volume infinite", "tunelark-state 1\nvolume=inf\n", defaults},
        {"volume 200%, brought to full", "tunelark-state 1\nvolume=2\n", {1.0, {}}},
        {"volume just above", "tunelark-state 1\nvolume=1.0000001\n", {1.0, {}}},
        {"volume negative, brought to silence", "tunelark-state 1\nvolume=-0.1\n", {0.0, {}}},
        {"volume beyond a double", "tunelark-state 1\nvolume=1e999\n", defaults},
        {"volume with text", "tunelark-state 1\nvolume=0.5x\n", defaults},
        {"volume with a blank", "tunelark-state 1\nvolume= 0.5\n", defaults},
        {"volume empty", "tunelark-state 1\nvolume=\n", defaults},
        {"volume in another notation", "tunelark-state 1\nvolume=5e-1\n", {0.5, {}}},
        {"volume zero", "tunelark-state 1\nvolume=0\n", {0.0, {}}},
        {"a bad volume keeps the station",
         "tunelark-state 1\nvolume=nan\nstation-name=Radio\nstation-stream=http://r.example/\n",
         {1.0, Station}},
        {"unknown keys and lines are passed over",
         "tunelark-state 1\nwindow=1,2\nno equals sign\nvolume=0.5\n=\nstation-name=Radio\n"
         "station-stream=http://r.example/\n",
         {0.5, Station}},
        {"the later line counts", "tunelark-state 1\nvolume=0.5\nvolume=0.75\n", {0.75, {}}},
        {"a later bad line counts", Good + "station-name=\\q\n", {0.25, {}}},
        {"an escape at the end", "tunelark-state 1\nstation-name=a\\\nstation-stream=b\n",
         defaults},
        {"an unknown escape", "tunelark-state 1\nstation-name=a\\t\nstation-stream=b\n", defaults},
        {"a name that is not UTF-8", "tunelark-state 1\nstation-name=Caf\xE9\nstation-stream=b\n",
         defaults},
        {"an escape of a byte", "tunelark-state 1\nstation-name=a\\x41\nstation-stream=b\n",
         defaults},
        {"an empty name", "tunelark-state 1\nstation-name=\nstation-stream=b\n", defaults},
        {"a name over the bound",
         "tunelark-state 1\nstation-name=" + std::string(MaxStateValueLength + 1, 'n') +
             "\nstation-stream=b\n",
         defaults},
        {"a stream without a name", "tunelark-state 1\nstation-stream=b\n", defaults},
    };
    // The binary row passes its length, 32, because a literal would otherwise end at its NUL and
    // leave a good file with volume 0.25. The sum is 17 bytes of header, 12 of volume and 3 of
    // junk.
    for (const BadForm& c : cases) {
        EXPECT_EQ(ParseState(c.bytes), c.expected) << c.why;
    }
}

TEST(StateFile, SaysWhyAWholeFileIsPassedOver) {
    struct Case {
        std::string bytes;
        const char* problem;
    } const cases[] = {
        {Good, ""},
        {"tunelark-state 1\nvolume=nan\n", ""}, // one bad value is no news
        {"", "empty"},
        {std::string(MaxStateFileSize + 1, '\n'), "larger than 65536 bytes"},
        {std::string("tunelark-state 1\n\0", 18), "not a text file"},
        {"tunelark-state 2\n", "not a state file of this program"},
        {"tunelark-state 1", "not a state file of this program"},
    };
    for (const Case& c : cases) {
        std::string problem;
        // The problem text is for a file rejected as a whole; a single bad value leaves it empty.
        // The size is judged before the header, since a text of 65537 newlines is reported as too
        // large and not as a foreign file.
        ParseState(c.bytes, &problem);
        EXPECT_EQ(problem, c.problem) << c.bytes.substr(0, 20);
    }
}

TEST(StateFile, ReadsWhatTheBoundAllowsAndNoMore) {
    std::string atBound = Good + "padding=";
    // The 1 subtracted leaves room for the closing newline, so the size lands exactly on the
    // bound: n + (MaxStateFileSize - n - 1) + 1.
    atBound += std::string(MaxStateFileSize - atBound.size() - 1, 'x') + "\n";
    ASSERT_EQ(atBound.size(), MaxStateFileSize);
    EXPECT_EQ(ParseState(atBound), (DesktopState{0.25, Station}));
    // One byte more loses everything, even the intact volume and station lines at the start.
    EXPECT_EQ(ParseState(atBound + "x"), DesktopState{});
}

struct Row {
    std::string name;
    std::string stream;
};

std::optional<std::size_t> Find(const LastStation& last, const std::vector<Row>& rows) {
    // FindLastStation asks for rows by index through the callback, so it needs the count but no
    // particular list type.
    return FindLastStation(last, rows.size(), [&](std::size_t i) {
        return StationKey{rows[i].name, rows[i].stream};
    });
}

TEST(LastStation, FoundAgainByNameAndStreamWhereverTheListPutsIt) {
    const LastStation last{"Radio B", "http://b.example/"};
    const std::vector<Row> before = {{"Radio A", "http://a.example/"},
                                     {"Radio B", "http://b.example/"},
                                     {"Radio C", "http://c.example/"}};
    // The cases fix an order of preference: the row with both name and stream, the first one if
    // there are several; then a single row with the name; then a single row with the stream. Two
    // rows sharing just the name, or just the stream, are ambiguous and give no row. With the
    // stream in row 0 and the name in row 1, the answer is 1.
    struct Case {
        const char* why;
        std::vector<Row> rows;
        std::optional<std::size_t> row;
    } const cases[] = {
        {"as it was", before, 1},
        {"reordered",
         {{"Radio C", "http://c.example/"},
          {"Radio A", "http://a.example/"},
          {"Radio B", "http://b.example/"}},
         2},
        {"dropped", {{"Radio A", "http://a.example/"}, {"Radio C", "http://c.example/"}}, {}},
        {"an empty list", {}, {}},
        {"appended behind itself: the first",
         {before[0], before[1], before[2], before[0], before[1], before[2]},
         1},
        {"moved to another stream", {before[0], {"Radio B", "http://b2.example/"}}, 1},
        {"renamed", {before[0], {"Radio B (new)", "http://b.example/"}}, 1},
        {"both changed is another station", {before[0], {"Radio Bee", "http://bee.example/"}}, {}},
        {"two with the name, neither with the stream",
         {{"Radio B", "http://b1.example/"}, {"Radio B", "http://b2.example/"}},
         {}},
        {"two with the stream, neither with the name",
         {{"Radio B1", "http://b.example/"}, {"Radio B2", "http://b.example/"}},
         {}},
        {"the name elsewhere and the stream elsewhere: the name",
         {{"Other", "http://b.example/"}, {"Radio B", "http://x.example/"}},
         1},
        {"the pair wins over an earlier name",
         {{"Radio B", "http://x.example/"}, {"Radio B", "http://b.example/"}},
         1},
        {"a name in other letters is a rename", {{"radio b", "http://b.example/"}, before[0]}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(last, c.rows), c.row) << c.why;
    }
}

} // namespace
} // namespace tunelark
