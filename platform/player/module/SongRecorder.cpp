/*
 * Carries out the commands of a SongKeeper by driving libmpv's dump-cache from the GUI thread and
 * doing file work on a one-thread pool. Stream events go to the keeper, and the commands it
 * returns pass through Apply, where each keep becomes a Job in jobs_ that moves from Asking
 * through Preparing and Dumping to Finishing. Engine replies find their job by the id packed into
 * the reply tag. Results from the pool come back as queued calls that carry only the id, because
 * the job may have moved on meanwhile. A failed job also ends through DumpEnded, so the keeper
 * hears of it before Finish cleans up.
 */
#include "platform/player/module/SongRecorder.h"

#include "platform/player/module/KeptRemux.h"

#include <QLoggingCategory>

#include <mpv/client.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

// Info messages are on by default, so the outcome of a keep is logged, while the engine's own
// lines, logged at debug level in OnLog, stay hidden until the category is turned up.
Q_LOGGING_CATEGORY(lcKeep, "tunelark.keep", QtInfoMsg)

namespace tunelark::platform {
namespace {

// A song is not cut from a buffer that is already letting go of it: when
// the engine drops its oldest audio, a keep starts this much later than
// the oldest held, so that the start asked for is still there when the
// engine gets the command.
constexpr StreamTime PruningMargin{2.0};
// A kept file may hold this much less than asked for (the read-ahead
// guessed at a stop, a frame at each end); less than that is a failure.
constexpr StreamTime ShortfallAllowed{2.0};
// The engine's writer fails a packet now and then where a stream changes
// (chained Ogg); this many in one file mean it is failing to write.
constexpr int PacketFailuresAllowed = 50;

// The lines of the engine's stream writer that mean its file is broken.
constexpr std::string_view WriterFailures[] = {
    "Writing header failed.",
    "Writing trailer failed.",
    "Closing file failed",
    "Failed opening output file.",
    "Output format not found.",
    "Can't mux one of the input streams.",
    "No streams.",
};

// Without HOME the result is empty, which Worker::Open passes on to KeptFolder::Open. A relative
// XDG_CONFIG_HOME is ignored in favour of ~/.config. A user-dirs.dirs that can't be opened leaves
// the text empty, and MusicFolder is then asked with the home folder alone.
std::string MusicFolderOfListener() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return {};
    }
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configHome != nullptr && configHome[0] == '/'
                                   ? std::string(configHome)
                                   : std::string(home) + "/.config";
    std::string userDirs;
    std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
    if (file) {
        // A settings file of a few lines; more is not read.
        userDirs.resize(64 * 1024);
        file.read(userDirs.data(), static_cast<std::streamsize>(userDirs.size()));
        // Shrinks the buffer to the bytes actually read, so that no zero padding reaches the
        // parser.
        userDirs.resize(static_cast<std::size_t>(file.gcount()));
    }
    return MusicFolder(userDirs, home);
}

// Looks a key up by linear search. The result points into the node given, so it is good only as
// long as the event that owns it. A node that is not a map, or lacks the key, gives null, which
// Number accepts, so the two can be chained.
const mpv_node* Field(const mpv_node& map, std::string_view key) {
    if (map.format != MPV_FORMAT_NODE_MAP) {
        return nullptr;
    }
    for (int i = 0; i < map.u.list->num; ++i) {
        if (key == map.u.list->keys[i]) {
            return &map.u.list->values[i];
        }
    }
    return nullptr;
}

// Takes both of mpv's numeric formats, since a time may arrive as either a double or an integer.
std::optional<double> Number(const mpv_node* node) {
    if (node == nullptr) {
        return std::nullopt;
    }
    if (node->format == MPV_FORMAT_DOUBLE) {
        return node->u.double_;
    }
    if (node->format == MPV_FORMAT_INT64) {
        return static_cast<double>(node->u.int64);
    }
    return std::nullopt;
}

} // namespace

// The keeping thread's own: the folder, opened with the first keep.
struct SongRecorder::Worker {
    std::string musicFolder;
    std::chrono::system_clock::time_point runStart;
    KeptFolder::Options options;
    std::unique_ptr<KeptFolder> folder;
    std::string path; // the folder's path, as far as it is known

    // Opens the folder once and returns no error on later calls. After a failure `folder` stays
    // null, so the next keep tries again. `path` is filled in before the attempt so that a report
    // of a failed keep can still name the folder.
    KeptFolderError Open() {
        if (folder) {
            return {};
        }
        if (musicFolder.empty()) {
            musicFolder = MusicFolderOfListener();
        }
        path = musicFolder.empty() ? std::string() : musicFolder + "/" + std::string(KeptSubfolder);
        KeptFolderError error;
        folder = KeptFolder::Open(musicFolder, options, error);
        if (folder) {
            path = folder->Path();
            // What runs that ended while writing left behind.
            folder->RemoveStale(runStart);
        }
        return error;
    }
};

SongRecorder::SongRecorder(Settings settings, std::function<void(Request)> toEngine,
                           QObject* parent)
    : QObject(parent), settings_(std::move(settings)), toEngine_(std::move(toEngine)),
      keeper_(settings_.keeper), worker_(std::make_unique<Worker>()) {
    worker_->musicFolder = settings_.musicFolder;
    worker_->runStart = std::chrono::system_clock::now();
    worker_->options = settings_.folder;
    // One thread runs the tasks in the order they were queued, which lets them share the Worker
    // without a lock. The thread is never retired when idle.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

// Tasks on the pool use `this` and `worker_`, so both must outlive them. Calls they have queued to
// this object are dropped by Qt when it is destroyed.
SongRecorder::~SongRecorder() {
    // A file being made is made; what it would report goes nowhere.
    pool_.waitForDone();
}

// Packs the id above four bits of ask and the low byte that marks the recorder. A Dump (5) for job
// 3 gives 3 * 16 + 5 = 53, then 53 * 256 + 4 = 13572; OnReply shifts by 8 to get 53 back and
// splits it into 5 and 3. An Ask value must therefore stay below 16.
std::uint64_t SongRecorder::TagOf(Ask ask, std::uint64_t id) const {
    return (((id << 4) | static_cast<std::uint64_t>(ask)) << 8) | ReplyKind;
}

// `property` is kept as a bare pointer until the request runs, so callers must pass a string
// literal or something that lives as long.
void SongRecorder::Query(Ask ask, std::uint64_t id, const char* property, int format) {
    toEngine_([tag = TagOf(ask, id), property, format](mpv_handle* engine) {
        return mpv_get_property_async(engine, tag, property, static_cast<mpv_format>(format));
    });
}

// Estimates the position between polls by adding the time since the last one. With a poll at
// 100.0, 400 ms elapsed and a cache end of 100.2, the result is 100.2 rather than 100.4. A cache
// end at or before the polled position is out of date and is not used, so the result never falls
// below that position.
StreamTime SongRecorder::Now() const {
    if (!position_) {
        return StreamTime(0);
    }
    StreamTime now = *position_ + std::chrono::milliseconds(positionClock_.elapsed());
    // Playback cannot have gone past what the engine had read.
    if (cacheEnd_ && *cacheEnd_ > *position_) {
        now = std::min(now, *cacheEnd_);
    }
    return now;
}

KeepAnswer SongRecorder::Keep(const std::string& station) {
    if (!keeper_.Playing() || !loaded_ || !position_) {
        return KeepAnswer::NothingPlaying;
    }
    // While the engine lets go of its oldest audio, a little later than
    // that, so that the start is still held when the command comes.
    StreamTime oldest = oldestHeld_;
    // The oldest held time moving on from its first value shows that the buffer is being pruned;
    // half a second of drift is tolerated. With a first value of 0, an oldest of 0.3 is used as it
    // is, while 30 becomes 32.
    if (firstOldestHeld_ && oldest > *firstOldestHeld_ + StreamTime(0.5)) {
        oldest += PruningMargin;
    }
    SongKeeper::Pressed pressed = keeper_.OnKeep(Now(), oldest, station);
    Apply(std::move(pressed.commands));
    return pressed.answer;
}

void SongRecorder::OnLoad(std::uint64_t load) {
    // The keeper's commands are applied while `load_` still names the stream being left, because
    // Start copies it into the job.
    Apply(keeper_.OnStationStarted());
    load_ = load;
    loaded_ = true;
    // Until the new stream's first position arrives, Keep answers NothingPlaying. The cache values
    // are cleared too, as they belong to the old stream's timeline.
    position_.reset();
    oldestHeld_ = StreamTime(0);
    firstOldestHeld_.reset();
    cacheEnd_.reset();
}

void SongRecorder::OnStop() {
    // The keeper is told how far playback got before it hears of the stop, and Now needs
    // `position_`, which is cleared below.
    if (position_) {
        Apply(keeper_.OnPlaybackTime(Now()));
    }
    Apply(keeper_.OnStationStopped());
    loaded_ = false;
    position_.reset();
}

void SongRecorder::OnEngineLost() {
    OnStop();
    // Its replies will never come: what its writer wrote is not trusted.
    std::vector<std::uint64_t> lost;
    // The ids are collected first because DumpEnded applies keeper commands, which may add jobs
    // during the walk. Jobs in Preparing are left alone: StagingReady will find their stream gone
    // and fail them. Jobs in Finishing no longer need the engine.
    for (auto& [id, job] : jobs_) {
        if (job.stage == Stage::Asking || job.stage == Stage::Dumping) {
            job.problem = KeepProblem::EngineFailed;
            job.stage = Stage::Dumping;
            lost.push_back(id);
        }
    }
    for (const std::uint64_t id : lost) {
        DumpEnded(id, false);
    }
}

void SongRecorder::OnPosition(std::uint64_t load, double seconds) {
    // A poll answered after a stop or a newer load must not move the current stream's clock.
    if (load != load_ || !loaded_) {
        return;
    }
    position_ = StreamTime(seconds);
    positionClock_.start();
    Apply(keeper_.OnPlaybackTime(*position_));
    Query(Ask::CacheState, load_, "demuxer-cache-state", MPV_FORMAT_NODE);
}

void SongRecorder::OnTitle(const QString& title) {
    if (!loaded_) {
        return;
    }
    // The title's time: where playback is when the engine switches titles,
    // which it does in step with the audio.
    const std::uint64_t id = ++titles_;
    // The title waits here, with the load it belongs to, until the engine answers with its time;
    // only then does the keeper learn of it. The bit rate is tagged with the load instead, as it
    // concerns the whole stream.
    titleAsks_[id] = {load_, title.toStdString()};
    Query(Ask::BitRate, load_, "audio-bitrate", MPV_FORMAT_INT64);
    Query(Ask::TitleTime, id, "playback-time", MPV_FORMAT_DOUBLE);
}

void SongRecorder::OnReply(const mpv_event& event) {
    const std::uint64_t code = event.reply_userdata >> 8;
    const auto ask = static_cast<Ask>(code & 0x0F);
    const std::uint64_t id = code >> 4;
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    // The data of a Dump reply is not a property, so that case must look only at `event.error`.
    const bool answered = event.error >= 0 && property != nullptr;
    switch (ask) {
    case Ask::TitleTime: {
        const auto asked = titleAsks_.find(id);
        if (asked == titleAsks_.end()) {
            break;
        }
        // Copies the entry, since erasing it destroys the original. It is erased whatever the
        // answer, so a failed query leaves nothing behind; that title is then dropped.
        const auto [load, title] = asked->second;
        titleAsks_.erase(asked);
        if (load == load_ && loaded_ && answered && property->format == MPV_FORMAT_DOUBLE) {
            Apply(keeper_.OnTitle(StreamTime(*static_cast<const double*>(property->data)), title));
        }
        break;
    }
    case Ask::BitRate:
        if (id == load_ && answered && property->format == MPV_FORMAT_INT64) {
            keeper_.OnBitRate(*static_cast<const std::int64_t*>(property->data));
        }
        break;
    case Ask::CacheState:
        if (id == load_ && loaded_ && answered && property->format == MPV_FORMAT_NODE) {
            const auto& state = *static_cast<const mpv_node*>(property->data);
            // A state without a cache end removes the old limit, and Now then runs on the clock
            // alone.
            cacheEnd_.reset();
            if (const auto end = Number(Field(state, "cache-end"))) {
                cacheEnd_ = StreamTime(*end);
            }
            const mpv_node* ranges = Field(state, "seekable-ranges");
            if (ranges != nullptr && ranges->format == MPV_FORMAT_NODE_ARRAY) {
                std::optional<double> oldest;
                for (int i = 0; i < ranges->u.list->num; ++i) {
                    if (const auto start = Number(Field(ranges->u.list->values[i], "start"))) {
                        // Several ranges may be held at once, in any order; starts of 40.0 and
                        // 12.5 give 12.5.
                        oldest = std::min(oldest.value_or(*start), *start);
                    }
                }
                if (oldest) {
                    oldestHeld_ = StreamTime(*oldest);
                    // Set once for each load, as the baseline against which Keep detects pruning.
                    if (!firstOldestHeld_) {
                        firstOldestHeld_ = oldestHeld_;
                    }
                }
            }
        }
        break;
    case Ask::Codec: {
        const auto job = jobs_.find(id);
        if (job == jobs_.end() || job->second.stage != Stage::Asking) {
            break;
        }
        // If the query fails, an empty codec name goes to KeptFormatFor and the job carries on.
        const char* codec = answered && property->format == MPV_FORMAT_STRING
                                ? *static_cast<char* const*>(property->data)
                                : "";
        job->second.format = KeptFormatFor(codec);
        job->second.stage = Stage::Preparing;
        const std::string extension = job->second.format.extension;
        // The task gets copies and does not touch `jobs_`, which belongs to the GUI thread. Its
        // result returns there by a queued call.
        OnWorker([this, id, extension](Worker& worker) {
            KeptFolderError error = worker.Open();
            std::optional<std::string> staging;
            std::string enginePath;
            if (!error) {
                staging = worker.folder->CreateStaging(extension, error);
                if (staging) {
                    enginePath = worker.folder->PathFor(*staging);
                }
            }
            QMetaObject::invokeMethod(
                this,
                [this, id, staging, enginePath, error] {
                    StagingReady(id, staging, enginePath, error);
                },
                Qt::QueuedConnection);
        });
        break;
    }
    case Ask::Dump: {
        const auto job = jobs_.find(id);
        if (job == jobs_.end() || job->second.stage != Stage::Dumping) {
            break;
        }
        // An earlier problem, such as one OnLog took from the writer's own lines, is kept, as it
        // came first.
        if (event.error < 0 && job->second.problem == KeepProblem::None) {
            job->second.problem = KeepProblem::EngineFailed;
            job->second.detail = mpv_error_string(event.error);
        }
        // The engine's log lines about this file may still be queued behind
        // the reply: they are read before this runs.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                // The job is looked up again because it may have ended while this call was queued,
                // for instance in OnEngineLost; the stage check keeps DumpEnded from running twice
                // for it.
                const auto found = jobs_.find(id);
                if (found != jobs_.end() && found->second.stage == Stage::Dumping) {
                    DumpEnded(id, found->second.problem == KeepProblem::None);
                }
            },
            Qt::QueuedConnection);
        break;
    }
    }
}

bool SongRecorder::OnLog(const mpv_event_log_message& message) {
    if (std::string_view(message.prefix) != "recorder") {
        return false;
    }
    qCDebug(lcKeep).noquote() << "engine:" << QString::fromUtf8(message.text).trimmed();
    // In mpv a higher level number means a less severe message. Writer lines are claimed with true
    // even when they are ignored here.
    if (message.log_level > MPV_LOG_LEVEL_ERROR || !dumping_) {
        return true;
    }
    const auto job = jobs_.find(*dumping_);
    if (job == jobs_.end()) {
        return true;
    }
    // mpv ends its log lines with a newline, which must go before whole lines are compared with
    // the table.
    const QByteArray line = QByteArray(message.text).trimmed();
    const std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
    const bool fails = std::find(std::begin(WriterFailures), std::end(WriterFailures), text) !=
                       std::end(WriterFailures);
    // Only packet failures are counted, and the 51st in one job makes it fail. Only the first
    // problem found is recorded.
    if ((fails || (text == "Failed writing packet." &&
                   ++job->second.packetFailures > PacketFailuresAllowed)) &&
        job->second.problem == KeepProblem::None) {
        job->second.problem = KeepProblem::EngineFailed;
        job->second.detail = std::string(text);
    }
    return true;
}

bool SongRecorder::Idle() const {
    // A task queues its result before OnWorker queues the decrement, so this is still false while
    // a Kept signal is being handled.
    return jobs_.empty() && pendingWork_ == 0;
}

void SongRecorder::Apply(SongKeeper::Commands commands) {
    for (const KeepCommand& command : commands) {
        switch (command.kind) {
        case KeepCommand::Kind::StartWriting:
            Start(command);
            break;
        case KeepCommand::Kind::StopWriting:
            Stop(command);
            break;
        case KeepCommand::Kind::Finish:
        case KeepCommand::Kind::Discard:
            Finish(command);
            break;
        }
    }
}

void SongRecorder::Start(const KeepCommand& command) {
    Job job;
    job.load = load_;
    job.start = command;
    // The job is stored before the query goes out, so that the reply can find it.
    jobs_[command.id] = std::move(job);
    Query(Ask::Codec, command.id, "audio-codec-name", MPV_FORMAT_STRING);
}

void SongRecorder::Stop(const KeepCommand& command) {
    const auto found = jobs_.find(command.id);
    if (found == jobs_.end()) {
        return;
    }
    Job& job = found->second;
    // An engine already writing has to be interrupted; in the earlier stages it is enough to note
    // the end, which StagingReady and SendDump read later.
    if (job.stage == Stage::Dumping) {
        // The engine closes the file and then answers the dump-cache.
        toEngine_([tag = TagOf(Ask::Dump, command.id)](mpv_handle* engine) {
            mpv_abort_async_command(engine, tag);
            return -1; // no reply of its own
        });
        return;
    }
    // Ended before its dump began: it is written up to its end at once,
    // if the engine still holds the stream.
    job.to = command.to;
    job.stopped = true;
}

void SongRecorder::StagingReady(std::uint64_t id, std::optional<std::string> staging,
                                std::string enginePath, KeptFolderError error) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) {
        return;
    }
    Job& job = found->second;
    job.staging = staging.value_or(std::string());
    job.enginePath = std::move(enginePath);
    if (!staging) {
        job.problem = error.problem;
        job.detail = error.detail;
    } else if (!StreamHeld(job) || (job.stopped && !job.to)) {
        job.problem = KeepProblem::NothingHeld;
    }
    // The keeper still counts this job as being written, so the failure is reported to it like a
    // failed dump. Finish then removes a staging file that was already made.
    if (job.problem != KeepProblem::None) {
        job.stage = Stage::Dumping;
        DumpEnded(id, false);
        return;
    }
    SendDump(id);
}

bool SongRecorder::StreamHeld(const Job& job) const {
    return job.load == load_ && loaded_;
}

void SongRecorder::SendDump(std::uint64_t id) {
    Job& job = jobs_.at(id);
    job.stage = Stage::Dumping;
    // From here on OnLog attributes the writer's errors to this job, so it is set before the
    // command is sent.
    dumping_ = id;
    // A job stopped early ends at the time Stop recorded, otherwise at the end its start command
    // gave, if there was one. Starting at 12.5 with no end gives the words dump-cache, 12.500000,
    // no and the path.
    const std::optional<StreamTime> to = job.stopped ? job.to : job.start.to;
    std::vector<std::string> words = {"dump-cache", std::to_string(job.start.from.count()),
                                      to ? std::to_string(to->count()) : std::string("no"),
                                      job.enginePath};
    toEngine_([tag = TagOf(Ask::Dump, id), words = std::move(words)](mpv_handle* engine) {
        // The pointers refer to the strings in `words`, which the request owns, and mpv needs a
        // null pointer to end the list.
        std::vector<const char*> args;
        for (const std::string& word : words) {
            args.push_back(word.c_str());
        }
        args.push_back(nullptr);
        return mpv_command_async(engine, tag, args.data());
    });
}

void SongRecorder::DumpEnded(std::uint64_t id, bool ok) {
    // Cleared only if it is this job's, as a job that failed before its dump must not take the log
    // lines from another one being written.
    if (dumping_ == id) {
        dumping_.reset();
    }
    Apply(keeper_.OnWritingEnded(id, ok));
}

void SongRecorder::Finish(const KeepCommand& command) {
    const auto found = jobs_.find(command.id);
    if (found == jobs_.end()) {
        return;
    }
    found->second.stage = Stage::Finishing;
    const Job& job = found->second;
    // Even when the keeper says Finish, a recorded problem stops the file from being published.
    const bool ok = command.kind == KeepCommand::Kind::Finish && job.problem == KeepProblem::None;
    // The job is captured by value, so the keeping thread works on a snapshot while the map stays
    // with the GUI thread.
    OnWorker([this, id = command.id, job, ok, length = command.length](Worker& worker) {
        KeepReport report;
        report.title = job.start.title;
        report.station = job.start.station;
        report.folder = worker.path;
        report.problem = job.problem;
        report.detail = job.detail;
        if (ok && worker.folder) {
            const Descriptor staging = worker.folder->OpenStaging(job.staging);
            KeptFolderError error;
            if (!staging.Valid()) {
                error = {KeepProblem::EngineFailed, "its file is gone"};
            } else {
                const std::vector<KeptTag> tags =
                    KeptTags(job.format, job.start.title, job.start.station);
                std::optional<std::string> name = worker.folder->Publish(
                    job.start.title, job.start.station, job.format.extension,
                    [&](int output) {
                        const RemuxResult result =
                            RemuxKept(staging.Get(), output, job.format, length, tags);
                        // A length of 200 seconds with 197.5 written is a failure, while 198 or
                        // more passes. Without a length there is nothing to compare.
                        if (!result.error && length &&
                            result.written < *length - ShortfallAllowed) {
                            return KeptFolderError{KeepProblem::EngineFailed,
                                                   "it wrote less than was played"};
                        }
                        return result.error;
                    },
                    error);
                report.file = name.value_or(std::string());
            }
            report.problem = error.problem;
            report.detail = error.detail;
        } else if (report.problem == KeepProblem::None) {
            // Reached by a discarded job with no problem of its own, or when the folder is not
            // open; the report must not look like a success.
            report.problem = KeepProblem::EngineFailed;
        }
        // The staging file goes whether the song was kept, discarded or failed.
        if (worker.folder && !job.staging.empty()) {
            worker.folder->RemoveStaging(job.staging);
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, report] {
                // The job is erased before the report, so a slot connected to Kept no longer finds
                // it in the map.
                jobs_.erase(id);
                Report(report);
            },
            Qt::QueuedConnection);
    });
}

void SongRecorder::Report(KeepReport report) {
    if (report.Kept()) {
        qCInfo(lcKeep).noquote() << "kept" << QString::fromStdString(report.file);
    } else {
        qCInfo(lcKeep).noquote() << QString::fromStdString(KeepLine(report));
    }
    emit Kept(report);
}

void SongRecorder::OnWorker(std::function<void(Worker&)> work) {
    // Raised here and lowered through a queued call, so the counter is touched only on the GUI
    // thread and needs no lock.
    ++pendingWork_;
    pool_.start([this, work = std::move(work)] {
        work(*worker_);
        QMetaObject::invokeMethod(
            this, [this] { --pendingWork_; }, Qt::QueuedConnection);
    });
}

} // namespace tunelark::platform
