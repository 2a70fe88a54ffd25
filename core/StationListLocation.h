#pragma once

#include "core/StationList.h"

#include <functional>
#include <string>
#include <string_view>

namespace tunelark {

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
    // What the start-up load reads instead when `load` is a per-user list
    // that cannot be used: the shipped list. Empty when `load` is the shipped
    // list itself.
    std::string fallback;

    bool operator==(const StationListPlaces&) const = default;
};

// Where the station list lives when the program folder cannot be written
// (an install under /usr or /opt run by an ordinary user): a per-user copy
// in the user's data folder, "<data home>/tunelark/Tunelark.dll".
// The per-user folder: $XDG_DATA_HOME/tunelark, or $HOME/.local/share/tunelark
// when XDG_DATA_HOME is unset, empty or relative (relative values are
// invalid and ignored). Empty when neither gives an absolute folder.
std::string PerUserListFolder(std::string_view xdgDataHome, std::string_view home);

// A writable program folder keeps everything beside the executable. Otherwise
// the update stores into the per-user folder, and the start-up load reads the
// per-user list once it exists, with the shipped one to fall back on, and the
// shipped one before that. Without a per-user folder (no usable HOME) nothing
// is redirected.
StationListPlaces ChooseStationListPlaces(const StationListFacts& facts);

// Why a stored list would give the start nothing to show, or the empty text
// when it can be used. Only a list that gives nothing is refused: one that
// cannot be read, is empty (nothing before a NUL counts), or whose lines,
// each deciphered as the start-up load does, hold no station (not a list, a
// list cut off before its stations, another key). A list with some lines
// that do not decipher but with stations is used.
std::string UnusableListReason(const DecipheredFile& read);

// The file the start-up load shows, what reading it gave, and the line for
// standard error when a per-user list was passed over (empty otherwise).
struct StartupList {
    std::string path;
    DecipheredFile read;
    std::string notice;
};

using ReadDecipheredFn = std::function<DecipheredFile(const std::string& path)>;

// Reads `places.load`. When that list cannot be used and `places.fallback`
// names the shipped list, the shipped list is read instead, and `notice` says
// which file was passed over and why. Without a fallback the load is
// returned as read, unusable or not: the start-up load then shows what it
// holds, or StationListMissingMessage when it could not be read.
StartupList ReadStartupList(const StationListPlaces& places, const ReadDecipheredFn& read);

} // namespace tunelark
