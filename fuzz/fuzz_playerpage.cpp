// The player page on both of its roads: any bytes read as a page address
// (what the player browser is navigated to), and any bytes as a stream
// address built into a page and read back. What the reader finds is never
// longer than the page, and what it hands on to the audio engine is a
// stream address; a built page always gives back its address unchanged.
#include "core/PlayerPage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool HasControl(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// What the player holds for a page is the page's EMBED source, and what may
// reach the audio engine from it is an http or https address with no control
// character in it, nothing else.
void CheckPlayable(std::string_view page, const std::optional<tunelark::EmbeddedStream>& embedded) {
    const tunelark::StreamSource stream = tunelark::ReadPlayerPage(page);
    Check(stream.Source() == (embedded ? embedded->source : std::string()));
    const std::optional<std::string> playable = stream.PlayableAddress();
    Check(playable.has_value() == stream.Playable());
    if (!playable) {
        return;
    }
    Check(embedded && embedded->autostart && *playable == embedded->source);
    Check(StartsWithNoCase(*playable, "http://") || StartsWithNoCase(*playable, "https://"));
    Check(!HasControl(*playable));
}

void ReadAsPage(std::string_view address) {
    const auto embedded = tunelark::ParsePlayerPage(address);
    if (embedded) {
        Check(StartsWithNoCase(address, "about:"));
        // A character reference is never shorter than what it stands for.
        Check(embedded->source.size() <= address.size());
    }
    CheckPlayable(address, embedded);
}

void BuildAndReadBack(std::string_view source) {
    const std::string escaped = tunelark::EscapeHtmlAttribute(source);
    Check(escaped.find_first_of("\"<>") == std::string::npos);
    Check(tunelark::DecodeCharacterReferences(escaped) == source);

    const std::string page = tunelark::PlayerPageAddress(source);
    Check(page.size() == escaped.size() + 81);
    const auto embedded = tunelark::ParsePlayerPage(page);
    Check(embedded && embedded->autostart && embedded->source == source);
    const std::optional<std::string> playable = tunelark::ReadPlayerPage(page).PlayableAddress();
    Check(playable.has_value() == tunelark::IsStreamAddress(source));
    CheckPlayable(page, embedded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadAsPage(bytes);
    // The same bytes behind the page's scheme, so that the reader gets past
    // it for most inputs.
    ReadAsPage("about:" + std::string(bytes));
    BuildAndReadBack(bytes);
    return 0;
}
