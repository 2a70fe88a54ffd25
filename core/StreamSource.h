#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tunelark {

// Which stream the player holds: the source the window asked for, as read
// (UTF-8, character references undone: a station's address, "blank" for
// Stop, or whatever else the window's page held), and whether that source may
// be handed to the audio engine.
//
// Only the reader of the window's player page (ReadPlayerPage,
// core/PlayerPage.h) makes a playable value, and only for an http or https
// address that IsStreamAddress accepts: whoever holds one may play its
// address without checking it again.
class StreamSource {
  public:
    // No stream: what the player holds before its first page.
    StreamSource() = default;

    // Empty before the first page and for a page that embeds nothing.
    const std::string& Source() const { return source_; }
    bool Playable() const { return playable_; }
    // The address to play; nullopt when the source may not be played.
    std::optional<std::string> PlayableAddress() const {
        return playable_ ? std::optional<std::string>(source_) : std::nullopt;
    }

    bool operator==(const StreamSource&) const = default;

  private:
    friend StreamSource ReadPlayerPage(std::string_view address);
    StreamSource(std::string source, bool playable)
        : source_(std::move(source)), playable_(playable) {}

    std::string source_;
    bool playable_ = false;
};

} // namespace tunelark
