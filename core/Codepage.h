#pragma once

#include <cstddef>
#include <optional>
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

// The way back: UTF-8 text in Windows-1252, where every character of it has
// a byte there; nothing when one has none or the text is not UTF-8. For
// comparing a remembered UTF-8 text with the list's own bytes without
// converting the list.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool IsUtf8(std::string_view bytes);

// Text that a stream's server sends without naming its encoding (the ICY
// now-playing title): well-formed UTF-8 stays as it is; anything else is
// read as Windows-1252, the superset of Latin-1 that such servers mean, as
// browsers do. The result is always UTF-8.
std::string ServerTextToUtf8(std::string_view bytes);

// What a code-page guesser makes of text that is not UTF-8: the code page
// its bytes most likely are in, and the text read in it. The guesser lives
// outside the core (it uses a detection library); the core only decides
// whether to take its answer.
struct CodepageGuess {
    std::string codepage; // the guesser's name for it; empty: no guess
    std::string text;     // the bytes read in that code page, UTF-8
    // The guesser trusts its guess: the text reads as text in that code page.
    bool confident = false;
};

class CodepageGuesser {
  public:
    virtual ~CodepageGuesser() = default;
    // Called only with bytes that are not UTF-8.
    virtual CodepageGuess Guess(std::string_view bytes) const = 0;
};

// The bytes above 0x7F a text needs before its code page is guessed. Fewer
// tell a guesser too little (it names a wrong code page with confidence),
// and are most often an accent or two of Windows-1252.
inline constexpr std::size_t MinGuessedBytes = 8;

// ServerTextToUtf8 with a guesser for the code page: well-formed UTF-8 stays
// as it is; other text with at least MinGuessedBytes bytes above 0x7F is
// read in the guesser's code page when the guesser is confident and its text
// is UTF-8; everything else is read as Windows-1252, as without a guesser.
std::string ServerTextToUtf8(std::string_view bytes, const CodepageGuesser& guesser);

// Appends one Unicode code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace tunelark
