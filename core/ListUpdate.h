#pragma once

#include "core/HttpGetter.h"
#include "core/LineList.h"
#include "core/StationList.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

inline constexpr std::string_view ListAddressPath = "/progs/Tunelark.txt";
inline constexpr std::string_view CantConnectMessage = "Cant connect to server!";

// "http://" + host + "/progs/Tunelark.txt"; host may carry a ":port".
std::string ListAddress(std::string_view siteHost);

// Replaces a whole file so that, whatever happens meanwhile (a crash, a full
// disk), the file holds either its old content or the new one.
class FileStore {
  public:
    virtual ~FileStore() = default;
    // Throws std::runtime_error with a text fit for the error report; the
    // file then holds its old content.
    virtual void Replace(const std::string& path, std::string_view content) = 0;
};

// Deciphers `content` line by line as the start-up load does and parses it
// with the ad lines starting from `defaultAds`. nullopt when a non-empty file
// line does not decipher or when the list holds no station: such a text must
// never replace a working list.
std::optional<StationListData> ParseDownloadedList(std::string_view content, std::string_view key,
                                                   std::string_view defaultAds);

struct UpdateRequest {
    std::string url;
    std::string path; // the station list file
    std::string key;
    std::string defaultAds;
    // Asked once the download is in, before anything is stored: true when
    // the update is no longer wanted (the program is ending). Any thread.
    std::function<bool()> cancelled{};
};

enum class UpdateOutcome {
    Updated,        // stored; `list` is ready to replace the window's lists
    DownloadFailed, // nothing changed; show CantConnectMessage
    WriteFailed,    // file unchanged; `error` goes to the error report
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::DownloadFailed;
    // WriteFailed: the downloaded text (the body up to its first NUL). After
    // a success the station list file holds it byte for byte, so no copy is
    // kept in memory.
    std::string downloaded;
    std::optional<StationListData> list;
    // WriteFailed: the error's text. DownloadFailed: why, for the log.
    std::string error;
};

// Download, check and store: the slow part of the update. Reads and writes
// nothing of the window, so it runs on a worker thread.
UpdateResult DownloadAndStoreList(HttpGetter& http, FileStore& store, const UpdateRequest& request);

// The window's data that an update replaces.
struct UpdateTargets {
    LineList& downloaded; // UpdateLog
    LineList& decrypted;  // DeCryptUpdateLog
    std::string& versionLabel;
    LineList& ads;
    StationColumn& names;
    StationColumn& urls;
    StationColumn& webpages;
};

// Puts an update's result in place: for Updated every target is replaced
// (not appended to), so each station is listed once however often the user
// updates, and the downloaded text is emptied (the stored file holds it); for
// WriteFailed only the downloaded text takes the body; for DownloadFailed
// nothing changes.
void ApplyUpdate(UpdateResult&& result, const UpdateTargets& targets);

} // namespace tunelark
