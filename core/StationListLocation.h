#pragma once

#include <string>
#include <string_view>

namespace tunelark {

// Where the station list lives when the program folder cannot be written
// (an install under /usr or /opt run by an ordinary user): a per-user copy
// in the user's data folder, "<data home>/tunelark/Tunelark.dll".
inline constexpr std::string_view PerUserListSubfolder = "tunelark";

// What the platform found out about this run; the decision itself probes
// nothing.
struct StationListFacts {
    std::string programFolder; // the executable's folder, without a final '/'
    bool programFolderWritable = true;
    bool perUserListExists = false;
    std::string xdgDataHome; // $XDG_DATA_HOME, empty when unset
    std::string home;        // $HOME, empty when unset
};

// Where the start-up load reads and where the update stores.
struct StationListPlaces {
    std::string load;
    std::string store;
    // The folder that must exist before the update stores (made with mode
    // 700, parents included); empty when the store goes beside the program.
    std::string storeFolder;

    bool operator==(const StationListPlaces&) const = default;
};

// The per-user folder: $XDG_DATA_HOME/tunelark, or $HOME/.local/share/tunelark
// when XDG_DATA_HOME is unset, empty or relative (relative values are
// invalid and ignored). Empty when neither gives an absolute folder.
std::string PerUserListFolder(std::string_view xdgDataHome, std::string_view home);

// A writable program folder keeps everything beside the executable. Otherwise
// the update stores into the per-user folder, and the start-up load reads the
// per-user list once it exists and the shipped one before that. Without a
// per-user folder (no usable HOME) nothing is redirected.
StationListPlaces ChooseStationListPlaces(const StationListFacts& facts);

} // namespace tunelark
