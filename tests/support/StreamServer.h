#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>

namespace tunelark::test {

// A small HTTP server on 127.0.0.1 for the stream tests, running on a thread
// of its own so that it answers whatever the test's GUI thread is doing.
// It serves audio files, endless streams paced at their bit rate, playlists,
// 404s and garbage, and can be killed, brought back on the same port or made
// to hold its connections open without sending.
class StreamServer {
  public:
    enum class Mode {
        File,         // the body with a Content-Length, then close
        Endless,      // the body again and again, at bytesPerSecond, never closing
        NotFound,     // 404
        GarbageReply, // random bytes instead of an HTTP answer
        GarbageBody,  // 200 with an audio type and random bytes as the body
    };
    struct Route {
        Mode mode = Mode::File;
        QByteArray body;
        QByteArray contentType = "audio/mpeg";
        int bytesPerSecond = 16000; // Endless: 128 kbit/s
        int burstBytes = 16000;     // Endless: sent at once, as Icecast does
        // Endless: with a client that asks for metadata (Icy-MetaData: 1),
        // a metadata block after every icyMetaInt bytes of audio, carrying
        // the path's StreamTitle (see SetStreamTitle). 0: no metadata.
        int icyMetaInt = 0;
    };
    // An endless stream of `body`, with the defaults above.
    static Route EndlessRoute(const QByteArray& body);

    StreamServer();
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Listens on 127.0.0.1; port 0 takes any free one.
    bool Listen(quint16 port = 0);
    // Listens on any free port and speaks HTTPS with this certificate.
    bool ListenTls(const QByteArray& certificatePem, const QByteArray& keyPem);
    quint16 Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (https with TLS).
    QString Url(const QString& path) const;

    // Routes are matched on the path of the request target (without query).
    void AddRoute(const QByteArray& path, const Route& route);

    // The StreamTitle sent from now on in the metadata blocks of `path`.
    void SetStreamTitle(const QByteArray& path, const QByteArray& title);

    // Kills the server: stops listening and drops every connection.
    void Kill();
    // Listens again on the same port.
    bool Revive();
    // Silent: every open connection and every new one gets nothing more,
    // while staying open. Back to sending, only new connections get data;
    // the frozen ones stay frozen until the client gives up on them.
    void SetSilent(bool silent);

    // Request targets received, in order, as sent (still percent-encoded).
    QList<QByteArray> Targets() const;
    int RequestCount(const QByteArray& path) const;
    // Connections that are open now and are being (or were) answered.
    int OpenConnections() const;
    // Open connections answering `path` that still get data.
    int StreamingConnections(const QByteArray& path) const;

  private:
    class Worker;
    void Call(const std::function<void()>& fn);

    QThread thread_;
    Worker* worker_ = nullptr;
    quint16 port_ = 0;
    std::optional<QSslConfiguration> tls_;
};

// Generated audio for the tests: a 440 Hz tone made with sox (and lame),
// made once per process. Empty when the tools are missing.
struct AudioFixtures {
    QByteArray mp3; // 4 s, 128 kbit/s, raw frames (no tag), so it loops cleanly
    QByteArray ogg; // 4 s Ogg Vorbis
    QString error;  // why the fixtures are missing
};
const AudioFixtures& Fixtures();

// Self-signed certificates made with openssl, once per process: one for
// 127.0.0.1 and one for another host name.
struct TlsFixture {
    QByteArray loopbackCertificate, loopbackKey;
    QByteArray otherCertificate, otherKey;
    QString error; // why they are missing
};
const TlsFixture& TlsFixtures();

} // namespace tunelark::test
