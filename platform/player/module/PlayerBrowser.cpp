#include "platform/player/module/PlayerBrowser.h"

#include "core/Codepage.h"
#include "core/Mpris.h"
#include "platform/codepage/CodepageGuesser.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <mpv/client.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <clocale>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

Q_LOGGING_CATEGORY(lcPlayer, "tunelark.player", QtInfoMsg)

namespace tunelark::platform {

void MpvDeleter::operator()(mpv_handle* handle) const noexcept {
    mpv_terminate_destroy(handle);
}

namespace {

constexpr char IcyTitleProperty[] = "metadata/by-key/icy-title";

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
    // http and https (see StreamSource).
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
    // Stays alive with nothing loaded, between streams.
    {"idle", "yes"},
    {"audio-client-name", "Tunelark"},
    // The sound server first, then the engine's own order. Where PipeWire's
    // library is installed without its configuration (a PulseAudio desktop)
    // the engine's first choice would print PipeWire's complaints on
    // standard error at every play; where PipeWire runs beside PulseAudio
    // for screen sharing only, the sound belongs to PulseAudio. PipeWire's
    // own desktops serve the PulseAudio protocol as well.
    {"ao", "pulse,"},
    // The cache is bounded in bytes: 4 MiB ahead, 16 MiB of played stream
    // behind. The played part is what "Keep" writes a song from (its
    // packets as the station sent them): about 9 minutes at 128 kbit/s,
    // since the engine counts each packet with its bookkeeping. The back
    // buffer must not be 0 anyway: the engine then drops every change of
    // the stream's metadata (the ICY now-playing title) before it is played.
    {"demuxer-max-bytes", "4MiB"},
    {"demuxer-max-back-bytes", "16MiB"},
    // A live stream is probed from its first bytes instead of waiting for
    // megabytes of it: the first audio comes in about half the time.
    {"demuxer-lavf-probesize", "2048"},
    {"demuxer-lavf-analyzeduration", "0.1"},
    // Gives up on a connection that sends nothing; stalls of a playing stream
    // are caught sooner by the watchdog.
    {"network-timeout", "10"},
};

// Reply tags: the load number in the high bits, what was asked in the low.
enum class Ask : std::uint64_t {
    Other = 0,
    Load = 1,
    PlaybackTime = 2,
    Path = 3,
    Keep = SongRecorder::ReplyKind, // the song recorder's
};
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

// Makes and starts an engine with the given options; runs on the starter's
// thread. Gives nullptr and why when the engine did not start.
MpvHandle CreateEngine(const std::vector<std::pair<std::string, std::string>>& options,
                       QString& error) {
    MpvHandle engine(mpv_create());
    if (!engine) {
        error = QStringLiteral("the audio engine could not be created");
        qCWarning(lcPlayer) << error;
        return nullptr;
    }
    for (const auto& [name, value] : options) {
        const int status = mpv_set_option_string(engine.get(), name.c_str(), value.c_str());
        if (status < 0) {
            qCWarning(lcPlayer) << "engine option" << name.c_str() << "=" << value.c_str()
                                << "refused:" << mpv_error_string(status);
        }
    }
    mpv_request_log_messages(engine.get(), "warn");
    if (const int status = mpv_initialize(engine.get()); status < 0) {
        error = QStringLiteral("the audio engine did not start: %1")
                    .arg(QString::fromUtf8(mpv_error_string(status)));
        qCWarning(lcPlayer) << error;
        return nullptr;
    }
    // The now-playing title of streams that send ICY metadata.
    mpv_observe_property(engine.get(), 0, IcyTitleProperty, MPV_FORMAT_STRING);
    return engine;
}

} // namespace

PlayerBrowser::PlayerBrowser(QObject* parent) : PlayerBrowser(Settings{}, parent) {}

PlayerBrowser::PlayerBrowser(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), recovery_(settings_),
      recorder_({settings_.keptMusicFolder, {}, {}},
                [this](const SongRecorder::Request& request) { ToEngine(request); }) {
    clock_.start();
    connect(this, &PlayerBrowser::TitleChanged, &recorder_, &SongRecorder::OnTitle);
    connect(&recorder_, &SongRecorder::Kept, this, &PlayerBrowser::Kept);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Apply(recovery_.Tick(Now())); });
    keep_.setSingleShot(true);
    connect(&keep_, &QTimer::timeout, this, &PlayerBrowser::LetGo);
}

PlayerBrowser::~PlayerBrowser() {
    StopProbe();
    // An engine on its way, or on its way out, is waited for: nothing of it
    // may outlive this object. Its start takes some tens of milliseconds.
    if (starting_.joinable()) {
        starting_.join();
    }
    JoinEnding();
    if (engine_) {
        // No wakeup may reach this object once it is gone; after this call
        // returns none is running either.
        mpv_set_wakeup_callback(engine_.get(), nullptr, nullptr);
        engine_.reset();
    }
}

void PlayerBrowser::Load(const StreamSource& stream) {
    source_ = QString::fromStdString(stream.Source());
    SetTitle({});
    const std::string playable = stream.PlayableAddress().value_or(std::string());
    if (playable.empty() && !stream.Source().empty()) {
        qCDebug(lcPlayer) << "not playing" << source_;
    }
    if (!playable.empty()) {
        // The engine stays for the run once a stream has used it.
        used_ = true;
        keep_.stop();
        StartEngine();
    }
    Apply(recovery_.OnStream(Now(), playable));
}

void PlayerBrowser::Prepare() {
    if (used_) {
        return;
    }
    StartEngine();
    keep_.start(settings_.preparedEngineKeep);
}

void PlayerBrowser::StartEngine() {
    if (engine_ || starting_.joinable()) {
        return;
    }
    // The engine refuses to start unless numbers are read and written the C
    // way; the application object set the user's locale at start-up. Set
    // here, on the GUI thread, before the starter runs.
    std::setlocale(LC_NUMERIC, "C");
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& [name, value] : LockedDownOptions) {
        options.emplace_back(name, value);
    }
    for (const auto& [name, value] : settings_.engineOptions) {
        options.emplace_back(name.toStdString(), value.toStdString());
    }
    options.emplace_back("volume", QByteArray::number(volume_ * 100.0).toStdString());
    startedAt_ = Now();
    starting_ = std::thread([this, options = std::move(options)] {
        QString error;
        MpvHandle engine = CreateEngine(options, error);
        {
            const std::lock_guard<std::mutex> lock(startMutex_);
            // What waited goes at once: the GUI thread that takes the engine
            // over may be busy for a while (a page view starting at the
            // same double click).
            if (engine) {
                for (const Request& request : waiting_) {
                    sentWhileStarting_ += request(engine.get()) >= 0 ? 1 : 0;
                }
            }
            waiting_.clear();
            started_ = std::move(engine);
            startError_ = error;
        }
        // This object waits for this thread before it goes.
        QMetaObject::invokeMethod(this, &PlayerBrowser::AdoptEngine, Qt::QueuedConnection);
    });
}

void PlayerBrowser::AdoptEngine() {
    starting_.join();
    MpvHandle engine;
    QString error;
    {
        const std::lock_guard<std::mutex> lock(startMutex_);
        engine = std::move(started_);
        error = startError_;
        unanswered_ += sentWhileStarting_;
        sentWhileStarting_ = 0;
    }
    if (!engine) {
        if (used_) {
            // The stream cannot play: the player is idle with the reason.
            Apply(recovery_.OnStream(Now(), {}));
            Apply(recovery_.OnEngineLost(Now(), error.toStdString()));
        }
        return;
    }
    engine_ = std::move(engine);
    qCDebug(lcPlayer) << "engine started in" << (Now() - startedAt_).count() << "ms";
    mpv_set_wakeup_callback(engine_.get(), &PlayerBrowser::Wakeup, this);
    // What the engine said and answered before it was taken over comes too.
    Wakeup(this);
    if (!used_ && !keep_.isActive()) {
        LetGo(); // prepared, and its time ran out while it started
    }
}

void PlayerBrowser::LetGo() {
    if (used_ || !engine_) {
        return; // still starting: its adoption looks at the time left
    }
    qCDebug(lcPlayer) << "ending the prepared engine: no stream came";
    mpv_set_wakeup_callback(engine_.get(), nullptr, nullptr);
    unanswered_ = 0;
    openEntries_ = 0;
    engineIdle_ = true;
    JoinEnding();
    ending_ = std::thread([this, engine = std::move(engine_)]() mutable {
        engine.reset(); // the engine's own threads end with it
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        QMetaObject::invokeMethod(this, &PlayerBrowser::JoinEnding, Qt::QueuedConnection);
    });
}

void PlayerBrowser::JoinEnding() {
    if (ending_.joinable()) {
        ending_.join();
    }
}

void PlayerBrowser::ToEngine(Request request) {
    if (engine_) {
        Sent(request(engine_.get()));
        return;
    }
    if (!starting_.joinable()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(startMutex_);
    if (started_) {
        // Started, not yet taken over: it takes requests already.
        sentWhileStarting_ += request(started_.get()) >= 0 ? 1 : 0;
    } else {
        waiting_.push_back(std::move(request));
    }
}

void PlayerBrowser::SetVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    ToEngine([percent = volume_ * 100.0](mpv_handle* engine) mutable {
        return mpv_set_property_async(engine, 0, "volume", MPV_FORMAT_DOUBLE, &percent);
    });
}

void PlayerBrowser::SetTitle(const QString& title) {
    if (title == title_) {
        return;
    }
    title_ = title;
    emit TitleChanged(title_);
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

// Turns the engine's events into the recovery's inputs.
void PlayerBrowser::HandleEvent(const mpv_event& event) {
    if (event.event_id == MPV_EVENT_COMMAND_REPLY ||
        event.event_id == MPV_EVENT_GET_PROPERTY_REPLY ||
        event.event_id == MPV_EVENT_SET_PROPERTY_REPLY) {
        --unanswered_;
    }
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        const QString line = QString::fromUtf8(message->prefix) + QStringLiteral(": ") +
                             QString::fromUtf8(message->text).trimmed();
        qCDebug(lcPlayer).noquote() << "engine:" << line;
        // The stream writer's lines are about keeping, not playing.
        if (recorder_.OnLog(*message)) {
            break;
        }
        if (message->log_level <= MPV_LOG_LEVEL_WARN) {
            recovery_.OnEngineLog(line.toStdString());
        }
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
        if (AskOf(event.reply_userdata) == Ask::Keep) {
            recorder_.OnReply(event);
        } else if (AskOf(event.reply_userdata) == Ask::Load) {
            const std::int64_t id =
                event.error < 0
                    ? -1
                    : EntryIdOf(static_cast<const mpv_event_command*>(event.data)->result);
            Apply(recovery_.OnLoadReply(Now(), LoadOf(event.reply_userdata),
                                        id < 0 ? std::nullopt : std::optional(id),
                                        mpv_error_string(event.error)));
        }
        break;
    case MPV_EVENT_START_FILE:
        ++openEntries_;
        engineIdle_ = false;
        Apply(recovery_.OnEntryStarted(
            Now(), static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id));
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        Apply(recovery_.OnAudioStarted(Now()));
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        openEntries_ = std::max(0, openEntries_ - 1);
        EntryEnd ended;
        switch (end->reason) {
        case MPV_END_FILE_REASON_EOF:
            ended.reason = EntryEnd::Reason::Eof;
            break;
        case MPV_END_FILE_REASON_ERROR:
            ended.reason = EntryEnd::Reason::Error;
            ended.error = mpv_error_string(end->error);
            break;
        case MPV_END_FILE_REASON_REDIRECT:
            ended.reason = EntryEnd::Reason::Redirect;
            ended.insertId = end->playlist_insert_id;
            ended.insertCount = end->playlist_insert_num_entries;
            break;
        default:
            ended.reason = EntryEnd::Reason::Stopped;
            break;
        }
        Apply(recovery_.OnEntryEnded(Now(), end->playlist_entry_id, ended));
        break;
    }
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        if (AskOf(event.reply_userdata) == Ask::Keep) {
            recorder_.OnReply(event);
            break;
        }
        if (event.error < 0) {
            break;
        }
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        const std::uint64_t load = LoadOf(event.reply_userdata);
        if (AskOf(event.reply_userdata) == Ask::PlaybackTime &&
            property->format == MPV_FORMAT_DOUBLE) {
            recorder_.OnPosition(load, *static_cast<const double*>(property->data));
            Apply(recovery_.OnPlaybackTime(
                Now(), load,
                PlayerRecovery::Position(*static_cast<const double*>(property->data))));
        } else if (AskOf(event.reply_userdata) == Ask::Path &&
                   property->format == MPV_FORMAT_STRING) {
            // Only an address with a host can be probed; the stream's own
            // source stands in for any other.
            const QUrl url(QString::fromUtf8(*static_cast<char* const*>(property->data)));
            const bool probeable = url.isValid() && !url.host().isEmpty();
            Apply(recovery_.OnEntryAddress(
                Now(), load, probeable ? url.toString().toStdString() : std::string()));
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        if (std::string_view(property->name) == IcyTitleProperty) {
            // Sent by the stream's server in an encoding it does not name
            // (UTF-8, Windows-1252, or a code page of its language):
            // decoded, bounded and without control characters.
            static const UchardetGuesser guesser;
            const char* text = property->format == MPV_FORMAT_STRING
                                   ? *static_cast<char* const*>(property->data)
                                   : nullptr;
            SetTitle(text == nullptr ? QString()
                                     : QString::fromStdString(
                                           mpris::BoundedText(ServerTextToUtf8(text, guesser))));
        }
        break;
    }
    // Sent once the engine unloaded its last entry and closed the audio
    // output. The events keep their order, unlike the changes of its
    // "idle-active" property, which may come behind later events.
    case MPV_EVENT_IDLE:
        engineIdle_ = true;
        break;
    case MPV_EVENT_SHUTDOWN:
        // The engine ended on its own; the next playable stream starts a new one.
        qCWarning(lcPlayer) << "the audio engine shut down";
        mpv_set_wakeup_callback(engine_.get(), nullptr, nullptr);
        engine_.reset();
        unanswered_ = 0;
        openEntries_ = 0;
        engineIdle_ = true;
        recorder_.OnEngineLost();
        Apply(recovery_.OnEngineLost(Now(), {}));
        break;
    default:
        break;
    }
}

// Carries out the recovery's commands, in order. A command may lead to a
// new input at once (a socket that fails on the spot, a slot of
// StateChanged that loads a stream): its commands wait behind the ones still
// pending, so that the last timer armed is always the latest one.
void PlayerBrowser::Apply(PlayerRecovery::Commands commands) {
    using Kind = PlayerCommand::Kind;
    std::move(commands.begin(), commands.end(), std::back_inserter(pending_));
    if (applying_) {
        return;
    }
    applying_ = true;
    while (!pending_.empty()) {
        const PlayerCommand command = std::move(pending_.front());
        pending_.pop_front();
        switch (command.kind) {
        case Kind::Load:
            recorder_.OnLoad(command.load);
            Command({"loadfile", command.address, "replace"}, Tag(command.load, Ask::Load));
            break;
        case Kind::NextEntry:
            Command({"playlist-next", "force"}, Tag(command.load, Ask::Other));
            break;
        case Kind::Stop:
            recorder_.OnStop();
            Command({"stop"}, Tag(command.load, Ask::Other));
            break;
        case Kind::QueryPlaybackTime:
            ToEngine([tag = Tag(command.load, Ask::PlaybackTime)](mpv_handle* engine) {
                return mpv_get_property_async(engine, tag, "playback-time", MPV_FORMAT_DOUBLE);
            });
            break;
        case Kind::QueryEntryAddress:
            ToEngine([tag = Tag(command.load, Ask::Path)](mpv_handle* engine) {
                return mpv_get_property_async(engine, tag, "path", MPV_FORMAT_STRING);
            });
            break;
        case Kind::StartProbe:
            StartProbe(command.address);
            break;
        case Kind::CancelProbe:
            StopProbe();
            break;
        case Kind::ArmTimer:
            timer_.start(std::clamp(command.at - Now(), std::chrono::milliseconds(0),
                                    std::chrono::milliseconds(std::numeric_limits<int>::max())));
            break;
        case Kind::CancelTimer:
            timer_.stop();
            break;
        case Kind::StateChanged:
            state_ = command.state;
            emit StateChanged(state_);
            break;
        case Kind::Note:
            qCInfo(lcPlayer).noquote() << QString::fromStdString(command.text);
            break;
        }
    }
    applying_ = false;
}

// The probe is a bare TCP connection to the server of an address; the
// recovery hears whether it connected.
void PlayerBrowser::StartProbe(const std::string& address) {
    StopProbe();
    const QUrl target(QString::fromStdString(address));
    const int defaultPort =
        target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    probe_ = new QTcpSocket(this);
    probe_->setProxy(QNetworkProxy::NoProxy);
    connect(probe_, &QTcpSocket::connected, this,
            [this] { Apply(recovery_.OnProbe(Now(), true)); });
    connect(probe_, &QTcpSocket::errorOccurred, this,
            [this] { Apply(recovery_.OnProbe(Now(), false)); });
    probe_->connectToHost(target.host(), static_cast<quint16>(target.port(defaultPort)));
}

void PlayerBrowser::StopProbe() {
    if (probe_ != nullptr) {
        probe_->disconnect(this);
        probe_->abort();
        probe_->deleteLater();
        probe_ = nullptr;
    }
}

void PlayerBrowser::Sent(int status) {
    if (status >= 0) {
        ++unanswered_;
    }
}

bool PlayerBrowser::AtRest() const {
    const bool engineAtRest = !engine_ || (unanswered_ == 0 && openEntries_ == 0 && engineIdle_);
    return engineAtRest && !starting_.joinable() && !ending_.joinable() && !timer_.isActive() &&
           probe_ == nullptr && recorder_.Idle();
}

QString PlayerBrowser::LastError() const {
    return QString::fromStdString(recovery_.LastError());
}

void PlayerBrowser::Command(std::vector<std::string> args, std::uint64_t userdata) {
    ToEngine([args = std::move(args), userdata](mpv_handle* engine) {
        std::vector<const char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        const int status = mpv_command_async(engine, userdata, argv.data());
        if (status < 0) {
            qCWarning(lcPlayer) << "engine command" << argv.front()
                                << "refused:" << mpv_error_string(status);
        }
        return status;
    });
}

} // namespace tunelark::platform
