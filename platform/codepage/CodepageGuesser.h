#pragma once

#include "core/Codepage.h"

#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform {

// Guesses the code page of a stream title that is not UTF-8 with libuchardet
// (which the audio engine links already: the player module maps nothing new
// for it) and reads it with the C library's iconv. A guess is confident only
// when the title, read in it, reads as text: letters, marks, punctuation and
// blanks, no symbols, no capital letter right after a small one within a
// word. Short CJK titles are the reason: the guesser names Greek or Arabic
// code pages for them, whose reading fails that test. Between two Latin
// code pages (Windows-1250 or ISO-8859-2 against Windows-1252), the guess
// counts only when the Windows-1252 reading fails the test (Polish "ł" read
// as "³"): Windows-1252 is what the program always read, and a Latin guess
// from a few accents is a coin toss.
//
// Safe to call from any thread; each call uses a detector of its own.
class UchardetGuesser final : public CodepageGuesser {
  public:
    CodepageGuess Guess(std::string_view bytes) const override;
};

// The bytes read in `codepage` (an iconv name), as UTF-8; nothing when the
// code page is unknown or the bytes are not valid in it.
std::optional<std::string> DecodeCodepage(std::string_view bytes, const std::string& codepage);

// Whether UTF-8 text reads as text in the sense above.
bool ReadsAsText(std::string_view utf8);

} // namespace tunelark::platform
