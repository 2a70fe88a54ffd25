#pragma once

#include "core/KeepReport.h"
#include "core/KeptFile.h"
#include "core/SongKeeper.h"
#include "platform/keep/KeptFolder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct mpv_handle;
struct mpv_event;
struct mpv_event_log_message;

namespace tunelark::platform {

// "Keep" for the player browser: writes the song playing now into the
// kept-songs folder, from its first second, with the audio engine's own
// cache (libmpv's back buffer and its dump-cache command).
//
// The decisions are core/SongKeeper.h's; this class feeds it the engine's
// times, titles and loads and carries out its commands:
// - a keep starts with a staging file made on the keeping thread, then
//   `dump-cache <from> no <staging file>`: the engine writes what it holds
//   from the song's start, then every packet it reads, until the command
//   is aborted (the title changed) or the stream is unloaded (a stop,
//   another station); the command's reply comes once the file is closed.
//   A stream without titles gets `dump-cache <from> <now>`, which ends at
//   once.
// - then, on the keeping thread, the staging file is copied into the kept
//   file, cut to the song's length (the engine wrote on as far as it had
//   read ahead) and tagged (KeptRemux.h), and named (KeptFolder.h).
//
// The engine's commands run in the order they are sent: a dump-cache sent
// before a stop or a load writes from the stream being left. No dump-cache
// is sent once the stream it is for was unloaded.
//
// Every function runs on the GUI thread; files are touched only on the
// keeping thread, one job after the other.
class SongRecorder : public QObject {
    Q_OBJECT

  public:
    // A request for the engine, as the player browser carries it out; its
    // result is the request's status (a value below 0 for a request that
    // is not answered).
    using Request = std::function<int(mpv_handle*)>;
    // The reply tag's low byte that marks the recorder's requests.
    static constexpr std::uint64_t ReplyKind = 4;

    struct Settings {
        // Where kept songs go: "<musicFolder>/Tunelark". Empty: the
        // listener's music folder (XDG_MUSIC_DIR, else ~/Music).
        std::string musicFolder;
        SongKeeper::Settings keeper;
        KeptFolder::Options folder;
    };

    SongRecorder(Settings settings, std::function<void(Request)> toEngine,
                 QObject* parent = nullptr);
    ~SongRecorder() override;

    SongRecorder(const SongRecorder&) = delete;
    SongRecorder& operator=(const SongRecorder&) = delete;

    // The listener asks to keep what plays on `station` (its name, for the
    // file and the tags; may be empty).
    KeepAnswer Keep(const std::string& station);

    // What the player browser tells it, in the order it happens:
    // the engine is told to load stream number `load` (the previous one,
    // and all the engine held of it, goes);
    void OnLoad(std::uint64_t load);
    // the engine is told to stop;
    void OnStop();
    // the engine ended (it is started again for the next stream);
    void OnEngineLost();
    // the playback position of load `load`, as polled;
    void OnPosition(std::uint64_t load, double seconds);
    // the now-playing title changed (empty: none);
    void OnTitle(const QString& title);
    // a reply to one of its requests;
    void OnReply(const mpv_event& event);
    // a line of the engine's log: true when it was the stream writer's.
    bool OnLog(const mpv_event_log_message& message);

    // No keep under way: nothing is written or waits to be.
    bool Idle() const;

  signals:
    // A kept song's file is complete, or could not be written.
    void Kept(const tunelark::KeepReport& report);

  private:
    enum class Ask : std::uint64_t {
        TitleTime = 1,
        BitRate = 2,
        CacheState = 3,
        Codec = 4,
        Dump = 5,
    };
    enum class Stage {
        Asking,    // its format is asked of the engine
        Preparing, // its staging file is being made
        Dumping,   // the engine writes it
        Finishing, // the engine is done with it; the file is being made
    };
    struct Job {
        std::uint64_t load = 0;
        Stage stage = Stage::Asking;
        KeepCommand start;
        // Ended before its dump began, at `to` (unset: the stream is gone).
        bool stopped = false;
        std::optional<StreamTime> to;
        KeptFormat format;
        std::string staging;
        std::string enginePath;
        KeepProblem problem = KeepProblem::None; // what went wrong, if it did
        std::string detail;
        int packetFailures = 0;
    };
    struct Worker; // the keeping thread's state

    std::uint64_t TagOf(Ask ask, std::uint64_t id) const;
    void Query(Ask ask, std::uint64_t id, const char* property, int format);
    void Apply(SongKeeper::Commands commands);
    void Start(const KeepCommand& command);
    void Stop(const KeepCommand& command);
    void Finish(const KeepCommand& command);
    void StagingReady(std::uint64_t id, std::optional<std::string> staging, std::string enginePath,
                      KeptFolderError error);
    void SendDump(std::uint64_t id);
    void DumpEnded(std::uint64_t id, bool ok);
    void Report(KeepReport report);
    // Runs `work` on the keeping thread.
    void OnWorker(std::function<void(Worker&)> work);
    StreamTime Now() const;
    bool StreamHeld(const Job& job) const;

    Settings settings_;
    std::function<void(Request)> toEngine_;
    SongKeeper keeper_;
    std::uint64_t load_ = 0;
    bool loaded_ = false; // the current load was not stopped
    // The latest polled position, the clock when it came, and what the
    // engine held then.
    std::optional<StreamTime> position_;
    QElapsedTimer positionClock_;
    StreamTime oldestHeld_{};
    std::optional<StreamTime> firstOldestHeld_;
    std::optional<StreamTime> cacheEnd_;
    std::uint64_t titles_ = 0;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> titleAsks_; // load, title
    std::map<std::uint64_t, Job> jobs_;
    std::optional<std::uint64_t> dumping_; // the job the engine's writer works on
    int pendingWork_ = 0;                  // jobs sent to the keeping thread, not back yet
    std::unique_ptr<Worker> worker_;
    QThreadPool pool_; // the keeping thread
};

} // namespace tunelark::platform
