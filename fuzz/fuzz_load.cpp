// The whole start-up road from file bytes: cut, decipher, fill.
#include "core/StationList.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    tunelark::StationListData list;
    tunelark::LoadStationList(
        "fuzz", "TulmaxeR53", [&content](const std::string&) { return content; },
        [](std::string_view) {}, list.decrypted, list.version, list.Targets());
    // The three station lists stay aligned whatever the input.
    if (list.urls.Count() != list.names.Count() || list.webpages.Count() != list.names.Count()) {
        __builtin_trap();
    }
    return 0;
}
