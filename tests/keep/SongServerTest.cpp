// The keep tests' station itself: the song run decodes to its tones in
// order, titles go out at the offsets the tests count on, and the live HLS
// playlist slides.

#include "SongServer.h"
#include "ToneTrack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace {

class SongRunTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Songs().error.isEmpty()) {
            FAIL() << "no song fixtures: " << Songs().error.toStdString();
        }
        ASSERT_TRUE(dir_.isValid());
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir_;
};

// Each song sounds for its length, in order, from where it should.
void ExpectWholeRun(const ToneTrack& track) {
    ASSERT_TRUE(track.error.isEmpty()) << track.error.toStdString();
    QList<int> order;
    for (const ToneSpan& span : track.spans) {
        if (span.song >= 0) {
            order.append(span.song);
        }
    }
    EXPECT_EQ(order, (QList<int>{0, 1, 2, 3, 4}));
    for (int song = 0; song < SongRun::Songs; ++song) {
        SCOPED_TRACE(song);
        EXPECT_NEAR(track.SecondsOf(song), SongRun::SongSeconds, 0.1);
        const ToneSpan* first = track.First(song);
        ASSERT_NE(first, nullptr);
        EXPECT_NEAR(first->start, song * SongRun::SongSeconds, 0.1);
    }
}

TEST_F(SongRunTest, EachFormatDecodesToTheSongsInOrder) {
    // The byte map is as fine as a packet (a frame of 26 or 23 ms), for Ogg
    // as fine as a page (about a second of audio).
    const std::tuple<const char*, SongFormat, double> formats[] = {
        {"songs.mp3", SongFormat::Mp3, 0.03},
        {"songs.aac", SongFormat::Aac, 0.03},
        {"songs.ogg", SongFormat::Vorbis, 1.5},
    };
    for (const auto& [name, format, grain] : formats) {
        SCOPED_TRACE(name);
        const SongStream& stream = Songs().Stream(format);
        ExpectWholeRun(TrackTones(Write(QString::fromLatin1(name), stream.body)));
        // The byte map agrees with the audio: song k's first byte is at most
        // a packet (or page) before k song lengths.
        for (int song = 0; song < SongRun::Songs; ++song) {
            const double begins = song * SongRun::SongSeconds;
            EXPECT_EQ(stream.SongAt(stream.songBytes.at(song)), song);
            EXPECT_LE(stream.SecondsAt(stream.songBytes.at(song)), begins + 0.001);
            EXPECT_GE(stream.SecondsAt(stream.songBytes.at(song)), begins - grain);
        }
    }
    QByteArray segments;
    for (const QByteArray& segment : Songs().hls.segments) {
        segments += segment;
    }
    SCOPED_TRACE("hls");
    ExpectWholeRun(TrackTones(Write(QStringLiteral("songs.ts"), segments)));
}

// A blocking HTTP client: the request, then everything until the server
// closes or `deadlineMs` passes.
struct Response {
    QByteArray head;
    QByteArray body;
};
Response Get(const SongServer& server, const QByteArray& path, bool icy, int deadlineMs) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), QUrl(server.Url(path)).port());
    Response response;
    if (!socket.waitForConnected(5000)) {
        return response;
    }
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 (icy ? "Icy-MetaData: 1\r\n" : "") + "\r\n");
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < deadlineMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        all += socket.readAll();
    }
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    response.head = all.left(end);
    response.body = end < 0 ? QByteArray() : all.mid(end + 4);
    return response;
}

TEST_F(SongRunTest, TitlesGoOutInTheFirstBlockAfterEachSongBegins) {
    SongServer server;
    ASSERT_TRUE(server.Listen());
    constexpr int MetaInt = 16000;
    server.AddIcyRoute("/mp3", {SongFormat::Mp3, MetaInt, 1.0, 16.0});
    const Response response = Get(server, "/mp3", true, 30000);
    ASSERT_TRUE(response.head.contains("icy-metaint: 16000")) << response.head.toStdString();

    // Take the blocks out: the audio is the stream itself, and each title
    // comes at the first block after its song's first byte.
    const SongStream& stream = Songs().mp3;
    QByteArray audio;
    QList<std::pair<qint64, QByteArray>> titles;
    qsizetype at = 0;
    while (at < response.body.size()) {
        const QByteArray piece = response.body.mid(at, MetaInt);
        audio += piece;
        at += piece.size();
        if (piece.size() < MetaInt || at >= response.body.size()) {
            break;
        }
        const int length = static_cast<unsigned char>(response.body.at(at)) * 16;
        const QByteArray block = response.body.mid(at + 1, length);
        at += 1 + length;
        if (length > 0) {
            titles.append({audio.size(), block.mid(13, block.indexOf("';") - 13)});
        }
    }
    EXPECT_TRUE(audio == stream.body) << audio.size() << " of " << stream.body.size() << " bytes";
    ASSERT_EQ(titles.size(), SongRun::Songs);
    for (int song = 0; song < SongRun::Songs; ++song) {
        SCOPED_TRACE(song);
        const qint64 expected = (stream.songBytes.at(song) / MetaInt + 1) * MetaInt;
        EXPECT_EQ(titles.at(song).first, expected);
        EXPECT_EQ(titles.at(song).second, SongRun::Title(song));
        // At most one interval late: a second at 128 kbit/s.
        EXPECT_LE(stream.SecondsAt(expected) - song * SongRun::SongSeconds, 1.05);
    }
    const auto sent = server.SentTitles("/mp3");
    ASSERT_EQ(sent.size(), titles.size());
    EXPECT_EQ(sent.back().audioBytes, titles.back().first);
}

TEST_F(SongRunTest, AudioComesNoFasterThanItsPace) {
    SongServer server;
    ASSERT_TRUE(server.Listen());
    server.AddIcyRoute("/aac", {SongFormat::Aac, 16000, 1.0, 4.0});
    QElapsedTimer clock;
    clock.start();
    const Response response = Get(server, "/aac", false, 1500);
    // Whatever the load: never more than the burst and what came due since.
    const double due = clock.elapsed() / 1000.0 * 4.0 + 1.0;
    EXPECT_FALSE(response.head.contains("icy-metaint"));
    ASSERT_FALSE(response.body.isEmpty());
    EXPECT_LE(Songs().aac.SecondsAt(response.body.size() - 1), due);
    EXPECT_TRUE(Songs().aac.body.startsWith(response.body));
}

TEST_F(SongRunTest, TheLivePlaylistSlidesToItsEnd) {
    SongServer server;
    ASSERT_TRUE(server.Listen());
    server.AddHlsRoute("/live/index.m3u8", {3, 8.0});
    const QByteArray first = Get(server, "/live/index.m3u8", false, 5000).body;
    EXPECT_TRUE(first.contains("#EXT-X-MEDIA-SEQUENCE:0\n")) << first.toStdString();
    EXPECT_TRUE(first.contains("seg2.ts") && !first.contains("seg3.ts")) << first.toStdString();
    EXPECT_FALSE(first.contains("#EXT-X-ENDLIST"));
    EXPECT_TRUE(Get(server, "/live/seg0.ts", false, 5000).body == Songs().hls.segments.at(0));
    EXPECT_TRUE(Get(server, "/live/seg3.ts", false, 5000).head.contains("404"));

    // Polled until it ends: the window moves on a segment at a time.
    const int count = static_cast<int>(Songs().hls.segments.size());
    QByteArray last;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && !last.contains("#EXT-X-ENDLIST")) {
        last = Get(server, "/live/index.m3u8", false, 5000).body;
        QThread::msleep(20);
    }
    EXPECT_TRUE(last.contains("#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(count - 3) + "\n"))
        << last.toStdString();
    EXPECT_TRUE(last.contains("seg" + QByteArray::number(count - 1) + ".ts"));
    EXPECT_TRUE(
        Get(server, "/live/seg" + QByteArray::number(count - 1) + ".ts", false, 5000).body ==
        Songs().hls.segments.back());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
