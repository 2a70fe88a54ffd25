// Protocol words compare without regard to case, but only A-Z fold: no
// other byte (punctuation next to the letters, or a letter above 0x7F that a
// Latin-1 locale would fold) may match a different one.
#include "core/Ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Pair {
    std::string_view a;
    std::string_view b;
    bool equal;
};

TEST(Ascii, EqualsNoCaseFoldsOnlyAsciiLetters) {
    const Pair cases[] = {
        {"Content-Length", "content-LENGTH", true},
        {"", "", true},
        {"Location", "Locatio", false},
        {"close", "closed", false},
        {"[", "{", false},       // 0x5B and 0x7B differ only in the case bit
        {"@", "`", false},       // and so do 0x40 and 0x60
        {"\xC0", "\xE0", false}, // Latin-1 A-grave and a-grave
        {"\xC9T\xC9", "\xC9t\xC9", true},
    };
    for (const Pair& c : cases) {
        EXPECT_EQ(tunelark::EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(tunelark::EqualsNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Ascii, StartsWithNoCase) {
    EXPECT_TRUE(tunelark::StartsWithNoCase("HTTP://radio.test/", "http://"));
    EXPECT_TRUE(tunelark::StartsWithNoCase("http://", "HTTP://"));
    EXPECT_TRUE(tunelark::StartsWithNoCase("anything", ""));
    EXPECT_FALSE(tunelark::StartsWithNoCase("http:", "http://"));
    EXPECT_FALSE(tunelark::StartsWithNoCase("https://", "http://"));
    EXPECT_FALSE(tunelark::StartsWithNoCase("\xC8TTP://", "\xE8ttp://"));
}

} // namespace
