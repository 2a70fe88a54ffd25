/*
 * Converts text between Windows-1252 and UTF-8 and decides which of the two some bytes are. IsUtf8
 * is the gate for the rest: Utf8ToCp1252 decodes without bounds checks because its input has
 * passed it, and both ServerTextToUtf8 forms hand back unchanged what passes it. Other bytes end
 * in Cp1252ToUtf8, which has a character for every byte and so cannot fail, unless a guesser's
 * text is taken first. One constant table serves both directions, read by index one way and
 * searched the other, so the two stay inverse to each other.
 */
#include "core/Codepage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tunelark {
namespace {

// Code points of bytes 0x80 to 0x9F in Windows-1252; the rest of the code
// page is Latin-1.
constexpr std::array<std::uint16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

// The branches pick the shortest form, and the lead byte's top bits tell the length: 0xE9 becomes
// C3 A9, 0x20AC becomes E2 82 AC. The code point is not checked, so a caller that needs
// well-formed output must pass no surrogate and nothing above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        // char may be signed; without the cast a byte such as 0xE9 would compare as negative and
        // pass for ASCII.
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b < 0xA0) {
            AppendUtf8(out, HighControls[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
    if (!IsUtf8(text)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        // Well-formed, as checked above: the lead byte gives the length.
        const std::size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC.
        char32_t cp = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        i += length;
        // Code points 0x80 to 0x9F must not be taken over here, since most bytes of that range
        // mean another character; the table search settles them, and U+0080 finds no byte.
        if (cp >= 0xA0 && cp <= 0xFF) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        std::size_t high = 0;
        while (high < HighControls.size() && HighControls[high] != cp) {
            ++high;
        }
        if (high == HighControls.size()) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(0x80 + high));
    }
    return out;
}

bool IsUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must be
        // in, which rules out overlong forms, surrogates and code points above
        // U+10FFFF (the table of well-formed sequences in the Unicode standard).
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // Cannot wrap, since i is below the size; it also keeps the reads of the second and later
        // bytes inside the text.
        if (bytes.size() - i < length)
            return false;
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

std::string ServerTextToUtf8(std::string_view bytes) {
    return IsUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

std::string ServerTextToUtf8(std::string_view bytes, const CodepageGuesser& guesser) {
    if (IsUtf8(bytes)) {
        return std::string(bytes);
    }
    std::size_t high = 0;
    for (const char c : bytes) {
        high += static_cast<std::uint8_t>(c) >= 0x80 ? 1 : 0;
    }
    if (high >= MinGuessedBytes) {
        CodepageGuess guess = guesser.Guess(bytes);
        // The guesser's text is checked again because the caller is promised UTF-8 whatever the
        // guesser returns.
        if (guess.confident && !guess.codepage.empty() && !guess.text.empty() &&
            IsUtf8(guess.text)) {
            // A member of a local is not moved implicitly on return, so the move saves a copy.
            return std::move(guess.text);
        }
    }
    return Cp1252ToUtf8(bytes);
}

} // namespace tunelark
