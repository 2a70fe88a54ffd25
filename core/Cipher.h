#pragma once

#include <string>
#include <string_view>

namespace tunelark {

// Deciphers a station list cipher text: groups of three characters, each
// read as a signed number (blanks, sign, decimal or $/x/X/0x hexadecimal),
// whose low byte XOR the cyclic key is one plain byte. Any input that is not
// one valid cipher text (length not a multiple of 3, a group that does not
// read, an empty key) gives the empty text; nothing is reported.
std::string longdecrypt(std::string_view cipher, std::string_view key);

} // namespace tunelark
