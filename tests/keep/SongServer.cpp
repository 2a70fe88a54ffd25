/*
 * Makes a run of sine-tone songs with ffmpeg, once per process, and plays it to HTTP clients on
 * the local host, paced by the clock like a live station. The fixtures pair each packet's byte
 * position with its time, so a stream can send just what is due and name the song at a byte. A
 * worker on a thread of its own holds the sockets, routes and timer; the public methods reach it
 * by blocking calls, except the list of sent titles, which is read under a mutex. Listening comes
 * before asking for an address, since it sets the port.
 */
#include "SongServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

QByteArray SongRun::Title(int song) {
    return "Artist " + QByteArray::number(song) + " - Song " + QByteArray::number(song);
}

// Finds the last packet that starts at or before the byte, then steps back to the first packet
// sharing its position. With positions 0, 400, 400, 900, byte 500 falls in the second 400, and the
// time of the first 400 is given.
double SongStream::SecondsAt(qint64 offset) const {
    const auto after = std::upper_bound(packetBytes.begin(), packetBytes.end(), offset);
    // Also covers an empty map; std::prev below would otherwise step in front of the beginning.
    if (after == packetBytes.begin()) {
        return 0.0;
    }
    // The first packet of that place: Ogg's packets all map to their page.
    const auto first = std::lower_bound(packetBytes.begin(), after, *std::prev(after));
    return packetSeconds.at(std::distance(packetBytes.begin(), first));
}

// A song's first byte already counts as that song, and bytes after the last start stay with the
// last song. The walk relies on songBytes being in ascending order.
int SongStream::SongAt(qint64 offset) const {
    int song = 0;
    while (song + 1 < songBytes.size() && songBytes.at(song + 1) <= offset) {
        ++song;
    }
    return song;
}

const SongStream& SongFixtures::Stream(SongFormat format) const {
    switch (format) {
    case SongFormat::Aac:
        return aac;
    case SongFormat::Vorbis:
        return vorbis;
    // Leaves the switch for the return below, so that every path returns a stream.
    case SongFormat::Mp3:
        break;
    }
    return mp3;
}

namespace {

// Waits up to two minutes. A program that cannot start, times out, crashes or exits with a
// non-zero code gives false and its error output in `error`; `output` is written only on success.
bool Run(const QString& program, const QStringList& arguments, QString& error,
         QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") +
                QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return false;
    }
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    return true;
}

// A file that cannot be opened looks like an empty one, so callers check for emptiness.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QStringList Quiet = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-y")};

// Encodes the run's wave file and maps its packets with ffprobe.
bool Encode(const QString& wav, const QString& out, const QStringList& codec,
            const QByteArray& contentType, SongStream& stream, QString& error) {
    // Source tags are dropped and bitexact keeps encoder details out of the container.
    if (!Run(QStringLiteral("ffmpeg"),
             Quiet + QStringList{QStringLiteral("-i"), wav} + codec +
                 QStringList{QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                             QStringLiteral("-fflags"), QStringLiteral("+bitexact"), out},
             error)) {
        return false;
    }
    QByteArray packets;
    // Gives one line per packet, time first and byte position second, such as "0.026,417".
    if (!Run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
              QStringLiteral("packet=pts_time,pos"), QStringLiteral("-of"),
              QStringLiteral("csv=p=0"), out},
             error, &packets)) {
        return false;
    }
    stream.body = ReadAll(out);
    stream.contentType = contentType;
    for (const QByteArray& line : packets.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool timeOk = false;
        bool posOk = false;
        const double seconds = fields.value(0).toDouble(&timeOk);
        const qint64 pos = fields.value(1).toLongLong(&posOk);
        // Lines without both numbers, such as the blank last one, are skipped. Positions that go
        // backwards are dropped too, because the binary searches need packetBytes sorted; equal
        // ones stay, as Ogg packets share a page.
        if (timeOk && posOk && (stream.packetBytes.isEmpty() || pos >= stream.packetBytes.back())) {
            stream.packetBytes.append(pos);
            // Encoder delay can give the first packets a negative time; they count as the start.
            // Both lists grow together, so one index serves both.
            stream.packetSeconds.append(std::max(seconds, 0.0));
        }
    }
    // A song's first byte: the start of the packet (for Ogg, which maps only
    // its pages, of the page) that holds its first sample.
    stream.songBytes.append(0);
    for (int song = 1; song < SongRun::Songs; ++song) {
        const double begins = song * SongRun::SongSeconds;
        // The packet wanted is the one before the first that starts later. For a song at 12 s and
        // packets at 11.98 and 12.01, the search finds 12.01 and one step back gives 11.98, which
        // holds the sample. The extra millisecond lets a packet printed as 12.0004 count as
        // starting on time.
        const auto after = std::upper_bound(stream.packetSeconds.begin(),
                                            stream.packetSeconds.end(), begins + 0.001);
        if (after != stream.packetSeconds.begin()) {
            stream.songBytes.append(
                stream.packetBytes.at(std::distance(stream.packetSeconds.begin(), after) - 1));
        }
    }
    // A song that found no packet above was not appended, so a short list shows up here; SongAt
    // would otherwise number the later songs wrongly.
    if (stream.body.isEmpty() || stream.songBytes.size() != SongRun::Songs) {
        error = QStringLiteral("could not map the songs of ") + out;
        return false;
    }
    return true;
}

// All formats are encoded from one wave file, so a song begins at the same moment in each.
// Everything is read into memory before the temporary folder goes with `dir`. On failure the
// function returns early with `error` set and the remaining fixtures empty.
SongFixtures MakeSongs() {
    SongFixtures fixtures;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fixtures.error = QStringLiteral("no temporary folder");
        return fixtures;
    }
    QStringList inputs;
    QString graph;
    for (int song = 0; song < SongRun::Songs; ++song) {
        inputs << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
               << QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=44100")
                      .arg(SongRun::ToneHz(song))
                      .arg(SongRun::SongSeconds);
        graph += QStringLiteral("[%1:a]").arg(song);
    }
    // For three songs the graph reads
    // "[0:a][1:a][2:a]concat=n=3:v=0:a=1,aformat=channel_layouts=stereo[a]": the tones are joined
    // end to end, then made stereo.
    graph +=
        QStringLiteral("concat=n=%1:v=0:a=1,aformat=channel_layouts=stereo[a]").arg(SongRun::Songs);
    const QString wav = dir.filePath(QStringLiteral("songs.wav"));
    QString& error = fixtures.error;
    if (!Run(QStringLiteral("ffmpeg"),
             Quiet + inputs +
                 QStringList{QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                             QStringLiteral("[a]"), wav},
             error)) {
        return fixtures;
    }
    const QStringList bitRate = {QStringLiteral("-b:a"), QStringLiteral("128k")};
    // The Xing frame and ID3 tag are turned off so that the MP3 body begins with plain audio, as a
    // live stream does. The || chain stops at the first encoding that fails, keeping its error.
    if (!Encode(wav, dir.filePath(QStringLiteral("songs.mp3")),
                QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")} + bitRate +
                    QStringList{QStringLiteral("-write_xing"), QStringLiteral("0"),
                                QStringLiteral("-id3v2_version"), QStringLiteral("0")},
                "audio/mpeg", fixtures.mp3, error) ||
        !Encode(wav, dir.filePath(QStringLiteral("songs.aac")),
                QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")} + bitRate +
                    QStringList{QStringLiteral("-f"), QStringLiteral("adts")},
                "audio/aac", fixtures.aac, error) ||
        !Encode(wav, dir.filePath(QStringLiteral("songs.ogg")),
                QStringList{QStringLiteral("-c:a"), QStringLiteral("libvorbis")} + bitRate,
                "application/ogg", fixtures.vorbis, error)) {
        return fixtures;
    }
    const QString hls = dir.filePath(QStringLiteral("hls"));
    QDir().mkpath(hls);
    const QString playlist = hls + QStringLiteral("/all.m3u8");
    // List size 0 keeps every segment in the playlist; ffmpeg would otherwise list only the latest
    // few. The sliding window is cut later, when serving.
    if (!Run(QStringLiteral("ffmpeg"),
             Quiet +
                 QStringList{QStringLiteral("-i"), wav, QStringLiteral("-c:a"),
                             QStringLiteral("aac")} +
                 bitRate +
                 QStringList{QStringLiteral("-f"), QStringLiteral("hls"),
                             QStringLiteral("-hls_time"), QStringLiteral("2"),
                             QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                             QStringLiteral("-hls_segment_filename"),
                             hls + QStringLiteral("/seg%d.ts"), playlist},
             error)) {
        return fixtures;
    }
    for (const QByteArray& line : ReadAll(playlist).split('\n')) {
        if (line.startsWith("#EXTINF:")) {
            // The tag is 8 characters long, so "#EXTINF:2.020136," yields 2.020136.
            fixtures.hls.seconds.append(line.mid(8, line.indexOf(',') - 8).toDouble());
        }
    }
    for (qsizetype i = 0; i < fixtures.hls.seconds.size(); ++i) {
        fixtures.hls.segments.append(ReadAll(hls + QStringLiteral("/seg%1.ts").arg(i)));
        if (fixtures.hls.segments.back().isEmpty()) {
            error = QStringLiteral("missing HLS segment %1").arg(i);
            return fixtures;
        }
    }
    if (fixtures.hls.segments.size() < 3) {
        error = QStringLiteral("too few HLS segments");
    }
    return fixtures;
}

constexpr int TickMs = 20;

// State of one streaming client. `offset` and `sinceMeta` count audio bytes only, never metadata,
// so `offset` can be looked up directly in the stream's maps.
struct IcyConnection {
    SongServer::IcyRoute route;
    QByteArray path;
    QElapsedTimer clock;
    qint64 offset = 0;
    qint64 sinceMeta = 0;
    bool icy = false;
    QByteArray lastTitle;
};

// The clock belongs to the route, not to a client: all listeners of a path see the same window.
struct HlsState {
    SongServer::HlsRoute route;
    std::optional<QElapsedTimer> clock; // from the first playlist request
};

} // namespace

// The static is initialised once even if two threads ask together. The first caller waits for all
// the ffmpeg runs, and a failure is kept for the rest of the process.
const SongFixtures& Songs() {
    static const SongFixtures fixtures = MakeSongs();
    return fixtures;
}

class SongServer::Worker : public QObject {
  public:
    Worker() {
        ticker_.setInterval(TickMs);
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] { Tick(); });
    }

    bool Listen() {
        // Made here rather than in the constructor, so that it is created on the thread that runs
        // it.
        server_ = new QTcpServer(this);
        QObject::connect(server_, &QTcpServer::newConnection, this, [this] { Accept(); });
        if (!server_->listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        port_ = server_->serverPort();
        ticker_.start();
        return true;
    }

    void Close() {
        ticker_.stop();
        for (auto it = icy_.begin(); it != icy_.end(); ++it) {
            // abort() emits disconnected at once, but the handler set in Accept only queues its
            // clean-up, so icy_ does not change under this loop.
            it.key()->abort();
            it.key()->deleteLater();
        }
        icy_.clear();
        if (server_) {
            server_->close();
        }
    }

    quint16 port_ = 0;
    QHash<QByteArray, SongServer::IcyRoute> icyRoutes_;
    QHash<QByteArray, HlsState> hlsRoutes_;
    mutable QMutex mutex_; // guards sent_, which the test thread reads
    QHash<QByteArray, QList<SongServer::SentTitle>> sent_;

  private:
    void Accept() {
        // One signal may stand for several waiting connections, hence the loop.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this,
                             [this, socket] { Read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Later: this may come in the middle of one of our writes to
                // the socket, with its connection's state in hand.
                QMetaObject::invokeMethod(
                    this,
                    [this, socket] {
                        icy_.remove(socket);
                        requests_.remove(socket);
                        socket->deleteLater();
                    },
                    Qt::QueuedConnection);
            });
        }
    }

    // A request may arrive in pieces, which are gathered until the blank line that ends the
    // headers. A client already being streamed to has its input drained and ignored.
    void Read(QTcpSocket* socket) {
        if (icy_.contains(socket)) {
            socket->readAll();
            return;
        }
        QByteArray& request = requests_[socket];
        request += socket->readAll();
        if (request.size() > 16384) {
            socket->abort();
            return;
        }
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        // From "GET /live/seg3.ts?x=1 HTTP/1.1" this takes the second word, and the next step cuts
        // the query, leaving "/live/seg3.ts".
        const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
        const QByteArray path =
            target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const bool wantsMeta = request.toLower().contains("\r\nicy-metadata: 1");
        // `request` refers into this hash and is dead from here on; `path` and `wantsMeta` are
        // already copies.
        requests_.remove(socket);
        if (icyRoutes_.contains(path)) {
            StartIcy(socket, path, wantsMeta);
        } else {
            Reply(socket, HlsReply(path));
        }
    }

    struct Answer {
        int status = 404;
        QByteArray type;
        QByteArray body;
    };

    static void Reply(QTcpSocket* socket, const Answer& answer) {
        socket->write("HTTP/1.1 " + QByteArray(answer.status == 200 ? "200 OK" : "404 Not Found") +
                      "\r\nContent-Type: " + answer.type +
                      "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer.body);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
    }

    Answer HlsReply(const QByteArray& path) {
        const SongSegments& hls = Songs().hls;
        for (auto it = hlsRoutes_.begin(); it != hlsRoutes_.end(); ++it) {
            const QByteArray folder = it.key().left(it.key().lastIndexOf('/') + 1);
            // Counted before the clock starts, so the first playlist shows exactly the opening
            // window.
            const int ready = Ready(*it);
            if (path == it.key()) {
                if (!it->clock) {
                    it->clock.emplace();
                    it->clock->start();
                }
                return {200, "application/vnd.apple.mpegurl", Playlist(*it, ready)};
            }
            if (path.startsWith(folder + "seg") && path.endsWith(".ts")) {
                bool ok = false;
                // For "/live/seg12.ts" the folder is 6 characters, so this takes 14 - 6 - 6 = 2
                // characters from position 9: "12". A segment not yet ready gets a 404, while one
                // that has left the window is still served.
                const int n =
                    path.mid(folder.size() + 3, path.size() - folder.size() - 6).toInt(&ok);
                if (ok && n >= 0 && n < ready) {
                    return {200, "video/mp2t", hls.segments.at(n)};
                }
            }
        }
        return {404, "text/plain", "not found"};
    }

    // The segments ready by now: a window's worth at the first request, one
    // more each time the last one's length has passed.
    static int Ready(const HlsState& state) {
        const SongSegments& hls = Songs().hls;
        const int count = static_cast<int>(hls.segments.size());
        int ready = std::min(state.route.window, count);
        if (!state.clock) {
            return ready;
        }
        // With a window of 4, segments of 2 s and speed 1, 5 s on the clock pays for two more and
        // leaves 1 s: 6 are ready. The length waited is that of the segment about to be added.
        double due = state.clock->elapsed() / 1000.0 * state.route.speed;
        while (ready < count && due >= hls.seconds.at(ready)) {
            due -= hls.seconds.at(ready);
            ++ready;
        }
        return ready;
    }

    static QByteArray Playlist(const HlsState& state, int ready) {
        const SongSegments& hls = Songs().hls;
        // With 6 ready and a window of 4, segments 2 to 5 are listed and the media sequence is 2,
        // by which a player matches segments between reloads.
        const int first = std::max(0, ready - state.route.window);
        const double longest = *std::max_element(hls.seconds.begin(), hls.seconds.end());
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                          QByteArray::number(static_cast<int>(std::ceil(longest))) +
                          "\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(first) + "\n";
        for (int n = first; n < ready; ++n) {
            text += "#EXTINF:" + QByteArray::number(hls.seconds.at(n), 'f', 6) + ",\nseg" +
                    QByteArray::number(n) + ".ts\n";
        }
        // Tells the player that no more segments will come, so it stops reloading.
        if (ready == hls.segments.size()) {
            text += "#EXT-X-ENDLIST\n";
        }
        return text;
    }

    void StartIcy(QTcpSocket* socket, const QByteArray& path, bool wantsMeta) {
        IcyConnection connection;
        connection.route = icyRoutes_.value(path);
        connection.path = path;
        // Blocks go only to a client that asked for them; to others they would be noise in the
        // audio.
        connection.icy = wantsMeta && connection.route.metaInt > 0;
        connection.clock.start();
        const SongStream& stream = Songs().Stream(connection.route.format);
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + stream.contentType +
                      "\r\nicy-name: Lab FM\r\n" +
                      (connection.icy
                           ? "icy-metaint: " + QByteArray::number(connection.route.metaInt) + "\r\n"
                           : QByteArray()) +
                      "\r\n");
        {
            QMutexLocker lock(&mutex_);
            // The record covers the latest connection to a path; an earlier one's titles are
            // dropped.
            sent_[path].clear();
        }
        icy_.insert(socket, connection);
        // Works on the copy stored in the hash, so the progress made here is still there at the
        // next tick.
        Send(socket, icy_[socket]);
    }

    void Tick() {
        for (auto it = icy_.begin(); it != icy_.end(); ++it) {
            if (it.key()->state() == QAbstractSocket::ConnectedState) {
                Send(it.key(), *it);
            }
        }
    }

    // Sends the audio that is due by now, with its metadata blocks.
    void Send(QTcpSocket* socket, IcyConnection& c) {
        const SongStream& stream = Songs().Stream(c.route.format);
        // At speed 1 with a 1 s burst, 2 s after connecting everything up to 3 s is due.
        const double due = c.clock.elapsed() / 1000.0 * c.route.speed + c.route.burstSeconds;
        const auto pending =
            std::upper_bound(stream.packetSeconds.begin(), stream.packetSeconds.end(), due);
        // Stops where the first packet not yet due begins, so packets go out whole, and an Ogg
        // page waits until its last packet is due.
        const qint64 limit =
            pending == stream.packetSeconds.end()
                ? stream.body.size()
                : stream.packetBytes.at(std::distance(stream.packetSeconds.begin(), pending));
        while (c.offset < limit) {
            qint64 chunk = limit - c.offset;
            if (c.icy) {
                // Ends the chunk where a block belongs. With an interval of 16000, 15000 already
                // sent and 2000 due, it writes 1000, a block, then the other 1000.
                chunk = std::min(chunk, c.route.metaInt - c.sinceMeta);
            }
            socket->write(stream.body.constData() + c.offset, chunk);
            c.offset += chunk;
            if (c.icy && (c.sinceMeta += chunk) == c.route.metaInt) {
                socket->write(MetadataBlock(stream, c));
                c.sinceMeta = 0;
            }
        }
        if (c.offset >= stream.body.size()) {
            socket->disconnectFromHost();
        }
    }

    // The title of the song of the last byte sent, once; an empty block
    // while it stays the same.
    QByteArray MetadataBlock(const SongStream& stream, IcyConnection& c) {
        // `offset` is already past the last byte sent, hence the minus one. A new title can
        // therefore trail the song's start by up to one interval.
        const QByteArray title = SongRun::Title(stream.SongAt(c.offset - 1));
        if (title == c.lastTitle) {
            return QByteArray(1, '\0');
        }
        c.lastTitle = title;
        {
            QMutexLocker lock(&mutex_);
            sent_[c.path].append({c.offset, title});
        }
        QByteArray text = "StreamTitle='" + title + "';";
        // The length byte counts units of 16, so the text is padded with zeros. A text of 32 bytes
        // needs 2 units and no padding; one of 34 needs 3 units and 14 zeros.
        const qsizetype units = (text.size() + 15) / 16;
        text.append(QByteArray(units * 16 - text.size(), '\0'));
        return char(units) + text;
    }

    QTcpServer* server_ = nullptr;
    // Being a child of the worker, the timer moves with it to the server thread.
    QTimer ticker_{this};
    QHash<QTcpSocket*, QByteArray> requests_;
    QHash<QTcpSocket*, IcyConnection> icy_;
};

SongServer::SongServer() {
    thread_.setObjectName(QStringLiteral("song server"));
    thread_.start();
    worker_ = new Worker;
    worker_->moveToThread(&thread_);
}

// The order matters: sockets are closed and the worker's deletion is requested on its own thread,
// and only then is the event loop stopped and waited for.
SongServer::~SongServer() {
    Call([this] {
        worker_->Close();
        worker_->deleteLater();
    });
    thread_.quit();
    thread_.wait();
}

// Returns once `fn` has run on the server thread, so callers may capture locals by reference.
// Calling it from that thread would deadlock.
void SongServer::Call(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(worker_, fn, Qt::BlockingQueuedConnection);
}

bool SongServer::Listen() {
    bool ok = false;
    Call([&] { ok = worker_->Listen(); });
    port_ = worker_->port_;
    return ok;
}

QString SongServer::Url(const QByteArray& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromLatin1(path));
}

// Adding a path again replaces its route for later connections; a running one keeps its own copy.
void SongServer::AddIcyRoute(const QByteArray& path, const IcyRoute& route) {
    Call([&] { worker_->icyRoutes_.insert(path, route); });
}

// Adding a path again also clears its clock, so the window starts over.
void SongServer::AddHlsRoute(const QByteArray& path, const HlsRoute& route) {
    Call([&] { worker_->hlsRoutes_.insert(path, HlsState{route, std::nullopt}); });
}

// Needs only the lock, not a turn on the server thread. A path nobody has connected to gives an
// empty list.
QList<SongServer::SentTitle> SongServer::SentTitles(const QByteArray& path) const {
    QMutexLocker lock(&worker_->mutex_);
    return worker_->sent_.value(path);
}
