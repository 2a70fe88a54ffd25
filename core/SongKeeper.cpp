/*
 * Decides which span of a stream a keep request covers and answers with commands to write, stop,
 * finish or discard it. Each new title opens a stretch; OnKeep starts a write inside it, and a
 * title change, the length limit or the station's end stops that write. The span and title stay in
 * `unfinished_` until OnWritingEnded reports the id, so they outlive both the stretch and the
 * station. While `writing_` is set, its id must have an entry there.
 */
#include "core/SongKeeper.h"

#include <algorithm>

namespace tunelark {

const char* ToString(KeepAnswer answer) {
    switch (answer) {
    case KeepAnswer::Keeping:
        return "keeping";
    case KeepAnswer::AlreadyKeeping:
        return "already keeping";
    case KeepAnswer::Held:
        return "held";
    case KeepAnswer::NothingNew:
        return "nothing new";
    case KeepAnswer::NothingPlaying:
        return "nothing playing";
    }
    return "?";
}

SongKeeper::SongKeeper() : SongKeeper(Settings{}) {}

SongKeeper::SongKeeper(Settings settings) : settings_(settings) {}

// Estimates how far before its title a song may have begun. An interval of 16000 bytes at 128000
// bits per second gives 16000 * 8 / 128000 = 1 before clamping; an unknown or non-positive rate
// gives the shortest lead.
StreamTime SongKeeper::Lead() const {
    if (!bitsPerSecond_ || *bitsPerSecond_ <= 0) {
        return settings_.shortestLead;
    }
    const StreamTime interval{static_cast<double>(settings_.assumedTitleInterval) * 8.0 /
                              static_cast<double>(*bitsPerSecond_)};
    return std::clamp(interval, settings_.shortestLead, settings_.longestLead);
}

SongKeeper::Commands SongKeeper::OnStationStarted() {
    // This also clears the bit rate, so OnBitRate has to follow the start of the station to count.
    Commands out = OnStationStopped();
    playing_ = true;
    return out;
}

void SongKeeper::OnBitRate(std::int64_t bitsPerSecond) {
    bitsPerSecond_ = bitsPerSecond;
}

SongKeeper::Commands SongKeeper::OnTitle(StreamTime at, const std::string& title) {
    Commands out;
    // `hadTitle_` lets a first title through even when it is empty and so equals the default
    // stretch's title.
    if (!playing_ || (hadTitle_ && title == stretch_.title)) {
        return out;
    }
    // Must run before `stretch_` is replaced, because it marks the old stretch as kept. With a
    // title at 100 and a lead of 2, the old write ends at 100 and the new stretch begins at 98.
    StopWriting(at, out);
    stretch_ = Stretch{title, at - Lead(), !hadTitle_, std::nullopt};
    hadTitle_ = true;
    lastPosition_ = std::max(lastPosition_.value_or(at), at);
    return out;
}

SongKeeper::Commands SongKeeper::OnPlaybackTime(StreamTime now) {
    Commands out;
    if (!playing_) {
        return out;
    }
    lastPosition_ = now;
    // The limit counts from the start of the kept audio, not from the request. The stretch stays
    // open, so another OnKeep continues where this write stopped.
    if (writing_ && now - unfinished_.at(*writing_).from >= settings_.longestSong) {
        StopWriting(now, out);
    }
    return out;
}

SongKeeper::Pressed SongKeeper::OnKeep(StreamTime now, StreamTime oldestHeld,
                                       const std::string& station) {
    Pressed pressed;
    if (!playing_) {
        pressed.answer = KeepAnswer::NothingPlaying;
        return pressed;
    }
    if (writing_) {
        pressed.answer = KeepAnswer::AlreadyKeeping;
        return pressed;
    }
    lastPosition_ = now;
    // Before any title the stretch has no beginning, so the oldest held audio serves. A song begun
    // at 98 with audio held from 120 starts at 120 and does not count as whole.
    StreamTime from = std::max(stretch_.begin.value_or(oldestHeld), oldestHeld);
    if (stretch_.keptUpTo) {
        from = std::max(from, *stretch_.keptUpTo);
    }
    const bool titled = !stretch_.title.empty();
    KeepCommand start;
    start.kind = KeepCommand::Kind::StartWriting;
    start.from = from;
    start.title = stretch_.title;
    start.station = station;
    start.fromSongStart = titled && !stretch_.joinedLate && !stretch_.keptUpTo && stretch_.begin &&
                          *stretch_.begin >= oldestHeld;
    if (titled) {
        pressed.answer = KeepAnswer::Keeping;
    } else {
        // Untitled audio gets a fixed end and leaves `writing_` unset. After a request at 50,
        // another at 50 finds nothing new, while one at 60 keeps 50 to 60.
        if (from >= now) {
            pressed.answer = KeepAnswer::NothingNew;
            return pressed;
        }
        start.to = now;
        stretch_.keptUpTo = now;
        pressed.answer = KeepAnswer::Held;
    }
    start.id = nextId_++;
    if (titled) {
        writing_ = start.id;
    }
    // Copies the fields before `start` is moved from.
    unfinished_[start.id] = Unfinished{start.from, start.to, start.title, start.station};
    pressed.commands.push_back(std::move(start));
    return pressed;
}

SongKeeper::Commands SongKeeper::OnStationStopped() {
    Commands out;
    // Needs the last position and the old stretch, so it comes before the resets.
    StopWriting(lastPosition_, out);
    playing_ = false;
    hadTitle_ = false;
    stretch_ = Stretch{};
    lastPosition_.reset();
    bitsPerSecond_.reset();
    return out;
}

SongKeeper::Commands SongKeeper::OnWritingEnded(std::uint64_t id, bool ok) {
    Commands out;
    const auto found = unfinished_.find(id);
    if (found == unfinished_.end()) {
        return out;
    }
    if (writing_ == id) {
        // The engine stopped on its own (an error, or the stream ended
        // before the station was told stopped): what it wrote is all there is.
        writing_.reset();
        stretch_.keptUpTo = lastPosition_;
    }
    const Unfinished& u = found->second;
    KeepCommand done;
    done.kind = ok ? KeepCommand::Kind::Finish : KeepCommand::Kind::Discard;
    done.id = id;
    done.from = u.from;
    done.to = u.to;
    // A write that ended without StopWriting has no `to` here, so its length is left unset.
    if (ok && u.to && *u.to > u.from) {
        done.length = *u.to - u.from;
    }
    done.title = u.title;
    done.station = u.station;
    out.push_back(std::move(done));
    unfinished_.erase(found);
    return out;
}

void SongKeeper::StopWriting(std::optional<StreamTime> at, Commands& out) {
    if (!writing_) {
        return;
    }
    Unfinished& u = unfinished_.at(*writing_);
    // Recorded for OnWritingEnded, which derives the length from it: 98 to 300 gives 202.
    u.to = at;
    stretch_.keptUpTo = at;
    KeepCommand stop;
    stop.kind = KeepCommand::Kind::StopWriting;
    stop.id = *writing_;
    stop.from = u.from;
    stop.to = at;
    stop.title = u.title;
    stop.station = u.station;
    out.push_back(std::move(stop));
    writing_.reset();
}

} // namespace tunelark
