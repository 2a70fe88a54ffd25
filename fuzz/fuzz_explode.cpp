#include "core/Explode.h"

#include <algorithm>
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
    // A piece read in place is the piece Explode gives without a limit: the
    // first few (the fields of a station line), the last, and the one past
    // it. Each read scans from the start, so not every piece is read.
    const auto all = tunelark::Explode(sep, text, 0);
    const auto check = [&](std::size_t i) {
        if (tunelark::ExplodeField(sep, text, i) != (i < all.size() ? all[i] : std::string())) {
            __builtin_trap();
        }
    };
    for (std::size_t i = 0; i < std::min<std::size_t>(all.size(), 4); ++i) {
        check(i);
    }
    if (!all.empty()) {
        check(all.size() - 1);
    }
    check(all.size());
    return 0;
}
