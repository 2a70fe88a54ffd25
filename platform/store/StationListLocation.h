#pragma once

#include "core/ListUpdate.h"
#include "core/StationList.h"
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

// Reads a station list file and deciphers it as it comes: the file passes
// in pieces through one small buffer into FileDecipherer, so only the
// deciphered text, about a third of the file, is ever held; for a regular
// file that text has its room made once and is backed by large pages where
// the system has them. On Windows nobody else may write the file while it
// is read. Not read: a file that cannot be opened or
// read, or that is (or grows) larger than MaxStationListFileSize; `error`
// then says why.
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
