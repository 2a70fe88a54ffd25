#pragma once

// Decisions of the desktop's media-player interface (MPRIS) that need no bus:
// the playback status shown for a player state, the track's metadata, the
// split of a now-playing title into artist and title, which addresses may be
// opened, the next or previous station, and the volume's range.

#include "core/PlayerRecovery.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark::mpris {

// What the desktop is told the player does. A radio stream cannot pause, so
// there is no Paused.
enum class PlaybackStatus {
    Stopped,
    Playing,
};

// Playing while audio flows, Stopped in every other state: before the first
// play, after a stop, while connecting and while a lost stream waits to be
// retried.
PlaybackStatus PlaybackStatusOf(PlayerState state);

// The longest text taken from a stream or the bus; longer ones are cut.
inline constexpr std::size_t MaxTextLength = 1024;
// The longest address OpenUri accepts.
inline constexpr std::size_t MaxUriLength = 2048;

struct ArtistTitle {
    std::string artist;
    std::string title;
};
// Splits "Artist - Title" at the first " - " when both sides have text;
// anything else has no artist.
std::optional<ArtistTitle> SplitArtistTitle(std::string_view nowPlaying);

// Cuts UTF-8 text to at most `limit` bytes without splitting a character,
// and drops control characters (C0, DEL and C1).
std::string BoundedText(std::string_view text, std::size_t limit = MaxTextLength);

// What the desktop is told about the stream (all UTF-8).
struct Metadata {
    std::string trackId; // a D-Bus object path
    std::string url;     // empty: no xesam:url
    std::string title;   // empty: no xesam:title
    std::string artist;  // empty: no xesam:artist
};
inline constexpr char NoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// `station` is the station's row, or -1 for an address opened from the bus;
// `playing` is false once stopped (then only the NoTrack id is given). The
// title is the stream's now-playing title, else the station's name, else the
// address. A now-playing title that reads "Artist - Title" gives both.
Metadata MakeMetadata(bool playing, int station, std::string_view url, std::string_view stationName,
                      std::string_view nowPlaying);

// Whether an address from the bus may be played: http or https (any case),
// a host, no spaces or control characters, at most MaxUriLength bytes.
bool IsOpenableUri(std::string_view uri);

// The row after (step 1) or before (step -1) `current` in a list of `count`
// rows, wrapping at both ends; with no current row, the first (or last).
// -1 when the list is empty.
int WrapIndex(int current, int step, int count);

// The volume as the desktop sets it, clamped to 0.0 .. 1.0; nothing for a
// value that is not a number.
std::optional<double> ClampVolume(double volume);

} // namespace tunelark::mpris
