#include "platform/PlayerBrowser.h"

#include "core/PlayerPage.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <mpv/client.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>
#include <string_view>

Q_LOGGING_CATEGORY(lcPlayer, "tunelark.player", QtInfoMsg)

namespace tunelark::platform {

void MpvDeleter::operator()(mpv_handle* handle) const noexcept {
    mpv_terminate_destroy(handle);
}

namespace {

// Engine options, set before the engine starts. Station addresses are
// outside input, so the engine gets nothing it does not need: no file it
// would read or write on its own, no code it would run, no input it would
// take, no video.
constexpr std::pair<const char*, const char*> LockedDownOptions[] = {
    // No configuration: no mpv.conf, input.conf, profiles or watch-later files.
    {"config", "no"},
    {"load-auto-profiles", "no"},
    {"resume-playback", "no"},
    {"save-position-on-quit", "no"},
    // No scripts (Lua/JavaScript, the built-in on-screen controller, stats and
    // console), and no youtube-dl/yt-dlp hook, which would run a program.
    {"load-scripts", "no"},
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"ytdl", "no"},
    // No input of its own: no terminal, key bindings, media keys or IPC socket.
    {"terminal", "no"},
    {"input-terminal", "no"},
    {"input-default-bindings", "no"},
    {"input-builtin-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"input-media-keys", "no"},
    {"input-ipc-server", ""},
    // No local files beside the stream: external audio, subtitle and cover
    // files, unsafe playlist entries (local paths and the engine's own
    // schemes in a playlist fetched from the network) and a disk cache. Which
    // address reaches the engine at all is decided before loadfile: only
    // http and https (see IsStreamAddress).
    {"audio-file-auto", "no"},
    {"sub-auto", "no"},
    {"cover-art-auto", "no"},
    {"autoload-files", "no"},
    {"load-unsafe-playlists", "no"},
    {"cache-on-disk", "no"},
    // HTTPS streams are played only from servers whose certificate the
    // system trusts for their host name, as in a browser; the engine would
    // otherwise take any certificate.
    {"tls-verify", "yes"},
    // Audio only.
    {"video", "no"},
    {"sid", "no"},
    {"audio-display", "no"},
    {"vo", "null"},
    // Stays alive with nothing loaded, between pages.
    {"idle", "yes"},
    {"audio-client-name", "Tunelark"},
    // Live streams need no seeking back; a bounded cache keeps memory small.
    {"demuxer-max-bytes", "4MiB"},
    {"demuxer-max-back-bytes", "0"},
    // A live stream is probed from its first bytes instead of waiting for
    // megabytes of it: the first audio comes in about half the time.
    {"demuxer-lavf-probesize", "2048"},
    {"demuxer-lavf-analyzeduration", "0.1"},
    // Gives up on a connection that sends nothing; stalls of a playing stream
    // are caught sooner by the watchdog.
    {"network-timeout", "10"},
};

constexpr int WatchdogIntervalMs = 1000;
constexpr int ProbeIntervalMs = 500;
constexpr int ProbeConnectTimeoutMs = 2000;
constexpr qsizetype MaxEngineLogLines = 4;

// Reply tags: the load number in the high bits, what was asked in the low.
enum class Ask : std::uint64_t { Other = 0, Load = 1, PlaybackTime = 2, Path = 3 };
std::uint64_t Tag(std::uint64_t load, Ask ask) {
    return (load << 8) | static_cast<std::uint64_t>(ask);
}
Ask AskOf(std::uint64_t tag) {
    return static_cast<Ask>(tag & 0xFF);
}
std::uint64_t LoadOf(std::uint64_t tag) {
    return tag >> 8;
}

std::int64_t EntryIdOf(const mpv_node& result) {
    if (result.format != MPV_FORMAT_NODE_MAP) {
        return -1;
    }
    const mpv_node_list* map = result.u.list;
    for (int i = 0; i < map->num; ++i) {
        if (std::string_view(map->keys[i]) == "playlist_entry_id" &&
            map->values[i].format == MPV_FORMAT_INT64) {
            return map->values[i].u.int64;
        }
    }
    return -1;
}

} // namespace

PlayerBrowser::PlayerBrowser(QObject* parent) : PlayerBrowser(Settings{}, parent) {}

PlayerBrowser::PlayerBrowser(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    retryDelayMs_ = settings_.firstRetryDelayMs;
    watchdog_.setInterval(WatchdogIntervalMs);
    connect(&watchdog_, &QTimer::timeout, this, &PlayerBrowser::PollPlaybackTime);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &PlayerBrowser::Retry);
    probeTimer_.setSingleShot(true);
    connect(&probeTimer_, &QTimer::timeout, this, [this] {
        if (probe_ != nullptr) { // the connection attempt took too long
            probeSawServerDown_ = true;
            StopProbe();
            probeTimer_.start(ProbeIntervalMs);
        } else {
            Probe();
        }
    });
}

PlayerBrowser::~PlayerBrowser() {
    StopProbe();
    if (engine_) {
        // No wakeup may reach this object once it is gone; after this call
        // returns none is running either.
        mpv_set_wakeup_callback(engine_.get(), nullptr, nullptr);
        engine_.reset();
    }
}

void PlayerBrowser::Navigate(const QString& address) {
    retryTimer_.stop();
    watchdog_.stop();
    StopProbe();
    ++load_; // what the engine still reports about the previous page is ignored
    entries_.clear();
    currentEntry_ = -1;
    currentEntryUrl_.clear();
    lastError_.clear();
    engineLog_.clear();
    attempts_ = 0;
    retryDelayMs_ = settings_.firstRetryDelayMs;

    const QByteArray page = address.toUtf8();
    const auto embedded = ParsePlayerPage(std::string_view(page.constData(), page.size()));
    source_ = embedded ? QString::fromStdString(embedded->source) : QString();
    engineAddress_.clear();
    if (embedded && embedded->autostart && IsStreamAddress(embedded->source)) {
        engineAddress_ = QByteArray::fromStdString(embedded->source);
    } else if (embedded && !embedded->source.empty()) {
        qCDebug(lcPlayer) << "not playing" << source_;
    }

    if (engineAddress_.isEmpty()) {
        // The new page plays nothing; unloading the old one ends its stream.
        if (engine_) {
            Command({"stop"}, Tag(load_, Ask::Other));
        }
        SetState(PlayerState::Idle);
        return;
    }
    if (!StartEngine()) {
        SetState(PlayerState::Idle);
        return;
    }
    Load();
}

bool PlayerBrowser::StartEngine() {
    if (engine_) {
        return true;
    }
    // The engine refuses to start unless numbers are read and written the C
    // way; the application object set the user's locale at start-up.
    std::setlocale(LC_NUMERIC, "C");
    MpvHandle engine(mpv_create());
    if (!engine) {
        lastError_ = QStringLiteral("the audio engine could not be created");
        qCWarning(lcPlayer) << lastError_;
        return false;
    }
    const auto set = [&](const char* name, const char* value) {
        const int status = mpv_set_option_string(engine.get(), name, value);
        if (status < 0) {
            qCWarning(lcPlayer) << "engine option" << name << "=" << value
                                << "refused:" << mpv_error_string(status);
        }
    };
    for (const auto& [name, value] : LockedDownOptions) {
        set(name, value);
    }
    for (const auto& [name, value] : settings_.engineOptions) {
        set(name.constData(), value.constData());
    }
    mpv_request_log_messages(engine.get(), "warn");
    mpv_set_wakeup_callback(engine.get(), &PlayerBrowser::Wakeup, this);
    if (const int status = mpv_initialize(engine.get()); status < 0) {
        mpv_set_wakeup_callback(engine.get(), nullptr, nullptr);
        lastError_ = QStringLiteral("the audio engine did not start: %1")
                         .arg(QString::fromUtf8(mpv_error_string(status)));
        qCWarning(lcPlayer) << lastError_;
        return false;
    }
    engine_ = std::move(engine);
    return true;
}

void PlayerBrowser::Wakeup(void* context) {
    // Engine thread: only post a call to the GUI thread, once until it ran.
    auto* self = static_cast<PlayerBrowser*>(context);
    if (!self->wakeupPending_.exchange(true)) {
        QMetaObject::invokeMethod(self, &PlayerBrowser::DrainEvents, Qt::QueuedConnection);
    }
}

void PlayerBrowser::DrainEvents() {
    wakeupPending_.store(false);
    while (engine_) {
        const mpv_event* event = mpv_wait_event(engine_.get(), 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        HandleEvent(*event);
    }
}

void PlayerBrowser::HandleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        const QString line = QString::fromUtf8(message->prefix) + QStringLiteral(": ") +
                             QString::fromUtf8(message->text).trimmed();
        qCDebug(lcPlayer).noquote() << "engine:" << line;
        // The first complaints about an entry name the cause ("HTTP error
        // 404" comes as a warning, "Connection refused" as an error); what
        // follows only repeats that it failed. They may come after the
        // entry's end, so they join its error until the next entry starts.
        if (message->log_level <= MPV_LOG_LEVEL_WARN && engineLog_.size() < MaxEngineLogLines) {
            engineLog_.append(line);
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY: {
        if (AskOf(event.reply_userdata) != Ask::Load || LoadOf(event.reply_userdata) != load_) {
            break;
        }
        const std::int64_t id =
            event.error < 0 ? -1
                            : EntryIdOf(static_cast<const mpv_event_command*>(event.data)->result);
        if (id < 0) {
            SetEngineError(QStringLiteral("load refused: %1")
                               .arg(QString::fromUtf8(mpv_error_string(event.error))));
            ScheduleRetry();
            break;
        }
        entries_.assign(1, id);
        break;
    }
    case MPV_EVENT_START_FILE: {
        const auto id = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        if (std::find(entries_.begin(), entries_.end(), id) == entries_.end()) {
            break;
        }
        currentEntry_ = id;
        currentEntryUrl_.clear();
        lastError_ = LastError();
        engineLog_.clear();
        lastPlaybackTime_ = std::numeric_limits<double>::quiet_NaN();
        sinceProgress_.start();
        if (state_ != PlayerState::Opening && state_ != PlayerState::Playing) {
            SetState(PlayerState::Opening);
        }
        mpv_get_property_async(engine_.get(), Tag(load_, Ask::Path), "path", MPV_FORMAT_STRING);
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        // The entry's audio starts; whether it keeps flowing is for the
        // watchdog to see.
        if (currentEntry_ >= 0 && state_ == PlayerState::Opening) {
            sinceProgress_.start();
            SetState(PlayerState::Playing);
        }
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        const auto it = std::find(entries_.begin(), entries_.end(), end->playlist_entry_id);
        if (it == entries_.end()) {
            break; // an entry of an earlier load, or one this player stopped
        }
        const bool last = it + 1 == entries_.end();
        switch (end->reason) {
        case MPV_END_FILE_REASON_REDIRECT: {
            // A playlist: its entries take its place, in order.
            const auto at = entries_.erase(it);
            std::vector<std::int64_t> inserted;
            for (int i = 0; i < end->playlist_insert_num_entries; ++i) {
                inserted.push_back(end->playlist_insert_id + i);
            }
            entries_.insert(at, inserted.begin(), inserted.end());
            if (inserted.empty() && last) {
                SetEngineError(QStringLiteral("empty playlist"));
                ScheduleRetry();
            }
            break;
        }
        case MPV_END_FILE_REASON_ERROR:
            SetEngineError(QString::fromUtf8(mpv_error_string(end->error)));
            [[fallthrough]];
        case MPV_END_FILE_REASON_EOF:
            if (end->reason == MPV_END_FILE_REASON_EOF) {
                qCInfo(lcPlayer) << "stream ended" << currentEntryUrl_;
            }
            // The engine goes on with the next entry by itself; after the
            // last one there is nothing left but to reconnect.
            if (last) {
                ScheduleRetry();
            }
            break;
        default:
            break; // stopped by this player
        }
        break;
    }
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        if (LoadOf(event.reply_userdata) != load_ || event.error < 0) {
            break;
        }
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        if (AskOf(event.reply_userdata) == Ask::PlaybackTime &&
            property->format == MPV_FORMAT_DOUBLE) {
            OnPlaybackTime(*static_cast<const double*>(property->data));
        } else if (AskOf(event.reply_userdata) == Ask::Path &&
                   property->format == MPV_FORMAT_STRING) {
            currentEntryUrl_ = QUrl(QString::fromUtf8(*static_cast<char* const*>(property->data)));
        }
        break;
    }
    case MPV_EVENT_SHUTDOWN:
        // The engine ended on its own; the next playable page starts a new one.
        qCWarning(lcPlayer) << "the audio engine shut down";
        mpv_set_wakeup_callback(engine_.get(), nullptr, nullptr);
        engine_.reset();
        retryTimer_.stop();
        watchdog_.stop();
        StopProbe();
        SetState(PlayerState::Idle);
        break;
    default:
        break;
    }
}

void PlayerBrowser::Load() {
    ++load_;
    ++attempts_;
    entries_.clear();
    currentEntry_ = -1;
    lastPlaybackTime_ = std::numeric_limits<double>::quiet_NaN();
    sinceProgress_.start();
    SetState(PlayerState::Opening);
    Command({"loadfile", engineAddress_.constData(), "replace"}, Tag(load_, Ask::Load));
    watchdog_.start();
}

void PlayerBrowser::PollPlaybackTime() {
    const qint64 quiet = sinceProgress_.elapsed();
    if ((state_ == PlayerState::Opening && quiet > settings_.openTimeoutMs) ||
        (state_ == PlayerState::Playing && quiet > settings_.stallTimeoutMs)) {
        Stall();
        return;
    }
    if (engine_ && (state_ == PlayerState::Opening || state_ == PlayerState::Playing)) {
        mpv_get_property_async(engine_.get(), Tag(load_, Ask::PlaybackTime), "playback-time",
                               MPV_FORMAT_DOUBLE);
    }
}

void PlayerBrowser::OnPlaybackTime(double seconds) {
    // The first reading of an entry is only where it starts (live streams
    // may start anywhere); audio flows once the position moves on from it.
    if (std::isnan(lastPlaybackTime_)) {
        lastPlaybackTime_ = seconds;
        return;
    }
    if (seconds <= lastPlaybackTime_) {
        return;
    }
    lastPlaybackTime_ = seconds;
    sinceProgress_.start();
    if (state_ != PlayerState::Playing) {
        retryDelayMs_ = settings_.firstRetryDelayMs;
        SetState(PlayerState::Playing);
    }
}

void PlayerBrowser::Stall() {
    SetEngineError(state_ == PlayerState::Playing ? QStringLiteral("no data from the stream")
                                                  : QStringLiteral("no audio from the source"));
    const auto it = std::find(entries_.begin(), entries_.end(), currentEntry_);
    if (it != entries_.end() && it + 1 != entries_.end()) {
        Command({"playlist-next", "force"}, Tag(load_, Ask::Other));
        lastPlaybackTime_ = std::numeric_limits<double>::quiet_NaN();
        sinceProgress_.start();
        SetState(PlayerState::Opening);
        return;
    }
    ScheduleRetry();
}

void PlayerBrowser::ScheduleRetry() {
    if (state_ == PlayerState::Waiting || engineAddress_.isEmpty()) {
        return;
    }
    watchdog_.stop();
    // Closes a connection that still hangs; the stopped load's own events
    // are ignored from here on.
    Command({"stop"}, Tag(load_, Ask::Other));
    ++load_;
    entries_.clear();
    currentEntry_ = -1;
    SetState(PlayerState::Waiting);
    qCInfo(lcPlayer) << "reconnecting in" << retryDelayMs_ << "ms";
    retryTimer_.start(retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, settings_.maxRetryDelayMs);
    probeTarget_ = currentEntryUrl_.isValid() && !currentEntryUrl_.host().isEmpty()
                       ? currentEntryUrl_
                       : QUrl(QString::fromUtf8(engineAddress_));
    StartProbe();
}

void PlayerBrowser::Retry() {
    retryTimer_.stop();
    StopProbe();
    if (!engine_ || engineAddress_.isEmpty()) {
        return;
    }
    Load();
}

// While a retry is due, the server that failed is tried with a bare TCP
// connection every half second. Once it refused or timed out and then
// accepts again, the retry starts at once instead of at the end of a
// possibly long delay. A server that accepts from the first try (it answers
// but the stream fails) is left alone until the delay is over.
void PlayerBrowser::StartProbe() {
    probeSawServerDown_ = false;
    if (probeTarget_.host().isEmpty()) {
        return;
    }
    Probe();
}

void PlayerBrowser::Probe() {
    StopProbe();
    probe_ = new QTcpSocket(this);
    probe_->setProxy(QNetworkProxy::NoProxy);
    connect(probe_, &QTcpSocket::connected, this, [this] {
        const bool cameBack = probeSawServerDown_;
        StopProbe();
        if (cameBack && state_ == PlayerState::Waiting) {
            qCInfo(lcPlayer) << "server reachable again:" << probeTarget_.host();
            Retry();
        }
    });
    connect(probe_, &QTcpSocket::errorOccurred, this, [this] {
        probeSawServerDown_ = true;
        StopProbe();
        probeTimer_.start(ProbeIntervalMs);
    });
    const int defaultPort =
        probeTarget_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    probeTimer_.start(ProbeConnectTimeoutMs);
    probe_->connectToHost(probeTarget_.host(),
                          static_cast<quint16>(probeTarget_.port(defaultPort)));
}

void PlayerBrowser::StopProbe() {
    probeTimer_.stop();
    if (probe_ != nullptr) {
        probe_->disconnect(this);
        probe_->abort();
        probe_->deleteLater();
        probe_ = nullptr;
    }
}

void PlayerBrowser::SetState(PlayerState state) {
    if (state_ == state) {
        return;
    }
    state_ = state;
    emit StateChanged(state);
}

void PlayerBrowser::SetEngineError(const QString& what) {
    lastError_ = what;
    qCInfo(lcPlayer).noquote() << "playback:" << what;
}

QString PlayerBrowser::LastError() const {
    if (lastError_.isEmpty() || engineLog_.isEmpty()) {
        return lastError_;
    }
    return lastError_ + QStringLiteral(" (") + engineLog_.join(QStringLiteral("; ")) + ')';
}

void PlayerBrowser::Command(std::initializer_list<const char*> args, std::uint64_t userdata) {
    if (!engine_) {
        return;
    }
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    const int status = mpv_command_async(engine_.get(), userdata, argv.data());
    if (status < 0) {
        qCWarning(lcPlayer) << "engine command" << argv.front()
                            << "refused:" << mpv_error_string(status);
    }
}

} // namespace tunelark::platform
