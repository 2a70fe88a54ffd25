/*
 * Serves test audio over HTTP or HTTPS from a thread of its own, and generates the audio and
 * certificates for it with command-line tools. StreamServer is the test's side: calls that touch
 * sockets are run on the server thread through Call, which waits for them, while routes, titles
 * and counters are shared under the worker's mutex_. On the server thread a connection goes from
 * Accept to Read, which answers its one request, and endless streams are then fed by Tick until
 * Drop removes them. Fixtures are made once per process and carry an error text when a tool
 * failed.
 */
#include "StreamServer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace tunelark::test {
namespace {

constexpr int TickMs = 50;

// What the server knows about one socket. Only the server thread touches it, so it needs no lock.
struct Connection {
    QByteArray request;
    QByteArray path;
    // Set once the request is complete, even if silence means that nothing is sent back. Drop
    // relies on it to know whether the connection was counted in open_.
    bool answered = false;
    // Sends nothing more but stays open; it is not cleared again.
    bool frozen = false;
    // Fed by Tick, and counted in streaming_ for as long as it is set.
    bool endless = false;
    StreamServer::Route route;
    qint64 offset = 0; // next byte of the looping body
    bool icy = false;  // metadata blocks go between the audio
    // Audio bytes sent since the last metadata block; stays below the route's icyMetaInt between
    // calls to Send.
    qint64 sinceMeta = 0;
};

} // namespace

// The part that lives on the server thread and owns the listening socket, the connections and the
// timer. Listen, Kill and SetSilent must run on that thread; AddRoute and SetStreamTitle only take
// the mutex and may be called from any.
class StreamServer::Worker : public QObject {
  public:
    Worker() {
        ticker_.setInterval(TickMs);
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] { Tick(); });
    }

    bool Listen(quint16 port, const QSslConfiguration* tls) {
        // Made on the first call and reused after Kill, so whether it speaks TLS is settled then
        // and `tls` is not looked at again.
        if (!server_) {
            if (tls != nullptr) {
                auto* server = new QSslServer(this);
                server->setSslConfiguration(*tls);
                server_ = server;
            } else {
                server_ = new QTcpServer(this);
            }
            // Not newConnection: a TLS connection is pending only after its handshake.
            QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, this,
                             [this] { Accept(); });
        }
        if (!server_->listen(QHostAddress::LocalHost, port)) {
            return false;
        }
        // Asks for the actual port, since `port` may be 0 for a free one.
        port_ = server_->serverPort();
        ticker_.start();
        return true;
    }

    void Kill() {
        if (server_) {
            server_->close();
        }
        // A copy of the keys, because Drop erases from connections_ during the loop.
        const auto sockets = connections_.keys();
        for (QTcpSocket* socket : sockets) {
            Drop(socket);
        }
    }

    void SetSilent(bool silent) {
        silent_ = silent;
        if (silent) {
            for (auto& connection : connections_) {
                // Connections frozen here stay so after SetSilent(false), which only lets new
                // requests be answered.
                connection.frozen = true;
            }
        }
    }

    void AddRoute(const QByteArray& path, const Route& route) {
        QMutexLocker lock(&mutex_);
        routes_.insert(path, route);
    }

    void SetStreamTitle(const QByteArray& path, const QByteArray& title) {
        QMutexLocker lock(&mutex_);
        titles_.insert(path, title);
    }

    quint16 port_ = 0;
    mutable QMutex mutex_; // guards what the test thread reads
    // Request targets with their query, in the order in which they arrived.
    QList<QByteArray> targets_;
    QHash<QByteArray, Route> routes_;
    QHash<QByteArray, QByteArray> titles_;
    // Connections whose request is complete and that are not yet dropped, silent ones included.
    int open_ = 0;
    // Endless streams now being fed, by path.
    QHash<QByteArray, int> streaming_;

  private:
    void Accept() {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            connections_.insert(socket, Connection{});
            QObject::connect(socket, &QTcpSocket::readyRead, this,
                             [this, socket] { Read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, this,
                             [this, socket] { Drop(socket); });
            // A TLS connection comes after its handshake, maybe with the
            // request already read.
            if (socket->bytesAvailable() > 0) {
                Read(socket);
            }
        }
    }

    void Read(QTcpSocket* socket) {
        auto it = connections_.find(socket);
        // One request per connection: later bytes are read and thrown away.
        if (it == connections_.end() || it->answered) {
            socket->readAll();
            return;
        }
        it->request += socket->readAll();
        // Bounds what a client can pile up without ending its header.
        if (it->request.size() > 16384) {
            Drop(socket);
            return;
        }
        const int end = it->request.indexOf("\r\n\r\n");
        if (end < 0) {
            // The header is still incomplete; the next readyRead goes on from here.
            return;
        }
        const QList<QByteArray> requestLine =
            it->request.left(it->request.indexOf("\r\n")).split(' ');
        // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1" and the path "/a". value(1) gives an
        // empty array when the line has no second word.
        const QByteArray target = requestLine.value(1);
        const QByteArray path =
            target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        it->answered = true;
        it->path = path;
        {
            QMutexLocker lock(&mutex_);
            // Counted before the silence check, so a test can see that a request arrived although
            // it gets no answer.
            targets_.append(target);
            ++open_;
        }
        if (silent_) {
            it->frozen = true;
            return;
        }
        Route route;
        {
            QMutexLocker lock(&mutex_);
            route = routes_.value(path, Route{Mode::NotFound, {}, {}, 0, 0});
        }
        // The connection keeps its own copy, so a later AddRoute for the path affects new requests
        // and not a running stream.
        it->route = route;
        switch (route.mode) {
        case Mode::NotFound:
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                          "not found");
            // disconnectFromHost sends what is still buffered before it closes; its disconnected
            // signal then leads to Drop.
            socket->disconnectFromHost();
            break;
        case Mode::GarbageReply:
            // Random bytes in place of a status line, so that the reply is not HTTP at all.
            socket->write(Random(4096));
            socket->disconnectFromHost();
            break;
        case Mode::GarbageBody:
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n");
            // Here the header is proper and only the audio is noise.
            socket->write(Random(65536));
            socket->disconnectFromHost();
            break;
        case Mode::File:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + route.contentType +
                          "\r\nContent-Length: " + QByteArray::number(route.body.size()) +
                          "\r\nConnection: close\r\n\r\n");
            socket->write(route.body);
            socket->disconnectFromHost();
            break;
        case Mode::Endless: {
            // An Icecast-like answer without length.
            it->icy = route.icyMetaInt > 0 && it->request.toLower().contains("\r\nicy-metadata: 1");
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + route.contentType +
                          "\r\nicy-name: test tone\r\nCache-Control: no-cache\r\n" +
                          (it->icy ? "icy-metaint: " + QByteArray::number(route.icyMetaInt) + "\r\n"
                                   : QByteArray()) +
                          "\r\n");
            it->endless = true;
            // The burst goes out at once, ahead of the steady pace that Tick keeps. It comes
            // before the lock below because Send may take the same non-recursive mutex in
            // MetadataBlock.
            Send(socket, *it, route.burstBytes);
            QMutexLocker lock(&mutex_);
            ++streaming_[path];
            break;
        }
        }
    }

    // Writes `bytes` of audio from the looping body; metadata blocks come on top of that number.
    // With a body of 1000, offset 900 and an interval of 250 just begun, 300 bytes go out as 100
    // to the end of the body, 150 from its start, a metadata block, then 50, which leaves the
    // offset at 200.
    void Send(QTcpSocket* socket, Connection& connection, qint64 bytes) {
        const QByteArray& body = connection.route.body;
        // An empty body would give chunks of 0 and an endless loop.
        if (body.isEmpty()) {
            return;
        }
        while (bytes > 0) {
            qint64 chunk = std::min<qint64>(bytes, body.size() - connection.offset);
            if (connection.icy) {
                // Stops the chunk exactly at the interval, where the client expects the length
                // byte.
                chunk = std::min<qint64>(chunk, connection.route.icyMetaInt - connection.sinceMeta);
            }
            socket->write(body.constData() + connection.offset, chunk);
            connection.offset = (connection.offset + chunk) % body.size();
            bytes -= chunk;
            // The counter advances inside the condition, and only for clients that receive
            // metadata.
            if (connection.icy && (connection.sinceMeta += chunk) == connection.route.icyMetaInt) {
                socket->write(MetadataBlock(connection.path));
                connection.sinceMeta = 0;
            }
        }
    }

    // One ICY metadata block: a length byte (in units of 16) and the text,
    // padded with zeros.
    QByteArray MetadataBlock(const QByteArray& path) {
        QByteArray text;
        {
            QMutexLocker lock(&mutex_);
            text = "StreamTitle='" + titles_.value(path) + "';";
        }
        // Rounded up to whole units: the title "Song" makes 19 bytes of text, so 2 units with 13
        // zeros, and 33 bytes with the length byte.
        const qsizetype units = (text.size() + 15) / 16;
        text.append(QByteArray(units * 16 - text.size(), '\0'));
        return char(units) + text;
    }

    void Tick() {
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (!it->endless) {
                continue;
            }
            if (it->frozen) {
                if (it->endless) {
                    // Cleared together with the count, so that neither the next tick nor Drop
                    // subtracts this stream again.
                    it->endless = false;
                    QMutexLocker lock(&mutex_);
                    --streaming_[it->path];
                }
                continue;
            }
            // Keep the send buffer small, as a real-time source would.
            if (it.key()->bytesToWrite() < it->route.bytesPerSecond) {
                // One tick's share: at 16000 bytes a second, 16000 * 50 / 1000 = 800 bytes. With a
                // second's worth still unsent the tick is skipped, so a client that does not read
                // cannot make the buffer grow without end.
                Send(it.key(), *it, it->route.bytesPerSecond * TickMs / 1000);
            }
        }
    }

    // Forgets a connection and takes it out of the counts. A second call for the same socket finds
    // nothing and does no harm.
    void Drop(QTcpSocket* socket) {
        auto it = connections_.find(socket);
        if (it == connections_.end()) {
            return;
        }
        {
            QMutexLocker lock(&mutex_);
            if (it->answered) {
                --open_;
            }
            if (it->endless) {
                --streaming_[it->path];
            }
        }
        connections_.erase(it);
        // Disconnected first, because abort() can emit disconnected, which would call Drop again.
        socket->disconnect(this);
        socket->abort();
        // Drop may be running inside one of the socket's own signals, so the socket must not be
        // deleted on the spot.
        socket->deleteLater();
    }

    static QByteArray Random(int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes) {
            c = static_cast<char>(QRandomGenerator::global()->bounded(256));
        }
        return bytes;
    }

    QTcpServer* server_ = nullptr;
    QTimer ticker_{this}; // a child, so that it moves to the server thread too
    QHash<QTcpSocket*, Connection> connections_;
    bool silent_ = false;
};

StreamServer::StreamServer() {
    thread_.setObjectName(QStringLiteral("stream server"));
    thread_.start();
    // Made without a parent, which moveToThread requires. The listening socket is created later,
    // in Listen, and so belongs to the server thread from the start.
    worker_ = new Worker;
    worker_->moveToThread(&thread_);
}

StreamServer::~StreamServer() {
    // Sockets have to be closed on their own thread, so this happens while its event loop still
    // runs; quit() comes after.
    Call([this] {
        worker_->Kill();
        worker_->deleteLater(); // goes when the thread ends
    });
    thread_.quit();
    thread_.wait();
}

// Runs fn on the server thread and returns when it is done, so fn may refer to the caller's
// locals. Calling it from the server thread itself would deadlock.
void StreamServer::Call(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(worker_, fn, Qt::BlockingQueuedConnection);
}

bool StreamServer::Listen(quint16 port) {
    bool ok = false;
    Call([&] { ok = worker_->Listen(port, tls_ ? &*tls_ : nullptr); });
    if (ok) {
        // Read without the lock: Call has returned, and port_ is written only in the worker's
        // Listen. After a failure the earlier port stays.
        port_ = worker_->port_;
    }
    return ok;
}

bool StreamServer::ListenTls(const QByteArray& certificatePem, const QByteArray& keyPem) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
    // The server does not ask clients for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Also switches Url to https. It has to be set before the first Listen, which decides the kind
    // of server.
    tls_ = tls;
    return Listen();
}

QString StreamServer::Url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

void StreamServer::AddRoute(const QByteArray& path, const Route& route) {
    // Needs no Call, since the mutex guards the routes; it works before Listen as well as during a
    // stream.
    worker_->AddRoute(path, route);
}

StreamServer::Route StreamServer::EndlessRoute(const QByteArray& body) {
    Route route;
    route.mode = Mode::Endless;
    route.body = body;
    return route;
}

void StreamServer::SetStreamTitle(const QByteArray& path, const QByteArray& title) {
    worker_->SetStreamTitle(path, title);
}

void StreamServer::Kill() {
    Call([this] { worker_->Kill(); });
}

bool StreamServer::Revive() {
    // The same port keeps earlier addresses valid. The worker survived Kill, so its routes, titles
    // and recorded targets are still there.
    return Listen(port_);
}

void StreamServer::SetSilent(bool silent) {
    Call([this, silent] { worker_->SetSilent(silent); });
}

QList<QByteArray> StreamServer::Targets() const {
    QMutexLocker lock(&worker_->mutex_);
    return worker_->targets_;
}

int StreamServer::RequestCount(const QByteArray& path) const {
    int count = 0;
    for (const QByteArray& target : Targets()) {
        // "/a" counts "/a" and "/a?x=1" but not "/ab".
        if (target == path || target.startsWith(path + '?')) {
            ++count;
        }
    }
    return count;
}

int StreamServer::OpenConnections() const {
    QMutexLocker lock(&worker_->mutex_);
    return worker_->open_;
}

int StreamServer::StreamingConnections(const QByteArray& path) const {
    QMutexLocker lock(&worker_->mutex_);
    return worker_->streaming_.value(path);
}

namespace {

bool RunTool(const QString& program, const QStringList& arguments, QString& error) {
    QProcess process;
    process.start(program, arguments);
    // Covers a program that could not be started, one still running after 60 s, a crash and a
    // non-zero exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") +
                QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return false;
    }
    return true;
}

AudioFixtures MakeFixtures() {
    AudioFixtures fixtures;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fixtures.error = QStringLiteral("no temporary folder");
        return fixtures;
    }
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QString mp3 = dir.filePath(QStringLiteral("tone.mp3"));
    const QString ogg = dir.filePath(QStringLiteral("tone.ogg"));
    // Four seconds of a 440 Hz sine at half volume.
    const QStringList tone = {QStringLiteral("synth"), QStringLiteral("4"),
                              QStringLiteral("sine"),  QStringLiteral("440"),
                              QStringLiteral("vol"),   QStringLiteral("0.5")};
    const QStringList format = {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                QStringLiteral("-c"), QStringLiteral("2")};
    // The order matters, as lame reads the wav file made by the first step; the first failure
    // skips the rest and leaves its message in fixtures.error.
    if (!RunTool(QStringLiteral("sox"), format + QStringList{wav} + tone, fixtures.error) ||
        !RunTool(QStringLiteral("lame"),
                 {QStringLiteral("--quiet"), QStringLiteral("-t"), QStringLiteral("-b"),
                  QStringLiteral("128"), wav, mp3},
                 fixtures.error) ||
        !RunTool(QStringLiteral("sox"), format + QStringList{ogg} + tone, fixtures.error)) {
        return fixtures;
    }
    QFile mp3File(mp3);
    QFile oggFile(ogg);
    if (mp3File.open(QIODevice::ReadOnly) && oggFile.open(QIODevice::ReadOnly)) {
        fixtures.mp3 = mp3File.readAll();
        fixtures.ogg = oggFile.readAll();
    }
    // Also catches files that could not be opened, whose arrays were left empty.
    if (fixtures.mp3.isEmpty() || fixtures.ogg.isEmpty()) {
        fixtures.error = QStringLiteral("the generated audio files are empty");
    }
    return fixtures;
}

} // namespace

const AudioFixtures& Fixtures() {
    // Made on the first call and kept for the whole process, a failure included.
    static const AudioFixtures fixtures = MakeFixtures();
    return fixtures;
}

namespace {

TlsFixture MakeTlsFixture() {
    TlsFixture fixture;
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString certificate = dir.filePath(QStringLiteral("certificate.pem"));
    // A certificate for the loopback address, and one for another host.
    for (const auto& [name, subject] :
         {std::pair{QStringLiteral("loopback"), QStringLiteral("IP:127.0.0.1")},
          std::pair{QStringLiteral("other"), QStringLiteral("DNS:other.example")}}) {
        // -nodes leaves the key without a passphrase, so that ListenTls can load it from the PEM
        // text alone. Both certificates share the subject and differ in their subjectAltName.
        if (!RunTool(QStringLiteral("openssl"),
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=test"),
                      QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + subject,
                      QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate},
                     fixture.error)) {
            return fixture;
        }
        // Both rounds write to the same two paths, so the contents are read before the next round
        // replaces them.
        QFile keyFile(key);
        QFile certificateFile(certificate);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
            fixture.error = QStringLiteral("no certificate was written");
            return fixture;
        }
        (name == QStringLiteral("loopback") ? fixture.loopbackKey : fixture.otherKey) =
            keyFile.readAll();
        (name == QStringLiteral("loopback") ? fixture.loopbackCertificate
                                            : fixture.otherCertificate) = certificateFile.readAll();
    }
    return fixture;
}

} // namespace

const TlsFixture& TlsFixtures() {
    static const TlsFixture fixture = MakeTlsFixture();
    return fixture;
}

} // namespace tunelark::test
