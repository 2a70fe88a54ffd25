/*
 * Cuts text at a separator, either into a list of owned strings or, for one piece, as a view into
 * the caller's text, which must outlive it. Both functions search from the end of the last hit and
 * must keep the same rules for NUL and trailing separators.
 */
#include "core/Explode.h"

namespace tunelark {

TStringDynArray Explode(std::string_view separator, std::string_view text, std::int32_t limit) {
    TStringDynArray result;
    if (text.empty() || limit < 0) {
        return result;
    }
    // Returns before the NUL cut, so this one piece keeps a NUL and what follows it.
    if (separator.empty()) {
        result.emplace_back(text);
        return result;
    }
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    if (limit > 0) {
        // The text's length bounds the reservation, so a huge limit does not ask for huge memory.
        result.reserve(static_cast<std::size_t>(limit) < text.size() + 1
                           ? static_cast<std::size_t>(limit)
                           : text.size() + 1);
    }
    std::size_t pos = 0;
    std::int64_t pieces = 0;
    while (pos < text.size()) {
        const std::size_t hit = text.find(separator, pos);
        // With limit 2, "a;b;c" gives "a" and then, at pieces 1, the rest "b;c".
        const bool last = hit == std::string_view::npos || (limit > 0 && pieces == limit - 1);
        if (last) {
            result.emplace_back(text.substr(pos));
            pos = text.size();
        } else {
            result.emplace_back(text.substr(pos, hit - pos));
            pos = hit + separator.size();
        }
        ++pieces;
    }
    return result;
}

std::string_view ExplodeField(std::string_view separator, std::string_view text,
                              std::size_t index) {
    if (separator.empty()) {
        return index == 0 ? text : std::string_view();
    }
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    std::size_t pos = 0;
    for (std::size_t piece = 0; piece < index; ++piece) {
        const std::size_t hit = text.find(separator, pos);
        if (hit == std::string_view::npos) {
            return {};
        }
        pos = hit + separator.size();
    }
    // Reached after a separator at the very end, where Explode's loop stops too.
    if (pos >= text.size()) {
        return {};
    }
    const std::size_t hit = text.find(separator, pos);
    return text.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos);
}

} // namespace tunelark
