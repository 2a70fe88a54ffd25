#pragma once

#include "core/ListUpdate.h"
#include "core/StationListLocation.h"

#include <string>
#include <string_view>
#include <utility>

namespace tunelark::platform {

// Probes the program folder and the environment (XDG_DATA_HOME, HOME) and
// decides where the station list is read and stored. `programFolder` is the
// executable's folder. Touches nothing; safe to call from any thread.
StationListPlaces LocateStationList(const std::string& programFolder);

// Stores the station list. When the places name a per-user folder, that
// folder (and any missing parent) is made with mode 700 first, so that
// nothing is created under HOME before a download has succeeded. Failures
// throw std::runtime_error with the same texts as the file store's.
class StationListStore final : public FileStore {
  public:
    explicit StationListStore(std::string folder) : folder_(std::move(folder)) {}
    void Replace(const std::string& path, std::string_view content) override;

  private:
    std::string folder_;
};

} // namespace tunelark::platform
