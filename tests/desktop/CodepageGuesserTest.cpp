// Real stream titles in the code pages stations send them in, through the
// guesser the player uses: which read right, and which fall back to
// Windows-1252 and why. The bytes are made from the UTF-8 text with iconv.
#include "platform/codepage/CodepageGuesser.h"
#include "core/Codepage.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace tunelark::platform {
namespace {

// The UTF-8 text in `codepage`; the test fails when iconv cannot.
std::string Encode(const std::string& utf8, const char* codepage) {
    // iconv_open takes the target code page first and the source second.
    const iconv_t cd = ::iconv_open(codepage, "UTF-8");
    // A failed open is the value -1 cast to iconv_t, not a null pointer. The test is marked as
    // failed and goes on with an empty string.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv has no " << codepage;
        return {};
    }
    // Room for two bytes per UTF-8 byte and 16 more. "Кино" is 8 bytes in UTF-8, so the buffer has
    // 32, of which Windows-1251 fills 4.
    std::string out(utf8.size() * 2 + 16, '\0');
    // The cast only satisfies iconv's signature. The call moves the pointers `in` and `next`
    // forward and counts both remainders down; it does not write to the input text.
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    // A failure is recorded without returning, so that the descriptor is still closed below.
    if (::iconv(cd, &in, &inLeft, &next, &outLeft) == static_cast<std::size_t>(-1)) {
        ADD_FAILURE() << utf8 << " cannot be written in " << codepage;
    }
    ::iconv_close(cd);
    // What iconv left unused is cut off, or the title would end in zero bytes: for "Кино" 28 of
    // the 32 are left, which leaves 4.
    out.resize(out.size() - outLeft);
    return out;
}

// This says which of two readings a title is expected to give, and with it how the test works out
// the expected text.
enum class Shown {
    Right,       // the title as it was written
    Windows1252, // read as Windows-1252: wrong letters, as before the guesser
};

// `text` serves twice: it is encoded in `codepage` to make the bytes a station would send, and it
// is what a right reading has to give back. `why` only explains a row when it fails.
struct Title {
    const char* codepage;
    const char* text; // UTF-8
    Shown shown;
    const char* why;
};

// Each title goes from UTF-8 to the station's bytes and back through ServerTextToUtf8. The rows
// that fall back pin down the present limits as firmly as the right ones, so a change in the
// guessing that makes a title read better fails here too, and its row then has to be changed.
TEST(CodepageGuesser, RealTitlesReadRightOrFallBackToWindows1252) {
    const Title titles[] = {
        {"WINDOWS-1251", "Кино - Группа крови", Shown::Right, "Cyrillic"},
        {"WINDOWS-1251", "Би-2 - Полковнику никто не пишет", Shown::Right, "Cyrillic"},
        {"WINDOWS-1251", "Алла Пугачёва - Миллион алых роз", Shown::Right, "Cyrillic with ё"},
        {"WINDOWS-1251", "Кино", Shown::Windows1252, "short: four letters"},
        {"WINDOWS-1251", "Океан Ельзи - Обійми", Shown::Windows1252,
         "Ukrainian і: guessed as Greek, which does not read as text"},
        {"KOI8-R", "Кино - Группа крови", Shown::Right, "Cyrillic"},
        {"KOI8-R", "Машина времени - Поворот", Shown::Right, "Cyrillic"},
        {"KOI8-R", "Любэ - Комбат", Shown::Windows1252,
         "ten letters: guessed as Greek, which does not read as text"},
        {"ISO-8859-7", "Άννα Βίσση - Τρελή καρδιά", Shown::Right, "Greek"},
        {"ISO-8859-7", "Πάολα - Αγάπη", Shown::Right, "Greek, ten letters"},
        {"WINDOWS-1253", "Έλενα Παπαρίζου - Άνθρωποι μονάχοι", Shown::Right, "Greek"},
        {"WINDOWS-1253", "Νίκος Βέρτης - Πάμε ψηλά", Shown::Right,
         "guessed as ISO-8859-7, which reads these letters the same"},
        {"WINDOWS-1250", "Złote Przeboje: Myslovitz – Długość dźwięku samotności", Shown::Right,
         "Polish: Windows-1252 reads ł as a symbol inside a word"},
        {"WINDOWS-1250", "Myslovitz – Długość dźwięku samotności", Shown::Windows1252,
         "short: seven bytes above 0x7F, the en dash included"},
        {"WINDOWS-1250", "Czesław Niemen – Dziwny jest ten świat", Shown::Windows1252,
         "short: three letters outside ASCII"},
        {"WINDOWS-1250", "Žlutý pes - Žízeň", Shown::Windows1252, "short: five"},
        {"ISO-8859-2", "Złote Przeboje: Myslovitz - Długość dźwięku samotności", Shown::Windows1252,
         "guessed as Windows-1250, whose reading \"dĽwięku\" does not read as text"},
        {"ISO-8859-2", "Myslovitz - Długość dźwięku samotności", Shown::Windows1252, "short: six"},
        {"GBK", "邓丽君 - 月亮代表我的心", Shown::Right, "Chinese, eight characters"},
        {"GBK", "五月天 - 突然好想你", Shown::Right, "Chinese, eight characters"},
        {"GBK", "周杰伦 - 晴天", Shown::Windows1252,
         "five characters: guessed as Greek, which does not read as text"},
        {"GBK", "王菲 - 红豆", Shown::Windows1252, "four characters: no guess"},
        {"GB18030", "王菲 - 因为爱情", Shown::Windows1252, "six characters: no guess"},
        {"BIG5", "鄧麗君 - 月亮代表我的心", Shown::Right, "Chinese, traditional"},
        {"BIG5", "張學友 - 一千個傷心的理由", Shown::Right, "Chinese, traditional"},
        {"BIG5", "周杰倫 - 晴天", Shown::Windows1252, "five characters: guessed as Windows-1252"},
        {"BIG5", "張惠妹 - 聽海", Shown::Windows1252,
         "short: some Big5 bytes are ASCII, seven are above 0x7F"},
        {"EUC-KR", "아이유 - 좋은 날", Shown::Right, "Korean"},
        {"EUC-KR", "소녀시대 - 다시 만난 세계", Shown::Right, "Korean"},
        {"EUC-KR", "빅뱅 - 거짓말", Shown::Windows1252, "five syllables: no guess"},
        {"WINDOWS-1252", "Céline Dion - Pour que tu m'aimes encore", Shown::Right,
         "one accent: short, and Windows-1252 is right"},
        {"WINDOWS-1252", "Ménélik – Bye Bye « édition spéciale » – Générique de fin – Été 1997",
         Shown::Right, "guessed as Windows-1252"},
        {"WINDOWS-1252", "Björk – Jóga – Hyperballad – Bachelorette – Ísland – Ævintýri – Þúsund",
         Shown::Right, "guessed as Windows-1250, but Windows-1252 reads as text and stays"},
        {"WINDOWS-1252", "Jürgen Drews – Ein Bett im Kornfeld (Präsentiert von Schön & Gut)",
         Shown::Right, "short"},
        {"UTF-8", "Кино - Группа крови", Shown::Right, "UTF-8 is never guessed"},
        {"UTF-8", "周杰伦 - 晴天", Shown::Right, "UTF-8 is never guessed"},
    };
    // One guesser serves all titles in turn, so a title's reading must not depend on the ones
    // before it.
    const UchardetGuesser guesser;
    for (const Title& t : titles) {
        const std::string bytes = Encode(t.text, t.codepage);
        const std::string shown = ServerTextToUtf8(bytes, guesser);
        // The fallback is worked out from the same bytes and not written in the table, so a row
        // needs no garbled text of its own.
        const std::string expected = t.shown == Shown::Right ? t.text : Cp1252ToUtf8(bytes);
        EXPECT_EQ(shown, expected) << t.codepage << ": " << t.text << " (" << t.why << ")";
        // A row marked as a fallback has to read wrong. Where Windows-1252 gives the title as
        // written, the row belongs under Right, as the French and Icelandic ones do; otherwise the
        // check above would pass and the mark would mislead.
        if (t.shown == Shown::Windows1252) {
            EXPECT_NE(shown, t.text) << t.codepage << ": " << t.text;
        }
    }
}

// The rule tested here tells a plausible reading from a wrong guess. Letter case shows how fine it
// is: "iPhone" and "McCartney" have a capital right after a small letter and still pass, while the
// same pattern in the Greek "ΦάΝτΑ" fails. Quotes, dashes and the ellipsis pass, but a lone euro
// sign does not.
TEST(CodepageGuesser, ReadsAsTextOnlyWhatLooksLikeATitle) {
    struct Case {
        const char* text;
        bool reads;
    } const cases[] = {
        {"Кино - Группа крови", true},
        {"ДДТ - ЧТО ТАКОЕ ОСЕНЬ", true},
        {"Άννα Βίσση – «Τρελή καρδιά»…", true},
        {"周杰伦 - 晴天 (Live)", true},
        {"iPhone – McCartney – ÉTÉ", true},
        {"ÖÜ½ÜÂ× - ÇçÌì", false},   // GBK read as Latin-1: symbols
        {"ΦάΝτΑ", false},           // a capital right after a small letter
        {"Wehiku³ czasu", false},   // a number sign inside a word
        {"Box ╚═╝ drawing", false}, // IBM852's reading of Windows-1250
        {"Euro €", false},
        {"bad \xEF\xBF\xBD", false}, // U+FFFD
        {"control \xC2\x85", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadsAsText(c.text), c.reads) << c.text;
    }
}

TEST(CodepageGuesser, DecodesStrictly) {
    // One byte for each letter: 0xCA is К, 0xE8 и, 0xED н and 0xEE о.
    EXPECT_EQ(DecodeCodepage("\xCA\xE8\xED\xEE", "WINDOWS-1251"), "Кино");
    // The same bytes as above, so that only the unknown name can be the reason for no result.
    EXPECT_EQ(DecodeCodepage("\xCA\xE8\xED\xEE", "NO-SUCH-CODEPAGE"), std::nullopt);
    // 0xD2 has no character in ISO-8859-7; a lead byte without its trail
    // byte in Big5.
    EXPECT_EQ(DecodeCodepage("a\xD2", "ISO-8859-7"), std::nullopt);
    EXPECT_EQ(DecodeCodepage("\xA4", "BIG5"), std::nullopt);
    // Empty input is a success with empty text, which is not the same as the nullopt of a failed
    // decoding.
    EXPECT_EQ(DecodeCodepage("", "BIG5"), "");
}

} // namespace
} // namespace tunelark::platform
