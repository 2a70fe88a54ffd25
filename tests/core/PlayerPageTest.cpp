// The player page: how a stream address is written into it and read back.

#include "core/PlayerPage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace {

using tunelark::IsStreamAddress;
using tunelark::ParsePlayerPage;
using tunelark::PlayerPageAddress;
using tunelark::ReadPlayerPage;
using tunelark::StreamSource;

// One row of the page-building table. The test takes address through PlayerPageAddress, compares
// the result with length and, where given, with page, then parses it and expects address again.
struct PageCase {
    const char* name;
    std::string address;
    std::string page; // the whole page address; empty: only the length is checked
    // Size of the page in bytes: 81 for the markup around an empty address, plus the escaped
    // address. An `&` becomes the five characters of `&amp;`, so "a&b" counts 7 and gives 88.
    std::size_t length;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PageCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerPageTable : public ::testing::TestWithParam<PageCase> {};

// Checks both directions on one address: escaping when the page is built, and unescaping when it
// is parsed. A mistake made the same way in both would pass the round trip, which is why the exact
// text and the length are compared as well.
TEST_P(PlayerPageTable, BuildsThePageAndReadsTheAddressBack) {
    const PageCase& c = GetParam();
    const std::string page = PlayerPageAddress(c.address);
    EXPECT_EQ(page.size(), c.length);
    // An empty page string means "not given" here, since a built page has at least the 81
    // characters of its frame.
    if (!c.page.empty()) {
        EXPECT_EQ(page, c.page);
    }
    const auto embedded = ParsePlayerPage(page);
    // Has to be an ASSERT: the next lines dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(embedded.has_value());
    EXPECT_EQ(embedded->source, c.address);
    EXPECT_TRUE(embedded->autostart);
}

// The fixed text before and after the address. Head has 30 characters and Tail 51, which gives the
// 81 used in the lengths below. A change to either one shifts the length in each row.
const std::string Head = "about:<HTML><BODY><EMBED SRC=\"";
const std::string Tail = "\" AUTOSTART=TRUE HEIGHT=60 WIDTH=144></BODY></HTML>";

INSTANTIATE_TEST_SUITE_P(
    Addresses, PlayerPageTable,
    ::testing::Values(
        PageCase{"plain", "http://a.example/live", Head + "http://a.example/live" + Tail, 102},
        PageCase{"ampersand", "a&b", Head + "a&amp;b" + Tail, 88},
        PageCase{"quote", "a\"b", Head + "a&quot;b" + Tail, 89},
        PageCase{"less", "a<b", Head + "a&lt;b" + Tail, 87},
        PageCase{"greater", "a>b", Head + "a&gt;b" + Tail, 87},
        // The ampersand goes first: the other references are not escaped again.
        PageCase{"all four", "&\"<>", Head + "&amp;&quot;&lt;&gt;" + Tail, 81 + 19},
        // 18 characters with one ampersand: 81 + 18 + 4.
        PageCase{"eighteen with one ampersand", "http://h.ex/a&b=cd", "", 103},
        PageCase{"stop", "blank", Head + "blank" + Tail, 86},
        PageCase{"empty", "", Head + Tail, 81},
        // Text that looks like references already must come back unchanged.
        PageCase{"reference lookalikes", "x&amp;y&#65;z&lt",
                 Head + "x&amp;amp;y&amp;#65;z&amp;lt" + Tail, 81 + 28},
        PageCase{"single quote and spaces", "http://h/a b'c", Head + "http://h/a b'c" + Tail, 95},
        PageCase{"Windows-1252 bytes", "http://h/K\xF6ln", Head + "http://h/K\xF6ln" + Tail, 94},
        PageCase{"UTF-8", "http://h/K\xC3\xB6ln", Head + "http://h/K\xC3\xB6ln" + Tail, 95}),
    [](const ::testing::TestParamInfo<PageCase>& info) {
        // Test names may hold only letters, digits and underscores, so "all four" becomes
        // "all_four". The names must still differ after this, because googletest rejects
        // duplicates within a suite.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast matters for bytes above 0x7F: std::isalnum is undefined for a negative
            // char.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

// Pages that PlayerPageAddress would not write: other letter case, single or missing quotes,
// missing attributes, comments and broken tags.
TEST(PlayerPage, ReadsPagesAsAnHtmlParserWould) {
    struct Case {
        std::string page;
        std::optional<std::string> source; // nullopt: no EMBED found
        // Not compared when source is nullopt, so its value in those rows has no effect.
        bool autostart;
    };
    // The rows fix the reader's rules. The scheme and the names match in either case, an unquoted
    // value ends at a space or `>`, and `TRUE` and `1` both mean automatic start, while a missing
    // AUTOSTART means none. An EMBED without SRC is still found, with an empty source. `&#104;`
    // and `&#x74;` are `h` and `t`, so together they read "ht".
    const Case cases[] = {
        {"ABOUT:<html><body><embed src=\"x\" autostart=true></body></html>", "x", true},
        {"about:<EMBED SRC='a&quot;b' AUTOSTART=1>", "a\"b", true},
        {"about:<EMBED SRC=http://h/s?a=1&amp;b=2 AUTOSTART=TRUE>", "http://h/s?a=1&b=2", true},
        {"about:<EMBED SRC=\"x\" AUTOSTART=FALSE>", "x", false},
        {"about:<EMBED SRC=\"x\">", "x", false},
        {"about:<EMBED AUTOSTART=TRUE>", "", true},
        // The first of two attributes of one name counts.
        {"about:<EMBED SRC=\"first\" SRC=\"second\" AUTOSTART=TRUE>", "first", true},
        // A '>' inside a quoted value of another tag does not end it.
        {"about:<P TITLE=\"<EMBED SRC=no>\"><EMBED SRC=\"yes\" AUTOSTART=TRUE>", "yes", true},
        {"about:<!-- <EMBED SRC=\"no\"> --><EMBED SRC=\"yes\" AUTOSTART=TRUE>", "yes", true},
        // Numeric references, and references that are none.
        {"about:<EMBED SRC=\"&#104;&#x74;tp &amp &bogus; &#;\" AUTOSTART=TRUE>",
         "ht"
         "tp &amp &bogus; &#;",
         true},
        {"about:<EMBEDDED SRC=\"x\" AUTOSTART=TRUE>", std::nullopt, false},
        {"about:<EMBED SRC=\"never closed", std::nullopt, false},
        {"about:<HTML><BODY></BODY></HTML>", std::nullopt, false},
        {"http://h/<EMBED SRC=\"x\" AUTOSTART=TRUE>", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const auto embedded = ParsePlayerPage(c.page);
        // Stops the whole test at the first row that differs. Past this line embedded and c.source
        // are either both set or both empty, so the check below covers both dereferences.
        ASSERT_EQ(embedded.has_value(), c.source.has_value());
        if (embedded) {
            EXPECT_EQ(embedded->source, *c.source);
            EXPECT_EQ(embedded->autostart, c.autostart);
        }
    }
}

TEST(PlayerPage, OnlyHttpAndHttpsAddressesArePlayable) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8000/live", true},
        {"HTTPS://Stream.Example/a.pls", true},
        {"http://user:pw@h.example:80/x", true},
        {"http://[::1]:8000/x", true},
        {"http://h.example", true},
        {"blank", false},
        {"", false},
        {"/home/user/music.mp3", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"av://lavfi:sine", false},
        {"lavfi://sine", false},
        {"memory://abc", false},
        {"fd://0", false},
        {"edl://a.mp3", false},
        {"ytdl://x", false},
        {"rtmp://h/x", false},
        {" http://h/x", false},
        {"http:/h/x", false},
        {"http://", false},
        {"http://:80/x", false},
        {"http://user@/x", false},
        {"http://[]/x", false},
        {"http://h/x\r\nX-Injected: 1", false},
        {"http://h/x\ty", false},
    };
    for (const auto& [address, playable] : cases) {
        // The address is printed on failure because the loop has no SCOPED_TRACE. EXPECT lets the
        // remaining rows run.
        EXPECT_EQ(IsStreamAddress(address), playable) << address;
    }
}

// What reaches the audio engine from a page: the address as the page's
// reader gives it back, only with automatic start and only a stream address.
TEST(PlayerPage, PlaysOnlyAStartedStreamAddress) {
    struct Case {
        std::string page;
        std::optional<std::string> played; // nullopt: nothing plays
    };
    // Ends right before the attribute's value, so a row adds the value and the closing `>`.
    const std::string started = "about:<EMBED SRC=\"http://h/x\" AUTOSTART=";
    const Case cases[] = {
        {PlayerPageAddress("http://127.0.0.1:8000/live"), "http://127.0.0.1:8000/live"},
        {PlayerPageAddress("HTTPS://Stream.Example/a.pls"), "HTTPS://Stream.Example/a.pls"},
        // Escaped into the page and checked as read back.
        {PlayerPageAddress("http://h/s?a=1&b=\"2\""), "http://h/s?a=1&b=\"2\""},
        // A space inside a list's address is the server's business.
        {PlayerPageAddress("http://h/a b"), "http://h/a b"},
        {PlayerPageAddress("blank"), std::nullopt},
        {PlayerPageAddress(""), std::nullopt},
        {PlayerPageAddress("file:///etc/passwd"), std::nullopt},
        {PlayerPageAddress("av://lavfi:sine"), std::nullopt},
        {PlayerPageAddress(" http://h/x"), std::nullopt},
        {PlayerPageAddress("http://h/x\r\nX-Injected: 1"), std::nullopt},
        {PlayerPageAddress("http://"), std::nullopt},
        // References are undone before the check, not after it.
        {"about:<EMBED SRC=\"http://h/x&#13;&#10;X: 1\" AUTOSTART=TRUE>", std::nullopt},
        {"about:<EMBED SRC=\"file&#58;///etc/passwd\" AUTOSTART=TRUE>", std::nullopt},
        {"about:<EMBED SRC=\"http&#58;//h/x\" AUTOSTART=TRUE>", "http://h/x"},
        {started + "1>", "http://h/x"},
        {started + "FALSE>", std::nullopt},
        {"about:<EMBED SRC=\"http://h/x\">", std::nullopt},
        {"about:<HTML><BODY></BODY></HTML>", std::nullopt},
        {"http://h/<EMBED SRC=\"http://h/x\" AUTOSTART=TRUE>", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Compares two optionals, so nullopt matches nullopt alone. An empty address that was
        // reported as playable would fail here.
        EXPECT_EQ(ReadPlayerPage(c.page).PlayableAddress(), c.played);
    }
}

// What the player holds for a page: the source as read, whether or not it
// plays, and nothing at all before the first page.
TEST(PlayerPage, ReadsThePageIntoTheStreamThePlayerHolds) {
    struct Case {
        std::string page;
        std::string source;
        bool playable;
    };
    // The source is kept even where playable is false, as with "blank" or AUTOSTART=FALSE. It is
    // empty when the page embeds nothing or is not an `about:` page.
    const Case cases[] = {
        {PlayerPageAddress("http://h/s?a=1&b=\"2\""), "http://h/s?a=1&b=\"2\"", true},
        {PlayerPageAddress("blank"), "blank", false},
        {PlayerPageAddress("file:///etc/passwd"), "file:///etc/passwd", false},
        {PlayerPageAddress(""), "", false},
        {"about:<EMBED SRC=\"http://h/x\" AUTOSTART=FALSE>", "http://h/x", false},
        {"about:<HTML><BODY></BODY></HTML>", "", false},
        {"http://h/<EMBED SRC=\"http://h/x\" AUTOSTART=TRUE>", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const StreamSource stream = ReadPlayerPage(c.page);
        EXPECT_EQ(stream.Source(), c.source);
        EXPECT_EQ(stream.Playable(), c.playable);
        // Playable() and PlayableAddress() have to agree, so that callers may use either one.
        EXPECT_EQ(stream.PlayableAddress().has_value(), c.playable);
    }
    // A page with nothing in it gives the same value as a stream that was never set, so the two
    // states need no separate handling.
    EXPECT_EQ(StreamSource(), ReadPlayerPage(""));
    EXPECT_TRUE(StreamSource().Source().empty());
    EXPECT_FALSE(StreamSource().Playable());
}

// The stream addresses of the shipped list are what real stations look like:
// https, queries, playlists, HLS, trailing slashes.
TEST(PlayerPage, ShippedStreamAddressesArePlayableAndComeBackUnchanged) {
    // TUNELARK_SOURCE_DIR has to be a string literal, as it is joined to the path at compile time.
    // Binary mode keeps the bytes as they are in the file.
    std::ifstream file(TUNELARK_SOURCE_DIR "/data/stations.txt.in", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string plain((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Three bytes, written as escapes so that the test does not depend on the encoding of this
    // source file.
    const std::string separator = "\x7C\xAC\x7C";
    int stations = 0;
    for (std::size_t start = 0; start < plain.size();) {
        // find gives npos for a last line without a newline; the minimum then ends that line at
        // the end of the text.
        const std::size_t end = std::min(plain.find('\n', start), plain.size());
        const std::string line = plain.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find(separator);
        // Lines without a separator are not stations; they are skipped and not counted.
        if (first == std::string::npos) {
            continue;
        }
        const std::size_t second = line.find(separator, first + separator.size());
        // The address is the second field. Without a second separator, second is npos and the
        // subtraction still leaves a huge count, which substr cuts to the rest of the line.
        const std::string address =
            line.substr(first + separator.size(), second - first - separator.size());
        SCOPED_TRACE(address);
        ++stations;
        EXPECT_TRUE(IsStreamAddress(address));
        const auto embedded = ParsePlayerPage(PlayerPageAddress(address));
        ASSERT_TRUE(embedded.has_value());
        EXPECT_EQ(embedded->source, address);
    }
    // Keeps the test from passing on nothing: if the separator stopped matching, the loop would
    // skip the lines without a single check.
    EXPECT_GE(stations, 20);
}

} // namespace
