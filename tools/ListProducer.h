#pragma once

#include <string>
#include <string_view>

namespace tunelark::tools {

// Enciphers plain bytes: every byte XOR the cyclic key, written as three
// decimal digits (000 to 255). The key restarts with every call.
std::string Encipher(std::string_view plain, std::string_view key);

enum class ListForm {
    Whole,   // one cipher text for the whole list (its CR LF enciphered with it)
    PerLine, // one cipher text per plain line, joined by CR LF
};

// Enciphers a plain list (lines joined by CR LF, LF or CR) in either form.
// The plain lines are rejoined with CR LF first, so the producer accepts a
// source file with Unix line ends; a NUL ends the plain text. No line break
// is added at the end.
std::string EncipherList(std::string_view plain, std::string_view key, ListForm form);

} // namespace tunelark::tools
