#include "core/StationListLocation.h"
#include "tools/ListProducer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using tunelark::ChooseStationListPlaces;
using tunelark::DecipheredFile;
using tunelark::StationListFacts;
using tunelark::StationListPlaces;

namespace {

const std::string Shipped = "/usr/lib/tunelark/Tunelark.dll";
const std::string HomeList = "/home/ann/.local/share/tunelark/Tunelark.dll";
const std::string HomeFolder = "/home/ann/.local/share/tunelark";

struct PlaceCase {
    const char* name;
    StationListFacts facts;
    StationListPlaces places;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

StationListFacts Facts(bool writable, bool perUserExists, std::string xdg,
                       std::string home = "/home/ann") {
    return {"/usr/lib/tunelark", writable, perUserExists, std::move(xdg), std::move(home)};
}

class StationListPlaceTable : public testing::TestWithParam<PlaceCase> {};

TEST_P(StationListPlaceTable, LoadAndStore) {
    const auto& c = GetParam();
    EXPECT_EQ(ChooseStationListPlaces(c.facts), c.places);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StationListPlaceTable,
    testing::Values(
        // A writable program folder: beside the executable, whatever else exists.
        PlaceCase{"writable_folder", Facts(true, false, ""), {Shipped, Shipped, {}, {}}},
        PlaceCase{"writable_folder_ignores_per_user_list",
                  Facts(true, true, "/data"),
                  {Shipped, Shipped, {}, {}}},
        // Read-only: the shipped list until the first update, then the user's,
        // with the shipped one behind it.
        PlaceCase{
            "read_only_first_start", Facts(false, false, ""), {Shipped, HomeList, HomeFolder, {}}},
        PlaceCase{"read_only_after_update",
                  Facts(false, true, ""),
                  {HomeList, HomeList, HomeFolder, Shipped}},
        PlaceCase{"xdg_data_home",
                  Facts(false, true, "/data/ann"),
                  {"/data/ann/tunelark/Tunelark.dll", "/data/ann/tunelark/Tunelark.dll",
                   "/data/ann/tunelark", Shipped}},
        PlaceCase{"xdg_data_home_trailing_slash",
                  Facts(false, false, "/data/ann/"),
                  {Shipped, "/data/ann/tunelark/Tunelark.dll", "/data/ann/tunelark", {}}},
        PlaceCase{"relative_xdg_data_home_is_ignored",
                  Facts(false, true, "data"),
                  {HomeList, HomeList, HomeFolder, Shipped}},
        PlaceCase{"home_with_trailing_slash",
                  Facts(false, false, "", "/home/ann/"),
                  {Shipped, HomeList, HomeFolder, {}}},
        // No usable home: nothing is redirected, so the store fails as before.
        PlaceCase{"no_home", Facts(false, true, "", ""), {Shipped, Shipped, {}, {}}},
        PlaceCase{"relative_home", Facts(false, true, "", "ann"), {Shipped, Shipped, {}, {}}},
        PlaceCase{"xdg_data_home_without_home",
                  Facts(false, false, "/data/ann", ""),
                  {Shipped, "/data/ann/tunelark/Tunelark.dll", "/data/ann/tunelark", {}}},
        PlaceCase{"program_folder_is_the_root",
                  {"/", true, false, "", "/home/ann"},
                  {"/Tunelark.dll", "/Tunelark.dll", {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The start-up load's choice between the per-user list and the shipped one.

const std::string Key = "TulmaxeR53";

std::string List(std::string_view version, bool withStations = true) {
    std::string plain = std::string(version) + "\r\n\r\n<b>ad</b>\r\nWERBUNG ENDE\r\n\r\n";
    if (withStations) {
        plain += "Alpha\x7C\xAC\x7Chttp://s/a\x7C\xAC\x7Chttp://p/a\r\nSENDER ENDE";
    }
    return tunelark::tools::EncipherList(plain, Key, tunelark::tools::ListForm::PerLine);
}

// What reading a file gave: its content, or nullopt and why not.
struct FileContent {
    std::optional<std::string> content;
    std::string error;
};

DecipheredFile Decipher(const FileContent& file) {
    if (!file.content) {
        return {false, file.error, {}};
    }
    return tunelark::DecipherListFile(*file.content, Key);
}

struct StartupCase {
    const char* name;
    bool perUser; // the places name a per-user list with the shipped one behind it
    FileContent atLoad;
    std::string expectedPath;
    std::string reason; // in the notice; empty: no notice
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

FileContent Text(std::string text) {
    return {std::move(text), {}};
}
FileContent Unreadable(std::string why) {
    return {std::nullopt, std::move(why)};
}

class StartupListTable : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupListTable, ReadsTheListThatCanBeShown) {
    const auto& c = GetParam();
    const StationListPlaces places =
        c.perUser ? StationListPlaces{HomeList, HomeList, HomeFolder, Shipped}
                  : StationListPlaces{Shipped, Shipped, {}, {}};
    const FileContent shipped = Text(List("shipped"));
    std::vector<std::string> reads;
    const auto list = tunelark::ReadStartupList(places, [&](const std::string& path) {
        reads.push_back(path);
        return Decipher(path == places.load ? c.atLoad : shipped);
    });
    const auto lines = [](const FileContent& file) { return Decipher(file).decrypted.Text(); };

    EXPECT_EQ(list.path, c.expectedPath);
    if (c.reason.empty()) {
        EXPECT_EQ(list.notice, "");
        EXPECT_EQ(reads, std::vector<std::string>{places.load}) << "read more than the load";
        EXPECT_EQ(list.read.read, c.atLoad.content.has_value());
        EXPECT_EQ(list.read.decrypted.Text(), lines(c.atLoad));
    } else {
        EXPECT_EQ(list.notice, "Tunelark: cannot use the station list \"" + HomeList + "\" (" +
                                   c.reason + "); showing the shipped list \"" + Shipped +
                                   "\" instead. \"Update\" replaces the broken one.");
        EXPECT_EQ(reads, (std::vector<std::string>{HomeList, Shipped}));
        EXPECT_TRUE(list.read.read);
        EXPECT_EQ(list.read.decrypted.Text(), lines(shipped));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StartupListTable,
    testing::Values(
        StartupCase{"per_user_list_in_order", true, Text(List("mine")), HomeList, ""},
        // Kept: one line that does not decipher does not cost the stations.
        StartupCase{"per_user_list_with_a_bad_line", true,
                    Text(List("mine") + "\r\nnot a cipher line"), HomeList, ""},
        StartupCase{"per_user_list_mode_000", true, Unreadable("Permission denied"), Shipped,
                    "Permission denied"},
        StartupCase{"per_user_folder_in_its_place", true, Unreadable("Is a directory"), Shipped,
                    "Is a directory"},
        StartupCase{"per_user_list_empty", true, Text(""), Shipped, "the file is empty"},
        StartupCase{"per_user_list_nul_first", true, Text(std::string("\0", 1) + List("mine")),
                    Shipped, "the file is empty"},
        // An error page saved by a proxy, and a list cut off before its stations.
        StartupCase{"per_user_list_garbage", true, Text("<html>502 Bad Gateway</html>\r\n"),
                    Shipped, "the file holds no station list"},
        StartupCase{"per_user_list_without_stations", true, Text(List("mine", false)), Shipped,
                    "the file holds no station list"},
        // The shipped list alone, or a writable program folder: read as it is,
        // so that the load shows its own message for a list it cannot read.
        StartupCase{"shipped_list_unreadable", false, Unreadable("Permission denied"), Shipped, ""},
        StartupCase{"shipped_list_empty", false, Text(""), Shipped, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither list usable: the shipped one is what the load shows, with its own
// message when it cannot be read, and the note says why the user's was passed.
TEST(StartupList, ShippedListUnreadableToo) {
    const StationListPlaces places{HomeList, HomeList, HomeFolder, Shipped};
    const auto list = tunelark::ReadStartupList(
        places, [](const std::string&) { return Decipher(Unreadable("Permission denied")); });
    EXPECT_EQ(list.path, Shipped);
    EXPECT_FALSE(list.read.read);
    EXPECT_NE(list.notice.find(HomeList), std::string::npos);
}

} // namespace
