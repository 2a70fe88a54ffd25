#include "core/StationListLocation.h"

#include "core/StationList.h"

namespace tunelark {
namespace {

std::string Join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

bool Absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

} // namespace

std::string PerUserListFolder(std::string_view xdgDataHome, std::string_view home) {
    if (Absolute(xdgDataHome)) {
        return Join(xdgDataHome, PerUserListSubfolder);
    }
    if (Absolute(home)) {
        return Join(Join(home, ".local/share"), PerUserListSubfolder);
    }
    return {};
}

StationListPlaces ChooseStationListPlaces(const StationListFacts& facts) {
    const std::string shipped = Join(facts.programFolder, StationListFileName);
    const std::string folder = PerUserListFolder(facts.xdgDataHome, facts.home);
    if (facts.programFolderWritable || folder.empty()) {
        return {shipped, shipped, {}};
    }
    const std::string perUser = Join(folder, StationListFileName);
    return {facts.perUserListExists ? perUser : shipped, perUser, folder};
}

} // namespace tunelark
