#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tunelark {

// Deciphers a station list cipher text: groups of three characters, each
// read as a signed number (blanks, sign, decimal or $/x/X/0x hexadecimal),
// whose low byte XOR the cyclic key is one plain byte. Any input that is not
// one valid cipher text (length not a multiple of 3, a group that does not
// read, an empty key) gives the empty text; nothing is reported.
std::string longdecrypt(std::string_view cipher, std::string_view key);

// longdecrypt with one key for many texts: the key is set up once, and the
// plain bytes go where the caller wants them.
class Decipherer {
  public:
    explicit Decipherer(std::string_view key);

    // Writes the cipher.size() / 3 plain bytes of `cipher` to `out`. Gives
    // false where longdecrypt gives the empty text; `out` may then hold
    // part of the bytes. `keyOffset` is the key position of the first group:
    // a text deciphered in pieces goes on where the last piece ended.
    bool Into(std::string_view cipher, char* out, std::size_t keyOffset = 0) const;

    std::size_t KeySize() const { return keySize_; }

  private:
    // The key repeated far enough that 16 key bytes can be read from any
    // key position.
    std::string stream_;
    std::size_t keySize_;
};

} // namespace tunelark
