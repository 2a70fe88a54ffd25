/*
 * Turns title bytes of unknown encoding into UTF-8 in three stages: uchardet names a code page,
 * iconv converts the bytes, and a scan of character categories judges whether the result is
 * plausible. Guess runs them in that order and returns early when one gives nothing usable, so a
 * caller can receive a code page name without any text.
 */
#include "platform/codepage/CodepageGuesser.h"

#include <QChar>
#include <QList>
#include <QString>

#include <uchardet.h>

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <type_traits>

namespace tunelark::platform {
namespace {

struct UchardetDeleter {
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};
using Uchardet = std::unique_ptr<std::remove_pointer_t<uchardet_t>, UchardetDeleter>;

// An iconv conversion, closed at the end.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Iconv() {
        if (Valid()) {
            ::iconv_close(cd_);
        }
    }
    // A copy would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

  private:
    iconv_t cd_;
};

// What the guesser calls Windows-1252 or its subsets: the core reads those
// itself.
bool Windows1252(std::string_view codepage) {
    return codepage == "WINDOWS-1252" || codepage == "ISO-8859-1" || codepage == "ASCII";
}

// Only non-ASCII letters can decide against Latin: one Cyrillic letter gives false, while text
// without letters gives true.
bool Latin(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x80 && QChar::isLetter(c) && QChar::script(c) != QChar::Script_Latin) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> DecodeCodepage(std::string_view bytes, const std::string& codepage) {
    const Iconv conversion("UTF-8", codepage.c_str());
    if (!conversion.Valid()) {
        return std::nullopt;
    }
    // A 10-byte title gets 56 bytes. If the room ran out, iconv would fail and the whole reading
    // would be dropped.
    std::string out(bytes.size() * 4 + 16, '\0');
    // iconv's signature wants a non-const pointer, but it only advances it and leaves the input
    // unchanged.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    // Every byte of a legacy code page gives at most four bytes of UTF-8,
    // so one call converts all; the second ends a stateful encoding's shift.
    if (::iconv(conversion.Get(), &in, &inLeft, &next, &outLeft) == static_cast<std::size_t>(-1) ||
        ::iconv(conversion.Get(), nullptr, nullptr, &next, &outLeft) ==
            static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // outLeft is the unused tail: with 56 bytes reserved and 36 left, 20 remain.
    out.resize(out.size() - outLeft);
    return out;
}

bool ReadsAsText(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    bool afterSmallLetter = false;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80) {
            afterSmallLetter = c >= 'a' && c <= 'z';
            continue;
        }
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
            // Only non-ASCII capitals are tested, so "aÉ" fails while "a É" and "McCoy" pass.
            if (afterSmallLetter && QChar::isUpper(c)) {
                return false;
            }
            afterSmallLetter = QChar::isLower(c);
            break;
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Separator_Space:
            afterSmallLetter = false;
            break;
        default:
            return false; // symbols, other numbers, controls, unassigned, U+FFFD
        }
    }
    return true;
}

CodepageGuess UchardetGuesser::Guess(std::string_view bytes) const {
    CodepageGuess guess;
    const Uchardet detector(uchardet_new());
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) {
        return guess;
    }
    // The detector settles its answer once told the input has ended, so the name is read after
    // this.
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    guess.codepage = name != nullptr ? name : "";
    if (guess.codepage.empty() || Windows1252(guess.codepage)) {
        return guess;
    }
    std::optional<std::string> text = DecodeCodepage(bytes, guess.codepage);
    if (!text || !ReadsAsText(*text)) {
        return guess;
    }
    // A non-Latin reading skips the second test. Byte 0xB3 is "ł" in ISO-8859-2 but "³" in
    // Windows-1252, which fails as a number, so the guess is confident; 0xE9 is "é" in both, so it
    // is not. The text is handed over either way.
    guess.confident = !Latin(*text) || !ReadsAsText(Cp1252ToUtf8(bytes));
    guess.text = std::move(*text);
    return guess;
}

} // namespace tunelark::platform
