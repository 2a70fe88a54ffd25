#include "core/Explode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    std::int32_t limit = 0;
    std::memcpy(&limit, data, sizeof limit);
    limit %= 64;
    const std::size_t sepLen = data[4] % 5;
    const std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::string_view sep = rest.substr(0, std::min(sepLen, rest.size()));
    const std::string_view text = rest.substr(sep.size());
    const auto pieces = tunelark::Explode(sep, text, limit);
    if (limit > 0 && pieces.size() > static_cast<std::size_t>(limit)) {
        __builtin_trap();
    }
    // A piece read in place is the piece Explode gives without a limit.
    const auto all = tunelark::Explode(sep, text, 0);
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (tunelark::ExplodeField(sep, text, i) != (i < all.size() ? all[i] : std::string())) {
            __builtin_trap();
        }
    }
    return 0;
}
