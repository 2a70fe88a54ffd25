// Text from a stream's server in an encoding it does not name: the ICY
// now-playing title, which many stations send in Latin-1.
#include "core/Codepage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ServerText {
    const char* why;
    std::string bytes;
    std::string shown; // UTF-8
};

TEST(ServerTextToUtf8, WellFormedUtf8StaysOtherwiseWindows1252) {
    const ServerText cases[] = {
        {"ASCII", "Band - Song", "Band - Song"},
        {"UTF-8 stays", "Caf\xC3\xA9 del Mar", "Caf\xC3\xA9 del Mar"},
        {"UTF-8, four bytes", "\xF0\x9F\x8E\xB5 Live", "\xF0\x9F\x8E\xB5 Live"},
        {"Latin-1 e acute", "Caf\xE9 del Mar", "Caf\xC3\xA9 del Mar"},
        {"Latin-1 words",
         "Cr\xE8me br\xFBl\xE9"
         "e",
         "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
         "e"},
        {"Windows-1252 quotes and euro", "\x93Hit\x94 \x80",
         "\xE2\x80\x9CHit\xE2\x80\x9D \xE2\x82\xAC"},
        // One stray byte makes the whole title Windows-1252, as a browser
        // reads a whole document in one encoding.
        {"mixed", "\xC3\xA9 and \xE9", "\xC3\x83\xC2\xA9 and \xC3\xA9"},
        {"overlong slash", "a\xC0\xAF", "a\xC3\x80\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
        {"cut short at the end", "Caf\xC3", "Caf\xC3\x83"},
        {"empty", "", ""},
    };
    for (const ServerText& c : cases) {
        EXPECT_EQ(tunelark::ServerTextToUtf8(c.bytes), c.shown) << c.why;
        EXPECT_TRUE(tunelark::IsUtf8(tunelark::ServerTextToUtf8(c.bytes))) << c.why;
    }
}

// The way back from UTF-8 gives every byte of the code page again, and
// nothing for a character the code page has no byte for.
TEST(Utf8ToCp1252, UndoesCp1252ToUtf8AndRefusesWhatItCannotHold) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    EXPECT_EQ(tunelark::Utf8ToCp1252(tunelark::Cp1252ToUtf8(everyByte)), everyByte);
    const struct {
        const char* why;
        std::string utf8;
        std::optional<std::string> cp1252;
    } cases[] = {
        {"ASCII", "Radio 1", "Radio 1"},
        {"euro and quotes", "\xE2\x82\xAC \xE2\x80\x9C", "\x80 \x93"},
        {"Latin-1", "K\xC3\xB6ln", "K\xF6ln"},
        {"undefined byte as its C1 control", "\xC2\x81", "\x81"},
        {"Cyrillic", "\xD0\x9C\xD0\xB8\xD1\x80", std::nullopt},
        {"A with macron", "\xC4\x80", std::nullopt},
        {"four bytes", "\xF0\x9F\x8E\xB5", std::nullopt},
        {"not UTF-8", "K\xF6ln", std::nullopt},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tunelark::Utf8ToCp1252(c.utf8), c.cp1252) << c.why;
}

} // namespace
