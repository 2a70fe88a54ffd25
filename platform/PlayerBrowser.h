#pragma once

#include "platform/PlayerEngine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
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

// The invisible player browser. It takes player page addresses (an "about:"
// address holding one EMBED element, see core/PlayerPage.h), reads the
// element's source and plays it through libmpv, audio only. Loading a page
// unloads the previous page's playback, so "play another station" and "stop"
// are both just a navigation.
//
// Only http and https sources reach the engine. While a page stays loaded
// the player keeps its stream alive: when it ends, fails or stalls, the
// player moves on to the next entry of a playlist, or reconnects after a
// delay that grows from half a second to ten seconds and starts over once
// audio flows again. During such a wait it watches whether the stream's
// server can be reached again, and retries at once when it comes back.
//
// Nothing here blocks the GUI thread: engine commands are asynchronous and
// the engine's events are read on the GUI thread through the event loop.
// The engine starts with the first playable page; it ends with this object.
class PlayerBrowser : public QObject {
    Q_OBJECT

  public:
    using Settings = PlayerSettings;

    explicit PlayerBrowser(QObject* parent = nullptr);
    explicit PlayerBrowser(Settings settings, QObject* parent = nullptr);
    ~PlayerBrowser() override;

    PlayerBrowser(const PlayerBrowser&) = delete;
    PlayerBrowser& operator=(const PlayerBrowser&) = delete;

    // Loads a page: ends what the previous page played and starts the new
    // page's source. Returns at once.
    void Navigate(const QString& address);

    PlayerState State() const { return state_; }
    // The source the loaded page embeds (character references undone), even
    // when it is nothing playable; empty before the first page.
    QString Source() const { return source_; }
    // The engine's last error for the loaded page (empty when none). It is
    // for developers and tests: a stream that fails tells the user nothing.
    QString LastError() const;
    bool EngineStarted() const { return engine_ != nullptr; }
    // Attempts made to open the loaded page's source (the first one included).
    int Attempts() const { return attempts_; }

  signals:
    void StateChanged(tunelark::platform::PlayerState state);

  private:
    bool StartEngine();
    void DrainEvents();
    void HandleEvent(const mpv_event& event);
    void Load();
    void Stall();
    void ScheduleRetry();
    void Retry();
    void PollPlaybackTime();
    void OnPlaybackTime(double seconds);
    void SetState(PlayerState state);
    void SetEngineError(const QString& what);
    void Command(std::initializer_list<const char*> args, std::uint64_t userdata);
    void StartProbe();
    void StopProbe();
    void Probe();

    // Runs on an engine thread.
    static void Wakeup(void* context);

    Settings settings_;
    MpvHandle engine_;
    std::atomic<bool> wakeupPending_{false};

    PlayerState state_ = PlayerState::Idle;
    QString source_;
    QByteArray engineAddress_; // what the engine is given; empty when nothing plays
    QString lastError_;
    QStringList engineLog_; // the engine's first warnings and errors about the entry
    int attempts_ = 0;

    // Each load of the engine gets a number; replies and events of earlier
    // loads are told apart by it and by the playlist entries of this load.
    std::uint64_t load_ = 0;
    std::vector<std::int64_t> entries_; // the engine's playlist for this load, in order
    std::int64_t currentEntry_ = -1;
    QUrl currentEntryUrl_;

    QTimer watchdog_;
    QTimer retryTimer_;
    QElapsedTimer sinceProgress_;
    double lastPlaybackTime_ = 0;
    int retryDelayMs_ = 0;

    // The wait for a retry watches the server of the entry that failed.
    QTimer probeTimer_;
    QTcpSocket* probe_ = nullptr;
    QUrl probeTarget_;
    bool probeSawServerDown_ = false;
};

} // namespace tunelark::platform
