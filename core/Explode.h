#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

using TStringDynArray = std::vector<std::string>;

// Cuts text at every occurrence of separator (byte for byte, no overlap),
// looking only at what stands before the text's first NUL. limit 0: no
// limit; limit > 0: at most that many pieces, the last holding the rest;
// limit < 0 or an empty text: no pieces. An empty separator gives the whole
// text as one piece. A separator at the very end gives no empty last piece.
TStringDynArray Explode(std::string_view separator, std::string_view text, std::int32_t limit);

// Piece `index` of Explode(separator, text, 0), read in place; the empty text
// when there is no such piece.
std::string_view ExplodeField(std::string_view separator, std::string_view text, std::size_t index);

} // namespace tunelark
