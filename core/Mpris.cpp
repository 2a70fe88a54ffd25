/*
 * Turns player state, stream text and addresses into the values a desktop's media controls work
 * with, without calling the bus itself. Text from outside passes through BoundedText before
 * MakeMetadata splits or stores it, so artist, title and address come out bounded and without
 * control characters. IsOpenableUri leans on the player page's IsStreamAddress, so both accept the
 * same schemes and hosts. The functions keep no state and can be called in any order.
 */
#include "core/Mpris.h"

#include "core/PlayerPage.h"

#include <algorithm>
#include <cmath>

namespace tunelark::mpris {

PlaybackStatus PlaybackStatusOf(PlayerState state) {
    return state == PlayerState::Playing ? PlaybackStatus::Playing : PlaybackStatus::Stopped;
}

std::optional<ArtistTitle> SplitArtistTitle(std::string_view nowPlaying) {
    // For "A - B - C" the separator is found at 1, so the artist is "A" and the title is the text
    // from 4, "B - C".
    const std::size_t dash = nowPlaying.find(" - ");
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto trim = [](std::string_view text) {
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            return std::string_view();
        }
        return text.substr(first, text.find_last_not_of(' ') - first + 1);
    };
    const std::string_view artist = trim(nowPlaying.substr(0, dash));
    const std::string_view title = trim(nowPlaying.substr(dash + 3));
    if (artist.empty() || title.empty()) {
        return std::nullopt;
    }
    return ArtistTitle{std::string(artist), std::string(title)};
}

std::string BoundedText(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this test cannot damage one.
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F (the five bytes
        // Windows-1252 leaves undefined decode to them). Checked against
        // what is kept, so that a dropped byte cannot join a pair.
        if ((byte & 0xE0) == 0x80 && !out.empty() && out.back() == '\xC2') {
            out.pop_back();
            continue;
        }
        out += c;
    }
    // The limit is applied after the controls are dropped, so they use up none of it.
    if (out.size() > limit) {
        // out[cut] is the first byte to go, and it exists because out is longer than limit. With
        // limit 4 and "abc" followed by a two-byte character, out[4] is a continuation byte, so
        // cut moves to 3 and the whole character goes.
        std::size_t cut = limit;
        // Back up to the start of the character the limit falls in.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
    }
    return out;
}

Metadata MakeMetadata(bool playing, int station, std::string_view url, std::string_view stationName,
                      std::string_view nowPlaying) {
    Metadata data;
    if (!playing) {
        data.trackId = NoTrack;
        return data;
    }
    data.trackId = station >= 0 ? "/org/tunelark/Tunelark/station/" + std::to_string(station)
                                : std::string("/org/tunelark/Tunelark/address");
    data.url = BoundedText(url, MaxUriLength);
    const std::string now = BoundedText(nowPlaying);
    // Tests the bounded text, so a title made of control characters alone falls back to the
    // station's name.
    if (!now.empty()) {
        if (auto split = SplitArtistTitle(now)) {
            data.artist = std::move(split->artist);
            data.title = std::move(split->title);
        } else {
            data.title = now;
        }
    } else if (!stationName.empty()) {
        data.title = BoundedText(stationName);
    } else {
        data.title = data.url;
    }
    return data;
}

bool IsOpenableUri(std::string_view uri) {
    // IsStreamAddress refuses control characters but lets a space through, so spaces are refused
    // here.
    return uri.size() <= MaxUriLength && uri.find(' ') == std::string_view::npos &&
           IsStreamAddress(uri);
}

int WrapIndex(int current, int step, int count) {
    if (count <= 0) {
        return -1;
    }
    if (current < 0 || current >= count) {
        return step >= 0 ? 0 : count - 1;
    }
    // The remainder keeps the sign of its left side in C++, hence the added count: row 0, step -1,
    // count 5 gives -1, then 4.
    return ((current + step) % count + count) % count;
}

std::optional<double> ClampVolume(double volume) {
    // Must come before the clamp: comparisons with NaN are false, so std::clamp would hand it back
    // unchanged.
    if (std::isnan(volume)) {
        return std::nullopt;
    }
    return std::clamp(volume, 0.0, 1.0);
}

} // namespace tunelark::mpris
