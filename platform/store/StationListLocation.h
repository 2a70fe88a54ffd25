#pragma once

#include "core/ListUpdate.h"
#include "core/StationListLocation.h"
#include "platform/store/AtomicFileStore.h"

#include <string>
#include <string_view>
#include <utility>

namespace tunelark::platform {

// Probes the program folder and the environment (XDG_DATA_HOME, HOME) and
// decides where the station list is read and stored. `programFolder` is the
// executable's folder. Touches nothing; safe to call from any thread.
StationListPlaces LocateStationList(const std::string& programFolder);

// Reads a station list file and deciphers it. A regular file is mapped, not
// copied: a long list is deciphered straight from the system's file cache,
// with no copy of the enciphered text. Whatever cannot be mapped is read as
// ReadWholeFileWithReason reads it.
DecipheredFile ReadStationListFile(const std::string& path, std::string_view key);

// Reads the list the start-up load shows (ReadStartupList over the real
// file system) and writes its notice, if any, to standard error.
StartupList ReadStartupStationList(const StationListPlaces& places, std::string_view key);

// Stores the station list. When the places name a per-user folder, that
// folder (and any missing parent) is made with mode 700 first, so that
// nothing is created under HOME before a download has succeeded; folders
// made so are removed again, if still empty, when the store then fails.
// Failures throw std::runtime_error with the same texts as the file store's.
class StationListStore final : public FileStore {
  public:
    explicit StationListStore(std::string folder) : folder_(std::move(folder)) {}
#ifndef _WIN32
    StationListStore(std::string folder, FileSystemCalls calls)
        : folder_(std::move(folder)), store_(std::move(calls)) {}
#endif
    void Replace(const std::string& path, std::string_view content) override;

  private:
    std::string folder_;
    AtomicFileStore store_;
};

} // namespace tunelark::platform
