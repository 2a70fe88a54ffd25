/*
 * Times a player's first sound from outside its event loop. The constructor starts two tools whose
 * output arrives through pipes; one reader thread for each stores stream times and raw samples
 * under the shared mutex. The query methods take the same mutex and search what has arrived so
 * far, so they can be called while recording goes on and may find more later. PrintFirstAudio
 * polls them until both answers exist or its time is up, then prints the results relative to the
 * caller's start.
 */
#include "SoundWatch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {
namespace {

// 44100 frames a second, each of two channels with 2 bytes, as parec is told below: 176400 bytes a
// second.
constexpr double BytesPerSecond = 44100.0 * 4;

double SteadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The sample origin starts at the largest double so that the first block's estimate replaces it in
// std::min.
SoundWatch::SoundWatch() : origin_(SteadyMs()), samplesOrigin_(std::numeric_limits<double>::max()) {
    started_ = Spawn(events_, {"pactl", "subscribe"}) &&
               Spawn(recording_, {"parec", "--latency-msec=20", "-d", "null.monitor",
                                  "--format=s16le", "--rate=44100", "--channels=2"});
    if (events_.fd >= 0)
        events_.reader = std::thread([this] { ReadEvents(); });
    if (recording_.fd >= 0)
        recording_.reader = std::thread([this] { ReadSamples(); });
}

// The order matters: the signal ends the tool, which closes its end of the pipe and lets the
// reader's read() return. The descriptor is closed only after the join, since the reader uses it
// until then, and waitpid collects the child last.
SoundWatch::~SoundWatch() {
    for (Tool* tool : {&events_, &recording_}) {
        if (tool->pid > 0)
            kill(tool->pid, SIGTERM);
        if (tool->reader.joinable())
            tool->reader.join();
        if (tool->fd >= 0)
            close(tool->fd);
        if (tool->pid > 0)
            waitpid(tool->pid, nullptr, 0);
    }
}

bool SoundWatch::Spawn(Tool& tool, const std::vector<std::string>& argv) {
    int pipeFds[2];
    // Close-on-exec keeps one tool from holding the other's pipe open; the copy dup2 makes for
    // standard output does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Built before the fork, so the child allocates no memory before execvp. The pointers lead
    // into `argv`, which outlives their use.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Their goodbyes ("Got SIGINT, exiting.") are no news.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            dup2(quiet, STDERR_FILENO);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, the reader would never see the end of the output.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return false;
    }
    tool.pid = pid;
    tool.fd = pipeFds[0];
    return true;
}

double SoundWatch::Now() const {
    return SteadyMs() - origin_;
}

// Reader thread: "Event 'new' on sink-input #N" lines of pactl subscribe.
void SoundWatch::ReadEvents() {
    // Holds the incomplete last line until a later read brings the rest.
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(events_.fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        // Taken before the text is parsed; the lines of one read share this time.
        const double at = Now();
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            if (std::string_view(pending).substr(0, end).starts_with("Event 'new' on sink-input")) {
                const std::lock_guard<std::mutex> lock(mutex_);
                newSinkInputs_.push_back(at);
            }
            pending.erase(0, end + 1);
        }
    }
}

// Reader thread: the monitor's samples.
void SoundWatch::ReadSamples() {
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(recording_.fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        const double at = Now();
        const std::lock_guard<std::mutex> lock(mutex_);
        samples_.insert(samples_.end(), buffer, buffer + got);
        // Arrival time minus the length of everything recorded so far. If 17640 bytes (100 ms)
        // have come by 500, the estimate is 400; if 35280 (200 ms) have come by 580, it is 380,
        // and the smaller one stays.
        samplesOrigin_ = std::min(samplesOrigin_, at - static_cast<double>(samples_.size()) /
                                                           BytesPerSecond * 1000);
    }
}

double SoundWatch::HandOverAfter(double after) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // One thread appends the times in rising order, so the first match is the earliest.
    for (const double at : newSinkInputs_) {
        if (at >= after)
            return at;
    }
    return -1;
}

double SoundWatch::FirstSoundAfter(double after) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (samples_.empty())
        return -1;
    // With an origin of 400 and `after` at 500, the search starts at byte 17640. An `after` before
    // the recording starts at 0, and the mask below rounds down to a whole frame.
    const double startByte = std::max(0.0, (after - samplesOrigin_) / 1000 * BytesPerSecond);
    for (auto i = static_cast<std::size_t>(startByte) & ~std::size_t{3}; i + 1 < samples_.size();
         i += 2) {
        std::int16_t sample = 0;
        std::memcpy(&sample, samples_.data() + i, sizeof sample);
        // About 6 % of full scale, so quiet noise does not count as sound.
        if (sample > 2000 || sample < -2000)
            return samplesOrigin_ + static_cast<double>(i) / BytesPerSecond * 1000;
    }
    return -1;
}

namespace {

// Sleeps in an event loop, so that work of this thread that depends on events goes on meanwhile.
void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void PrintMs(const char* what, double at, double start) {
    if (at < 0)
        std::printf("%s none\n", what);
    else
        std::printf("%s %.1f\n", what, at - start);
}

} // namespace

int PrintFirstAudio(const SoundWatch& watch, double start) {
    QElapsedTimer waited;
    waited.start();
    while ((watch.HandOverAfter(start) < 0 || watch.FirstSoundAfter(start) < 0) &&
           waited.elapsed() < 15000) {
        Wait(20);
    }
    Wait(300); // blocks that arrive late may move the recording's start earlier
    // Asked again after the wait, as the loop's answers may be out of date.
    const double handOver = watch.HandOverAfter(start);
    const double heard = watch.FirstSoundAfter(start);
    PrintMs("hand-over-ms", handOver, start);
    PrintMs("first-audio-ms", heard, start);
    return handOver < 0 || heard < 0 ? 1 : 0;
}

} // namespace bench
