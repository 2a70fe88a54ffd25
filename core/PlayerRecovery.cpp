#include "core/PlayerRecovery.h"

#include <algorithm>
#include <utility>

namespace tunelark {

namespace {

using Kind = PlayerCommand::Kind;

constexpr std::size_t MaxEngineLogLines = 4;

PlayerCommand Make(Kind kind, std::uint64_t load = 0) {
    PlayerCommand command;
    command.kind = kind;
    command.load = load;
    return command;
}

} // namespace

const char* ToString(PlayerState state) {
    switch (state) {
    case PlayerState::Idle:
        return "Idle";
    case PlayerState::Opening:
        return "Opening";
    case PlayerState::Playing:
        return "Playing";
    case PlayerState::Waiting:
        return "Waiting";
    }
    return "?";
}

PlayerRecovery::PlayerRecovery() : PlayerRecovery(Settings{}) {}

PlayerRecovery::PlayerRecovery(Settings settings) : settings_(settings) {
    // A period of zero would make Tick run the same deadline forever.
    for (std::chrono::milliseconds* period :
         {&settings_.firstRetryDelay, &settings_.pollInterval, &settings_.probeInterval,
          &settings_.probeConnectTimeout}) {
        *period = std::max(*period, std::chrono::milliseconds(1));
    }
    settings_.maxRetryDelay = std::max(settings_.maxRetryDelay, settings_.firstRetryDelay);
    retryDelay_ = settings_.firstRetryDelay;
}

PlayerRecovery::Commands PlayerRecovery::OnStream(Time now, const std::string& address) {
    Commands out;
    retryAt_.reset();
    pollAt_.reset();
    StopProbe(out);
    ForgetLoad(); // what the engine still reports about the previous stream is ignored
    entryAddress_.clear();
    error_.clear();
    engineLog_.clear();
    attempts_ = 0;
    retryDelay_ = settings_.firstRetryDelay;
    address_ = address;
    if (address_.empty()) {
        // The new stream plays nothing; unloading the old one ends it.
        out.push_back(Make(Kind::Stop, load_));
        SetState(PlayerState::Idle, out);
    } else {
        StartLoad(now, out);
    }
    ArmTimer(out);
    return out;
}

PlayerRecovery::Commands PlayerRecovery::OnLoadReply(Time now, std::uint64_t load,
                                                     std::optional<std::int64_t> entry,
                                                     const std::string& error) {
    Commands out;
    if (load != load_) {
        return out;
    }
    if (!entry || *entry < 0) {
        SetError("load refused: " + error, out);
        ScheduleRetry(now, out);
    } else {
        entries_.assign(1, *entry);
    }
    ArmTimer(out);
    return out;
}

PlayerRecovery::Commands PlayerRecovery::OnEntryStarted(Time now, std::int64_t entry) {
    Commands out;
    if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
        return out;
    }
    currentEntry_ = entry;
    entryAddress_.clear();
    // The previous entry's complaints stay with its error; the new entry
    // collects its own.
    error_ = LastError();
    engineLog_.clear();
    lastPosition_.reset();
    progressAt_ = now;
    if (state_ != PlayerState::Opening && state_ != PlayerState::Playing) {
        SetState(PlayerState::Opening, out);
    }
    out.push_back(Make(Kind::QueryEntryAddress, load_));
    return out;
}

PlayerRecovery::Commands PlayerRecovery::OnEntryAddress(Time, std::uint64_t load,
                                                        const std::string& address) {
    if (load == load_) {
        entryAddress_ = address;
    }
    return {};
}

PlayerRecovery::Commands PlayerRecovery::OnAudioStarted(Time now) {
    Commands out;
    // Whether the audio keeps flowing is for the poll of the position to see.
    if (currentEntry_ >= 0 && state_ == PlayerState::Opening) {
        progressAt_ = now;
        SetState(PlayerState::Playing, out);
    }
    return out;
}

PlayerRecovery::Commands PlayerRecovery::OnEntryEnded(Time now, std::int64_t entry,
                                                      const EntryEnd& end) {
    Commands out;
    const auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it == entries_.end()) {
        return out; // an entry of an earlier load, or one this player stopped
    }
    const bool last = it + 1 == entries_.end();
    switch (end.reason) {
    case EntryEnd::Reason::Redirect: {
        // A playlist: its entries take its place, in order.
        const auto at = entries_.erase(it);
        std::vector<std::int64_t> inserted;
        for (int i = 0; i < end.insertCount; ++i) {
            inserted.push_back(end.insertId + i);
        }
        entries_.insert(at, inserted.begin(), inserted.end());
        if (inserted.empty() && last) {
            SetError("empty playlist", out);
            ScheduleRetry(now, out);
        }
        break;
    }
    case EntryEnd::Reason::Error:
    case EntryEnd::Reason::Eof:
        if (end.reason == EntryEnd::Reason::Error) {
            SetError(end.error, out);
        } else {
            PlayerCommand note = Make(Kind::Note);
            note.text = "stream ended " + entryAddress_;
            out.push_back(std::move(note));
        }
        // The engine goes on with the next entry by itself; after the last
        // one there is nothing left but to reconnect.
        if (last) {
            ScheduleRetry(now, out);
        }
        break;
    case EntryEnd::Reason::Stopped:
        break;
    }
    ArmTimer(out);
    return out;
}

PlayerRecovery::Commands PlayerRecovery::OnPlaybackTime(Time now, std::uint64_t load,
                                                        Position position) {
    Commands out;
    if (load != load_) {
        return out;
    }
    // The first reading of an entry is only where it starts (live streams
    // may start anywhere); audio flows once the position moves on from it.
    if (!lastPosition_) {
        lastPosition_ = position;
        return out;
    }
    if (!(position > *lastPosition_)) {
        return out;
    }
    lastPosition_ = position;
    progressAt_ = now;
    // Audio flows: the next outage starts the back-off over, whether or not
    // the engine's start of playback already counted as playing.
    retryDelay_ = settings_.firstRetryDelay;
    SetState(PlayerState::Playing, out);
    return out;
}

void PlayerRecovery::OnEngineLog(const std::string& line) {
    // The first complaints about an entry name the cause ("HTTP error 404"
    // comes as a warning, "Connection refused" as an error); what follows
    // only repeats that it failed. They may come after the entry's end, so
    // they join its error until the next entry starts.
    if (engineLog_.size() < MaxEngineLogLines) {
        engineLog_.push_back(line);
    }
}

PlayerRecovery::Commands PlayerRecovery::OnProbe(Time now, bool connected) {
    Commands out;
    if (probe_ != Probe::Connecting) {
        return out;
    }
    if (connected) {
        const bool cameBack = probeSawServerDown_;
        StopProbe(out);
        if (cameBack && state_ == PlayerState::Waiting) {
            PlayerCommand note = Make(Kind::Note);
            note.text = "server reachable again: " + probeTarget_;
            out.push_back(std::move(note));
            Retry(now, out);
        }
    } else {
        probeSawServerDown_ = true;
        out.push_back(Make(Kind::CancelProbe));
        probe_ = Probe::Resting;
        probeAt_ = now + settings_.probeInterval;
    }
    ArmTimer(out);
    return out;
}

PlayerRecovery::Commands PlayerRecovery::OnEngineLost(Time, const std::string& error) {
    Commands out;
    retryAt_.reset();
    pollAt_.reset();
    StopProbe(out);
    if (!error.empty()) {
        SetError(error, out);
    }
    SetState(PlayerState::Idle, out);
    ArmTimer(out);
    return out;
}

PlayerRecovery::Commands PlayerRecovery::Tick(Time now) {
    Commands out;
    // Each handler may move or clear the others' deadlines, so each is
    // looked at again after the one before it ran.
    for (bool ran = true; ran;) {
        ran = false;
        if (pollAt_ && *pollAt_ <= now) {
            pollAt_ = now + settings_.pollInterval;
            Poll(now, out);
            ran = true;
        }
        if (probeAt_ && *probeAt_ <= now) {
            if (probe_ == Probe::Connecting) { // the connection attempt took too long
                probeSawServerDown_ = true;
                out.push_back(Make(Kind::CancelProbe));
                probe_ = Probe::Resting;
                probeAt_ = now + settings_.probeInterval;
            } else {
                StartProbe(now, out);
            }
            ran = true;
        }
        if (retryAt_ && *retryAt_ <= now) {
            Retry(now, out);
            ran = true;
        }
    }
    // A timer may fire early; arm it again for whatever is still ahead.
    armedAt_.reset();
    ArmTimer(out);
    return out;
}

std::string PlayerRecovery::LastError() const {
    if (error_.empty() || engineLog_.empty()) {
        return error_;
    }
    std::string joined = error_ + " (";
    for (std::size_t i = 0; i < engineLog_.size(); ++i) {
        joined += (i == 0 ? "" : "; ") + engineLog_[i];
    }
    return joined + ')';
}

void PlayerRecovery::StartLoad(Time now, Commands& out) {
    ForgetLoad();
    ++attempts_;
    progressAt_ = now;
    SetState(PlayerState::Opening, out);
    PlayerCommand load = Make(Kind::Load, load_);
    load.address = address_;
    out.push_back(std::move(load));
    pollAt_ = now + settings_.pollInterval;
}

// A new load number: replies and entries of the engine's earlier loads no
// longer count.
void PlayerRecovery::ForgetLoad() {
    ++load_;
    entries_.clear();
    currentEntry_ = -1;
    lastPosition_.reset();
}

void PlayerRecovery::Poll(Time now, Commands& out) {
    const Time quiet = now - progressAt_;
    if ((state_ == PlayerState::Opening && quiet > settings_.openTimeout) ||
        (state_ == PlayerState::Playing && quiet > settings_.stallTimeout)) {
        Stall(now, out);
        return;
    }
    if (state_ == PlayerState::Opening || state_ == PlayerState::Playing) {
        out.push_back(Make(Kind::QueryPlaybackTime, load_));
    }
}

void PlayerRecovery::Stall(Time now, Commands& out) {
    SetError(state_ == PlayerState::Playing ? "no data from the stream"
                                            : "no audio from the source",
             out);
    const auto it = std::find(entries_.begin(), entries_.end(), currentEntry_);
    if (it != entries_.end() && it + 1 != entries_.end()) {
        out.push_back(Make(Kind::NextEntry, load_));
        lastPosition_.reset();
        progressAt_ = now;
        SetState(PlayerState::Opening, out);
        return;
    }
    ScheduleRetry(now, out);
}

void PlayerRecovery::ScheduleRetry(Time now, Commands& out) {
    if (state_ == PlayerState::Waiting || address_.empty()) {
        return;
    }
    pollAt_.reset();
    // Closes a connection that still hangs; the stopped load's own events
    // are ignored from here on.
    out.push_back(Make(Kind::Stop, load_));
    ForgetLoad();
    SetState(PlayerState::Waiting, out);
    PlayerCommand note = Make(Kind::Note);
    note.text = "reconnecting in " + std::to_string(retryDelay_.count()) + " ms";
    out.push_back(std::move(note));
    retryAt_ = now + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, settings_.maxRetryDelay);
    // The server to watch is the failed entry's (a playlist may point
    // elsewhere), or the loaded stream's address when the entry is not known.
    probeTarget_ = entryAddress_.empty() ? address_ : entryAddress_;
    probeSawServerDown_ = false;
    StartProbe(now, out);
}

void PlayerRecovery::Retry(Time now, Commands& out) {
    retryAt_.reset();
    StopProbe(out);
    if (address_.empty()) {
        return;
    }
    StartLoad(now, out);
}

// While a retry is due, the server that failed is tried with a bare TCP
// connection every probe interval. Once it refused or timed out and then
// accepts again, the retry starts at once instead of at the end of a
// possibly long delay. A server that accepts from the first try (it answers
// but the stream fails) is left alone until the delay is over.
void PlayerRecovery::StartProbe(Time now, Commands& out) {
    StopProbe(out);
    if (probeTarget_.empty()) {
        return;
    }
    PlayerCommand probe = Make(Kind::StartProbe);
    probe.address = probeTarget_;
    out.push_back(std::move(probe));
    probe_ = Probe::Connecting;
    probeAt_ = now + settings_.probeConnectTimeout;
}

void PlayerRecovery::StopProbe(Commands& out) {
    if (probe_ == Probe::Connecting) {
        out.push_back(Make(Kind::CancelProbe));
    }
    probe_ = Probe::Off;
    probeAt_.reset();
}

void PlayerRecovery::SetState(PlayerState state, Commands& out) {
    if (state_ == state) {
        return;
    }
    state_ = state;
    PlayerCommand changed = Make(Kind::StateChanged);
    changed.state = state;
    out.push_back(std::move(changed));
}

void PlayerRecovery::SetError(const std::string& what, Commands& out) {
    error_ = what;
    PlayerCommand note = Make(Kind::Note);
    note.text = "playback: " + what;
    out.push_back(std::move(note));
}

void PlayerRecovery::ArmTimer(Commands& out) {
    std::optional<Time> next;
    for (const auto& at : {pollAt_, retryAt_, probeAt_}) {
        if (at && (!next || *at < *next)) {
            next = at;
        }
    }
    if (next == armedAt_) {
        return;
    }
    armedAt_ = next;
    PlayerCommand arm = Make(next ? Kind::ArmTimer : Kind::CancelTimer);
    arm.at = next.value_or(Time{0});
    out.push_back(std::move(arm));
}

} // namespace tunelark
