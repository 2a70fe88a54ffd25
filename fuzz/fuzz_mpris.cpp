// What the desktop's media-player interface takes from outside and shows:
// text from a stream or the station list, bounded and cleaned before it is
// sent on the bus, and addresses the desktop asks to open. The first byte
// picks a limit for the bounding; the rest is split at the first NUL into
// a now-playing title and an address.
#include "core/Codepage.h"
#include "core/Mpris.h"
#include "core/PlayerPage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace mpris = tunelark::mpris;

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, written C2 80..C2 9F).
bool HasControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos) {
            return false;
        }
        ++at;
    }
    return true;
}

void CheckBounded(std::string_view text, std::size_t limit) {
    const std::string shown = mpris::BoundedText(text, limit);
    Check(shown.size() <= limit);
    Check(!HasControl(shown));
    Check(IsSubsequence(shown, text));
    // Valid text stays valid: the cut never splits a character, and what
    // fits is kept whole.
    if (tunelark::IsUtf8(text)) {
        Check(tunelark::IsUtf8(shown));
        Check(mpris::BoundedText(shown, limit) == shown);
        if (text.size() <= limit && !HasControl(text)) {
            Check(shown == text);
        }
    }
}

void CheckMetadata(std::string_view url, std::string_view nowPlaying) {
    for (const bool playing : {false, true}) {
        const mpris::Metadata data = mpris::MakeMetadata(playing, 1, url, nowPlaying, nowPlaying);
        if (!playing) {
            Check(data.trackId == mpris::NoTrack && data.url.empty() && data.title.empty() &&
                  data.artist.empty());
            continue;
        }
        Check(data.url.size() <= mpris::MaxUriLength);
        Check(data.title.size() <= mpris::MaxUriLength);
        Check(data.artist.size() <= mpris::MaxTextLength);
        Check(!HasControl(data.url) && !HasControl(data.title) && !HasControl(data.artist));
        if (tunelark::IsUtf8(url) && tunelark::IsUtf8(nowPlaying)) {
            Check(tunelark::IsUtf8(data.url) && tunelark::IsUtf8(data.title) &&
                  tunelark::IsUtf8(data.artist));
        }
    }
}

// An address the desktop may open goes into a player page and plays exactly.
void CheckOpenable(std::string_view uri) {
    if (!mpris::IsOpenableUri(uri)) {
        return;
    }
    Check(uri.size() <= mpris::MaxUriLength);
    Check(uri.find(' ') == std::string_view::npos);
    Check(tunelark::IsStreamAddress(uri));
    const auto played =
        tunelark::ReadPlayerPage(tunelark::PlayerPageAddress(uri)).PlayableAddress();
    Check(played && *played == uri);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t limit = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view title = rest.substr(0, nul);
    const std::string_view uri = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

    CheckBounded(rest, limit);
    CheckBounded(rest, mpris::MaxTextLength);
    // The road of a stream's title: decoded, then bounded.
    CheckBounded(tunelark::ServerTextToUtf8(title), limit);
    CheckMetadata(uri, title);
    CheckOpenable(uri);
    CheckOpenable(rest);
    return 0;
}
