#include "core/Cipher.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // First byte picks the key length, so keys of every length get exercised.
    const std::size_t keyLen = 1 + data[0] % 16;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view key = rest.substr(0, std::min(keyLen, rest.size()));
    const std::string plain = tunelark::longdecrypt(rest.substr(key.size()), key);
    if (!plain.empty() && plain.size() * 3 != rest.size() - key.size()) {
        __builtin_trap();
    }
    return 0;
}
