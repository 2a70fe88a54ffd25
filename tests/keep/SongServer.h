#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>

// A run of songs for the keep tests: song k is a steady tone of
// ToneHz(k) lasting SongSeconds, under the stream title "Artist k - Song k".
// Each song can be told from its neighbours in the decoded audio, so that a
// kept file's first and last second can be found (ToneTrack.h).
struct SongRun {
    static constexpr int Songs = 5;
    static constexpr double SongSeconds = 8.0;
    static constexpr double ToneHz(int song) { return 300.0 + 200.0 * song; }
    static QByteArray Title(int song);
};

// The run encoded as one continuous stream, as a station's encoder sends it.
enum class SongFormat {
    Mp3,    // MP3, 128 kbit/s, raw frames
    Aac,    // AAC LC in ADTS, 128 kbit/s
    Vorbis, // Ogg Vorbis, one logical stream
};

struct SongStream {
    QByteArray body;
    QByteArray contentType;
    // Packets of the stream in order: where each starts in `body` (for Ogg,
    // where its page starts) and the time of its first sample.
    QList<qint64> packetBytes;
    QList<double> packetSeconds;
    // Where song k's first packet starts in `body`.
    QList<qint64> songBytes;

    // The time of the audio at byte `offset` of the body.
    double SecondsAt(qint64 offset) const;
    // The song playing at byte `offset`.
    int SongAt(qint64 offset) const;
};

// The run as the segments of a live HLS stream (AAC in MPEG-TS), each with
// its length in seconds.
struct SongSegments {
    QList<QByteArray> segments;
    QList<double> seconds;
};

// Made with ffmpeg once per process; `error` says why they are missing.
struct SongFixtures {
    SongStream mp3, aac, vorbis;
    SongSegments hls;
    QString error;

    const SongStream& Stream(SongFormat format) const;
};
const SongFixtures& Songs();

// A loopback HTTP server on a thread of its own that sends the song run as
// a station does:
// - an ICY route sends one SongStream at its own pace (the time of its
//   packets, `speed` times faster for tests of the server itself), after a
//   first burst, with a metadata block after every `metaInt` bytes of audio
//   when the client asks for them. A block carries the title of the song of
//   the last audio byte before it, and only when that changed since the
//   last block (Icecast repeats it; an empty block says "no change"), so
//   song k's title comes in the first block after songBytes[k]: up to one
//   interval late. The connection closes after the last song.
// - an HLS route serves a live playlist that slides over SongSegments in
//   real time from its first request: the segments ready so far, at most
//   `window` of them, and the end tag after the last.
class SongServer {
  public:
    struct IcyRoute {
        SongFormat format = SongFormat::Mp3;
        int metaInt = 16000;
        double burstSeconds = 1.0;
        double speed = 1.0;
    };
    struct HlsRoute {
        int window = 4;
        double speed = 1.0;
    };

    SongServer();
    ~SongServer();
    SongServer(const SongServer&) = delete;
    SongServer& operator=(const SongServer&) = delete;

    bool Listen();
    // "http://127.0.0.1:<port>" + path; an HLS route's path is its playlist.
    QString Url(const QByteArray& path) const;
    void AddIcyRoute(const QByteArray& path, const IcyRoute& route);
    // Serves `path` as the playlist and "<folder of path>/seg<n>.ts" as its
    // segments.
    void AddHlsRoute(const QByteArray& path, const HlsRoute& route);

    // Per ICY connection, in order: the audio byte offset at which each
    // metadata block with a title was sent, and the title.
    struct SentTitle {
        qint64 audioBytes = 0;
        QByteArray title;
    };
    QList<SentTitle> SentTitles(const QByteArray& path) const;

  private:
    class Worker;
    void Call(const std::function<void()>& fn);

    QThread thread_;
    Worker* worker_ = nullptr;
    quint16 port_ = 0;
};
