// tunelark.conf, as people write it by hand.
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunelark {
namespace {

// One row of the table: the text is parsed once, and the settings and the problem list that come
// back must both match exactly. The problems are compared in order and word for word, so rewording
// a message in the parser means changing its rows here. The first field only labels a failure.
struct Case {
    const char* why;
    std::string text;
    Settings settings;
    std::vector<std::string> problems;
};

TEST(SettingsFile, ReadsWhatPeopleWrite) {
    const Settings defaults;
    // The fields are notifications, then history. Only notifications differs from the defaults, so
    // a row that expects this value also checks that history, where the text leaves it out, stays
    // on.
    const Settings quiet{false, true};
    // In the row with every spelling, later lines overwrite earlier ones, so the final settings
    // prove little about the first ones. It is the empty problem list that shows each spelling was
    // accepted. The binary row passes its length, 21, because the text would otherwise end before
    // the NUL.
    const Case cases[] = {
        {"missing or empty", "", defaults, {}},
        {"comments and blank lines", "# Tunelark\n\n   \n\t# notifications = off\n", defaults, {}},
        {"plain", "notifications=off\n", quiet, {}},
        {"blanks everywhere", "  notifications \t=\t off  \n", quiet, {}},
        {"a comment after the value", "notifications = off # quiet, please\n", quiet, {}},
        {"no final line feed", "notifications = off", quiet, {}},
        {"CR LF lines", "# x\r\nnotifications = off\r\nhistory = no\r\n", {false, false}, {}},
        {"a byte-order mark", "\xEF\xBB\xBFnotifications = off\n", quiet, {}},
        {"every spelling of a switch",
         "notifications = OFF\nhistory = False\nhistory = yes\nnotifications = 1\n"
         "notifications = No\nnotifications = 0\nhistory = TRUE\nhistory = On\n",
         {false, true},
         {}},
        {"the later line counts", "notifications = off\nnotifications = on\n", defaults, {}},
        {"a '#' inside a value is no comment",
         "notifications = off#\n",
         defaults,
         {"line 1: \"off#\" is not on or off"}},
        {"an unknown key is passed over",
         "volume = 3\nnotifications = off\n",
         quiet,
         {"line 1: unknown key \"volume\""}},
        {"keys are written in small letters",
         "Notifications = off\n",
         defaults,
         {"line 1: unknown key \"Notifications\""}},
        {"a value out of range keeps the default",
         "\nnotifications = maybe\nhistory = off\n",
         {true, false},
         {"line 2: \"maybe\" is not on or off"}},
        {"an empty value", "notifications =\n", defaults, {"line 1: \"\" is not on or off"}},
        {"no equals sign", "notifications off\n", defaults, {"line 1: not \"key = value\""}},
        {"what a report shows is short and without control characters",
         "\x1B[31mred\x1B[0m" + std::string(100, 'k') + " = on\n",
         defaults,
         {"line 1: unknown key \"[31mred[0mkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\""}},
        {"a binary file is not read",
         std::string("notifications = off\n\0", 21),
         defaults,
         {"not a text file"}},
        {"an oversized file is not read",
         "notifications = off\n" + std::string(MaxSettingsFileSize, '#'),
         defaults,
         {"larger than 65536 bytes"}},
    };
    for (const Case& c : cases) {
        const SettingsRead read = ParseSettings(c.text);
        EXPECT_EQ(read.settings, c.settings) << c.why;
        EXPECT_EQ(read.problems, c.problems) << c.why;
        EXPECT_EQ(read.more, 0u) << c.why;
    }
}

TEST(SettingsFile, ReportsAFewProblemsAndCountsTheRest) {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "nonsense\n";
    }
    // This good line follows the 20 bad ones, past the point where problems are still listed. It
    // must take effect all the same: the cap limits the reporting, not the reading.
    text += "notifications = off\n";
    const SettingsRead read = ParseSettings(text);
    EXPECT_FALSE(read.settings.notifications);
    ASSERT_EQ(read.problems.size(), MaxSettingsProblems);
    EXPECT_EQ(read.problems.front(), "line 1: not \"key = value\"");
    EXPECT_EQ(read.more, 20 - MaxSettingsProblems);
}

} // namespace
} // namespace tunelark
