// The player browser against a loopback server: what plays, what stops it,
// what never reaches the audio engine, and how it recovers from dropped
// streams. Decoded audio goes to a raw file (the engine's pcm output).

#include "Pcm.h"
#include "ScriptedServer.h"
#include "StreamServer.h"

#include "core/PlayerPage.h"
#include "platform/player/module/PlayerBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using tunelark::PlayerRecovery;
using tunelark::platform::PlayerBrowser;
using tunelark::platform::PlayerState;
using tunelark::test::FileSize;
using tunelark::test::Fixtures;
using tunelark::test::Pcm;
using tunelark::test::PcmSettings;
using tunelark::test::SoundWatch;
using tunelark::test::StreamFor;
using tunelark::test::StreamServer;
using tunelark::test::TlsFixture;
using tunelark::test::TlsFixtures;

StreamServer::Route File(const QByteArray& body, const QByteArray& type) {
    StreamServer::Route route;
    route.body = body;
    route.contentType = type;
    return route;
}

StreamServer::Route Text(const QString& text) {
    return File(text.toUtf8(), "text/plain");
}

// Runs the event loop until `done` holds (or `ms` passed), noting the
// longest time it was busy between two ticks of a 20 ms timer.
struct Pumped {
    bool done = false;
    qint64 longestGap = 0;
};
Pumped PumpAndMeasureLongestGap(const std::function<bool()>& done, int ms) {
    QElapsedTimer sinceTick;
    Pumped result;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { result.longestGap = std::max(result.longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    result.done = QTest::qWaitFor(done, ms);
    result.longestGap = std::max(result.longestGap, sinceTick.elapsed());
    return result;
}

#ifdef __linux__
// What happens to the files of a folder: which were opened, and which
// closed after writing. A file closed by its last writer and not opened
// again cannot grow.
class FolderWatch {
  public:
    explicit FolderWatch(const QString& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN | IN_CLOSE_WRITE);
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Whether `name` was opened since the last call that asked for it.
    bool Opened(const std::string& name) {
        Read();
        return opened_.erase(name) > 0;
    }
    // Whether `name` was closed after writing, and not opened since.
    bool ClosedAfterWriting(const std::string& name) {
        Read();
        return closed_.contains(name);
    }

  private:
    void Read() {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0) {
                    const std::string name(event->name);
                    if (event->mask & IN_OPEN) {
                        opened_.insert(name);
                        closed_.erase(name);
                    }
                    if (event->mask & IN_CLOSE_WRITE) {
                        closed_.insert(name);
                    }
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd_;
    std::set<std::string> opened_;
    std::set<std::string> closed_;
};
#endif

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Fixtures().error.isEmpty()) {
            GTEST_SKIP() << "no audio fixtures: " << Fixtures().error.toStdString();
        }
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(server_.Listen());
        server_.AddRoute("/live.mp3", StreamServer::EndlessRoute(Fixtures().mp3));
        server_.AddRoute("/other.mp3", StreamServer::EndlessRoute(Fixtures().mp3));
        server_.AddRoute("/segment.mp3", File(Fixtures().mp3, "audio/mpeg"));
        StreamServer::Route garbage;
        garbage.mode = StreamServer::Mode::GarbageReply;
        server_.AddRoute("/garbage-reply", garbage);
        garbage.mode = StreamServer::Mode::GarbageBody;
        server_.AddRoute("/garbage-body", garbage);
        pcm_ = dir_.filePath(QStringLiteral("out.raw"));
    }

    PlayerBrowser& MakePlayer(PlayerBrowser::Settings settings) {
        player_ = std::make_unique<PlayerBrowser>(std::move(settings));
        return *player_;
    }
    PlayerBrowser& MakePlayer() { return MakePlayer(PcmSettings(pcm_)); }

    void Play(const QString& address) { player_->Load(StreamFor(address.toStdString())); }

    bool HearSoundWithin(int ms) {
        SoundWatch watch(pcm_);
        return QTest::qWaitFor([&] { return watch.Heard(); }, ms);
    }
    bool StateWithin(PlayerState state, int ms) {
        return QTest::qWaitFor([&] { return player_->State() == state; }, ms);
    }
    // Waits until the player holds nothing that plays and nothing is under
    // way (see PlayerBrowser::AtRest): from then on no request, file or
    // sound can come without a new page, so there is nothing to wait for.
    bool AtRestWithin(int ms) {
        return QTest::qWaitFor(
            [&] { return player_->State() == PlayerState::Idle && player_->AtRest(); }, ms);
    }

    QTemporaryDir dir_;
    StreamServer server_;
    QString pcm_;
    std::unique_ptr<PlayerBrowser> player_;
};

// Each kind of source a station list holds, served on loopback.
struct SourceCase {
    const char* name;
    bool endless; // a finite file is decoded in no time and then fetched again
    QByteArray path;
    std::function<StreamServer::Route(const StreamServer&)> route;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerSources : public PlayerTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(PlayerSources, Plays) {
    const SourceCase& c = GetParam();
    server_.AddRoute(c.path, c.route(server_));
    PlayerBrowser& player = MakePlayer();
    Play(server_.Url(QString::fromLatin1(c.path)));
    EXPECT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
    if (c.endless) {
        EXPECT_TRUE(StateWithin(PlayerState::Playing, 5000)) << player.LastError().toStdString();
        EXPECT_EQ(server_.RequestCount(c.path), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, PlayerSources,
    ::testing::Values(
        SourceCase{"Mp3File", false, "/tone.mp3",
                   [](const StreamServer&) { return File(Fixtures().mp3, "audio/mpeg"); }},
        SourceCase{"OggFile", false, "/tone.ogg",
                   [](const StreamServer&) { return File(Fixtures().ogg, "audio/ogg"); }},
        SourceCase{"EndlessMp3", true, "/stream",
                   [](const StreamServer&) { return StreamServer::EndlessRoute(Fixtures().mp3); }},
        SourceCase{"Pls", true, "/list.pls",
                   [](const StreamServer& s) {
                       return Text(QStringLiteral("[playlist]\nNumberOfEntries=1\nFile1=%1\n")
                                       .arg(s.Url(QStringLiteral("/live.mp3"))));
                   }},
        SourceCase{"M3u", true, "/list.m3u",
                   [](const StreamServer& s) {
                       return Text(QStringLiteral("#EXTM3U\n#EXTINF:-1,Test\n%1\n")
                                       .arg(s.Url(QStringLiteral("/live.mp3"))));
                   }},
        SourceCase{"HlsPlaylist", false, "/live.m3u8",
                   [](const StreamServer& s) {
                       return File(
                           QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n"
                                          "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:4.0,\n%1\n")
                               .arg(s.Url(QStringLiteral("/segment.mp3")))
                               .toUtf8(),
                           "application/vnd.apple.mpegurl");
                   }}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, HandsTheEngineTheAddressAsTheListHoldsIt) {
    PlayerBrowser& player = MakePlayer();
    const QString query = QStringLiteral("/live.mp3?a=1&b=\"x\"&c=<y>&d=&amp;");
    const QString address = server_.Url(query);
    player.Load(StreamFor(address.toStdString()));
    EXPECT_EQ(player.Source(), address);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.Targets().isEmpty(); }, 5000));
    // The engine may percent-encode what a request line cannot hold; the
    // references of the page must be gone.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(server_.Targets().first())), query);
    EXPECT_TRUE(HearSoundWithin(10000));
}

TEST_F(PlayerTest, StopPageEndsAnEndlessStream) {
    PlayerBrowser& player = MakePlayer();
    Play(server_.Url(QStringLiteral("/live.mp3")));
    ASSERT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
    EXPECT_EQ(server_.StreamingConnections("/live.mp3"), 1);
#ifdef __linux__
    FolderWatch files(dir_.path());
    ASSERT_TRUE(files.Valid());
#endif

    player.Load(StreamFor(tunelark::StopSource));
    EXPECT_EQ(player.State(), PlayerState::Idle);
    EXPECT_EQ(player.Source(), QStringLiteral("blank"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.OpenConnections() == 0; }, 3000));
    // The audio output may still flush a block it had buffered (slow under
    // sanitizers); once at rest the engine has closed it, and the file holds
    // all it will ever get: it was closed by its writer and not opened again.
    ASSERT_TRUE(AtRestWithin(5000)) << player.LastError().toStdString();
    const qint64 size = FileSize(pcm_);
#ifdef __linux__
    EXPECT_TRUE(files.ClosedAfterWriting("out.raw"));
#endif
    QCoreApplication::processEvents();
    EXPECT_EQ(FileSize(pcm_), size);
    EXPECT_EQ(server_.RequestCount("/live.mp3"), 1); // and no reconnection
}

TEST_F(PlayerTest, SecondStationReplacesTheFirstWithOneNavigation) {
    PlayerBrowser& player = MakePlayer();
    Play(server_.Url(QStringLiteral("/live.mp3")));
    ASSERT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();

    Play(server_.Url(QStringLiteral("/other.mp3")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server_.StreamingConnections("/live.mp3") == 0 &&
                   server_.StreamingConnections("/other.mp3") == 1;
        },
        5000));
    EXPECT_TRUE(HearSoundWithin(10000));
    EXPECT_EQ(server_.OpenConnections(), 1);
    EXPECT_EQ(server_.RequestCount("/live.mp3"), 1);
    EXPECT_EQ(server_.RequestCount("/other.mp3"), 1);
}

// HTTPS plays from a server whose certificate is trusted for its address,
// and from no other.
TEST_F(PlayerTest, HttpsPlaysOnlyWithATrustedCertificate) {
    const TlsFixture& tls = TlsFixtures();
    if (!tls.error.isEmpty()) {
        GTEST_SKIP() << "no certificates: " << tls.error.toStdString();
    }
    const auto writeFile = [this](const QString& name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString loopbackAuthority =
        writeFile(QStringLiteral("loopback.pem"), tls.loopbackCertificate);
    const QString otherAuthority = writeFile(QStringLiteral("other.pem"), tls.otherCertificate);
    StreamServer loopback;
    ASSERT_TRUE(loopback.ListenTls(tls.loopbackCertificate, tls.loopbackKey));
    loopback.AddRoute("/live.mp3", StreamServer::EndlessRoute(Fixtures().mp3));
    StreamServer other;
    ASSERT_TRUE(other.ListenTls(tls.otherCertificate, tls.otherKey));
    other.AddRoute("/live.mp3", StreamServer::EndlessRoute(Fixtures().mp3));

    struct Case {
        const char* name;
        StreamServer& server;
        QString authority; // empty: the system's trusted authorities only
        bool plays;
        const char* errorHint;
    };
    const Case cases[] = {
        {"trusted", loopback, loopbackAuthority, true, ""},
        {"unknown authority", loopback, QString(), false, "verification"},
        {"certificate of another host", other, otherAuthority, false, "hostname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBrowser::Settings settings = PcmSettings(pcm_);
        if (!c.authority.isEmpty()) {
            settings.engineOptions.emplace_back("tls-ca-file", c.authority.toUtf8());
        }
        PlayerBrowser& player = MakePlayer(std::move(settings));
        SoundWatch sound(pcm_);
        Play(c.server.Url(QStringLiteral("/live.mp3")));
        if (c.plays) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return sound.Heard(); }, 10000))
                << player.LastError().toStdString();
        } else {
            // Nothing can be heard before the first attempt failed, and
            // what failed it is known then.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !player.LastError().isEmpty(); }, 10000));
            EXPECT_FALSE(sound.Heard());
            EXPECT_NE(player.State(), PlayerState::Playing);
            EXPECT_TRUE(player.LastError().contains(QLatin1String(c.errorHint)))
                << player.LastError().toStdString();
            EXPECT_EQ(c.server.StreamingConnections("/live.mp3"), 0);
        }
    }
}

// Sources the engine would open but must never see: they play nothing and
// open no file, and loading them ends what played before.
TEST_F(PlayerTest, NonHttpSourcesPlayNothingAndOpenNoFile) {
    const QString tone = dir_.filePath(QStringLiteral("tone.mp3"));
    {
        QFile file(tone);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Fixtures().mp3);
    }
    struct Source {
        QString address;
        // Makes sound from nothing, without a file the watch below would
        // see opened: only listening shows that it did not play.
        bool synthesizes = false;
    };
    const Source sources[] = {
        {QStringLiteral("blank")},
        {QString()},
        {QStringLiteral("file://") + tone},
        {QStringLiteral("FILE://") + tone},
        {tone},
        {QStringLiteral("av://lavfi:sine"), true},
        {QStringLiteral("lavfi://sine"), true},
        {QStringLiteral("memory://") + QString::fromLatin1(Fixtures().mp3.left(64).toHex())},
        {QStringLiteral("edl://") + tone},
        {QStringLiteral("http:") + tone},
    };
    {
        // A player that only ever gets such pages never starts the engine.
        PlayerBrowser& player = MakePlayer();
        for (const Source& source : sources) {
            Play(source.address);
            EXPECT_EQ(player.State(), PlayerState::Idle);
        }
        EXPECT_FALSE(player.EngineStarted());
    }

#ifdef __linux__
    FolderWatch files(dir_.path());
    ASSERT_TRUE(files.Valid());
    const auto toneOpened = [&] { return files.Opened("tone.mp3"); };
#else
    const auto toneOpened = [] { return false; };
#endif

    PlayerBrowser& player = MakePlayer();
    for (const Source& source : sources) {
        SCOPED_TRACE(source.address.toStdString());
        Play(server_.Url(QStringLiteral("/live.mp3")));
        ASSERT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();

        Play(source.address);
        EXPECT_EQ(player.State(), PlayerState::Idle);
        EXPECT_EQ(player.Source(), source.address);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server_.OpenConnections() == 0; }, 3000));
        SoundWatch sound(pcm_);
        // At rest the engine holds nothing: had it been handed the source,
        // it would still be playing it, or have opened its file by now.
        ASSERT_TRUE(AtRestWithin(5000)) << player.LastError().toStdString();
        if (source.synthesizes) {
            EXPECT_FALSE(sound.Heard());
        }
        EXPECT_FALSE(toneOpened());
    }
}

// Sources that fail: nothing plays, nothing is shown, the engine's error is
// kept, and the event loop keeps running all along.
struct FailureCase {
    const char* name;
    const char* errorHint; // what the kept error names
    std::function<QString(StreamServer&)> address;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerFailures : public PlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerFailures, EndQuietly) {
    // The first retry comes sooner than by default; how long the player
    // waits between attempts does not change what is tried.
    PlayerBrowser::Settings settings = PcmSettings(pcm_);
    settings.firstRetryDelay = 100ms;
    PlayerBrowser& player = MakePlayer(std::move(settings));
    bool played = false;
    QObject::connect(&player, &PlayerBrowser::StateChanged,
                     [&](PlayerState state) { played = played || state == PlayerState::Playing; });
    player.Load(StreamFor(GetParam().address(server_).toStdString()));
    // A second attempt that failed too shows that the player keeps trying
    // while the page is loaded, with the error kept; while it waits for the
    // next one, no request is on its way.
    const Pumped pumped = PumpAndMeasureLongestGap(
        [&] { return player.Attempts() >= 2 && player.State() == PlayerState::Waiting; }, 10000);
    EXPECT_TRUE(pumped.done) << player.LastError().toStdString();
    EXPECT_LT(pumped.longestGap, 500);
    EXPECT_FALSE(played);
    EXPECT_NE(player.State(), PlayerState::Playing);
    EXPECT_FALSE(player.LastError().isEmpty());
    EXPECT_TRUE(
        player.LastError().contains(QLatin1String(GetParam().errorHint), Qt::CaseInsensitive))
        << player.LastError().toStdString();
    EXPECT_GE(player.Attempts(), 2); // it keeps trying while the page is loaded

    player.Load(StreamFor("blank"));
    EXPECT_EQ(player.State(), PlayerState::Idle);
    EXPECT_TRUE(player.LastError().isEmpty());
    const qsizetype requests = server_.Targets().size();
    EXPECT_TRUE(AtRestWithin(5000));
    EXPECT_EQ(server_.Targets().size(), requests);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, PlayerFailures,
    ::testing::Values(
        FailureCase{"NotFound", "404",
                    [](StreamServer& s) { return s.Url(QStringLiteral("/missing")); }},
        FailureCase{"RefusedPort", "refused",
                    [](StreamServer&) {
                        return QStringLiteral("http://127.0.0.1:%1/live.mp3")
                            .arg(tunelark::test::FreePort());
                    }},
        FailureCase{"GarbageReply", "",
                    [](StreamServer& s) { return s.Url(QStringLiteral("/garbage-reply")); }},
        FailureCase{"GarbageBody", "",
                    [](StreamServer& s) { return s.Url(QStringLiteral("/garbage-body")); }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Recovery against the real engine, with its timings cut short. Every
// path of the decisions, with the real timings, runs on a fake clock in
// tests/core/PlayerRecoveryTest.cpp; these show that the engine's events and
// the probe reach them.

PlayerBrowser::Settings QuickRecovery(const QString& pcm) {
    PlayerBrowser::Settings settings = PcmSettings(pcm);
    settings.firstRetryDelay = 200ms;
    settings.maxRetryDelay = 1000ms;
    settings.stallTimeout = 2000ms;
    settings.openTimeout = 4000ms;
    settings.pollInterval = 250ms;
    settings.probeInterval = 100ms;
    return settings;
}

// The wait before the retry is far longer than the test: only the probe,
// which saw the server refuse and then accept, can bring the stream back.
TEST_F(PlayerTest, RecoversSoonAfterTheServersReturn) {
    PlayerBrowser::Settings settings = QuickRecovery(pcm_);
    settings.firstRetryDelay = 60000ms;
    settings.maxRetryDelay = 60000ms;
    PlayerBrowser& player = MakePlayer(std::move(settings));
    Play(server_.Url(QStringLiteral("/live.mp3")));
    ASSERT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();

    server_.Kill();
    ASSERT_TRUE(StateWithin(PlayerState::Waiting, 10000));
    // A server back before the probe's first try counts as never gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Recovery().ServerSeenDown(); }, 10000));
    ASSERT_TRUE(server_.Revive());
    QElapsedTimer back;
    back.start();
    EXPECT_TRUE(HearSoundWithin(15000)) << "after " << back.elapsed() << " ms";
    EXPECT_TRUE(StateWithin(PlayerState::Playing, 5000));
    EXPECT_EQ(player.Attempts(), 2);
}

TEST_F(PlayerTest, RecoversFromAServerThatStopsSending) {
    PlayerBrowser& player = MakePlayer(QuickRecovery(pcm_));
    Play(server_.Url(QStringLiteral("/live.mp3")));
    ASSERT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
    ASSERT_TRUE(StateWithin(PlayerState::Playing, 5000));

    server_.SetSilent(true);
    EXPECT_TRUE(StateWithin(PlayerState::Waiting, 15000)); // the stall was noticed
    EXPECT_EQ(player.LastError(), QStringLiteral("no data from the stream"));
    // A new connection gets nothing either, and ends by the open timeout.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.LastError() == QStringLiteral("no audio from the source"); }, 30000))
        << player.LastError().toStdString();

    // Connections held during the silence stay silent: audio can only come
    // back through a new one.
    server_.SetSilent(false);
    EXPECT_TRUE(HearSoundWithin(30000)) << player.LastError().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server_.StreamingConnections("/live.mp3") == 1; }, 5000));
}

TEST_F(PlayerTest, PlaylistWhoseFirstEntryIsDeadPlaysItsSecond) {
    const QString dead =
        QStringLiteral("http://127.0.0.1:%1/gone.mp3").arg(tunelark::test::FreePort());
    server_.AddRoute("/first-dead.pls",
                     Text(QStringLiteral("[playlist]\nNumberOfEntries=2\nFile1=%1\nFile2=%2\n")
                              .arg(dead, server_.Url(QStringLiteral("/live.mp3")))));
    server_.AddRoute("/first-missing.m3u",
                     Text(QStringLiteral("%1\n%2\n")
                              .arg(server_.Url(QStringLiteral("/missing.mp3")),
                                   server_.Url(QStringLiteral("/other.mp3")))));
    PlayerBrowser& player = MakePlayer();

    Play(server_.Url(QStringLiteral("/first-dead.pls")));
    EXPECT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
    EXPECT_EQ(server_.StreamingConnections("/live.mp3"), 1);

    Play(server_.Url(QStringLiteral("/first-missing.m3u")));
    EXPECT_TRUE(HearSoundWithin(10000)) << player.LastError().toStdString();
    EXPECT_EQ(server_.StreamingConnections("/other.mp3"), 1);
    EXPECT_EQ(server_.RequestCount("/missing.mp3"), 1);
    EXPECT_EQ(player.Attempts(), 1);
}

TEST_F(PlayerTest, StopDuringRetryEndsTheRetries) {
    PlayerBrowser& player = MakePlayer(QuickRecovery(pcm_));
    server_.Kill();
    Play(server_.Url(QStringLiteral("/live.mp3")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Attempts() >= 3; }, 10000));

    player.Load(StreamFor("blank"));
    EXPECT_EQ(player.State(), PlayerState::Idle);
    // Retries came every few hundred milliseconds; none may come now, nor
    // the probe's early one once the server is back: at rest no deadline is
    // armed and no probe runs.
    ASSERT_TRUE(AtRestWithin(5000));
    ASSERT_TRUE(server_.Revive());
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.AtRest());
    EXPECT_TRUE(server_.Targets().isEmpty());
    EXPECT_EQ(player.State(), PlayerState::Idle);
}

// The volume set before the engine starts applies to the first page, and a
// later one to what plays.
TEST_F(PlayerTest, VolumeAppliesBeforeAndAfterTheEngineStarts) {
    PlayerBrowser& player = MakePlayer();
    player.SetVolume(-3.0); // clamped to silence
    EXPECT_EQ(player.Volume(), 0.0);
    SoundWatch silence(pcm_);
    const qint64 before = FileSize(pcm_);
    Play(server_.Url(QStringLiteral("/live.mp3")));
    EXPECT_TRUE(StateWithin(PlayerState::Playing, 10000)) << player.LastError().toStdString();
    // Its first second of audio came out silent.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return FileSize(pcm_) - before >= Pcm::BytesPerSecond; }, 10000));
    EXPECT_FALSE(silence.Heard());
    player.SetVolume(1.0);
    EXPECT_TRUE(HearSoundWithin(5000));
}

// The now-playing title comes from the stream's ICY metadata, follows its
// changes, is bounded and cleaned, and goes with the page. The engine shows a
// title when the audio it came with is played, so this test plays to an
// output that keeps real time, as a sound card does (the file output of the
// other tests runs as fast as the stream arrives).
TEST_F(PlayerTest, TitleFollowsTheStreamsMetadata) {
    StreamServer::Route icy = StreamServer::EndlessRoute(Fixtures().mp3);
    icy.icyMetaInt = 4000; // a quarter of a second of audio
    icy.burstBytes = 8000; // half a second ahead of the listener
    server_.AddRoute("/icy.mp3", icy);
    server_.SetStreamTitle("/icy.mp3", "Band - First");
    PlayerBrowser::Settings realTime;
    realTime.engineOptions = {{"ao", "null"}};
    realTime.pollInterval = 100ms; // the position, followed below
    PlayerBrowser& player = MakePlayer(realTime);
    QStringList titles;
    QObject::connect(&player, &PlayerBrowser::TitleChanged,
                     [&](const QString& title) { titles.append(title); });
    Play(server_.Url(QStringLiteral("/icy.mp3")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.Title() == "Band - First"; }, 10000))
        << player.Title().toStdString() << player.LastError().toStdString();

    // The server changes the title mid-stream; twice, so that a change that
    // only the first one after the start gets through is caught.
    server_.SetStreamTitle("/icy.mp3", "Band - Second");
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.Title() == "Band - Second"; }, 2000))
        << player.Title().toStdString();
    // A title in Latin-1, as many stations send it, shows its accents.
    server_.SetStreamTitle("/icy.mp3", "Caf\xE9 del Mar - Cr\xE8me br\xFBl\xE9"
                                       "e");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.Title() == QStringLiteral("Café del Mar - Crème brûlée"); }, 2000))
        << player.Title().toStdString();
    // A control character and an overlong title.
    server_.SetStreamTitle("/icy.mp3", "News\x01\x1b[2J" + QByteArray(3000, 'x'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.Title().startsWith("News[2J"); }, 2000))
        << player.Title().toStdString();
    EXPECT_EQ(player.Title().size(), 1024);

    // Another stream: no title until it sends one. This one sends none:
    // once a second of its audio has played (the first stream sent its
    // title every quarter of a second), none has come.
    Play(server_.Url(QStringLiteral("/live.mp3")));
    EXPECT_TRUE(player.Title().isEmpty());
    EXPECT_TRUE(StateWithin(PlayerState::Playing, 10000)) << player.LastError().toStdString();
    std::optional<PlayerRecovery::Position> first;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto at = player.Recovery().LastPlaybackTime();
            first = at ? first.value_or(*at) : std::optional<PlayerRecovery::Position>();
            return at && *at - *first >= 1s;
        },
        10000))
        << player.LastError().toStdString();
    EXPECT_TRUE(player.Title().isEmpty());
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.first(), QStringLiteral("Band - First"));
    EXPECT_EQ(titles.at(1), QStringLiteral("Band - Second"));
    EXPECT_TRUE(titles.last().isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
