// The whole start-up road from file bytes: cut, decipher, fill; and the
// same file read in pieces, as the program reads it.
#include "core/Cipher.h"
#include "core/StationList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {
constexpr std::string_view Key = "TulmaxeR53";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    tunelark::StationListData list;
    tunelark::LoadStationList(
        tunelark::DecipherListFile(content, Key), [](std::string_view) {}, list.decrypted,
        list.version, list.Targets());
    // The three station lists stay aligned whatever the input.
    if (list.urls.Count() != list.names.Count() || list.webpages.Count() != list.names.Count()) {
        __builtin_trap();
    }

    // Every file line deciphered on its own and appended: what the one-pass
    // reading must give, whole or in pieces of any size.
    tunelark::LineList byLine;
    for (const std::string_view line : tunelark::SplitFileLines(content)) {
        byLine.Append(tunelark::longdecrypt(line, Key));
    }
    if (list.decrypted.Text() != byLine.Text()) {
        __builtin_trap();
    }
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    std::string text;
    tunelark::FileDecipherer decipherer(Key, text, false);
    for (std::size_t at = 0; at < content.size(); at += piece) {
        decipherer.Feed(std::string_view(content).substr(at, piece));
    }
    decipherer.Finish();
    if (text != byLine.Text()) {
        __builtin_trap();
    }
    return 0;
}
