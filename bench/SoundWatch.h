#pragma once

// Watches the sound server for a benchmark of first audio: when a new
// stream (sink input) appears on it, the hand-over of a player to the
// server, and when the first loud sample reaches the monitor of its sink
// "null", what a listener hears. Both are read on threads of their own
// (pactl subscribe, parec), so a busy event loop in the measured process
// does not delay them. Times are milliseconds on Now()'s clock.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace bench {

class SoundWatch {
  public:
    SoundWatch();
    ~SoundWatch();
    SoundWatch(const SoundWatch&) = delete;
    SoundWatch& operator=(const SoundWatch&) = delete;

    // Whether both tools run.
    bool Started() const { return started_; }
    // Milliseconds since the watch began (steady clock).
    double Now() const;

    // When the first sink input appeared after `after`; negative while none did.
    double HandOverAfter(double after) const;
    // When the first loud sample after `after` was played; negative while none was.
    double FirstSoundAfter(double after) const;

  private:
    struct Tool {
        pid_t pid = -1;
        int fd = -1;
        std::thread reader;
    };
    bool Spawn(Tool& tool, const std::vector<std::string>& argv);
    void ReadEvents();
    void ReadSamples();

    const double origin_;
    bool started_ = false;
    Tool events_;
    Tool recording_;
    mutable std::mutex mutex_;
    std::vector<double> newSinkInputs_;
    std::vector<char> samples_;
    // The recording's start on Now()'s clock: the earliest that any block
    // could have been captured, over all blocks, so that the monitor's block
    // size does not matter.
    double samplesOrigin_;
};

// Waits (running the event loop) until both the hand-over and the first
// sound after `start` were seen, 15 s at most, and prints the milliseconds
// from `start` to each: "hand-over-ms" and "first-audio-ms" lines, "none"
// for what did not come. Returns 0 when both came.
int PrintFirstAudio(const SoundWatch& watch, double start);

} // namespace bench
