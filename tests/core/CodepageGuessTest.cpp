// When the core takes a guesser's code page for a title that is not UTF-8,
// and when it keeps to Windows-1252.
#include "core/Codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace tunelark {
namespace {

// Answers every question the same way and counts them.
class FixedGuesser : public CodepageGuesser {
  public:
    explicit FixedGuesser(CodepageGuess guess) : guess_(std::move(guess)) {}
    CodepageGuess Guess(std::string_view) const override {
        ++asked;
        return guess_;
    }
    mutable int asked = 0;

  private:
    CodepageGuess guess_;
};

// "Кино - Группа крови" in Windows-1251: 15 bytes above 0x7F.
const std::string Kino = "\xCA\xE8\xED\xEE - \xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8";
const std::string KinoUtf8 = "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE - \xD0\x93\xD1\x80\xD1\x83\xD0\xBF"
                             "\xD0\xBF\xD0\xB0 \xD0\xBA\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB8";

TEST(CodepageGuess, TakenOnlyWhenConfidentAndTheTitleLongEnough) {
    struct Case {
        const char* why;
        std::string bytes;
        CodepageGuess guess;
        std::string shown;
        int asked;
    } const cases[] = {
        {"a confident guess", Kino, {"WINDOWS-1251", KinoUtf8, true}, KinoUtf8, 1},
        {"a weak guess", Kino, {"WINDOWS-1251", KinoUtf8, false}, Cp1252ToUtf8(Kino), 1},
        {"no guess", Kino, {"", "", false}, Cp1252ToUtf8(Kino), 1},
        {"a guess whose text is not UTF-8", Kino, {"X", "\xFF", true}, Cp1252ToUtf8(Kino), 1},
        {"a guess with no text", Kino, {"X", "", true}, Cp1252ToUtf8(Kino), 1},
        {"UTF-8 is never guessed", KinoUtf8, {"X", "wrong", true}, KinoUtf8, 0},
        {"ASCII is never guessed", "Band - Song", {"X", "wrong", true}, "Band - Song", 0},
        // "Кино" alone: four bytes, which guessers read as Arabic or Greek.
        {"too short", Kino.substr(0, 4), {"X", "wrong", true}, Cp1252ToUtf8(Kino.substr(0, 4)), 0},
        {"an accent or two",
         "Caf\xE9 del Mar \x96 Chillout",
         {"X", "wrong", true},
         "Caf\xC3\xA9 del Mar \xE2\x80\x93 Chillout",
         0},
        {"just enough", std::string(MinGuessedBytes, '\xE0'), {"X", "right", true}, "right", 1},
        {"one too few",
         std::string(MinGuessedBytes - 1, '\xE0') + "abc",
         {"X", "wrong", true},
         Cp1252ToUtf8(std::string(MinGuessedBytes - 1, '\xE0') + "abc"),
         0},
    };
    for (const Case& c : cases) {
        const FixedGuesser guesser(c.guess);
        EXPECT_EQ(ServerTextToUtf8(c.bytes, guesser), c.shown) << c.why;
        EXPECT_EQ(guesser.asked, c.asked) << c.why;
    }
}

} // namespace
} // namespace tunelark
