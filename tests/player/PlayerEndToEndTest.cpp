// The real program on a display of its own: a double click on a station
// served on loopback, and the sound server's null sink hears it. Needs Xvfb,
// xdotool, parec and a sound server with the sink "null"; skips without them.

#include "PlayerTestSupport.h"
#include "StreamServer.h"
#include "XSession.h"

#include "TunelarkConfig.h"
#include "tools/ListProducer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

QString RunTool(const QString& program, const QStringList& arguments, int timeoutMs = 10000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Where the program's main window is on the screen: the visible window of
// the process that is as wide as the window is designed.
std::optional<QPoint> FindWindow(qint64 pid) {
    const QStringList windows = RunTool(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(pid)})
                                    .split('\n', Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        QHash<QString, int> shape;
        for (const QString& line :
             RunTool(QStringLiteral("xdotool"),
                     {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                 .split('\n')) {
            shape.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        }
        if (shape.value(QStringLiteral("WIDTH")) == 491) {
            return QPoint(shape.value(QStringLiteral("X")), shape.value(QStringLiteral("Y")));
        }
    }
    return {};
}

// Why the end-to-end tests cannot run here (tools, sound server, audio
// fixtures); empty when they can.
QString MissingTools(const QStringList& more) {
    QStringList tools = {QStringLiteral("Xvfb"), QStringLiteral("xdpyinfo"),
                         QStringLiteral("xdotool"), QStringLiteral("parec"),
                         QStringLiteral("pactl")};
    tools += more;
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            return tool + QStringLiteral(" is missing");
        }
    }
    if (!RunTool(QStringLiteral("pactl"),
                 {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
             .contains(QStringLiteral("null"))) {
        return QStringLiteral("no sound server with the sink \"null\"");
    }
    if (!Fixtures().error.isEmpty()) {
        return QStringLiteral("no audio fixtures: ") + Fixtures().error;
    }
    return {};
}

struct ListedStation {
    std::string name, stream, page;
};

// Copies the program and its engine modules into `dir` (it loads them from
// its own folder) with a station list of these stations beside it; gives
// the program's path, empty when something could not be written.
QString InstallProgram(const QTemporaryDir& dir, const std::vector<ListedStation>& stations) {
    const QString program = dir.filePath(QStringLiteral("Tunelark"));
    if (!QFile::copy(QStringLiteral(TUNELARK_TEST_BIN_DIR "/Tunelark"), program)) {
        return {};
    }
    for (const char* module : {"libtunelark-player.so", "libtunelark-pageview.so"}) {
        if (!QFile::copy(QStringLiteral(TUNELARK_TEST_BIN_DIR "/") + QLatin1String(module),
                         dir.filePath(QLatin1String(module)))) {
            return {};
        }
    }
    std::string plain = "e2e\r\nunread\r\nWERBUNG ENDE\r\nunread\r\n";
    for (const ListedStation& station : stations) {
        plain +=
            station.name + "\x7C\xAC\x7C" + station.stream + "\x7C\xAC\x7C" + station.page + "\r\n";
    }
    plain += "SENDER ENDE\r\n";
    const std::string list = tunelark::tools::EncipherList(plain, tunelark::config::ListKey,
                                                           tunelark::tools::ListForm::PerLine);
    QFile file(dir.filePath(QStringLiteral("Tunelark.dll")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(list.data(), static_cast<qint64>(list.size())) !=
            static_cast<qint64>(list.size())) {
        return {};
    }
    return program;
}

// The program's state and settings in `dir`, not in the user's folders: a
// station played there must not be selected at the next test's start.
QProcessEnvironment OwnStateFiles(QProcessEnvironment environment, const QTemporaryDir& dir) {
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    return environment;
}

// A sink of this test's own on the sound server, unloaded at the end: the
// suite's other players sound on the shared sink at the same time, and their
// audio must not pass for the program's. The program plays to it through
// PULSE_SINK, as a listener's desktop could direct it.
class PrivateSink {
  public:
    PrivateSink() {
        static int made = 0;
        name_ = QStringLiteral("tunelark_e2e_%1_%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++made);
        module_ = RunTool(QStringLiteral("pactl"),
                          {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                           QStringLiteral("sink_name=") + name_});
    }
    ~PrivateSink() {
        if (Ready())
            RunTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;
    bool Ready() const { return !module_.isEmpty(); }
    // The environment for a program that is to play to this sink.
    QProcessEnvironment Environment(QProcessEnvironment environment) const {
        environment.insert(QStringLiteral("PULSE_SINK"), name_);
        return environment;
    }
    // Records the sink's monitor as 16-bit stereo at 44.1 kHz.
    void StartRecorder(QProcess& recorder) const {
        recorder.start(QStringLiteral("parec"),
                       {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                        name_ + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
                        QStringLiteral("--rate=44100"), QStringLiteral("--channels=2")});
    }

  private:
    QString name_;
    QString module_;
};

// A display of this test's own, so that no other test's window lies over the
// program's; it does not reset when its last client leaves.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        name_ = chrometest::StartXvfb(xvfb_, QStringLiteral("1280x1024x24"));
        if (!name_.isEmpty())
            qputenv("DISPLAY", name_.toLocal8Bit());
    }
    bool Ready() const { return !name_.isEmpty(); }

  private:
    chrometest::Child xvfb_;
    QString name_;
};

TEST(PlayerEndToEnd, DoubleClickedStationIsHeardOnTheSoundServer) {
    if (const QString missing = MissingTools({}); !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    PrivateDisplay display;
    ASSERT_TRUE(display.Ready()) << "no display could be started";

    StreamServer server;
    ASSERT_TRUE(server.Listen());
    StreamServer::Route stream = StreamServer::EndlessRoute(Fixtures().mp3);
    server.AddRoute("/live.mp3", stream);
    StreamServer::Route page;
    page.body = "<html><body><p>Loopback tone</p></body></html>";
    page.contentType = "text/html";
    server.AddRoute("/page.html", page);

    // The program with a station list of its own beside it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = InstallProgram(
        dir, {{"Loopback Tone", server.Url(QStringLiteral("/live.mp3")).toStdString(),
               server.Url(QStringLiteral("/page.html")).toStdString()}});
    ASSERT_FALSE(program.isEmpty());

    PrivateSink sink;
    ASSERT_TRUE(sink.Ready()) << "no sink of the test's own could be made";

    // Standard error is kept: a normal run prints nothing there.
    QProcess tunelark;
    tunelark.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    tunelark.setProcessEnvironment(
        OwnStateFiles(sink.Environment(QProcessEnvironment::systemEnvironment()), dir));
    tunelark.start(program, {});
    ASSERT_TRUE(tunelark.waitForStarted(10000));
    std::optional<QPoint> window;
    ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return tunelark.state() == QProcess::NotRunning ||
                               (window = FindWindow(tunelark.processId())).has_value();
                    },
                    20000) &&
                window.has_value())
        << "the program's window did not appear";
    // Clicks go to screen positions: the window gets a new native window
    // (at the same place) once the page view starts.
    const auto click = [&](int x, int y, int times) {
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(window->x() + x),
                 QString::number(window->y() + y), QStringLiteral("click"),
                 QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
                 QStringLiteral("80"), QStringLiteral("1")});
    };

    // Record the sink's monitor, bounded by bytes: 20 s of audio at most.
    QProcess recorder;
    sink.StartRecorder(recorder);
    ASSERT_TRUE(recorder.waitForStarted(5000));
    QByteArray recorded;
    qsizetype scanned = 0;
    const qsizetype limit = qsizetype{Pcm::BytesPerSecond} * 20;

    // "Yes" shows the station's page too, which starts the browser engine.
    click(247, 185, 1);
    // The first station: row 0 of the list box, which starts at (8, 88) of
    // the client area inside the 1-pixel border; rows are 13 pixels high.
    click(40, 95, 2);
    const bool heard = QTest::qWaitFor(
        [&] {
            recorded += recorder.readAllStandardOutput();
            const bool sound = Pcm::HasSound(recorded, scanned);
            scanned = std::max<qsizetype>(0, recorded.size() - Pcm::BytesPerSecond / 10);
            return sound || recorded.size() >= limit;
        },
        30000);
    recorder.kill();
    recorder.waitForFinished(5000);
    EXPECT_TRUE(heard && recorded.size() < limit)
        << "recorded " << recorded.size()
        << " bytes; stream requests: " << server.RequestCount("/live.mp3");
    EXPECT_EQ(server.RequestCount("/live.mp3"), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.RequestCount("/page.html") >= 1; }, 20000))
        << "the station's page was not asked for";

    // A click can get lost while the window changes its native window (when
    // the page view starts): each step is clicked again until it shows.
    const auto clickUntil = [&](int x, int y, int times, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(x, y, times);
            if (QTest::qWaitFor(done, 4000)) {
                return true;
            }
        }
        return false;
    };

    // "Stop", the label at (128, 16) of the client area, ends it.
    EXPECT_TRUE(
        clickUntil(141, 24, 1, [&] { return server.StreamingConnections("/live.mp3") == 0; }));

    // Played again, "x" ends the program and its playback.
    EXPECT_TRUE(
        clickUntil(40, 95, 2, [&] { return server.StreamingConnections("/live.mp3") == 1; }));
    if (!clickUntil(476, 24, 1, [&] { return tunelark.state() == QProcess::NotRunning; })) {
        ADD_FAILURE() << "the program did not end on \"x\"";
        tunelark.kill();
        tunelark.waitForFinished(5000);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.OpenConnections() == 0; }, 5000));

    // Nothing on standard error: not the engines' notes about what the
    // program does on purpose, not their reports, not their recovered
    // hiccups. As root the page view runs without its sandbox, and the
    // program and the engine each say so once: only those lines.
    QString err = QString::fromLocal8Bit(tunelark.readAllStandardError());
    if (::geteuid() == 0) {
        for (const QString& rootLine :
             {QStringLiteral("Tunelark: running as root, so the page view runs without "
                             "Chromium's sandbox. Run Tunelark as an ordinary user to keep it.\n"),
              QStringLiteral("Sandboxing disabled by user.\n")}) {
            EXPECT_EQ(err.count(rootLine), 1) << err.toStdString();
            err.remove(rootLine);
        }
    }
    EXPECT_EQ(err.toStdString(), "");
}

TEST(PlayerEndToEnd, MediaControlsOnTheSessionBusDriveThePlayer) {
    if (const QString missing =
            MissingTools({QStringLiteral("dbus-daemon"), QStringLiteral("gdbus")});
        !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    PrivateDisplay display;
    ASSERT_TRUE(display.Ready()) << "no display could be started";
    SessionBus bus;
    ASSERT_TRUE(bus.Ready()) << "no session bus could be started";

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.PlayerRegistered(); }, 20000))
        << "the program did not register on the session bus";

    EXPECT_EQ(bus.Get(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")),
              QStringLiteral("(<'Tunelark'>,)"));
    EXPECT_EQ(bus.GetPlayer(QStringLiteral("PlaybackStatus")), QStringLiteral("(<'Stopped'>,)"));
    EXPECT_EQ(bus.GetPlayer(QStringLiteral("CanGoNext")), QStringLiteral("(<true>,)"));

    // The player's signals, as the desktop sees them.
    QProcess monitor;
    monitor.setProcessEnvironment(bus.Environment());
    monitor.start(QStringLiteral("gdbus"),
                  {QStringLiteral("monitor"), QStringLiteral("--session"), QStringLiteral("--dest"),
                   QLatin1String(SessionBus::Name)});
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
    bus.Player("Next");
    EXPECT_TRUE(hears(true, 1000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return bus.GetPlayer(QStringLiteral("PlaybackStatus")) == "(<'Playing'>,)"; }, 5000));
    EXPECT_TRUE(signalled(QStringLiteral("'PlaybackStatus': <'Playing'>")));
    EXPECT_EQ(server.StreamingConnections("/live.mp3"), 1);

    const QString metadata = bus.GetPlayer(QStringLiteral("Metadata"));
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
    EXPECT_TRUE(bus.GetPlayer(QStringLiteral("Metadata"))
                    .contains(QStringLiteral("'xesam:artist': <['Loopback Band']>")))
        << bus.GetPlayer(QStringLiteral("Metadata")).toStdString();

    // Volume 0 silences the sink, 1 brings the sound back.
    bus.Call(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
             {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
              QStringLiteral("<0.0>")});
    EXPECT_EQ(bus.GetPlayer(QStringLiteral("Volume")), QStringLiteral("(<0.0>,)"));
    EXPECT_TRUE(hears(false, 1000));
    bus.Call(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
             {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
              QStringLiteral("<7.5>")});
    EXPECT_EQ(bus.GetPlayer(QStringLiteral("Volume")), QStringLiteral("(<1.0>,)"));
    EXPECT_TRUE(hears(true, 1000));

    // Previous wraps to the last station; Stop ends it.
    bus.Player("Previous");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server.StreamingConnections("/live.mp3") == 0 &&
                   server.StreamingConnections("/other.mp3") == 1;
        },
        5000));
    bus.Player("Stop");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/other.mp3") == 0; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return bus.GetPlayer(QStringLiteral("PlaybackStatus")) == "(<'Stopped'>,)"; }, 5000));
    EXPECT_TRUE(hears(false, 1000));

    // PlayPause plays the selected station again, then stops it.
    bus.Player("PlayPause");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/other.mp3") == 1; }, 5000));
    EXPECT_TRUE(hears(true, 1000));
    bus.Player("PlayPause");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/other.mp3") == 0; }, 5000));

    // OpenUri takes web addresses only.
    bus.Call(QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
             {QStringLiteral("file:///etc/passwd")});
    bus.Call(QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri"),
             {server.Url(QStringLiteral("/live.mp3"))});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return server.StreamingConnections("/live.mp3") == 1; }, 5000));
    EXPECT_TRUE(hears(true, 1000));

    // Quit ends the program as "x" does.
    bus.Call(QStringLiteral("org.mpris.MediaPlayer2.Quit"));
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

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
