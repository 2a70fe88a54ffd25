// The real program on a display of its own: a double click on a station
// served on loopback, and the sound server's null sink hears it. Needs Xvfb,
// xdotool, parec and a sound server with the sink "null"; skips without them.

#include "Pcm.h"
#include "RealProgram.h"
#include "StreamServer.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <unistd.h>

namespace tunelark::test {
namespace {

// Where the program's main window is on the screen: the visible window of
// the process that is as wide as the window is designed.
std::optional<QPoint> FindWindow(qint64 pid) {
    const QStringList windows =
        Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        QHash<QString, int> shape;
        for (const QString& line :
             Run(QStringLiteral("xdotool"),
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

TEST(PlayerEndToEnd, DoubleClickedStationIsHeardOnTheSoundServer) {
    if (const QString missing = MissingForPlayback(); !missing.isEmpty()) {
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
        tunelark::test::Run(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QString::number(window->x() + x),
                             QString::number(window->y() + y), QStringLiteral("click"),
                             QStringLiteral("--repeat"), QString::number(times),
                             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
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

} // namespace
} // namespace tunelark::test

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
