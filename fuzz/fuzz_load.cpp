// The whole start-up road from file bytes: cut, decipher, fill.
#include "core/StationList.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    tunelark::LineList decrypted;
    tunelark::LineList ads;
    tunelark::LineList urls;
    tunelark::LineList pages;
    std::vector<std::string> names;
    std::string version;
    tunelark::LoadStationList(
        "fuzz", "TulmaxeR53", [&content](const std::string&) { return content; },
        [](std::string_view) {}, decrypted, version, {ads, names, urls, pages});
    // The three station lists stay aligned whatever the input.
    if (urls.Count() != names.size() || pages.Count() != names.size()) {
        __builtin_trap();
    }
    return 0;
}
