#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tunelark {

// A place in the playing stream: the engine's playback position, which
// starts near 0 with every load of a station.
using StreamTime = std::chrono::duration<double>;

// What the keeper asks the player to do with the stream it holds.
struct KeepCommand {
    enum class Kind {
        // Write the held stream from `from` into a new file for keep `id`:
        // up to `to` when it is set, else on with the stream as it comes
        // until StopWriting. The engine starts at the oldest audio it still
        // holds when that is later than `from`.
        StartWriting,
        // Keep `id`'s song ended at `to` (when known): stop writing it.
        StopWriting,
        // Keep `id` was written: make it the kept file, holding the first
        // `length` of what was written (all of it when `length` is not set),
        // tagged with `title` and `station`.
        Finish,
        // Keep `id` could not be written: drop what there is of it.
        Discard,
    };
    Kind kind = Kind::StartWriting;
    std::uint64_t id = 0;
    StreamTime from{};
    std::optional<StreamTime> to;
    std::optional<StreamTime> length;
    std::string title; // the stream title; empty for a stream without one
    std::string station;
    // StartWriting: the file starts where the song did (with the lead), not
    // at the oldest audio held or where the station was tuned in.
    bool fromSongStart = false;

    bool operator==(const KeepCommand&) const = default;
};

// How the keeper took a press of Keep.
enum class KeepAnswer {
    Keeping,        // the song playing now is being written from its start
    AlreadyKeeping, // the song playing now is being written already: same file
    Held,           // no title: the audio held up to now is being written
    NothingNew,     // no title, and all that is held up to now is kept already
    NothingPlaying, // no station plays
};

const char* ToString(KeepAnswer answer);

// The decisions of "Keep": which part of the stream goes into which file,
// apart from the engine and the file system.
//
// The player holds the stream it played, back to a bound in bytes. A press
// of Keep during a song with a title writes that song from where its title
// began (less a lead, see Settings), or from the oldest audio held when it
// began before that, and goes on writing until the title changes, the
// station stops or another one starts: then the file is complete. Keep
// twice in one song makes one file. A stream without titles (or with an
// empty one now) has no songs to find: a press writes the audio held up to
// the press, since tuning in (or since the title went empty), from where the
// last such press stopped.
//
// Stream times come from the engine's playback position: a title's time is
// the position at which the engine made it the current title, which it does
// in step with the audio played. Every input answers with the commands to
// carry out, in order.
class SongKeeper {
  public:
    struct Settings {
        // Stations send a new title in the first metadata block after the
        // song began, up to one block interval late, so a song is taken to
        // begin this long before its title: one interval of this many bytes
        // (Icecast's default) at the stream's bit rate, kept between the
        // bounds below (the shortest also while the bit rate is unknown).
        std::size_t assumedTitleInterval = 16000;
        StreamTime shortestLead{1.0};
        StreamTime longestLead{8.0};
        // A title that never changes ends its file after this long.
        StreamTime longestSong{3600.0};
    };
    using Commands = std::vector<KeepCommand>;
    struct Pressed {
        KeepAnswer answer = KeepAnswer::NothingPlaying;
        Commands commands;
    };

    SongKeeper();
    explicit SongKeeper(Settings settings);

    // A station starts playing (or plays again after its stream was lost):
    // the engine holds nothing of it yet. Ends whatever was being written.
    Commands OnStationStarted();
    // The stream's bit rate, when the engine knows it.
    void OnBitRate(std::int64_t bitsPerSecond);
    // The engine made `title` the current title at `at`.
    Commands OnTitle(StreamTime at, const std::string& title);
    // The playback position now.
    Commands OnPlaybackTime(StreamTime now);
    // Keep was pressed with the playback position at `now` and the oldest
    // audio the engine holds at `oldestHeld`, while `station` plays (its
    // name as the listener knows it; empty when unknown).
    Pressed OnKeep(StreamTime now, StreamTime oldestHeld, const std::string& station);
    // Whether a station plays.
    bool Playing() const { return playing_; }
    // The station stopped or its stream was lost: the engine lets go of all
    // it held. Ends whatever was being written.
    Commands OnStationStopped();
    // The engine finished writing keep `id`, well or not.
    Commands OnWritingEnded(std::uint64_t id, bool ok);

    // How long before its title a song is taken to begin, now.
    StreamTime Lead() const;
    // Whether a file is being written on with the stream.
    bool Writing() const { return writing_.has_value(); }

  private:
    // What plays between two title changes.
    struct Stretch {
        std::string title; // empty: no title
        // Where the title began (its time less the lead); unset for the
        // stretch that starts with the station, of which the engine holds
        // everything it still has.
        std::optional<StreamTime> begin;
        // The first title after tuning in: its song began before that.
        bool joinedLate = false;
        // Where the last file of this stretch ended.
        std::optional<StreamTime> keptUpTo;
    };
    struct Unfinished {
        StreamTime from{};
        std::optional<StreamTime> to;
        std::string title;
        std::string station;
    };

    void StopWriting(std::optional<StreamTime> at, Commands& out);

    Settings settings_;
    bool playing_ = false;
    std::optional<std::int64_t> bitsPerSecond_;
    bool hadTitle_ = false;
    Stretch stretch_;
    std::optional<StreamTime> lastPosition_;
    std::optional<std::uint64_t> writing_; // the keep written on with the stream
    std::map<std::uint64_t, Unfinished> unfinished_;
    std::uint64_t nextId_ = 1;
};

} // namespace tunelark
