// The player's recovery decisions, driven by a simulated engine, servers and
// probe socket on a fake clock: each outage runs in test time, not real time.

#include "core/PlayerRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using tunelark::EntryEnd;
using tunelark::PlayerCommand;
using tunelark::PlayerRecovery;
using tunelark::PlayerState;
using Kind = PlayerCommand::Kind;
// The simulation keeps its clock in whole milliseconds.
using Ms = std::chrono::milliseconds;

// How a server treats connections, from the moment it is set.
enum class Server {
    Up,       // accepts and streams
    Refusing, // refuses connections; an open one drops
    Silent,   // accepts and then sends nothing; an open one goes quiet for good
    Hanging,  // connections neither open nor fail
};

// Fills in the reason alone. The error text and the inserted entries keep their defaults until the
// caller sets them.
EntryEnd Ended(EntryEnd::Reason reason) {
    EntryEnd end;
    end.reason = reason;
    return end;
}

std::string OriginOf(const std::string& address) {
    const auto slashes = address.find("//");
    const auto end = address.find('/', slashes == std::string::npos ? 0 : slashes + 2);
    return address.substr(0, end);
}

// The player's surroundings: an engine that plays addresses the way libmpv
// does (playlists expand in place, the next entry follows a failed one), the
// servers behind the addresses, the probe socket and the one timer. Engine
// answers come a few milliseconds after the command, as they would.
class Sim {
  public:
    explicit Sim(PlayerRecovery::Settings settings = {}) : machine_(settings) {}

    // Tests fill this and missing before the entry is started. Addresses are matched whole, not by
    // origin.
    std::map<std::string, std::vector<std::string>> playlists; // address -> entries
    std::set<std::string> missing;                             // addresses that answer 404

    // An empty address stands for the stop page.
    void Page(const std::string& address) { Feed(machine_.OnStream(Ms(now_), address)); }

    void Set(const std::string& origin, Server server) {
        // The position has to be brought up to now before flowing_ changes, or the time played
        // since the last Sync would be lost.
        Sync();
        servers_[origin] = server;
        // The check for a negative current_ comes first because it would not be a valid index into
        // playlist_.
        if (current_ < 0 || OriginOf(addresses_[playlist_[current_]]) != origin) {
            return;
        }
        if (server == Server::Refusing) {
            // A dropped connection is reported as an end of file, not as an error, and 1 ms later,
            // so the player is not called from inside Set.
            End(current_, EntryEnd::Reason::Eof, 1);
        } else if (server == Server::Silent || server == Server::Hanging) {
            // The engine sends no event for this. The position just stops, and the player can
            // learn of it from its position queries alone. Setting the server to Up later does not
            // make this entry flow again.
            flowing_ = false;
        }
    }

    // Runs events and timers up to `until`.
    void RunUntil(std::int64_t until) {
        RunWhile([] { return true; }, until);
    }
    void RunFor(std::int64_t ms) { RunUntil(now_ + ms); }
    // Runs until `done` holds or the clock passes `deadline`; whether it held.
    bool RunUntil(const std::function<bool()>& done, std::int64_t deadline) {
        // RunWhile moves the clock to the deadline after its last check, so a condition that reads
        // the clock may hold only now. Hence the second look.
        return RunWhile([&] { return !done(); }, deadline) || done();
    }
    bool WithinMs(std::int64_t ms, const std::function<bool()>& done) {
        return RunUntil(done, now_ + ms);
    }

    std::int64_t Now() const { return now_; }
    PlayerRecovery& Machine() { return machine_; }
    PlayerState State() const { return machine_.State(); }
    const std::vector<std::pair<std::int64_t, std::string>>& Loads() const { return loads_; }
    const std::vector<std::string>& ProbeTargets() const { return probeTargets_; }
    bool Probing() const { return probing_; }
    std::optional<std::int64_t> TimerAt() const { return timerAt_; }
    // The time from each fall into Waiting to the load that ended it.
    std::vector<std::int64_t> RetryDelays() const {
        std::vector<std::int64_t> delays;
        for (const auto& [at, address] : loads_) {
            if (waitingSince_.size() > delays.size() && waitingSince_[delays.size()] <= at) {
                delays.push_back(at - waitingSince_[delays.size()]);
            }
        }
        return delays;
    }
    std::int64_t LastWaitingSince() const {
        return waitingSince_.empty() ? -1 : waitingSince_.back();
    }

    // The one way from the machine's answers to the simulated engine. A test that calls the
    // machine of a Sim directly has to pass the result through here, or the commands are lost and
    // the two sides drift apart.
    void Feed(const PlayerRecovery::Commands& commands) {
        for (const PlayerCommand& command : commands) {
            Carry(command);
        }
        // state_ follows the StateChanged commands alone, so this catches a state that changed
        // without being announced.
        EXPECT_EQ(state_, machine_.State()) << "StateChanged missed a change";
    }

  private:
    // An origin that was not set counts as Up, so tests name just the servers that fail.
    Server ServerOf(const std::string& address) const {
        const auto it = servers_.find(OriginOf(address));
        return it == servers_.end() ? Server::Up : it->second;
    }

    void At(std::int64_t delay, std::function<void()> action) {
        // A multimap keeps entries with equal keys in the order of insertion, so actions due in
        // the same millisecond run in the order they were queued. Several steps below rely on
        // that.
        queue_.emplace(now_ + delay, std::move(action));
    }

    // Carries out one command. Answers are queued with a delay of at least 1 ms and not given at
    // once, so the machine is not entered again while its command list is still being worked
    // through.
    void Carry(const PlayerCommand& command) {
        switch (command.kind) {
        case Kind::Load: {
            loads_.emplace_back(now_, command.address);
            // Has to come before playlist_ is replaced, since StopEntry looks up the id of the
            // current entry there.
            StopEntry();
            const std::int64_t id = NewEntry(command.address);
            playlist_ = {id};
            // Makes a start that an earlier load still has in the queue stale: its captured
            // generation no longer matches.
            ++engineLoad_;
            // Due 1 ms before the entry starts, so the machine knows the entry's id by then. There
            // is no generation check: an answer to an outdated load does reach the machine, which
            // has to tell it apart by the load number.
            At(1, [this, load = command.load, id] {
                Feed(machine_.OnLoadReply(Ms(now_), load, id, ""));
            });
            At(2, [this, generation = engineLoad_] {
                if (generation == engineLoad_) {
                    Start(0);
                }
            });
            break;
        }
        case Kind::Stop:
            ++engineLoad_;
            StopEntry();
            playlist_.clear();
            break;
        case Kind::NextEntry: {
            // Taken before StopEntry, which sets current_ to -1.
            const int next = current_ + 1;
            StopEntry();
            if (next < static_cast<int>(playlist_.size())) {
                // Queued after the end that StopEntry queued for the same millisecond, so the
                // machine hears of the old entry's end first. Past the last entry nothing is
                // started.
                At(1, [this, next, generation = engineLoad_] {
                    if (generation == engineLoad_) {
                        Start(next);
                    }
                });
            }
            break;
        }
        case Kind::QueryPlaybackTime:
            if (current_ >= 0) {
                // The position is read now and delivered 1 ms later, as of the time of the
                // question. With no current entry there is no answer at all.
                Sync();
                At(1, [this, load = command.load, position = Ms(positionMs_)] {
                    Feed(machine_.OnPlaybackTime(Ms(now_), load, position));
                });
            }
            break;
        case Kind::QueryEntryAddress:
            if (current_ >= 0) {
                At(1, [this, load = command.load, address = addresses_[playlist_[current_]]] {
                    Feed(machine_.OnEntryAddress(Ms(now_), load, address));
                });
            }
            break;
        case Kind::StartProbe: {
            // The machine must cancel a probe or have its result before it starts another.
            EXPECT_FALSE(probing_) << "a second probe while one connects";
            probing_ = true;
            probeTargets_.push_back(command.address);
            const Server server = ServerOf(command.address);
            // A hanging connection queues no answer, so probing_ stays true until the machine
            // sends CancelProbe.
            if (server != Server::Hanging) {
                // The server's state is the one at the start of the probe; a change within the
                // next millisecond does not alter the result.
                At(1, [this, generation = ++probeGeneration_, server] {
                    if (generation == probeGeneration_) {
                        // Cleared before the result is fed, because the machine's reply may
                        // already start the next probe.
                        probing_ = false;
                        // A silent server counts as reachable, since it accepts connections. A
                        // probe therefore cannot tell it from one that streams.
                        Feed(machine_.OnProbe(Ms(now_), server != Server::Refusing));
                    }
                });
            }
            break;
        }
        case Kind::CancelProbe:
            // A result already in the queue carries the old generation and is dropped.
            ++probeGeneration_;
            probing_ = false;
            break;
        case Kind::ArmTimer:
            // There is one timer, so arming it replaces the earlier time. The time is absolute on
            // the fake clock, not a delay.
            timerAt_ = command.at.count();
            break;
        case Kind::CancelTimer:
            timerAt_.reset();
            break;
        case Kind::StateChanged:
            EXPECT_NE(command.state, state_) << "a change to the same state";
            state_ = command.state;
            if (state_ == PlayerState::Waiting) {
                waitingSince_.push_back(now_);
            }
            break;
        case Kind::Note:
            break;
        }
    }

    // Ids count up from 1 and are not reused, so an event about an old entry cannot be taken for
    // one about a newer entry.
    std::int64_t NewEntry(const std::string& address) {
        addresses_[nextId_] = address;
        return nextId_++;
    }

    void Start(int index) {
        // Set before the machine is told, so that a query it sends in reply finds the new entry.
        current_ = index;
        const std::int64_t id = playlist_[index];
        // The reference stays valid even if the call to Feed below adds entries, because inserting
        // into a std::map does not move its elements.
        const std::string& address = addresses_[id];
        flowing_ = false;
        positionMs_ = 0;
        Feed(machine_.OnEntryStarted(Ms(now_), id));
        if (const auto list = playlists.find(address); list != playlists.end()) {
            At(2, [this, index, id, entries = list->second] {
                // The index alone is not enough, as a new load also starts at index 0; the id
                // tells the entries apart. The index is compared first so that playlist_ is read
                // only at the current position. The other delayed actions of an entry use the same
                // check.
                if (current_ != index || playlist_[index] != id) {
                    return;
                }
                EntryEnd end = Ended(EntryEnd::Reason::Redirect);
                // Read before NewEntry hands out the ids. If the playlist was entry 1 and holds
                // two addresses, insertId is 2, insertCount is 2 and the new entries are 2 and 3.
                end.insertId = nextId_;
                end.insertCount = static_cast<int>(entries.size());
                std::vector<std::int64_t> inserted;
                for (const std::string& entry : entries) {
                    inserted.push_back(NewEntry(entry));
                }
                // The entries take the playlist's own place, so the same index now names the first
                // of them, and whatever followed the playlist still comes after them.
                playlist_.erase(playlist_.begin() + index);
                playlist_.insert(playlist_.begin() + index, inserted.begin(), inserted.end());
                current_ = -1;
                Feed(machine_.OnEntryEnded(Ms(now_), id, end));
                // False for an empty playlist with nothing behind it; the engine then has nothing
                // to start.
                if (index < static_cast<int>(playlist_.size())) {
                    Start(index);
                }
            });
            return;
        }
        switch (ServerOf(address)) {
        case Server::Refusing:
            At(5, [this, index, id] {
                if (current_ == index && playlist_[index] == id) {
                    // The log line comes before the end of the entry, so that the machine can join
                    // it to the error that follows.
                    machine_.OnEngineLog("ffmpeg: tcp: Connection refused");
                    End(index, EntryEnd::Reason::Error, 0);
                }
            });
            break;
        case Server::Up:
            // The connection succeeds here and only the request fails, which a probe does not
            // notice.
            if (missing.count(address) != 0) {
                At(5, [this, index, id] {
                    if (current_ == index && playlist_[index] == id) {
                        machine_.OnEngineLog("ffmpeg: http: HTTP error 404 Not Found");
                        End(index, EntryEnd::Reason::Error, 0);
                    }
                });
                break;
            }
            At(40, [this, index, id] {
                // The server may have gone silent during the 40 ms, so its state is looked up
                // again; in that case no audio starts.
                if (current_ == index && playlist_[index] == id &&
                    ServerOf(addresses_[id]) == Server::Up) {
                    flowing_ = true;
                    // The position counts from here. Without this line the next Sync would add the
                    // time before the audio began.
                    positionAt_ = now_;
                    Feed(machine_.OnAudioStarted(Ms(now_)));
                }
            });
            break;
        case Server::Silent:
        case Server::Hanging:
            break; // connected or not, no audio comes
        }
    }

    // The entry at `index` ends after `delay`; the engine then goes on with
    // the next one, as it does after an end or a failure.
    void End(int index, EntryEnd::Reason reason, std::int64_t delay) {
        // The id is captured when the end is scheduled. If the entry is stopped in the meantime,
        // the check inside drops this end, so the machine does not hear of two ends.
        const auto finish = [this, index, reason, id = playlist_[index]] {
            if (current_ != index || playlist_[index] != id) {
                return;
            }
            Sync();
            current_ = -1;
            flowing_ = false;
            EntryEnd end = Ended(reason);
            end.error = reason == EntryEnd::Reason::Error ? "loading failed" : "";
            Feed(machine_.OnEntryEnded(Ms(now_), id, end));
            // playlist_ is looked at again after Feed, because the machine may have answered with
            // Stop or Load and so emptied or replaced it. The cast keeps the comparison signed.
            if (index + 1 < static_cast<int>(playlist_.size()) && current_ < 0) {
                Start(index + 1);
            }
        };
        if (delay == 0) {
            finish();
        } else {
            At(delay, finish);
        }
    }

    // The engine stops the current entry; the player hears of it later, as
    // of an entry it stopped.
    void StopEntry() {
        if (current_ < 0) {
            return;
        }
        const std::int64_t id = playlist_[current_];
        // The entry is over for the engine at once, which makes its queued actions stale. Just the
        // report to the player is delayed.
        current_ = -1;
        flowing_ = false;
        At(1, [this, id] {
            Feed(machine_.OnEntryEnded(Ms(now_), id, Ended(EntryEnd::Reason::Stopped)));
        });
    }

    // Adds the time since positionAt_ while audio flows. With audio from 42 on and the clock at
    // 1042, the position grows by 1000.
    void Sync() {
        if (flowing_) {
            positionMs_ += now_ - positionAt_;
        }
        // Moved on even when nothing flows, so that a quiet spell is not added to the position
        // later.
        positionAt_ = now_;
    }

    // Moves the clock from one event or timer to the next. Returns true once keepGoing is false,
    // and false when nothing more is due up to `until`; what is due exactly at `until` still runs.
    template <typename Continue> bool RunWhile(Continue keepGoing, std::int64_t until) {
        for (int steps = 0; keepGoing(); ++steps) {
            // The clock may stand still while events or timers follow one another. The limit turns
            // such a loop into a failed test instead of one that hangs.
            if (steps > 1000000) {
                ADD_FAILURE() << "the simulation does not come to rest";
                return false;
            }
            // The largest value stands for "nothing due", so an empty queue or an unset timer
            // loses the comparison below.
            const std::int64_t event =
                queue_.empty() ? std::numeric_limits<std::int64_t>::max() : queue_.begin()->first;
            const std::int64_t timer = timerAt_.value_or(std::numeric_limits<std::int64_t>::max());
            const std::int64_t next = std::min(event, timer);
            if (next > until) {
                // The clock ends at the deadline even if nothing happened there, and it does not
                // go back if the deadline is already past.
                now_ = std::max(now_, until);
                return false;
            }
            // A timer may have been armed for a time already past; it then fires now, without
            // turning the clock back.
            now_ = std::max(now_, next);
            // At the same millisecond the event goes before the timer, so an answer that arrives
            // just in time is not treated as a timeout.
            if (event <= timer) {
                // Copied and erased before the call: the action may add to the queue, and its own
                // captures must outlive the queue entry.
                const auto action = queue_.begin()->second;
                queue_.erase(queue_.begin());
                action();
            } else {
                // Cleared before the tick, because the reply may arm the timer again and clearing
                // it afterwards would lose that.
                timerAt_.reset();
                Feed(machine_.Tick(Ms(now_)));
            }
        }
        return true;
    }

    PlayerRecovery machine_;
    std::int64_t now_ = 0;
    std::multimap<std::int64_t, std::function<void()>> queue_;
    std::optional<std::int64_t> timerAt_;
    std::map<std::string, Server> servers_;

    // The engine.
    std::map<std::int64_t, std::string> addresses_;
    std::int64_t nextId_ = 1;
    // Ids in the order of play; their addresses are in addresses_.
    std::vector<std::int64_t> playlist_;
    // Index into playlist_, or -1 while no entry is open. Whatever replaces or clears playlist_
    // has to reset it first.
    int current_ = -1;
    int engineLoad_ = 0;
    bool flowing_ = false;
    // The position as it was at positionAt_, not at now_. Call Sync before reading it.
    std::int64_t positionMs_ = 0;
    std::int64_t positionAt_ = 0;

    bool probing_ = false;
    int probeGeneration_ = 0;
    std::vector<std::string> probeTargets_;

    // The state as announced through StateChanged. It starts as Idle, the state a new machine has
    // to be in for the first comparison in Feed.
    PlayerState state_ = PlayerState::Idle;
    std::vector<std::pair<std::int64_t, std::string>> loads_;
    std::vector<std::int64_t> waitingSince_;
};

const std::string Live = "http://a/live";
const std::string OtherLive = "http://b/live";

bool Playing(Sim& sim) {
    return sim.State() == PlayerState::Playing;
}

// Plays Live until audio flows.
void StartPlaying(Sim& sim) {
    sim.Page(Live);
    // A failed ASSERT leaves just this helper; the test that called it goes on.
    ASSERT_TRUE(sim.WithinMs(3000, [&] { return Playing(sim); }));
}

TEST(PlayerRecovery, PlaysAndKeepsPlayingWithOneLoad) {
    Sim sim;
    sim.Page(Live);
    EXPECT_EQ(sim.State(), PlayerState::Opening);
    ASSERT_TRUE(sim.WithinMs(3000, [&] { return Playing(sim); }));
    sim.RunFor(60000);
    EXPECT_EQ(sim.State(), PlayerState::Playing);
    // A minute of position polls and timers must not lead to a second load.
    EXPECT_EQ(sim.Loads().size(), 1u);
    EXPECT_EQ(sim.Machine().Attempts(), 1);
    EXPECT_EQ(sim.Machine().LastError(), "");
}

TEST(PlayerRecovery, ServerDownAndBackIsHeardSoonAfterItsReturn) {
    Sim sim;
    StartPlaying(sim);
    // The open connection ends 1 ms later, and new ones are refused until the server is set to Up.
    sim.Set("http://a", Server::Refusing);
    EXPECT_TRUE(sim.WithinMs(100, [&] { return sim.State() == PlayerState::Waiting; }));
    sim.RunFor(20000);
    // Waits of 500, 1000, 2000, 4000 and 8000 ms add up to 15.5 s, so the 20 s leave room for more
    // than the four attempts asked for.
    EXPECT_GE(sim.Machine().Attempts(), 4);
    EXPECT_NE(sim.State(), PlayerState::Playing);
    EXPECT_NE(sim.Machine().LastError().find("Connection refused"), std::string::npos)
        << sim.Machine().LastError();

    // In the middle of a 10 s wait, the probe sees the server back.
    sim.Set("http://a", Server::Up);
    const std::int64_t back = sim.Now();
    const std::size_t loads = sim.Loads().size();
    ASSERT_TRUE(sim.WithinMs(2000, [&] { return Playing(sim); }));
    // Allows 500 ms until the next probe is due and 1 ms for its simulated answer.
    EXPECT_LE(sim.Loads()[loads].first - back, 500 + 1);
}

TEST(PlayerRecovery, BackOffDoublesToTenSecondsAndStartsOverOnceAudioFlows) {
    Sim sim;
    sim.Set("http://a", Server::Refusing);
    sim.Page(Live);
    sim.RunFor(60000);
    // These waits add up to 35.5 s, and a refused attempt takes 7 ms in the simulation (2 to
    // start, 5 to fail), so 60 s cover all seven. The last two show the upper limit.
    const std::vector<std::int64_t> expected = {500, 1000, 2000, 4000, 8000, 10000, 10000};
    std::vector<std::int64_t> delays = sim.RetryDelays();
    // Needed before the resize, which would fill a shorter list with zeros.
    ASSERT_GE(delays.size(), expected.size());
    delays.resize(expected.size());
    EXPECT_EQ(delays, expected);

    sim.Set("http://a", Server::Up);
    ASSERT_TRUE(sim.WithinMs(11000, [&] { return Playing(sim); }));
    // The position has to move on before the back-off is reset: the first
    // audio alone may be all a failing server gives.
    ASSERT_TRUE(sim.WithinMs(3000, [&] { return sim.Machine().RetryDelay() == Ms(500); }));

    sim.Set("http://a", Server::Refusing);
    ASSERT_TRUE(sim.WithinMs(100, [&] { return sim.State() == PlayerState::Waiting; }));
    const std::int64_t down = sim.Now();
    ASSERT_TRUE(sim.WithinMs(1000, [&] { return sim.State() == PlayerState::Opening; }));
    // Exact, because the run stops at the very step that changes the state. The server is still
    // refusing, so no probe cuts the wait short.
    EXPECT_EQ(sim.Now() - down, 500);
}

// A server that accepts but fails the request is not back: only the delay
// ends the wait. One that refused or hung and then accepts is retried at once.
struct ProbeCase {
    const char* name;
    Server outage;
    bool missingPath; // the server answers 404 for the stream
    bool retriesEarly;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerRecoveryProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(PlayerRecoveryProbe, DecidesWhenTheRetryStarts) {
    const ProbeCase& c = GetParam();
    Sim sim;
    sim.Set("http://a", c.outage);
    if (c.missingPath) {
        sim.missing.insert(Live);
    }
    sim.Page(Live);
    // Into a long wait: 500 + 1000 + 2000 + 4000 ms of retries before it.
    ASSERT_TRUE(sim.RunUntil([&] { return sim.RetryDelays().size() == 4; }, 200000));
    // A refused attempt fails within milliseconds, but a hanging one lasts until the machine gives
    // up on it, hence the generous limit. The wait that begins here is the fifth, of 8 s.
    ASSERT_TRUE(sim.WithinMs(20000, [&] { return sim.State() == PlayerState::Waiting; }));
    sim.RunFor(1000); // a probe or two into the 8 s wait
    const std::int64_t waitEnds = sim.LastWaitingSince() + 8000;

    sim.missing.clear();
    // Changes nothing for the NotFound row, whose server was Up the whole time; there the cleared
    // `missing` is what makes the stream work again.
    sim.Set("http://a", Server::Up);
    const std::size_t loads = sim.Loads().size();
    // A load at exactly waitEnds still counts, as the run includes its deadline.
    ASSERT_TRUE(sim.RunUntil([&] { return sim.Loads().size() > loads; }, waitEnds));
    if (c.retriesEarly) {
        // At most a probe's connect timeout and pause after the return.
        EXPECT_LE(sim.Loads()[loads].first, waitEnds - 8000 + 1000 + 2500 + 1);
    } else {
        EXPECT_EQ(sim.Loads()[loads].first, waitEnds);
    }
    EXPECT_TRUE(sim.WithinMs(2000, [&] { return Playing(sim); }));
}

INSTANTIATE_TEST_SUITE_P(Outages, PlayerRecoveryProbe,
                         testing::Values(ProbeCase{"Refused", Server::Refusing, false, true},
                                         ProbeCase{"ConnectionsHang", Server::Hanging, false, true},
                                         ProbeCase{"NotFound", Server::Up, true, false}),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                             return std::string(info.param.name);
                         });

// A silent server still accepts connections, so a successful probe says nothing about its return
// and must not shorten the wait.
TEST(PlayerRecovery, SilentServerIsNoticedAndLeftToTheDelay) {
    Sim sim;
    StartPlaying(sim);
    sim.Set("http://a", Server::Silent);
    const std::int64_t silent = sim.Now();
    ASSERT_TRUE(sim.WithinMs(10000, [&] { return sim.State() == PlayerState::Waiting; }));
    // Five seconds without progress, from the last reading that moved on,
    // seen by a poll once a second.
    EXPECT_GE(sim.Now() - silent, 4000);
    // Five seconds without progress and the poll's interval of one second, with some room on both
    // sides.
    EXPECT_LE(sim.Now() - silent, 7000);
    EXPECT_EQ(sim.Machine().LastError(), "no data from the stream");

    // New connections to it stay silent too: each ends by the open timeout.
    const int attempts = sim.Machine().Attempts();
    sim.RunFor(35000);
    EXPECT_GT(sim.Machine().Attempts(), attempts);
    EXPECT_EQ(sim.Machine().LastError(), "no audio from the source");
    EXPECT_NE(sim.State(), PlayerState::Playing);

    sim.Set("http://a", Server::Up);
    // An attempt that was already open when the server came back stays quiet, because the
    // simulation queued no audio for it. It has to time out first and a later attempt has to
    // succeed, so this takes longer than after a refusal.
    EXPECT_TRUE(sim.WithinMs(30000, [&] { return Playing(sim); }));
}

// A playlist whose first entry fails plays the next one without a retry.
struct PlaylistCase {
    const char* name;
    std::vector<std::string> entries;
    std::function<void(Sim&)> setUp;
    const char* errorHint; // what the first entry's error names
};

void PrintTo(const PlaylistCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerRecoveryPlaylist : public testing::TestWithParam<PlaylistCase> {};

// The entries are played within one load. After a refused or missing entry the engine moves on by
// itself. After a silent one it reports no end, so the machine has to send NextEntry.
TEST_P(PlayerRecoveryPlaylist, PlaysTheSecondEntry) {
    const PlaylistCase& c = GetParam();
    Sim sim;
    sim.playlists["http://a/list"] = c.entries;
    c.setUp(sim);
    sim.Page("http://a/list");
    ASSERT_TRUE(sim.WithinMs(20000, [&] { return Playing(sim); }));
    EXPECT_EQ(sim.Machine().Attempts(), 1);
    EXPECT_EQ(sim.Loads().size(), 1u);
    // The reason for the first entry's failure stays readable while the second entry plays.
    EXPECT_NE(sim.Machine().LastError().find(c.errorHint), std::string::npos)
        << sim.Machine().LastError();
    sim.RunFor(30000);
    EXPECT_EQ(sim.State(), PlayerState::Playing);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlayerRecoveryPlaylist,
    testing::Values(PlaylistCase{"DeadFirstEntry",
                                 {"http://dead/gone", OtherLive},
                                 [](Sim& sim) { sim.Set("http://dead", Server::Refusing); },
                                 "Connection refused"},
                    PlaylistCase{"MissingFirstEntry",
                                 {"http://a/missing", OtherLive},
                                 [](Sim& sim) { sim.missing.insert("http://a/missing"); },
                                 "404"},
                    PlaylistCase{"SilentFirstEntry",
                                 {"http://quiet/live", OtherLive},
                                 [](Sim& sim) { sim.Set("http://quiet", Server::Silent); },
                                 "no audio from the source"},
                    PlaylistCase{"NestedPlaylist",
                                 {"http://a/inner"},
                                 [](Sim& sim) {
                                     // Two expansions in a row: the page's address is entry 1, the
                                     // inner list becomes entry 2, and its addresses become 3 and
                                     // 4. The machine has to follow both redirects without taking
                                     // them for failures.
                                     sim.playlists["http://a/inner"] = {"http://dead/x", Live};
                                     sim.Set("http://dead", Server::Refusing);
                                 },
                                 "Connection refused"}),
    [](const testing::TestParamInfo<PlaylistCase>& info) { return std::string(info.param.name); });

TEST(PlayerRecovery, FailedEntryIsTheServerThatIsProbed) {
    Sim sim;
    sim.playlists["http://a/list"] = {"http://b/only"};
    sim.Set("http://b", Server::Refusing);
    sim.Page("http://a/list");
    ASSERT_TRUE(sim.WithinMs(1000, [&] { return sim.State() == PlayerState::Waiting; }));
    ASSERT_FALSE(sim.ProbeTargets().empty());
    // The server of the playlist is up, so a probe of the page's own address would succeed and
    // tell nothing about the stream.
    EXPECT_EQ(sim.ProbeTargets().front(), "http://b/only");
}

TEST(PlayerRecovery, NotFoundIsRetriedWithTheEnginesReason) {
    Sim sim;
    sim.missing.insert(Live);
    sim.Page(Live);
    ASSERT_TRUE(sim.RunUntil([&] { return sim.Machine().Attempts() >= 3; }, 5000));
    // The engine's error text comes first, then the log lines seen before it in parentheses.
    EXPECT_EQ(sim.Machine().LastError(), "loading failed (ffmpeg: http: HTTP error 404 Not Found)");
    EXPECT_NE(sim.State(), PlayerState::Playing);
}

// Another page ends the retries of the one before, whatever it holds.
struct NewPageCase {
    const char* name;
    std::string page; // empty: the stop page
    PlayerState state;
    std::size_t loadsOfNewPage;
};

void PrintTo(const NewPageCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerRecoveryNewPage : public testing::TestWithParam<NewPageCase> {};

TEST_P(PlayerRecoveryNewPage, EndsTheRetries) {
    const NewPageCase& c = GetParam();
    Sim sim;
    sim.Set("http://a", Server::Refusing);
    sim.Page(Live);
    ASSERT_TRUE(sim.RunUntil([&] { return sim.Machine().Attempts() >= 3; }, 10000));
    ASSERT_TRUE(sim.WithinMs(100, [&] { return sim.State() == PlayerState::Waiting; }));

    const std::size_t loads = sim.Loads().size();
    sim.Page(c.page);
    // Checked before the clock moves on, so the probe has to be cancelled by the commands of the
    // page change itself.
    EXPECT_FALSE(sim.Probing());
    // The count belongs to the page: the stop page leaves it at 0, and a new station starts again
    // at 1.
    EXPECT_EQ(sim.Machine().Attempts(), c.loadsOfNewPage == 0 ? 0 : 1);
    EXPECT_EQ(sim.Machine().LastError(), "");
    sim.Set("http://a", Server::Up); // would have ended the wait early
    sim.RunFor(60000);
    EXPECT_EQ(sim.State(), c.state);
    // An ASSERT, because the loop below relies on the number of loads.
    ASSERT_EQ(sim.Loads().size(), loads + c.loadsOfNewPage);
    for (std::size_t i = loads; i < sim.Loads().size(); ++i) {
        EXPECT_EQ(sim.Loads()[i].second, c.page);
    }
    if (c.loadsOfNewPage == 0) {
        // An idle machine has nothing left to wait for; a timer that stayed armed would wake it
        // for no reason.
        EXPECT_FALSE(sim.TimerAt().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PlayerRecoveryNewPage,
    testing::Values(NewPageCase{"Stop", "", PlayerState::Idle, 0},
                    NewPageCase{"OtherStation", OtherLive, PlayerState::Playing, 1}),
    [](const testing::TestParamInfo<NewPageCase>& info) { return std::string(info.param.name); });

// What the engine still reports about an earlier load changes nothing.
TEST(PlayerRecovery, LateAnswersOfAnEarlierLoadAreIgnored) {
    Sim sim;
    StartPlaying(sim);
    // The number of the first load. The page change below makes it outdated, and the calls further
    // down present it again.
    const std::uint64_t old = sim.Machine().Load();
    sim.Page(OtherLive);
    ASSERT_TRUE(sim.WithinMs(3000, [&] { return Playing(sim); }));
    PlayerRecovery& machine = sim.Machine();
    const int attempts = machine.Attempts();

    EntryEnd failed = Ended(EntryEnd::Reason::Error);
    failed.error = "loading failed";
    const Ms now(sim.Now());
    sim.Feed(machine.OnLoadReply(now, old, std::nullopt, "refused"));
    // Entry 1 belonged to the first load, as ids start at 1; the station playing now has entry 2.
    sim.Feed(machine.OnEntryEnded(now, 1, failed)); // the first page's entry
    sim.Feed(machine.OnEntryStarted(now, 1));
    // A huge position would look like progress if it were taken for the current stream.
    sim.Feed(machine.OnPlaybackTime(now, old, PlayerRecovery::Position(1e9)));
    sim.Feed(machine.OnEntryAddress(now, old, "http://elsewhere/x"));
    EXPECT_EQ(machine.State(), PlayerState::Playing);
    EXPECT_EQ(machine.Attempts(), attempts);
    EXPECT_EQ(machine.LastError(), "");
    // Half a minute more, so that a wrongly accepted answer also shows if it takes effect through
    // a later timer.
    sim.RunFor(30000);
    EXPECT_EQ(machine.State(), PlayerState::Playing);
}

// The engine's own failures with no entry behind them.
TEST(PlayerRecovery, RefusedLoadAndEmptyPlaylistAreRetried) {
    struct Case {
        const char* name;
        std::function<void(Sim&)> fail;
        const char* error;
    };
    const Case cases[] = {
        {"refused load",
         [](Sim& sim) {
             PlayerRecovery& m = sim.Machine();
             // Fed by hand ahead of the simulated engine's own reply, which is due 1 ms after the
             // load.
             sim.Feed(m.OnLoadReply(Ms(sim.Now()), m.Load(), std::nullopt, "invalid parameter"));
         },
         "load refused: invalid parameter"},
        {"empty playlist",
         [](Sim& sim) {
             PlayerRecovery& m = sim.Machine();
             const Ms now(sim.Now());
             // Id 90 is not one the simulation has given out here, so its own events about entry 1
             // do not mix with this entry.
             sim.Feed(m.OnLoadReply(now, m.Load(), 90, ""));
             sim.Feed(m.OnEntryStarted(now, 90));
             // A redirect that names no inserted entries, since Ended leaves those fields at their
             // defaults.
             sim.Feed(m.OnEntryEnded(now, 90, Ended(EntryEnd::Reason::Redirect)));
         },
         "empty playlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        sim.Page(Live);
        c.fail(sim);
        EXPECT_EQ(sim.State(), PlayerState::Waiting);
        EXPECT_EQ(sim.Machine().LastError(), c.error);
        // The first wait is 500 ms; the limit leaves 100 ms to spare.
        EXPECT_TRUE(sim.WithinMs(600, [&] { return sim.Machine().Attempts() == 2; }));
    }
}

TEST(PlayerRecovery, EngineLostEndsEverything) {
    Sim sim;
    sim.Set("http://a", Server::Refusing);
    sim.Page(Live);
    ASSERT_TRUE(sim.WithinMs(100, [&] { return sim.State() == PlayerState::Waiting; }));
    // The returned commands have to cancel the probe and the timer, and the checks below run
    // before the clock moves.
    sim.Feed(sim.Machine().OnEngineLost(Ms(sim.Now()), ""));
    EXPECT_EQ(sim.State(), PlayerState::Idle);
    EXPECT_FALSE(sim.Probing());
    EXPECT_FALSE(sim.TimerAt().has_value());
    const std::size_t loads = sim.Loads().size();
    // The retry would have been due within 500 ms; without an engine it must not come at all.
    sim.RunFor(30000);
    EXPECT_EQ(sim.Loads().size(), loads);
}

// Uses the machine without a Sim. The returned commands are dropped, since the error text alone
// matters here.
TEST(PlayerRecovery, EngineLogJoinsTheErrorUpToFourLines) {
    PlayerRecovery machine;
    machine.OnStream(Ms(0), Live);
    for (const char* line : {"one", "two", "three", "four", "five"}) {
        machine.OnEngineLog(line);
    }
    EXPECT_EQ(machine.LastError(), ""); // no error yet: the lines wait for one
    machine.OnLoadReply(Ms(1), machine.Load(), std::nullopt, "x");
    // The first four lines are kept in their order and the fifth is dropped.
    EXPECT_EQ(machine.LastError(), "load refused: x (one; two; three; four)");
}

// A timer may fire early; the machine arms it again instead of forgetting it.
TEST(PlayerRecovery, EarlyTickArmsTheTimerAgain) {
    PlayerRecovery machine;
    // The command list is kept in a variable because `arm` points into it and is used to the end
    // of the test.
    const auto commands = machine.OnStream(Ms(0), Live);
    const auto arm = std::find_if(commands.begin(), commands.end(),
                                  [](const PlayerCommand& c) { return c.kind == Kind::ArmTimer; });
    ASSERT_NE(arm, commands.end());
    const auto again = machine.Tick(arm->at - Ms(10));
    // Exactly one command: an early tick must not start a retry or change the state.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front().kind, Kind::ArmTimer);
    // The same time as before, not one counted from the early tick, so early ticks cannot push the
    // deadline back.
    EXPECT_EQ(again.front().at, arm->at);
}

} // namespace
