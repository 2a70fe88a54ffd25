/*
 * Turns a stream's title, station and codec into a kept file's name, folder, container and tags.
 * FreeKeptFileName tries the names KeptFileName builds, which in turn cleans both parts with
 * FileNamePart and cuts them to fit the byte limit. MusicFolder works separately, reading the
 * folder from the text of the user's directory settings and falling back to a default under the
 * home folder. KeptFormatFor picks the format whose tag style KeptTags then needs. Everything
 * works on the strings passed in; the disk is not touched, so a name found free here may still be
 * taken when the file is created.
 */
#include "core/KeptFile.h"

#include "core/Mpris.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tunelark {

namespace {

// One decoded character: its code point and its length in bytes, or no code
// point for a byte that does not start a valid UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included).
struct Decoded {
    std::optional<char32_t> code;
    // Stays 1 for an invalid byte, so the caller steps over that byte alone and tries again at the
    // next one.
    std::size_t length = 1;
};

Decoded DecodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The smallest code point that needs this many bytes. The bytes C0 AF decode to 0x2F, a slash,
    // but lie below 0x80 and are turned down as overlong.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    // Must come before the loop, which would otherwise read past the end when the text stops in
    // the middle of a character.
    if (at + length > text.size()) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {code, length};
}

bool IsWhiteSpace(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsRefused(char32_t c) {
    constexpr std::string_view Refused = "/\\:*?\"<>|";
    // The range test has to come before the cast: U+012F cut down to one byte would be 0x2F and
    // pass for a slash.
    if (c < 0x80 && Refused.find(static_cast<char>(c)) != std::string_view::npos) {
        return true;
    }
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
           // marks that turn the reading direction or break the line, and the
           // byte order mark: a name must read as what it is
           c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Dots go at the end only. A leading dot is left in place for FileNamePart, which turns it into
// '_', so ".name" becomes "_name".
void TrimSpacesAndDots(std::string& text) {
    const auto edge = [](char c) { return c == ' ' || c == '.'; };
    while (!text.empty() && edge(text.back())) {
        text.pop_back();
    }
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ') {
        ++first;
    }
    text.erase(0, first);
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name cut to `bytes` on a character boundary, without spaces or dots
// left at its end.
std::string CutName(const std::string& name, std::size_t bytes) {
    std::string cut(CutToCharacter(name, bytes));
    // A name that was not cut is left alone; a cut one may now end in a blank or dot that used to
    // stand inside it.
    if (cut.size() < name.size()) {
        TrimSpacesAndDots(cut);
    }
    return cut;
}

} // namespace

std::string FileNamePart(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = DecodeAt(text, at);
        if (!d.code) {
            // White space is tested before the refused characters, because tab, line feed and
            // U+0085 belong to both sets and should become a space, not '_'.
            out += '_';
        } else if (IsWhiteSpace(*d.code)) {
            // Skipping a space while the result is empty or already ends in one drops leading
            // blanks and joins runs in a single pass.
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else if (IsRefused(*d.code)) {
            out += '_';
        } else {
            out.append(text.substr(at, d.length));
        }
        at += d.length;
    }
    // Trimming goes before the check of the first character: "..." thus becomes empty and lets the
    // caller fall back, where the other order would leave "_".
    TrimSpacesAndDots(out);
    if (!out.empty() && (out.front() == '.' || out.front() == '-' || out.front() == '~')) {
        out.front() = '_';
    }
    return out;
}

std::string_view CutToCharacter(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // This is the first byte to be dropped, and it exists because the text is longer than the
    // limit. Cutting "a€" (4 bytes) to 3 walks back from offset 3 to the lead byte at 1 and leaves
    // "a".
    std::size_t end = bytes;
    // Back over continuation bytes to the start of the character that does
    // not fit whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::string KeptFileName(std::string_view title, std::string_view station,
                         std::string_view extension, int attempt) {
    const std::string suffix = attempt > 1 ? " (" + std::to_string(attempt) + ")" : std::string();
    const std::string tail = suffix + "." + std::string(extension);
    // The tail is set aside first, so a long title is shortened and the attempt number survives;
    // otherwise each attempt could give the same name. For attempt 2 with "mp3" the tail "
    // (2).mp3" has 8 bytes, leaving 247. The comparison keeps the unsigned subtraction from
    // wrapping round.
    const std::size_t room = FileNameLimit > tail.size() ? FileNameLimit - tail.size() : 0;

    const std::string titlePart = FileNamePart(title);
    const std::string stationPart = CutName(FileNamePart(station), StationNameBytes);
    const std::string inBrackets = stationPart.empty() ? std::string() : " (" + stationPart + ")";
    // The title gets what the station leaves: with 247 bytes of room and a station of 100, the
    // brackets take 103 and the title at most 144.
    const std::string cutTitle =
        CutName(titlePart, room > inBrackets.size() ? room - inBrackets.size() : 0);
    std::string stem;
    if (!cutTitle.empty()) {
        stem = cutTitle + inBrackets;
    } else if (!stationPart.empty()) {
        // Without a title the station is the name itself and stands without brackets.
        stem = CutName(stationPart, room);
    } else {
        stem = "Tunelark";
    }
    return stem + tail;
}

bool SameFileName(std::string_view a, std::string_view b) {
    // The equal sizes are checked first because std::equal gets no end for `b` and would read past
    // it if `b` were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

std::string FreeKeptFileName(std::string_view title, std::string_view station,
                             std::string_view extension, const std::vector<std::string>& existing,
                             int maxAttempts) {
    // If "SONG (FM).MP3" exists, "Song (FM).mp3" counts as taken and attempt 2 offers "Song (FM)
    // (2).mp3". A `maxAttempts` below 1 gives the empty name, as running out of names does.
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        std::string name = KeptFileName(title, station, extension, attempt);
        const bool taken = std::any_of(existing.begin(), existing.end(),
                                       [&](const std::string& e) { return SameFileName(e, name); });
        if (!taken) {
            return name;
        }
    }
    return {};
}

namespace {

// The value of a `KEY="value"` line of user-dirs.dirs, unescaped, or nothing
// when the line does not have that form.
std::optional<std::string> QuotedValue(std::string_view rest) {
    if (rest.size() < 2 || rest.front() != '"') {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        // The escaped character is taken as it is, so \" does not close the value. A backslash at
        // the very end has nothing to escape and falls through to the missing-quote result.
        if (c == '\\' && i + 1 < rest.size()) {
            value += rest[++i];
        } else if (c == '"') {
            // Only trailing white space may follow the closing quote.
            const auto after = rest.substr(i + 1);
            if (after.find_first_not_of(" \t\r") != std::string_view::npos) {
                return std::nullopt;
            }
            return value;
        } else {
            value += c;
        }
    }
    return std::nullopt; // no closing quote
}

// `path` with repeated and trailing slashes gone, or nothing when a part of
// it is "." or ".." or it holds a control character.
std::optional<std::string> PlainPath(std::string_view path) {
    std::string out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string_view part =
            path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        at = slash == std::string_view::npos ? path.size() : slash + 1;
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            return std::nullopt;
        }
        for (char c : part) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                return std::nullopt;
            }
        }
        // Each part brings its own slash: "//a//b/" becomes "/a/b" and "/" becomes empty. A
        // relative path would come out absolute, so callers check for the leading slash
        // beforehand.
        out += '/';
        out += part;
    }
    return out;
}

} // namespace

std::string MusicFolder(std::string_view userDirs, std::string_view home) {
    if (home.empty() || home.front() != '/') {
        return {};
    }
    const std::optional<std::string> homePath = PlainPath(home);
    // A home of "/" is empty once made plain and is turned down here.
    if (!homePath || homePath->empty()) {
        return {};
    }
    const std::string fallback = *homePath + "/Music";

    constexpr std::string_view Key = "XDG_MUSIC_DIR=";
    std::optional<std::string_view> setting; // the last line that sets it
    std::size_t at = 0;
    while (at < userDirs.size()) {
        // For a last line without a line feed, find gives npos and the minimum makes the end of
        // the text its end.
        const std::size_t end = std::min(userDirs.find('\n', at), userDirs.size());
        std::string_view line = userDirs.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(first);
        // The key must start the line, so a line commented out with '#' does not match. Later
        // matches overwrite earlier ones, even when the later value turns out to be unusable.
        if (line.substr(0, Key.size()) == Key) {
            setting = line.substr(Key.size());
        }
    }
    if (!setting) {
        return fallback;
    }
    const std::optional<std::string> value = QuotedValue(*setting);
    if (!value) {
        return fallback;
    }
    constexpr std::string_view HomeVariable = "$HOME";
    std::string full;
    if (value->rfind(HomeVariable, 0) == 0) {
        const std::string_view rest = std::string_view(*value).substr(HomeVariable.size());
        if (!rest.empty() && rest.front() != '/') {
            return fallback; // "$HOMEWORK", "$HOME_DIR", ...
        }
        full = *homePath + std::string(rest);
    } else if (!value->empty() && value->front() == '/') {
        full = *value;
    } else {
        return fallback;
    }
    const std::optional<std::string> folder = PlainPath(full);
    // Comparing the plain forms catches "$HOME", "$HOME/" and the home path written out in full
    // alike.
    if (!folder || folder->empty() || *folder == *homePath) {
        return fallback;
    }
    return *folder;
}

KeptFormat KeptFormatFor(std::string_view codec) {
    using Tags = KeptFormat::Tags;
    struct Entry {
        std::string_view codec;
        std::string_view extension;
        Tags tags;
    };
    static constexpr std::array<Entry, 8> Table{{
        {"mp3", "mp3", Tags::Id3v2},
        {"mp3float", "mp3", Tags::Id3v2},
        {"mp2", "mp2", Tags::Id3v2},
        {"mp2float", "mp2", Tags::Id3v2},
        {"aac", "aac", Tags::Id3v2},
        {"vorbis", "ogg", Tags::VorbisComments},
        {"opus", "opus", Tags::VorbisComments},
        {"flac", "flac", Tags::VorbisComments},
    }};
    for (const Entry& e : Table) {
        // SameFileName serves here as a plain ASCII comparison without case, so "MP3" finds the
        // entry for "mp3".
        if (SameFileName(e.codec, codec)) {
            return {std::string(e.extension), e.tags};
        }
    }
    return {"mka", Tags::Matroska};
}

std::vector<KeptTag> KeptTags(const KeptFormat& format, std::string_view streamTitle,
                              std::string_view station) {
    const std::string title = mpris::BoundedText(streamTitle);
    std::string artist;
    std::string song = title;
    // When the title does not split, `artist` stays empty and `add` leaves that tag out, while the
    // whole title remains the song.
    if (auto split = mpris::SplitArtistTitle(title)) {
        artist = std::move(split->artist);
        song = std::move(split->title);
    }
    std::vector<KeptTag> tags;
    const auto add = [&](std::string_view key, std::string value) {
        if (!value.empty()) {
            tags.push_back({std::string(key), std::move(value)});
        }
    };
    add("title", std::move(song));
    add("artist", std::move(artist));
    add(format.tags == KeptFormat::Tags::Id3v2 ? "TRSN" : "STATION", mpris::BoundedText(station));
    return tags;
}

} // namespace tunelark
