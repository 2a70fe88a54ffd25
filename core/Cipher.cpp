#include "core/Cipher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TUNELARK_CIPHER_SSSE3 1
#include <immintrin.h>
#endif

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

#ifdef TUNELARK_CIPHER_SSSE3
// Lists are megabytes of three-digit groups; decoding 16 groups at a time
// keeps the start-up load and the update fast. Only blocks made entirely of
// decimal digits take this road; any other group form goes through ReadGroup.

// Shuffle masks that gather digit `digit` of each of 16 groups from the three
// 16-byte registers holding 48 input bytes (0x80 clears a lane).
constexpr std::array<std::array<std::uint8_t, 16>, 9> MakeGatherMasks() {
    std::array<std::array<std::uint8_t, 16>, 9> masks{};
    for (int digit = 0; digit < 3; ++digit) {
        for (int reg = 0; reg < 3; ++reg) {
            for (int g = 0; g < 16; ++g) {
                const int source = 3 * g + digit;
                masks[digit * 3 + reg][g] =
                    source / 16 == reg ? static_cast<std::uint8_t>(source % 16) : 0x80;
            }
        }
    }
    return masks;
}
constexpr auto GatherMasks = MakeGatherMasks();

__attribute__((target("ssse3"))) bool DecodeDigitBlock(const char* in, const char* keyStream,
                                                       char* out) {
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    __m128i d[3];
    int allDigits = 0xFFFF;
    for (int r = 0; r < 3; ++r) {
        d[r] = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * r)), zero);
        allDigits &= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d[r], nine), nine));
    }
    if (allDigits != 0xFFFF) {
        return false;
    }
    __m128i digit[3];
    for (int j = 0; j < 3; ++j) {
        __m128i v = _mm_setzero_si128();
        for (int r = 0; r < 3; ++r) {
            const __m128i mask =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(GatherMasks[j * 3 + r].data()));
            v = _mm_or_si128(v, _mm_shuffle_epi8(d[r], mask));
        }
        digit[j] = v;
    }
    // value = 100 h + 10 t + u, modulo 256: even and odd bytes in 16-bit lanes.
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i hundred = _mm_set1_epi16(100);
    const __m128i ten = _mm_set1_epi16(10);
    const auto combine = [&](__m128i h, __m128i t, __m128i u) {
        return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(h, hundred), _mm_mullo_epi16(t, ten)),
                             u);
    };
    const __m128i even = combine(_mm_and_si128(digit[0], lowByte), _mm_and_si128(digit[1], lowByte),
                                 _mm_and_si128(digit[2], lowByte));
    const __m128i odd = combine(_mm_srli_epi16(digit[0], 8), _mm_srli_epi16(digit[1], 8),
                                _mm_srli_epi16(digit[2], 8));
    const __m128i bytes = _mm_or_si128(_mm_and_si128(even, lowByte), _mm_slli_epi16(odd, 8));
    const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyStream));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(bytes, keys));
    return true;
}

bool HaveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

} // namespace

Decipherer::Decipherer(std::string_view key) : keySize_(key.size()) {
    if (!key.empty()) {
        stream_.resize(key.size() + 16);
        for (std::size_t j = 0; j < stream_.size(); ++j) {
            stream_[j] = key[j % key.size()];
        }
    }
}

bool Decipherer::Into(std::string_view cipher, char* out, std::size_t keyOffset) const {
    if (cipher.empty() || cipher.size() % 3 != 0 || keySize_ == 0) {
        return false;
    }
    const std::size_t n = cipher.size() / 3;
    const std::size_t k = keySize_;
    const char* keyStream = stream_.data();
    const char* in = cipher.data();
#ifdef TUNELARK_CIPHER_SSSE3
    const bool simd = HaveSsse3();
#endif
    std::size_t i = 0;
    std::size_t keyPos = keyOffset % k;
    while (i < n) {
#ifdef TUNELARK_CIPHER_SSSE3
        if (simd && n - i >= 16 && DecodeDigitBlock(in + 3 * i, keyStream + keyPos, out + i)) {
            i += 16;
            keyPos = (keyPos + 16) % k;
            continue;
        }
#endif
        const std::size_t end = std::min(n, i + 16);
        for (; i < end; ++i) {
            const auto byte = ReadGroup(in + 3 * i);
            if (!byte) {
                return false;
            }
            out[i] = static_cast<char>(*byte ^ static_cast<std::uint8_t>(keyStream[keyPos]));
            if (++keyPos == k) {
                keyPos = 0;
            }
        }
    }
    return true;
}

std::string longdecrypt(std::string_view cipher, std::string_view key) {
    try {
        const Decipherer decipherer(key);
        // Two bytes of room past the text: a line list that takes the
        // deciphered text as its own adds its CR LF without a copy.
        std::string plain;
        plain.reserve(cipher.size() / 3 + 2);
        plain.resize(cipher.size() / 3);
        if (!decipherer.Into(cipher, plain.data())) {
            return {};
        }
        return plain;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace tunelark
