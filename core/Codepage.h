#pragma once

#include <string>
#include <string_view>

namespace tunelark {

// The station lists are produced in Windows-1252. Text stays 8-bit on the
// whole road of the list; this is the one place where it is turned into
// UTF-8 when it leaves that world (list box, labels, addresses handed to the
// browser engine or the audio engine, the ad text). The five bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control characters of the same value, as the Windows conversion does.
std::string Cp1252ToUtf8(std::string_view text);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool IsUtf8(std::string_view bytes);

// Text that a stream's server sends without naming its encoding (the ICY
// now-playing title): well-formed UTF-8 stays as it is; anything else is
// read as Windows-1252, the superset of Latin-1 that such servers mean, as
// browsers do. The result is always UTF-8.
std::string ServerTextToUtf8(std::string_view bytes);

// Appends one Unicode code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace tunelark
