/*
 * Follows an enciphered list file on its way to the window's lists: the file is split into lines,
 * each is deciphered with a key, and the plain lines are searched for two markers that bound the
 * ads and the stations. Most tests run through one struct that holds the lists; it can start from
 * file bytes or straight from plain lines, which keeps the marker rules apart from the cipher. The
 * last tests load the list file beside the test binaries and convert Windows-1252 text to UTF-8.
 */
#include "core/StationList.h"
#include "ListFixtures.h"
#include "core/Cipher.h"
#include "core/Codepage.h"
#include "tools/ListProducer.h"

#include "TunelarkConfig.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using tunelark::LineList;
using tunelark::test::Entries;
using tunelark::tools::EncipherList;
using tunelark::tools::ListForm;

namespace {

const std::string Key = "TulmaxeR53";
// Separates the fields of a station line. The middle byte is a single 0xAC, as in Windows-1252,
// not the two bytes UTF-8 would need, so it is written as an escape.
const std::string S = "\x7C\xAC\x7C";

// The window's lists, as the load fills them.
struct Window : tunelark::StationListData {
    std::vector<std::string> messages;

    Window() {
        ads.SetText("<default ad>");
        version = "No Tunelark.dll found, pls update!";
    }

    // No value stands for a file that could not be read: the load is then expected to return
    // false. An empty string is a file that was read and holds nothing, and it loads.
    bool Load(const std::optional<std::string>& file) {
        tunelark::DecipheredFile read;
        if (file) {
            read = tunelark::DecipherListFile(*file, Key);
        }
        return tunelark::LoadStationList(
            std::move(read), [this](std::string_view m) { messages.emplace_back(m); }, decrypted,
            version, Targets());
    }
    // Skips the cipher and the version. Only decrypted is cleared first, so a second call on the
    // same Window would append to the ads and stations already there.
    void Fill(const std::vector<std::string>& plainLines) {
        decrypted.Clear();
        for (const auto& l : plainLines) {
            decrypted.Append(l);
        }
        tunelark::FillStationLists(decrypted, Targets());
    }
    std::vector<std::string> AdLines() const {
        std::vector<std::string> out;
        for (std::size_t i = 1; i < ads.Count(); ++i) { // line 0 is the default ad
            out.emplace_back(ads.Line(i));
        }
        return out;
    }
    void ExpectAligned() const {
        EXPECT_EQ(urls.Count(), names.Count());
        EXPECT_EQ(webpages.Count(), names.Count());
    }
};

std::string Station(const std::string& n) {
    return n + S + "http://s/" + n + S + "http://p/" + n;
}

// CR, LF and CR LF each end a line, and a break at the very end opens no further line. In "\r\r\n"
// the first CR stands alone and the second pairs with the LF, which makes two empty lines. A NUL
// ends the whole file, even in mid-line; the lengths passed to std::string keep it from ending the
// literal early.
TEST(SplitFileLines, BreakRules) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR is two breaks
        {"a\nb\rc\r", {"a", "b", "c"}},
        {"\r\r\n", {"", ""}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n", {""}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {std::string("\0a", 2), {}},
        // Long lines: a break anywhere in or after a run of 16 bytes.
        {std::string(37, 'x') + "\r" + std::string(15, 'y') + "\n" + std::string(16, 'z'),
         {std::string(37, 'x'), std::string(15, 'y'), std::string(16, 'z')}},
        {std::string(32, 'x') + "\n\r", {std::string(32, 'x'), ""}},
        {std::string(100, 'x'), {std::string(100, 'x')}},
    };
    for (const Case& c : cases) {
        const auto got = tunelark::SplitFileLines(c.content);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines)
            << testing::PrintToString(c.content);
    }
}

// Deciphering a file in one pass must give exactly what appending each
// file line's longdecrypt to a line list gives.
TEST(FileDecipherer, GivesWhatAppendingEachDecipheredLineGives) {
    const auto enc = [](const std::string& plain) { return tunelark::tools::Encipher(plain, Key); };
    std::string shortLines; // far more CR LF than the first room allows for
    for (int i = 0; i < 2000; ++i) {
        shortLines += enc(std::string(1, static_cast<char>('a' + i % 26))) + "\n";
    }
    // A NUL matters in two ways. Inside a deciphered line it cuts off the rest of that line, and
    // later lines still count; as a raw byte of the file it ends the reading, so "never read" must
    // not show up.
    const std::vector<std::string> files = {
        "",
        enc("one"),
        enc("one") + "\r\n" + enc("two") + "\r\n",
        enc("a\r\nb") + "\n" + enc("c\rd\ne"),             // breaks inside the plain text
        enc(std::string("ab\0cd", 5)) + "\r\n" + enc("e"), // NUL inside one line only
        enc(std::string("\0x", 2)) + "\r" + enc("y"),      // a line that is all cut
        "\r\n\n" + enc("after empty lines") + "\r\n\r\n",
        enc("v") + "\r\nnot a cipher\r\n" + enc("w"),
        enc("v") + "\r\n12\r\n" + enc("w"), // not a multiple of 3
        enc("v") + std::string("\r\n\0", 3) + enc("never read"),
        shortLines,
    };
    for (const std::string& file : files) {
        tunelark::LineList expected;
        for (const std::string_view line : tunelark::SplitFileLines(file)) {
            // A line that does not decipher still appends an empty line, and one with CR LF in its
            // plain text appends several. The one-pass result has to match both.
            expected.Append(tunelark::longdecrypt(line, Key));
        }
        tunelark::LineList got;
        got.SetText("left over");
        got = tunelark::DecipherListFile(file, Key).decrypted;
        EXPECT_EQ(got.Text(), expected.Text()) << testing::PrintToString(file.substr(0, 80));
        ASSERT_EQ(got.Count(), expected.Count());
        for (std::size_t i = 0; i < got.Count(); ++i) {
            EXPECT_EQ(got.Line(i), expected.Line(i));
        }
        // Read in pieces: a group, a CR LF pair or a NUL split between two
        // reads changes nothing.
        for (const std::size_t pieceSize : {1, 2, 4, 5, 16, 17, 1000}) {
            std::string text;
            tunelark::FileDecipherer decipherer(Key, text, false);
            for (std::size_t at = 0; at < file.size(); at += pieceSize) {
                ASSERT_TRUE(decipherer.Feed(std::string_view(file).substr(at, pieceSize)));
            }
            // Feed cannot know that no more bytes will come, so a last line without a break, as in
            // the file that is just enc("one"), is complete only here.
            ASSERT_TRUE(decipherer.Finish());
            EXPECT_EQ(text, expected.Text())
                << "pieces of " << pieceSize << ": " << testing::PrintToString(file.substr(0, 80));
            EXPECT_EQ(decipherer.Lines(), tunelark::SplitFileLines(file).size());
        }
    }
}

TEST(FileDecipherer, StrictStopsAtTheFirstNonEmptyLineThatDoesNotDecipher) {
    const std::string good = tunelark::tools::Encipher("good", Key);
    std::string text;
    std::size_t lines = 0;
    // The whole file in one piece.
    const auto strict = [&text, &lines](std::string_view file) {
        text.clear();
        tunelark::FileDecipherer decipherer(Key, text, true);
        const bool ok = decipherer.Feed(file) && decipherer.Finish();
        lines = decipherer.Lines();
        return ok;
    };
    EXPECT_TRUE(strict(good + "\r\n\r\n" + good));
    // Each file line gets a CR LF of its own, even the last, which has none in the file. The empty
    // line passes and leaves a bare CR LF.
    EXPECT_EQ(text, "good\r\n\r\ngood\r\n");
    EXPECT_EQ(lines, 3u);
    // "<html>" has six characters, so its length fits groups of three and its content must be
    // refused; "0720" and "072 x" begin like a group but have four and five characters.
    for (const std::string bad : {"<html>", "0720", "072 x"}) {
        EXPECT_FALSE(strict(good + "\r\n" + bad)) << bad;
        std::string pieces;
        tunelark::FileDecipherer decipherer(Key, pieces, true);
        const std::string file = good + "\r\n" + bad + "\r\n" + good;
        bool ok = true;
        for (const char c : file) {
            // Feed stands on the left so that it is called for every byte, even after a failure.
            // The view points at the loop's own c, which is gone in the next round, so the
            // decipherer must store an unfinished group itself.
            ok = decipherer.Feed(std::string_view(&c, 1)) && ok;
        }
        EXPECT_FALSE(decipherer.Finish() && ok) << bad << " read a byte at a time";
    }
}

// The advice is given the buffer the text ends in: a list of ordinary
// station lines, read in pieces, never outgrows the room made for it.
TEST(FileDecipherer, AdviceIsGivenTheBufferTheTextEndsIn) {
    std::string plain = "Version\r\nx\r\nWERBUNG ENDE\r\nx\r\n";
    for (int i = 0; i < 5000; ++i) {
        plain += Station(std::to_string(i)) + "\r\n";
    }
    plain += "SENDER ENDE";
    static const char* advised = nullptr;
    const auto advise = [](std::string& text) { advised = text.data(); };
    for (const auto form : {ListForm::Whole, ListForm::PerLine}) {
        const std::string file = EncipherList(plain, Key, form);
        std::string text;
        tunelark::FileDecipherer decipherer(Key, text, false);
        decipherer.Reserve(file.size(), advise);
        for (std::size_t at = 0; at < file.size(); at += 4096) {
            decipherer.Feed(std::string_view(file).substr(at, 4096));
        }
        decipherer.Finish();
        // A string that outgrows its room moves to a new buffer, so equal pointers show that none
        // of the feeds made it grow.
        EXPECT_EQ(text.data(), advised);
        EXPECT_EQ(decipherer.Lines(), form == ListForm::Whole ? 1u : 5005u);
        const LineList lines(text);
        EXPECT_EQ(lines.Count(), 5005u);
        EXPECT_EQ(lines.Line(5003), Station("4999"));
    }
}

// Marker and range rules of the plain list, as a table: the plain lines, then
// the ad lines and station names that the fill appends.
struct FillCase {
    const char* name;
    std::vector<std::string> plain;
    std::vector<std::string> ads;
    std::vector<std::string> stations;
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

class FillTable : public testing::TestWithParam<FillCase> {};

TEST_P(FillTable, AppendsAdsAndStations) {
    Window w;
    w.Fill(GetParam().plain);
    EXPECT_EQ(w.AdLines(), GetParam().ads);
    EXPECT_EQ(Entries(w.names), GetParam().stations);
    w.ExpectAligned();
}

INSTANTIATE_TEST_SUITE_P(
    Markers, FillTable,
    testing::Values(FillCase{"typical",
                             {"v", "x", "ad1", "ad2", "WERBUNG ENDE", "x", Station("A"),
                              Station("B"), "SENDER ENDE", "after"},
                             {"ad1", "ad2"},
                             {"A", "B"}},
                    FillCase{"no_markers", {"v", "x", "ad", Station("A")}, {}, {}},
                    FillCase{"no_ad_marker_stations_from_line_2",
                             {"v", "x", Station("A"), Station("B"), "SENDER ENDE"},
                             {},
                             {"A", "B"}},
                    FillCase{"ad_marker_on_line_1",
                             {"v", "WERBUNG ENDE", "x", Station("A"), "SENDER ENDE"},
                             {},
                             {"A"}},
                    FillCase{"ad_marker_on_line_2",
                             {"v", "x", "WERBUNG ENDE", "x", Station("A"), "SENDER ENDE"},
                             {},
                             {"A"}},
                    FillCase{"marker_on_line_0_is_no_marker",
                             {"WERBUNG ENDE", "x", Station("A"), "SENDER ENDE"},
                             {},
                             {"A"}},
                    FillCase{"last_ad_marker_wins",
                             {"v", "x", "ad1", "WERBUNG ENDE", "ad2", "WERBUNG ENDE", "x",
                              Station("A"), "SENDER ENDE"},
                             {"ad1", "WERBUNG ENDE", "ad2"},
                             {"A"}},
                    FillCase{"station_marker_too_early",
                             {"v", "x", "WERBUNG ENDE", "x", "SENDER ENDE", Station("A")},
                             {},
                             {}},
                    FillCase{"station_marker_right_after_skip",
                             {"v", "x", "ad", "WERBUNG ENDE", "x", "SENDER ENDE"},
                             {"ad"},
                             {}},
                    FillCase{"markers_in_wrong_order",
                             {"v", "x", Station("A"), "SENDER ENDE", "ad", "WERBUNG ENDE"},
                             {Station("A"), "SENDER ENDE", "ad"},
                             {}},
                    FillCase{"near_markers_are_no_markers",
                             {"v", "x", "WERBUNG ENDE ", "werbung ende", "x WERBUNG ENDE",
                              Station("A"), "SENDER  ENDE"},
                             {},
                             {}},
                    FillCase{"empty_list", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A station line adds one entry to each list even when fields are missing or empty. Skipping one
// would pair later names with the wrong addresses.
TEST(FillStationLists, FieldRulesKeepListsAligned) {
    Window w;
    w.Fill({"v", "x", "WERBUNG ENDE", "x",
            "Four" + S + "u4" + S + "p4" + S + "extra", // fields 3+ dropped
            S + "u-noname" + S + "p",                   // empty name
            "Nourl" + S + S + "p-nourl",                // empty stream address
            "Two" + S + "u2" + S,                       // trailing separator: two fields
            "One",                                      // one field
            "",                                         // no field at all
            "Last" + S + "uL" + S + "pL", "SENDER ENDE"});
    EXPECT_EQ(Entries(w.names),
              (std::vector<std::string>{"Four", "", "Nourl", "Two", "One", "", "Last"}));
    const std::vector<std::pair<std::string, std::string>> addresses = {
        {"u4", "p4"}, {"u-noname", "p"}, {"", "p-nourl"}, {"u2", ""},
        {"", ""},     {"", ""},          {"uL", "pL"}};
    w.ExpectAligned();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(w.urls.Line(i), addresses[i].first) << "station " << i;
        EXPECT_EQ(w.webpages.Line(i), addresses[i].second) << "station " << i;
    }
}

// The second long line is 12 + 4084 = 4096 bytes before "tail", so the cut removes exactly "tail"
// and leaves the marker with spaces behind it. That is no marker but the second station. Taken as
// one, it would move the start past SENDER ENDE and leave no stations.
TEST(FillStationLists, OnlyFirst4096BytesOfALineCount) {
    const std::string longName(5000, 'n');
    Window w;
    w.Fill({"v", "x", "WERBUNG ENDE", "x", longName + S + "u" + S + "p",
            "WERBUNG ENDE" + std::string(4084, ' ') + "tail", "SENDER ENDE"});
    ASSERT_EQ(w.names.Count(), 2u);
    EXPECT_EQ(w.names.Line(0), std::string(4096, 'n')); // the separator lies beyond 4096
    EXPECT_EQ(w.urls.Line(0), "");
}

// The station lists read their fields from the deciphered text in place:
// whatever later happens to that text, they keep what they were filled with,
// and a second fill appends after the first.
TEST(FillStationLists, StationListsKeepTheirEntriesWhenTheDecipheredTextChanges) {
    Window w;
    w.Fill(
        {"v", "x", "WERBUNG ENDE", "x", "A" + S + "http://s/A" + S + "http://p/A", "SENDER ENDE"});
    // Replaces the text the first fill read from. A list that only pointed into it could no longer
    // give the right names.
    w.decrypted.SetText("v\r\nx\r\nWERBUNG ENDE\r\nx\r\nB" + S + "http://s/B\r\nSENDER ENDE");
    tunelark::FillStationLists(w.decrypted, w.Targets());
    w.decrypted.Clear();
    EXPECT_EQ(Entries(w.names), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Entries(w.urls), (std::vector<std::string>{"http://s/A", "http://s/B"}));
    EXPECT_EQ(Entries(w.webpages), (std::vector<std::string>{"http://p/A", ""}));
    EXPECT_EQ(w.names.Line(2), "");

    tunelark::StationColumn both;
    both.Append(w.names);
    both.Append(w.urls);
    EXPECT_EQ(Entries(both), (std::vector<std::string>{"A", "B", "http://s/A", "http://s/B"}));
}

// Whole enciphers the list as one file line with the breaks inside it, PerLine enciphers line by
// line; both must give the same 8 plain lines. A break at the end of the file closes its last line
// and adds none.
TEST(LoadStationList, WholeAndPerLineFilesGiveTheSameLines) {
    const std::string plain = "Version 7\r\nx\r\n<b>ad</b>\r\nWERBUNG ENDE\r\nx\r\n" +
                              Station("A") + "\r\n" + Station("B") + "\r\nSENDER ENDE";
    for (const auto form : {ListForm::Whole, ListForm::PerLine}) {
        for (const std::string ending : {"", "\r\n"}) {
            Window w;
            ASSERT_TRUE(w.Load(EncipherList(plain, Key, form) + ending));
            EXPECT_EQ(w.version, "Version 7");
            EXPECT_EQ(w.decrypted.Count(), 8u);
            EXPECT_EQ(w.AdLines(), std::vector<std::string>{"<b>ad</b>"});
            EXPECT_EQ(Entries(w.names), (std::vector<std::string>{"A", "B"}));
            EXPECT_EQ(w.urls.Line(1), "http://s/B");
            EXPECT_EQ(w.webpages.Line(0), "http://p/A");
            EXPECT_TRUE(w.messages.empty());
        }
    }
}

// Here the break is inside the plain text, and the decipherer adds its own behind it: after "v"
// and "x" comes a lone CR LF, an empty third line.
TEST(LoadStationList, PlainListEndingInCrLfAddsAnEmptyLastLine) {
    Window w;
    ASSERT_TRUE(w.Load(tunelark::tools::Encipher("v\r\nx\r\n", Key)));
    EXPECT_EQ(w.decrypted.Count(), 3u);
    EXPECT_EQ(w.decrypted.Line(2), "");
}

// The middle line has ten characters, not a multiple of 3. It must not be dropped, since the
// version and the ranges go by line number.
TEST(LoadStationList, UndecipherableLineBecomesEmptyAndKeepsNumbering) {
    const std::string file = tunelark::tools::Encipher("Version", Key) + "\r\n" + "garbage!!" +
                             "x\r\n" + tunelark::tools::Encipher("third", Key);
    Window w;
    ASSERT_TRUE(w.Load(file));
    ASSERT_EQ(w.decrypted.Count(), 3u);
    EXPECT_EQ(w.decrypted.Line(1), "");
    EXPECT_EQ(w.decrypted.Line(2), "third");
    EXPECT_EQ(w.version, "Version");
}

TEST(LoadStationList, EmptyFileLoadsWithEmptyVersion) {
    Window w;
    EXPECT_TRUE(w.Load(std::string()));
    EXPECT_EQ(w.version, "");
    EXPECT_EQ(w.decrypted.Count(), 0u);
    EXPECT_TRUE(w.names.Empty());
    EXPECT_EQ(w.ads.Text(), "<default ad>");
    EXPECT_TRUE(w.messages.empty());
}

// File lines break at a lone LF, lines of the plain text do not. The six lines thus stay one,
// which becomes the version as a whole, and no marker is found.
TEST(LoadStationList, LoneLfListIsOneLine) {
    const std::string plain = "v\nx\nWERBUNG ENDE\nx\n" + Station("A") + "\nSENDER ENDE";
    Window w;
    ASSERT_TRUE(w.Load(tunelark::tools::Encipher(plain, Key)));
    EXPECT_EQ(w.decrypted.Count(), 1u);
    EXPECT_EQ(w.version, plain);
    EXPECT_TRUE(w.names.Empty());
}

TEST(LoadStationList, UnreadableFileShowsTheMessageAndAppendsNothing) {
    Window w;
    // The failed load must still clear this, while version and ads keep what they had.
    w.decrypted.SetText("left over");
    EXPECT_FALSE(w.Load(std::nullopt));
    EXPECT_EQ(w.messages, std::vector<std::string>{std::string(
                              "Tunelark.dll not found! Please use the update Button to download "
                              "the newest Tunelark.ddl file!")});
    EXPECT_EQ(w.version, "No Tunelark.dll found, pls update!");
    EXPECT_EQ(w.decrypted.Count(), 0u);
    EXPECT_TRUE(w.names.Empty());
    EXPECT_EQ(w.ads.Text(), "<default ad>");
}

TEST(ShippedList, LoadsRealStationsWithTheBuildKey) {
    Window w;
    const std::filesystem::path path = std::string(TUNELARK_TEST_BIN_DIR) + "/Tunelark.dll";
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    // Goes past Window::Load because this list is enciphered with the configured key and not with
    // Key.
    ASSERT_TRUE(tunelark::LoadStationList(
        tunelark::DecipherListFile(tunelark::test::ReadBytes(path), tunelark::config::ListKey),
        [](std::string_view) {}, w.decrypted, w.version, w.Targets()));
    EXPECT_EQ(w.version.rfind("Tunelark station list", 0), 0u) << w.version;
    EXPECT_GE(w.names.Count(), 20u);
    w.ExpectAligned();
    EXPECT_FALSE(w.AdLines().empty());
    for (std::size_t i = 0; i < w.names.Count(); ++i) {
        EXPECT_FALSE(w.names.Line(i).empty());
        const std::string_view url = w.urls.Line(i);
        EXPECT_TRUE(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) << url;
        EXPECT_EQ(w.webpages.Line(i).rfind("http", 0), 0u);
    }
    bool accented = false;
    for (const std::string& n : Entries(w.names)) {
        accented = accented || tunelark::Cp1252ToUtf8(n).find("\xC3\xB6") != std::string::npos;
    }
    EXPECT_TRUE(accented) << "the shipped list has a name with an o-umlaut in Windows-1252";
}

// From 0xA0 up a byte maps to the code point of the same number, so F6 becomes U+00F6. Below that,
// down to 0x80, the code page has its own table: 80 is U+20AC, 96 is U+2013, 9F is U+0178. 81 and
// 8D have no character there and turn into U+0081 and U+008D.
TEST(Cp1252ToUtf8, ConvertsEveryRange) {
    EXPECT_EQ(tunelark::Cp1252ToUtf8("plain ASCII"), "plain ASCII");
    EXPECT_EQ(tunelark::Cp1252ToUtf8("K\xF6ln \xAC \xE9"), "K\xC3\xB6ln \xC2\xAC \xC3\xA9");
    EXPECT_EQ(tunelark::Cp1252ToUtf8("\x80\x96\x9F"), "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8");
    EXPECT_EQ(tunelark::Cp1252ToUtf8("\x81\x8D"), "\xC2\x81\xC2\x8D");
    EXPECT_EQ(tunelark::Cp1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

} // namespace
