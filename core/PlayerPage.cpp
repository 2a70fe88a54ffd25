/*
 * Wraps a stream address in a one-line HTML page and reads such a page back to decide what may be
 * played. PlayerPageAddress escapes the address into the SRC attribute. ReadPlayerPage goes the
 * other way: ParsePlayerPage walks the tags, ReadAttributes splits each tag's attributes,
 * DecodeCharacterReferences undoes the escapes and IsStreamAddress judges the result. Escaping and
 * decoding must stay inverse, or the address that comes out is not the one that went in.
 */
#include "core/PlayerPage.h"

#include "core/Ascii.h"
#include "core/Codepage.h"

#include <array>
#include <cstdint>
#include <utility>

namespace tunelark {
namespace {

bool IsHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f');
}

struct NamedReference {
    std::string_view name;
    char32_t value;
};
// The semicolon is part of each name, so a reference without it does not match. Matching is
// case-sensitive, and no name is the start of another, so the order does not matter.
constexpr std::array<NamedReference, 6> NamedReferences = {{
    {"amp;", U'&'},
    {"quot;", U'"'},
    {"lt;", U'<'},
    {"gt;", U'>'},
    {"apos;", U'\''},
    {"nbsp;", U'\u00A0'},
}};

// A numeric reference "#123;" or "#x7B;" at the start of `text` (after the
// ampersand). Gives the characters it spans, 0 when it is none.
std::size_t ReadNumericReference(std::string_view text, std::uint32_t& cp) {
    if (text.empty() || text[0] != '#') {
        return 0;
    }
    std::size_t i = 1;
    const bool hex = i < text.size() && LowerAscii(text[i]) == 'x';
    if (hex) {
        ++i;
    }
    // Lets the check after the loop refuse "#;" and "#x;", which have no digits.
    const std::size_t digitsStart = i;
    std::uint32_t value = 0;
    bool tooLarge = false;
    while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsDigit(text[i]))) {
        const char c = LowerAscii(text[i]);
        const std::uint32_t digit = IsDigit(c) ? static_cast<std::uint32_t>(c - '0')
                                               : static_cast<std::uint32_t>(c - 'a' + 10);
        // Adding stops once the value passes the last code point, while the digits are still
        // consumed. The largest value reached is 0x10FFFF * 16 + 15, which fits 32 bits, so a long
        // run of digits cannot wrap round to a valid character.
        if (!tooLarge) {
            value = value * (hex ? 16 : 10) + digit;
            tooLarge = value > 0x10FFFF;
        }
        ++i;
    }
    if (i == digitsStart || i >= text.size() || text[i] != ';') {
        return 0;
    }
    // What an HTML parser puts for references to no character.
    if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        value = 0xFFFD;
    }
    cp = value;
    // Counts the semicolon: "#x7B;" gives 7 * 16 + 11 = 123 and spans 5 characters.
    return i + 1;
}

// Reads one tag's attributes, starting right after its name, up to and
// including its '>'. Calls `onAttribute(name, rawValue)` for each (name in
// lower case, value as written). Gives the position after the '>', or npos
// when the text ends inside the tag (a parser then drops the tag).
template <typename OnAttribute>
std::size_t ReadAttributes(std::string_view html, std::size_t pos, OnAttribute onAttribute) {
    // Each round consumes at least one character, since a name's first character is taken whatever
    // it is, so the loop ends on malformed input too.
    while (pos < html.size()) {
        const char c = html[pos];
        if (IsHtmlSpace(c) || c == '/') {
            ++pos;
            continue;
        }
        if (c == '>') {
            return pos + 1;
        }
        std::string name(1, LowerAscii(c)); // a leading '=' belongs to the name
        ++pos;
        while (pos < html.size() && !IsHtmlSpace(html[pos]) && html[pos] != '/' &&
               html[pos] != '>' && html[pos] != '=') {
            name.push_back(LowerAscii(html[pos]));
            ++pos;
        }
        // Spaces may stand on both sides of the '='. When no '=' follows them, pos is already at
        // the next attribute and this one gets an empty value.
        while (pos < html.size() && IsHtmlSpace(html[pos])) {
            ++pos;
        }
        std::string_view value;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && IsHtmlSpace(html[pos])) {
                ++pos;
            }
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos];
                // Searches for the closing quote alone, so a '>' inside a quoted value does not
                // end the tag.
                const std::size_t end = html.find(quote, pos + 1);
                if (end == std::string_view::npos) {
                    return std::string_view::npos;
                }
                value = html.substr(pos + 1, end - pos - 1);
                pos = end + 1;
            } else {
                const std::size_t start = pos;
                while (pos < html.size() && !IsHtmlSpace(html[pos]) && html[pos] != '>') {
                    ++pos;
                }
                value = html.substr(start, pos - start);
            }
        }
        // The value is a view into html and outlives this call as long as html does; name is a
        // local string that goes at the end of the round.
        onAttribute(name, value);
    }
    return std::string_view::npos;
}

} // namespace

std::string EscapeHtmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        // PlayerPageHead opens SRC with a double quote, so a bare one in the address would end the
        // attribute early.
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Works in one pass and never reads its own output again: "&amp;lt;" becomes "&lt;", not "<". This
// is what makes it undo EscapeHtmlAttribute exactly once.
std::string DecodeCharacterReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        const std::string_view rest = text.substr(amp + 1);
        std::uint32_t cp = 0;
        std::size_t used = ReadNumericReference(rest, cp);
        if (used == 0) {
            for (const auto& ref : NamedReferences) {
                if (rest.substr(0, ref.name.size()) == ref.name) {
                    cp = ref.value;
                    used = ref.name.size();
                    break;
                }
            }
        }
        if (used == 0) {
            // Only the ampersand is consumed, so a reference right behind it is still found:
            // "&&amp;" gives "&&".
            out.push_back('&');
            pos = amp + 1;
        } else {
            AppendUtf8(out, cp);
            // used counts from behind the ampersand, hence the extra 1.
            pos = amp + 1 + used;
        }
    }
    return out;
}

std::string PlayerPageAddress(std::string_view streamAddress) {
    const std::string escaped = EscapeHtmlAttribute(streamAddress);
    std::string page;
    page.reserve(PlayerPageHead.size() + escaped.size() + PlayerPageMiddle.size() +
                 PlayerPageTail.size());
    page.append(PlayerPageHead).append(escaped).append(PlayerPageMiddle).append(PlayerPageTail);
    return page;
}

std::optional<EmbeddedStream> ParsePlayerPage(std::string_view address) {
    constexpr std::string_view Scheme = "about:";
    if (!StartsWithNoCase(address, Scheme)) {
        return std::nullopt;
    }
    const std::string_view html = address.substr(Scheme.size());
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        ++pos;
        // Comments are passed over whole, so an EMBED inside one is not found; a comment that
        // never closes ends the search.
        if (html.substr(pos, 3) == "!--") {
            const std::size_t end = html.find("-->", pos + 3);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            pos = end + 3;
            continue;
        }
        if (pos < html.size() && html[pos] == '/') {
            ++pos; // an end tag: its "attributes" are skipped like any others
        } else if (pos >= html.size() || !IsAsciiAlpha(html[pos])) {
            continue; // a '<' that opens no tag is text
        }
        const std::size_t nameStart = pos;
        while (pos < html.size() && !IsHtmlSpace(html[pos]) && html[pos] != '/' &&
               html[pos] != '>') {
            ++pos;
        }
        // The character before the name is '<' for a start tag and '/' for an end tag, so
        // "</embed>" does not count. The index is valid because pos has moved past the '<'.
        const bool isEmbed = html[nameStart - 1] == '<' &&
                             EqualsNoCase(html.substr(nameStart, pos - nameStart), "embed");
        // An optional tells a missing attribute from an empty one: in "SRC SRC=x" the first is
        // present and empty, so the second is ignored.
        std::optional<std::string_view> src;
        std::optional<std::string_view> autostart;
        // The first of two attributes of the same name wins, as in HTML.
        pos = ReadAttributes(html, pos, [&](const std::string& name, std::string_view value) {
            if (name == "src" && !src) {
                src = value;
            } else if (name == "autostart" && !autostart) {
                autostart = value;
            }
        });
        if (pos == std::string_view::npos) {
            return std::nullopt;
        }
        // The search ends at the first EMBED even when it has no SRC; the source is then empty,
        // which IsStreamAddress refuses.
        if (isEmbed) {
            EmbeddedStream found;
            found.source = DecodeCharacterReferences(src.value_or(std::string_view{}));
            const std::string start = DecodeCharacterReferences(autostart.value_or(""));
            found.autostart = EqualsNoCase(start, "true") || start == "1";
            return found;
        }
    }
    return std::nullopt;
}

bool IsStreamAddress(std::string_view source) {
    // Covers the whole address, path and query included, not just the host.
    for (const char c : source) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    std::string_view rest;
    if (StartsWithNoCase(source, "http://")) {
        rest = source.substr(7);
    } else if (StartsWithNoCase(source, "https://")) {
        rest = source.substr(8);
    } else {
        return false;
    }
    // Cut before the '@' search, so that an '@' in the path is not taken for the end of the user
    // part. Without a delimiter, the whole rest is the authority.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' counts: "user@host:80" leaves "host:80", and "user@" leaves nothing and is
    // refused below.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // The host is what comes before the port; an IPv6 literal keeps its colons.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // In "[::1]:80" the bracket closes at 4; in "[]" it closes at 1, which means an empty
        // host.
        return close != std::string_view::npos && close > 1;
    }
    // ":80" has a port but no host and is refused.
    const std::string_view host = authority.substr(0, authority.find(':'));
    return !host.empty();
}

StreamSource ReadPlayerPage(std::string_view address) {
    auto embedded = ParsePlayerPage(address);
    if (!embedded) {
        return {};
    }
    // Worked out before the next line moves the source away. A refused source is still passed on,
    // marked as not playable.
    const bool playable = embedded->autostart && IsStreamAddress(embedded->source);
    return StreamSource(std::move(embedded->source), playable);
}

} // namespace tunelark
