// The now-playing title as a stream's server sends it, on its way to the
// desktop: decoded (UTF-8, else Windows-1252), then bounded.
#include "core/Codepage.h"
#include "core/Mpris.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string text = tunelark::ServerTextToUtf8(raw);
    if (!tunelark::IsUtf8(text) || (tunelark::IsUtf8(raw) && text != raw)) {
        __builtin_trap();
    }
    const std::string shown = tunelark::mpris::BoundedText(text);
    if (!tunelark::IsUtf8(shown) || shown.size() > tunelark::mpris::MaxTextLength) {
        __builtin_trap();
    }
    return 0;
}
