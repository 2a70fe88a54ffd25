#include "core/Cipher.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>

namespace tunelark {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one three-character group: blanks, an optional sign, then decimal
// digits or a hex marker ($, x, X, 0x, 0X) with hex digits, and nothing
// after them. Gives the low byte of the value.
std::optional<std::uint8_t> ReadGroup(const char* g) {
    // Fast path: the producer always writes three decimal digits.
    if (g[0] >= '0' && g[0] <= '9' && g[1] >= '0' && g[1] <= '9' && g[2] >= '0' && g[2] <= '9') {
        return static_cast<std::uint8_t>((g[0] - '0') * 100 + (g[1] - '0') * 10 + (g[2] - '0'));
    }
    int i = 0;
    while (i < 3 && g[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < 3 && (g[i] == '+' || g[i] == '-')) {
        negative = g[i] == '-';
        ++i;
    }
    if (i >= 3) {
        return std::nullopt;
    }
    int base = 10;
    if (g[i] == '$' || g[i] == 'x' || g[i] == 'X') {
        base = 16;
        ++i;
    } else if (g[i] == '0' && i + 1 < 3 && (g[i + 1] == 'x' || g[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= 3) {
        return std::nullopt; // a marker or sign with no digits after it
    }
    int value = 0;
    for (; i < 3; ++i) {
        const int d = base == 16 ? HexDigit(g[i]) : (g[i] >= '0' && g[i] <= '9' ? g[i] - '0' : -1);
        if (d < 0) {
            return std::nullopt;
        }
        value = value * base + d;
    }
    if (negative) {
        value = -value;
    }
    return static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFu);
}

} // namespace

std::string longdecrypt(std::string_view cipher, std::string_view key) {
    if (cipher.empty() || cipher.size() % 3 != 0 || key.empty()) {
        return {};
    }
    try {
        const std::size_t n = cipher.size() / 3;
        std::string plain(n, '\0');
        const char* in = cipher.data();
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i, in += 3) {
            const auto byte = ReadGroup(in);
            if (!byte) {
                return {};
            }
            plain[i] = static_cast<char>(*byte ^ static_cast<std::uint8_t>(key[k]));
            if (++k == key.size()) {
                k = 0;
            }
        }
        return plain;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace tunelark
