/*
 * Picks the station list paths for loading and storing, then reads the list with a second choice
 * at hand. ChooseStationListPlaces works from given facts alone; ReadStartupList follows its paths
 * through the caller's read function and lets UnusableListReason decide whether the fallback is
 * needed.
 */
#include "core/StationListLocation.h"

#include "core/StationList.h"
#include "core/XdgFolder.h"

namespace tunelark {

std::string PerUserListFolder(std::string_view xdgDataHome, std::string_view home) {
    return XdgFolder(xdgDataHome, home, ".local/share");
}

StationListPlaces ChooseStationListPlaces(const StationListFacts& facts) {
    const std::string shipped = JoinPath(facts.programFolder, StationListFileName);
    const std::string folder = PerUserListFolder(facts.xdgDataHome, facts.home);
    if (facts.programFolderWritable || folder.empty()) {
        return {shipped, shipped, {}, {}};
    }
    const std::string perUser = JoinPath(folder, StationListFileName);
    if (!facts.perUserListExists) {
        // The fallback stays empty because load already is the shipped list, so ReadStartupList
        // returns after one read.
        return {shipped, perUser, folder, {}};
    }
    return {perUser, perUser, folder, shipped};
}

std::string UnusableListReason(const DecipheredFile& read) {
    // Tested before emptiness, since an unread file has no lines either and would be reported as
    // empty.
    if (!read.read) {
        return read.error.empty() ? std::string("it cannot be read") : read.error;
    }
    // Every file line adds at least one deciphered line.
    if (read.decrypted.Empty()) {
        return "the file is empty";
    }
    StationListData list;
    // A trial parse into a throwaway list; with neither marker present both indexes stay 0, so no
    // name is appended.
    FillStationLists(read.decrypted, list.Targets());
    if (list.names.Empty()) {
        return "the file holds no station list";
    }
    return {};
}

StartupList ReadStartupList(const StationListPlaces& places, const ReadDecipheredFn& read) {
    StartupList list{places.load, read(places.load), {}};
    if (places.fallback.empty() || places.fallback == places.load) {
        return list;
    }
    const std::string reason = UnusableListReason(list.read);
    if (reason.empty()) {
        return list;
    }
    list.notice = "Tunelark: cannot use the station list \"" + places.load + "\" (" + reason +
                  "); showing the shipped list \"" + places.fallback +
                  "\" instead. \"Update\" replaces the broken one.";
    list.path = places.fallback;
    // This result is not tested again: an unusable shipped list is returned as read, with the
    // notice still set.
    list.read = read(places.fallback);
    return list;
}

} // namespace tunelark
