#include "core/StationListLocation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using tunelark::ChooseStationListPlaces;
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
        PlaceCase{"writable_folder", Facts(true, false, ""), {Shipped, Shipped, {}}},
        PlaceCase{"writable_folder_ignores_per_user_list",
                  Facts(true, true, "/data"),
                  {Shipped, Shipped, {}}},
        // Read-only: the shipped list until the first update, then the user's.
        PlaceCase{
            "read_only_first_start", Facts(false, false, ""), {Shipped, HomeList, HomeFolder}},
        PlaceCase{
            "read_only_after_update", Facts(false, true, ""), {HomeList, HomeList, HomeFolder}},
        PlaceCase{"xdg_data_home",
                  Facts(false, true, "/data/ann"),
                  {"/data/ann/tunelark/Tunelark.dll", "/data/ann/tunelark/Tunelark.dll",
                   "/data/ann/tunelark"}},
        PlaceCase{"xdg_data_home_trailing_slash",
                  Facts(false, false, "/data/ann/"),
                  {Shipped, "/data/ann/tunelark/Tunelark.dll", "/data/ann/tunelark"}},
        PlaceCase{"relative_xdg_data_home_is_ignored",
                  Facts(false, true, "data"),
                  {HomeList, HomeList, HomeFolder}},
        PlaceCase{"home_with_trailing_slash",
                  Facts(false, false, "", "/home/ann/"),
                  {Shipped, HomeList, HomeFolder}},
        // No usable home: nothing is redirected, so the store fails as before.
        PlaceCase{"no_home", Facts(false, true, "", ""), {Shipped, Shipped, {}}},
        PlaceCase{"relative_home", Facts(false, true, "", "ann"), {Shipped, Shipped, {}}},
        PlaceCase{"xdg_data_home_without_home",
                  Facts(false, false, "/data/ann", ""),
                  {Shipped, "/data/ann/tunelark/Tunelark.dll", "/data/ann/tunelark"}},
        PlaceCase{"program_folder_is_the_root",
                  {"/", true, false, "", "/home/ann"},
                  {"/Tunelark.dll", "/Tunelark.dll", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
