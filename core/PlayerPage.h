#pragma once

#include "core/StreamSource.h"

#include <optional>
#include <string>
#include <string_view>

namespace tunelark {

// The player page: an "about:" address whose remainder is a one-line HTML
// document embedding the stream address with automatic start. The window's
// player reads the address back once to find what to play (ReadPlayerPage),
// so building and reading are kept side by side and work on bytes (any 8-bit
// or UTF-8 text).
inline constexpr std::string_view PlayerPageHead = "about:<HTML><BODY><EMBED SRC=\"";
inline constexpr std::string_view PlayerPageMiddle = "\" AUTOSTART=TRUE HEIGHT=60 WIDTH=144>";
inline constexpr std::string_view PlayerPageTail = "</BODY></HTML>";
// What Stop embeds: no address at all, so nothing plays.
inline constexpr std::string_view StopSource = "blank";

// Replaces & " < > by &amp; &quot; &lt; &gt; (the ampersand first, so the
// references made for the others are not escaped again). Nothing else
// changes.
std::string EscapeHtmlAttribute(std::string_view text);

// Undoes character references as an HTML parser does inside an attribute
// value: the named references amp, quot, lt, gt, apos and nbsp (with their
// semicolon) and decimal or hexadecimal numeric ones; anything else, a
// reference without its semicolon included, stays as it stands.
std::string DecodeCharacterReferences(std::string_view text);

// The player page address for a stream address: head, escaped address,
// middle, tail (81 fixed characters around the escaped address).
std::string PlayerPageAddress(std::string_view streamAddress);

// The EMBED element found in a page address.
struct EmbeddedStream {
    std::string source; // the SRC attribute, character references undone
    bool autostart = false;
};

// Reads an "about:" page address (the scheme in any case) and gives the first
// EMBED element's SRC and AUTOSTART, with attributes read the way an HTML
// tokenizer reads them (names in any case, values double-, single- or
// unquoted). nullopt when the address is no "about:" page or holds no EMBED
// element. AUTOSTART counts as on for "true" (any case) or "1".
std::optional<EmbeddedStream> ParsePlayerPage(std::string_view address);

// Whether a source may be handed to the audio engine: an absolute http or
// https address (scheme in any case) with a host, and no control characters,
// which could split the request the engine sends. Everything else ("blank",
// the empty text, paths, file:, and the engine's own schemes that read local
// files, devices or memory) is refused, because the engine would open it.
bool IsStreamAddress(std::string_view source);

// What a player page plays, read once: the first EMBED element's source as
// ParsePlayerPage reads it (empty when the address is no page or holds no
// EMBED element), playable when automatic start is on and the source is a
// stream address. Nothing else plays: automatic start off, "blank", anything
// IsStreamAddress refuses. The one check between a page and the audio engine.
StreamSource ReadPlayerPage(std::string_view address);

} // namespace tunelark
