// The desktop's media controls (MPRIS) on a session bus of the test's own,
// driving the real program on a display of its own: its identity and
// state, Next, Previous, Stop, PlayPause, the volume, OpenUri and Quit, the
// signals the desktop sees, and the sound server's sink hears what plays.
// Needs Xvfb, xdotool, parec, a sound server with the sink "null",
// dbus-daemon and gdbus; skips without them.

#include "Pcm.h"
#include "PrivateBus.h"
#include "RealProgram.h"
#include "StreamServer.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tunelark::test {
namespace {

// The program's media-player object on a bus, reached through gdbus as the
// desktop reaches it.
class PlayerObject {
  public:
    static constexpr char Name[] = "org.mpris.MediaPlayer2.tunelark";

    explicit PlayerObject(const PrivateBus& bus) : bus_(bus) {}

    // Calls a method of the object; gdbus's answer.
    QString Call(const QString& method, const QStringList& arguments = {}) const {
        return bus_.Gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                      QStringLiteral("--dest"), QLatin1String(Name),
                                      QStringLiteral("--object-path"),
                                      QStringLiteral("/org/mpris/MediaPlayer2"),
                                      QStringLiteral("--method"), method} +
                          arguments);
    }
    QString Get(const QString& interface, const QString& property) const {
        return Call(QStringLiteral("org.freedesktop.DBus.Properties.Get"), {interface, property});
    }
    QString GetPlayer(const QString& property) const {
        return Get(QStringLiteral("org.mpris.MediaPlayer2.Player"), property);
    }
    QString Player(const char* method) const {
        return Call(QStringLiteral("org.mpris.MediaPlayer2.Player.") + QLatin1String(method));
    }
    // Whether the program holds its name on the bus.
    bool Registered() const { return bus_.HasOwner(QLatin1String(Name)); }

  private:
    const PrivateBus& bus_;
};

TEST(PlayerEndToEnd, MediaControlsOnTheSessionBusDriveThePlayer) {
    if (const QString missing =
            MissingForPlayback({QStringLiteral("dbus-daemon"), QStringLiteral("gdbus")});
        !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    PrivateDisplay display;
    ASSERT_TRUE(display.Ready()) << "no display could be started";
    PrivateBus bus;
    ASSERT_TRUE(bus.Ready()) << "no session bus could be started";
    const PlayerObject player(bus);

    // Two stations.
    StreamServer server;
    ASSERT_TRUE(server.Listen());
    StreamServer::Route stream = StreamServer::EndlessRoute(Fixtures().mp3);
    server.AddRoute("/other.mp3", stream);
    // The first station sends ICY metadata, without a title at first: a
    // block every quarter of a second, half a second of audio ahead.
    stream.icyMetaInt = 4000;
    stream.burstBytes = 8000;
    server.AddRoute("/live.mp3", stream);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = InstallProgram(
        dir, {{"Loopback Tone", server.Url(QStringLiteral("/live.mp3")).toStdString(), ""},
              {"Other Tone", server.Url(QStringLiteral("/other.mp3")).toStdString(), ""}});
    ASSERT_FALSE(program.isEmpty());

    PrivateSink sink;
    ASSERT_TRUE(sink.Ready()) << "no sink of the test's own could be made";

    QProcess tunelark;
    tunelark.setProcessChannelMode(QProcess::ForwardedChannels);
    tunelark.setProcessEnvironment(OwnStateFiles(sink.Environment(bus.Environment()), dir));
    tunelark.start(program, {});
    ASSERT_TRUE(tunelark.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Registered(); }, 20000))
        << "the program did not register on the session bus";

    EXPECT_EQ(player.Get(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")),
              QStringLiteral("(<'Tunelark'>,)"));
    EXPECT_EQ(player.GetPlayer(QStringLiteral("PlaybackStatus")), QStringLiteral("(<'Stopped'>,)"));
    EXPECT_EQ(player.GetPlayer(QStringLiteral("CanGoNext")), QStringLiteral("(<true>,)"));

    // The player's signals, as the desktop sees them.
    QProcess monitor;
    monitor.setProcessEnvironment(bus.Environment());
    monitor.start(QStringLiteral("gdbus"),
                  {QStringLiteral("monitor"), QStringLiteral("--session"), QStringLiteral("--dest"),
                   QLatin1String(PlayerObject::Name)});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QString busSignals;
    const auto signalled = [&](const QString& text, int ms = 2000) {
        return QTest::qWaitFor(
            [&] {
                busSignals += QString::fromUtf8(monitor.readAllStandardOutput());
                return busSignals.contains(text);
            },
            ms);
    };
    // A title change is told when the audio it came with is played. The
    // sound server's latency grows after underruns on a busy machine (the
    // suite plays several streams at once), so the audio, and with it the
    // title, may come a few seconds after it was sent.
    constexpr int TitleWait = 5000;

    QProcess recorder;
    sink.StartRecorder(recorder);
    ASSERT_TRUE(recorder.waitForStarted(5000));
    QByteArray recorded;
    // Reads what the sink played; true once some of the last `ms` was sound
    // (sound) or all of it silent (!sound).
    const auto hears = [&](bool sound, int ms) {
        const qsizetype from = recorded.size();
        return QTest::qWaitFor(
            [&] {
                recorded += recorder.readAllStandardOutput();
                if (recorded.size() > qsizetype{Pcm::BytesPerSecond} * 120) {
                    recorded.remove(0, recorded.size() - qsizetype{Pcm::BytesPerSecond} * 10);
                    return false;
                }
                const qsizetype window = qsizetype{Pcm::BytesPerSecond} * ms / 1000;
                const qsizetype start = std::max(from, recorded.size() - window);
                if (sound) {
                    return Pcm::HasSound(recorded, start);
                }
                return recorded.size() - from >= window && !Pcm::HasSound(recorded, start);
            },
            15000);
    };

    // Next with nothing selected plays the first station.
    player.Player("Next");
    EXPECT_TRUE(hears(true, 1000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.GetPlayer(QStringLiteral("PlaybackStatus")) == "(<'Playing'>,)"; },
        5000));
    EXPECT_TRUE(signalled(QStringLiteral("'PlaybackStatus': <'Playing'>")));
    EXPECT_EQ(server.StreamingConnections("/live.mp3"), 1);

    const QString metadata = player.GetPlayer(QStringLiteral("Metadata"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("'xesam:title': <'Loopback Tone'>")))
        << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("'xesam:url': <'") +
                                  server.Url(QStringLiteral("/live.mp3")) + "'>"))
        << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("/org/tunelark/Tunelark/station/0")))
        << metadata.toStdString();
    EXPECT_TRUE(signalled(QStringLiteral("'xesam:title': <'Loopback Tone'>")));

    // The stream's now-playing title replaces the station's name, split into
    // artist and title, and follows the stream when it changes.
    server.SetStreamTitle("/live.mp3", "Loopback Band - First Song");
    EXPECT_TRUE(signalled(QStringLiteral("'xesam:title': <'First Song'>"), TitleWait));
    server.SetStreamTitle("/live.mp3", "Loopback Band - Second Song");
    EXPECT_TRUE(signalled(QStringLiteral("'xesam:title': <'Second Song'>"), TitleWait));
    EXPECT_TRUE(player.GetPlayer(QStringLiteral("Metadata"))
                    .contains(QStringLiteral("'xesam:artist': <['Loopback Band']>")))
        << player.GetPlayer(QStringLiteral("Metadata")).toStdString();

    // Volume 0 silences the sink, 1 brings the sound back.
    player.Call(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
                 QStringLiteral("<0.0>")});
    EXPECT_EQ(player.GetPlayer(QStringLiteral("Volume")), QStringLiteral("(<0.0>,)"));
    EXPECT_TRUE(hears(false, 1000));
    player.Call(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
                 QStringLiteral("<7.5>")});
    EXPECT_EQ(player.GetPlayer(QStringLiteral("Volume")), QStringLiteral("(<1.0>,)"));
    EXPECT_TRUE(hears(true, 1000));

    // Previous wraps to the last station; Stop ends it.
    player.Player("Previous");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server.StreamingConnections("/live.mp3") == 0 &&
                   server.StreamingConnections("/other.mp3") == 1;
        },
        5000));
    player.Player("Stop");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/other.mp3") == 0; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.GetPlayer(QStringLiteral("PlaybackStatus")) == "(<'Stopped'>,)"; },
        5000));
    EXPECT_TRUE(hears(false, 1000));

    // PlayPause plays the selected station again, then stops it.
    player.Player("PlayPause");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/other.mp3") == 1; }, 5000));
    EXPECT_TRUE(hears(true, 1000));
    player.Player("PlayPause");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/other.mp3") == 0; }, 5000));

    // OpenUri takes web addresses only.
    player.Call(QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
                {QStringLiteral("file:///etc/passwd")});
    player.Call(QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
                {server.Url(QStringLiteral("/live.mp3"))});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/live.mp3") == 1; }, 5000));
    EXPECT_TRUE(hears(true, 1000));

    // Quit ends the program as "x" does.
    player.Call(QStringLiteral("org.mpris.MediaPlayer2.Quit"));
    if (!tunelark.waitForFinished(10000)) {
        ADD_FAILURE() << "the program did not end on Quit";
        tunelark.kill();
        tunelark.waitForFinished(5000);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == 0; }, 5000));
    recorder.kill();
    recorder.waitForFinished(5000);
    monitor.kill();
    monitor.waitForFinished(5000);
}

} // namespace
} // namespace tunelark::test

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
