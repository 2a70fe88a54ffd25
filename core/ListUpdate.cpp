#include "core/ListUpdate.h"

#include "core/StationList.h"

#include <exception>
#include <utility>

namespace tunelark {

std::string ListAddress(std::string_view siteHost) {
    std::string url = "http://";
    url += siteHost;
    url += ListAddressPath;
    return url;
}

std::optional<StationListData> ParseDownloadedList(std::string_view content, std::string_view key,
                                                   std::string_view defaultAds) {
    StationListData list;
    // A non-empty line that does not decipher means an error page, a
    // truncated body or the wrong key.
    std::string text;
    FileDecipherer decipherer(key, text, true);
    decipherer.Reserve(content.size(), nullptr);
    if (!decipherer.Feed(content) || !decipherer.Finish()) {
        return std::nullopt;
    }
    list.decrypted.Take(std::move(text), decipherer.Lines());
    list.ads.SetText(defaultAds);
    FillStationLists(list.decrypted, list.Targets());
    if (list.names.Empty()) {
        return std::nullopt;
    }
    list.version.assign(list.decrypted.Line(0));
    return list;
}

UpdateResult DownloadAndStoreList(HttpGetter& http, FileStore& store,
                                  const UpdateRequest& request) {
    UpdateResult result;
    HttpGetResult got = http.Get(request.url);
    if (!got.ok) {
        result.error = std::move(got.detail);
        return result;
    }
    // The downloaded text ends before the first NUL; what is stored and
    // deciphered is that text, never the bytes behind it.
    if (const auto nul = got.body.find('\0'); nul != std::string::npos) {
        got.body.resize(nul);
    }
    std::optional<StationListData> list =
        ParseDownloadedList(got.body, request.key, request.defaultAds);
    if (!list) {
        result.error = "the answer holds no valid station list (" +
                       std::to_string(got.body.size()) + " bytes)";
        return result;
    }
    if (request.cancelled && request.cancelled()) {
        result.error = "cancelled";
        return result;
    }
    try {
        store.Replace(request.path, got.body);
    } catch (const std::exception& e) {
        result.outcome = UpdateOutcome::WriteFailed;
        result.downloaded = std::move(got.body);
        result.error = e.what();
        return result;
    }
    // The body goes here: the file holds it, and the window needs only the
    // lists parsed from it.
    result.outcome = UpdateOutcome::Updated;
    result.list = std::move(list);
    return result;
}

void ApplyUpdate(UpdateResult&& result, const UpdateTargets& targets) {
    if (result.outcome == UpdateOutcome::DownloadFailed) {
        return;
    }
    if (result.outcome != UpdateOutcome::Updated || !result.list) {
        targets.downloaded.SetText(result.downloaded);
        return;
    }
    targets.downloaded.Clear();
    StationListData& list = *result.list;
    targets.decrypted = std::move(list.decrypted);
    targets.versionLabel = std::move(list.version);
    targets.ads = std::move(list.ads);
    targets.names = std::move(list.names);
    targets.urls = std::move(list.urls);
    targets.webpages = std::move(list.webpages);
}

} // namespace tunelark
