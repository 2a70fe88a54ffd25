#pragma once

#include "core/PlayerRecovery.h"
#include "core/StreamSource.h"
#include "platform/player/PlayerEngine.h"
#include "platform/player/module/SongRecorder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mpv_handle;
struct mpv_event;
class QTcpSocket;

namespace tunelark::platform {

struct MpvDeleter {
    void operator()(mpv_handle* handle) const noexcept;
};
using MpvHandle = std::unique_ptr<mpv_handle, MpvDeleter>;

// The invisible player browser. It takes the stream the window's player
// holds (a StreamSource, read from the window's player page) and plays its
// address through libmpv, audio only. Loading a stream unloads the previous
// one's playback, so "play another station" and "stop" are both just a load.
//
// Only playable streams reach the engine: http and https addresses, as the
// page's reader checked them. While a stream stays loaded the player keeps
// it alive: when it ends, fails or stalls, the player moves on to the next
// entry of a playlist, or reconnects after a delay that grows from half a
// second to ten seconds and starts over once audio flows again. During such
// a wait it watches whether the stream's server can be reached again, and
// retries at once when it comes back. Those decisions are made by
// core/PlayerRecovery.h; this class turns engine events, its timer and the
// probe's socket into its inputs and carries out its commands.
//
// Nothing here blocks the GUI thread: the engine starts on a thread of its
// own, engine commands are asynchronous and the engine's events are read on
// the GUI thread through the event loop. The engine starts with the first
// playable stream, or before it when Prepare() says one is likely soon;
// once a stream played it ends with this object.
class PlayerBrowser : public QObject {
    Q_OBJECT

  public:
    using Settings = PlayerSettings;

    explicit PlayerBrowser(QObject* parent = nullptr);
    explicit PlayerBrowser(Settings settings, QObject* parent = nullptr);
    ~PlayerBrowser() override;

    PlayerBrowser(const PlayerBrowser&) = delete;
    PlayerBrowser& operator=(const PlayerBrowser&) = delete;

    // Ends what the previous stream played and starts `stream` when it is
    // playable. Returns at once; while the engine is still starting, what
    // it is asked waits for it.
    void Load(const StreamSource& stream);
    // A playable stream is likely soon (the first press of a double click):
    // starts the engine, off the GUI thread, so that the stream's load only
    // opens the stream. An engine that no playable stream used within the
    // settings' preparedEngineKeep of the last Prepare() is ended again,
    // off the GUI thread, with its threads and memory.
    void Prepare();

    PlayerState State() const { return state_; }
    // The loaded stream's source, even when it is nothing playable; empty
    // before the first stream.
    QString Source() const { return source_; }
    // The engine's last error for the loaded stream (empty when none). It is
    // for developers and tests: a stream that fails tells the user nothing.
    QString LastError() const;
    // Whether the engine runs (started, and not yet let go).
    bool EngineStarted() const { return engine_ != nullptr; }
    // Attempts made to open the loaded stream (the first one included).
    int Attempts() const { return recovery_.Attempts(); }
    // The stream's now-playing title (ICY StreamTitle); empty when the
    // server sends none, and again with every stream loaded.
    QString Title() const { return title_; }
    // 0.0 to 1.0 (clamped); applies to this and every later stream, and to an
    // engine started later.
    void SetVolume(double volume);
    double Volume() const { return volume_; }
    // The recovery's decisions so far, for developers and tests.
    const PlayerRecovery& Recovery() const { return recovery_; }
    // Keeps the song playing now on `station` (see SongRecorder); the
    // outcome comes with Kept.
    KeepAnswer Keep(const std::string& station) { return recorder_.Keep(station); }
    // Whether nothing is under way: no deadline armed, no probe connecting,
    // no engine starting or ending, and the engine (when started) has
    // carried out every request sent to it and has nothing loaded. Until the
    // next load nothing reaches the network, a file or the audio output
    // then. For tests.
    bool AtRest() const;

  signals:
    void StateChanged(tunelark::platform::PlayerState state);
    void TitleChanged(const QString& title);
    void Kept(const tunelark::KeepReport& report);

  private:
    void SetTitle(const QString& title);
    // Starts the engine on a thread of its own unless it runs or is starting.
    void StartEngine();
    // Takes the started engine over on the GUI thread and sends it what
    // waited for it.
    void AdoptEngine();
    // Ends a prepared engine that no stream used, on a thread of its own.
    void LetGo();
    void JoinEnding();
    // One request to the engine (a command, a property to read or set):
    // sends it to the engine given and gives the engine's status. It holds
    // copies of what it sends, so that it can wait and run on any thread.
    using Request = std::function<int(mpv_handle*)>;
    // Sends a request to the engine: at once when it runs; while it starts,
    // as soon as it has started, from the starter's thread (the GUI thread
    // may be busy then). Without an engine the request is dropped.
    void ToEngine(Request request);
    void DrainEvents();
    void HandleEvent(const mpv_event& event);
    void Apply(PlayerRecovery::Commands commands);
    PlayerRecovery::Time Now() const { return PlayerRecovery::Time(clock_.elapsed()); }
    void Command(std::vector<std::string> args, std::uint64_t userdata);
    // Counts a request sent to the engine; its reply event is still due.
    void Sent(int status);
    void StartProbe(const std::string& address);
    void StopProbe();

    // Runs on an engine thread.
    static void Wakeup(void* context);

    Settings settings_;
    MpvHandle engine_;
    std::atomic<bool> wakeupPending_{false};

    // The engine's start and end, off the GUI thread.
    std::thread starting_;
    std::mutex startMutex_;
    // Guarded by startMutex_: the starter's result until the GUI thread
    // takes it over, the requests made before it started, and how many
    // requests went to it before it was taken over.
    MpvHandle started_;
    QString startError_;
    std::deque<Request> waiting_;
    int sentWhileStarting_ = 0;
    std::thread ending_;
    PlayerRecovery::Time startedAt_{0};
    // A playable stream was loaded: the engine stays for the run.
    bool used_ = false;
    QTimer keep_;            // how long a prepared engine waits for its stream
    int unanswered_ = 0;     // requests whose reply event has not come yet
    int openEntries_ = 0;    // entries started and not yet ended
    bool engineIdle_ = true; // no entry started since the engine last went idle

    PlayerRecovery recovery_;
    PlayerState state_ = PlayerState::Idle;
    QString source_;
    QString title_;
    double volume_ = 1.0;

    QElapsedTimer clock_;
    QTimer timer_; // the recovery's one deadline
    QTcpSocket* probe_ = nullptr;
    std::deque<PlayerCommand> pending_; // commands not yet carried out
    bool applying_ = false;
    SongRecorder recorder_;
};

} // namespace tunelark::platform
