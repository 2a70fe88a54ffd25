#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunelark {

// What the player is doing with the stream it holds.
enum class PlayerState {
    Idle,    // nothing loaded, or nothing playable
    Opening, // the engine is connecting to the source or waiting for its first audio
    Playing, // audio flows
    Waiting, // the source dropped or failed; a new attempt is due
};

const char* ToString(PlayerState state);

// A time on the player's one monotonic clock, as time since any fixed point
// of it.
using PlayerTime = std::chrono::milliseconds;

// What the player asks of its engine, its timer and its probe socket.
struct PlayerCommand {
    enum class Kind {
        Load,              // replace whatever plays by `address`; replies carry `load`
        NextEntry,         // skip to the next entry of the engine's playlist
        Stop,              // end what plays (nothing more of the current load matters)
        QueryPlaybackTime, // ask the engine for the playback position; reply tagged `load`
        QueryEntryAddress, // ask the engine for the current entry's address; reply tagged `load`
        StartProbe,        // open a bare TCP connection to the server of `address`
        CancelProbe,       // abort the probe's connection
        ArmTimer,          // call Tick once the clock reaches `at`
        CancelTimer,       // nothing is due any more
        StateChanged,      // `state` is the new state
        Note,              // `text` is worth a line in the developers' log
    };
    Kind kind = Kind::Note;
    std::uint64_t load = 0;
    std::string address;
    PlayerTime at{0};
    PlayerState state = PlayerState::Idle;
    std::string text;
};

// How a playlist entry of the engine ended.
struct EntryEnd {
    enum class Reason {
        Eof,      // the source ended
        Error,    // the source failed; `error` says why
        Redirect, // a playlist: `insertCount` entries from id `insertId` on take its place
        Stopped,  // stopped or replaced by the player
    };
    Reason reason = Reason::Stopped;
    std::string error;
    std::int64_t insertId = 0;
    int insertCount = 0;
};

// The player's recovery decisions, apart from any engine, clock or socket.
//
// While a playable stream stays loaded, the player keeps it alive. The
// engine follows playlists and moves on to the next entry when one ends or
// fails; when the last one ends or fails, or no audio comes for a while, the
// engine is stopped and loaded again after a delay that doubles from
// `firstRetryDelay` up to `maxRetryDelay` and starts over once audio flows.
// During the wait the failed entry's server is probed with a bare
// connection: once it refused or timed out and then accepts again, the retry
// starts at once. Only another stream ends the retries.
//
// Every input carries the time it happened on one monotonic clock; every
// input answers with the commands to carry out, in order. The caller keeps
// one timer and calls Tick when it fires.
class PlayerRecovery {
  public:
    using Time = PlayerTime;
    // A playback position: where the engine is in the entry it plays.
    using Position = std::chrono::duration<double>;

    struct Settings {
        std::chrono::milliseconds firstRetryDelay{500};
        std::chrono::milliseconds maxRetryDelay{10000};
        // No audio for this long while playing counts as a dropped stream.
        std::chrono::milliseconds stallTimeout{5000};
        // No audio for this long after starting to connect counts as a failure.
        std::chrono::milliseconds openTimeout{15000};
        // How often the playback position is asked for while a source is open.
        std::chrono::milliseconds pollInterval{1000};
        // The pause between two probes, and how long one may take to connect.
        std::chrono::milliseconds probeInterval{500};
        std::chrono::milliseconds probeConnectTimeout{2000};
    };
    using Commands = std::vector<PlayerCommand>;

    PlayerRecovery();
    explicit PlayerRecovery(Settings settings);

    // The player loaded a stream. `address` is its address when it may be
    // played, empty when it plays nothing.
    Commands OnStream(Time now, const std::string& address);
    // The engine answered a Load: the id of the entry it created, or nullopt
    // with the reason it refused.
    Commands OnLoadReply(Time now, std::uint64_t load, std::optional<std::int64_t> entry,
                         const std::string& error);
    Commands OnEntryStarted(Time now, std::int64_t entry);
    Commands OnEntryAddress(Time now, std::uint64_t load, const std::string& address);
    // The engine began to output the current entry's audio.
    Commands OnAudioStarted(Time now);
    Commands OnEntryEnded(Time now, std::int64_t entry, const EntryEnd& end);
    Commands OnPlaybackTime(Time now, std::uint64_t load, Position position);
    // A warning or error the engine logged. The first few after an entry
    // starts join the error that entry ends with.
    void OnEngineLog(const std::string& line);
    // The probe connected (true) or failed (false).
    Commands OnProbe(Time now, bool connected);
    // The engine is gone (it did not start, or it shut down).
    Commands OnEngineLost(Time now, const std::string& error);
    Commands Tick(Time now);

    PlayerState State() const { return state_; }
    // Attempts made to open the loaded stream (the first one included).
    int Attempts() const { return attempts_; }
    // The last failure of the loaded stream, with the engine's first
    // complaints about it; empty when none.
    std::string LastError() const;
    // The number of the current load; replies of earlier ones are ignored.
    std::uint64_t Load() const { return load_; }
    // The delay before the next retry.
    std::chrono::milliseconds RetryDelay() const { return retryDelay_; }
    // The playback time the engine last reported for the entry it plays;
    // nullopt until it reported one for that entry.
    std::optional<Position> LastPlaybackTime() const { return lastPosition_; }
    // Whether the probe of the current wait found the server refusing or
    // not answering, so that its coming back ends the wait.
    bool ServerSeenDown() const { return probeSawServerDown_; }

  private:
    enum class Probe { Off, Connecting, Resting };

    void StartLoad(Time now, Commands& out);
    void ForgetLoad();
    void Poll(Time now, Commands& out);
    void Stall(Time now, Commands& out);
    void ScheduleRetry(Time now, Commands& out);
    void Retry(Time now, Commands& out);
    void StartProbe(Time now, Commands& out);
    void StopProbe(Commands& out);
    void SetState(PlayerState state, Commands& out);
    void SetError(const std::string& what, Commands& out);
    void ArmTimer(Commands& out);

    Settings settings_;
    PlayerState state_ = PlayerState::Idle;
    std::string address_; // empty while the loaded stream plays nothing
    std::string error_;
    std::vector<std::string> engineLog_;
    int attempts_ = 0;
    std::chrono::milliseconds retryDelay_{0};

    std::uint64_t load_ = 0;
    std::vector<std::int64_t> entries_; // the engine's playlist for this load, in order
    std::int64_t currentEntry_ = -1;
    std::string entryAddress_;
    std::optional<Position> lastPosition_;
    Time progressAt_{0}; // when audio last moved on

    std::optional<Time> pollAt_;
    std::optional<Time> retryAt_;
    Probe probe_ = Probe::Off;
    std::optional<Time> probeAt_; // the next probe, or the end of one connecting
    std::string probeTarget_;
    bool probeSawServerDown_ = false;
    std::optional<Time> armedAt_;
};

} // namespace tunelark
